/*
 * Checks how written text and control characters move the cursor and change the cells, up to the
 * scroll at the bottom row.
 */
#include "pc/teletype.h"

#include "support/headless.h"

#include <gtest/gtest.h>

namespace {

TEST(Teletype, WritesAtTheCursorKeepingEachCellsAttribute)
{
    pc::Screen screen;
    screen.fill_rows(2, 3, '.', 0x1F);
    screen.set_cursor(2, 78);
    testing_support::HeadlessDisplay display;
    pc::Teletype teletype(screen, &display);
    // "abc" fills columns 78 to 80 and 'd' lands on row 3; the backspace returns to column 1,
    // where 'X' replaces it.
    teletype.write("abcd\x07\bX");
    EXPECT_EQ(screen.text(2, 77, 4), ".abc");
    EXPECT_EQ(screen.text(3, 1, 3), "X..") << "column 80 wraps at once; backspace stops at column 1";
    EXPECT_EQ(screen.attribute(3, 1), 0x1F);
    EXPECT_EQ(display.beeps(), 1);
    teletype.line_end();
    EXPECT_EQ(screen.cursor_row(), 4);
    EXPECT_EQ(screen.cursor_column(), 1);
}

TEST(Teletype, LineFeedOnRow25ScrollsTheWholeScreen)
{
    pc::Screen screen;
    for (int row = 1; row <= 25; ++row)
        screen.fill_rows(row, row, static_cast<uint8_t>('a' + row - 1), 0x4E);
    screen.set_cursor(25, 40);
    pc::Teletype teletype(screen);
    // The line feed keeps column 40, and the new row gets attribute 07h, not the old 4Eh. The bell
    // has no display to go to here.
    teletype.write("\n\a");
    EXPECT_EQ(screen.row_text(1), std::string(80, 'b'));
    EXPECT_EQ(screen.row_text(25), std::string(80, ' '));
    EXPECT_EQ(screen.attribute(25, 1), 0x07);
    EXPECT_EQ(screen.cursor_row(), 25);
    EXPECT_EQ(screen.cursor_column(), 40);
}

} // namespace
