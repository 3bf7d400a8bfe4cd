/*
 * Makes files and printers fail under a running manager and checks what the user sees. A failure
 * ends in one of two ways: a notice on row 22 that waits for Enter and leads to the menu, with
 * run() returning 0 in the end, or a message below the cursor and a return of 1. The keys are
 * queued before run(), and screen_when_waiting() placed among them marks the point at which the
 * screen is captured. The references it returns are therefore read only after run().
 */
#include "manager_fixture.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

using testing_support::ManagerTest;
using testing_support::record_lines;

// The menu's 0x1F with the top bit set as well.
constexpr uint8_t notice_attribute = 0x9F;

using ErrorTrap = ManagerTest;

// The screen as the command line left it, so that the notice and messages show over it.
void draw_command_line_background(pc::Screen& screen)
{
    // Each row has its own text, so a test can tell exactly which rows a message replaced. Rows
    // and columns count from 1, hence the i + 1.
    for (int row = 1; row <= 25; ++row) {
        auto text = "C:\\> line " + std::to_string(row);
        for (size_t i = 0; i < text.size(); ++i)
            screen.put(row, static_cast<int>(i) + 1, static_cast<uint8_t>(text[i]), 0x07);
    }
    screen.set_cursor(5, 1);
}

// An empty file has no count line to read, which gives error 62. The notice takes row 22 alone:
// nine blanks, 59 characters in columns 10 to 68, one more blank, and the cursor at column 70. Row
// 21 keeps the text and color of the command line.
TEST_F(ErrorTrap, EmptyFileShowsNoticeOverTheUntouchedScreenThenTheMenu)
{
    write_database("");
    draw_command_line_background(screen);
    address::Console console_at_prompt(screen, keys, display);
    address::Manager manager_at_prompt(console_at_prompt, file, printer, database_name());
    auto const& notice = screen_when_waiting();
    // The notice takes a whole line, whatever its text.
    keys.type("anything\r");
    auto const& menu = screen_when_waiting();
    keys.type("x\r");
    EXPECT_EQ(manager_at_prompt.run(), 0);

    testing_support::expect_golden_screen(notice.screen, "error_notice");
    auto const message = std::string("ERROR! UNKNOWN ERROR # 62, HIT <<< ENTER >>> TO CONTINUE...");
    EXPECT_EQ(notice.screen.text(22, 10, 59), message);
    EXPECT_EQ(notice.screen.text(21, 1, 12), "C:\\> line 21");
    EXPECT_EQ(notice.screen.attribute(21, 1), 0x07);
    for (int column = 1; column <= 69; ++column)
        EXPECT_EQ(notice.screen.attribute(22, column), notice_attribute) << "column " << column;
    EXPECT_EQ(notice.screen.text(22, 1, 9), std::string(9, ' '));
    EXPECT_EQ(notice.screen.cursor_column(), 70);
    EXPECT_EQ(display.beeps(), 1);
    EXPECT_EQ(menu.screen.text(16, 25, 12), "Your Choice:");
    EXPECT_EQ(menu.screen.attribute(16, 25), 0x1F);
    EXPECT_EQ(manager_at_prompt.record_count(), 0);
}

