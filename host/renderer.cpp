#include "host/renderer.h"

#include "pc/cp437.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace host {

namespace {

// ANSI numbers its colours red, green, blue from bit 0; the PC blue, green, red.
constexpr int ansi_colour(int pc_colour)
{
    return (pc_colour & 0x0A) | ((pc_colour & 1) << 2) | ((pc_colour & 4) >> 2);
}

std::string cursor_position(int row, int column)
{
    char text[24];
    std::snprintf(text, sizeof text, "\x1b[%d;%dH", row, column);
    return text;
}

// The glyph of each code page 437 byte as UTF-8; control codes give their pictures, never the
// raw byte, so nothing drawn can beep or start a sequence.
std::array<std::string, 256> const& glyphs()
{
    static auto const table = [] {
        std::array<std::string, 256> out;
        for (int code = 0; code < 256; ++code) {
            if (code == 0x00 || code == 0xFF)
                out[static_cast<size_t>(code)] = " ";
            else
                pc::append_utf8(
                    out[static_cast<size_t>(code)], pc::cp437_to_unicode(static_cast<uint8_t>(code)));
        }
        return out;
    }();
    return table;
}

struct MonochromeLook {
    bool visible;
    bool bold;
    bool underline;
    bool reverse;
    bool blink;
};

// The monochrome adapter looks only at a few patterns; every other value shows as normal text.
MonochromeLook monochrome_look(uint8_t attribute)
{
    int foreground = attribute & 0x07;
    int background = (attribute >> 4) & 0x07;
    MonochromeLook look { true, (attribute & 0x08) != 0, false, false, (attribute & 0x80) != 0 };
    if (foreground == 0 && background == 0)
        return { false, false, false, false, false };
    if (foreground == 0 && background == 7)
        look.reverse = true;
    else if (foreground == 1)
        look.underline = true;
    return look;
}

std::array<std::string, 256> sgr_table(Palette palette)
{
    std::array<std::string, 256> out;
    for (int attribute = 0; attribute < 256; ++attribute)
        out[static_cast<size_t>(attribute)] = attribute_sgr(static_cast<uint8_t>(attribute), palette);
    return out;
}

std::array<std::string, 256> const& sgr_of(Palette palette)
{
    static auto const colour = sgr_table(Palette::Colour);
    static auto const monochrome = sgr_table(Palette::Monochrome);
    return palette == Palette::Colour ? colour : monochrome;
}

} // namespace

std::string attribute_sgr(uint8_t attribute, Palette palette)
{
    std::string out = "\x1b[0";
    if (palette == Palette::Colour) {
        int foreground = attribute & 0x0F;
        int background = (attribute >> 4) & 0x07;
        int foreground_sgr = foreground < 8 ? 30 + ansi_colour(foreground) : 90 + ansi_colour(foreground - 8);
        out += ';' + std::to_string(foreground_sgr) + ';' + std::to_string(40 + ansi_colour(background));
        if (attribute & 0x80)
            out += ";5";
    } else {
        auto look = monochrome_look(attribute);
        if (look.bold)
            out += ";1";
        if (look.underline)
            out += ";4";
        if (look.blink)
            out += ";5";
        if (look.reverse)
            out += ";7";
    }
    return out + 'm';
}

bool attribute_shows_glyph(uint8_t attribute, Palette palette)
{
    return palette == Palette::Colour || monochrome_look(attribute).visible;
}

Renderer::Renderer(pc::Screen const& screen, Palette palette)
    : m_palette(palette)
{
    std::copy(screen.bytes().begin(), screen.bytes().end(), m_shadow.begin());
}

void Renderer::redraw_all(int terminal_rows, int terminal_columns)
{
    m_redraw_all = true;
    m_terminal_rows = terminal_rows;
    m_terminal_columns = terminal_columns;
    m_cursor_position.reset();
    m_cursor_shape.reset();
}

std::string Renderer::render(pc::Screen const& screen, std::span<pc::ScrollEvent const> scrolls)
{
    std::string out;
    if (m_redraw_all) {
        // Autowrap off again: whatever ran while the program was stopped may have turned it on.
        out += "\x1b[?7l\x1b[0m";
        append_outside_clear(out);
    } else {
        for (auto const& scroll : scrolls)
            append_scroll(out, scroll);
    }
    append_cells(out, screen);
    m_redraw_all = false;
    append_cursor(out, screen);
    return out;
}

