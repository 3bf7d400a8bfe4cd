// The printed listing from the real manager: its exact bytes on a file and on a character
// device, the progress mark while a slow printer takes it, and the notices of a failing LPT1.

#include "manager_session.h"
#include "support/scratch_directory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using e2e::Terminal;
using namespace testing_support;
using namespace std::chrono_literals;

// The tests write a database into a fresh scratch directory, start the manager with LPT1 set to a
// file, a pseudo-terminal, a command or a FIFO, and drive it with typed keys. Each waits for the
// main menu before typing, then compares either the bytes that reached the printer or the screen
// that reports a failure. An expected listing is this header, one line per record and a form feed.
// Tests that must read the printer or meet a notice before the menu returns type the print
// dialogue themselves instead of calling print_listing.
constexpr std::string_view header
    = "     --------------------------------------------------------------------------\r\n"
      "                       >>> ADDRESS DATABASE LISTING <<<\r\n"
      "     --------------------------------------------------------------------------\r\n"
      "     COMPANY NAME                   | LAST NAME, FIRST NAME\r\n"
      "     --------------------------------------------------------------------------\r\n";

// The fields at their longest, empty fields, and the ordinary cases between.
std::vector<Record> five_records()
{
    return {
        record("ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", "LASTNAMEFIFTEEN", "FIRSTNAMEFIFTEE"),
        record(""),
        record("BLUE HERON BOOKBINDING", "ALVAREZ", "MARTA"),
        record("", "OKAFOR", "DANIEL"),
        record("COPPER KETTLE CATERING"),
    };
}

// A line is five spaces, the company padded to 30, " | ", the last name, ", " and the first name,
// so the longest is 5 + 30 + 3 + 15 + 2 + 15 = 70. The comma stays even when both names are empty,
// which is why such lines end in a space.
constexpr std::string_view five_lines
    = "     ABCDEFGHIJKLMNOPQRSTUVWXYZ1234 | LASTNAMEFIFTEEN, FIRSTNAMEFIFTEE\r\n"
      "                                    | , \r\n"
      "     BLUE HERON BOOKBINDING         | ALVAREZ, MARTA\r\n"
      "                                    | OKAFOR, DANIEL\r\n"
      "     COPPER KETTLE CATERING         | , \r\n";
// The longest fields fill 70 columns with the bar in column 37.
static_assert(five_lines.find("\r\n") == 70 && five_lines[36] == '|');

// Prints the listing from the main menu and waits for the menu to come back.
[[nodiscard]] bool print_listing(Terminal& t)
{
    t.type("P\r");
    if (!wait_for_prompt(t, 10, "   ARE YOU READY TO PRINT (Y/N): "))
        return false;
    t.type("y\r");
    // Row 10 held the prompt, whose first six cells read "   ARE"; requiring blanks there as well
    // proves that the print screen has been cleared and the menu is not a mixture of both.
    return t.wait_for([](Terminal const& s) { return at_main_menu(s) && s.text(10, 1, 6) == "      "; });
}

TEST(ManagerListing, PrintsHeaderRecordLinesAndOneFormFeedToAFile)
{
    struct Case {
        std::vector<Record> records;
        std::string lines;
    };
    // An empty database still prints the header and the form feed.
    Case const cases[] = {
        { {}, "" },
        { { record("BLUE HERON BOOKBINDING", "ALVAREZ", "MARTA") },
            "     BLUE HERON BOOKBINDING         | ALVAREZ, MARTA\r\n" },
        { five_records(), std::string(five_lines) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.records.size()) + " records");
        ScratchDirectory directory;
        put_file(directory / "ADDRESS.DAT", database_file(c.records));
        auto t = start_manager(directory.path(), { "ADDRESS.DAT" }, directory / "listing.prn");
        ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
        ASSERT_TRUE(print_listing(t)) << t.screen_text();
        // Compared while the manager is still running, so the listing must be complete in the file
        // once the menu is back. The second comparison, after the exit, shows that closing down
        // adds or repeats nothing.
        EXPECT_EQ(file_bytes(directory / "listing.prn"), std::string(header) + c.lines + "\f");
        t.type("X\r");
        ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
        EXPECT_EQ(file_bytes(directory / "listing.prn"), std::string(header) + c.lines + "\f");
        EXPECT_EQ(file_bytes(directory / "ADDRESS.DAT"), database_file(c.records))
            << "the listing only reads";
    }
}

