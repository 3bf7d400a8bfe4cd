#include "host/renderer.h"

#include "host/ansi_colour.h"
#include "host/character_width.h"
#include "host/terminal_sequences.h"
#include "pc/cp437.h"

#include <algorithm>
#include <bit>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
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

// The default rendition is all zero bytes, so runs of it are cleared as memory is.
static_assert(std::is_trivially_copyable_v<Rendition> && sizeof(Rendition) == 14);
constexpr bool default_rendition_is_zero = [] {
    for (auto byte : std::bit_cast<std::array<uint8_t, sizeof(Rendition)>>(Rendition {}))
        if (byte != 0)
            return false;
    return true;
}();

void fill_default_renditions(Rendition* first, size_t count)
{
    if constexpr (default_rendition_is_zero)
        std::memset(static_cast<void*>(first), 0, count * sizeof(Rendition));
    else
        std::fill_n(first, count, Rendition {});
}

bool is_default(Rendition const& rendition)
{
    if constexpr (default_rendition_is_zero) {
        uint64_t head;
        uint32_t middle;
        uint16_t tail;
        auto const* bytes = reinterpret_cast<unsigned char const*>(&rendition);
        std::memcpy(&head, bytes, 8);
        std::memcpy(&middle, bytes + 8, 4);
        std::memcpy(&tail, bytes + 12, 2);
        return (head | middle | tail) == 0;
    } else {
        return rendition == Rendition {};
    }
}

// The first of cells [from, last) whose attribute is not `attribute` (`last` if none): eight
// cells at a time, as a flood's runs are long.
int attribute_run_end(uint8_t const* cells, int from, int last, uint8_t attribute)
{
    int end = from;
#if defined(__SSE2__)
    __m128i const attributes = _mm_set1_epi16(static_cast<short>(0xFF00));
    __m128i const wanted = _mm_set1_epi16(static_cast<short>(attribute << 8));
    for (; end + 8 <= last; end += 8) {
        __m128i const pairs = _mm_loadu_si128(reinterpret_cast<__m128i const*>(cells + end * 2));
        auto const same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(pairs, attributes), wanted)));
        if (same != 0xFFFF)
            return end + std::countr_zero(~same) / 2;
    }
#endif
    while (end < last && cells[end * 2 + 1] == attribute)
        ++end;
    return end;
}

// The first of cells [from, last) that leaves a run of `attribute` under the source's id
// `id_bits` (in the high half): its attribute differs, or what the source wrote there is not
// its bytes under that id. Four cells at a time.
int held_run_end(uint8_t const* cells, uint32_t const* written, int from, int last, uint8_t attribute, uint32_t id_bits)
{
    uint32_t const attribute_bits = static_cast<uint32_t>(attribute) << 8;
    int end = from;
#if defined(__SSE2__)
    __m128i const ids = _mm_set1_epi32(static_cast<int>(id_bits));
    __m128i const attributes = _mm_set1_epi32(0xFF00);
    __m128i const wanted = _mm_set1_epi32(static_cast<int>(attribute_bits));
    for (; end + 4 <= last; end += 4) {
        __m128i const words = _mm_unpacklo_epi16(
            _mm_loadl_epi64(reinterpret_cast<__m128i const*>(cells + end * 2)), _mm_setzero_si128());
        __m128i const source = _mm_loadu_si128(reinterpret_cast<__m128i const*>(written + end));
        __m128i const same = _mm_and_si128(_mm_cmpeq_epi32(_mm_or_si128(words, ids), source),
            _mm_cmpeq_epi32(_mm_and_si128(words, attributes), wanted));
        auto const mask = static_cast<unsigned>(_mm_movemask_epi8(same));
        if (mask != 0xFFFF)
            return end + std::countr_zero(~mask) / 4;
    }
#endif
    while (end < last && cells[end * 2 + 1] == attribute && written[end] == (id_bits | attribute_bits | cells[end * 2]))
        ++end;
    return end;
}

// The same, under the id of the cell before `from`.
int held_run_end(uint8_t const* cells, uint32_t const* written, int from, int last, uint8_t attribute)
{
    return held_run_end(cells, written, from, last, attribute, written[from - 1] & 0xFFFF0000u);
}

// The first of the cells before `at` and `at` itself that are all as `at` is: the same bytes,
// the same value of the source's where `written`, the same glyph where `glyphs`. Backwards four
// at a time, as a row's trailing blanks are alike.
int same_cells_from(uint8_t const* cells, uint32_t const* written, char32_t const* glyphs, int at)
{
    uint16_t word;
    std::memcpy(&word, cells + at * 2, 2);
    int first = at;
#if defined(__SSE2__)
    __m128i const words = _mm_set1_epi16(static_cast<short>(word));
    __m128i const values = _mm_set1_epi32(written ? static_cast<int>(written[at]) : 0);
    __m128i const named = _mm_set1_epi32(glyphs ? static_cast<int>(glyphs[at]) : 0);
    for (; first >= 4; first -= 4) {
        int const from = first - 4;
        __m128i same = _mm_cmpeq_epi16(_mm_loadl_epi64(reinterpret_cast<__m128i const*>(cells + from * 2)), words);
        same = _mm_unpacklo_epi16(same, same);
        if (written)
            same = _mm_and_si128(same, _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<__m128i const*>(written + from)), values));
        if (glyphs)
            same = _mm_and_si128(same, _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<__m128i const*>(glyphs + from)), named));
        if (_mm_movemask_epi8(same) != 0xFFFF)
            break;
    }
#endif
    auto alike = [&](int column) {
        return cells[column * 2] == cells[at * 2] && cells[column * 2 + 1] == cells[at * 2 + 1]
            && (!written || written[column] == written[at]) && (!glyphs || glyphs[column] == glyphs[at]);
    };
    while (first > 0 && alike(first - 1))
        --first;
    return first;
}

// Whether a row names any glyph: or-ed whole, as most rows of a flood name none.
bool any_glyph(char32_t const* glyphs, size_t count)
{
    size_t at = 0;
    char32_t any = 0;
#if defined(__SSE2__)
    __m128i many = _mm_setzero_si128();
    for (; at + 4 <= count; at += 4)
        many = _mm_or_si128(many, _mm_loadu_si128(reinterpret_cast<__m128i const*>(glyphs + at)));
    any = _mm_movemask_epi8(_mm_cmpeq_epi8(many, _mm_setzero_si128())) != 0xFFFF;
#endif
    for (; at < count; ++at)
        any |= glyphs[at];
    return any != 0;
}

