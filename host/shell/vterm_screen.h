#pragma once

// The child's terminal output written straight into PC text video memory. libvterm's state layer
// parses the bytes and its callbacks put code page 437 bytes and attribute bytes into the cells
// (character byte, then attribute byte; rows one after the other). A character that code page 437
// lacks gets a stand-in byte, and a shadow keeps the real one for the renderer as long as the
// cell still holds what was written there: whatever else writes the cell (the lookup window)
// wins, and putting the old bytes back brings the real character back. In the same way each cell
// keeps the full rendition the child asked for (default, 256 and true colours, underline, italic
// and the rest), while video memory holds the nearest PC attribute. The alternate screen is a
// copy kept here, since video memory has only one. Rows and columns are 0-based.

#include "host/rendition.h"

#include "host/shell/terminal_modes.h"
#include "pc/screen.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct VTerm;
struct VTermState;

namespace host {

enum class ChildCursorShape : uint8_t {
    Block,
    Underline,
    BarLeft,
};

class VtermScreen {
public:
    static constexpr int default_rows = 25;
    static constexpr int default_columns = 80;
    static constexpr size_t default_cells = default_rows * default_columns;
    // What shadow() gives for the right half of a wide character: the left half covers it.
    static constexpr char32_t wide_right_half = 0xFFFFFFFF;

    // Bytes the emulator sends back to the child (answers to DA and DSR queries, encoded keys):
    // they belong on the pseudo-terminal's master, never on the real terminal.
    using ReplySink = std::function<void(std::string_view)>;

    // How runs of printable ASCII reach video memory: stored directly where libvterm would show
    // them as they are, or always through libvterm (the same screen, more slowly: to compare).
    enum class PlainText : uint8_t {
        direct,
        through_emulator,
    };

    // Takes over `video_memory` as it stands: nothing is cleared, and the cursor starts at 0,0
    // until set_cursor moves it. The screen is 80x25, or `rows` by `columns`; `video_memory`
    // holds at least that many cells, and as many as any later size needs.
    VtermScreen(std::span<uint8_t, default_cells * 2> video_memory, ReplySink replies, PlainText plain_text = PlainText::direct);
    VtermScreen(std::span<uint8_t> video_memory, int rows, int columns, ReplySink replies,
        PlainText plain_text = PlainText::direct);
    ~VtermScreen();
    VtermScreen(VtermScreen const&) = delete;
    VtermScreen& operator=(VtermScreen const&) = delete;

    // Parses what the child wrote; a sequence split between two calls is carried over.
    void write(std::string_view child_output);

    // Moves the child's cursor, for a screen that other code has written to.
    void set_cursor(int row_index, int column_index);

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }

    // The scrolls of whole rows since the last take, in order (rows 1-based, a negative count for
    // a scroll down). The main screen scrolling as a whole as a line feed at its bottom does is
    // marked to_history, and the rows it took off the top are kept with it, oldest first: their
    // bytes as video memory held them and the characters the shadow had for them (0: none),
    // columns() of each a row. The switches between the main and the alternate screen come
    // with the number of events before each. Kept only while tracking is on.
    struct Switch {
        size_t events_before;
        bool alternate;
    };
    // Grows without clearing the room, which the rows taken off the top are copied into at once.
    template <class T>
    struct UnclearedAllocator : std::allocator<T> {
        UnclearedAllocator() = default;
        template <class U>
        UnclearedAllocator(UnclearedAllocator<U> const&) noexcept
        {
        }
        // Only growth without a value is left uncleared; the rest is constructed as usual.
        template <class U>
        void construct(U* at) noexcept
        {
            ::new (static_cast<void*>(at)) U;
        }
    };
    struct Scrolls {
        std::vector<pc::ScrollEvent> events;
        std::vector<uint8_t> cells;
        std::vector<char32_t, UnclearedAllocator<char32_t>> glyphs;
        // The rows' words as renditions() gives a row's, their renditions in its table.
        std::vector<uint32_t, UnclearedAllocator<uint32_t>> written;
        std::vector<Switch> switches;
    };
    void set_scroll_tracking(bool on);
    // Moves the scrolls made since the last call into `into`, whose old contents go.
    void take_scrolls(Scrolls& into);
    // Rows taken off the top and not yet taken from here.
    size_t scrolled_rows() const { return m_scrolls.glyphs.size() / static_cast<size_t>(m_columns); }
    // A new size, as a terminal takes it: rows below the cursor go first, then rows at the top,
    // so that the cursor's row stays; new cells are blanks. Rows keep their columns (no rewrap).
    // The alternate screen's hidden main screen loses blank rows at its bottom first instead.
    void resize(int rows, int columns);