TEST(ManagerListing, SendsTheSameBytesToACharacterDevice)
{
    ScratchDirectory directory;
    put_file(directory / "ADDRESS.DAT", database_file(five_records()));
    PseudoTerminalPrinter printer;
    auto t = start_manager(directory.path(), { "ADDRESS.DAT" }, printer.slave_path());
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
    // Nothing reads the master until the menu is back, so this works only while the whole listing
    // fits in the pseudo-terminal's buffer; a longer one would keep the manager waiting in its
    // write.
    ASSERT_TRUE(print_listing(t)) << t.screen_text();
    std::string printed;
    // The predicate never holds, so wait_for serves as a pause of 10 ms, and 100 passes limit the
    // wait for the form feed to about a second.
    for (int attempt = 0; attempt < 100 && !printed.ends_with('\f'); ++attempt) {
        printed += printer.read_available();
        t.wait_for([](Terminal const&) { return false; }, 10ms);
    }
    EXPECT_EQ(printed, std::string(header) + std::string(five_lines) + "\f");
    t.type("X\r");
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    EXPECT_EQ(printer.read_available(), "") << "nothing after the form feed";
}

// The printer takes a record line only as fast as the test reads it, and each line is longer
// than the pseudo-terminal holds, so the program waits inside every record's line in turn.
TEST(ManagerListing, ProgressMarkTurnsOncePerRecordWhileThePrinterTakesThem)
{
    std::vector<Record> records;
    for (char letter : std::string_view("VWXYZ"))
        records.push_back(record(std::string(30000, letter), "SLOW"));
    ScratchDirectory directory;
    put_file(directory / "ADDRESS.DAT", database_file(records));
    PseudoTerminalPrinter printer;
    auto t = start_manager(directory.path(), { "ADDRESS.DAT" }, printer.slave_path());
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
    // print_listing would not do here: it waits for the menu without reading the printer, and the
    // manager cannot return to the menu until these long lines have been taken.
    t.type("P\r");
    ASSERT_TRUE(wait_for_prompt(t, 10, "   ARE YOU READY TO PRINT (Y/N): ")) << t.screen_text();
    t.type("Y\r");

    std::vector<int> marks;
    bool printing_shown = false;
    std::string printed;
    // The deadline turns a stalled printer into a failed assertion on the form feed instead of an
    // endless loop.
    auto const deadline = std::chrono::steady_clock::now() + 20s;
    while (!printed.ends_with('\f') && std::chrono::steady_clock::now() < deadline) {
        t.wait_for([](Terminal const&) { return false; }, 5ms);
        printing_shown = printing_shown || t.text(12, 1, 15) == "   PRINTING... ";
        auto mark = t.cell(12, 16).cp437.value_or(0);
        // Many passes see the same mark, so only a change is recorded: samples of 250, 250, 249
        // become 250, 249. Blanks are skipped, and a cell without a code page 437 value counts as
        // 0, which would spoil the expected sequence.
        if (mark != ' ' && (marks.empty() || marks.back() != mark))
            marks.push_back(mark);
        // Small reads keep the manager waiting long enough to be observed: a line of over 30000
        // bytes spans at least eight reads of 4096, and the screen is sampled before each one.
        printed += printer.read_available(4096);
    }
    ASSERT_TRUE(printed.ends_with('\f')) << "the whole listing arrived";
    EXPECT_TRUE(printing_shown) << "PRINTING... is on the screen while the printer works";
    // Four marks take turns, so the fifth record comes round to 250 again. Neighbouring marks
    // differ, so dropping repeats cannot hide a record.
    EXPECT_EQ(marks, (std::vector<int> { 250, 249, 254, 219, 250 }));
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
}