// The character each code page 437 byte shows, blanks as spaces.
std::array<char32_t, 256> const& cell_code_points()
{
    static auto const table = [] {
        std::array<char32_t, 256> out {};
        for (int code = 0; code < 256; ++code) {
            auto const byte = static_cast<uint8_t>(code);
            out[byte] = byte == 0x00 || byte == 0xFF || byte == pc::blank ? U' ' : pc::cp437_to_unicode(byte);
        }
        return out;
    }();
    return table;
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

// An SGR built where it costs no more than a few stores, then appended at once: a flood's rows
// change the pen word after word. Its parameters are below 1000, and there are never more than
// a handful.
class SgrBuilder {
public:
    void number(int n)
    {
        char const separator = m_size == 1 ? '[' : ';';
        m_bytes[m_size++] = separator;
        if (n >= 100)
            m_bytes[m_size++] = static_cast<char>('0' + n / 100);
        if (n >= 10)
            m_bytes[m_size++] = static_cast<char>('0' + n / 10 % 10);
        m_bytes[m_size++] = static_cast<char>('0' + n % 10);
    }
    bool empty() const { return m_size == 1; }
    void append_to(std::string& out)
    {
        m_bytes[m_size++] = 'm';
        out.append(m_bytes.data(), m_size);
    }

private:
    std::array<char, 32> m_bytes { '\x1b' };
    size_t m_size { 1 }; // the [ comes with the first number
};

int foreground_sgr(int foreground)
{
    return foreground < 8 ? 30 + ansi_from_pc_colour(foreground) : 90 + ansi_from_pc_colour(foreground - 8);
}

void append_attribute_sgr(std::string& out, uint8_t attribute, Palette palette)
{
    SgrBuilder sgr;
    sgr.number(0);
    if (palette == Palette::Colour) {
        sgr.number(foreground_sgr(attribute & 0x0F));
        sgr.number(40 + ansi_from_pc_colour((attribute >> 4) & 0x07));
        if (attribute & 0x80)
            sgr.number(5);
    } else {
        auto look = monochrome_look(attribute);
        if (look.bold)
            sgr.number(1);
        if (look.underline)
            sgr.number(4);
        if (look.blink)
            sgr.number(5);
        if (look.reverse)
            sgr.number(7);
    }
    sgr.append_to(out);
}

// The SGR that takes the terminal from showing `from` to showing `to`: only what differs, unless
// something must be switched off, which takes a reset.
void append_sgr_change(std::string& out, std::optional<uint8_t> from, uint8_t to, Palette palette)
{
    if (!from) {
        append_attribute_sgr(out, to, palette);
        return;
    }
    SgrBuilder sgr;
    if (palette == Palette::Colour) {
        if ((*from & 0x80) && !(to & 0x80)) {
            append_attribute_sgr(out, to, palette);
            return;
        }
        int foreground = to & 0x0F;
        if ((*from & 0x0F) != foreground)
            sgr.number(foreground_sgr(foreground));
        if ((*from & 0x70) != (to & 0x70))
            sgr.number(40 + ansi_from_pc_colour((to >> 4) & 0x07));
        if (!(*from & 0x80) && (to & 0x80))
            sgr.number(5);
    } else {
        auto was = monochrome_look(*from);
        auto look = monochrome_look(to);
        if ((was.bold && !look.bold) || (was.underline && !look.underline) || (was.blink && !look.blink)
            || (was.reverse && !look.reverse)) {
            append_attribute_sgr(out, to, palette);
            return;
        }
        if (look.bold && !was.bold)
            sgr.number(1);
        if (look.underline && !was.underline)
            sgr.number(4);
        if (look.blink && !was.blink)
            sgr.number(5);
        if (look.reverse && !was.reverse)
            sgr.number(7);
    }
    if (!sgr.empty())
        sgr.append_to(out);
}

} // namespace

std::string attribute_sgr(uint8_t attribute, Palette palette)
{
    std::string out;
    append_attribute_sgr(out, attribute, palette);
    return out;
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
    m_blank_rows.assign(static_cast<size_t>(m_rows), 0);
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
    m_row_only = 0;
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

std::string Renderer::render_scrolls(std::span<pc::ScrollEvent const> scrolls, ScrolledRows scrolled, pc::Screen const* screen)
{
    std::string out;
    if (m_redraw_all)
        return out;
    if (!scrolled.written.empty())
        take_frame_renditions(); // the scrolled rows' renditions are in this frame's table
    append_scrolls(out, scrolls, scrolled);
    // The rows the scrolls left blank on the terminal are drawn at once: a flood's lines leave a
    // screenful at a time, and the terminal would show blank rows till the next frame.
    if (!screen || screen->rows() != m_rows || screen->columns() != m_columns)
        return out;
    take_frame_renditions();
    for (int row = 1; row <= std::min(m_rows, m_terminal_rows); ++row) {
        if (m_blank_rows[static_cast<size_t>(row - 1)])
            append_row(out, *screen, row);
    }
    return out;
}

void Renderer::take_frame_renditions()
{
    m_frame_renditions = m_rendition_source ? m_rendition_source() : CellRenditions {};
    m_plain_id = 0; // ids are the frame's
    // A source of another shape (between a resize and the next frame's) is not asked.
    auto const& source = m_frame_renditions;
    if (source.columns != static_cast<size_t>(m_columns) || source.cells.size() < static_cast<size_t>(m_rows * m_columns)
        || (!source.row_slots.empty() && source.row_slots.size() < static_cast<size_t>(m_rows)))
        m_frame_renditions = {};
    if (m_sent_written.size() != m_frame_renditions.cells.size())
        m_sent_written.assign(m_frame_renditions.cells.size(), 0);
    else if (m_frame_renditions.generation != m_sent_generation)
        std::fill(m_sent_written.begin(), m_sent_written.end(), 0u); // their ids may stand for others now
    m_sent_generation = m_frame_renditions.generation;
}

std::string Renderer::render(pc::Screen const& screen, std::span<pc::ScrollEvent const> scrolls, ScrolledRows scrolled)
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
        if (!scrolled.written.empty())
            take_frame_renditions(); // the scrolled rows' renditions are in this frame's table
        append_scrolls(out, scrolls, scrolled);
    }
    take_frame_renditions();
    append_cells(out, screen);
    m_redraw_all = false;
    append_cursor(out, screen);
    return out;
}

std::string Renderer::switch_screen(bool alternate)
{
    std::string out = alternate ? "\x1b[?1049h" : "\x1b[?1049l";
    m_position.reset();
    m_row_only = 0;
    forget_pen();
    m_sent_written.clear();
    if (alternate) {
        m_main_screen = Shown { m_shadow, m_sent_glyphs, m_sent_glyph_rows, m_sent_renditions, m_sent_rendered };
        shift_shadow(1, m_rows, m_rows);
    } else if (m_main_screen && m_main_screen->shadow.size() == m_shadow.size()) {
        m_shadow = std::move(m_main_screen->shadow);
        m_sent_glyphs = std::move(m_main_screen->sent_glyphs);
        m_sent_glyph_rows = std::move(m_main_screen->sent_glyph_rows);
        m_sent_renditions = std::move(m_main_screen->sent_renditions);
        m_sent_rendered = std::move(m_main_screen->sent_rendered);
        m_main_screen.reset();
        std::fill(m_blank_rows.begin(), m_blank_rows.end(), uint8_t { 0 });
    } else {
        m_main_screen.reset();
        redraw_all(m_terminal_rows, m_terminal_columns);
    }
    return out;
}

