/*
 * Drives int 10h on the emulated adapters and checks video memory, the BIOS data area and the CRT
 * controller registers, which have to agree with each other. A cell is a character byte followed
 * by its attribute, 160 bytes to a row. Cursor positions are kept per page in the data area, while
 * the controller shows only the active page. The last test lays a pc::Screen over the same memory,
 * so both sides work on one cursor.
 */
#include "pc/machine/bios.h"
#include "pc/machine/bios_storage.h"
#include "pc/screen.h"

#include "support/bios_machine.h"

#include <gtest/gtest.h>

#include <string>

using namespace pc::machine;
using test_support::BiosMachine;

namespace {

// Builds the registers for a call in the order BX, CX, DX; AX is passed to call() separately.
Registers with(uint16_t bx, uint16_t cx = 0, uint16_t dx = 0)
{
    Registers r;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    return r;
}

// The characters of a row of page 0 at B800h, from `column` on.
std::string row_text(BiosMachine const& pc, int row, int column, int length)
{
    std::string out;
    for (int c = column; c < column + length; ++c)
        out.push_back(static_cast<char>(
            pc.machine.memory().byte(colour_video_segment, static_cast<uint16_t>(row * 160 + c * 2))));
    return out;
}

uint8_t attribute_at(BiosMachine const& pc, int row, int column)
{
    return pc.machine.memory().byte(colour_video_segment, static_cast<uint16_t>(row * 160 + column * 2 + 1));
}

uint16_t crtc(BiosMachine& pc, uint8_t index)
{
    uint16_t const base = pc.bda_word(bda::crtc_base);
    // The index has to be selected at the base port before the data port next to it is read.
    // Taking the base from the data area makes this work for 3D4h and 3B4h alike.
    pc.machine.out(base, index);
    return pc.machine.in(static_cast<uint16_t>(base + 1));
}

void teletype(BiosMachine& pc, std::string const& text)
{
    // The cast to an unsigned byte keeps a character above 7Fh from being sign-extended over the
    // function number in AH.
    for (char c : text)
        pc.call(0x10, static_cast<uint16_t>(0x0E00 | static_cast<uint8_t>(c)));
}

} // namespace

TEST(BiosVideo, EachAdapterLaysOutAndAnswersAsItsKindDoes)
{
    struct Case {
        Adapter adapter;
        uint8_t mode;
        uint16_t crtc_base;
        uint16_t video_segment;
        uint16_t cursor_shape;
        uint16_t equipment_video;
        uint8_t rows_minus_one;
        uint16_t request_12_bx; // BX after 12h with BL = 10h
        uint8_t request_1a_al;
        uint8_t request_1a_bl;
    };
    // The equipment bits are 00h, 20h and 30h for the three adapters. Only the VGA fills in the
    // row count, 18h = 24, and answers functions 12h and 1Ah; on the others BX returns as the
    // 0010h that was sent and AL stays 0.
    constexpr Case cases[] = {
        { Adapter::vga, 0x03, 0x03D4, 0xB800, 0x0607, 0x00, 0x18, 0x0003, 0x1A, 0x08 },
        { Adapter::cga, 0x03, 0x03D4, 0xB800, 0x0607, 0x20, 0x00, 0x0010, 0x00, 0x00 },
        { Adapter::monochrome, 0x07, 0x03B4, 0xB000, 0x0B0C, 0x30, 0x00, 0x0010, 0x00, 0x00 },
    };
    for (auto const& c : cases) {
        BiosMachine pc({ c.adapter });
        auto name = static_cast<int>(c.adapter);
        EXPECT_EQ(pc.bda_byte(bda::video_mode), c.mode) << name;
        EXPECT_EQ(pc.bda_word(bda::screen_columns), 80) << name;
        EXPECT_EQ(pc.bda_word(bda::crtc_base), c.crtc_base) << name;
        EXPECT_EQ(pc.bda_word(bda::cursor_shape), c.cursor_shape) << name;
        EXPECT_EQ(pc.bda_word(bda::equipment) & 0x30, c.equipment_video) << name;
        EXPECT_EQ(pc.bda_byte(bda::rows_minus_one), c.rows_minus_one) << name;
        EXPECT_EQ(pc.bios.video().video_segment(), c.video_segment) << name;
        // Offset 3998 = 24 * 160 + 79 * 2 is the last cell of the screen, a blank with attribute
        // 07h.
        EXPECT_EQ(pc.machine.memory().word(c.video_segment, 3998), 0x0720) << name;
        EXPECT_EQ(pc.call(0x10, 0x1200, with(0x0010)).bx, c.request_12_bx) << name;
        auto code = pc.call(0x10, 0x1A00);
        EXPECT_EQ(code.al(), c.request_1a_al) << name;
        EXPECT_EQ(code.bl(), c.request_1a_bl) << name;
        auto mode = pc.call(0x10, 0x0F00);
        EXPECT_EQ(mode.ah(), 80) << name;
        EXPECT_EQ(mode.al(), c.mode) << name;
        EXPECT_EQ(mode.bh(), 0) << name;
        // Register 0Ah holds the cursor's first line, the high byte of the shape: 06h or 0Bh.
        EXPECT_EQ(crtc(pc, 0x0A), c.cursor_shape >> 8) << name;
    }
}

