/*
 * Presents a block of character and attribute pairs as a screen with 1-based positions, whether
 * the block is the object's own array or memory lent by a caller. Cell access goes through offset,
 * which depends on the current width. When a BIOS data area was given, the cursor and its shape
 * are read from there each time, so changes made by a program show at once; otherwise the members
 * hold them. Scrolls can be recorded as they happen, for a renderer to collect with take_scrolls.
 */
#include "pc/screen.h"

#include "pc/bios_data_area.h"
#include "pc/cp437.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <utility>

namespace pc {

// The span refers to this object's own array, which is one reason a screen cannot be copied: the
// copy's span would still point at the first screen's cells.
Screen::Screen()
    : m_cells(m_own_cells)
{
    fill_rows(1, screen_rows, blank, light_grey_on_black);
}

Screen::Screen(std::span<uint8_t, screen_bytes> video_memory)
    : m_cells(video_memory)
{
}

Screen::Screen(std::span<uint8_t, screen_bytes> video_memory, std::span<uint8_t, bios_data_bytes> bios_data)
    : m_cells(video_memory)
    , m_bios_data(bios_data)
{
}

Screen::Screen(std::span<uint8_t> video_memory, int rows, int columns, std::span<uint8_t> bios_data)
    : m_cells(video_memory)
    , m_bios_data(bios_data)
{
    resize(rows, columns);
}

void Screen::resize(int rows, int columns)
{
    // The caller must see to this where assertions are compiled out, as no other check stops
    // writes past the memory.
    assert(rows >= 1 && columns >= 1 && static_cast<size_t>(rows * columns) * 2 <= m_cells.size());
    m_rows = rows;
    m_columns = columns;
    // Only the screen's own cursor is pulled in. One in the data area stays as it is and is
    // clamped when read.
    m_cursor_row = std::min(m_cursor_row, rows);
    m_cursor_column = std::min(m_cursor_column, columns);
}

size_t Screen::offset(int row, int column) const
{
    assert(row >= 1 && row <= m_rows && column >= 1 && column <= m_columns);
    // At 80 columns, row 2, column 3 is at (80 + 2) * 2 = 164, with its attribute at 165. After a
    // change of width the same bytes belong to other positions.
    return (static_cast<size_t>(row - 1) * static_cast<size_t>(m_columns) + static_cast<size_t>(column - 1)) * 2;
}

uint8_t Screen::character(int row, int column) const
{
    return m_cells[offset(row, column)];
}

uint8_t Screen::attribute(int row, int column) const
{
    return m_cells[offset(row, column) + 1];
}

void Screen::put(int row, int column, uint8_t character, uint8_t attribute)
{
    auto at = offset(row, column);
    m_cells[at] = character;
    m_cells[at + 1] = attribute;
}

void Screen::fill_rows(int top, int bottom, uint8_t character, uint8_t attribute)
{
    for (int row = top; row <= bottom; ++row)
        for (int column = 1; column <= m_columns; ++column)
            put(row, column, character, attribute);
}

void Screen::scroll_up(int top, int bottom, uint8_t fill_attribute)
{
    assert(top >= 1 && top <= bottom && bottom <= m_rows);
    if (bottom > top) {
        // Source and target overlap, so this has to be memmove: for rows 1 to 25 of 80 columns,
        // 3840 bytes move down from offset 160 to 0. A region of one row skips this and is just
        // blanked.
        std::memmove(&m_cells[offset(top, 1)], &m_cells[offset(top + 1, 1)],
            static_cast<size_t>(bottom - top) * row_bytes());
    }
    fill_rows(bottom, bottom, blank, fill_attribute);
    if (!m_scroll_tracking)
        return;
    // Repeated scrolls of one region become a single event, capped at its height, since by then
    // nothing of the old rows is left: 30 scrolls of rows 1 to 25 count as 25. A scroll of another
    // region in between starts a new event, which keeps the order.
    if (!m_scrolls.empty() && m_scrolls.back().top == top && m_scrolls.back().bottom == bottom)
        m_scrolls.back().lines = std::min(m_scrolls.back().lines + 1, bottom - top + 1);
    else
        m_scrolls.push_back({ top, bottom, 1 });
}

namespace {

// In the BIOS data area: page 0's cursor (column, then row, 0-based) and the shape.
constexpr size_t cursor_column_offset = bda::cursor_positions;
constexpr size_t cursor_row_offset = bda::cursor_positions + 1;
constexpr size_t cursor_end_line_offset = bda::cursor_shape;
constexpr size_t cursor_start_line_offset = bda::cursor_shape + 1;
// Bits 5-6 of the start line hide the cursor; the line numbers are bits 0-4.
constexpr uint8_t cursor_hidden_bits = 0x60;
constexpr uint8_t cursor_line_bits = 0x1F;

} // namespace

// What the data area holds may be anything a program wrote there: it shows within the screen.
int Screen::cursor_row() const
{
    if (m_bios_data.empty())
        return m_cursor_row;
    // The sum is an int, so a stored 255 gives 256 and clamps to the last row instead of wrapping
    // to 0.
    return std::clamp(m_bios_data[cursor_row_offset] + 1, 1, m_rows);
}

int Screen::cursor_column() const
{
    if (m_bios_data.empty())
        return m_cursor_column;
    return std::clamp(m_bios_data[cursor_column_offset] + 1, 1, m_columns);
}

void Screen::set_cursor(int row, int column)
{
    // The members are kept up to date even with a data area, though reads then ignore them.
    m_cursor_row = std::clamp(row, 1, m_rows);
    m_cursor_column = std::clamp(column, 1, m_columns);
    if (m_bios_data.empty())
        return;
    m_bios_data[cursor_row_offset] = static_cast<uint8_t>(m_cursor_row - 1);
    m_bios_data[cursor_column_offset] = static_cast<uint8_t>(m_cursor_column - 1);
}

// A BIOS shape is a range of scan lines: hidden by its start line's high bits or a start below
// the end, a block when it starts in the top half of the character cell, an underline otherwise.
CursorShape Screen::cursor_shape() const
{
    if (m_bios_data.empty())
        return m_cursor_shape;
    uint8_t const start = m_bios_data[cursor_start_line_offset];
    uint8_t const end = m_bios_data[cursor_end_line_offset] & cursor_line_bits;
    // A VGA draws no cursor whose start line lies below its end line.
    if ((start & cursor_hidden_bits) || (start & cursor_line_bits) > end)
        return CursorShape::Hidden;
    return (start & cursor_line_bits) * 2 <= end ? CursorShape::Block : CursorShape::Underline;
}

// The end line is the adapter's (7 on colour, 12 on monochrome) and stays; the start line moves.
void Screen::set_cursor_shape(CursorShape shape)
{
    m_cursor_shape = shape;
    if (m_bios_data.empty())
        return;
    uint8_t end = m_bios_data[cursor_end_line_offset] & cursor_line_bits;
    // With an end line of 0, the underline's end - 1 would become FFh, which sets the hidden bits.
    if (end == 0)
        end = 7;
    uint8_t& start = m_bios_data[cursor_start_line_offset];
    switch (shape) {
    case CursorShape::Underline:
    case CursorShape::Bar:
        start = static_cast<uint8_t>(end - 1);
        break;
    case CursorShape::Block:
        start = 0;
        break;
    case CursorShape::Hidden:
        // The old line number is kept under the hidden bit.
        start = static_cast<uint8_t>(0x20 | (start & cursor_line_bits));
        break;
    }
    m_bios_data[cursor_end_line_offset] = end;
}

void Screen::set_scroll_tracking(bool on)
{
    m_scroll_tracking = on;
    // Cleared when turned on as well as off, so scrolls from an earlier period of tracking are not
    // reported.
    m_scrolls.clear();
}

std::vector<ScrollEvent> Screen::take_scrolls()
{
    // Leaves the list empty, so each event is handed over once and the next scroll starts a new
    // one.
    return std::exchange(m_scrolls, {});
}

std::string Screen::row_text(int row) const
{
    return text(row, 1, m_columns);
}

std::string Screen::text(int row, int column, int length) const
{
    std::string out;
    // Stops at the right edge, so the result may be shorter than asked; a length of 0 or less
    // gives an empty string.
    for (int c = column; c < column + length && c <= m_columns; ++c)
        out.push_back(static_cast<char>(character(row, c)));
    return out;
}

std::string dump_screen(Screen const& screen)
{
    std::string out;
    for (int row = 1; row <= screen.rows(); ++row) {
        out += cp437_to_utf8(screen.row_text(row));
        out += '\n';
    }
    out += "--\n";
    for (int row = 1; row <= screen.rows(); ++row) {
        for (int column = 1; column <= screen.columns(); ++column) {
            // Two digits and the terminating null that snprintf writes.
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", screen.attribute(row, column));
            out += hex;
        }
        out += '\n';
    }
    out += "cursor " + std::to_string(screen.cursor_row()) + ' ' + std::to_string(screen.cursor_column()) + '\n';
    return out;
}

} // namespace pc