void Renderer::append_scrolls(std::string& out, std::span<pc::ScrollEvent const> scrolls, ScrolledRows scrolled)
{
    auto const row_count = scrolled.glyphs.size() / static_cast<size_t>(m_columns);
    size_t next = 0; // the row of `scrolled` the next scroll to the history starts with
    for (auto const& scroll : scrolls) {
        if (scroll.to_history) {
            int const lines = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(scroll.lines, 0)), row_count - next));
            // The terminal's own scrollback is filled only by its bottom row's line feeds.
            if (m_terminal_rows == m_rows && m_terminal_columns >= m_columns)
                append_history_scroll(out, lines, scrolled, next);
            else
                append_line_scroll(out, { 1, m_rows, lines });
            next += static_cast<size_t>(lines);
        } else if (scroll.top == 1 || scroll.lines < 0) {
            append_line_scroll(out, scroll);
        } else {
            append_scroll(out, scroll);
        }
    }
}

// Erased and inserted lines take the terminal's current background: one the shadow can say.
void Renderer::append_scroll_pen(std::string& out)
{
    if (m_pen_rendition == Rendition {})
        return;
    // Without renditions, a pen on black leaves blanks as the shadow has them.
    if (!m_rendition_source && !m_pen_rendition && m_pen
        && (m_palette == Palette::Colour ? (*m_pen & 0xF0) == 0 : *m_pen == pc::light_grey_on_black))
        return;
    out += "\x1b[0m";
    m_pen.reset();
    m_pen_rendition = Rendition {};
}

void Renderer::shift_shadow(int top, int bottom, int lines)
{
    int const height = bottom - top + 1;
    int const moved = height - std::abs(lines);
    auto const row_bytes = static_cast<size_t>(m_columns) * 2;
    auto const columns = static_cast<size_t>(m_columns);
    auto const from = static_cast<size_t>(lines > 0 ? top - 1 + lines : top - 1);
    auto const to = static_cast<size_t>(lines > 0 ? top - 1 : top - 1 - lines);
    bool const written = m_sent_written.size() == m_shadow.size() / 2;
    if (moved > 0) {
        std::memmove(&m_shadow[to * row_bytes], &m_shadow[from * row_bytes], static_cast<size_t>(moved) * row_bytes);
        std::memmove(&m_sent_glyphs[to * columns], &m_sent_glyphs[from * columns], static_cast<size_t>(moved) * columns * sizeof(char32_t));
        std::memmove(&m_sent_glyph_rows[to], &m_sent_glyph_rows[from], static_cast<size_t>(moved));
        std::memmove(&m_blank_rows[to], &m_blank_rows[from], static_cast<size_t>(moved));
        auto const cells = static_cast<std::ptrdiff_t>(static_cast<size_t>(moved) * columns);
        auto move_cells = [&](auto& vector) {
            auto const source = vector.begin() + static_cast<std::ptrdiff_t>(from * columns);
            auto const target = vector.begin() + static_cast<std::ptrdiff_t>(to * columns);
            if (target < source)
                std::move(source, source + cells, target);
            else
                std::move_backward(source, source + cells, target + cells);
        };
        move_cells(m_sent_renditions);
        move_cells(m_sent_rendered);
        if (written)
            move_cells(m_sent_written);
    }
    int const first_blank = lines > 0 ? top - 1 + std::max(moved, 0) : top - 1;
    for (int row = first_blank; row < first_blank + std::min(std::abs(lines), height); ++row) {
        auto const r = static_cast<size_t>(row);
        // One blank cell, then the row doubled from itself: a flood blanks a row a line.
        if (row_bytes > 0) {
            uint8_t* const row_cells = &m_shadow[r * row_bytes];
            row_cells[0] = pc::blank;
            row_cells[1] = pc::light_grey_on_black;
            for (size_t done = 2; done < row_bytes; done *= 2)
                std::memcpy(row_cells + done, row_cells, std::min(done, row_bytes - done));
        }
        auto const first = static_cast<std::ptrdiff_t>(r * columns);
        std::fill_n(m_sent_glyphs.begin() + first, columns, char32_t { 0 });
        m_sent_glyph_rows[r] = 0;
        m_blank_rows[r] = 1;
        // With renditions, the blanks are known to be in the default ones (append_scroll_pen).
        fill_default_renditions(m_sent_renditions.data() + first, columns);
        std::fill_n(m_sent_rendered.begin() + first, columns, uint8_t { m_rendition_source ? uint8_t { 1 } : uint8_t { 0 } });
        if (written)
            std::fill_n(m_sent_written.begin() + first, columns, 0u);
    }
}