// Without a usable database file the program ends below the command line with a message.
TEST_F(ErrorTrap, UnusableFileEndsWithItsMessage)
{
    std::filesystem::create_directory(directory.path() / "SUB");
    struct Case {
        std::string name;
        std::string_view message;
    };
    // An empty name is as bad as one with a forbidden character. A missing file and a missing
    // directory have messages of their own.
    Case const cases[] = {
        { "", "ERROR! BAD FILE NAME!" },
        { "BAD*NAME.DAT", "ERROR! BAD FILE NAME!" },
        { "MISSING.DAT", "ERROR! FILE NOT FOUND!" },
        { "NODIR\\X.DAT", "ERROR! PATH NOT FOUND!" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        draw_command_line_background(screen);
        address::Console console_at_prompt(screen, keys, display);
        address::Manager manager_at_prompt(console_at_prompt, file, printer, c.name);
        EXPECT_EQ(manager_at_prompt.run(), 1);
        // The cursor stood on row 5, so the message replaces row 6 only, in the command line's own
        // color, and the cursor moves on to row 7. No beep sounds, as no notice waits for an
        // answer.
        EXPECT_EQ(row_text(5), "C:\\> line 5");
        EXPECT_EQ(row_text(6), c.message);
        EXPECT_EQ(screen.attribute(6, 1), 0x07);
        EXPECT_EQ(row_text(7), "C:\\> line 7");
        EXPECT_EQ(screen.cursor_row(), 7);
    }
    EXPECT_EQ(display.beeps(), 0);
}

TEST_F(ErrorTrap, ReadOnlyFileLoadsButTheFirstSaveEnds)
{
    auto const bytes = " 1 \r\n" + record_lines("ONE");
    write_database(bytes);
    chmod(database_path().c_str(), 0444);
    // One line for the menu choice, ten for the fields, and one more after them that leads to the
    // save. Unlike a full disk, a refused file ends the program with status 1.
    keys.type("a\r");
    for (int field = 0; field < 10; ++field)
        keys.type("new\r");
    keys.type("a\r");
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(row_text(19), "");
    EXPECT_EQ(row_text(20), "ERROR! PATH/FILE ACCESS ERROR!");
    EXPECT_EQ(screen.attribute(20, 1), 0x1F);
    EXPECT_EQ(database(), bytes);
}

// A save that fails part-way leaves the old file; the record stays counted and the next save
// writes it.
TEST_F(ErrorTrap, FailedSaveKeepsTheFileAndTheCountedRecord)
{
    auto const bytes = " 1 \r\n" + record_lines("ONE");
    write_database(bytes);
    host::FileFaults disk_full;
    // The count line takes 5 bytes and ONE with its line end 5 more, so the write stops two bytes
    // later, inside the first record.
    disk_full.write_fails_after_bytes = 12;
    disk_full.write_errno = ENOSPC;
    files.inject_faults(disk_full);
    keys.type("a\r").type("two\r");
    for (int field = 1; field < 10; ++field)
        keys.type("\r");
    keys.type("a\r");
    auto const& notice = screen_when_waiting();
    // Captured while the notice waits, since the later save replaces the file and would hide any
    // damage.
    auto const& after_failure = database_when_waiting();
    keys.type("\r");
    // Runs when the script gets this far. A direct call here would lift the fault before run() had
    // even started.
    keys.when_waiting([this] { files.inject_faults({}); });
    keys.type("a\r").type("three\r");
    for (int field = 1; field < 10; ++field)
        keys.type("\r");
    keys.type("a\r").type("n\r").type("x\r");
    EXPECT_EQ(run(), 0);

    EXPECT_EQ(notice.screen.text(22, 10, 59), "ERROR! UNKNOWN ERROR # 61, HIT <<< ENTER >>> TO CONTINUE...");
    EXPECT_EQ(after_failure, bytes);
    // TWO was entered before the failed save and never typed again; it reaches the file with the
    // save of THREE.
    EXPECT_EQ(database(), " 3 \r\n" + record_lines("ONE") + record_lines("TWO") + record_lines("THREE"));
    EXPECT_FALSE(file.is_open());
}

// One way for the printer to fail. With at_open the status comes from opening the port; otherwise
// it comes once failing_byte bytes have been taken. The column is where the message starts on row
// 22, and it follows the length: 53 characters start at 13, 55 or 56 at 12, and 59 at 10.
struct PrinterCase {
    pc::PrinterStatus status;
    bool at_open;
    size_t failing_byte;
    std::string_view message;
    int column;
};

class PrinterFailure : public ManagerTest, public ::testing::WithParamInterface<PrinterCase> { };

TEST_P(PrinterFailure, ShowsItsNoticeThenTheMenu)
{
    auto const& c = GetParam();
    write_database(" 2 \r\n" + record_lines("ONE") + record_lines("TWO"));
    if (c.at_open)
        port.open_status = c.status;
    port.fail_at_byte = c.failing_byte;
    port.failure = c.status;
    keys.type("p\r").type("y\r");
    auto const& notice = screen_when_waiting();
    keys.type("\r");
    auto const& menu = screen_when_waiting();
    keys.type("x\r");
    EXPECT_EQ(run(), 0);

    EXPECT_EQ(notice.screen.text(22, c.column, static_cast<int>(c.message.size())), c.message);
    EXPECT_EQ(notice.screen.text(22, 1, c.column - 1), std::string(static_cast<size_t>(c.column - 1), ' '));
    EXPECT_EQ(notice.screen.attribute(22, c.column), notice_attribute);
    EXPECT_EQ(notice.screen.text(21, 1, 80), std::string(80, ' '));
    EXPECT_EQ(notice.screen.attribute(21, 14), 0x1F);
    EXPECT_EQ(menu.screen.text(16, 25, 12), "Your Choice:");
    // The port holds exactly the bytes sent before the failure, and it was opened once: neither
    // the opening nor the printing is tried again.
    EXPECT_EQ(port.bytes().size(), c.at_open ? 0 : c.failing_byte);
    EXPECT_EQ(port.opens(), 1);
}

INSTANTIATE_TEST_SUITE_P(ErrorTrap, PrinterFailure,
    ::testing::Values(PrinterCase { pc::PrinterStatus::NotReady, false, 0,
                          "ERROR! DEVICE TIMEOUT! HIT <<< ENTER >>> TO CONTINUE...", 12 },
        PrinterCase { pc::PrinterStatus::WriteFault, false, 100,
            "ERROR! DEVICE FAULT! HIT <<< ENTER >>> TO CONTINUE...", 13 },
        PrinterCase { pc::PrinterStatus::OutOfPaper, false, 420,
            "ERROR! OUT OF PAPER! HIT <<< ENTER >>> TO CONTINUE...", 13 },
        PrinterCase { pc::PrinterStatus::OtherFailure, false, 5,
            "ERROR! DEVICE IO ERROR! HIT <<< ENTER >>> TO CONTINUE...", 12 },
        PrinterCase { pc::PrinterStatus::Unavailable, true, 0,
            "ERROR! UNKNOWN ERROR # 68, HIT <<< ENTER >>> TO CONTINUE...", 10 }));

} // namespace
