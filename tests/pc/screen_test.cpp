/*
 * Checks a text screen against the memory behind it: where cells lie, how bands scroll and how
 * scrolls are logged, what the dump prints, and how the cursor maps to BIOS data bytes. Each test
 * builds its own screens, so no state passes between tests. Where a test lends the screen memory,
 * it checks both directions, writing through the screen and reading the bytes, then changing the
 * bytes and asking the screen.
 */
#include "pc/screen.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using pc::Screen;
using pc::ScrollEvent;

namespace {

// Each row filled with its own letter ('A' for row 1) in an attribute equal to the row number.
void fill_with_row_letters(Screen& screen)
{
    for (int row = 1; row <= pc::screen_rows; ++row)
        screen.fill_rows(row, row, static_cast<uint8_t>('A' + row - 1), static_cast<uint8_t>(row));
}

} // namespace

TEST(Screen, CellsSitInBorrowedMemoryAsInTextVideoMemory)
{
    std::array<uint8_t, pc::screen_bytes> memory;
    memory.fill(0xAA);
    Screen screen(memory);
    EXPECT_EQ(screen.character(1, 1), 0xAA) << "borrowed memory is left as it is";

    struct Case {
        int row;
        int column;
        size_t offset;
    };
    // An offset is ((row - 1) * 80 + column - 1) * 2, with the character first and its attribute
    // in the next byte: row 3, column 5 gives (160 + 4) * 2 = 328.
    constexpr Case cases[] = { { 1, 1, 0 }, { 1, 80, 158 }, { 2, 1, 160 }, { 3, 5, 328 }, { 25, 80, 3998 } };
    for (auto const& c : cases) {
        screen.put(c.row, c.column, 'X', 0x1E);
        EXPECT_EQ(memory[c.offset], 'X') << c.row << "," << c.column;
        EXPECT_EQ(memory[c.offset + 1], 0x1E) << c.row << "," << c.column;
        // Changing the byte behind the screen's back shows that reads come from the lent memory
        // and not from a copy.
        memory[c.offset] = 'Y';
        EXPECT_EQ(screen.character(c.row, c.column), 'Y');
    }
}

TEST(Screen, ScrollUpMovesOnlyTheBandAndFillsItsLastRow)
{
    Screen screen;
    fill_with_row_letters(screen);
    screen.scroll_up(5, 10, 0x17);
    for (int row = 1; row <= pc::screen_rows; ++row) {
        // Rows 5 to 9 take over the row below, so row 5 shows 'F' with attribute 6, while rows 4
        // and 11 keep 'D' and 'K'.
        bool moved = row >= 5 && row <= 9;
        auto letter = static_cast<uint8_t>('A' + (moved ? row : row - 1));
        auto attribute = static_cast<uint8_t>(moved ? row + 1 : row);
        if (row == 10) {
            letter = pc::blank;
            attribute = 0x17;
        }
        // The two outer columns would show up a move or fill that falls short of the full width.
        for (int column : { 1, 80 }) {
            EXPECT_EQ(screen.character(row, column), letter) << "row " << row;
            EXPECT_EQ(screen.attribute(row, column), attribute) << "row " << row;
        }
    }

    // A band of one row has nothing to move, so it is only blanked; row 24 must keep its 'X'.
    screen.scroll_up(25, 25, 0x70);
    EXPECT_EQ(screen.row_text(25), std::string(80, ' '));
    EXPECT_EQ(screen.attribute(25, 40), 0x70);
    EXPECT_EQ(screen.character(24, 1), 'X');
}

TEST(Screen, ScrollTrackingMergesRepeatsOfTheSameBand)
{
    Screen screen;
    screen.scroll_up(1, 25, 0x07);
    screen.set_scroll_tracking(true);
    EXPECT_TRUE(screen.take_scrolls().empty()) << "scrolls before tracking are not recorded";

    screen.scroll_up(1, 25, 0x07);
    screen.scroll_up(1, 25, 0x07);
    // Three scrolls of a two-row band are logged as 2 lines. The last full-screen scroll gets its
    // own entry, because a scroll merges only with the newest one and the order of bands matters.
    screen.scroll_up(5, 6, 0x07);
    screen.scroll_up(5, 6, 0x07);
    screen.scroll_up(5, 6, 0x07); // more lines than the band holds clears it just once
    screen.scroll_up(1, 25, 0x07);
    EXPECT_EQ(screen.take_scrolls(), (std::vector<ScrollEvent> { { 1, 25, 2 }, { 5, 6, 2 }, { 1, 25, 1 } }));
    EXPECT_TRUE(screen.take_scrolls().empty());

    screen.set_scroll_tracking(false);
    screen.scroll_up(1, 25, 0x07);
    EXPECT_TRUE(screen.take_scrolls().empty());
}