// Lines that leave the top of the screen reach the terminal's scrollback as they would from a
// program run in the terminal itself: the terminal's top rows are made those lines, then each
// goes with a line feed on its bottom row, where the lines after a screenful are written in turn.
void Renderer::append_history_scroll(std::string& out, int lines, ScrolledRows scrolled, size_t first_row)
{
    if (lines <= 0)
        return;
    auto const columns = static_cast<size_t>(m_columns);
    auto cells_of = [&](size_t line) { return scrolled.cells.data() + (first_row + line) * columns * 2; };
    auto glyphs_of = [&](size_t line) { return scrolled.glyphs.data() + (first_row + line) * columns; };
    bool const with_renditions = scrolled.written.size() == scrolled.glyphs.size() && !scrolled.written.empty();
    auto written_of = [&](size_t line) {
        return with_renditions ? scrolled.written.subspan((first_row + line) * columns, columns) : std::span<uint32_t const> {};
    };
    // A row whose cells the ways below would show in other colours than its renditions'.
    auto rendered = [&](size_t line) { return with_renditions && !plain_on_blank(cells_of(line), written_of(line)); };
    auto draw = [&](size_t line, int row) {
        char32_t const* glyphs = glyphs_of(line);
        bool const ask = any_glyph(glyphs, columns);
        auto const row_index = static_cast<size_t>(row - 1);
        if (rendered(line)) {
            if (!ask && !m_sent_glyph_rows[row_index] && m_blank_rows[row_index])
                append_rendered_row_on_blank(out, cells_of(line), written_of(line), row);
            else if (!ask && (row_sent_as(cells_of(line), written_of(line), row) || rendered_row_shown(cells_of(line), written_of(line), row)))
                return;
            else
                append_row_cells(out, cells_of(line), row, ask, [glyphs](int column_index) { return glyphs[column_index]; }, written_of(line), true);
            return;
        }
        bool const plain = !ask && !m_sent_glyph_rows[row_index];
        if (plain && m_blank_rows[row_index]) {
            append_row_on_blank(out, cells_of(line), row);
            return;
        }
        if (ask && m_blank_rows[row_index] && !m_sent_glyph_rows[row_index]) {
            append_glyph_row_on_blank(out, cells_of(line), glyphs, row);
            return;
        }
        if (plain && std::memcmp(cells_of(line), &m_shadow[offset(row, 1)], columns * 2) == 0)
            return;
        if (ask && scrolled_row_shown(cells_of(line), glyphs, row))
            return;
        append_row_cells(out, cells_of(line), row, ask, [glyphs](int column_index) { return glyphs[column_index]; }, {}, true);
    };
    int const rows = m_rows;
    for (int line = 0; line < std::min(lines, rows); ++line)
        draw(static_cast<size_t>(line), line + 1);
    for (int line = 0; line < lines; ++line) {
        append_scroll_pen(out);
        append_move(out, { rows, 1 });
        out += '\n';
        // A line past the first screenful goes on the bottom row, blank now, and the line feeds
        // after it take it off the screen: the shadow, which they leave blank, keeps none of it.
        if (line + rows < lines) {
            auto const passing = static_cast<size_t>(line + rows);
            char32_t const* glyphs = glyphs_of(passing);
            bool const ask = any_glyph(glyphs, columns);
            // (With characters beyond code page 437 as well, in PC colours.)
            if (!ask && rendered(passing))
                append_rendered_row_on_blank(out, cells_of(passing), written_of(passing), rows, true);
            else if (ask)
                append_glyph_row_on_blank(out, cells_of(passing), glyphs, rows, true);
            else
                append_row_on_blank(out, cells_of(passing), rows, true);
        }
    }
    shift_shadow(1, rows, std::min(lines, rows));
}

// Whether the terminal shows `row` as drawn from these same cells and words of the source, every
// cell in a rendition of its own: a flood's row mostly leaves the screen as a frame drew it.
bool Renderer::row_sent_as(uint8_t const* cells, std::span<uint32_t const> written, int row) const
{
    auto const columns = static_cast<size_t>(m_columns);
    auto const first = offset(row, 1) / 2;
    if (m_sent_written.size() != m_shadow.size() / 2 || written.size() != columns || m_sent_glyph_rows[static_cast<size_t>(row - 1)]
        || std::memcmp(cells, &m_shadow[first * 2], columns * 2) != 0
        || std::memcmp(written.data(), &m_sent_written[first], columns * sizeof(uint32_t)) != 0)
        return false;
    // Cells without one of their own show otherwise on a row on its way to the scrollback.
    size_t const ids = m_frame_renditions.table.size();
    bool held = true;
    size_t column = 0;
#if defined(__SSE2__)
    // Four cells at a time, as the row is looked at whole.
    __m128i const low = _mm_set1_epi32(0xFFFF);
    __m128i const table_size = _mm_set1_epi32(static_cast<int>(std::min<size_t>(ids, 0x10000)));
    __m128i all = _mm_set1_epi32(-1);
    for (; column + 4 <= columns; column += 4) {
        __m128i const words = _mm_loadu_si128(reinterpret_cast<__m128i const*>(written.data() + column));
        __m128i const bytes = _mm_unpacklo_epi16(
            _mm_loadl_epi64(reinterpret_cast<__m128i const*>(cells + column * 2)), _mm_setzero_si128());
        __m128i const id = _mm_srli_epi32(words, 16);
        __m128i const own = _mm_cmpeq_epi32(_mm_and_si128(words, low), bytes);
        __m128i const named = _mm_andnot_si128(_mm_cmpeq_epi32(id, _mm_setzero_si128()), _mm_cmplt_epi32(id, table_size));
        all = _mm_and_si128(all, _mm_and_si128(own, named));
    }
    held = _mm_movemask_epi8(all) == 0xFFFF;
#endif
    for (; column < columns; ++column) {
        uint32_t const word = written[column];
        uint32_t const bytes = cells[column * 2] | static_cast<uint32_t>(cells[column * 2 + 1]) << 8;
        held &= (word >> 16) != 0 && (word >> 16) < ids && (word & 0xFFFF) == bytes;
    }
    return held;
}

// Whether a scrolled row in renditions of its own, without characters beyond code page 437, is
// what the terminal shows of `row`, as append_row_cells finds it: most often it is, drawn from
// the screen before it left. Run by run rather than cell by cell.
bool Renderer::rendered_row_shown(uint8_t const* cells, std::span<uint32_t const> written, int row) const
{
    auto const first = offset(row, 1) / 2;
    if (m_sent_glyph_rows[static_cast<size_t>(row - 1)] || std::memcmp(cells, &m_shadow[first * 2], static_cast<size_t>(m_columns) * 2) != 0)
        return false;
    uint8_t const* const rendered = m_sent_rendered.data() + first;
    Rendition const* const renditions = m_sent_renditions.data() + first;
    for (int column = 0; column < m_columns;) {
        auto const at = static_cast<size_t>(column);
        uint8_t const attribute = cells[at * 2 + 1];
        if (Rendition const* const held = rendition_at(written[at], cells[at * 2], attribute)) {
            Rendition rendition = *held;
            if (m_palette == Palette::Monochrome)
                rendition.foreground = rendition.background = rendition.underline_colour = {};
            int const end = held_run_end(cells, written.data(), column + 1, m_columns, attribute);
            for (; column < end; ++column) {
                if (!rendered[column] || renditions[column] != rendition)
                    return false;
            }
            continue;
        }
        bool const in_default = m_rendition_source && attribute == pc::light_grey_on_black;
        if ((rendered[at] != 0) != in_default || (in_default && !is_default(renditions[at])))
            return false;
        ++column;
    }
    return true;
}