TEST(BiosVideo, StatusBitsToggleOnEveryRead)
{
    struct Case {
        Adapter adapter;
        uint16_t port;
    };
    for (auto c :
        { Case { Adapter::cga, 0x3DA }, Case { Adapter::vga, 0x3DA }, Case { Adapter::monochrome, 0x3BA } }) {
        BiosMachine pc({ c.adapter });
        uint8_t first = pc.machine.in(c.port);
        for (int i = 1; i < 6; ++i) {
            uint8_t now = pc.machine.in(c.port);
            // Bits 01h and 08h flip together, so a program polling for either level gets it by the
            // second read.
            EXPECT_EQ(now ^ first, i % 2 ? 0x09 : 0x00) << c.port << " read " << i;
        }
    }
}

TEST(BiosVideo, CursorPositionAndShapeLiveInTheDataArea)
{
    BiosMachine pc;
    pc.call(0x10, 0x0200, with(0x0000, 0, 0x0C22));
    EXPECT_EQ(pc.bda_word(bda::cursor_positions), 0x0C22);
    // Registers 0Eh and 0Fh hold the cursor as a cell number: row 12, column 34 is 994 = 03E2h.
    EXPECT_EQ(crtc(pc, 0x0E) << 8 | crtc(pc, 0x0F), 12 * 80 + 0x22);
    pc.call(0x10, 0x0200, with(0x0300, 0, 0x0101));
    // Two bytes a page, so page 3 is at offset 6.
    EXPECT_EQ(pc.bda_word(bda::cursor_positions + 6), 0x0101);
    EXPECT_EQ(crtc(pc, 0x0E) << 8 | crtc(pc, 0x0F), 12 * 80 + 0x22) << "page 3 is not shown";
    // Bit 20h in the start line hides the cursor, and the shape must come back from function 03h
    // unchanged.
    pc.call(0x10, 0x0100, with(0, 0x2000));
    auto read = pc.call(0x10, 0x0300, with(0x0000));
    EXPECT_EQ(read.dx, 0x0C22);
    EXPECT_EQ(read.cx, 0x2000);
    EXPECT_EQ(pc.bda_word(bda::cursor_shape), 0x2000);
    EXPECT_EQ(crtc(pc, 0x0A), 0x20);
}

TEST(BiosVideo, SelectingAPageMovesTheStartAndTheCursor)
{
    BiosMachine pc;
    // Sets the cursor of page 2 while page 0 is shown; the controller takes it over only when the
    // page is selected.
    pc.call(0x10, 0x0200, with(0x0200, 0, 0x0305));
    pc.call(0x10, 0x0502);
    EXPECT_EQ(pc.bda_byte(bda::active_page), 2);
    EXPECT_EQ(pc.bda_word(bda::page_offset), 0x2000);
    // The data area counts the page start in bytes, the controller in cells of two bytes: 2000h
    // becomes 1000h.
    EXPECT_EQ(crtc(pc, 0x0C) << 8 | crtc(pc, 0x0D), 0x1000);
    EXPECT_EQ(crtc(pc, 0x0E) << 8 | crtc(pc, 0x0F), 0x1000 + 3 * 80 + 5);
    EXPECT_EQ(pc.call(0x10, 0x0F00).bh(), 2);

    BiosMachine cga({ Adapter::cga });
    // Pages are numbered from 0, so 4 is one too many and the call changes nothing.
    cga.call(0x10, 0x0504);
    EXPECT_EQ(cga.bda_byte(bda::active_page), 0) << "a CGA has four pages";
}

TEST(BiosVideo, WriteAndReadCellsAtTheCursor)
{
    BiosMachine pc;
    pc.call(0x10, 0x0200, with(0, 0, 0x024E)); // row 2, column 78
    // Four cells from column 78 on: two finish row 2 and two go on in row 3.
    pc.call(0x10, 0x0941, with(0x001E, 4));
    EXPECT_EQ(row_text(pc, 2, 78, 2) + row_text(pc, 3, 0, 3), "AAAA ");
    EXPECT_EQ(attribute_at(pc, 3, 1), 0x1E);
    EXPECT_EQ(pc.bda_word(bda::cursor_positions), 0x024E) << "the cursor stays";
    EXPECT_EQ(pc.call(0x10, 0x0800).ax, 0x1E41);
    pc.call(0x10, 0x0A07, with(0x0000, 1));
    EXPECT_EQ(pc.call(0x10, 0x0800).ax, 0x1E07) << "0Ah keeps the attribute; 07h is a glyph";
    // Never past the end of the page.
    pc.call(0x10, 0x0200, with(0, 0, 0x184F));
    // Fifty copies are asked for at the last cell, but one fits. Offset 4000, just after the
    // screen, must keep its blank.
    pc.call(0x10, 0x0958, with(0x0070, 50));
    EXPECT_EQ(pc.machine.memory().word(colour_video_segment, 3998), 0x7058);
    EXPECT_EQ(pc.machine.memory().word(colour_video_segment, 4000), 0x0720);
}

