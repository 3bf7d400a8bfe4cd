/*
 * Runs the address manager through its add screen with scripted keys and checks what is shown and
 * what reaches the database file. A test queues its whole key script before run(). The references
 * from screen_when_waiting() and database_when_waiting() are taken at a point in that script but
 * read only after run() has returned. The file starts with a count line such as " 1 \r\n",
 * followed by the lines of each record, so several checks cut the count off and compare the rest.
 */
#include "manager_fixture.h"

namespace {

using testing_support::database_bytes;
using testing_support::ManagerTest;
using testing_support::record_lines;

constexpr char shade = '\xB1';

class AddAddress : public ManagerTest {
protected:
    // An empty value types a bare Enter, which leaves that field empty. The size check matters
    // because a short list would let the next command key land in a field; a failed ASSERT leaves
    // only this helper, not the test that called it.
    void type_fields(std::initializer_list<std::string_view> values)
    {
        ASSERT_EQ(values.size(), 10u);
        for (auto value : values)
            keys.type(std::string(value) + "\r");
    }
    // Values picked for their edges: the company has 31 characters where 30 are stored, "texas" is
    // cut to two, one field is empty, and the last holds a comma and quotes.
    void type_first_record()
    {
        type_fields({ "acme corporation of new england", "smith", "john", "1 main st", "", "boston", "texas",
            "02110", "(617) 555-1234", "o'brien, \"x\"" });
    }
    void type_second_record() { type_fields({ "zenith", "doe", "jane", "", "", "", "ny", "", "", "" }); }
};

// substr(5) drops the five characters of the count line " 1 \r\n", leaving the record's own lines
// to append after any count.
std::string const second_record_lines
    = database_bytes(1, { "ZENITH", "DOE", "JANE", "", "", "", "NY", "", "", "" }).substr(5);

TEST_F(AddAddress, ScreenShowsEachFieldAsStored)
{
    write_database(" 0 \r\n");
    keys.type("a\r");
    type_first_record();
    auto const& entered = screen_when_waiting();
    keys.type("A\r");
    // Taken while the program waits for its next answer, so the record has to be in the file as
    // soon as it is added, not just at exit.
    auto const& saved = database_when_waiting();
    keys.type("n\r").type("x\r");
    EXPECT_EQ(run(), 0);

    testing_support::expect_golden_screen(entered.screen, "add_screen");
    auto const& shown = entered.screen;
    EXPECT_EQ(shown.text(3, 15, 51), "A D D   A N   A D D R E S S   T O   D A T A B A S E");
    EXPECT_EQ(shown.text(5, 1, 31), "ENTER INFORMATION FOR RECORD 1 ");
    EXPECT_EQ(shown.text(5, 48, 10), "AS ENTERED");
    EXPECT_EQ(shown.text(7, 48, 31), "ACME CORPORATION OF NEW ENGLAN ");
    // Field n is shown on row 7 + n, so field 6, the state, is on row 13.
    EXPECT_EQ(shown.text(13, 48, 3), "TE ");
    EXPECT_EQ(shown.text(16, 48, 13), "O'BRIEN, \"X\" ");
    // Typing covers the shade; what it does not reach stays.
    EXPECT_EQ(shown.text(8, 1, 30), "Last Name...: smith" + std::string(10, shade) + " ");
    // Field 4 was left empty: its 30 shaded cells remain in columns 15 to 44.
    EXPECT_EQ(shown.text(11, 14, 32), " " + std::string(30, shade) + " ");
    EXPECT_EQ(shown.text(11, 48, 30), std::string(30, ' '));
    EXPECT_EQ(shown.text(17, 1, 79), std::string(78, '\xC4') + " ");
    EXPECT_EQ(shown.text(18, 1, 55), "[A]DD RECORD, [R]EDO THIS RECORD, [E]XIT TO MAIN MENU: ");
    EXPECT_EQ(shown.cursor_row(), 18);
    // The prompt fills columns 1 to 55, its final space included, so the answer is typed at 56.
    EXPECT_EQ(shown.cursor_column(), 56);

    EXPECT_EQ(saved,
        database_bytes(1,
            { "ACME CORPORATION OF NEW ENGLAN", "SMITH", "JOHN", "1 MAIN ST", "", "BOSTON", "TE", "02110",
                "(617) 555-1234", "O'BRIEN, \"X\"" }));
    EXPECT_EQ(database(), saved);
}

TEST_F(AddAddress, RedoKeepsTheRecordNumberAndReplacesEveryField)
{
    write_database(" 0 \r\n");
    keys.type("a\r");
    type_first_record();
    keys.type("r\r");
    auto const& redone = screen_when_waiting();
    type_second_record();
    // A bare Enter answers the question about another address as a no; the x then leaves from the
    // menu.
    keys.type("a\r").type("\r").type("x\r");
    EXPECT_EQ(run(), 0);

    EXPECT_EQ(redone.screen.text(5, 1, 31), "ENTER INFORMATION FOR RECORD 1 ");
    EXPECT_EQ(redone.screen.text(7, 1, 44), "Company Name: " + std::string(30, shade));
    EXPECT_EQ(redone.screen.text(7, 48, 30), std::string(30, ' '));
    // The screen is caught at the first field. Nothing of the first attempt may remain below it,
    // and the later labels are not drawn yet.
    for (int row = 8; row <= 18; ++row)
        EXPECT_EQ(redone.screen.text(row, 1, 80), std::string(80, ' ')) << "row " << row;
    EXPECT_EQ(database(), " 1 \r\n" + second_record_lines);
}

TEST_F(AddAddress, LeavingWithoutAddLeavesCountAndFile)
{
    // The count is written without the spaces a save puts around it. A rewrite would give " 1
    // \r\n", so comparing the bytes at the end also catches a save that changed no record.
    auto const bytes = "1\r\n" + record_lines("OLD");
    write_database(bytes);
    keys.type("a\r");
    type_first_record();
    keys.type("e\r").type("A\r");
    auto const& next = screen_when_waiting();
    type_second_record();
    // The whole word ADD must not pass for the answer A.
    keys.type("ADD\r").type("x\r");
    EXPECT_EQ(run(), 0);

    // The abandoned entry used up no number: with one record stored, the next try is for record 2
    // again.
    EXPECT_EQ(next.screen.text(5, 1, 31), "ENTER INFORMATION FOR RECORD 2 ");
    EXPECT_EQ(manager().record_count(), 1);
    EXPECT_EQ(database(), bytes);
}

TEST_F(AddAddress, AnotherAddressFollowsWithTheNextNumber)
{
    write_database(" 0 \r\n");
    keys.type("a\r");
    type_first_record();
    keys.type("a\r");
    auto const& after_first = database_when_waiting();
    auto const& question = screen_when_waiting();
    keys.type("Y\r");
    auto const& second_screen = screen_when_waiting();
    type_second_record();
    keys.type("a\r");
    auto const& after_second = database_when_waiting();
    // YES must not open a third entry, since the x after it is meant for the menu.
    keys.type("YES\r").type("x\r");
    EXPECT_EQ(run(), 0);

    EXPECT_EQ(question.screen.text(19, 1, 27), "ADD ANOTHER ADDRESS (Y/N): ");
    EXPECT_EQ(after_first.substr(0, 5), " 1 \r\n");
    EXPECT_EQ(second_screen.screen.text(5, 1, 31), "ENTER INFORMATION FOR RECORD 2 ");
    EXPECT_EQ(after_second.substr(0, 5), " 2 \r\n");
    // The second save replaces the count and appends; the first record's lines must come through
    // unchanged.
    EXPECT_EQ(after_second, " 2 \r\n" + after_first.substr(5) + second_record_lines);
    EXPECT_EQ(manager().record_count(), 2);
}

// Both ways onto the add screen meet the guard: the menu, and another address after the 999th.
TEST_F(AddAddress, FullTableRefusesBeforeAnyFieldIsTyped)
{
    // With 999 records the menu choice itself is refused. With 998, record 999 is still accepted
    // and the refusal comes on answering y to another address.
    for (int records : { 999, 998 }) {
        SCOPED_TRACE(records);
        std::string bytes = " " + std::to_string(records) + " \r\n";
        for (int n = 0; n < records; ++n)
            bytes += record_lines("X");
        write_database(bytes);
        // The display's count carries over from the first pass to the second, so only the
        // difference is checked.
        int beeps_before = display.beeps();
        address::Manager fresh(console, file, printer, database_name());
        keys.type("a\r");
        if (records == 998) {
            type_second_record();
            keys.type("a\r").type("y\r");
        }
        auto const& notice = screen_when_waiting();
        keys.type("\r");
        auto const& menu = screen_when_waiting();
        keys.type("x\r");
        EXPECT_EQ(fresh.run(), 0);

        auto const message = std::string("ERROR! DATABASE IS FULL! HIT <<< ENTER >>> TO CONTINUE...");
        EXPECT_EQ(notice.screen.text(22, 11, 57), message);
        EXPECT_EQ(notice.screen.text(22, 1, 10), std::string(10, ' '));
        EXPECT_EQ(notice.screen.attribute(22, 11), 0x9F);
        // The blanks left of the message carry its attribute too, so the coloured bar begins at
        // column 1.
        EXPECT_EQ(notice.screen.attribute(22, 1), 0x9F);
        // No add screen is drawn for a slot the table does not have.
        if (records == 999)
            EXPECT_EQ(notice.screen.text(3, 29, 24), "M  A  I  N    M  E  N  U");
        else
            EXPECT_EQ(notice.screen.text(5, 1, 33), "ENTER INFORMATION FOR RECORD 999 ");
        EXPECT_EQ(display.beeps() - beeps_before, 1);
        EXPECT_EQ(menu.screen.text(16, 25, 12), "Your Choice:");
        EXPECT_EQ(fresh.record_count(), 999);
        // A refusal alone leaves the file as it was. In the 998 pass, substr(7) removes " 998
        // \r\n" so that the new count and the added record can be set around the old lines.
        EXPECT_EQ(database(), records == 999 ? bytes : " 999 \r\n" + bytes.substr(7) + second_record_lines);
    }
}

} // namespace