    // The real character of a cell that shows a stand-in byte, while the cell (and, for a wide
    // character, its other half too) still holds the bytes written with it.
    // A character with marks, joiners or variation selectors after it gives a key (above any
    // code point) that cluster() spells out.
    std::optional<char32_t> shadow(int row_index, int column_index) const;
    // shadow() of each cell of a row, 0 for none.
    void shadow_row(int row_index, std::span<char32_t> glyphs) const;
    std::u32string_view cluster(char32_t key) const;
    // Whether a row may have shadow characters.
    bool shadow_row(int row_index) const
    {
        return row_index >= 0 && row_index < m_rows && m_shadow.rows[static_cast<size_t>(row_index)] != 0;
    }

    // The rendition the child asked for in a cell, while the cell still holds the bytes written
    // with it; nothing for a cell the emulator never wrote or that something else wrote since.
    std::optional<Rendition> rendition(int row_index, int column_index) const;
    // Every cell at once, for the renderer.
    CellRenditions renditions() const
    {
        return { m_written, m_renditions, m_row_slots, static_cast<size_t>(m_columns), m_rendition_generation };
    }

    int cursor_row_index() const { return m_cursor_row; }
    int cursor_column_index() const { return m_cursor_column; }
    bool cursor_visible() const { return m_cursor_visible; }
    bool cursor_blink() const { return m_cursor_blink; }
    ChildCursorShape cursor_shape() const { return m_cursor_shape; }

    // DECSCNM: the child asked for the whole screen in reverse video. Kept as a flag for the
    // renderer, because rewriting the attribute bytes could not be undone exactly.
    bool reverse_video() const { return m_reverse_video; }
    bool alternate_screen() const { return m_alternate_screen; }
    // The child has turned bracketed paste on (DECSET 2004).
    bool bracketed_paste();
    // The window title the child set since the last call, with control characters removed.
    std::optional<std::string> take_title();
    // Whether the child rang the bell since the last call.
    bool take_bell();

    // The mouse as the child has set it, for the real terminal.
    MouseModes mouse_modes() const { return m_mouse; }
    // The program asked for focus reports (mode 1004).
    bool focus_reports() const { return m_focus_reports; }
    // The last clipboard write the child asked for since the last call, as the sequence that
    // writes the real terminal's clipboard.
    std::optional<std::string> take_clipboard_write();
    // How often the child asked for the text area's size in pixels since the last call.
    int take_pixel_size_queries();

    // Runs `encode` on the emulator (a vterm_keyboard_* call) and returns the bytes it sends,
    // which then do not go to the reply sink.
    std::string collect_output(std::function<void(VTerm*)> const& encode);

    struct Callbacks;
    struct ParserHooks;

private:
    // Per-cell entries of a screen that a scroll of the whole screen up moves by where the screen
    // starts in a store with room below it, instead of moving every entry: a flood scrolls the
    // whole screen at each of its lines.
    class ScrollingCells {
    public:
        ScrollingCells() = default;
        ScrollingCells(ScrollingCells const& other)
            : m_store(other.begin(), other.end())
            , m_size(other.m_size)
        {
        }
        ScrollingCells& operator=(ScrollingCells const& other)
        {
            if (this != &other) {
                m_store.assign(other.begin(), other.end());
                m_first = 0;
                m_size = other.m_size;
            }
            return *this;
        }
        ScrollingCells(ScrollingCells&&) noexcept = default;
        ScrollingCells& operator=(ScrollingCells&&) noexcept = default;
        ~ScrollingCells() = default;