void Renderer::append_scroll(std::string& out, pc::ScrollEvent const& scroll)
{
    int top = std::clamp(scroll.top, 1, pc::screen_rows);
    int bottom = std::clamp(scroll.bottom, top, pc::screen_rows);
    int lines = std::min(scroll.lines, bottom - top + 1);
    if (lines <= 0)
        return;
    // Attributes off first: the lines scrolled in take the current background.
    out += "\x1b[0m";
    if (top == bottom) {
        // A scroll region needs two rows; a band of one row is simply erased.
        out += cursor_position(top, 1) + "\x1b[80X";
    } else {
        out += "\x1b[" + std::to_string(top) + ';' + std::to_string(bottom) + 'r';
        out += cursor_position(bottom, 1);
        out.append(static_cast<size_t>(lines), '\n');
        out += "\x1b[r";
    }
    auto row_offset = [](int row) { return static_cast<size_t>(row - 1) * pc::row_length_bytes; };
    auto moved_rows = static_cast<size_t>(bottom - top + 1 - lines);
    std::memmove(
        &m_shadow[row_offset(top)], &m_shadow[row_offset(top + lines)], moved_rows * pc::row_length_bytes);
    for (size_t at = row_offset(bottom - lines + 1); at < row_offset(bottom + 1); at += 2) {
        m_shadow[at] = pc::blank;
        m_shadow[at + 1] = pc::light_grey_on_black;
    }
    m_cursor_position.reset();
}

void Renderer::append_outside_clear(std::string& out) const
{
    if (m_terminal_columns > pc::screen_columns) {
        for (int row = 1; row <= std::min(m_terminal_rows, pc::screen_rows); ++row)
            out += cursor_position(row, pc::screen_columns + 1) + "\x1b[K";
    }
    if (m_terminal_rows > pc::screen_rows)
        out += cursor_position(pc::screen_rows + 1, 1) + "\x1b[J";
}

void Renderer::append_cells(std::string& out, pc::Screen const& screen)
{
    auto const& sgr = sgr_of(m_palette);
    auto const cells = screen.bytes();
    std::string const* current_sgr = nullptr;
    int at_row = 0; // where the terminal's cursor stands after our writes; 0 while unknown
    int at_column = 0;
    for (int row = 1; row <= pc::screen_rows; ++row) {
        for (int column = 1; column <= pc::screen_columns; ++column) {
            auto at
                = static_cast<size_t>(row - 1) * pc::row_length_bytes + static_cast<size_t>(column - 1) * 2;
            uint8_t character = cells[at];
            uint8_t attribute = cells[at + 1];
            if (!m_redraw_all && m_shadow[at] == character && m_shadow[at + 1] == attribute)
                continue;
            if (row != at_row || column != at_column)
                out += cursor_position(row, column);
            if (current_sgr != &sgr[attribute]) {
                current_sgr = &sgr[attribute];
                out += *current_sgr;
            }
            out += attribute_shows_glyph(attribute, m_palette) ? glyphs()[character] : " ";
            m_shadow[at] = character;
            m_shadow[at + 1] = attribute;
            at_row = row;
            at_column = column + 1; // past column 80 the cursor stays put, so 81 never matches
            m_cursor_position.reset();
        }
    }
}

void Renderer::append_cursor(std::string& out, pc::Screen const& screen)
{
    auto shape = screen.cursor_shape();
    if (shape != pc::CursorShape::Hidden) {
        std::pair position { screen.cursor_row(), screen.cursor_column() };
        if (m_cursor_position != position) {
            out += cursor_position(position.first, position.second);
            m_cursor_position = position;
        }
    }
    if (m_cursor_shape == shape)
        return;
    if (shape == pc::CursorShape::Hidden) {
        out += "\x1b[?25l";
    } else {
        if (!m_cursor_shape || *m_cursor_shape == pc::CursorShape::Hidden)
            out += "\x1b[?25h";
        // PC cursors always blink.
        out += shape == pc::CursorShape::Block ? "\x1b[1 q" : "\x1b[3 q";
    }
    m_cursor_shape = shape;
}

} // namespace host