TEST(BiosVideo, TeletypeWrapsScrollsAndRingsTheBell)
{
    BiosMachine pc;
    // Colours the cell at row 24, column 0, where the cursor will stand when the line feed
    // scrolls.
    pc.machine.memory().set_byte(colour_video_segment, 24 * 160 + 1, 0x4F);
    pc.call(0x10, 0x0200, with(0, 0, 0x174E)); // row 23, column 78
    // x and y fill row 23, z wraps to row 24, and the line feed there scrolls everything up by
    // one. Backspace moves from column 2 to 1 without erasing the b, and the bell moves nothing,
    // which leaves the cursor at 1801h.
    teletype(pc, "xyz\r\nab\b\x07");
    EXPECT_EQ(pc.bells, 1);
    EXPECT_EQ(row_text(pc, 22, 78, 2), "xy") << "scrolled up one row";
    EXPECT_EQ(row_text(pc, 23, 0, 2), "z ");
    EXPECT_EQ(row_text(pc, 24, 0, 3), "ab ");
    EXPECT_EQ(attribute_at(pc, 24, 0), 0x4F) << "the new row takes the attribute under the cursor";
    EXPECT_EQ(pc.bda_word(bda::cursor_positions), 0x1801);
    EXPECT_EQ(pc.call(0x10, 0x0300).dx, 0x1801);
}

TEST(BiosVideo, ScrollMovesOnlyTheWindowOfTheActivePage)
{
    BiosMachine pc;
    for (uint8_t row = 0; row < 5; ++row) {
        pc.call(0x10, 0x0200, with(0, 0, static_cast<uint16_t>(row << 8)));
        // Fills the row with ten copies of its own digit, 30h + row, so moved cells show where
        // they came from.
        pc.call(0x10, static_cast<uint16_t>(0x0930 + row), with(0x0007, 10));
    }
    pc.call(0x10, 0x0601, with(0x1700, 0x0102, 0x0305)); // up one line, rows 1-3, columns 2-5
    // Columns 2 to 5 took the 2s from the row below, while the cells on both sides stayed.
    EXPECT_EQ(row_text(pc, 1, 0, 8), "11222211");
    EXPECT_EQ(row_text(pc, 2, 0, 8), "22333322");
    EXPECT_EQ(row_text(pc, 3, 0, 8), "33    33");
    EXPECT_EQ(attribute_at(pc, 3, 2), 0x17);
    EXPECT_EQ(row_text(pc, 4, 0, 8), "44444444");
    pc.call(0x10, 0x0702, with(0x2000, 0x0000, 0x024F)); // down two lines, rows 0-2
    EXPECT_EQ(row_text(pc, 0, 0, 3), "   ");
    // Row 0 moved down by two; rows 0 and 1 are now blank.
    EXPECT_EQ(row_text(pc, 2, 0, 3), "000");
    // A line count of 0 clears the whole window.
    pc.call(0x10, 0x0600, with(0x0700, 0x0000, 0xFFFF)); // all of it, clipped to the screen
    EXPECT_EQ(row_text(pc, 4, 0, 3), "   ");
}

TEST(BiosVideo, ScreenOnMachineMemorySharesTheCursorWithTheBios)
{
    BiosMachine pc({ Adapter::monochrome });
    auto& memory = pc.machine.memory();
    // Both spans point into the machine's memory, not at copies, so what the BIOS writes shows in
    // the screen and the other way round.
    pc::Screen screen(
        std::span<uint8_t, pc::screen_bytes>(
            memory.bytes(monochrome_video_segment, 0, pc::screen_bytes).data(), pc::screen_bytes),
        std::span<uint8_t, pc::bios_data_bytes>(
            memory.bytes(bios_data_segment, 0, pc::bios_data_bytes).data(), pc::bios_data_bytes));
    EXPECT_EQ(screen.cursor_shape(), pc::CursorShape::Underline);
    teletype(pc, "ab");
    // Screen counts rows and columns from 1, the BIOS from 0: column 2 after two letters is column
    // 3 here.
    EXPECT_EQ(screen.cursor_row(), 1);
    EXPECT_EQ(screen.cursor_column(), 3);
    EXPECT_EQ(screen.character(1, 2), 'b');
    screen.set_cursor(10, 20);
    screen.set_cursor_shape(pc::CursorShape::Hidden);
    auto read = pc.call(0x10, 0x0300);
    // Row 10, column 20 counted from 1 is row 9, column 19 for the BIOS, hence 0913h.
    EXPECT_EQ(read.dx, 0x0913);
    EXPECT_EQ(read.cx & 0x2000, 0x2000);
}