        void assign(size_t count, uint32_t value)
        {
            m_store.assign(count, value);
            m_first = 0;
            m_size = count;
        }
        size_t size() const { return m_size; }
        uint32_t* data() { return m_store.data() + m_first; }
        uint32_t const* data() const { return m_store.data() + m_first; }
        uint32_t* begin() { return data(); }
        uint32_t* end() { return data() + m_size; }
        uint32_t const* begin() const { return data(); }
        uint32_t const* end() const { return data() + m_size; }
        uint32_t& operator[](size_t index) { return m_store[m_first + index]; }
        uint32_t const& operator[](size_t index) const { return m_store[m_first + index]; }
        // The entries move `count` places to the front, over the first ones; the last `count` are 0.
        void drop_front(size_t count);

    private:
        std::vector<uint32_t> m_store;
        size_t m_first { 0 };
        size_t m_size { 0 };
    };
    struct Shadow {
        // 0: none; a character; a wide character's left half with wide_flag; wide_right_half.
        // An entry holds while the cell's bytes are those written with it (m_written's low half).
        ScrollingCells code_points;
        std::vector<uint8_t> rows; // a row may have entries; one without has none
    };
    static constexpr uint32_t wide_flag = 1u << 30;
    static constexpr uint32_t cluster_flag = 1u << 29; // with an index into m_clusters

    // What decides how libvterm shows printable ASCII, followed from the parser's events so that
    // a run of it can be stored here directly while it shows as itself.
    struct TextModes {
        std::array<bool, 4> ascii_set { true, true, true, true }; // G0-G3 show ASCII as ASCII
        // A set's UTF-8 decoder may be inside a sequence, which the next ASCII character breaks
        // (shown as U+FFFD): its last text ended with a byte of one.
        std::array<bool, 4> in_sequence {};
        std::array<char, 4> designation { 'B', 'B', 'B', 'B' }; // G0-G3 as ESC ( etc. last set them
        int locking_shift { 0 };
        int single_shift { 0 };
        bool insert { false };
        bool origin { false };

        bool plain() const;
        void note_control(unsigned char code);
        void note_escape(char const* bytes, size_t length);
        void note_csi(char const* leader, long const* arguments, int count, char const* intermediates, char command);
    };

    // What an SGR does to whatever pen it finds: the bytes of `mask` that are all ones it sets,
    // to `value`'s (zero elsewhere). SGR only ever sets, so one sequence's change is the same
    // wherever it comes.
    struct PenChange {
        Rendition value;
        Rendition mask;

        void reset()
        {
            value = {};
            std::memset(static_cast<void*>(&mask), 0xFF, sizeof mask);
        }
        void set(Rendition::Flag flag, bool on)
        {
            value.set(flag, on);
            mask.flags |= flag;
        }
        void set(Colour Rendition::*field, Colour colour)
        {
            value.*field = colour;
            std::memset(static_cast<void*>(&(mask.*field)), 0xFF, sizeof(Colour));
        }
        void set(Underline line)
        {
            value.underline = line;
            mask.underline = Underline { 0xFF };
        }
        // A rendition as two words that overlap (bytes 0 to 7, 6 to 13), and back.
        static std::array<uint64_t, 2> words(Rendition const& rendition)
        {
            std::array<uint64_t, 2> out;
            std::memcpy(&out[0], &rendition, 8);
            std::memcpy(&out[1], reinterpret_cast<char const*>(&rendition) + 6, 8);
            return out;
        }
        static void store(Rendition& rendition, std::array<uint64_t, 2> words)
        {
            std::memcpy(reinterpret_cast<char*>(&rendition) + 6, &words[1], 8);
            std::memcpy(reinterpret_cast<char*>(&rendition), &words[0], 8);
        }
        // Without a branch on what the change sets, which in a flood of colours is anyone's guess.
        std::array<uint64_t, 2> blend(std::array<uint64_t, 2> pen) const
        {
            auto const set = words(mask);
            auto const to = words(value);
            return { (pen[0] & ~set[0]) | to[0], (pen[1] & ~set[1]) | to[1] };
        }
        void apply(Rendition& pen) const { store(pen, blend(words(pen))); }
    };
    // Parameter bytes read in the common form: the most the bytes of a true colour take.
    static constexpr size_t short_sgr = 16;
    // The length of the run of SGR parameter bytes (digits, ':' and ';') at `parameters`, of 16
    // at most; 16 bytes are there to read.
    static size_t parameter_run(char const* parameters);
    // The change of an SGR of short_sgr parameter bytes at most in the common form (see the
    // definition), where short_sgr + 3 bytes are there to read; false for any other.
    static bool quick_change(char const* parameters, size_t length, PenChange& change);

