#pragma once

// Turns the PC screen into the bytes that show it on an xterm-compatible terminal. It keeps a
// shadow of what the terminal shows and sends only what differs, in few bytes: it remembers the
// terminal's cursor and colours between frames, moves by the shortest sequence, and erases runs
// of blanks (EL, ECH) where the terminal erases with the current background. At start the shadow is the
// screen as the program found it, so cells the program never wrote are never sent and the
// command line above stays. Viewport scrolls are mirrored with the terminal's scroll region, so
// text the program never drew moves with what it draws. No terminal is needed: tests read the
// bytes.

#include "host/rendition.h"
#include "pc/screen.h"

#include <array>
#include <functional>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

enum class Palette {
    Colour,
    // A monochrome adapter: attributes show as intensity, underline, reverse, blink or nothing.
    Monochrome,
};

// The SGR sequence (ESC[0;...m) that shows `attribute` in `palette`.
std::string attribute_sgr(uint8_t attribute, Palette palette);
// False where the adapter shows nothing but the background (monochrome 00h, 08h, 80h, 88h).
bool attribute_shows_glyph(uint8_t attribute, Palette palette);

// Whether erased cells take the current background colour (terminfo `bce`).
enum class BackgroundErase {
    No,
    Yes,
};

class Renderer {
public:
    Renderer(pc::Screen const& screen, Palette palette, BackgroundErase erase = BackgroundErase::No,
        int terminal_columns = pc::screen_columns);

    // Rows that scrolls marked to_history took off the top of the screen, oldest first: each
    // row's bytes as video memory held them and, for each cell, the character the glyph source
    // named for it (0: the cell's own).
    struct ScrolledRows {
        std::span<uint8_t const> cells;
        std::span<char32_t const> glyphs;
        // Their words of the rendition source, where it has them.
        std::span<uint32_t const> written;
    };

    // The bytes that bring the terminal from what it shows to `screen`, given the viewport
    // scrolls made since the last render (in order); the cursor is placed last. A scroll to the
    // history, on a terminal as tall as the screen, is a scroll of the terminal's own that
    // takes the rows `scrolled` has for it into its scrollback; other scrolls of rows never
    // reach it.
    std::string render(pc::Screen const& screen, std::span<pc::ScrollEvent const> scrolls, ScrolledRows scrolled = {});
    // Only the scrolls, for a flood of them between frames: the rows they took off the top
    // reach the terminal's scrollback without waiting for the next frame. The cursor is left
    // anywhere.
    // With `screen`, the rows the scrolls leave blank are drawn from it too.
    std::string render_scrolls(std::span<pc::ScrollEvent const> scrolls, ScrolledRows scrolled, pc::Screen const* screen = nullptr);
    // The terminal's alternate screen (1049) on or off: what the program draws there never
    // reaches the scrollback, and the main screen comes back as it was shown.
    std::string switch_screen(bool alternate);

    // Makes the next render draw every cell, because the terminal's contents are unknown; on a
    // terminal larger than the PC display it also clears what lies outside it.
    void redraw_all(int terminal_rows, int terminal_columns);

    Palette palette() const { return m_palette; }

    // Where a cell shows a character that its byte cannot (the shell's text beyond code page
    // 437), the source names it; 0-based row and column. wide_right_half: the left half covers it.
    using GlyphSource = std::function<std::optional<char32_t>(int row_index, int column_index)>;
    static constexpr char32_t wide_right_half = 0xFFFFFFFF;
    // Whether the source may name a character in a row (0-based): only those rows are asked, so
    // that a frame over rows without any stays cheap. Without it every row is asked.
    using GlyphRows = std::function<bool(int row_index)>;
    void set_glyph_source(GlyphSource source, GlyphRows rows = {})
    {
        m_glyph_source = std::move(source);
        m_glyph_rows = std::move(rows);
    }

    // A row's glyphs at once, as the source names them (0: none), for a source that has them so.
    using GlyphRowSource = std::function<void(int row_index, std::span<char32_t> glyphs)>;
    void set_glyph_row_source(GlyphRowSource source) { m_glyph_row_source = std::move(source); }

