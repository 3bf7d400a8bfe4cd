// The address book manager in a real pseudo-terminal: the main menu and its answers, the add
// screen and what it saves, and the errors that end the program or hold it at a notice.

#include "manager_session.h"
#include "support/scratch_directory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using e2e::Terminal;
using namespace testing_support;

// The trailing space counts: `wait_for_prompt` expects the cursor one column past the prompt. This
// one has 55 characters, so the wait ends only with the cursor at column 56 of row 18.
constexpr std::string_view add_prompt = "[A]DD RECORD, [R]EDO THIS RECORD, [E]XIT TO MAIN MENU: ";
constexpr std::string_view again_prompt = "ADD ANOTHER ADDRESS (Y/N): ";

// Starts from `frame` and overwrites cells, so each cell of rows 1 to 24 is compared, blanks
// included, and text left over from another screen fails the match. Row 25 is never set and so is
// not checked.
ExpectedScreen main_menu(std::string_view database_name)
{
    auto screen = frame(database_name);
    screen.put(3, 29, "M  A  I  N    M  E  N  U", text_colours);
    screen.put(6, 25, "[A] - ADD AN ADDRESS TO DATABASE", text_colours);
    screen.put(8, 25, "[E] - EDIT AN EXISTING ENTRY", text_colours);
    screen.put(10, 25, "[P] - PRINT ADDRESS DATABASE", text_colours);
    screen.put(12, 25, "[X] - EXIT TO DOS", text_colours);
    screen.put(16, 25, "Your Choice:", text_colours);
    return screen;
}

// True only while the first field waits. The blank start of row 8 matters because the labels
// appear one at a time: once "Last Name...: " stands there, the form is past its first field.
// After a redo the record number is the same as before, so the heading alone could not tell a
// fresh form from the old one.
bool add_screen_for_record(Terminal const& t, std::string_view number)
{
    return t.text(3, 15, 51) == "A D D   A N   A D D R E S S   T O   D A T A B A S E"
        && t.text(5, 1, 29 + static_cast<int>(number.size()))
        == "ENTER INFORMATION FOR RECORD " + std::string(number)
        && t.cursor_row() == 7 && t.cursor_column() == 15 && t.text(8, 1, 14) == std::string(14, ' ');
}

// A database without records still has its count line, the five bytes " 0 " and a line end. This
// is not the same as a file of zero bytes, which the manager answers with an error notice.
std::string blank_database()
{
    return database_file({});
}

// Gives each test its own directory. Declare it before the `Terminal`: locals are destroyed in
// reverse order, so the directory then outlives the terminal that runs in it.
struct Session {
    ScratchDirectory directory;
    std::string path(std::string_view name) const { return directory / name; }
};

TEST(ManagerMainMenu, MatchesTheLayoutCellForCell)
{
    Session session;
    // The file has to exist before the start, since a missing one ends the program before any menu
    // is drawn.
    put_file(session.path("ADDRESS.DAT"), blank_database());
    auto t = start_manager(session.directory.path(), { "ADDRESS.DAT" });
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
    EXPECT_TRUE(main_menu("ADDRESS.DAT").shown_by(t));
}

