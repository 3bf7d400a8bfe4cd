/*
 * Turns a stream of character codes into cell writes, cursor moves and scrolls on a Screen. No
 * position is kept here: each code starts from the screen's own cursor, so output goes on wherever
 * other code last left it.
 */
#include "pc/teletype.h"

namespace pc {

namespace {
constexpr uint8_t bell = 7;
constexpr uint8_t backspace = 8;
constexpr uint8_t line_feed_code = 10;
constexpr uint8_t carriage_return = 13;
} // namespace

Teletype::Teletype(Screen& screen, Display* display)
    : m_screen(screen)
    , m_display(display)
{
}

void Teletype::write(uint8_t character)
{
    int row = m_screen.cursor_row();
    int column = m_screen.cursor_column();
    switch (character) {
    case bell:
        if (m_display)
            m_display->beep();
        return;
    case backspace:
        if (column > 1)
            m_screen.set_cursor(row, column - 1);
        return;
    case carriage_return:
        m_screen.set_cursor(row, 1);
        return;
    case line_feed_code:
        line_feed();
        return;
    default:
        break;
    }
    m_screen.put(row, column, character, m_screen.attribute(row, column));
    if (column < screen_columns) {
        m_screen.set_cursor(row, column + 1);
        return;
    }
    // Column 1 is set first because line_feed keeps the column it finds. A character put at 25,80
    // therefore scrolls at once and leaves the cursor at 25,1.
    m_screen.set_cursor(row, 1);
    line_feed();
}

void Teletype::write(std::string_view text)
{
    for (char c : text)
        write(static_cast<uint8_t>(c));
}

void Teletype::line_end()
{
    write(carriage_return);
    write(line_feed_code);
}

void Teletype::line_feed()
{
    int row = m_screen.cursor_row();
    if (row < screen_rows) {
        m_screen.set_cursor(row + 1, m_screen.cursor_column());
        return;
    }
    // The cursor stays on row 25, which is now the fresh blank row.
    m_screen.scroll_up(1, screen_rows, light_grey_on_black);
}

} // namespace pc
