/*
 * Checks the report that ends the program on a fatal error: its text, rows and colours, the wait
 * for a key and the exit code. Each test prepares the screen, queues one key and calls the
 * fixture's report, which catches the ProgramEnd that the console must throw. The screen and the
 * key counters are examined after that.
 */
#include "address/console/console.h"
#include "address/console/service_error.h"

#include "support/headless.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using address::Console;

struct Fixture {
    pc::Screen screen;
    testing_support::ScriptedKeys keys;
    testing_support::HeadlessDisplay display;
    Console console { screen, keys, display };

    void report(int error_number)
    {
        try {
            console.fatal_error_report(error_number);
        } catch (address::ProgramEnd const& end) {
            EXPECT_EQ(end.exit_code, 1);
            return;
        }
        ADD_FAILURE() << "the report did not end the program";
    }
};

TEST(FatalErrorReport, WritesMessageLineAndAddressThenWaitsForAKey)
{
    Fixture f;
    f.screen.fill_rows(1, 25, ' ', 0x2A);
    f.console.set_color(15, 9);
    f.console.locate(3, 10);
    f.console.print_text("abc");
    f.console.set_program_line(42);
    f.keys.type("q");
    f.report(61);

    EXPECT_EQ(f.screen.text(3, 10, 4), "abc ");
    std::string line = "Disk full in line 42 of module ADDRESS  at address 1000:02A0";
    EXPECT_EQ(f.screen.row_text(4), line + std::string(80 - line.size(), ' '));
    EXPECT_EQ(f.screen.row_text(5), std::string(80, ' '));
    EXPECT_EQ(f.screen.text(6, 1, 32), "Hit any key to return to system ");
    EXPECT_EQ(f.screen.text(7, 1, 2), "  ") << "the key is not echoed";
    EXPECT_EQ(f.screen.attribute(4, 1), 0x2A) << "not in the console's colours";
    EXPECT_EQ(f.screen.cursor_row(), 7);
    EXPECT_EQ(f.screen.cursor_column(), 1);
    EXPECT_EQ(f.keys.keys_left(), 0u);
    EXPECT_EQ(f.keys.discards(), 1);
    EXPECT_GT(f.keys.paused_ms(), 0);
}

TEST(FatalErrorReport, UnknownNumberAndBottomRowScrollTheWholeScreen)
{
    Fixture f;
    // Rows get the letters a to y, so the distance of a scroll can be read from row 1: an 'e'
    // there came from row 5.
    for (int row = 1; row <= 25; ++row)
        f.screen.fill_rows(row, row, static_cast<uint8_t>('a' + row - 1), 0x4E);
    f.console.reset_viewport();
    f.console.locate(25, 1);
    f.keys.type("q");
    f.report(99);
    // Four line ends from row 25: the whole screen moves up by four rows.
    EXPECT_EQ(f.screen.row_text(1), std::string(80, 'e'));
    // The message is written on row 25 after the first scroll, and the other three lift it to row
    // 22. The key prompt follows the third scroll and is lifted once, to row 24.
    std::string line = "Unprintable error in line 0 of module ADDRESS  at address 1000:0000";
    EXPECT_EQ(f.screen.text(22, 1, static_cast<int>(line.size())), line);
    EXPECT_EQ(f.screen.text(24, 1, 31), "Hit any key to return to system");
    EXPECT_EQ(f.screen.row_text(25), std::string(80, ' '));
    EXPECT_EQ(f.screen.attribute(25, 1), 0x07);
    EXPECT_EQ(f.screen.attribute(22, 1), 0x07) << "a scrolled-in row takes 07h";
}

} // namespace