    // Follows libvterm's parser through escape sequences and takes out of a CSI sequence the
    // parameters beyond those it has room for (it writes them past its array) and the digits
    // beyond those a long holds.
    class ParameterGuard {
    public:
        // `bytes` itself, or `scratch` holding them without those parameters.
        std::string_view pass(std::string_view bytes, std::string& scratch);
        // The SGR sequences of plain parameters the last pass found whole in what it gave, each
        // begun where the parser was between sequences: start and end, and the parameters as
        // libvterm's parser makes them where the pass read them (`count` 0: not read); whether
        // what lies between it and the SGR before it, read too, is printable ASCII alone.
        // `quick`: its change was read as it passed.
        struct Sgr {
            size_t start;
            size_t end;
            uint32_t first;
            uint32_t count;
            bool after_words;
            bool quick;
            PenChange change;
        };
        std::span<Sgr const> sgr_sequences() const { return { m_sgr_sequences.data(), m_sgr_count }; }
        long const* sgr_arguments(Sgr const& sgr) const { return m_sgr_arguments.data() + sgr.first; }

    private:
        enum class State : uint8_t {
            text,
            escape,
            csi_leader,
            csi_parameters,
            csi_intermediates,
            string,
            escape_in_string,
        };
        State m_state { State::text };
        int m_separators { 0 };
        int m_digits { 0 }; // of the parameter being read
        size_t m_sgr_start { std::string_view::npos }; // of the sequence that may be one
        // Kept as the pass grows it, so that noting one is a store: a flood notes thousands.
        // The next to note, in its place; noted once counted.
        Sgr& next_sgr()
        {
            if (m_sgr_count == m_sgr_sequences.size())
                m_sgr_sequences.resize(std::max<size_t>(64, m_sgr_count * 2));
            return m_sgr_sequences[m_sgr_count];
        }
        void note_sgr(Sgr const& sgr)
        {
            next_sgr() = sgr;
            ++m_sgr_count;
        }
        std::vector<Sgr> m_sgr_sequences;
        size_t m_sgr_count { 0 };
        std::vector<long> m_sgr_arguments;
    };
    void write_parsed(char* from, size_t length);
    static PenChange pen_change(long const* arguments, int count);
    void change_pen(PenChange const& change);
    void direct_sgr(std::string_view parameters);
    // Words between SGRs stored directly since libvterm's cursor was last moved: from where.
    struct Words {
        int row { 0 };
        int column { 0 };
        int room { 0 }; // columns left to store in
        int moved { 0 }; // columns libvterm's cursor is still to move
        bool open { false };
    };
    bool store_word(Words& words, char const* text, size_t length);
    void end_words(Words& words);


    int parse_text(char const* bytes, size_t length);
    // The text libvterm's parser hands over: its first byte's class (which decoder libvterm
    // takes it with) and, once asked, whether it ends between characters at its first control.
    struct Text {
        char const* bytes;
        size_t length;
        bool high;
        std::optional<bool> whole;
        bool ends_whole();
    };
    size_t parse_run(char const* bytes, size_t length, Text& text, bool& more);
    // Text handed to libvterm's state layer: the bytes it took.
    int state_text(char const* from, size_t count);
    bool own_csi(char leader, long const* arguments, int count, char command);
    void dec_modes(long const* arguments, int count, bool on);
    void repeat_last(long count);
    void note_last_character(char const* bytes, size_t length);
    void save_cursor();
    void restore_cursor();
    bool report_mode(long mode);
    void reply(std::string_view bytes);
    void put_plain(int row_index, int column_index, char const* text, size_t count);
    // A character of a run as put_text stores it: the byte its cell shows, and whether the
    // shadow keeps it (always for a wide one).
    struct RunCharacter {
        char32_t code_point;
        uint8_t byte;
        bool shadowed;
        bool wide;
        uint8_t size; // its bytes
    };
    size_t put_text(int row_index, int column_index, RunCharacter const* characters, size_t count);