    // A glyph above every code point (and not wide_right_half) is a key for a sequence of them.
    using ClusterSource = std::function<std::u32string_view(char32_t key)>;
    void set_cluster_source(ClusterSource source) { m_cluster_source = std::move(source); }

    // Where a cell still holds what its program wrote, the rendition it asked for is shown
    // instead of the attribute byte's colours. Asked once a frame.
    using RenditionSource = std::function<CellRenditions()>;
    void set_rendition_source(RenditionSource source) { m_rendition_source = std::move(source); }

private:
    using Position = std::pair<int, int>; // row, column

    void append_scrolls(std::string& out, std::span<pc::ScrollEvent const> scrolls, ScrolledRows scrolled);
    void append_scroll(std::string& out, pc::ScrollEvent const& scroll);
    void append_history_scroll(std::string& out, int lines, ScrolledRows scrolled, size_t first_row);
    void append_line_scroll(std::string& out, pc::ScrollEvent const& scroll);
    void append_scroll_pen(std::string& out);
    // passing: the row leaves the screen before the next render, so the shadow keeps none of it.
    void append_row_on_blank(std::string& out, uint8_t const* cells, int row, bool passing = false);
    void append_glyph_row_on_blank(std::string& out, uint8_t const* cells, char32_t const* glyphs, int row, bool passing = false);
    // A character as UTF-8 (its first `length` bytes) with its sure width: a flood's foreign
    // text repeats few of them, looked up here rather than encoded a cell at a time.
    struct Encoded {
        char32_t code_point { 0 };
        uint32_t bytes { 0 };
        uint8_t length { 0 };
        uint8_t width { 0 };
    };
    Encoded const& encode(char32_t code_point)
    {
        // No cell asks for 0, which the empty entries hold. Two places for each: two characters
        // that a flood mixes and that meet at one would otherwise each push the other out.
        Encoded* const place = &m_encoded[(code_point ^ code_point >> 7) % (m_encoded.size() / 2) * 2];
        if (place[0].code_point == code_point) [[likely]]
            return place[0];
        if (place[1].code_point == code_point)
            return place[1];
        return encode_anew(place, code_point);
    }
    // The first of the two places, the other keeping what that held.
    Encoded const& encode_anew(Encoded* place, char32_t code_point);
    bool rendered_row_shown(uint8_t const* cells, std::span<uint32_t const> written, int row) const;
    bool row_sent_as(uint8_t const* cells, std::span<uint32_t const> written, int row) const;
    bool scrolled_row_shown(uint8_t const* cells, char32_t const* glyphs, int row) const;
    bool plain_on_blank(uint8_t const* row_bytes, std::span<uint32_t const> written) const;
    void shift_shadow(int top, int bottom, int lines);
    void append_outside_clear(std::string& out) const;
    void append_cells(std::string& out, pc::Screen const& screen);
    void append_cell_text(std::string& out, uint8_t const* cells, int from, int to);
    // The same at `next`, with room for four bytes a cell there: past what it wrote.
    char* put_cell_text(char* next, uint8_t const* cells, int from, int to) const;
    template <class ShownBlank>
    int begin_row_on_blank(std::string& out, uint8_t const* cells, uint32_t const* written, char32_t const* glyphs, int row,
        ShownBlank const& shown_blank, bool passing);
    void append_rendered_row_on_blank(std::string& out, uint8_t const* cells, std::span<uint32_t const> written, int row, bool passing = false);
    void take_frame_renditions();
    void append_row(std::string& out, pc::Screen const& screen, int row);
    template <class Glyph>
    void append_row_cells(std::string& out, uint8_t const* row_cells, int row, bool ask, Glyph const& glyph,
        std::span<uint32_t const> written, bool scrolled);
    // Erases the run of `length` blanks at `column` when that is the shorter way; false if not.
    bool append_erase(std::string& out, int row, int column, int length, uint8_t attribute);
    void append_move(std::string& out, Position to);
    std::string blanks_over(int row, int column, int count) const;
    void append_pen(std::string& out, uint8_t attribute);
    void append_rendition_pen(std::string& out, Rendition const& rendition);
    // The same at `to`, with room for rendition_sgr_room bytes there: past what it wrote.
    char* put_rendition_pen(char* to, Rendition const& rendition);
    void forget_pen();
    // The rendition a cell holding these bytes shows this frame, if any.
    std::optional<Rendition> rendition_for(uint32_t written, uint8_t character, uint8_t attribute) const;
    Rendition const* rendition_at(uint32_t written, uint8_t character, uint8_t attribute) const
    {
        uint32_t const id = written >> 16;
        if (id == 0 || (written & 0xFFFF) != (character | static_cast<uint32_t>(attribute) << 8)
            || id >= m_frame_renditions.table.size())
            return nullptr;
        return &m_frame_renditions.table[id];
    }
    void append_cursor(std::string& out, pc::Screen const& screen);
    bool erasable(uint8_t attribute) const;

