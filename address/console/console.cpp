#include "address/console/console.h"

#include "address/console/service_error.h"

#include <algorithm>

namespace address {

namespace {
constexpr int illegal_function_call = 5;
constexpr int last_row = pc::screen_rows;
constexpr int last_column = pc::screen_columns;
constexpr int past_right_edge = last_column + 1;
constexpr int start_viewport_bottom = 24;
constexpr uint8_t start_attribute = 0x07;
constexpr char const* redo_from_start = "Redo from start";
} // namespace

Console::Console(pc::Screen& screen, pc::KeySource& keys, pc::Display& display)
    : m_screen(screen)
    , m_keys(keys)
    , m_display(display)
{
    m_cursor_row = screen.cursor_row();
    m_cursor_column = screen.cursor_column();
    // A cursor left on row 25 is below the viewport: output goes on from row 24 once the viewport
    // has scrolled up at the first output; until then the hardware cursor stays where it was.
    if (m_cursor_row == last_row) {
        m_cursor_row = start_viewport_bottom;
        m_scroll_before_first_output = true;
    }
}

void Console::begin_output()
{
    if (!m_scroll_before_first_output)
        return;
    m_scroll_before_first_output = false;
    // The scroll belongs to the start, so colours chosen since then do not reach the new row.
    m_screen.scroll_up(1, start_viewport_bottom, start_attribute);
    move_cursor(m_cursor_row, m_cursor_column);
}

void Console::move_cursor(int row, int column)
{
    m_cursor_row = row;
    m_cursor_column = column;
    m_screen.set_cursor(row, std::min(column, last_column));
}

bool Console::line_end()
{
    if (m_cursor_row == m_viewport_bottom || m_cursor_row == last_row) {
        m_screen.scroll_up(m_viewport_top, m_viewport_bottom, m_attribute);
        move_cursor(m_viewport_bottom, 1);
        return true;
    }
    move_cursor(m_cursor_row + 1, 1);
    return false;
}

void Console::write_character(uint8_t character)
{
    // Column 81 means past the edge: the wrap happens only when another character follows.
    if (m_cursor_column == past_right_edge)
        line_end();
    m_screen.put(m_cursor_row, m_cursor_column, character, m_attribute);
    move_cursor(m_cursor_row, m_cursor_column + 1);
}

void Console::put_cell(int row, int column, uint8_t character)
{
    m_screen.put(row, column, character, m_attribute);
}

void Console::write_characters(std::string_view text)
{
    for (char c : text)
        write_character(static_cast<uint8_t>(c));
}

void Console::clear_screen()
{
    begin_output();
    m_screen.fill_rows(1, last_row, pc::blank, m_attribute);
    move_cursor(m_viewport_top, 1);
}

void Console::clear_viewport()
{
    begin_output();
    m_screen.fill_rows(m_viewport_top, m_viewport_bottom, pc::blank, m_attribute);
    move_cursor(m_viewport_top, 1);
}

void Console::set_viewport(int top, int bottom)
{
    if (top < 1 || top > bottom || bottom > last_row)
        throw ServiceError(illegal_function_call);
    m_viewport_top = top;
    m_viewport_bottom = bottom;
    move_cursor(top, 1);
}

void Console::reset_viewport()
{
    set_viewport(1, last_row);
}

void Console::locate(int row, int column)
{
    bool row_allowed = (row >= m_viewport_top && row <= m_viewport_bottom) || row == last_row;
    if (!row_allowed || column < 1 || column > last_column)
        throw ServiceError(illegal_function_call);
    move_cursor(row, column);
}

void Console::set_color(int foreground, int background)
{
    if (foreground < 0 || foreground > 31 || background < 0 || background > 15)
        throw ServiceError(illegal_function_call);
    int background_bits = background & 7;
    // A monochrome adapter has only black behind its text, except in reverse video.
    bool reverse_video = (foreground & 7) == 0 && background_bits == 7;
    if (m_display.monochrome() && !reverse_video)
        background_bits = 0;
    int blink = foreground >= 16 ? 0x80 : 0;
    m_attribute = static_cast<uint8_t>(blink | background_bits << 4 | (foreground & 15));
}

void Console::beep()
{
    m_display.beep();
}

std::string Console::line_input(std::string_view prompt)
{
    print_text(prompt);
    std::string line = LineEditor(*this).run();
    line_end();
    return line;
}

std::string Console::input_text(std::string_view prompt)
{
    for (;;) {
        std::string line = line_input(prompt);
        if (auto value = input_value(line))
            return *value;
        line_end();
        print_text(redo_from_start);
        line_end();
    }
}

} // namespace address