// Walks through all four options in one run, coming back to the menu after each of the first
// three. Each wait names a prompt found only on the chosen screen, so a letter that leads to the
// wrong place stops the test there.
TEST(ManagerMainMenu, LowerCaseLettersChooseTheirOptions)
{
    Session session;
    put_file(session.path("ADDRESS.DAT"), blank_database());
    auto t = start_manager(session.directory.path(), { "ADDRESS.DAT" });
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();

    t.type("a\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return add_screen_for_record(s, "1"); }))
        << t.screen_text();
    // An empty list makes ten empty strings, so this presses Enter once in each of the ten fields.
    ASSERT_TRUE(enter_fields(t, {})) << t.screen_text();
    ASSERT_TRUE(wait_for_prompt(t, 18, add_prompt)) << t.screen_text();
    t.type("e\r");
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();

    t.type("e\r");
    ASSERT_TRUE(wait_for_prompt(t, 6, "SEARCH BY [C]OMPANY OR BY [L]AST NAME.....: ")) << t.screen_text();
    // Both Enters are sent at once, the second without waiting for what the first brings up. Empty
    // answers to the search must lead back to the menu.
    t.type("\r\r");
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();

    t.type("p\r");
    ASSERT_TRUE(wait_for_prompt(t, 10, "   ARE YOU READY TO PRINT (Y/N): ")) << t.screen_text();
    t.type("n\r");
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();

    t.type("x\r");
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    EXPECT_EQ(t.exit_status(), 0);
    // The add form was left with "e" and printing was declined, so the file must still hold just
    // its count line.
    EXPECT_EQ(file_bytes(session.path("ADDRESS.DAT")), blank_database());
}

TEST(ManagerMainMenu, OtherAnswersDrawTheMenuAgain)
{
    Session session;
    put_file(session.path("ADDRESS.DAT"), blank_database());
    auto t = start_manager(session.directory.path(), { "ADDRESS.DAT" });
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
    // None of these is a lone option letter: "ADD" and " exit " contain one but are not cut down
    // to it. A letter with mere spaces around it is accepted, as the next test shows with " x ".
    for (std::string answer : { "ADD", "", "5", " exit " }) {
        t.type(answer);
        // Waits for the echo before pressing Enter. With "ADD" the cursor moves from column 38 to
        // 41, so the old menu no longer satisfies `at_main_menu` and the later wait can only be
        // met by a newly drawn one.
        ASSERT_TRUE(t.wait_for([&](Terminal const& s) {
            return s.cursor_column() == 38 + static_cast<int>(answer.size());
        })) << "answer '"
            << answer << "'\n"
            << t.screen_text();
        t.type("\r");
        ASSERT_TRUE(wait_for_main_menu(t)) << "answer '" << answer << "'\n" << t.screen_text();
        // The cell-for-cell match also proves that the typed answer is gone, since the layout
        // wants blanks after "Your Choice:".
        EXPECT_TRUE(main_menu("ADDRESS.DAT").shown_by(t)) << "answer '" << answer << "'";
    }
}

TEST(ManagerMainMenu, TwoValuesAreAskedForAgainUnderTheMenu)
{
    Session session;
    put_file(session.path("ADDRESS.DAT"), blank_database());
    auto t = start_manager(session.directory.path(), { "ADDRESS.DAT" });
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
    // The comma splits the answer into two values where the menu takes one. The question is then
    // put again below, without redrawing the menu.
    t.type("A,B\r");
    ASSERT_TRUE(t.wait_for_text(18, 1, "Redo from start")) << t.screen_text();
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.cursor_row() == 19 && s.cursor_column() == 2; }))
        << t.screen_text();
    // The rejected answer stays on its row, row 17 is empty, and the new answer is awaited on row
    // 19 with no prompt text repeated there.
    EXPECT_EQ(t.text(16, 25, 17), "Your Choice: A,B ");
    EXPECT_EQ(t.row_text(17), std::string(80, ' '));
    EXPECT_EQ(t.row_text(19), std::string(80, ' '));
    EXPECT_EQ(t.text(6, 25, 32), "[A] - ADD AN ADDRESS TO DATABASE") << "the menu stays";

    // The second answer still counts as the menu choice, and the spaces around the letter are
    // dropped.
    t.type(" x \r");
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    EXPECT_EQ(t.exit_status(), 0);
}