    void put_glyph(uint32_t const* chars, int width, int row_index, int column_index);
    void put_cell(int row_index, int column_index, uint8_t character); // with the pen
    void set_shadow(size_t cell, uint32_t code_point, int row_index);
    void erase(int start_row, int end_row, int start_column, int end_column);
    size_t cell_count() const { return static_cast<size_t>(m_rows) * static_cast<size_t>(m_columns); }
    void shape_shadow(Shadow& shadow) const;
    // Video bytes and shadow of a screen laid out anew for `rows` by `columns`, from `first_row`.
    void relayout(std::span<uint8_t> video, Shadow& shadow, int rows, int columns, int first_row) const;
    // The same for a screen's written words (rows in `slots`' order, or in order when it is
    // empty): cells keep their renditions in their new places, and new cells are blanks as the
    // host puts them.
    std::vector<uint32_t> relaid_written(std::vector<uint32_t> const& written, std::span<uint32_t const> slots, int rows, int columns, int first_row);
    void move_rect(int dest_row, int dest_column, int src_row, int src_column, int height, int width);
    void note_scroll(int start_row, int end_row, int start_column, int end_column, int downward, int rightward);
    // `keep`: leaving, the alternate screen stays as it is for the next switch that does not
    // clear it (mode 47); otherwise it is blank then.
    bool set_alternate_screen(bool on, bool keep = false);
    void pack_pen();
    void select_graphic_rendition(long const* arguments, int count);
    uint32_t pen_written(uint8_t character);
    uint32_t erase_written();
    uint16_t intern(Rendition const& rendition);
    uint16_t intern_anew(Rendition const& rendition, size_t hash);
    void compact_renditions();
    uint32_t cluster_entry(uint32_t const* chars);
    void compact_clusters();
    void take_over_written(std::span<uint8_t const> video, std::vector<uint32_t>& written);
    uint32_t plain_blank_written();
    bool cell_matches_stamp(size_t cell) const;
    char32_t shadow_entry(uint32_t const* codes, uint32_t const* written, uint8_t const* video, size_t column) const;
    void shadow_entries(uint32_t const* codes, uint32_t const* written, uint8_t const* video, char32_t* glyphs, size_t count) const;
    // m_written's rows are kept in any order, so that a scroll moves row numbers, not cells.
    uint32_t* written_at(int row_index, int column_index)
    {
        return m_written.data() + static_cast<size_t>(m_row_slots[static_cast<size_t>(row_index)]) * static_cast<size_t>(m_columns)
            + static_cast<size_t>(column_index);
    }
    uint32_t const* written_at(int row_index, int column_index) const
    {
        return m_written.data() + static_cast<size_t>(m_row_slots[static_cast<size_t>(row_index)]) * static_cast<size_t>(m_columns)
            + static_cast<size_t>(column_index);
    }
    size_t written_index(size_t cell) const
    {
        auto const columns = static_cast<size_t>(m_columns);
        return static_cast<size_t>(m_row_slots[cell / columns]) * columns + cell % columns;
    }
    void reset_row_slots();
    void shape_renditions();
    std::vector<uint32_t> const& blank_written_row();
    std::vector<uint32_t> linear_written() const;
    void set_linear_written(std::vector<uint32_t> const& written);
    void move_written(int dest_row, int dest_column, int src_row, int src_column, int height, int width);

