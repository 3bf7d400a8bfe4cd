// Searching and editing in the real manager: matches offered in turn, the edit screen, what is
// saved on confirmation and what stays only in memory when the edit is left.

#include "manager_session.h"
#include "support/scratch_directory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using e2e::Terminal;
using namespace testing_support;

constexpr std::string_view type_prompt = "SEARCH BY [C]OMPANY OR BY [L]AST NAME.....: ";
constexpr std::string_view match_prompt = "EDIT THIS RECORD (Y/N): ";
constexpr std::string_view correct_prompt = "IS THIS RECORD CORRECT (Y/N): ";
constexpr std::string_view field_prompt = "EDIT WHICH FIELD (A..J).....: ";

// Also cuts a text that is longer than `width`.
std::string padded(std::string text, size_t width)
{
    text.resize(width, ' ');
    return text;
}

// The number is passed with its blanks, as in " 3 ", so that record 30 would not pass for record
// 3. The labels take 24 of the 56 columns and the padding checks the other 32, so the rest of a
// longer name from the match before would be noticed.
bool match_shown(
    Terminal const& t, std::string_view number, std::string const& company, std::string const& contact)
{
    return waits_after(t, 14, match_prompt)
        && t.text(10, 1, 18 + static_cast<int>(number.size())) == "Searching Record #" + std::string(number)
        && t.text(12, 1, 56) == padded("Company Name..........: " + company, 56)
        && t.text(13, 1, 56) == padded("Contact Name..........: " + contact, 56);
}

// Record 1 and 3 match both by company (ACM) and by last name (SMI); record 2 by neither.
std::vector<Record> two_matches()
{
    // The last name comes before the first name in a record, while the screen shows the contact as
    // first name, then last name.
    return {
        record("ACME TOOLS AND HARDWARE SUPPLY", "SMITHERS", "ALEXANDER", "HARTFORD"),
        record("BETA BAKERY", "JONES", "BOB", "DOVER"),
        record("ACME CO", "SMITH", "ANN", "BOSTON"),
    };
}

TEST(ManagerSearchAndEdit, SecondMatchAcceptedIsEditedAndSaved)
{
    struct Case {
        std::string_view answers; // search type, then key
        std::string_view echo;
    };
    // The search uses the first three characters of the key in upper case: "smithers" becomes SMI
    // and so finds SMITH in record 3 as well.
    constexpr Case cases[] = {
        { "c\racme\r", "ACM" },
        { "l\rsmithers\r", "SMI" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.echo);
        ScratchDirectory directory;
        // Each case needs a fresh file, since the one before it saved its edit.
        put_file(directory / "ADDRESS.DAT", database_file(two_matches()));
        auto t = start_manager(directory.path(), { "ADDRESS.DAT" });
        ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
        t.type("E\r");
        ASSERT_TRUE(wait_for_prompt(t, 6, type_prompt)) << t.screen_text();
        EXPECT_EQ(t.text(3, 21, 39), "E D I T   E X I S T I N G   R E C O R D");
        t.type(c.answers);

        ASSERT_TRUE(t.wait_for([](Terminal const& s) {
            return match_shown(s, " 1 ", "ACME TOOLS AND HARDWARE SUPPLY", "ALEXANDER SMITHERS");
        })) << t.screen_text();
        EXPECT_EQ(t.text(8, 1, 47), "SEARCHING FOR STRING......................: " + std::string(c.echo));
        t.type("n\r");
        // Refusing record 1 moves the search past record 2, which does not match, to record 3.
        ASSERT_TRUE(t.wait_for([](Terminal const& s) {
            return match_shown(s, " 3 ", "ACME CO", "ANN SMITH");
        })) << "the second match over the first\n"
            << t.screen_text();
        t.type("y\r");

        ASSERT_TRUE(wait_for_prompt(t, 17, correct_prompt)) << t.screen_text();
        EXPECT_EQ(t.text(6, 1, 37), "(A) Company Name............: ACME CO");
        EXPECT_EQ(t.text(11, 1, 36), "(F) City....................: BOSTON");
        EXPECT_EQ(t.text(15, 1, 31), "(J) Fax.....................:  ") << "an empty fax";
        t.type("n\r");
        ASSERT_TRUE(wait_for_prompt(t, 18, field_prompt)) << t.screen_text();
        t.type("f\r");
        // The label is 14 characters long, so a cursor in column 15 means that the field is ready
        // for typing.
        ASSERT_TRUE(t.wait_for([](Terminal const& s) {
            return s.cursor_row() == 19 && s.cursor_column() == 15 && s.text(19, 1, 14) == "City........: ";
        })) << t.screen_text();
        // The field keeps the first 15 characters in upper case: "NEW YORK CITY A". The blank
        // expected after it on the edit screen shows that the rest was dropped.
        t.type("new york city and county\r");
        ASSERT_TRUE(t.wait_for_text(11, 31, "NEW YORK CITY A ")) << t.screen_text();
        ASSERT_TRUE(wait_for_prompt(t, 17, correct_prompt)) << t.screen_text();
        EXPECT_EQ(file_bytes(directory / "ADDRESS.DAT"), database_file(two_matches())) << "not saved yet";

        // A bare Enter at this question counts as yes, and that is what writes the file.
        t.type("\r");
        ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
        auto edited = two_matches();
        // Index 2 is the third record and index 5 is field F, counting from A as 0.
        edited[2][5] = "NEW YORK CITY A";
        EXPECT_EQ(file_bytes(directory / "ADDRESS.DAT"), database_file(edited));
    }
}

