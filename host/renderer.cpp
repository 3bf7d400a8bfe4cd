#include "host/renderer.h"

#include "host/ansi_colour.h"
#include "host/terminal_sequences.h"
#include "pc/cp437.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace host {

namespace {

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

constexpr bool shows_blank(uint8_t character)
{
    return character == pc::blank || character == 0x00 || character == 0xFF;
}

std::string number_sequence(int number, char final_byte)
{
    std::string out = "\x1b[";
    if (number != 1)
        out += std::to_string(number);
    return out + final_byte;
}

// The SGR that takes the terminal from showing `from` to showing `to`: only what differs, unless
// something must be switched off, which takes a reset.
std::string sgr_change(std::optional<uint8_t> from, uint8_t to, Palette palette)
{
    if (!from)
        return attribute_sgr(to, palette);
    std::string parts;
    auto add = [&](int number) {
        if (!parts.empty())
            parts += ';';
        parts += std::to_string(number);
    };
    if (palette == Palette::Colour) {
        if ((*from & 0x80) && !(to & 0x80))
            return attribute_sgr(to, palette);
        int foreground = to & 0x0F;
        if ((*from & 0x0F) != foreground)
            add(foreground < 8 ? 30 + ansi_from_pc_colour(foreground) : 90 + ansi_from_pc_colour(foreground - 8));
        if ((*from & 0x70) != (to & 0x70))
            add(40 + ansi_from_pc_colour((to >> 4) & 0x07));
        if (!(*from & 0x80) && (to & 0x80))
            add(5);
    } else {
        auto was = monochrome_look(*from);
        auto look = monochrome_look(to);
        if ((was.bold && !look.bold) || (was.underline && !look.underline) || (was.blink && !look.blink)
            || (was.reverse && !look.reverse))
            return attribute_sgr(to, palette);
        if (look.bold && !was.bold)
            add(1);
        if (look.underline && !was.underline)
            add(4);
        if (look.blink && !was.blink)
            add(5);
        if (look.reverse && !was.reverse)
            add(7);
    }
    return parts.empty() ? std::string() : "\x1b[" + parts + 'm';
}

} // namespace