// Whether a scrolled row with characters beyond code page 437 is what the terminal shows of
// `row`, as append_row_cells finds it (the rows left blank were drawn from the screen already).
bool Renderer::scrolled_row_shown(uint8_t const* cells, char32_t const* row_glyphs, int row) const
{
    auto const columns = static_cast<size_t>(m_columns);
    auto const first = offset(row, 1) / 2;
    if (std::memcmp(cells, &m_shadow[first * 2], columns * 2) != 0
        || !std::equal(row_glyphs, row_glyphs + columns, m_sent_glyphs.begin() + static_cast<std::ptrdiff_t>(first)))
        return false;
    // Looked at whole rather than cell by cell: such a row is most often as shown.
    bool const source = m_rendition_source != nullptr;
    uint8_t const* const rendered = m_sent_rendered.data() + first;
    Rendition const* const renditions = m_sent_renditions.data() + first;
    bool differs = false;
    size_t column = 0;
#if defined(__SSE2__)
    // A flood's row, all in the program's default colours, sixteen cells at a time: each shown in
    // the default rendition, whose bytes are all zero.
    if (source && default_rendition_is_zero) {
        __m128i const default_colours = _mm_set1_epi16(static_cast<short>(pc::light_grey_on_black << 8));
        __m128i const attributes = _mm_set1_epi16(static_cast<short>(0xFF00));
        __m128i const zero = _mm_setzero_si128();
        auto const* const bytes = reinterpret_cast<uint8_t const*>(renditions);
        for (; column + 16 <= columns; column += 16) {
            __m128i const low = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<__m128i const*>(cells + column * 2)), attributes);
            __m128i const high = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<__m128i const*>(cells + column * 2 + 16)), attributes);
            __m128i const shown = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<__m128i const*>(rendered + column)), zero);
            __m128i any = _mm_or_si128(_mm_xor_si128(low, default_colours), _mm_xor_si128(high, default_colours));
            any = _mm_or_si128(any, shown);
            for (size_t at = column * sizeof(Rendition); at < (column + 16) * sizeof(Rendition); at += 16)
                any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<__m128i const*>(bytes + at)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) != 0xFFFF)
                break; // not all alike: cell by cell from here
        }
    }
#endif
    for (; column < columns; ++column) {
        bool const in_default = source && cells[column * 2 + 1] == pc::light_grey_on_black;
        differs |= (rendered[column] != 0) != in_default;
        differs |= in_default && !is_default(renditions[column]);
    }
    return !differs;
}

// The start of a row written where the terminal shows blanks: its cells noted as shown, and the
// column after its last one that is not a blank `shown_blank` passes (the terminal has those
// already); the cursor at the row's start when there is anything to write. `shown_blank` looks
// at no more than a cell's bytes and, where given, its `written` value and its glyph.
template <class ShownBlank>
int Renderer::begin_row_on_blank(std::string& out, uint8_t const* cells, uint32_t const* written, char32_t const* glyphs,
    int row, ShownBlank const& shown_blank, bool passing)
{
    int last = std::min(m_columns, m_terminal_columns);
    while (last > 0 && shows_blank(cells[(last - 1) * 2]) && shown_blank(last - 1))
        last = same_cells_from(cells, written, glyphs, last - 1); // which pass as this one did
    if (!passing) {
        std::memcpy(&m_shadow[offset(row, 1)], cells, static_cast<size_t>(m_columns) * 2);
        m_blank_rows[static_cast<size_t>(row - 1)] = 0;
    }
    if (last > 0)
        append_move(out, { row, 1 });
    return last;
}

// The characters of cells [from, to) of a row, blanks as spaces, into room made for them at once
// (at most one code point, 4 bytes, a cell).
void Renderer::append_cell_text(std::string& out, uint8_t const* cells, int from, int to)
{
    size_t const at = out.size();
    out.resize(at + static_cast<size_t>(to - from) * 4);
    char* next = put_cell_text(out.data() + at, cells, from, to);
    out.resize(static_cast<size_t>(next - out.data()));
}

char* Renderer::put_cell_text(char* next, uint8_t const* cells, int from, int to) const
{
    int column = from;
#if defined(__SSE2__)
    // Eight cells at a time while all are printable ASCII or blanks, as a flood's text is; a
    // shorter run too (a coloured word) while the row has eight cells there to look at and the
    // run room for eight bytes.
    for (; column < to && column + 8 <= m_columns; column += 8) {
        int const count = std::min(8, to - column);
        if (count < 2)
            break;
        __m128i const pairs = _mm_loadu_si128(reinterpret_cast<__m128i const*>(cells + column * 2));
        __m128i const characters = _mm_and_si128(pairs, _mm_set1_epi16(0x00FF));
        __m128i const printable = _mm_and_si128(
            _mm_cmpgt_epi16(characters, _mm_set1_epi16(0x1F)), _mm_cmplt_epi16(characters, _mm_set1_epi16(0x7F)));
        unsigned const wanted = 0xFFFFu >> (16 - count * 2);
        if ((static_cast<unsigned>(_mm_movemask_epi8(printable)) & wanted) != wanted)
            break;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(next), _mm_packus_epi16(characters, characters));
        next += count;
    }
#endif
    for (; column < to; ++column) {
        uint8_t const character = cells[column * 2];
        if (character > 0x20 && character < 0x7F) {
            *next++ = static_cast<char>(character);
        } else if (shows_blank(character)) {
            *next++ = ' ';
        } else {
            std::string const& glyph = glyphs()[character]; // looked up only here, as runs are mostly ASCII
            std::memcpy(next, glyph.data(), glyph.size());
            next += glyph.size();
        }
    }
    return next;
}

// A row drawn where the terminal shows blanks, as a flood's rows are: its text up to its last
// cell that is not an erased one, written straight on.
void Renderer::append_row_on_blank(std::string& out, uint8_t const* cells, int row, bool passing)
{
    int const last = begin_row_on_blank(out, cells, nullptr, nullptr, row,
        [cells](int column) { return cells[column * 2 + 1] == pc::light_grey_on_black; }, passing);
    if (!passing)
        std::fill_n(m_sent_rendered.begin() + static_cast<std::ptrdiff_t>(offset(row, 1) / 2), last, uint8_t { 0 });
    if (last == 0)
        return;
    // A flood comes this way row after row: each run of one attribute is written into room made
    // for it at once, at most one code point (4 bytes) a cell.
    for (int column = 0; column < last;) {
        uint8_t const attribute = cells[column * 2 + 1];
        int const end = attribute_run_end(cells, column + 1, last, attribute);
        // Where cells keep renditions, 07h is what the program's default colours became.
        if (m_rendition_source && attribute == pc::light_grey_on_black)
            append_rendition_pen(out, Rendition {});
        else
            append_pen(out, attribute);
        auto const count = static_cast<size_t>(end - column);
        if (!attribute_shows_glyph(attribute, m_palette)) {
            out.append(count, ' ');
            column = end;
            continue;
        }
        append_cell_text(out, cells, column, end);
        column = end;
    }
    m_position = Position { row, std::min(last + 1, m_terminal_columns) };
}

Renderer::Encoded const& Renderer::encode_anew(Encoded* place, char32_t code_point)
{
    place[1] = place[0];
    Encoded& entry = place[0];
    std::array<char, 4> bytes {};
    auto const length = pc::encode_utf8(code_point, bytes.data());
    entry.code_point = code_point;
    std::memcpy(&entry.bytes, bytes.data(), 4);
    entry.length = static_cast<uint8_t>(length);
    entry.width = static_cast<uint8_t>(sure_width(code_point));
    return entry;
}

