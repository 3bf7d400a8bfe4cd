/*
 * Walks the manager's search and edit command through scripted keys and checks both the screens
 * and the saved file. The path is e, a search type (c for company, l for last name), a key, y or n
 * for a match, then a loop of "is it correct", field letter and new value until the record is
 * accepted. Accepting writes the database, while leaving at the field letter does not, so
 * comparing the whole file tells the two apart. Keys are queued before run(), and screens
 * requested between them are examined afterwards.
 */
#include "manager_fixture.h"

namespace {

using testing_support::database_bytes;
using testing_support::ManagerTest;
using testing_support::record_lines;

using SearchAndEdit = ManagerTest;

// The three records are picked to overlap: ACM finds the first and third by company, ZEN just the
// second, and the last names Abbot and Ab differ only after two letters. Mixed case shows that
// stored values are matched without regard to case.
std::string const acme_tools = record_lines("Acme Tools", "Abbot", "Ann");
std::string const zenith = record_lines("ZENITH", "Ab", "BOB");
std::string const three_records
    = " 3 \r\n" + acme_tools + zenith + record_lines("ACME CORP", "SMITHERS", "CAROL", "Boston");

TEST_F(SearchAndEdit, SecondMatchAcceptedIsEditedAndSaved)
{
    write_database(three_records);
    keys.type("e\r").type("c\r").type("acme\r");
    auto const& first_match = screen_when_waiting();
    keys.type("n\r");
    auto const& second_match = screen_when_waiting();
    keys.type("y\r");
    auto const& edit_screen = screen_when_waiting();
    // N rejects the record as shown, f picks the city, and the 24 characters typed are more than
    // the field holds.
    keys.type("N\r").type("f\r").type("new york city and county\r");
    auto const& corrected = screen_when_waiting();
    keys.type("Y\r").type("x\r");
    EXPECT_EQ(run(), 0);

    EXPECT_EQ(first_match.screen.text(8, 1, 47), "SEARCHING FOR STRING......................: ACM");
    EXPECT_EQ(first_match.screen.text(10, 1, 21), "Searching Record # 1 ");
    // The label takes 24 columns and the value area 32, here 10 characters and 22 blanks. Checking
    // the blanks proves that nothing is left over from another match.
    EXPECT_EQ(
        first_match.screen.text(12, 1, 56), "Company Name..........: Acme Tools" + std::string(22, ' '));
    EXPECT_EQ(first_match.screen.text(13, 1, 35), "Contact Name..........: Ann Abbot  ");
    EXPECT_EQ(first_match.screen.text(14, 1, 24), "EDIT THIS RECORD (Y/N): ");
    // The second match wipes the first one's longer values.
    EXPECT_EQ(second_match.screen.text(10, 1, 21), "Searching Record # 3 ");
    EXPECT_EQ(
        second_match.screen.text(12, 1, 56), "Company Name..........: ACME CORP" + std::string(23, ' '));
    EXPECT_EQ(
        second_match.screen.text(13, 1, 56), "Contact Name..........: CAROL SMITHERS" + std::string(18, ' '));

    EXPECT_EQ(edit_screen.screen.text(3, 21, 39), "E D I T   E X I S T I N G   R E C O R D");
    EXPECT_EQ(edit_screen.screen.text(6, 1, 39), "(A) Company Name............: ACME CORP");
    EXPECT_EQ(edit_screen.screen.text(11, 1, 36), "(F) City....................: Boston");
    EXPECT_EQ(edit_screen.screen.text(17, 1, 30), "IS THIS RECORD CORRECT (Y/N): ");
    // The new value is stored in upper case and cut to 15 characters, which ends it after the A of
    // AND.
    EXPECT_EQ(corrected.screen.text(11, 1, 45), "(F) City....................: NEW YORK CITY A");
    // The field question on row 18 is wiped before the correctness question is asked again.
    EXPECT_EQ(corrected.screen.text(18, 1, 30), std::string(30, ' '));

    EXPECT_EQ(database(),
        " 3 \r\n" + acme_tools + zenith + record_lines("ACME CORP", "SMITHERS", "CAROL", "NEW YORK CITY A"));
}

TEST_F(SearchAndEdit, EntryLineOfTheChosenField)
{
    write_database(three_records);
    keys.type("e\r").type("l\r").type("SMI\r").type("Y\r").type("n\r").type("g\r");
    auto const& entry = screen_when_waiting();
    // The value is cut to the two characters of the state field, and the empty answer after it
    // accepts the record and saves.
    keys.type("massachusetts\r").type("\r").type("x\r");
    EXPECT_EQ(run(), 0);

    EXPECT_EQ(entry.screen.text(18, 1, 31), "EDIT WHICH FIELD (A..J).....: g");
    // The shaded cells show the width of the field, two for the state. The label takes 14 columns,
    // so the cursor waits on the first shaded cell, column 15.
    EXPECT_EQ(entry.screen.text(19, 1, 17), "State.......: \xB1\xB1 ");
    EXPECT_EQ(entry.screen.cursor_row(), 19);
    EXPECT_EQ(entry.screen.cursor_column(), 15);
    // Records count from 1 and fields from 0: letter g is the seventh, hence index 6.
    EXPECT_EQ(manager().table().field(3, 6), "MA");
    auto const edited
        = database_bytes(1, { "ACME CORP", "SMITHERS", "CAROL", "", "", "Boston", "MA", "", "", "" });
    // The first five bytes of the one-record file are its count line " 1 \r\n"; dropping them
    // leaves the bare record to append.
    EXPECT_EQ(database(), " 3 \r\n" + acme_tools + zenith + edited.substr(5));
}

// A key is cut to three characters; a shorter key matches only a field that short.
TEST_F(SearchAndEdit, KeyComparesTheFirstThreeCharactersUpperCased)
{
    write_database(three_records);
    // AB is compared with ABB from Abbot and fails, then with the whole of Ab in record 2 and
    // matches.
    keys.type("e\r").type("L\r").type("ab\r");
    auto const& match = screen_when_waiting();
    keys.type("\r");
    keys.type("e\r").type("l\r").type("smithers\r");
    auto const& cut = screen_when_waiting();
    // YES is not taken as y, so the match is declined and x reaches the menu.
    keys.type("YES\r").type("x\r");
    EXPECT_EQ(run(), 0);

    EXPECT_EQ(match.screen.text(10, 19, 3), " 2 ");
    EXPECT_EQ(match.screen.text(13, 25, 6), "BOB Ab");
    EXPECT_EQ(cut.screen.text(7, 45, 8), "smithers");
    // The blank after SMI shows that the key was cut, while row 7 still has it as typed.
    EXPECT_EQ(cut.screen.text(8, 45, 4), "SMI ");
    EXPECT_EQ(cut.screen.text(13, 25, 14), "CAROL SMITHERS");
    EXPECT_EQ(database(), three_records);
}

// Leaving at the field question saves nothing, but the corrections stay in the table.
TEST_F(SearchAndEdit, FieldAnswerOtherThanALetterLeavesWithoutSaving)
{
    // One letter past J, two letters at once, and nothing at all.
    for (std::string_view answer : { "K", "AB", "" }) {
        SCOPED_TRACE(answer);
        write_database(three_records);
        // Corrections outlive the edit in a manager's table, so each answer gets a manager that
        // loads the rewritten file.
        address::Manager fresh(console, file, printer, database_name());
        keys.type("e\r").type("c\r").type("zen\r").type("y\r");
        // The comma and quotes must arrive as part of one value; the field entry does not split on
        // them.
        keys.type("n\r").type("b\r").type("o'neil, \"x\"\r");
        keys.type("n\r").type(std::string(answer) + "\r").type("x\r");
        EXPECT_EQ(fresh.run(), 0);
        EXPECT_EQ(fresh.table().field(2, 1), "O'NEIL, \"X\"");
        EXPECT_EQ(database(), three_records);
    }
}

TEST_F(SearchAndEdit, NoMatchShowsTheNoticeOneRowLowerWithoutRecords)
{
    struct Case {
        std::string file;
        int notice_row;
    };
    // The notice row doubles as the sign of which case is running: 13 is the empty database.
    Case const cases[] = { { three_records, 12 }, { " 0 \r\n", 13 } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.notice_row);
        write_database(c.file);
        address::Manager fresh(console, file, printer, database_name());
        keys.type("e\r").type("c\r").type("qqq\r");
        auto const& notice = screen_when_waiting();
        keys.type("\r").type("x\r");
        EXPECT_EQ(fresh.run(), 0);
        EXPECT_EQ(notice.screen.text(c.notice_row, 26, 28), "***** NO MATCHES FOUND *****");
        EXPECT_EQ(notice.screen.text(c.notice_row + 2, 25, 29), "HIT <<< ENTER >>> TO CONTINUE");
        // The counter stops at the last record searched, 3, and has no number if there was nothing
        // to search.
        EXPECT_EQ(notice.screen.text(10, 1, 20),
            "Searching Record #" + std::string(c.notice_row == 13 ? "  " : " 3"));
    }
}

TEST_F(SearchAndEdit, OtherSearchTypeStillAsksForTheKey)
{
    write_database(three_records);
    // An empty search type is neither c nor l. The key is still read, and then the menu returns
    // without a search notice to dismiss.
    keys.type("e\r").type("\r").type("acm\r");
    auto const& menu = screen_when_waiting();
    keys.type("x\r");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(menu.screen.text(16, 25, 12), "Your Choice:");
    EXPECT_EQ(database(), three_records);
}

TEST_F(SearchAndEdit, EmptyConfirmationSavesAndAllDeclinedReturnsAtOnce)
{
    // The count line is written without its blanks on purpose. Saving puts it back as " 3 \r\n",
    // so the final comparison proves a save took place although no field changed.
    write_database("3\r\n" + three_records.substr(5));
    // Both ACM matches are declined, after which the menu appears with no notice and no extra
    // Enter.
    keys.type("e\r").type("c\r").type("acm\r").type("n\r").type("n\r");
    auto const& menu = screen_when_waiting();
    keys.type("e\r").type("c\r").type("zen\r").type("y\r").type("\r").type("x\r");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(menu.screen.text(16, 25, 12), "Your Choice:");
    EXPECT_EQ(database(), three_records);
}

} // namespace