    std::span<uint8_t> m_video; // the whole of what any size may use, or during a write its view
    std::span<uint8_t> m_pc_video; // the PC's, which m_video is outside a write
    // A write's screen, with room below it that line feeds move the screen down into instead of
    // moving every row up: a flood scrolls the whole screen at each of its lines.
    class ScrollingView;
    std::vector<uint8_t> m_scroll_video;
    size_t m_scroll_base { 0 }; // the screen's first row in m_scroll_video
    bool m_scroll_view { false };
    bool scroll_view_down(int lines);
    ReplySink m_replies;
    VTerm* m_vterm { nullptr };
    VTermState* m_state { nullptr };
    // libvterm's state layer's own parser callbacks, which the hooks pass every event on to; null
    // where the library could not be hooked, and then the parser feeds the state layer directly.
    struct StateParser;
    std::unique_ptr<StateParser> m_state_parser;
    PlainText m_plain_text;
    int m_rows;
    int m_columns;
    int m_resize_shift { 0 }; // rows a resize takes off the top, for libvterm's cursor
    bool m_scroll_tracking { false };
    // What libvterm does now moves lines up as a line feed does (a scroll of the whole main
    // screen then sends its top rows to the scrollback), and not as a deleted line does.
    bool m_line_feed { true };
    Scrolls m_scrolls;
    ParameterGuard m_parameter_guard;
    std::string m_guarded; // what the parser is given
    TextModes m_text_modes;
    bool m_utf8_whole { true }; // libvterm's UTF-8 decoder is between sequences
    std::array<RunCharacter, 256> m_run; // parse_run's characters beyond ASCII, decoded
    int m_glyph_row { -1 }; // of the last glyph put
    int m_glyph_width { 0 };
    int m_text_glyph_width { 0 }; // of the last glyph that text put
    bool m_glyph_combined { false }; // the last glyph put has combining characters
    // The last character text put, as its bytes, for REP; none after a combining character.
    std::array<char, 4> m_last_character {};
    uint8_t m_last_character_length { 0 };
    MouseModes m_mouse;
    bool m_focus_reports { false };
    std::optional<std::string> m_clipboard_write;
    int m_pixel_size_queries { 0 };
    std::string* m_collecting { nullptr };
    bool m_resetting { false };

    Rendition m_pen;
    // What DECSC (and modes 1048 and 1049) save beyond libvterm's own saved cursor, which DECRC
    // restores as xterm does: the character sets and the pen, and a cursor for each screen.
    struct SavedCursor {
        std::array<char, 4> designation { 'B', 'B', 'B', 'B' };
        int locking_shift { 0 };
        int row { 0 };
        int column { 0 };
        Rendition pen;
    };
    std::array<SavedCursor, 2> m_saved_cursors; // the main screen's, the alternate screen's
    uint8_t m_attribute { 0x07 };
    // The PC colours the pen's colours came to last: a colour change mostly leaves one of them.
    struct PcColour {
        Colour colour;
        int pc;
    };
    PcColour m_foreground_pc { {}, 7 };
    PcColour m_background_pc { {}, 0 };
    uint16_t m_pen_id { 0 }; // of m_pen in m_renditions, 0 until it is needed
    uint16_t m_erase_id { 0 }; // of what an erase leaves: the pen's background alone
    // Every rendition cells have, found by a hash of open addressing (0: an empty slot); entry 0
    // stands for none.
    std::vector<Rendition> m_renditions;
    std::vector<uint32_t> m_rendition_slots; // an id, and above it bits of its hash
    uint32_t m_rendition_generation { 0 }; // one more each time the ids are given anew
    std::array<std::pair<Rendition, uint16_t>, 256> m_recent_renditions {}; // id 0: none
    // Per cell: what the emulator last wrote there, as renditions() gives it.
    std::vector<uint32_t> m_written;
    std::vector<uint32_t> m_row_slots; // where in m_written each row is
    std::vector<uint32_t> m_blank_written_row; // m_written's of a row erased with the pen now
    // The sequences of more than one code point the shadow has, by index (0: none).
    std::vector<std::u32string> m_clusters;
    std::unordered_map<std::u32string, uint32_t> m_cluster_ids;
    Shadow m_shadow;

    bool m_alternate_screen { false };
    std::vector<uint8_t> m_saved_video;
    Shadow m_saved_shadow;
    bool m_alternate_kept { false }; // m_kept_video holds the alternate screen as mode 47 left it
    std::vector<uint8_t> m_kept_video;
    Shadow m_kept_shadow;
    std::vector<uint32_t> m_saved_written;
    std::vector<uint32_t> m_kept_written;

    int m_cursor_row { 0 };
    int m_cursor_column { 0 };
    bool m_cursor_visible { true };
    bool m_cursor_blink { true };
    ChildCursorShape m_cursor_shape { ChildCursorShape::Block };
    bool m_reverse_video { false };
    std::string m_title;
    bool m_title_changed { false };
    bool m_bell { false };
};

} // namespace host