TEST(ManagerSearchAndEdit, LeavingTheFieldQuestionKeepsTheChangeInMemoryOnly)
{
    // AB is a whole last name here: the short key must not match ABBOT.
    auto const records = std::vector<Record> { record("FIRST", "ABBOT"), record("SECOND", "Ab", "Al") };
    // The key "ab" has to find the stored "Ab", so case does not count in the match. The bytes are
    // kept to show later that the file never changed.
    auto const bytes = database_file(records);
    // None of these names a field: K lies just past J, AB starts with a valid letter but is two
    // characters long, and the last is a bare Enter. Each must lead back to the main menu.
    for (std::string_view leave : { "K", "AB", "" }) {
        SCOPED_TRACE("leaving with '" + std::string(leave) + "'");
        ScratchDirectory directory;
        put_file(directory / "ADDRESS.DAT", bytes);
        auto t = start_manager(directory.path(), { "ADDRESS.DAT" });
        ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
        // The three answers are sent at once and wait in the terminal's input until the manager
        // asks for them.
        t.type("E\rL\rab\r");
        ASSERT_TRUE(t.wait_for([](Terminal const& s) { return match_shown(s, " 2 ", "SECOND", "Al Ab"); }))
            << t.screen_text();
        // Y picks the record found; N says it is not correct, which opens the field question.
        t.type("Y\rN\r");
        ASSERT_TRUE(wait_for_prompt(t, 18, field_prompt)) << t.screen_text();
        t.type("F\rspringfield\r");
        ASSERT_TRUE(t.wait_for_text(11, 31, "SPRINGFIELD")) << t.screen_text();
        ASSERT_TRUE(wait_for_prompt(t, 17, correct_prompt)) << t.screen_text();
        t.type("N\r");
        ASSERT_TRUE(wait_for_prompt(t, 18, field_prompt)) << t.screen_text();
        t.type(std::string(leave) + "\r");
        ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
        // The edit screen showed the new city, but leaving through the field question writes
        // nothing.
        EXPECT_EQ(file_bytes(directory / "ADDRESS.DAT"), bytes);

        // The same manager searches again, so it is its table in memory that is looked at here.
        // The edit changed the city and not the last name, so the same key still finds the record.
        t.type("E\rL\rab\r");
        ASSERT_TRUE(t.wait_for([](Terminal const& s) { return match_shown(s, " 2 ", "SECOND", "Al Ab"); }))
            << t.screen_text();
        t.type("Y\r");
        ASSERT_TRUE(wait_for_prompt(t, 17, correct_prompt)) << t.screen_text();
        EXPECT_EQ(t.text(11, 1, 41), "(F) City....................: SPRINGFIELD")
            << "the table kept the change";
        // N comes first because a bare Enter at this question would save the change; the second
        // Enter then leaves the field question.
        t.type("N\r\r");
        ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
        EXPECT_EQ(file_bytes(directory / "ADDRESS.DAT"), bytes);
    }
}

} // namespace
