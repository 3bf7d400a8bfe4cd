// The resident lookup over database files that another program wrote: lines far longer than any
// field the manager stores, found and shown as the user would see them in the window.

#include "zendaro_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using e2e::Terminal;
using namespace testing_support;

// Record 1 with a long company and city, record 2 plain.
std::string book(std::string const& company, std::string const& city)
{
    return " 2 \r\n" + company + "\r\nLASTONE\r\nF1\r\nA1\r\nA2\r\n" + city + "\r\nST\r\nZIP\r\nPH\r\nFX\r\n"
        + "NEXT CORP\r\nLASTTWO\r\nF2\r\nB1\r\nB2\r\nCITY2\r\nS2\r\nZ2\r\nP2\r\nX2\r\n";
}

bool editing_at(Terminal const& t, int row)
{
    return t.cursor_row() == row && t.cursor_column() == 14;
}

// Types a search into the open window and waits for the record it shows at C:`record`.
[[nodiscard]] bool search(Terminal& t, char kind, std::string_view key, std::string_view company, int record)
{
    t.type(std::string(1, kind));
    if (!t.wait_for([kind](Terminal const& s) { return editing_at(s, kind == 'c' ? 6 : 7); }))
        return false;
    t.type(std::string(key) + "\r");
    std::string const counter = "C:" + std::to_string(record) + " ";
    return t.wait_for([&](Terminal const& s) {
        return shown_value(s, 6) == company && s.text(17, 39, static_cast<int>(counter.size())) == counter;
    });
}

TEST(ZendaroRecords, LinesHundredsOfCharactersLongShowTheirStartAndLeaveTheOtherRecordsRight)
{
    struct Case {
        size_t line_length;
        size_t name_length; // of the database name typed on the command line
    };
    constexpr Case cases[] = { { 300, 8 }, { 420, 8 }, { 600, 8 }, { 2000, 8 }, { 300, 114 }, { 420, 114 },
        { 600, 120 }, { 2000, 120 } };
    for (auto const& c : cases) {
        SCOPED_TRACE(
            std::to_string(c.line_length) + "-character lines, name of " + std::to_string(c.name_length));
        ZendaroSession session;
        std::string name = "BOOK.DAT";
        if (c.name_length > name.size()) {
            std::string const folder(c.name_length - name.size() - 1, 'd');
            std::filesystem::create_directory(session.path(folder));
            name = folder + "/" + name;
        }
        std::string const company = "LONG" + std::string(c.line_length - 4, 'Q');
        std::string const city = "TOWN" + std::string(c.line_length - 4, 'T');
        put_file(session.path(name), book(company, city));
        auto t = session.start({ name });
        ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 2); })) << t.screen_text();
        Snapshot const before(t);

        // The first search of the window passes over the long record.
        t.type(hot_key);
        ASSERT_TRUE(t.wait_for(shows_initial_window)) << t.screen_text();
        ASSERT_TRUE(search(t, 'c', "nex", "NEXT CORP", 2)) << t.screen_text();
        EXPECT_EQ(shown_value(t, 7), "LASTTWO");
        EXPECT_EQ(shown_value(t, 11), "CITY2");
        EXPECT_EQ(shown_value(t, 15), "X2");
        EXPECT_EQ(t.text(17, 32, 14), "T:2    C:2    ");

        // The long record itself: the column's 34 characters of each long line, the border kept.
        ASSERT_TRUE(search(t, 'c', "lon", company.substr(0, 34), 1)) << t.screen_text();
        EXPECT_EQ(t.text(6, 14, 35), company.substr(0, 34) + "│");
        EXPECT_EQ(shown_value(t, 7), "LASTONE");
        EXPECT_EQ(t.text(11, 14, 35), city.substr(0, 34) + "│");
        EXPECT_EQ(shown_value(t, 12), "ST");
        EXPECT_EQ(shown_value(t, 15), "FX");

        // After other searches, the same search finds the same record.
        t.type("n");
        ASSERT_TRUE(t.wait_for(shows_initial_window)) << t.screen_text();
        ASSERT_TRUE(search(t, 'l', "las", "LONGQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQ", 1)) << t.screen_text();
        t.type("n");
        ASSERT_TRUE(t.wait_for([](Terminal const& s) { return shown_value(s, 7) == "LASTTWO"; }))
            << t.screen_text();
        ASSERT_TRUE(search(t, 'c', "nex", "NEXT CORP", 2)) << t.screen_text();
        EXPECT_EQ(shown_value(t, 7), "LASTTWO");

        t.type("e");
        ASSERT_TRUE(t.wait_for([&before](Terminal const& s) { return static_cast<bool>(before.same_as(s)); }))
            << before.same_as(t);
    }
}

} // namespace