// A flood's row with characters beyond code page 437, drawn where the terminal shows blanks as
// append_row_on_blank draws the others; after a character whose width the terminal may see
// otherwise, the next cell written is reached by its column.
void Renderer::append_glyph_row_on_blank(std::string& out, uint8_t const* cells, char32_t const* row_glyphs, int row, bool passing)
{
    int const last = begin_row_on_blank(out, cells, nullptr, row_glyphs, row, [&](int column) {
        return row_glyphs[column] == 0 && cells[column * 2 + 1] == pc::light_grey_on_black;
    }, passing);
    auto const first = static_cast<std::ptrdiff_t>(offset(row, 1) / 2);
    if (!passing) {
        std::copy_n(row_glyphs, m_columns, m_sent_glyphs.begin() + first);
        m_sent_glyph_rows[static_cast<size_t>(row - 1)] = 1;
    }
    if (last == 0)
        return;
    auto const& codes = cell_code_points();
    bool unsure = false; // the cursor left after a character of doubtful width
    for (int column = 0; column < last;) {
        uint8_t const attribute = cells[column * 2 + 1];
        int const end = attribute_run_end(cells, column + 1, last, attribute);
        bool const in_default = m_rendition_source && attribute == pc::light_grey_on_black;
        if (in_default)
            append_rendition_pen(out, Rendition {});
        else
            append_pen(out, attribute);
        if (!passing) {
            std::fill_n(m_sent_rendered.begin() + first + column, end - column, uint8_t { in_default });
            if (in_default)
                fill_default_renditions(m_sent_renditions.data() + first + column, static_cast<size_t>(end - column));
        }
        bool const shown = attribute_shows_glyph(attribute, m_palette);
        // Room for each cell's code point and a column move; a sequence of them makes more.
        constexpr size_t cell_room = 4 + 6;
        size_t used = out.size();
        out.resize(used + static_cast<size_t>(end - column) * cell_room);
        char* next = out.data() + used;
        // Mixed text would mispredict a branch a cell: the right halves, the cells' own characters
        // and the named ones all take the same way, and only the rare cases branch.
        for (; column < end; ++column) {
            char32_t const glyph = row_glyphs[column];
            bool const right_half = glyph == wide_right_half;
            if (unsure && !right_half) {
                // CHA: the columns here are below 1000.
                int const to = column + 1;
                *next++ = '\x1b';
                *next++ = '[';
                if (to >= 100)
                    *next++ = static_cast<char>('0' + to / 100);
                if (to >= 10)
                    *next++ = static_cast<char>('0' + to / 10 % 10);
                *next++ = static_cast<char>('0' + to % 10);
                *next++ = 'G';
                unsure = false;
            }
            if (glyph > 0x10FFFF && !right_half && m_cluster_source) {
                auto const sequence = m_cluster_source(glyph);
                used = static_cast<size_t>(next - out.data());
                out.resize(out.size() + sequence.size() * 4);
                next = out.data() + used;
                for (char32_t c : sequence)
                    next += pc::encode_utf8(c, next);
                bool const wide = column + 1 < m_columns && row_glyphs[column + 1] == wide_right_half;
                unsure |= (sure_width(glyph) != (wide ? 2 : 1)) | (wide & (column + 3 > m_terminal_columns));
                continue;
            }
            char32_t const own = shown ? codes[cells[column * 2]] : U' ';
            Encoded const& encoded = encode(right_half ? U' ' : glyph != 0 ? glyph : own);
            std::memcpy(next, &encoded.bytes, 4);
            next += right_half ? 0 : encoded.length;
            bool const named = (glyph != 0) & !right_half;
            bool const wide = column + 1 < m_columns && row_glyphs[column + 1] == wide_right_half;
            unsure |= named & ((encoded.width != (wide ? 2 : 1)) | (wide & (column + 3 > m_terminal_columns)));
        }
        out.resize(static_cast<size_t>(next - out.data()));
    }
    if (unsure) {
        m_position.reset();
        m_row_only = row;
    } else {
        m_position = Position { row, std::min(last + 1, m_terminal_columns) };
    }
}

// As append_row_on_blank, for a row of the screen whose cells may keep renditions: each run of
// one rendition (or, where the cells hold none, one attribute) written at once. The terminal's
// blanks are in the default rendition, so the row's last cells in it are left as they are.
void Renderer::append_rendered_row_on_blank(std::string& out, uint8_t const* cells, std::span<uint32_t const> written, int row, bool passing)
{
    auto held = [&](int column) {
        auto const at = static_cast<size_t>(column) * 2;
        return rendition_at(written[static_cast<size_t>(column)], cells[at], cells[at + 1]);
    };
    // A row's trailing blanks mostly hold one value of the source's: it is looked up once.
    std::optional<uint32_t> checked;
    bool checked_shown = false;
    int const last = begin_row_on_blank(out, cells, written.data(), nullptr, row, [&](int column) {
        if (cells[column * 2] != pc::blank || cells[column * 2 + 1] != pc::light_grey_on_black)
            return false;
        if (checked != written[static_cast<size_t>(column)]) {
            Rendition const* rendition = held(column);
            checked_shown = m_rendition_source ? rendition && *rendition == Rendition {} && m_palette != Palette::Monochrome : !rendition;
            checked = written[static_cast<size_t>(column)];
        }
        return checked_shown;
    }, passing);
    auto const first_cell = offset(row, 1) / 2;
    if (last == 0)
        return;
    // The runs in renditions go into room for the longest row and out at once, pens and text
    // alike: most of a flood's output is made here, a few bytes a run.
    m_row_bytes.resize(static_cast<size_t>(m_columns) * (rendition_sgr_room + 4));
    char* const row_start = m_row_bytes.data();
    char* next = row_start;
    auto flush = [&] {
        out.append(row_start, static_cast<size_t>(next - row_start));
        next = row_start;
    };
    for (int column = 0; column < last;) {
        uint8_t const attribute = cells[column * 2 + 1];
        Rendition const* const run_held = held(column);
        int end = column + 1;
        if (run_held) {
            // The same rendition is the same id over the bytes each cell holds.
            end = held_run_end(cells, written.data(), end, last, attribute);
        } else {
            while (end < last && cells[end * 2 + 1] == attribute && !held(end))
                ++end;
        }
        auto const from = static_cast<std::ptrdiff_t>(first_cell) + column;
        auto const count = static_cast<std::ptrdiff_t>(end - column);
        if (!passing)
            std::fill_n(m_sent_rendered.begin() + from, count, uint8_t { run_held != nullptr });
        if (run_held) {
            // Read where the table has it: a copy just made would be read back before it is stored.
            Rendition const* shown = run_held;
            Rendition monochrome;
            if (m_palette == Palette::Monochrome) {
                monochrome = *run_held;
                monochrome.foreground = monochrome.background = monochrome.underline_colour = {};
                shown = &monochrome;
            }
            Rendition const& rendition = *shown;
            if (!passing && rendition == Rendition {})
                fill_default_renditions(m_sent_renditions.data() + from, static_cast<size_t>(count));
            else if (!passing)
                std::fill_n(m_sent_renditions.begin() + from, count, rendition);
            next = put_rendition_pen(next, rendition);
            next = put_cell_text(next, cells, column, end);
        } else {
            flush();
            append_pen(out, attribute);
            if (!attribute_shows_glyph(attribute, m_palette))
                out.append(static_cast<size_t>(count), ' ');
            else
                append_cell_text(out, cells, column, end);
        }
        column = end;
    }
    flush();
    m_position = Position { row, std::min(last + 1, m_terminal_columns) };
}