    size_t offset(int row, int column) const
    {
        return (static_cast<size_t>(row - 1) * static_cast<size_t>(m_columns) + static_cast<size_t>(column - 1)) * 2;
    }
    void take_shape(pc::Screen const& screen);

    Palette m_palette;
    BackgroundErase m_background_erase;
    int m_rows { pc::screen_rows }; // of the PC display the shadow holds
    int m_columns { pc::screen_columns };
    std::vector<uint8_t> m_shadow; // what the terminal shows, as video memory
    GlyphSource m_glyph_source;
    GlyphRows m_glyph_rows;
    GlyphRowSource m_glyph_row_source;
    std::vector<char32_t> m_sent_glyphs; // 0: the cell's own
    std::vector<uint8_t> m_sent_glyph_rows; // a row has a cell whose m_sent_glyphs entry is not 0
    std::vector<char32_t> m_row_glyphs; // a row's from the source, while it is drawn
    std::vector<char> m_row_bytes; // a row's output, while it is made
    RenditionSource m_rendition_source;
    ClusterSource m_cluster_source;
    CellRenditions m_frame_renditions; // this frame's
    mutable uint32_t m_plain_id { 0 }; // of the default rendition in this frame's table, once found
    std::vector<uint32_t> m_sent_written; // the source's cells as the last frame found them
    uint32_t m_sent_generation { 0 }; // of the ids in m_sent_written
    std::vector<Rendition> m_sent_renditions; // per cell, what the terminal shows, where m_sent_rendered
    std::vector<uint8_t> m_sent_rendered;
    bool m_redraw_all { false };
    struct Shown {
        std::vector<uint8_t> shadow;
        std::vector<char32_t> sent_glyphs;
        std::vector<uint8_t> sent_glyph_rows;
        std::vector<Rendition> sent_renditions;
        std::vector<uint8_t> sent_rendered;
    };
    std::optional<Shown> m_main_screen; // what the main screen shows while the alternate is up
    // A row the terminal shows as a scroll or a switch of screens leaves it, erased, and that no
    // draw has touched since.
    std::vector<uint8_t> m_blank_rows;
    int m_terminal_rows { pc::screen_rows };
    int m_terminal_columns { pc::screen_columns };
    // Where the terminal's cursor stands; nothing while unknown. After a glyph in the terminal's
    // last column it stays there (autowrap is off).
    std::optional<Position> m_position;
    // While the column is unknown after a character the terminal may give another width: its
    // row, which printing cannot leave with autowrap off (0: unknown too).
    int m_row_only { 0 };
    // The attribute the terminal's colours show; nothing after a reset or while unknown.
    std::optional<uint8_t> m_pen;
    // The rendition the terminal's pen shows, where it is not an attribute's.
    std::optional<Rendition> m_pen_rendition;
    std::optional<pc::CursorShape> m_cursor_shape;
    std::array<Encoded, 512> m_encoded {};
};

} // namespace host