TEST(ManagerListing, FailingPrinterShowsItsNoticeUnderTheUntouchedRow21)
{
    struct stat device;
    if (stat("/dev/lp0", &device) == 0 && S_ISCHR(device.st_mode))
        GTEST_SKIP() << "this machine has a printer on /dev/lp0, so an unset PC_LPT1 means it";
    struct Case {
        std::optional<std::string> lpt1;
        std::string_view message;
        int column;
    };
    // A command that runs and fails is a device fault, while one that cannot be found gives the
    // same error as an unset LPT1. The columns centre the text in 80: (80 - 59) / 2 rounds down to
    // 10, (80 - 53) / 2 to 13.
    Case const cases[] = {
        { std::nullopt, "ERROR! UNKNOWN ERROR # 68, HIT <<< ENTER >>> TO CONTINUE...", 10 },
        { "|exit 1", "ERROR! DEVICE FAULT! HIT <<< ENTER >>> TO CONTINUE...", 13 },
        { "|/no/such/spooler", "ERROR! UNKNOWN ERROR # 68, HIT <<< ENTER >>> TO CONTINUE...", 10 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.lpt1.value_or("unset"));
        // No records: a spooler may fail at any byte, and no mark then depends on which.
        ScratchDirectory directory;
        put_file(directory / "ADDRESS.DAT", database_file({}));
        auto t = start_manager(directory.path(), { "ADDRESS.DAT" }, c.lpt1);
        ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
        t.type("P\r");
        ASSERT_TRUE(wait_for_prompt(t, 10, "   ARE YOU READY TO PRINT (Y/N): ")) << t.screen_text();
        t.type("Y\r");
        // One space follows the message, so with column 10 and 59 characters the space is in
        // column 69 and the cursor waits in 70.
        int const prompt_column = c.column + static_cast<int>(c.message.size());
        ASSERT_TRUE(t.wait_for([&](Terminal const& s) {
            return s.cursor_row() == 22 && s.cursor_column() == prompt_column + 1;
        })) << t.screen_text();

        auto screen = frame("ADDRESS.DAT");
        screen.put(3, 20, "P R I N T   D A T A B A S E   L I S T I N G", text_colours);
        screen.put(
            6, 4, "This option will print the entire contents of your address database to", text_colours);
        screen.put(
            7, 4, "LPT1.  Turn your printer on now, align the paper, and hit <<< ENTER >>>", text_colours);
        screen.put(8, 4, "to continue...", text_colours);
        screen.put(10, 1, "   ARE YOU READY TO PRINT (Y/N): Y", text_colours);
        // Column 16 keeps the frame's blank, so a progress mark there would fail the comparison.
        screen.put(12, 1, "   PRINTING... ", text_colours);
        screen.fill_rows(21, 21, text_colours);
        // The notice colours begin at column 1, not at the message; beyond the trailing space the
        // row keeps the text colours.
        screen.put(22, 1, std::string(static_cast<size_t>(c.column - 1), ' '), notice_colours);
        screen.put(22, c.column, c.message, notice_colours);
        screen.put(22, prompt_column, " ", notice_colours);
        EXPECT_TRUE(screen.shown_by(t));
        EXPECT_TRUE(t.cell(22, c.column).blink);

        t.type("\r");
        ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
        t.type("X\r");
        ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
        EXPECT_EQ(t.exit_status(), 0);
    }
}

// A FIFO that nobody reads would block the manager for ever; it is a printer that times out.
TEST(ManagerListing, FifoWithoutReaderIsADeviceTimeout)
{
    ScratchDirectory directory;
    put_file(directory / "ADDRESS.DAT", database_file({ record("ONE") }));
    ASSERT_EQ(mkfifo((directory / "lpt1").c_str(), 0600), 0);
    auto t = start_manager(directory.path(), { "ADDRESS.DAT" }, directory / "lpt1");
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
    t.type("P\r");
    ASSERT_TRUE(wait_for_prompt(t, 10, "   ARE YOU READY TO PRINT (Y/N): ")) << t.screen_text();
    t.type("Y\r");
    // The long limit leaves room for the manager to give up on the FIFO by itself before the test
    // does.
    ASSERT_TRUE(t.wait_for_text(22, 12, "ERROR! DEVICE TIMEOUT! HIT <<< ENTER >>> TO CONTINUE...", 30s))
        << t.screen_text();
    t.type("\r");
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
    t.type("X\r");
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    EXPECT_EQ(t.exit_status(), 0);
}

} // namespace
