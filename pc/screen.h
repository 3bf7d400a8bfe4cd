#pragma once

// The PC's text screen, 80x25 unless made otherwise: cells of (character byte, attribute byte)
// laid out exactly as text video memory, cell (row, column) at offset ((row - 1) * columns +
// column - 1) * 2 (160 bytes a row at 80 columns), the character at the even byte. Rows and
// columns are 1-based. The cells may live in memory the screen does not
// own (the resident lookup's video segment); there the cursor and its shape are the BIOS's, kept
// in the BIOS data area (0-based at 0040:0050, the shape at 0040:0060), so the screen and the
// BIOS video services always agree on them.

#include <cstddef>
#include <cstdint>
#include <array>
#include <span>
#include <string>
#include <vector>

namespace pc {

constexpr int screen_rows = 25;
constexpr int screen_columns = 80;
constexpr size_t row_length_bytes = 160;
constexpr size_t screen_bytes = 4000;
constexpr uint8_t blank = 0x20;
constexpr uint8_t light_grey_on_black = 0x07;
// The BIOS data area, segment 0040h.
constexpr size_t bios_data_bytes = 256;

enum class CursorShape : uint8_t {
    Underline,
    Block,
    Hidden,
    // A program in the shell host asked its terminal for a bar; the BIOS has none and keeps the
    // lines of an underline for it.
    Bar,
};

// Rows top..bottom moved up by `lines` (down for a negative count), the rows left behind refilled
// with blanks. `to_history`: the whole screen scrolled as a line feed at its bottom does, so what
// left the top belongs in the terminal's own scrollback.
struct ScrollEvent {
    int top;
    int bottom;
    int lines;
    bool to_history { false };
    friend bool operator==(ScrollEvent const&, ScrollEvent const&) = default;
};

class Screen {
public:
    // A screen with cells of its own, all blanks in light grey on black.
    Screen();
    // A screen whose cells are `video_memory`, left as they are.
    explicit Screen(std::span<uint8_t, screen_bytes> video_memory);
    // A screen on a machine's video memory whose cursor is page 0's in `bios_data`.
    Screen(std::span<uint8_t, screen_bytes> video_memory, std::span<uint8_t, bios_data_bytes> bios_data);
    // The same with `rows` by `columns` cells: `video_memory` holds at least that many.
    Screen(std::span<uint8_t> video_memory, int rows, int columns, std::span<uint8_t> bios_data = {});
    Screen(Screen const&) = delete;
    Screen& operator=(Screen const&) = delete;

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    size_t row_bytes() const { return static_cast<size_t>(m_columns) * 2; }
    // A screen on memory of its owner's takes a new size there; the cells are not moved.
    void resize(int rows, int columns);

    uint8_t character(int row, int column) const;
    uint8_t attribute(int row, int column) const;
    void put(int row, int column, uint8_t character, uint8_t attribute);

    // Fills whole rows top..bottom with one character and attribute.
    void fill_rows(int top, int bottom, uint8_t character, uint8_t attribute);
    // Moves rows top..bottom up by one; the bottom row becomes blanks in `fill_attribute`.
    void scroll_up(int top, int bottom, uint8_t fill_attribute);

    int cursor_row() const;
    int cursor_column() const;
    // The hardware cursor; a column past the right edge shows in the last column.
    void set_cursor(int row, int column);
    CursorShape cursor_shape() const;
    void set_cursor_shape(CursorShape shape);

    // The cells in use: rows() * row_bytes() bytes.
    std::span<uint8_t> bytes() { return m_cells.first(static_cast<size_t>(m_rows) * row_bytes()); }
    std::span<uint8_t const> bytes() const { return m_cells.first(static_cast<size_t>(m_rows) * row_bytes()); }

    // A renderer that mirrors scrolls on the real terminal turns this on and takes the scrolls
    // made since its last look, in order; headless screens keep no record.
    void set_scroll_tracking(bool on);
    std::vector<ScrollEvent> take_scrolls();

    // Read-back: the character bytes of a row, or `length` of them from `column`.
    std::string row_text(int row) const;
    std::string text(int row, int column, int length) const;

private:
    size_t offset(int row, int column) const;

    std::array<uint8_t, screen_bytes> m_own_cells {};
    std::span<uint8_t> m_cells;
    std::span<uint8_t> m_bios_data; // empty: the cursor is the screen's own
    int m_rows { screen_rows };
    int m_columns { screen_columns };
    int m_cursor_row { 1 };
    int m_cursor_column { 1 };
    CursorShape m_cursor_shape { CursorShape::Underline };
    bool m_scroll_tracking { false };
    std::vector<ScrollEvent> m_scrolls;
};

// The screen as text for golden files: 25 rows of 80 glyphs (UTF-8), a line "--", then 25 rows
// of 80 attribute bytes in hex, then a line "cursor ROW COLUMN".
std::string dump_screen(Screen const& screen);

} // namespace pc
