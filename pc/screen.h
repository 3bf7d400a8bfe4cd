#pragma once

// The PC's 80x25 text screen: cells of (character byte, attribute byte) laid out exactly as text
// video memory, cell (row, column) at offset (row - 1) * 160 + (column - 1) * 2, the character at
// the even byte. Rows and columns are 1-based. The cells may live in memory the screen does not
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

// Rows top..bottom moved up by `lines`, the bottom rows refilled with blanks.
struct ScrollEvent {
    int top;
    int bottom;
    int lines;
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
    Screen(Screen const&) = delete;
    Screen& operator=(Screen const&) = delete;

    uint8_t character(int row, int column) const;
    uint8_t attribute(int row, int column) const;
    void put(int row, int column, uint8_t character, uint8_t attribute);

    // Fills whole rows top..bottom with one character and attribute.
    void fill_rows(int top, int bottom, uint8_t character, uint8_t attribute);
    // Moves rows top..bottom up by one; the bottom row becomes blanks in `fill_attribute`.
    void scroll_up(int top, int bottom, uint8_t fill_attribute);

    int cursor_row() const;
    int cursor_column() const;
    // The hardware cursor; a column past the right edge shows in column 80.
    void set_cursor(int row, int column);
    CursorShape cursor_shape() const;
    void set_cursor_shape(CursorShape shape);

    std::span<uint8_t, screen_bytes> bytes() { return m_cells; }
    std::span<uint8_t const, screen_bytes> bytes() const { return m_cells; }

    // A renderer that mirrors scrolls on the real terminal turns this on and takes the scrolls
    // made since its last look, in order; headless screens keep no record.
    void set_scroll_tracking(bool on);
    std::vector<ScrollEvent> take_scrolls();

    // Read-back: the 80 character bytes of a row, or `length` of them from `column`.
    std::string row_text(int row) const;
    std::string text(int row, int column, int length) const;

private:
    static size_t offset(int row, int column);

    std::array<uint8_t, screen_bytes> m_own_cells {};
    std::span<uint8_t, screen_bytes> m_cells;
    std::span<uint8_t> m_bios_data; // empty: the cursor is the screen's own
    int m_cursor_row { 1 };    // 1..25
    int m_cursor_column { 1 }; // 1..80
    CursorShape m_cursor_shape { CursorShape::Underline };
    bool m_scroll_tracking { false };
    std::vector<ScrollEvent> m_scrolls;
};

// The screen as text for golden files: 25 rows of 80 glyphs (UTF-8), a line "--", then 25 rows
// of 80 attribute bytes in hex, then a line "cursor ROW COLUMN".
std::string dump_screen(Screen const& screen);

} // namespace pc