// Rows moved up or down within top..bottom by deleting and inserting lines, which no terminal
// takes into its scrollback; with the rows below the band put back where it ends above the
// terminal's bottom. Where the band shows the same row throughout, the diff costs less.
void Renderer::append_line_scroll(std::string& out, pc::ScrollEvent const& scroll)
{
    int const top = std::clamp(scroll.top, 1, m_rows);
    int const bottom = std::clamp(scroll.bottom, top, m_rows);
    int const height = bottom - top + 1;
    int const lines = std::clamp(scroll.lines, -height, height);
    int const count = std::abs(lines);
    if (count == 0 || count >= height)
        return;
    // Rows leaving the main screen's first row by any means go to the scrollback of some
    // terminals; only the alternate screen has none.
    if (lines > 0 && top == 1 && !m_main_screen)
        return;
    auto const row_bytes = static_cast<size_t>(m_columns) * 2;
    bool uniform = true;
    for (int row = top + 1; row <= bottom && uniform; ++row)
        uniform = std::memcmp(&m_shadow[offset(row, 1)], &m_shadow[offset(top, 1)], row_bytes) == 0 && !m_sent_glyph_rows[static_cast<size_t>(row - 1)];
    if (uniform && !m_sent_glyph_rows[static_cast<size_t>(top - 1)])
        return;
    append_scroll_pen(out);
    bool const band_ends_above_bottom = bottom < m_terminal_rows;
    auto line_change = [&](int row, char final_byte) {
        append_move(out, { row, 1 });
        out += number_sequence(count, final_byte);
    };
    if (lines > 0) {
        line_change(top, 'M');
        if (band_ends_above_bottom)
            line_change(bottom - count + 1, 'L');
    } else {
        if (band_ends_above_bottom)
            line_change(bottom - count + 1, 'M');
        line_change(top, 'L');
    }
    m_position.reset(); // some terminals put the cursor in the first column, some leave it
    m_row_only = 0;
    shift_shadow(top, bottom, lines);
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
        m_row_only = 0;
    }
    shift_shadow(top, bottom, lines);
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
    if (m_redraw_all) {
        m_position.reset();
        m_row_only = 0;
    }
    // A terminal smaller than the PC screen shows what fits; the rest waits for it to grow
    // (a resize redraws everything), so nothing is written where it would scroll or wrap.
    for (int row = 1; row <= std::min(m_rows, m_terminal_rows); ++row)
        append_row(out, screen, row);
}

// Whether a row's cells show as append_glyph_row_on_blank writes them: 07h in the program's
// default colours where they hold a rendition, other attributes as PC colours.
bool Renderer::plain_on_blank(uint8_t const* row_bytes, std::span<uint32_t const> written) const
{
    int const columns = static_cast<int>(written.size());
    // Most of a flood's cells are the program's own in its default rendition at 07h: they are
    // passed over four at a time, without a branch a cell.
    int const start = m_plain_id != 0 && columns > 0
        ? held_run_end(row_bytes, written.data(), 0, columns, pc::light_grey_on_black, m_plain_id << 16)
        : 0;
    // Runs share their rendition: it is looked at once a run.
    uint32_t checked_id = 0;
    bool plain = true;
    for (int column = start; column < columns;) {
        uint8_t const character = row_bytes[column * 2];
        uint8_t const attribute = row_bytes[column * 2 + 1];
        uint32_t const id = written[static_cast<size_t>(column)] >> 16;
        bool const own = id != 0 && (written[static_cast<size_t>(column)] & 0xFFFF) == (character | static_cast<uint32_t>(attribute) << 8);
        if (!own) {
            if (attribute == pc::light_grey_on_black)
                return false;
            ++column;
            continue;
        }
        if (id != checked_id) {
            auto const rendition = rendition_for(written[static_cast<size_t>(column)], character, attribute);
            plain = rendition && *rendition == Rendition {};
            checked_id = id;
            if (plain)
                m_plain_id = id;
        }
        if (!plain || attribute != pc::light_grey_on_black)
            return false;
        column = held_run_end(row_bytes, written.data(), column + 1, columns, attribute);
    }
    return true;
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
    // A row where the terminal shows blanks, as after a flood's lines left: written straight on.
    if (!m_redraw_all && !ask && !m_sent_glyph_rows[row_index] && m_blank_rows[row_index]) {
        if (with_renditions) {
            append_rendered_row_on_blank(out, &cells[offset(1)], written, row);
            return;
        }
        // (append_row_on_blank shows 07h as the default colours, which only a source's cells mean.)
        if (!m_rendition_source) {
            append_row_on_blank(out, &cells[offset(1)], row);
            return;
        }
    }
    if (ask) {
        m_row_glyphs.resize(static_cast<size_t>(m_columns));
        if (m_glyph_row_source) {
            m_glyph_row_source(row - 1, m_row_glyphs);
        } else {
            for (int column = 0; column < m_columns; ++column)
                m_row_glyphs[static_cast<size_t>(column)] = m_glyph_source(row - 1, column).value_or(0);
        }
    }
    // One with characters beyond code page 437 as well, where its cells are the program's
    // default colours or PC ones as that way writes them.
    if (!m_redraw_all && ask && !m_sent_glyph_rows[row_index] && m_blank_rows[row_index]
        && (with_renditions || !m_rendition_source) && plain_on_blank(&cells[offset(1)], written)) {
        append_glyph_row_on_blank(out, &cells[offset(1)], m_row_glyphs.data(), row);
        return;
    }
    append_row_cells(out, &cells[offset(1)], row, ask,
        [this](int column_index) { return m_row_glyphs[static_cast<size_t>(column_index)]; }, written, false);
}

