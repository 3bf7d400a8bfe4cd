// The road of one address with both programs: the manager, run in the shell that zendaro hosts,
// adds a record to the sample database, and the window finds it over the manager's menu by
// company and by last name, leaving the menu exactly as it was.

#include "manager_session.h"
#include "zendaro_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using e2e::Terminal;
using namespace testing_support;

constexpr std::string_view add_prompt = "[A]DD RECORD, [R]EDO THIS RECORD, [E]XIT TO MAIN MENU: ";

TEST(ZendaroRound, AddressAddedInTheManagerIsFoundOverItsMenu)
{
    ZendaroSession session;
    put_file(session.path("book.dat"), file_bytes(std::filesystem::path(PROJECT_SOURCE_DIR) / "data" / "sample.dat"));
    auto t = session.start({ "book.dat" });
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 2); })) << t.screen_text();

    t.type("address book.dat\r");
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
    t.type("a\r");
    ASSERT_TRUE(t.wait_for_text(5, 1, "ENTER INFORMATION FOR RECORD 26 ")) << t.screen_text();
    ASSERT_TRUE(enter_fields(t,
        { "zimmer & daughters", "quintero", "rosa", "5 elm st", "suite 2", "salem", "ma", "01970",
            "(978) 555-0123", "(978) 555-0199" }))
        << t.screen_text();
    ASSERT_TRUE(wait_for_prompt(t, 18, add_prompt)) << t.screen_text();
    t.type("a\rn\r");
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
    Snapshot const menu(t);

    struct Search {
        char const* keys;
        int field_row;
    };
    for (auto search : { Search { "czim\r", 6 }, Search { "lQui\r", 7 } }) {
        t.type(hot_key);
        ASSERT_TRUE(t.wait_for(shows_initial_window)) << search.keys << "\n" << t.screen_text();
        t.type(std::string_view(search.keys, 1));
        int const row = search.field_row;
        ASSERT_TRUE(t.wait_for([row](Terminal const& s) { return s.cursor_row() == row && s.cursor_column() == 14; }))
            << t.screen_text();
        t.type(search.keys + 1);
        ASSERT_TRUE(t.wait_for([](Terminal const& s) { return shown_value(s, 6) == "ZIMMER & DAUGHTERS"; }))
            << search.keys << "\n"
            << t.screen_text();
        std::string const shown[10] = { "ZIMMER & DAUGHTERS", "QUINTERO", "ROSA", "5 ELM ST", "SUITE 2", "SALEM",
            "MA", "01970", "(978) 555-0123", "(978) 555-0199" };
        for (int field = 0; field < 10; ++field)
            EXPECT_EQ(shown_value(t, 6 + field), shown[field]) << search.keys;
        EXPECT_EQ(t.text(17, 32, 15), "T:26   C:26    ");
        EXPECT_EQ(t.text(24, 1, 20), " DATABASE: BOOK.DAT ") << "the manager's status bar stays";
        t.type("e");
        t.wait_for([&menu](Terminal const& s) { return static_cast<bool>(menu.same_as(s)); });
        EXPECT_TRUE(menu.same_as(t)) << search.keys;
    }

    // The manager goes on as if nothing had happened, and leaves the shell's prompt on row 3.
    t.type("x\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 3); })) << t.screen_text();
    t.type("exit\r");
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    EXPECT_EQ(t.exit_status(), 0);
    EXPECT_TRUE(file_bytes(session.path("book.dat")).starts_with(" 26 \r\n"));
}

} // namespace