std::string attribute_sgr(uint8_t attribute, Palette palette)
{
    std::string out = "\x1b[0";
    if (palette == Palette::Colour) {
        int foreground = attribute & 0x0F;
        int background = (attribute >> 4) & 0x07;
        int foreground_sgr = foreground < 8 ? 30 + ansi_from_pc_colour(foreground) : 90 + ansi_from_pc_colour(foreground - 8);
        out += ';' + std::to_string(foreground_sgr) + ';' + std::to_string(40 + ansi_from_pc_colour(background));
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

Renderer::Renderer(pc::Screen const& screen, Palette palette, BackgroundErase erase, int terminal_columns)
    : m_palette(palette)
    , m_background_erase(erase)
    , m_terminal_columns(terminal_columns)
    // The terminal's cursor was left where the screen's cursor is.
    , m_position(Position { screen.cursor_row(), screen.cursor_column() })
{
    take_shape(screen);
    std::copy(screen.bytes().begin(), screen.bytes().end(), m_shadow.begin());
}

void Renderer::take_shape(pc::Screen const& screen)
{
    m_rows = screen.rows();
    m_columns = screen.columns();
    m_shadow.assign(static_cast<size_t>(m_rows * m_columns) * 2, 0);
    m_sent_glyphs.assign(static_cast<size_t>(m_rows * m_columns), 0);
    m_sent_glyph_rows.assign(static_cast<size_t>(m_rows), 0);
    m_sent_renditions.assign(static_cast<size_t>(m_rows * m_columns), Rendition {});
    m_sent_rendered.assign(static_cast<size_t>(m_rows * m_columns), 0);
    m_sent_written.clear();
}

void Renderer::redraw_all(int terminal_rows, int terminal_columns)
{
    m_redraw_all = true;
    m_terminal_rows = terminal_rows;
    m_terminal_columns = terminal_columns;
    m_position.reset();
    forget_pen();
    m_cursor_shape.reset();
}

void Renderer::forget_pen()
{
    m_pen.reset();
    m_pen_rendition.reset();
}

std::optional<Rendition> Renderer::rendition_for(uint32_t written, uint8_t character, uint8_t attribute) const
{
    auto const& source = m_frame_renditions;
    uint32_t const id = written >> 16;
    if (id == 0 || id >= source.table.size() || (written & 0xFFFF) != (character | static_cast<uint32_t>(attribute) << 8))
        return std::nullopt;
    Rendition rendition = source.table[id];
    if (m_palette == Palette::Monochrome)
        rendition.foreground = rendition.background = rendition.underline_colour = {};
    return rendition;
}

std::string Renderer::render(pc::Screen const& screen, std::span<pc::ScrollEvent const> scrolls)
{
    std::string out;
    // A display of another size: what the terminal shows is unknown until everything is drawn.
    if (screen.rows() != m_rows || screen.columns() != m_columns) {
        take_shape(screen);
        redraw_all(m_terminal_rows, m_terminal_columns);
    }
    if (m_redraw_all) {
        // Autowrap off again: whatever ran while the program was stopped may have turned it on.
        out += "\x1b[?7l\x1b[0m";
        forget_pen();
        append_outside_clear(out);
    } else {
        for (auto const& scroll : scrolls)
            append_scroll(out, scroll);
    }
    m_frame_renditions = m_rendition_source ? m_rendition_source() : CellRenditions {};
    // A source of another shape (between a resize and the next frame's) is not asked.
    auto const& source = m_frame_renditions;
    if (source.columns != static_cast<size_t>(m_columns) || source.cells.size() < static_cast<size_t>(m_rows * m_columns)
        || (!source.row_slots.empty() && source.row_slots.size() < static_cast<size_t>(m_rows)))
        m_frame_renditions = {};
    if (m_sent_written.size() != m_frame_renditions.cells.size())
        m_sent_written.assign(m_frame_renditions.cells.size(), 0);
    append_cells(out, screen);
    m_redraw_all = false;
    append_cursor(out, screen);
    return out;
}

void Renderer::append_scroll(std::string& out, pc::ScrollEvent const& scroll)
{
    int top = std::clamp(scroll.top, 1, m_rows);
    int bottom = std::clamp(scroll.bottom, top, m_rows);
    int lines = std::min(scroll.lines, bottom - top + 1);
    if (lines <= 0)
        return;
    // Attributes off first: the lines scrolled in take the current background.
    out += "\x1b[0m";
    forget_pen();
    if (top == bottom) {
        // A scroll region needs two rows; a band of one row is simply erased.
        out += cursor_position(top, 1) + number_sequence(m_columns, 'X');
        m_position = Position { top, 1 };
    } else {
        out += "\x1b[" + std::to_string(top) + ';' + std::to_string(bottom) + 'r';
        out += cursor_position(bottom, 1);
        out.append(static_cast<size_t>(lines), '\n');
        out += "\x1b[r";
        m_position.reset(); // setting the region homes the cursor on some terminals, not all
    }
    auto row_offset = [this](int row) { return offset(row, 1); };
    auto moved_rows = static_cast<size_t>(bottom - top + 1 - lines);
    std::memmove(&m_shadow[row_offset(top)], &m_shadow[row_offset(top + lines)], moved_rows * static_cast<size_t>(m_columns) * 2);
    for (size_t at = row_offset(bottom - lines + 1); at < row_offset(bottom + 1); at += 2) {
        m_shadow[at] = pc::blank;
        m_shadow[at + 1] = pc::light_grey_on_black;
    }
    // What the terminal shows of the renditions moves with the rows; the lines scrolled in show
    // as attribute 07h blanks.
    auto first_cell = [this](int row) { return static_cast<std::ptrdiff_t>(row - 1) * m_columns; };
    auto moved_cells = static_cast<std::ptrdiff_t>(moved_rows) * m_columns;
    auto shift = [&](auto& cells, auto blank) {
        std::move(cells.begin() + first_cell(top + lines), cells.begin() + first_cell(top + lines) + moved_cells,
            cells.begin() + first_cell(top));
        std::fill(cells.begin() + first_cell(bottom - lines + 1), cells.begin() + first_cell(bottom + 1), blank);
    };
    shift(m_sent_renditions, Rendition {});
    shift(m_sent_rendered, uint8_t { 0 });
}

void Renderer::append_outside_clear(std::string& out) const
{
    if (m_terminal_columns > m_columns) {
        for (int row = 1; row <= std::min(m_terminal_rows, m_rows); ++row)
            out += cursor_position(row, m_columns + 1) + "\x1b[K";
    }
    if (m_terminal_rows > m_rows)
        out += cursor_position(m_rows + 1, 1) + "\x1b[J";
}

void Renderer::append_cells(std::string& out, pc::Screen const& screen)
{
    if (m_redraw_all)
        m_position.reset();
    // A terminal smaller than the PC screen shows what fits; the rest waits for it to grow
    // (a resize redraws everything), so nothing is written where it would scroll or wrap.
    for (int row = 1; row <= std::min(m_rows, m_terminal_rows); ++row)
        append_row(out, screen, row);
}

void Renderer::append_row(std::string& out, pc::Screen const& screen, int row)
{
    auto const cells = screen.bytes();
    auto offset = [this, row](int column) { return this->offset(row, column); };
    auto const row_index = static_cast<size_t>(row - 1);
    bool const ask = m_glyph_source && (!m_glyph_rows || m_glyph_rows(row - 1));
    auto const row_cells = row_index * static_cast<size_t>(m_columns);
    bool const with_renditions = !m_frame_renditions.cells.empty();
    // The source's cells of this row, and their copy as the last frame found them.
    auto const written = with_renditions ? m_frame_renditions.row(row_index) : std::span<uint32_t const> {};
    auto const sent_written = std::span(m_sent_written).subspan(with_renditions ? row_cells : 0, written.size());
    // Most rows of most frames are as the terminal shows them.
    if (!m_redraw_all && !ask && !m_sent_glyph_rows[row_index]
        && std::memcmp(&cells[offset(1)], &m_shadow[offset(1)], static_cast<size_t>(m_columns) * 2) == 0
        && (!with_renditions
            || std::ranges::equal(written, sent_written)))
        return;
    std::ranges::copy(written, sent_written.begin());
    int const columns = std::min(m_columns, m_terminal_columns);
    for (int column = 1; column <= columns; ++column) {
        auto at = offset(column);
        uint8_t character = cells[at];
        uint8_t attribute = cells[at + 1];
        size_t const cell = at / 2;
        char32_t const special = ask ? m_glyph_source(row - 1, column - 1).value_or(0) : 0;
        auto const rendition = with_renditions ? rendition_for(written[static_cast<size_t>(column - 1)], character, attribute) : std::nullopt;
        bool const same_rendition = rendition ? m_sent_rendered[cell] && m_sent_renditions[cell] == *rendition
                                              : !m_sent_rendered[cell];
        if (!m_redraw_all && m_shadow[at] == character && m_shadow[at + 1] == attribute
            && m_sent_glyphs[cell] == special && same_rendition)
            continue;
        m_sent_glyphs[cell] = special;
        m_sent_rendered[cell] = rendition.has_value();
        if (rendition)
            m_sent_renditions[cell] = *rendition;
        auto pen = [&] {
            if (rendition)
                append_rendition_pen(out, *rendition);
            else
                append_pen(out, attribute);
        };
        if (special != 0)
            m_sent_glyph_rows[row_index] = 1;
        if (special != 0) {
            m_shadow[at] = character;
            m_shadow[at + 1] = attribute;
            if (special != wide_right_half) {
                append_move(out, { row, column });
                pen();
                if (special > 0x10FFFF && m_cluster_source) {
                    for (char32_t c : m_cluster_source(special))
                        pc::append_utf8(out, c);
                } else {
                    pc::append_utf8(out, special);
                }
            }
            // The terminal's idea of the character's width may differ from the emulator's.
            m_position.reset();
            continue;
        }
        bool blank = shows_blank(character) || (!rendition && !attribute_shows_glyph(attribute, m_palette));
        if (blank && !rendition && erasable(attribute)) {
            int length = 1;
            while (column + length <= columns && cells[offset(column + length) + 1] == attribute
                && shows_blank(cells[offset(column + length)])
                && !(ask && m_glyph_source(row - 1, column + length - 1))
                && !(with_renditions && rendition_for(written[static_cast<size_t>(column + length - 1)], cells[offset(column + length)], attribute)))
                ++length;
            if (append_erase(out, row, column, length, attribute)) {
                for (int i = 0; i < length; ++i) {
                    m_shadow[offset(column + i)] = cells[offset(column + i)];
                    m_shadow[offset(column + i) + 1] = attribute;
                }
                column += length - 1;
                continue;
            }
        }
        append_move(out, { row, column });
        pen();
        out += blank ? " " : glyphs()[character];
        m_shadow[at] = character;
        m_shadow[at + 1] = attribute;
        m_position = Position { row, std::min(column + 1, m_terminal_columns) };
    }
    if (m_sent_glyph_rows[row_index]) {
        auto const first = m_sent_glyphs.begin() + static_cast<std::ptrdiff_t>(row_index) * m_columns;
        if (std::all_of(first, first + m_columns, [](char32_t sent) { return sent == 0; }))
            m_sent_glyph_rows[row_index] = 0;
    }
}

bool Renderer::erasable(uint8_t attribute) const
{
    // Erased cells never blink, and the monochrome adapter's reverse and underline do not reach them.
    if (attribute & 0x80)
        return false;
    if (m_palette == Palette::Colour)
        return m_background_erase == BackgroundErase::Yes;
    auto look = monochrome_look(attribute);
    return !look.reverse && !look.underline;
}

bool Renderer::append_erase(std::string& out, int row, int column, int length, uint8_t attribute)
{
    bool to_row_end = column + length - 1 == m_columns;
    // EL would also erase what lies right of the PC display on a wider terminal.
    std::string erase = to_row_end && m_terminal_columns == m_columns ? "\x1b[K" : number_sequence(length, 'X');
    // Within a row the cursor must then be moved past the run, which costs about as much again.
    size_t cost = erase.size() + (to_row_end ? 0 : erase.size());
    if (cost >= static_cast<size_t>(length))
        return false;
    append_move(out, Position { row, column });
    append_pen(out, attribute);
    out += erase;
    return true;
}

// The shortest of CUP and the moves relative to where the cursor stands. Raw mode sends a line
// feed as it is, and it never falls on the bottom margin: rows below 25 only.
void Renderer::append_move(std::string& out, Position to)
{
    if (m_position == to)
        return;
    std::string best = cursor_position(to.first, to.second);
    auto consider = [&](std::string candidate) {
        if (candidate.size() < best.size())
            best = std::move(candidate);
    };
    if (m_position) {
        auto [row, column] = *m_position;
        int right = to.second - column;
        if (to.first == row) {
            if (to.second == 1)
                consider("\r");
            else if (right > 0)
                consider(number_sequence(right, 'C'));
            else if (right == -1)
                consider("\b");
            else
                consider(number_sequence(-right, 'D'));
        } else if (to.first == row + 1 && to.first <= m_terminal_rows && to.second == 1) {
            consider("\r\n");
        } else if (to.first == row + 1 && to.first <= m_terminal_rows && right == 0) {
            consider("\n");
        }
    }
    out += best;
    m_position = to;
}

void Renderer::append_pen(std::string& out, uint8_t attribute)
{
    if (m_pen == attribute)
        return;
    out += sgr_change(m_pen, attribute, m_palette);
    m_pen = attribute;
    m_pen_rendition.reset();
}

void Renderer::append_rendition_pen(std::string& out, Rendition const& rendition)
{
    if (m_pen_rendition == rendition)
        return;
    out += m_pen_rendition ? rendition_change(*m_pen_rendition, rendition) : rendition_sgr(rendition);
    m_pen_rendition = rendition;
    m_pen.reset();
}

void Renderer::append_cursor(std::string& out, pc::Screen const& screen)
{
    auto shape = screen.cursor_shape();
    if (shape != pc::CursorShape::Hidden) {
        append_move(out, { std::min(screen.cursor_row(), m_terminal_rows), std::min(screen.cursor_column(), m_terminal_columns) });
        // A key typed there is echoed in the colours of what it covers, most likely; then the
        // echo is the character alone.
        int const row = screen.cursor_row();
        int const column = screen.cursor_column();
        auto const attribute = screen.attribute(row, column);
        auto const written = m_frame_renditions.cells.empty() || row > m_rows || column > m_columns
            ? 0
            : m_frame_renditions.row(static_cast<size_t>(row - 1))[static_cast<size_t>(column - 1)];
        if (auto rendition = rendition_for(written, screen.character(row, column), attribute))
            append_rendition_pen(out, *rendition);
        else
            append_pen(out, attribute);
    }
    if (m_cursor_shape == shape)
        return;
    if (shape == pc::CursorShape::Hidden) {
        out += "\x1b[?25l";
    } else {
        if (!m_cursor_shape || *m_cursor_shape == pc::CursorShape::Hidden)
            out += "\x1b[?25h";
        // PC cursors always blink.
        out += shape == pc::CursorShape::Block ? "\x1b[1 q" : shape == pc::CursorShape::Bar ? "\x1b[5 q" : "\x1b[3 q";
    }
    m_cursor_shape = shape;
}

} // namespace host