TEST(Screen, DumpShowsGlyphsThenAttributesThenCursor)
{
    Screen screen;
    screen.put(1, 1, 0xB1, 0x1F);
    // Codes 00h and FFh both come out as spaces, so every dumped row still has 80 glyphs.
    screen.put(1, 2, 0x00, 0x07);
    screen.put(1, 3, 0xFF, 0x07);
    screen.put(2, 80, 'Z', 0x4E);
    screen.set_cursor(3, 4);

    std::string expected = "\u2592" + std::string(79, ' ') + "\n";
    expected += std::string(79, ' ') + "Z\n";
    for (int row = 3; row <= 25; ++row)
        expected += std::string(80, ' ') + "\n";
    expected += "--\n";
    // An attribute row has two hex digits per cell, 160 in all; substr(2) drops one cell to make
    // room for the coloured one.
    std::string grey_row;
    for (int column = 1; column <= 80; ++column)
        grey_row += "07";
    expected += "1F" + grey_row.substr(2) + "\n";
    expected += grey_row.substr(2) + "4E\n";
    for (int row = 3; row <= 25; ++row)
        expected += grey_row + "\n";
    expected += "cursor 3 4\n";
    EXPECT_EQ(pc::dump_screen(screen), expected);
}

TEST(Screen, OnMachineMemoryTheCursorIsTheBiosDataAreas)
{
    std::array<uint8_t, pc::screen_bytes> video {};
    std::array<uint8_t, pc::bios_data_bytes> bios_data {};
    // The BIOS bytes count from 0 and the screen from 1.
    bios_data[0x50] = 9; // column 10
    bios_data[0x51] = 4; // row 5
    bios_data[0x60] = 0x07;
    bios_data[0x61] = 0x06;
    pc::Screen screen(video, bios_data);
    EXPECT_EQ(screen.cursor_row(), 5);
    EXPECT_EQ(screen.cursor_column(), 10);
    EXPECT_EQ(screen.cursor_shape(), pc::CursorShape::Underline);

    // Column 99 is held to 80, which is stored as 79.
    screen.set_cursor(25, 99);
    EXPECT_EQ(bios_data[0x51], 24);
    EXPECT_EQ(bios_data[0x50], 79);
    bios_data[0x51] = 200; // a program wrote nonsense: it still shows on the screen
    EXPECT_EQ(screen.cursor_row(), 25);

    struct Case {
        pc::CursorShape shape;
        uint8_t start;
    };
    for (auto c : { Case { pc::CursorShape::Hidden, 0x26 }, Case { pc::CursorShape::Block, 0x00 },
             Case { pc::CursorShape::Underline, 0x06 } }) {
        screen.set_cursor_shape(c.shape);
        EXPECT_EQ(bios_data[0x61], c.start) << static_cast<int>(c.shape);
        EXPECT_EQ(bios_data[0x60], 0x07);
        EXPECT_EQ(screen.cursor_shape(), c.shape);
    }
    bios_data[0x61] = 0x08;
    EXPECT_EQ(screen.cursor_shape(), pc::CursorShape::Hidden) << "start below the end";
    bios_data[0x61] = 0x00;
    bios_data[0x60] = 0x0C; // a monochrome block
    EXPECT_EQ(screen.cursor_shape(), pc::CursorShape::Block);
    // The underline starts one line above the end line already in memory, so an end of 0Ch gives
    // 0Bh where 07h gave 06h.
    screen.set_cursor_shape(pc::CursorShape::Underline);
    EXPECT_EQ(bios_data[0x61], 0x0B);

    // With no memory lent to it, a screen still keeps a cursor of its own.
    pc::Screen own;
    own.set_cursor(3, 4);
    EXPECT_EQ(own.cursor_row(), 3);
    EXPECT_EQ(own.cursor_column(), 4);
}