TEST(ManagerMainMenu, ExitClearsTheScreenInDosColoursAndGivesTheTerminalBack)
{
    Session session;
    put_file(session.path("ADDRESS.DAT"), blank_database());
    auto t = start_manager(session.directory.path(), { "ADDRESS.DAT" });
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
    t.type("X\r");
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    EXPECT_EQ(t.exit_status(), 0);
    // Checked after the exit: the terminal must be back in the line mode a shell expects.
    EXPECT_TRUE(t.cooked_mode());
    ExpectedScreen cleared;
    // Covers all 25 rows, unlike `frame`, so nothing of the menu or its colours may remain
    // anywhere.
    cleared.fill_rows(1, 25, dos_colours);
    EXPECT_TRUE(cleared.shown_by(t));
    EXPECT_EQ(t.cursor_row(), 3) << "an empty line under the top of the viewport";
    EXPECT_EQ(t.cursor_column(), 1);
}

TEST(ManagerMainMenu, LowerCaseNameIsShownUpperCasedAndOpensTheFile)
{
    Session session;
    // `record` takes the last name before the first, in file order, whereas the edit screen shows
    // them the other way round as "PAT WINSLOW".
    put_file(session.path("my.dat"), database_file({ record("LOWER CASE NAMED FILE", "WINSLOW", "PAT") }));
    auto t = start_manager(session.directory.path(), { "my.dat" });
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
    // Only the status bar is upper-cased. The three blanks after the name make sure that nothing
    // else follows it.
    EXPECT_EQ(t.text(24, 1, 20), " DATABASE: MY.DAT   ");

    t.type("E\r");
    ASSERT_TRUE(wait_for_prompt(t, 6, "SEARCH BY [C]OMPANY OR BY [L]AST NAME.....: ")) << t.screen_text();
    // Chooses the last name, then searches for part of it in lower case: "win" has to find
    // WINSLOW.
    t.type("L\rwin\r");
    ASSERT_TRUE(wait_for_prompt(t, 14, "EDIT THIS RECORD (Y/N): ")) << t.screen_text();
    EXPECT_EQ(t.text(12, 1, 45), "Company Name..........: LOWER CASE NAMED FILE");
    EXPECT_EQ(t.text(13, 1, 35), "Contact Name..........: PAT WINSLOW");
    t.type("N\r");
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
    EXPECT_EQ(names_in(session.directory.path()), std::vector<std::string> { "my.dat" })
        << "no upper-case twin";
}

// The add screen once all ten fields are typed: each label with its shade, the typing over it,
// the stored value from column 48.
ExpectedScreen add_screen(std::array<std::string, 10> const& typed, std::array<std::string, 10> const& stored)
{
    // The order of the calls below matters, because a later `put` replaces the cells of an earlier
    // one. For the state, two shaded cells are set first and "texas" then covers them and three
    // more. An empty field keeps its full shade. Typed text has the 33 columns from 15 to 47;
    // anything longer would run into the stored value.
    auto screen = frame("ADDRESS.DAT");
    screen.put(3, 15, "A D D   A N   A D D R E S S   T O   D A T A B A S E", text_colours);
    screen.put(5, 1, "ENTER INFORMATION FOR RECORD 1 ", text_colours);
    screen.put(5, 48, "AS ENTERED", text_colours);
    for (size_t field = 0; field < 10; ++field) {
        int row = 7 + static_cast<int>(field);
        screen.put(row, 1, entry_labels[field], text_colours);
        screen.put(row, 15, std::string(static_cast<size_t>(entry_lengths[field]), shade), text_colours);
        screen.put(row, 15, typed[field], text_colours);
        screen.put(row, 48, stored[field], text_colours);
    }
    // Byte C4h is the horizontal line in code page 437. It ends at column 78, and the last two
    // cells must be blank.
    screen.put(17, 1, std::string(78, '\xC4'), text_colours);
    screen.put(18, 1, add_prompt, text_colours);
    return screen;
}