// The cells of one row (`row_cells`, as video memory holds them) drawn where they differ from
// what the terminal shows; `glyph` names a cell's character beyond its byte (0: none), and
// `written` the rendition source's cells of the row (none for rows that are not the screen's:
// `scrolled` ones, on their way to the scrollback).
template <class Glyph>
void Renderer::append_row_cells(std::string& out, uint8_t const* row_cells, int row, bool ask, Glyph const& glyph,
    std::span<uint32_t const> written, bool scrolled)
{
    auto const row_index = static_cast<size_t>(row - 1);
    bool const with_renditions = !written.empty();
    m_blank_rows[row_index] = 0;
    auto offset = [this, row](int column) { return this->offset(row, column); };
    // The row's own cells, by column.
    auto cell_byte = [row_cells](int column, int which) {
        return row_cells[static_cast<size_t>(column - 1) * 2 + static_cast<size_t>(which)];
    };
    int const columns = std::min(m_columns, m_terminal_columns);
    int sure_right_half = 0; // the column of the right half of a wide character just drawn
    for (int column = 1; column <= columns; ++column) {
        auto at = offset(column);
        uint8_t character = cell_byte(column, 0);
        uint8_t attribute = cell_byte(column, 1);
        size_t const cell = at / 2;
        char32_t const special = ask ? glyph(column - 1) : 0;
        Rendition const* const held = with_renditions ? rendition_at(written[static_cast<size_t>(column - 1)], character, attribute) : nullptr;
        // The monochrome adapter shows no colours of it.
        std::optional<Rendition> rendition;
        if (held) {
            rendition = *held;
            if (m_palette == Palette::Monochrome)
                rendition->foreground = rendition->background = rendition->underline_colour = {};
        } else if (scrolled && m_rendition_source && attribute == pc::light_grey_on_black) {
            rendition = Rendition {}; // as append_row_on_blank shows a scrolled row's 07h
        }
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
        if (special != 0) {
            m_sent_glyph_rows[row_index] = 1;
            m_shadow[at] = character;
            m_shadow[at + 1] = attribute;
            // The left half put the cursor past this cell already.
            if (special == wide_right_half && column == sure_right_half)
                continue;
            if (special != wide_right_half) {
                append_move(out, { row, column });
                pen();
                if (special > 0x10FFFF && m_cluster_source) {
                    for (char32_t c : m_cluster_source(special))
                        pc::append_utf8(out, c);
                } else {
                    pc::append_utf8(out, special);
                }
                // Where the terminal is sure to see the emulator's width, the cursor is known.
                bool const wide = column < m_columns && glyph(column) == wide_right_half;
                if (sure_width(special) == (wide ? 2 : 1) && (!wide || column + 2 <= m_terminal_columns)) {
                    m_position = Position { row, std::min(column + (wide ? 2 : 1), m_terminal_columns) };
                    sure_right_half = wide ? column + 1 : 0;
                    continue;
                }
            }
            // The terminal's idea of the character's width may differ from the emulator's.
            m_position.reset();
            m_row_only = row;
            continue;
        }
        bool blank = shows_blank(character) || (!rendition && !attribute_shows_glyph(attribute, m_palette));
        if (blank && !rendition && erasable(attribute)) {
            int length = 1;
            while (column + length <= columns && cell_byte(column + length, 1) == attribute
                && shows_blank(cell_byte(column + length, 0)) && !(ask && glyph(column + length - 1) != 0)
                && !(with_renditions && rendition_at(written[static_cast<size_t>(column + length - 1)], cell_byte(column + length, 0), attribute)))
                ++length;
            if (append_erase(out, row, column, length, attribute)) {
                for (int i = 0; i < length; ++i) {
                    m_shadow[offset(column + i)] = cell_byte(column + i, 0);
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
// Over a few blanks the terminal already shows in the pen it has, writing them again moves as
// far for less than a cursor movement; "" where they are anything else.
std::string Renderer::blanks_over(int row, int column, int count) const
{
    if (count > 3 || column + count - 1 > m_columns || (!m_pen && !m_pen_rendition))
        return {};
    for (int at = column; at < column + count; ++at) {
        auto const byte = offset(row, at);
        auto const cell = byte / 2;
        if (m_shadow[byte] != pc::blank || m_sent_glyphs[cell] != 0)
            return {};
        bool const same_pen = m_pen_rendition ? m_sent_rendered[cell] && m_sent_renditions[cell] == *m_pen_rendition
                                              : !m_sent_rendered[cell] && m_shadow[byte + 1] == *m_pen;
        if (!same_pen)
            return {};
    }
    return std::string(static_cast<size_t>(count), ' ');
}

void Renderer::append_move(std::string& out, Position to)
{
    if (m_position == to)
        return;
    // Only the row known: the column is set absolutely, in fewer bytes than a cursor position.
    if (!m_position && m_row_only == to.first) {
        out += to.second == 1 ? std::string("\r") : number_sequence(to.second, 'G');
        m_position = to;
        m_row_only = 0;
        return;
    }
    if (!m_position && m_row_only != 0 && to.first == m_row_only + 1 && to.first <= m_terminal_rows && to.second == 1) {
        out += "\r\n";
        m_position = to;
        m_row_only = 0;
        return;
    }
    m_row_only = 0;
    // The one- and two-byte moves beat any cursor position, so a flood's row ends skip building one.
    if (m_position) {
        auto const [row, column] = *m_position;
        char const* quick = nullptr;
        if (to.first == row && to.second == 1)
            quick = "\r";
        else if (to.first == row && to.second == column - 1)
            quick = "\b";
        else if (to.first == row + 1 && to.first <= m_terminal_rows)
            quick = to.second == 1 ? "\r\n" : to.second == column ? "\n" : nullptr;
        if (quick) {
            out += quick;
            m_position = to;
            return;
        }
    }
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
            else if (right > 0) {
                consider(number_sequence(right, 'C'));
                if (auto blanks = blanks_over(row, column, right); !blanks.empty())
                    consider(std::move(blanks));
            }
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
    append_sgr_change(out, m_pen, attribute, m_palette);
    m_pen = attribute;
    m_pen_rendition.reset();
}

void Renderer::append_rendition_pen(std::string& out, Rendition const& rendition)
{
    if (m_pen_rendition == rendition)
        return;
    std::array<char, rendition_sgr_room> bytes;
    out.append(bytes.data(), static_cast<size_t>(put_rendition_pen(bytes.data(), rendition) - bytes.data()));
}

char* Renderer::put_rendition_pen(char* to, Rendition const& rendition)
{
    if (m_pen_rendition == rendition)
        return to;
    to += m_pen_rendition ? put_rendition_change(to, *m_pen_rendition, rendition) : put_rendition_sgr(to, rendition);
    m_pen_rendition = rendition;
    m_pen.reset();
    return to;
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
