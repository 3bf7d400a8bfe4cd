#pragma once

// The BIOS video services and the display adapter's ports, on the BIOS data area and text video
// memory. The adapter is the machine's option: VGA colour (B800h, answers the EGA/VGA requests),
// CGA (B800h, no EGA/VGA requests), or monochrome (B000h, mode 7, CRT controller at 3B4h, answers
// as an MDA does). Rows and columns here are 0-based, as the BIOS counts them.

#include "pc/machine/machine.h"

#include <cstdint>
#include <functional>
#include <utility>

namespace pc::machine {

// The most one page of text may take: all of the adapter's 32 KiB.
constexpr size_t largest_text_page = 0x8000;

// The largest text size up to `rows` by `columns` whose page fits the adapter's 32 KiB: all the
// columns while 25 rows still fit, and as many of the rows as then fit (at most 256).
std::pair<int, int> text_size_within_page(int rows, int columns);

class BiosVideo {
public:
    // Registers int 10h and the CRT controller and status ports of the machine's adapter.
    BiosVideo(Machine& machine, std::function<void()> const& bell);

    // Mode 3 (7 on the monochrome adapter) with every page blank, the cursors at 0,0.
    void initialise();

    uint16_t video_segment() const;
    int pages() const;
    // The text mode's size as a terminal's: rows and columns in the data area (4Ah, 84h) and the
    // page size (4Ch), within one page of at most 32 KiB (text_size_within_page). The cells stay.
    void set_text_size(int rows, int columns);
    int rows() const;
    int columns() const;
    // Bits 4-5 of the equipment word: the initial video mode.
    uint16_t equipment_bits() const;

private:
    struct Cursor {
        uint8_t row;
        uint8_t column;
    };

    Return video_service(Registers& registers);
    void set_cursor_shape(uint16_t shape);
    void set_cursor(uint8_t page, Cursor cursor);
    Cursor cursor(uint8_t page) const;
    void select_page(uint8_t page);
    void scroll(Registers const& registers, bool up);
    void write_cells(Registers const& registers, bool with_attribute);
    void teletype(uint8_t character, uint8_t page);
    void adapter_request(Registers& registers);
    void combination_code(Registers& registers);

    uint8_t page_of(uint8_t requested) const;
    uint16_t page_size() const;
    uint16_t page_start(uint8_t page) const;
    uint16_t cell_offset(uint8_t page, int row, int column) const;
    void fill_row(uint8_t page, int row, int left, int right, uint8_t attribute);
    void copy_row(uint8_t page, int from, int to, int left, int right);
    void move_hardware_cursor(uint8_t page);

    uint8_t crtc(uint8_t index) const;
    void set_crtc(uint8_t index, uint8_t value);
    uint8_t status();

    Machine& m_machine;
    std::function<void()> const& m_bell;
    bool m_in_retrace { false };
};

} // namespace pc::machine