TEST(ManagerAddAddress, ShowsEachFieldAsStoredAndSavesItWithCommasAndQuotes)
{
    Session session;
    put_file(session.path("ADDRESS.DAT"), blank_database());
    auto t = start_manager(session.directory.path(), { "ADDRESS.DAT" });
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
    t.type("A\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return add_screen_for_record(s, "1"); }))
        << t.screen_text();

    // Chosen for the edge cases: a company of 31 characters where 30 fit, a state of 5 where 2
    // fit, commas, quotes, leading spaces and empty fields. In contrast to the menu's answer, a
    // comma here does not split the value.
    std::array<std::string, 10> const typed = { "acme corporation of new england", "o'hara, jr.", "",
        "12 \"rear\" st, apt 4", "  po box 7", "boston", "texas", "02134", "(617) 555-0100", "" };
    // What must come out: upper case, cut to the lengths in `entry_lengths`, with leading spaces,
    // commas and quotes kept as they are. The first value loses its final D and "texas" becomes
    // "TE".
    Record const stored = { "ACME CORPORATION OF NEW ENGLAN", "O'HARA, JR.", "", "12 \"REAR\" ST, APT 4",
        "  PO BOX 7", "BOSTON", "TE", "02134", "(617) 555-0100", "" };
    ASSERT_TRUE(enter_fields(t, typed)) << t.screen_text();
    ASSERT_TRUE(wait_for_prompt(t, 18, add_prompt)) << t.screen_text();
    EXPECT_TRUE(add_screen(typed, stored).shown_by(t));
    EXPECT_EQ(file_bytes(session.path("ADDRESS.DAT")), blank_database()) << "nothing saved before the answer";

    t.type("a\r");
    ASSERT_TRUE(wait_for_prompt(t, 19, again_prompt)) << t.screen_text();
    // The file is read only once the next question has appeared, because that question comes after
    // the save. Commas and quotes are written bare, with no quoting or escaping around the field.
    EXPECT_EQ(file_bytes(session.path("ADDRESS.DAT")), database_file({ stored }));

    t.type("y\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return add_screen_for_record(s, "2"); }))
        << t.screen_text();
    // Seven values are given and the other three are empty strings, entered with a bare Enter.
    ASSERT_TRUE(enter_fields(t, { "second co", "ng", "", "", "", "", "tx" })) << t.screen_text();
    ASSERT_TRUE(wait_for_prompt(t, 18, add_prompt)) << t.screen_text();
    // Row 13 is the state, the seventh field counted from row 7. The third cell must be blank.
    EXPECT_EQ(t.text(13, 48, 3), "TX ");
    t.type("A\r");
    ASSERT_TRUE(wait_for_prompt(t, 19, again_prompt)) << t.screen_text();
    Record second { "SECOND CO", "NG", "", "", "", "", "TX" };
    EXPECT_EQ(file_bytes(session.path("ADDRESS.DAT")), database_file({ stored, second }));

    // Only the single letter was taken as a yes above; the whole word leads back to the menu just
    // as a no would.
    t.type("YES\r");
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
}

TEST(ManagerAddAddress, RedoKeepsTheRecordNumberAndExitSavesNothing)
{
    Session session;
    auto const one = database_file({ record("FIRST") });
    put_file(session.path("ADDRESS.DAT"), one);
    auto t = start_manager(session.directory.path(), { "ADDRESS.DAT" });
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
    t.type("A\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return add_screen_for_record(s, "2"); }))
        << t.screen_text();
    // The fax is filled in here and left empty in the second attempt, so a value carried over from
    // the first would show up in the saved file.
    ASSERT_TRUE(enter_fields(t, { "typo corp", "typo", "", "", "", "", "", "", "", "555" }))
        << t.screen_text();
    ASSERT_TRUE(wait_for_prompt(t, 18, add_prompt)) << t.screen_text();

    t.type("r\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return add_screen_for_record(s, "2"); }))
        << t.screen_text();
    // Text read from the terminal is UTF-8, so the shade that the layouts write as byte B1h
    // appears here as U+2592. Thirty of them fill the company's entry row.
    std::string fresh_shade;
    for (int cell = 0; cell < 30; ++cell)
        fresh_shade += "\u2592";
    EXPECT_EQ(t.text(7, 15, 30), fresh_shade) << "a fresh entry row";
    ASSERT_TRUE(enter_fields(t, { "right corp", "right" })) << t.screen_text();
    ASSERT_TRUE(wait_for_prompt(t, 18, add_prompt)) << t.screen_text();
    t.type("A\r");
    ASSERT_TRUE(wait_for_prompt(t, 19, again_prompt)) << t.screen_text();
    auto const two = database_file({ record("FIRST"), record("RIGHT CORP", "RIGHT") });
    EXPECT_EQ(file_bytes(session.path("ADDRESS.DAT")), two) << "the redo replaced every field, the fax too";

    t.type("Y\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return add_screen_for_record(s, "3"); }))
        << t.screen_text();
    // This record is abandoned with "E" after all ten fields are typed. Neither the file nor the
    // next record number may change: two records are saved, so the form must offer number 3 again.
    ASSERT_TRUE(enter_fields(t, { "left out", "x", "y", "z" })) << t.screen_text();
    ASSERT_TRUE(wait_for_prompt(t, 18, add_prompt)) << t.screen_text();
    t.type("E\r");
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
    EXPECT_EQ(file_bytes(session.path("ADDRESS.DAT")), two);

    t.type("A\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return add_screen_for_record(s, "3"); }))
        << "the count did not grow\n"
        << t.screen_text();
}

TEST(ManagerErrors, NoUsableFileEndsTheProgramWithAMessage)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string_view message;
    };
    // The first case passes no file name at all, the second a name that is not in the directory.
    Case const cases[] = {
        { {}, "ERROR! BAD FILE NAME!" },
        { { "MISSING.DAT" }, "ERROR! FILE NOT FOUND!" },
    };
    for (auto const& c : cases) {
        Session session;
        // The initial output stands for what the shell had on the screen before the start. It lets
        // the test see that the message is written below it and the screen is not cleared.
        auto t = start_manager(session.directory.path(), c.arguments, std::nullopt, "$ address\r\n");
        ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
        EXPECT_EQ(t.exit_status(), 1) << c.message;
        EXPECT_TRUE(t.cooked_mode()) << c.message;
        ExpectedScreen screen;
        screen.put(1, 1, "$ address", dos_colours);
        screen.fill_rows(2, 2, dos_colours);
        // The rows are blanked before the message is put on row 3; in the reverse order the blanks
        // would replace it in the expected layout.
        screen.fill_rows(3, 25, dos_colours);
        screen.put(3, 1, c.message, dos_colours);
        EXPECT_TRUE(screen.shown_by(t)) << c.message;
        EXPECT_EQ(t.cursor_row(), 4) << c.message;
        // A missing name must be reported, not created as a new database.
        EXPECT_TRUE(names_in(session.directory.path()).empty()) << "no file made for " << c.message;
    }
}

// The blinking notice stands on row 22 from `column`; row 21 and the rows above stay as they were.
ExpectedScreen notice_over(ExpectedScreen screen, std::string_view message, int column)
{
    // Paints the notice colours from column 1 up to one cell past the message. With the
    // 59-character messages at column 10, the text ends at column 68 and the extra blank is at 69,
    // which leaves the cursor at 70. `column` must be at least 1: a smaller value would turn into
    // a huge length in the cast.
    screen.put(22, 1, std::string(static_cast<size_t>(column - 1), ' '), notice_colours);
    screen.put(22, column, message, notice_colours);
    screen.put(22, column + static_cast<int>(message.size()), " ", notice_colours);
    return screen;
}

TEST(ManagerErrors, EmptyFileShowsTheNoticeOverTheScreenThenAnEmptyDatabase)
{
    Session session;
    // Zero bytes, so even the count line is missing. The manager reports this but then carries on
    // with no records.
    put_file(session.path("NEW.DAT"), "");
    auto t = start_manager(session.directory.path(), { "NEW.DAT" }, std::nullopt, "$ address NEW.DAT\r\n");
    constexpr std::string_view message = "ERROR! UNKNOWN ERROR # 62, HIT <<< ENTER >>> TO CONTINUE...";
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.cursor_row() == 22 && s.cursor_column() == 70; }))
        << t.screen_text();
    // Only the shell's line and row 21 are set, so the match shows that the notice was drawn over
    // the old screen without clearing it.
    ExpectedScreen found;
    found.put(1, 1, "$ address NEW.DAT", dos_colours);
    found.fill_rows(21, 21, dos_colours);
    EXPECT_TRUE(notice_over(std::move(found), message, 10).shown_by(t));
    EXPECT_TRUE(t.cell(22, 10).blink);
    EXPECT_GE(t.bells(), 1);

    // Whatever is typed before Enter is dropped and must not reach the menu as an answer.
    t.type("ignored\r");
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
    EXPECT_TRUE(main_menu("NEW.DAT").shown_by(t));

    t.type("E\r");
    ASSERT_TRUE(wait_for_prompt(t, 6, "SEARCH BY [C]OMPANY OR BY [L]AST NAME.....: ")) << t.screen_text();
    t.type("C\rabc\r");
    // The Enter hint has 29 characters from column 25, so the cursor waits right behind it at
    // column 54.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.cursor_row() == 15 && s.cursor_column() == 54; }))
        << t.screen_text();
    EXPECT_EQ(t.text(8, 1, 47), "SEARCHING FOR STRING......................: ABC");
    // No number follows the sign, because there is no record to look at.
    EXPECT_EQ(t.row_text(10), "Searching Record #" + std::string(62, ' '));
    EXPECT_EQ(t.text(13, 26, 28), "***** NO MATCHES FOUND *****");
    EXPECT_EQ(t.text(15, 25, 29), "HIT <<< ENTER >>> TO CONTINUE");
    t.type("\r");
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
    EXPECT_EQ(file_bytes(session.path("NEW.DAT")), "") << "nothing saved yet";
}

TEST(ManagerErrors, ReadOnlyFileOpensButTheFirstSaveEndsTheProgram)
{
    Session session;
    auto const bytes = database_file({ record("READ ONLY WORKS", "FROST", "ROBIN") });
    put_file(session.path("RO.DAT"), bytes);
    // Replaces the whole mode, which removes every write permission. It comes after `put_file`,
    // which still has to write the file.
    std::filesystem::permissions(session.path("RO.DAT"),
        std::filesystem::perms::owner_read | std::filesystem::perms::group_read
            | std::filesystem::perms::others_read);
    auto t = start_manager(session.directory.path(), { "RO.DAT" });
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();

    // Three answers typed ahead: edit, search by company, and "rea" as the start of the name.
    // Reading must work normally on a file that cannot be written.
    t.type("E\rC\rrea\r");
    ASSERT_TRUE(wait_for_prompt(t, 14, "EDIT THIS RECORD (Y/N): ")) << t.screen_text();
    EXPECT_EQ(t.text(12, 25, 15), "READ ONLY WORKS");
    t.type("N\r");
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();

    t.type("A\r");
    ASSERT_TRUE(enter_fields(t, { "never saved" })) << t.screen_text();
    ASSERT_TRUE(wait_for_prompt(t, 18, add_prompt)) << t.screen_text();
    t.type("A\r");
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    EXPECT_EQ(t.exit_status(), 1);
    EXPECT_TRUE(t.cooked_mode());
    // Enter at the row 18 prompt moves to row 19, and the bare line end puts the message on row
    // 20. It keeps the text colours, so unlike a normal exit the screen is not cleared first.
    EXPECT_EQ(t.text(20, 1, 31), "ERROR! PATH/FILE ACCESS ERROR! ");
    EXPECT_EQ(t.row_text(19), std::string(80, ' ')) << "a bare line end first";
    EXPECT_EQ(pc_attribute(t.cell(20, 1)), text_colours);
    EXPECT_EQ(file_bytes(session.path("RO.DAT")), bytes);
    EXPECT_EQ(names_in(session.directory.path()), std::vector<std::string> { "RO.DAT" });
}

// Takes every free block of the file system at `path` with one file.
void fill_disk(std::string const& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A failed assertion leaves only this function, not the test that called it.
    ASSERT_GE(fd, 0) << path;
    std::string block(4096, 'F');
    // A short write still counts as progress; the loop ends when nothing more is accepted. Single
    // bytes then use up any space too small for a whole block.
    while (::write(fd, block.data(), block.size()) > 0) { }
    while (::write(fd, block.data(), 1) == 1) { }
    ::close(fd);
}

TEST(ManagerErrors, FullDiskHoldsTheNoticeAndTheNextSaveWritesEveryRecord)
{
    SmallDisk disk(256);
    if (!disk.mounted())
        GTEST_SKIP() << "needs root and permission to mount a tmpfs";
    auto const first = record("ALREADY SAVED", "ONE");
    auto const before = database_file({ first });
    // Written while there is still room. The disk is filled only after the menu shows, so the
    // manager has started normally and just the save meets the full disk.
    put_file(disk / "ADDRESS.DAT", before);
    auto t = start_manager(disk.path(), { "ADDRESS.DAT" });
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
    fill_disk(disk / "FILLER");

    t.type("A\r");
    ASSERT_TRUE(enter_fields(t, { "did not fit", "two" })) << t.screen_text();
    ASSERT_TRUE(wait_for_prompt(t, 18, add_prompt)) << t.screen_text();
    t.type("A\r");
    constexpr std::string_view message = "ERROR! UNKNOWN ERROR # 61, HIT <<< ENTER >>> TO CONTINUE...";
    ASSERT_TRUE(t.wait_for_text(22, 10, message)) << t.screen_text();
    // The text can be complete before the drawing is, so the cursor's resting place is awaited as
    // well before cells are compared.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.cursor_row() == 22 && s.cursor_column() == 70; }))
        << t.screen_text();
    EXPECT_EQ(pc_attribute(t.cell(22, 10)), notice_colours);
    EXPECT_EQ(t.row_text(21), std::string(80, ' '));
    EXPECT_NE(t.text(19, 1, 27), again_prompt) << "the question is not asked after a failed save";
    // The failed save must leave the old contents whole, and the directory listing shows that it
    // leaves no extra file either.
    EXPECT_EQ(file_bytes(disk / "ADDRESS.DAT"), before);
    // The parentheses keep the preprocessor from splitting the macro's argument at the comma
    // inside the braces.
    EXPECT_EQ(names_in(disk.path()), (std::vector<std::string> { "ADDRESS.DAT", "FILLER" }));

    // Makes room while the program still waits at the notice, so the next save can succeed.
    std::filesystem::remove(disk / "FILLER");
    t.type("\r");
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
    t.type("A\r");
    // One record is in the file and the failed one is kept in memory, so the next is number 3. A
    // record given up with "E" is not counted this way.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return add_screen_for_record(s, "3"); }))
        << "the failed record stays counted\n"
        << t.screen_text();
    ASSERT_TRUE(enter_fields(t, { "after the room", "three" })) << t.screen_text();
    ASSERT_TRUE(wait_for_prompt(t, 18, add_prompt)) << t.screen_text();
    t.type("A\r");
    ASSERT_TRUE(wait_for_prompt(t, 19, again_prompt)) << t.screen_text();
    // A save writes the full set of records, so the one that did not fit reaches the file together
    // with the new one, in the order they were entered.
    EXPECT_EQ(file_bytes(disk / "ADDRESS.DAT"),
        database_file({ first, record("DID NOT FIT", "TWO"), record("AFTER THE ROOM", "THREE") }));
    t.type("N\rX\r");
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
}

} // namespace
