#include "host/shell/vterm_screen.h"

#include "host/ansi_colour.h"
#include "host/shell/byte_run.h"
#include "host/shell/utf8_character.h"
#include "host/character_width.h"
#include "pc/cp437.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vterm.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host {

namespace {

constexpr int default_foreground = 7;
constexpr int default_background = 0;

// The colour as the child named it, from libvterm's form of it.
Colour named_colour(VTermColor const& colour)
{
    if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour))
        return {};
    if (VTERM_COLOR_IS_INDEXED(&colour))
        return Colour::index(colour.indexed.idx);
    return Colour::of_rgb(colour.rgb.red, colour.rgb.green, colour.rgb.blue);
}

// The PC colour nearest to each of the 256 indexed colours, through libvterm's palette for
// those above 15.
std::array<uint8_t, 256> const& indexed_pc_colours(VTermState const* state)
{
    static auto const table = [state] {
        std::array<uint8_t, 256> out {};
        for (int index = 0; index < 256; ++index) {
            if (index < 16) {
                out[static_cast<size_t>(index)] = static_cast<uint8_t>(pc_from_ansi_colour(index));
                continue;
            }
            VTermColor colour;
            vterm_color_indexed(&colour, static_cast<uint8_t>(index));
            vterm_state_convert_color_to_rgb(state, &colour);
            out[static_cast<size_t>(index)] = static_cast<uint8_t>(
                nearest_pc_colour({ colour.rgb.red, colour.rgb.green, colour.rgb.blue }));
        }
        return out;
    }();
    return table;
}

// nearest_pc_colour, four colours at a time: every fourth colour of a flood is a true colour.
int nearest_pc(Colour colour)
{
#if defined(__SSE2__)
    // Red and green, then blue and 0, as pairs of 16 bits, whose squares and their sums one
    // instruction makes; the distance and the colour in one number, the colour low, as there.
    struct Palette {
        alignas(16) std::array<int16_t, 32> red_green;
        alignas(16) std::array<int16_t, 32> blue;
    };
    static constexpr Palette palette = [] {
        Palette out {};
        for (size_t pc = 0; pc < 16; ++pc) {
            out.red_green[pc * 2] = static_cast<int16_t>(pc_palette[pc].red);
            out.red_green[pc * 2 + 1] = static_cast<int16_t>(pc_palette[pc].green);
            out.blue[pc * 2] = static_cast<int16_t>(pc_palette[pc].blue);
        }
        return out;
    }();
    __m128i const red_green = _mm_set1_epi32(colour.value | colour.green << 16);
    __m128i const blue = _mm_set1_epi32(colour.blue);
    auto least = [](__m128i a, __m128i b) {
        __m128i const less = _mm_cmplt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(less, a), _mm_andnot_si128(less, b));
    };
    auto quarter = [&](int which) {
        auto const load = [which](std::array<int16_t, 32> const& values) {
            return _mm_load_si128(reinterpret_cast<__m128i const*>(values.data() + which * 8));
        };
        __m128i const first = _mm_sub_epi16(load(palette.red_green), red_green);
        __m128i const second = _mm_sub_epi16(load(palette.blue), blue);
        __m128i const distance = _mm_add_epi32(_mm_madd_epi16(first, first), _mm_madd_epi16(second, second));
        __m128i const colours = _mm_setr_epi32(which * 4, which * 4 + 1, which * 4 + 2, which * 4 + 3);
        return _mm_or_si128(_mm_slli_epi32(distance, 4), colours);
    };
    // Pairs first, so that the four wait on two steps rather than four.
    __m128i best = least(least(quarter(0), quarter(1)), least(quarter(2), quarter(3)));
    best = least(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(1, 0, 3, 2)));
    best = least(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(best) & 0x0F;
#else
    return nearest_pc_colour({ colour.value, colour.green, colour.blue });
#endif
}

int pc_colour(Colour colour, int fallback, VTermState const* state)
{
    switch (colour.kind) {
    case Colour::terminal_default:
        return fallback;
    case Colour::indexed:
    case Colour::numbered:
        return indexed_pc_colours(state)[colour.value];
    case Colour::rgb:
        break;
    }
    return nearest_pc(colour);
}

size_t rendition_hash(Rendition const& rendition)
{
    static_assert(sizeof(Rendition) == 14);
    // Two loads that overlap, each as wide as a register: a narrower copy first would wait for
    // its own store.
    uint64_t low = 0;
    uint64_t high = 0;
    std::memcpy(&low, &rendition, 8);
    std::memcpy(&high, reinterpret_cast<char const*>(&rendition) + sizeof(Rendition) - 8, 8);
    uint64_t h = (low ^ (high * 0x9E3779B97F4A7C15u)) * 0xC2B2AE3D27D4EB4Fu;
    return static_cast<size_t>(h ^ (h >> 29));
}

// Bits of a rendition's hash beside its id in the table's slot, above those that chose the slot
// (16 at most): most renditions a search passes need not be looked at.
uint32_t rendition_tag(size_t hash)
{
    return static_cast<uint32_t>(hash) & ~0xFFFFu;
}

// A letter and a combining mark that code page 437 has as one character.
struct Composition {
    char32_t base;
    char32_t mark;
    uint8_t code;
};

constexpr Composition compositions[] = {
    { 'C', 0x327, 0x80 },
    { 'u', 0x308, 0x81 },
    { 'e', 0x301, 0x82 },
    { 'a', 0x302, 0x83 },
    { 'a', 0x308, 0x84 },
    { 'a', 0x300, 0x85 },
    { 'a', 0x30A, 0x86 },
    { 'c', 0x327, 0x87 },
    { 'e', 0x302, 0x88 },
    { 'e', 0x308, 0x89 },
    { 'e', 0x300, 0x8A },
    { 'i', 0x308, 0x8B },
    { 'i', 0x302, 0x8C },
    { 'i', 0x300, 0x8D },
    { 'A', 0x308, 0x8E },
    { 'A', 0x30A, 0x8F },
    { 'E', 0x301, 0x90 },
    { 'o', 0x302, 0x93 },
    { 'o', 0x308, 0x94 },
    { 'o', 0x300, 0x95 },
    { 'u', 0x302, 0x96 },
    { 'u', 0x300, 0x97 },
    { 'y', 0x308, 0x98 },
    { 'O', 0x308, 0x99 },
    { 'U', 0x308, 0x9A },
    { 'a', 0x301, 0xA0 },
    { 'i', 0x301, 0xA1 },
    { 'o', 0x301, 0xA2 },
    { 'u', 0x301, 0xA3 },
    { 'n', 0x303, 0xA4 },
    { 'N', 0x303, 0xA5 },
};

// Close enough to show when the real character cannot be: the shadow still has that one.
struct BestFit {
    char32_t code_point;
    uint8_t code;
};

constexpr BestFit best_fits[] = {
    { 0x00F8, 0xED },
    { 0x03B2, 0xE1 },
    { 0x03BC, 0xE6 },
    { 0x2013, '-' },
    { 0x2014, '-' },
    { 0x2018, '\'' },
    { 0x2019, '\'' },
    { 0x201C, '"' },
    { 0x201D, '"' },
    { 0x20AC, 0xEE },
    { 0x2126, 0xEA },
    { 0x2205, 0xED },
    { 0x2208, 0xEE },
    { 0x2211, 0xE4 },
    { 0x2501, 0xC4 },
    { 0x2503, 0xB3 },
    { 0x250F, 0xDA },
    { 0x2513, 0xBF },
    { 0x2517, 0xC0 },
    { 0x251B, 0xD9 },
    { 0x2523, 0xC3 },
    { 0x252B, 0xB4 },
    { 0x2533, 0xC2 },
    { 0x253B, 0xC1 },
    { 0x254B, 0xC5 },
    { 0x256D, 0xDA },
    { 0x256E, 0xBF },
    { 0x256F, 0xD9 },
    { 0x2570, 0xC0 },
};

std::optional<uint8_t> composed(uint32_t const* chars)
{
    if (chars[1] == 0 || chars[2] != 0)
        return std::nullopt;
    for (auto const& c : compositions) {
        if (c.base == chars[0] && c.mark == chars[1])
            return c.code;
    }
    return std::nullopt;
}

uint8_t stand_in(char32_t code_point)
{
    auto it = std::lower_bound(std::begin(best_fits), std::end(best_fits), code_point,
        [](BestFit const& fit, char32_t value) { return fit.code_point < value; });
    if (it != std::end(best_fits) && it->code_point == code_point)
        return it->code;
    return '?';
}

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 when there is none.
inline size_t utf8_length(std::string_view text, char32_t& code_point)
{
    return utf8_character(reinterpret_cast<uint8_t const*>(text.data()), 0, text.size(), code_point);
}

// Up to the last character of code page 437 and the narrow ones after it: the byte a cell
// shows for each, with 0x100 where code page 437 has it, else its stand-in with 0x200; and
// with 0x400 where sure_width makes it narrow (none of them is wide), so that text looks each
// character up once.
constexpr char32_t covered = 0x2800;
constexpr uint16_t narrow_entry = 0x400;
static_assert([] {
    for (char32_t c = 0; c < covered; ++c) {
        if (surely_wide(c))
            return false;
    }
    return true;
}());
std::array<uint16_t, covered> const& cell_bytes()
{
    static std::array<uint16_t, covered> const table = [] {
        std::array<uint16_t, covered> t {};
        for (char32_t c = 0; c < covered; ++c) {
            auto const code = pc::unicode_to_cp437(c);
            t[c] = static_cast<uint16_t>((code ? 0x100 | *code : 0x200 | stand_in(c)) | (sure_width(c) == 1 ? narrow_entry : 0));
        }
        return t;
    }();
    return table;
}

// The pictographs (emoji mostly) beyond the first plane that floods of text are full of, and
// the widths libvterm gives them: its table is its own, so libvterm itself is asked, once.
constexpr char32_t first_pictograph = 0x1F300;
constexpr char32_t pictographs = 0x800;

int pictograph_width(char32_t code_point)
{
    static auto const packed = [] {
        std::array<uint8_t, pictographs / 4> widths {};
        VTerm* vterm = vterm_new(1, 8);
        vterm_set_utf8(vterm, 1);
        VTermState* state = vterm_obtain_state(vterm);
        vterm_state_reset(state, 1);
        for (char32_t c = 0; c < pictographs; ++c) {
            char text[5] = { '\r' };
            size_t const length = 1 + pc::encode_utf8(first_pictograph + c, text + 1);
            vterm_input_write(vterm, text, length);
            VTermPos cursor;
            vterm_state_get_cursorpos(state, &cursor);
            auto const width = static_cast<unsigned>(std::clamp(cursor.col, 0, 2));
            widths[c / 4] = static_cast<uint8_t>(widths[c / 4] | width << (c % 4 * 2));
        }
        vterm_free(vterm);
        return widths;
    }();
    char32_t const c = code_point - first_pictograph;
    return packed[c / 4] >> (c % 4 * 2) & 3;
}

// The width of a character the direct path may store, 0 for one only libvterm shows: those of
// sure_width, and the pictographs as libvterm shows them.
inline int stored_width(char32_t code_point)
{
    if (code_point - first_pictograph < pictographs)
        return pictograph_width(code_point);
    return sure_width(code_point);
}

std::optional<uint8_t> to_cp437(char32_t code_point)
{
    if (code_point >= covered)
        return std::nullopt;
    uint16_t const entry = cell_bytes()[code_point];
    if (!(entry & 0x100))
        return std::nullopt;
    return static_cast<uint8_t>(entry);
}

// Whether libvterm's UTF-8 decoder is between sequences after it took `bytes`.
bool ends_whole(char const* bytes, size_t length)
{
    if (length == 0)
        return false;
    size_t start = length - 1;
    while (start > 0 && length - start < 4 && (static_cast<uint8_t>(bytes[start]) & 0xC0) == 0x80)
        --start;
    if (static_cast<uint8_t>(bytes[start]) < 0x80)
        return start == length - 1;
    char32_t code_point;
    return utf8_length(std::string_view(bytes + start, length - start), code_point) == length - start;
}

// Whether the text that starts `bytes` ends between characters where libvterm's text ends, at
// the first control.
bool text_ends_whole(char const* bytes, size_t length)
{
    size_t const end = text_run_end(reinterpret_cast<uint8_t const*>(bytes), 0, length);
    return end == 0 || ends_whole(bytes, end);
}

size_t eaten_of(int eaten)
{
    return static_cast<size_t>(std::max(eaten, 0));
}

// A title goes out to the real terminal inside an escape sequence: only well-formed UTF-8 with
// no control character (C0, DEL or C1) may reach it.
std::string clean_title(std::string_view text)
{
    std::string title;
    while (!text.empty()) {
        char32_t code_point = 0;
        size_t length = utf8_length(text, code_point);
        if (length == 0) {
            text.remove_prefix(1);
            continue;
        }
        if (code_point >= 0x20 && !(code_point >= 0x7F && code_point < 0xA0))
            title.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return title;
}

} // namespace

// libvterm's state callbacks, forwarding to the screen that registered them.
struct VtermScreen::Callbacks {
    static VtermScreen& screen(void* user) { return *static_cast<VtermScreen*>(user); }

    static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user)
    {
        auto& s = screen(user);
        s.m_glyph_row = pos.row;
        s.m_glyph_width = info->width;
        s.m_glyph_combined = info->chars[1] != 0;
        uint32_t const code_point = info->chars[0];
        // Printable ASCII is nearly all a flood is made of: it is stored here, without the call.
        if (info->width == 1 && info->chars[1] == 0 && code_point - 0x20 < 0x5F
            && pos.row >= 0 && pos.row < s.m_rows && pos.col >= 0 && pos.col < s.m_columns) {
            auto const cell = static_cast<size_t>(pos.row * s.m_columns + pos.col);
            s.m_video[cell * 2] = static_cast<uint8_t>(code_point);
            s.m_video[cell * 2 + 1] = s.m_attribute;
            *s.written_at(pos.row, pos.col) = s.pen_written(static_cast<uint8_t>(code_point));
            if (s.m_shadow.rows[static_cast<size_t>(pos.row)])
                s.m_shadow.code_points[cell] = 0;
            return 1;
        }
        s.put_glyph(info->chars, info->width, pos.row, pos.col);
        return 1;
    }

    static int movecursor(VTermPos pos, VTermPos, int visible, void* user)
    {
        auto& s = screen(user);
        s.m_cursor_row = pos.row;
        s.m_cursor_column = pos.col;
        s.m_cursor_visible = visible != 0;
        return 1;
    }

    // Every scroll, of a line feed, an insertion or a deletion, comes here first: it is noted for
    // the renderer, then done as libvterm would do it.
    static int scrollrect(VTermRect rect, int downward, int rightward, void* user)
    {
        screen(user).note_scroll(rect.start_row, rect.end_row, rect.start_col, rect.end_col, downward, rightward);
        vterm_scroll_rect(rect, downward, rightward, moverect, erase, user);
        return 1;
    }

    static int moverect(VTermRect dest, VTermRect src, void* user)
    {
        screen(user).move_rect(dest.start_row, dest.start_col, src.start_row, src.start_col,
            dest.end_row - dest.start_row, dest.end_col - dest.start_col);
        return 1;
    }

    // libvterm calls this even for a plain scroll, so it may never be left out.
    static int erase(VTermRect rect, int, void* user)
    {
        screen(user).erase(rect.start_row, rect.end_row, rect.start_col, rect.end_col);
        return 1;
    }

    static int initpen(void* user)
    {
        auto& s = screen(user);
        s.m_pen = {}; // what DECSC saved stays, as in libvterm
        s.pack_pen();
        return 1;
    }

    // Only where the parser's events could not be seen first: the screen's own SGR reads all of
    // what libvterm reads and more, and keeps the pen DECSC saves.
    static int setpenattr(VTermAttr attribute, VTermValue* value, void* user)
    {
        auto& s = screen(user);
        if (s.m_state_parser)
            return 1;
        auto& pen = s.m_pen;
        switch (attribute) {
        case VTERM_ATTR_BOLD:
            pen.set(Rendition::bold, value->boolean != 0);
            break;
        case VTERM_ATTR_UNDERLINE:
            pen.underline = static_cast<Underline>(std::clamp(value->number, 0, 3));
            break;
        case VTERM_ATTR_ITALIC:
            pen.set(Rendition::italic, value->boolean != 0);
            break;
        case VTERM_ATTR_BLINK:
            pen.set(Rendition::blink, value->boolean != 0);
            break;
        case VTERM_ATTR_REVERSE:
            pen.set(Rendition::inverse, value->boolean != 0);
            break;
        case VTERM_ATTR_STRIKE:
            pen.set(Rendition::strike, value->boolean != 0);
            break;
        case VTERM_ATTR_FOREGROUND:
            pen.foreground = named_colour(value->color);
            break;
        case VTERM_ATTR_BACKGROUND:
            pen.background = named_colour(value->color);
            break;
        default:
            return 1;
        }
        s.pack_pen();
        return 1;
    }

    static int settermprop(VTermProp property, VTermValue* value, void* user)
    {
        auto& s = screen(user);
        switch (property) {
        case VTERM_PROP_CURSORVISIBLE:
            s.m_cursor_visible = value->boolean != 0;
            break;
        case VTERM_PROP_CURSORBLINK:
            s.m_cursor_blink = value->boolean != 0;
            break;
        case VTERM_PROP_CURSORSHAPE:
            s.m_cursor_shape = value->number == VTERM_PROP_CURSORSHAPE_UNDERLINE ? ChildCursorShape::Underline
                : value->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT               ? ChildCursorShape::BarLeft
                                                                                 : ChildCursorShape::Block;
            break;
        case VTERM_PROP_ALTSCREEN:
            return s.set_alternate_screen(value->boolean != 0) ? 1 : 0;
        case VTERM_PROP_TITLE:
            s.m_title = clean_title(value->string);
            s.m_title_changed = true;
            break;
        case VTERM_PROP_REVERSE:
            s.m_reverse_video = value->boolean != 0;
            break;
        default:
            break;
        }
        return 1;
    }

    // A resize that takes rows off the top moves libvterm's cursor up with them.
    static int resize(int, int, VTermPos* delta, void* user)
    {
        delta->row = -screen(user).m_resize_shift;
        return 1;
    }

    static int bell(void* user)
    {
        screen(user).m_bell = true;
        return 1;
    }

    static void output(char const* bytes, size_t length, void* user)
    {
        auto& s = screen(user);
        if (s.m_collecting)
            s.m_collecting->append(bytes, length);
        else if (s.m_replies)
            s.m_replies(std::string_view(bytes, length));
    }

    static VTermStateCallbacks const& table()
    {
        // libvterm keeps the pointer, so the table lives as long as the program.
        static VTermStateCallbacks const callbacks = [] {
            VTermStateCallbacks c {};
            c.putglyph = putglyph;
            c.movecursor = movecursor;
            c.scrollrect = scrollrect;
            c.moverect = moverect;
            c.erase = erase;
            c.initpen = initpen;
            c.setpenattr = setpenattr;
            c.settermprop = settermprop;
            c.bell = bell;
            c.resize = resize;
            return c;
        }();
        return callbacks;
    }
};

struct VtermScreen::StateParser {
    VTermParserCallbacks callbacks;
    void* user;

    // 0 (not handled) for a kind of event the state layer takes none of.
    template <auto member, class... Arguments>
    int pass(Arguments... arguments) const
    {
        auto function = callbacks.*member;
        return function ? function(arguments..., user) : 0;
    }
};

// libvterm's parser events, seen here before its state layer gets them: plain text is stored
// directly where that gives what the state layer would do, and the modes that decide it are
// followed; everything is passed on.
struct VtermScreen::ParserHooks {
    static VtermScreen& screen(void* user) { return *static_cast<VtermScreen*>(user); }
    static StateParser const& state(void* user) { return *screen(user).m_state_parser; }

    static int text(char const* bytes, size_t length, void* user)
    {
        return screen(user).parse_text(bytes, length);
    }

    static int control(unsigned char code, void* user)
    {
        // LF, VT, FF, IND and NEL.
        screen(user).m_line_feed = (code >= 0x0A && code <= 0x0C) || code == 0x84 || code == 0x85;
        int handled = state(user).pass<&VTermParserCallbacks::control>(code);
        screen(user).m_line_feed = true;
        screen(user).m_text_modes.note_control(code);
        return handled;
    }

    static int escape(char const* bytes, size_t length, void* user)
    {
        auto& s = screen(user);
        bool const decsc = length == 1 && bytes[0] == '7';
        bool const decrc = length == 1 && bytes[0] == '8';
        bool const ris = length == 1 && bytes[0] == 'c';
        if (decsc)
            s.save_cursor();
        // A full reset ends on the main screen, which it clears, as xterm's does.
        if (ris)
            s.set_alternate_screen(false);
        s.m_line_feed = length == 1 && (bytes[0] == 'D' || bytes[0] == 'E'); // IND, NEL
        int handled = state(user).pass<&VTermParserCallbacks::escape>(bytes, length);
        s.m_line_feed = true;
        s.m_text_modes.note_escape(bytes, length);
        if (decrc)
            s.restore_cursor();
        if (ris) {
            s.m_mouse = {};
            s.m_focus_reports = false;
            s.m_saved_cursors = {};
            s.m_last_character_length = 0;
            s.m_alternate_kept = false;
            s.m_utf8_whole = false; // whether a reset clears libvterm's decoder is its own affair
        }
        return handled;
    }

    static int csi(char const* leader, long const arguments[], int count, char const* intermediates,
        char command, void* user)
    {
        auto& s = screen(user);
        if (!intermediates || !intermediates[0]) {
            // A leader of one byte or none; the longer ones are nobody's here.
            char const lead = !leader || !leader[0] ? '\0' : leader[1] ? '\x7f' : leader[0];
            if (s.own_csi(lead, arguments, count, command))
                return 1;
        } else if (command == 'p' && intermediates[0] == '$' && !intermediates[1] && leader && leader[0] == '?'
            && !leader[1] && count == 1 && !CSI_ARG_IS_MISSING(arguments[0])
            && s.report_mode(CSI_ARG(arguments[0]))) {
            return 1; // DECRQM of a mode kept here
        }
        // SU scrolls as line feeds do; IL, DL and SD do not send lines to the scrollback.
        s.m_line_feed = command == 'S' && (!leader || !leader[0]) && (!intermediates || !intermediates[0]);
        int handled = state(user).pass<&VTermParserCallbacks::csi>(leader, arguments, count, intermediates, command);
        s.m_line_feed = true;
        s.m_text_modes.note_csi(leader, arguments, count, intermediates, command);
        return handled;
    }

    static int osc(char const* command, size_t length, void* user)
    {
        std::string_view text(command, length);
        if (text.substr(0, 3) == "52;") {
            // Clipboard writes go on to the real terminal; queries are never answered.
            if (auto write = clipboard_write(text))
                screen(user).m_clipboard_write = std::move(*write);
            return 1;
        }
        return state(user).pass<&VTermParserCallbacks::osc>(command, length);
    }

    static int dcs(char const* command, size_t length, void* user)
    {
        // DECRQSS for SGR: the pen is the screen's, libvterm's own never changes.
        if (std::string_view(command, length) == "$qm") {
            std::string sgr = rendition_sgr(screen(user).m_pen);
            screen(user).reply("\x1bP1$r" + sgr.substr(2) + "\x1b\\");
            return 1;
        }
        return state(user).pass<&VTermParserCallbacks::dcs>(command, length);
    }

    static int resize(int new_rows, int new_columns, void* user)
    {
        return state(user).pass<&VTermParserCallbacks::resize>(new_rows, new_columns);
    }

    // The screen being made keeps the state layer's callbacks and gets the parser's events.
    static VtermScreen* take_over(VTermParserCallbacks const* callbacks, void* user)
    {
        auto* s = being_made;
        if (!s || callbacks == &table)
            return nullptr;
        s->m_state_parser = std::make_unique<StateParser>(StateParser { *callbacks, user });
        return s;
    }

    static VTermParserCallbacks const table;
    // The screen whose state layer is being made, for the wrapper below.
    static thread_local VtermScreen* being_made;
};

VTermParserCallbacks const VtermScreen::ParserHooks::table = { text, control, escape, csi, osc, dcs, resize };
thread_local VtermScreen* VtermScreen::ParserHooks::being_made = nullptr;

} // namespace host

#ifdef HOST_VTERM_PARSER_WRAPPED
// libvterm's state layer gives the parser its callbacks through this call; the link wraps it
// (--wrap, possible because the library is linked in), so a screen's hooks go in between.
extern "C" void __real_vterm_parser_set_callbacks(VTerm* vterm, VTermParserCallbacks const* callbacks, void* user);

extern "C" void __wrap_vterm_parser_set_callbacks(VTerm* vterm, VTermParserCallbacks const* callbacks, void* user)
{
    using Hooks = host::VtermScreen::ParserHooks;
    if (auto* screen = Hooks::take_over(callbacks, user))
        __real_vterm_parser_set_callbacks(vterm, &Hooks::table, screen);
    else
        __real_vterm_parser_set_callbacks(vterm, callbacks, user);
}
#endif

namespace host {

VtermScreen::VtermScreen(std::span<uint8_t, default_cells * 2> video_memory, ReplySink replies, PlainText plain_text)
    : VtermScreen(video_memory, default_rows, default_columns, std::move(replies), plain_text)
{
}

VtermScreen::VtermScreen(std::span<uint8_t> video_memory, int rows, int columns, ReplySink replies, PlainText plain_text)
    : m_video(video_memory)
    , m_pc_video(video_memory)
    , m_replies(std::move(replies))
    , m_plain_text(plain_text)
    , m_rows(std::max(rows, 1))
    , m_columns(std::max(columns, 1))
{
    m_written.assign(cell_count(), 0);
    reset_row_slots();
    m_renditions.assign(1, Rendition {});
    m_clusters.assign(1, std::u32string {});
    shape_renditions();
    if (m_video.size() < cell_count() * 2)
        throw std::invalid_argument("video memory too small for the screen");
    shape_shadow(m_shadow);
    m_vterm = vterm_new(m_rows, m_columns);
    vterm_set_utf8(m_vterm, 1);
    vterm_output_set_callback(m_vterm, Callbacks::output, this);
    ParserHooks::being_made = this;
    m_state = vterm_obtain_state(m_vterm);
    ParserHooks::being_made = nullptr;
    vterm_state_set_callbacks(m_state, &Callbacks::table(), this);
    // The reset erases the whole screen, but what the screen shows now must stay.
    m_resetting = true;
    vterm_state_reset(m_state, 1);
    m_resetting = false;
    // Cells in the PC's own light grey on black show in the terminal's own colours, as if the
    // child had written them with the default pen: the screen taken over is mostly blanks the
    // host put there.
    take_over_written(m_video, m_written);
    reset_row_slots();
}

void VtermScreen::shape_renditions()
{
    // Room for every cell of both screens to differ before the unused are dropped; ids are 16
    // bits. Sized by the screen, not by all the memory it may grow into: the table is small.
    size_t const slots = std::min<size_t>(std::bit_ceil(4 * cell_count() + 128), 65536);
    if (m_rendition_slots.size() == slots)
        return;
    m_rendition_slots.assign(slots, 0);
    compact_renditions();
}

void VtermScreen::reset_row_slots()
{
    m_row_slots.resize(static_cast<size_t>(m_rows));
    for (size_t row = 0; row < m_row_slots.size(); ++row)
        m_row_slots[row] = static_cast<uint32_t>(row);
}

std::vector<uint32_t> VtermScreen::linear_written() const
{
    std::vector<uint32_t> out(cell_count());
    auto const columns = static_cast<size_t>(m_columns);
    for (size_t row = 0; row < m_row_slots.size(); ++row)
        std::copy_n(m_written.begin() + static_cast<std::ptrdiff_t>(m_row_slots[row] * columns), columns,
            out.begin() + static_cast<std::ptrdiff_t>(row * columns));
    return out;
}

void VtermScreen::set_linear_written(std::vector<uint32_t> const& written)
{
    m_written = written;
    reset_row_slots();
}

void VtermScreen::move_written(int dest_row, int dest_column, int src_row, int src_column, int height, int width)
{
    if (dest_column == 0 && src_column == 0 && width == m_columns) {
        // Whole rows: the moved rows take their sources' places and the rows left behind (erased
        // next) the places no longer used, which is a rotation of the rows between.
        auto const slots = m_row_slots.begin();
        int const first = std::min(dest_row, src_row);
        int const last = std::max(dest_row, src_row) + height; // one past
        int const by = src_row > dest_row ? src_row - dest_row : last - first - (dest_row - src_row);
        std::rotate(slots + first, slots + first + by, slots + last);
        return;
    }
    bool const downward = dest_row > src_row;
    for (int k = 0; k < height; ++k) {
        int const offset = downward ? height - 1 - k : k;
        std::memmove(written_at(dest_row + offset, dest_column), written_at(src_row + offset, src_column),
            static_cast<size_t>(width) * sizeof(uint32_t));
    }
}

// A blank as the host puts it: the PC's light grey on black, shown in the terminal's own colours.
uint32_t VtermScreen::plain_blank_written()
{
    return static_cast<uint32_t>(intern(Rendition {})) << 16 | 0x0700u | ' ';
}

void VtermScreen::take_over_written(std::span<uint8_t const> video, std::vector<uint32_t>& written)
{
    uint32_t const plain = static_cast<uint32_t>(intern(Rendition {})) << 16;
    written.assign(cell_count(), 0);
    for (size_t cell = 0; cell < written.size(); ++cell) {
        if (video[cell * 2 + 1] == 0x07)
            written[cell] = plain | 0x0700u | video[cell * 2];
    }
}

VtermScreen::~VtermScreen()
{
    vterm_free(m_vterm);
}

class VtermScreen::ScrollingView {
public:
    // A short write, a key's echo, is not worth the copies.
    static constexpr size_t least_write = 512;

    ScrollingView(VtermScreen& screen, size_t length)
        : m_screen(length >= least_write ? &screen : nullptr)
    {
        if (!m_screen)
            return;
        auto const bytes = screen.cell_count() * 2;
        screen.m_scroll_video.resize(bytes * 2);
        std::memcpy(screen.m_scroll_video.data(), screen.m_pc_video.data(), bytes);
        screen.m_scroll_base = 0;
        screen.m_video = std::span(screen.m_scroll_video.data(), bytes);
        screen.m_scroll_view = true;
    }
    ~ScrollingView()
    {
        if (!m_screen)
            return;
        std::memcpy(m_screen->m_pc_video.data(), m_screen->m_video.data(), m_screen->m_video.size());
        m_screen->m_video = m_screen->m_pc_video;
        m_screen->m_scroll_view = false;
    }
    ScrollingView(ScrollingView const&) = delete;
    ScrollingView& operator=(ScrollingView const&) = delete;

private:
    VtermScreen* m_screen;
};

// The screen's rows move up by `lines`, as the view moving down: the rows it leaves at the bottom
// hold what was there before, for the erase that follows every scroll.
bool VtermScreen::scroll_view_down(int lines)
{
    if (!m_scroll_view || lines <= 0 || lines >= m_rows)
        return false;
    auto const row_bytes = static_cast<size_t>(m_columns) * 2;
    auto const rows = static_cast<size_t>(m_rows);
    auto const room = m_scroll_video.size() / row_bytes;
    uint8_t* base = m_scroll_video.data();
    if (m_scroll_base + rows + static_cast<size_t>(lines) > room) {
        // Out of room below: the rows that stay go back to the top, once every screenful or so.
        std::memmove(base, m_video.data() + static_cast<size_t>(lines) * row_bytes, (rows - static_cast<size_t>(lines)) * row_bytes);
        m_scroll_base = 0;
    } else {
        m_scroll_base += static_cast<size_t>(lines);
    }
    m_video = std::span(base + m_scroll_base * row_bytes, rows * row_bytes);
    return true;
}

void VtermScreen::write(std::string_view child_output)
{
    if (child_output.empty())
        return;
    ScrollingView const view(*this, child_output.size());
    auto bytes = m_parameter_guard.pass(child_output, m_guarded);
    if (bytes.data() != m_guarded.data())
        m_guarded.assign(bytes);
    // A NUL, which the parser passes over in every state, ends each text inside the buffer:
    // libvterm's decoder can give one character more than the bytes it is handed (U+FFFD before
    // a character that breaks a sequence), and at the buffer's end writes it past its array.
    m_guarded.push_back('\0');
    auto const sequences = m_parameter_guard.sgr_sequences();
    if (m_plain_text == PlainText::through_emulator || sequences.empty() || !m_state_parser) {
        vterm_input_write(m_vterm, m_guarded.data(), m_guarded.size());
        return;
    }
    // SGR is read here past libvterm's parser, which would only hand it back: most of a
    // coloured flood is SGR. The words between are stored here too, while plain ASCII between
    // two of them is followed by more text, so that libvterm's cursor is moved once for them all.
    size_t from = 0;
    Words words;
    for (size_t i = 0; i < sequences.size(); ++i) {
        auto const& [start, end, first, count, after_words, quick, change] = sequences[i];
        auto const printable = [](char c) { return static_cast<uint8_t>(c) - 0x20u < 0x5Fu; };
        bool const stored = i > 0 && after_words && printable(m_guarded[end])
            && store_word(words, m_guarded.data() + from, start - from);
        if (!stored) {
            end_words(words);
            write_parsed(m_guarded.data() + from, start - from);
        }
        if (quick)
            change_pen(change);
        else if (count > 0)
            select_graphic_rendition(m_parameter_guard.sgr_arguments(sequences[i]), static_cast<int>(count));
        else
            direct_sgr(std::string_view(m_guarded).substr(start + 2, end - start - 3));
        from = end;
    }
    end_words(words);
    vterm_input_write(m_vterm, m_guarded.data() + from, m_guarded.size() - from);
}

// Plain ASCII with an SGR on each side, the parser between sequences there, and text after it:
// nothing in it is for libvterm, which has only its cursor to move. Up to two columns before the
// margin, as parse_text stores it; false, with nothing stored, past that.
bool VtermScreen::store_word(Words& words, char const* text, size_t length)
{
    if (m_plain_text != PlainText::direct || !m_text_modes.plain())
        return false;
    if (!words.open) {
        VTermPos cursor;
        vterm_state_get_cursorpos(m_state, &cursor);
        VTermLineInfo const* line = vterm_state_get_lineinfo(m_state, cursor.row);
        int const width = line && line->doublewidth ? m_columns / 2 : m_columns;
        words = { cursor.row, cursor.col, std::max(width - 2 - cursor.col, 0), 0, true };
    }
    if (length > static_cast<size_t>(words.room))
        return false;
    put_plain(words.row, words.column + words.moved, text, length);
    words.moved += static_cast<int>(length);
    words.room -= static_cast<int>(length);
    return true;
}

void VtermScreen::end_words(Words& words)
{
    if (words.moved > 0) {
        long const forward[] = { words.moved };
        m_state_parser->pass<&VTermParserCallbacks::csi>(nullptr, forward, 1, nullptr, 'C'); // CUF
    }
    words = {};
}

// libvterm given bytes up to an SGR: the SGR's ESC made the NUL that ends them for the while.
void VtermScreen::write_parsed(char* from, size_t length)
{
    if (length == 0)
        return;
    char const escape = from[length];
    from[length] = '\0';
    vterm_input_write(m_vterm, from, length + 1);
    from[length] = escape;
}

// The parameters as libvterm's parser makes them (a colon marks the one before it as having more).
void VtermScreen::direct_sgr(std::string_view parameters)
{
    auto const change_of = [parameters] {
        std::array<long, 16> arguments {};
        size_t count = 0;
        arguments[0] = CSI_ARG_MISSING;
        for (char c : parameters) {
            long& argument = arguments[count];
            if (c >= '0' && c <= '9') {
                if (argument == CSI_ARG_MISSING)
                    argument = 0;
                argument = argument * 10 + (c - '0');
                continue;
            }
            if (c == ':')
                argument |= CSI_ARG_FLAG_MORE;
            if (++count == arguments.size())
                return PenChange {}; // the guard leaves no more than fit
            arguments[count] = CSI_ARG_MISSING;
        }
        return pen_change(arguments.data(), static_cast<int>(count + 1));
    };
    // Read in whole words below: the bytes past these, to 24, are in m_guarded or a copy.
    std::array<char, 24> copy {};
    char const* bytes = parameters.data();
    if (m_guarded.data() + m_guarded.size() - bytes < std::ssize(copy)) {
        std::memcpy(copy.data(), bytes, std::min(parameters.size(), copy.size()));
        bytes = copy.data();
    }
    PenChange change;
    change_pen(quick_change(bytes, parameters.size(), change) ? change : change_of());
}

size_t VtermScreen::parameter_run(char const* parameters)
{
    return short_byte_run_end<0x30, 0x3B>(reinterpret_cast<uint8_t const*>(parameters));
}

// The common form, as a flood of colours has it: no more than short_sgr bytes, ';' alone
// between the parameters and none of more than three digits. Each parameter's change is laid
// over those before it as a mask, without a branch on which: there is one for the colours by
// number only.
bool VtermScreen::quick_change(char const* parameters, size_t length, PenChange& change)
{
    if (std::endian::native != std::endian::little || length > short_sgr)
        return false;
    // Each parameter's change, from the general reading; one to a cache line's half, which is
    // measurably quicker to read than the 28 bytes each takes.
    constexpr int no_change = 108; // above the last SGR of one parameter
    struct alignas(32) Aligned {
        PenChange change;
    };
    static auto const changes = [] {
        std::array<Aligned, no_change + 1> out {};
        for (long value = 0; value < no_change; ++value)
            out[static_cast<size_t>(value)].change = pen_change(&value, 1);
        return out;
    }();
    // The reset, a third of a coloured flood's: its change is the first parameter's alone.
    if (length == 0 || (length == 1 && parameters[0] == '0')) {
        change = changes[0].change;
        return true;
    }
    uint32_t const in = (1u << length) - 1;
#if defined(__SSE2__)
    __m128i const loaded = _mm_loadu_si128(reinterpret_cast<__m128i const*>(parameters));
    auto const where = [&](char c) { return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(loaded, _mm_set1_epi8(c)))) & in; };
    uint32_t separators = where(';') | (in + 1); // the end as one
    bool const others = where(':') != 0;
#else
    uint32_t separators = in + 1;
    bool others = false;
    for (size_t at = 0; at < length; ++at) {
        separators |= uint32_t { parameters[at] == ';' } << at;
        others |= parameters[at] == ':';
    }
#endif
    uint32_t const digits = ~separators & in;
    // Sixteen separators would be one more than libvterm keeps, which the guard must take out.
    if (others || (digits & digits >> 1 & digits >> 2 & digits >> 3) != 0 || (length == 16 && digits == 0))
        return false;
    static constexpr std::array<int, 4> hundreds { 0, 1, 10, 100 };
    static constexpr std::array<int, 4> tens { 0, 0, 1, 10 };
    static constexpr std::array<int, 4> ones { 0, 0, 0, 1 };
    uint32_t from = 0;
    auto next = [&] {
        auto const end = static_cast<uint32_t>(std::countr_zero(separators));
        separators &= separators - 1;
        auto const digit = [&](uint32_t at) { return static_cast<uint8_t>(parameters[at]) - int { '0' }; };
        uint32_t const size = end - from;
        int const value = digit(from) * hundreds[size] + digit(from + 1) * tens[size] + digit(from + 2) * ones[size];
        from = end + 1;
        return value;
    };
    std::array<uint64_t, 2> value {};
    std::array<uint64_t, 2> mask {};
    // 38, 48 and 58: the colour at bytes 0, 4 and 8, the second word from byte 6.
    auto set_colour = [&](int parameter, Colour colour) {
        uint32_t bytes;
        std::memcpy(&bytes, &colour, 4);
        uint64_t const word = bytes;
        auto set = [&](size_t at, uint64_t field, uint64_t colour_bits) {
            value[at] = (value[at] & ~field) | colour_bits;
            mask[at] |= field;
        };
        if (parameter == 38) {
            set(0, 0xFFFFFFFF, word);
        } else if (parameter == 48) {
            set(0, uint64_t { 0xFFFFFFFF } << 32, word << 32);
            set(1, 0xFFFF, word >> 16);
        } else {
            set(1, uint64_t { 0xFFFFFFFF } << 16, word << 16);
        }
    };
    auto three_more = [&] {
        uint32_t const after_one = separators & (separators - 1);
        return (after_one & (after_one - 1)) != 0;
    };
    while (separators != 0) {
        int const parameter = next();
        if (parameter == 38 || parameter == 48 || parameter == 58) {
            if (separators == 0)
                break;
            int const kind = next();
            if (kind == 5 && separators != 0) {
                int const index = next();
                if (index <= 255)
                    set_colour(parameter, Colour::by_number(index));
            } else if (kind == 2 && three_more()) {
                int const red = std::min(next(), 255);
                int const green = std::min(next(), 255);
                set_colour(parameter, Colour::of_rgb(red, green, std::min(next(), 255)));
            } else if (kind == 2 || kind == 5) {
                break; // the rest is taken for the colour that it does not make
            }
            continue;
        }
        auto const& next_change = changes[static_cast<size_t>(std::min(parameter, no_change))].change;
        value = next_change.blend(value);
        auto const next_mask = PenChange::words(next_change.mask);
        mask = { mask[0] | next_mask[0], mask[1] | next_mask[1] };
    }
    PenChange::store(change.value, value);
    PenChange::store(change.mask, mask);
    return true;
}

std::string_view VtermScreen::ParameterGuard::pass(std::string_view bytes, std::string& scratch)
{
    // libvterm keeps 16 parameters; the 16th separator would write a 17th.
    constexpr int most_separators = 15;
    constexpr int most_digits = 18;
    size_t kept_to = 0; // bytes before this are in scratch, when it is used
    bool cut = false;
    m_sgr_count = 0;
    m_sgr_arguments.clear();
    m_sgr_start = std::string_view::npos; // one begun before is libvterm's to finish
    size_t after_sgr = std::string_view::npos; // where the last SGR the pass read whole ends
    for (size_t at = 0; at < bytes.size(); ++at) {
        if (m_state == State::text) {
            // Text and controls leave the parser where it is until an ESC. Printable ASCII since
            // the last SGR (words between colour changes, most likely) is told to the screen.
            size_t escape = byte_run_end<0x20, 0x7E>(reinterpret_cast<uint8_t const*>(bytes.data()), at, bytes.size());
            bool const printable = escape < bytes.size() && bytes[escape] == '\x1b';
            if (!printable)
                escape = bytes.find('\x1b', escape);
            if (escape == std::string_view::npos)
                break;
            bool const words = printable && at == after_sgr;
            at = escape;
            // A whole CSI sequence of plain parameters, a colour change most likely, in one go:
            // its parameters read as they pass, as libvterm's parser reads them (a colon marks
            // the one before it as having more).
            size_t end = at + 2;
            if (end < bytes.size() && bytes[at + 1] == '[') {
                // A short one, most of a flood's, read here where there is room to read it whole.
                constexpr size_t room = short_sgr + 3;
                bool const whole = end + room <= bytes.size();
                end = whole ? end + parameter_run(bytes.data() + end)
                            : byte_run_end<0x30, 0x3B>(reinterpret_cast<uint8_t const*>(bytes.data()), end, bytes.size());
                size_t const length = end - (at + 2);
                if (end < bytes.size() && bytes[end] == 'm' && length <= short_sgr) {
                    // Read into its place: a copy would wait on the change's stores.
                    Sgr& sgr = next_sgr();
                    sgr.start = at;
                    sgr.end = end + 1;
                    sgr.first = 0;
                    sgr.count = 0;
                    sgr.after_words = words;
                    sgr.quick = whole && quick_change(bytes.data() + at + 2, length, sgr.change);
                    // Past 15 bytes there may be more separators than libvterm keeps: those
                    // the guard takes out.
                    if (sgr.quick || length < 16) {
                        ++m_sgr_count;
                        after_sgr = end + 1;
                        m_sgr_start = std::string_view::npos;
                        at = end;
                        continue;
                    }
                }
                end = at + 2;
                auto const first = m_sgr_arguments.size();
                int separators = 0;
                int digits = 0; // none: the parameter is missing
                long argument = 0;
                auto const parameter = [&] { return digits > 0 ? argument : long { CSI_ARG_MISSING }; };
                for (; end < bytes.size(); ++end) {
                    // Below 10 a digit, then ':' and ';'.
                    unsigned const value = static_cast<uint8_t>(bytes[end]) - unsigned { '0' };
                    if (value <= 9) {
                        if (digits == most_digits)
                            break;
                        ++digits;
                        argument = argument * 10 + value;
                    } else if (value - 10 <= 1 && separators < most_separators) {
                        ++separators;
                        m_sgr_arguments.push_back(value == 10 ? parameter() | CSI_ARG_FLAG_MORE : parameter());
                        digits = 0;
                        argument = 0;
                    } else {
                        break;
                    }
                }
                if (end < bytes.size() && bytes[end] >= 0x40 && bytes[end] <= 0x7E) {
                    if (bytes[end] == 'm') {
                        m_sgr_arguments.push_back(parameter());
                        note_sgr({ at, end + 1, static_cast<uint32_t>(first),
                            static_cast<uint32_t>(m_sgr_arguments.size() - first), words, false, {} });
                        after_sgr = end + 1;
                    } else {
                        m_sgr_arguments.resize(first);
                    }
                    m_sgr_start = std::string_view::npos;
                    at = end;
                    continue;
                }
                m_sgr_arguments.resize(first);
            }
        }
        if (m_state == State::csi_parameters) {
            // The digits and separators of a colour, most of a coloured flood, while none goes.
            for (; at < bytes.size(); ++at) {
                char const p = bytes[at];
                if (p >= '0' && p <= '9' && m_separators <= most_separators && m_digits < most_digits) {
                    ++m_digits;
                } else if ((p == ';' || p == ':') && m_separators < most_separators) {
                    ++m_separators;
                    m_digits = 0;
                } else {
                    break;
                }
            }
            if (at == bytes.size())
                break;
        }
        auto c = static_cast<uint8_t>(bytes[at]);
        // As libvterm's parser takes them in every state.
        if (c < 0x20 || c == 0x7F)
            m_sgr_start = std::string_view::npos; // inside a sequence, even a control is libvterm's
        if (c == 0x00 || c == 0x7F)
            continue;
        if (c == 0x18 || c == 0x1A) { // CAN, SUB
            m_state = State::text;
            continue;
        }
        if (c == 0x1B) {
            if (m_state == State::text)
                m_sgr_start = at;
            m_state = m_state == State::string ? State::escape_in_string : State::escape;
            continue;
        }
        if (c == 0x07 && m_state == State::string) {
            m_state = State::text;
            continue;
        }
        if (c < 0x20)
            continue;
        bool drop = false;
        switch (m_state) {
        case State::text:
            break;
        case State::string:
            break;
        case State::escape_in_string:
            if (c == '\\') {
                m_state = State::text;
                break;
            }
            m_state = State::escape;
            [[fallthrough]];
        case State::escape:
            if (c != '[' || m_sgr_start + 1 != at)
                m_sgr_start = std::string_view::npos;
            if (c == 'P' || c == ']')
                m_state = State::string;
            else if (c == '[')
                m_state = State::csi_leader;
            else if (c >= 0x30 && c <= 0x7E)
                m_state = State::text;
            // an intermediate, or a byte libvterm leaves the escape waiting on
            break;
        case State::csi_leader:
            if (c >= 0x3C && c <= 0x3F) {
                m_sgr_start = std::string_view::npos;
                break;
            }
            m_state = State::csi_parameters;
            m_separators = 0;
            m_digits = 0;
            [[fallthrough]];
        case State::csi_parameters:
            if (c >= '0' && c <= '9') {
                // More digits than a long holds would overflow it.
                drop = m_separators > most_separators || ++m_digits > most_digits;
                break;
            }
            if (c == ':' || c == ';') {
                if (m_separators <= most_separators)
                    ++m_separators;
                m_digits = 0;
                drop = m_separators > most_separators;
                break;
            }
            m_state = State::csi_intermediates;
            [[fallthrough]];
        case State::csi_intermediates:
            if (c < 0x20 || c > 0x2F) {
                m_state = State::text; // the final byte, or one that ends the sequence unfinished
                if (c == 'm' && m_sgr_start != std::string_view::npos)
                    note_sgr({ m_sgr_start, at + 1, 0, 0, false, false, {} });
            }
            m_sgr_start = std::string_view::npos;
            break;
        }
        if (drop)
            m_sgr_start = std::string_view::npos;
        if (drop) {
            if (!cut)
                scratch.clear();
            scratch.append(bytes.substr(kept_to, at - kept_to));
            kept_to = at + 1;
            cut = true;
        }
    }
    if (!cut)
        return bytes;
    m_sgr_count = 0; // found where the bytes were before the cut
    scratch.append(bytes.substr(kept_to));
    return scratch;
}

bool VtermScreen::TextModes::plain() const
{
    auto set = static_cast<size_t>(locking_shift);
    return single_shift == 0 && ascii_set[set] && !in_sequence[set] && !insert && !origin;
}

void VtermScreen::TextModes::note_control(unsigned char code)
{
    switch (code) {
    case 0x0E: // LS1
        locking_shift = 1;
        break;
    case 0x0F: // LS0
        locking_shift = 0;
        break;
    case 0x8E: // SS2
        single_shift = 2;
        break;
    case 0x8F: // SS3
        single_shift = 3;
        break;
    default:
        break;
    }
}

void VtermScreen::TextModes::note_escape(char const* bytes, size_t length)
{
    if (length == 0)
        return;
    switch (bytes[0]) {
    case '(':
    case ')':
    case '*':
    case '+': {
        if (length != 2)
            return;
        // Line drawing and UK; libvterm ignores the rest. None of the three keeps a sequence.
        auto set = static_cast<size_t>(bytes[0] - '(');
        if (bytes[1] == 'B' || bytes[1] == '0' || bytes[1] == 'A') {
            ascii_set[set] = bytes[1] == 'B';
            in_sequence[set] = false;
            designation[set] = bytes[1];
        }
        return;
    }
    case 'n': // LS2
        locking_shift = 2;
        return;
    case 'o': // LS3
        locking_shift = 3;
        return;
    case 'c': // RIS
        *this = {};
        return;
    default:
        return;
    }
}

void VtermScreen::TextModes::note_csi(
    char const* leader, long const* arguments, int count, char const* intermediates, char command)
{
    // SM and RM as libvterm takes them: the first mode only, no intermediate.
    if ((command != 'h' && command != 'l') || (intermediates && intermediates[0]) || count < 1
        || CSI_ARG_IS_MISSING(arguments[0]))
        return;
    bool on = command == 'h';
    long mode = CSI_ARG(arguments[0]);
    if (!leader || !leader[0]) {
        if (mode == 4) // IRM
            insert = on;
    } else if (leader[0] == '?' && !leader[1]) {
        if (mode == 6) // DECOM
            origin = on;
    }
}

int VtermScreen::state_text(char const* from, size_t count)
{
    // The set whose decoder libvterm uses: the single shift's, G_L's for ASCII, else its own
    // UTF-8 decoder for the high half.
    int set = m_text_modes.single_shift ? m_text_modes.single_shift
        : static_cast<uint8_t>(from[0]) < 0x80 ? m_text_modes.locking_shift
                                                : -1;
    m_glyph_row = -1;
    int eaten = m_state_parser->pass<&VTermParserCallbacks::text>(from, count);
    // A character of negative width (a C1 control sent as UTF-8) moves libvterm's cursor
    // left, off the screen at the first column, where its tab stops and scrolls reach outside
    // their arrays: it is put back in the first column.
    VTermPos cursor;
    vterm_state_get_cursorpos(m_state, &cursor);
    if (cursor.col < 0) {
        long const first[] = { 1 };
        m_state_parser->pass<&VTermParserCallbacks::csi>(nullptr, first, 1, nullptr, 'G'); // CHA
    }
    if (set >= 0 && eaten > 0)
        m_text_modes.in_sequence[static_cast<size_t>(set)]
            = static_cast<uint8_t>(from[eaten - 1]) >= 0x80 && !ends_whole(from, static_cast<size_t>(eaten));
    if (set < 0 && eaten > 0)
        m_utf8_whole = ends_whole(from, static_cast<size_t>(eaten));
    if (m_glyph_row >= 0) {
        // A single shift ends with a glyph, and REP repeats the last one.
        m_text_glyph_width = m_glyph_width;
        m_text_modes.single_shift = 0;
        note_last_character(from, static_cast<size_t>(std::max(eaten, 0)));
    }
    return eaten;
}

bool VtermScreen::Text::ends_whole()
{
    if (!whole)
        whole = text_ends_whole(bytes, length);
    return *whole;
}

int VtermScreen::parse_text(char const* bytes, size_t length)
{
    Text text { bytes, length, static_cast<uint8_t>(bytes[0]) >= 0x80, std::nullopt };
    size_t done = 0;
    for (;;) {
        bool more = false;
        done += parse_run(bytes + done, length - done, text, more);
        if (!more || done >= length)
            return static_cast<int>(done);
    }
}

// A run of text the direct path may store and the characters after it that only libvterm
// shows, which it takes with the run's last: the bytes taken, and in `more` whether the text
// after them is to come here in turn.
//
// libvterm decodes each text it is handed with the decoder its first byte chooses, which keeps
// a character the text ends inside of. Handed over in parts, the text leaves the decoders as
// it would whole: each part starts where the decoder of its first byte is between sequences,
// and where the text's end is inside a character, with a byte of the class of the text's first.
size_t VtermScreen::parse_run(char const* bytes, size_t length, Text& text, bool& more)
{
    // Shorter runs cost more to hand over in pieces than libvterm takes for them.
    constexpr size_t shortest_run = 4;
    // A run of characters of width 1 or 2: its bytes, its characters, and whether all are ASCII.
    // Beyond ASCII its characters are decoded once, into m_run, as put_text stores them.
    size_t run = byte_run_end<0x20, 0x7E>(reinterpret_cast<uint8_t const*>(bytes), 0, length);
    size_t characters = run;
    bool any_wide = false;
    size_t wide_count = 0; // of the characters before the last
    bool last_wide = false;
    bool const ascii_only_scan = m_plain_text == PlainText::through_emulator || !m_text_modes.plain();
    if (!ascii_only_scan && run < length && static_cast<uint8_t>(bytes[run]) >= 0x80 && characters < m_run.size()) {
        auto const& cells = cell_bytes();
        for (size_t i = 0; i < run; ++i)
            m_run[i] = { static_cast<uint8_t>(bytes[i]), static_cast<uint8_t>(bytes[i]), false, false, 1 };
        while (run < length && characters < m_run.size()) {
            // ASCII too, as the table has it (controls end the run as characters of no
            // width): in mixed text a branch on it is a guess at every blank.
            char32_t code_point = 0;
            size_t const size = utf8_length(std::string_view(bytes + run, length - run), code_point);
            // libvterm's decoder takes what is not UTF-8 by how the text was handed to it,
            // which the direct path changes: such text is all its own.
            if (size == 0)
                return eaten_of(state_text(bytes, length));
            uint16_t entry = 0;
            int width = 1;
            if (code_point < covered) {
                entry = cells[code_point];
                if (!(entry & narrow_entry))
                    break;
            } else {
                width = stored_width(code_point);
                if (width == 0)
                    break;
                entry = width == 2 ? '?' : 0x200 | stand_in(code_point);
            }
            RunCharacter const character { code_point, static_cast<uint8_t>(entry), !(entry & 0x100), width == 2, static_cast<uint8_t>(size) };
            wide_count += last_wide;
            last_wide = character.wide;
            any_wide = any_wide || last_wide;
            m_run[characters] = character;
            run += size;
            ++characters;
        }
    }
    bool const ascii = run == characters;
    // The characters after the run that only libvterm shows.
    size_t theirs = ascii_only_scan ? length : run;
    while (theirs < length && static_cast<uint8_t>(bytes[theirs]) >= 0x80) {
        char32_t code_point = 0;
        size_t const size = utf8_length(std::string_view(bytes + theirs, length - theirs), code_point);
        if (size == 0)
            return eaten_of(state_text(bytes, length));
        if (stored_width(code_point) != 0)
            break;
        // A C1 control sent as UTF-8 has a negative width in libvterm, which moves the cursor
        // off the screen until its text ends: such text is handed over whole.
        if (code_point >= 0x80 && code_point < 0xA0) {
            theirs = length;
            break;
        }
        theirs += size;
    }
    // Whether the text after `theirs` comes here again, after what libvterm is handed from `start`.
    auto split = [&](size_t start) {
        if (theirs >= length || theirs == 0)
            return false;
        auto const next = static_cast<uint8_t>(bytes[theirs]);
        if (next < 0x20 || next == 0x7F)
            return false;
        bool const high = next >= 0x80;
        if (high == (static_cast<uint8_t>(bytes[start]) >= 0x80))
            return true; // the decoder that takes the part before, left between sequences
        bool const between = high ? m_utf8_whole : !m_text_modes.in_sequence[static_cast<size_t>(m_text_modes.locking_shift)];
        return between && (high == text.high || text.ends_whole());
    };
    auto hand_over = [&](size_t start) {
        more = split(start);
        size_t const count = (more ? theirs : length) - start;
        auto const eaten = eaten_of(state_text(bytes + start, count));
        more = more && eaten == count;
        return start + eaten;
    };
    if (characters < shortest_run || ascii_only_scan)
        return hand_over(0);
    // libvterm's UTF-8 decoder left inside a sequence would make the next character U+FFFD.
    if (!ascii && !m_utf8_whole)
        return eaten_of(state_text(bytes, length));
    size_t last = run - 1; // the run's last character, which libvterm is handed first
    while ((static_cast<uint8_t>(bytes[last]) & 0xC0) == 0x80)
        --last;
    if ((static_cast<uint8_t>(bytes[last]) >= 0x80) != text.high && !text.ends_whole())
        return eaten_of(state_text(bytes, length));
    // A line end may be pending only at the margin or, after a wide character, a column before
    // it: there one character goes through libvterm, which wraps it. Elsewhere the stretch up to
    // two columns before the margin is stored here. The run's last character goes through
    // libvterm too, so that a combining mark or REP after it finds it there.
    size_t done = 0;
    size_t done_characters = 0;
    size_t left = characters;
    while (left > 1) {
        VTermPos cursor;
        vterm_state_get_cursorpos(m_state, &cursor);
        VTermLineInfo const* line = vterm_state_get_lineinfo(m_state, cursor.row);
        int width = line && line->doublewidth ? m_columns / 2 : m_columns;
        auto const room = static_cast<size_t>(std::max(width - 2 - cursor.col, 0));
        auto count = std::min(left - 1, room);
        size_t columns = count;
        // All but the last in those columns at once, or else as many as fit.
        if (any_wide && left - 1 + wide_count <= room) {
            count = left - 1;
            columns = left - 1 + wide_count;
            wide_count = 0;
        } else if (any_wide) {
            columns = 0;
            count = 0;
            while (count < left - 1) {
                size_t const takes = m_run[done_characters + count].wide ? 2 : 1;
                if (columns + takes > room)
                    break;
                columns += takes;
                ++count;
            }
            wide_count -= columns - count;
        }
        if (count == 0) {
            size_t const first = ascii ? 1 : m_run[done_characters].size;
            if (any_wide && m_run[done_characters].wide)
                --wide_count;
            if (state_text(bytes + done, first) != static_cast<int>(first))
                return done + first;
            done += first;
            ++done_characters;
            --left;
            continue;
        }
        if (ascii) {
            put_plain(cursor.row, cursor.col, bytes + done, count);
            done += count;
        } else {
            done += put_text(cursor.row, cursor.col, m_run.data() + done_characters, count);
        }
        done_characters += count;
        left -= count;
        long const forward[] = { static_cast<long>(columns) };
        m_state_parser->pass<&VTermParserCallbacks::csi>(nullptr, forward, 1, nullptr, 'C'); // CUF
    }
    return hand_over(done);
}

// `count` characters of width 1 or 2 as parse_run decoded them: the bytes they take.
size_t VtermScreen::put_text(int row_index, int column_index, RunCharacter const* characters, size_t count)
{
    size_t at = 0;
    size_t columns = 0;
    bool any_shadowed = false;
    for (size_t i = 0; i < count; ++i) {
        at += characters[i].size;
        columns += 1u + characters[i].wide;
        any_shadowed |= characters[i].shadowed;
    }
    if (row_index < 0 || row_index >= m_rows || column_index < 0 || count == 0)
        return at;
    // As put_glyph stores them, without its questions: every character here stands alone.
    uint32_t const pen = pen_written(0);
    uint8_t const attribute = m_attribute;
    auto const row_cells = static_cast<size_t>(row_index) * static_cast<size_t>(m_columns);
    uint8_t* const video = m_video.data() + row_cells * 2;
    uint32_t* const written = written_at(row_index, 0);
    uint32_t* const codes = m_shadow.code_points.data() + row_cells;
    auto& row_shadowed = m_shadow.rows[static_cast<size_t>(row_index)];
    bool const shadow = any_shadowed || row_shadowed;
    row_shadowed = row_shadowed || any_shadowed;
    if (static_cast<size_t>(column_index) + columns <= static_cast<size_t>(m_columns)) {
        // All in the row, as parse_run hands them over: each character's cell and the one after
        // it (its right half, or where the next one goes) stored without a question a cell.
        auto store = [&]<bool with_shadow>() {
            auto cell = static_cast<size_t>(column_index);
            auto put = [&](RunCharacter const& character, bool after) {
                video[cell * 2] = character.byte;
                video[cell * 2 + 1] = attribute;
                written[cell] = pen | character.byte;
                if constexpr (with_shadow)
                    codes[cell] = (character.code_point & (0u - character.shadowed)) | (character.wide ? wide_flag : 0);
                if (after) {
                    video[cell * 2 + 2] = ' ';
                    video[cell * 2 + 3] = attribute;
                    written[cell + 1] = pen | ' ';
                    if constexpr (with_shadow)
                        codes[cell + 1] = wide_right_half;
                }
                cell += 1u + character.wide;
            };
            for (size_t i = 0; i + 1 < count; ++i)
                put(characters[i], true);
            put(characters[count - 1], characters[count - 1].wide);
        };
        if (shadow)
            store.template operator()<true>();
        else
            store.template operator()<false>();
        return at;
    }
    int column = column_index;
    for (size_t i = 0; i < count; ++i) {
        RunCharacter const character = characters[i];
        int const takes = 1 + character.wide;
        if (column + takes > m_columns) {
            uint32_t const chars[2] = { character.code_point, 0 };
            put_glyph(chars, takes, row_index, column);
            column += takes;
            continue;
        }
        auto const cell = static_cast<size_t>(column);
        video[cell * 2] = character.byte;
        video[cell * 2 + 1] = attribute;
        written[cell] = pen | character.byte;
        if (shadow)
            codes[cell] = (character.code_point & (0u - character.shadowed)) | (character.wide ? wide_flag : 0);
        // The cell after as a wide character's right half, also where the next character is
        // about to be stored: the width, mostly a guess, then decides no branch.
        if ((character.wide || i + 1 < count) && column + 1 < m_columns) {
            video[cell * 2 + 2] = ' ';
            video[cell * 2 + 3] = attribute;
            written[cell + 1] = pen | ' ';
            if (shadow)
                codes[cell + 1] = wide_right_half;
        }
        column += takes;
    }
    return at;
}

void VtermScreen::put_plain(int row_index, int column_index, char const* text, size_t count)
{
    if (row_index < 0 || row_index >= m_rows || column_index < 0 || column_index + static_cast<int>(count) > m_columns)
        return;
    auto cell = static_cast<size_t>(row_index * m_columns + column_index);
    uint8_t* to = m_video.data() + cell * 2;
    uint32_t const pen = pen_written(0);
    uint32_t* written = written_at(row_index, column_index);
    size_t i = 0;
#if defined(__SSE2__)
    // Four characters at a time, the last four again where fewer are left: most runs here are
    // words between colour changes, of a few characters each.
    if (count >= 4) {
        __m128i const attributes = _mm_set1_epi8(static_cast<char>(m_attribute));
        __m128i const pens = _mm_set1_epi32(static_cast<int>(pen));
        auto four = [&](size_t at) {
            int32_t bytes;
            std::memcpy(&bytes, text + at, 4);
            __m128i const characters = _mm_cvtsi32_si128(bytes);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to + at * 2), _mm_unpacklo_epi8(characters, attributes));
            __m128i const words = _mm_unpacklo_epi16(_mm_unpacklo_epi8(characters, _mm_setzero_si128()), _mm_setzero_si128());
            _mm_storeu_si128(reinterpret_cast<__m128i*>(written + at), _mm_or_si128(words, pens));
        };
        for (; i + 4 <= count; i += 4)
            four(i);
        if (i < count)
            four(count - 4);
        i = count;
    }
#endif
    for (; i < count; ++i) {
        auto const character = static_cast<uint8_t>(text[i]);
        to[i * 2] = character;
        to[i * 2 + 1] = m_attribute;
        written[i] = pen | character;
    }
    if (m_shadow.rows[static_cast<size_t>(row_index)])
        std::fill_n(m_shadow.code_points.begin() + static_cast<std::ptrdiff_t>(cell), count, 0u);
}

void VtermScreen::set_cursor(int row_index, int column_index)
{
    char sequence[24];
    int length = std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH",
        std::clamp(row_index, 0, m_rows - 1) + 1, std::clamp(column_index, 0, m_columns - 1) + 1);
    vterm_input_write(m_vterm, sequence, static_cast<size_t>(length));
}

void VtermScreen::shape_shadow(Shadow& shadow) const
{
    shadow.code_points.assign(cell_count(), 0);
    shadow.rows.assign(static_cast<size_t>(m_rows), 0);
}

void VtermScreen::relayout(std::span<uint8_t> video, Shadow& shadow, int rows, int columns, int first_row) const
{
    auto const old_columns = static_cast<size_t>(m_columns);
    auto const new_columns = static_cast<size_t>(columns);
    auto const kept = std::min(old_columns, new_columns);
    std::vector<uint8_t> const old_video(video.begin(), video.begin() + static_cast<std::ptrdiff_t>(cell_count() * 2));
    Shadow const old_shadow = shadow;
    shadow.code_points.assign(static_cast<size_t>(rows) * new_columns, 0);
    shadow.rows.assign(static_cast<size_t>(rows), 0);
    for (int row = 0; row < rows; ++row) {
        uint8_t* to = video.data() + static_cast<size_t>(row) * new_columns * 2;
        for (size_t at = 0; at < new_columns * 2; at += 2) {
            to[at] = ' ';
            to[at + 1] = 0x07;
        }
        int const from = row + first_row;
        if (from < 0 || from >= m_rows)
            continue;
        auto const source = static_cast<size_t>(from) * old_columns;
        std::memcpy(to, old_video.data() + source * 2, kept * 2);
        if (!old_shadow.rows[static_cast<size_t>(from)])
            continue;
        auto const target = static_cast<size_t>(row) * new_columns;
        std::copy_n(old_shadow.code_points.begin() + static_cast<std::ptrdiff_t>(source), kept,
            shadow.code_points.begin() + static_cast<std::ptrdiff_t>(target));
        shadow.rows[static_cast<size_t>(row)] = 1;
    }
}

std::vector<uint32_t> VtermScreen::relaid_written(std::vector<uint32_t> const& written, std::span<uint32_t const> slots, int rows, int columns, int first_row)
{
    auto const old_columns = static_cast<size_t>(m_columns);
    auto const new_columns = static_cast<size_t>(columns);
    auto const kept = std::min(old_columns, new_columns);
    uint32_t const blank = plain_blank_written();
    std::vector<uint32_t> out(static_cast<size_t>(rows) * new_columns, blank);
    for (int row = 0; row < rows; ++row) {
        int const from = row + first_row;
        if (from < 0 || from >= m_rows)
            continue;
        size_t const slot = slots.empty() ? static_cast<size_t>(from) : slots[static_cast<size_t>(from)];
        std::copy_n(written.begin() + static_cast<std::ptrdiff_t>(slot * old_columns), kept,
            out.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(row) * new_columns));
    }
    return out;
}

void VtermScreen::resize(int rows, int columns)
{
    rows = std::max(rows, 1);
    columns = std::max(columns, 1);
    if (rows == m_rows && columns == m_columns)
        return;
    if (cell_count() > 0 && static_cast<size_t>(rows) * static_cast<size_t>(columns) * 2 > m_video.size())
        throw std::invalid_argument("video memory too small for the screen");
    int const shift = std::max(m_cursor_row + 1 - rows, 0);
    if (m_alternate_screen) {
        // The main screen waits with its cursor saved where this cannot see it: its blank
        // bottom rows go first.
        int used = m_rows;
        auto blank_row_at = [&](int row) {
            for (int column = 0; column < m_columns; ++column) {
                auto at = static_cast<size_t>(row * m_columns + column) * 2;
                if (m_saved_video[at] != ' ' && m_saved_video[at] != 0)
                    return false;
            }
            return true;
        };
        while (used > 0 && blank_row_at(used - 1))
            --used;
        m_saved_video.resize(std::max(m_saved_video.size(), static_cast<size_t>(rows * columns) * 2));
        relayout(m_saved_video, m_saved_shadow, rows, columns, std::max(used - rows, 0));
        m_saved_video.resize(static_cast<size_t>(rows * columns) * 2);
        m_saved_written = relaid_written(m_saved_written, {}, rows, columns, std::max(used - rows, 0));
    }
    relayout(m_video, m_shadow, rows, columns, shift);
    m_written = relaid_written(m_written, m_row_slots, rows, columns, shift);
    m_alternate_kept = false; // a program that keeps its screen draws it again after a resize
    m_scrolls = {}; // rows of the old width: the renderer draws everything again anyway
    m_rows = rows;
    m_columns = columns;
    reset_row_slots();
    shape_renditions();
    m_resize_shift = shift;
    vterm_set_size(m_vterm, rows, columns);
    m_resize_shift = 0;
}

bool VtermScreen::bracketed_paste()
{
    // libvterm keeps the mode to itself; the paste start it sends shows whether it is on.
    return !collect_output([](VTerm* vterm) { vterm_keyboard_start_paste(vterm); }).empty();
}

std::optional<std::string> VtermScreen::take_title()
{
    if (!m_title_changed)
        return std::nullopt;
    m_title_changed = false;
    return m_title;
}

bool VtermScreen::take_bell()
{
    return std::exchange(m_bell, false);
}

std::string VtermScreen::collect_output(std::function<void(VTerm*)> const& encode)
{
    std::string bytes;
    m_collecting = &bytes;
    encode(m_vterm);
    m_collecting = nullptr;
    return bytes;
}

void VtermScreen::pack_pen()
{
    auto pc = [this](PcColour& last, Colour colour, int fallback) {
        if (!(last.colour == colour))
            last = { colour, pc_colour(colour, fallback, m_state) };
        return last.pc;
    };
    int foreground = pc(m_foreground_pc, m_pen.foreground, default_foreground) | (m_pen.has(Rendition::bold) ? 8 : 0);
    int background = pc(m_background_pc, m_pen.background, default_background);
    if (m_pen.has(Rendition::inverse))
        std::swap(foreground, background);
    // Bit 7 is blink, so a bright background keeps only its colour.
    background &= 7;
    if (m_pen.has(Rendition::invisible))
        foreground = background;
    m_attribute = static_cast<uint8_t>((m_pen.has(Rendition::blink) ? 0x80 : 0) | (background << 4) | (foreground & 0x0F));
    m_pen_id = 0;
    m_erase_id = 0;
}

VtermScreen::PenChange VtermScreen::pen_change(long const* arguments, int count)
{
    PenChange change;
    auto argument = [&](int at) { return at < count ? CSI_ARG_OR(arguments[at], 0) : 0; };
    for (int at = 0; at < std::max(count, 1); ++at) {
        long const value = argument(at);
        // The sub-parameters (after colons) of this parameter.
        int group_end = at;
        while (group_end + 1 < count && CSI_ARG_HAS_MORE(arguments[group_end]))
            ++group_end;
        int const subs = group_end - at;
        // 38, 48 and 58: a colour by index (5) or by value (2), as sub-parameters, where by value
        // may name a colour space first, or as the parameters after it.
        auto extended = [&](Colour Rendition::*field) {
            auto component = [&](int k) { return static_cast<int>(std::clamp(argument(k), 0L, 255L)); };
            if (subs > 0) {
                long const kind = argument(at + 1);
                if (kind == 5 && subs >= 2 && argument(at + 2) <= 255)
                    change.set(field, Colour::by_number(static_cast<int>(argument(at + 2))));
                else if (kind == 2 && subs >= 4) {
                    int const first = subs >= 5 ? at + 3 : at + 2;
                    change.set(field, Colour::of_rgb(component(first), component(first + 1), component(first + 2)));
                }
                return;
            }
            long const kind = at + 1 < count ? argument(at + 1) : -1;
            if (kind == 5) {
                if (at + 2 < count && argument(at + 2) <= 255)
                    change.set(field, Colour::by_number(static_cast<int>(argument(at + 2))));
                group_end = std::min(at + 2, count - 1);
            } else if (kind == 2) {
                if (at + 4 < count)
                    change.set(field, Colour::of_rgb(component(at + 2), component(at + 3), component(at + 4)));
                group_end = std::min(at + 4, count - 1);
            } else if (at + 1 < count) {
                group_end = at + 1;
            }
        };
        switch (value) {
        case 0:
            change.reset();
            break;
        case 1:
            change.set(Rendition::bold, true);
            break;
        case 2:
            change.set(Rendition::dim, true);
            break;
        case 3:
            change.set(Rendition::italic, true);
            break;
        case 4:
            if (subs == 0)
                change.set(Underline::single);
            else if (argument(at + 1) <= 5)
                change.set(static_cast<Underline>(argument(at + 1)));
            break;
        case 5:
        case 6:
            change.set(Rendition::blink, true);
            break;
        case 7:
            change.set(Rendition::inverse, true);
            break;
        case 8:
            change.set(Rendition::invisible, true);
            break;
        case 9:
            change.set(Rendition::strike, true);
            break;
        case 21:
            change.set(Underline::double_line);
            break;
        case 22:
            change.set(Rendition::bold, false);
            change.set(Rendition::dim, false);
            break;
        case 23:
            change.set(Rendition::italic, false);
            break;
        case 24:
            change.set(Underline::none);
            break;
        case 25:
            change.set(Rendition::blink, false);
            break;
        case 27:
            change.set(Rendition::inverse, false);
            break;
        case 28:
            change.set(Rendition::invisible, false);
            break;
        case 29:
            change.set(Rendition::strike, false);
            break;
        case 38:
            extended(&Rendition::foreground);
            break;
        case 39:
            change.set(&Rendition::foreground, {});
            break;
        case 48:
            extended(&Rendition::background);
            break;
        case 49:
            change.set(&Rendition::background, {});
            break;
        case 53:
            change.set(Rendition::overline, true);
            break;
        case 55:
            change.set(Rendition::overline, false);
            break;
        case 58:
            extended(&Rendition::underline_colour);
            break;
        case 59:
            change.set(&Rendition::underline_colour, {});
            break;
        default:
            if (value >= 30 && value <= 37)
                change.set(&Rendition::foreground, Colour::index(static_cast<int>(value - 30)));
            else if (value >= 40 && value <= 47)
                change.set(&Rendition::background, Colour::index(static_cast<int>(value - 40)));
            else if (value >= 90 && value <= 97)
                change.set(&Rendition::foreground, Colour::index(static_cast<int>(value - 90 + 8)));
            else if (value >= 100 && value <= 107)
                change.set(&Rendition::background, Colour::index(static_cast<int>(value - 100 + 8)));
            break;
        }
        at = group_end;
    }
    return change;
}

void VtermScreen::change_pen(PenChange const& change)
{
    change.apply(m_pen);
    pack_pen();
}

void VtermScreen::select_graphic_rendition(long const* arguments, int count)
{
    change_pen(pen_change(arguments, count));
}

uint32_t VtermScreen::pen_written(uint8_t character)
{
    if (m_pen_id == 0)
        m_pen_id = intern(m_pen);
    return character | static_cast<uint32_t>(m_attribute) << 8 | static_cast<uint32_t>(m_pen_id) << 16;
}

uint32_t VtermScreen::erase_written()
{
    // Erased cells take the pen's background, as on a terminal, and nothing else of it.
    if (m_erase_id == 0) {
        Rendition erased;
        erased.background = m_pen.background;
        m_erase_id = intern(erased);
    }
    return ' ' | static_cast<uint32_t>(m_attribute) << 8 | static_cast<uint32_t>(m_erase_id) << 16;
}

uint16_t VtermScreen::intern(Rendition const& rendition)
{
    // Programs go back and forth between a few pens (a colour and the reset, say): a small
    // table of those seen last, by hash, spares the search of the large one.
    size_t const hash = rendition_hash(rendition);
    auto& recent = m_recent_renditions[(hash >> 20) % m_recent_renditions.size()];
    if (recent.second != 0 && recent.first == rendition)
        return recent.second;
    uint16_t const id = intern_anew(rendition, hash);
    recent = { rendition, id };
    return id;
}

uint16_t VtermScreen::intern_anew(Rendition const& rendition, size_t hash)
{
    for (int attempt = 0;; ++attempt) {
        size_t const mask = m_rendition_slots.size() - 1;
        size_t slot = hash & mask;
        uint32_t const tag = rendition_tag(hash);
        while (uint32_t const entry = m_rendition_slots[slot]) {
            auto const id = static_cast<uint16_t>(entry);
            if ((entry & ~0xFFFFu) == tag && m_renditions[id] == rendition)
                return id;
            slot = (slot + 1) & mask;
        }
        // Half full at most, so that a search stays short.
        if (m_renditions.size() < m_rendition_slots.size() / 2) {
            auto id = static_cast<uint16_t>(m_renditions.size());
            m_renditions.push_back(rendition);
            m_rendition_slots[slot] = tag | id;
            return id;
        }
        // Past what even both screens and a kept one could all differ in: shown as attributes.
        if (attempt > 0)
            return 0;
        compact_renditions();
    }
}

void VtermScreen::compact_renditions()
{
    // Only the renditions that cells still have stay, renumbered; the pens look theirs up again.
    std::vector<uint16_t> renumbered(m_renditions.size(), 0);
    std::vector<Rendition> kept(1);
    auto keep = [&](auto& written_cells, size_t limit = std::numeric_limits<size_t>::max()) {
        for (auto& written : written_cells) {
            auto id = static_cast<uint16_t>(written >> 16);
            if (id == 0)
                continue;
            if (renumbered[id] == 0 && kept.size() >= limit) {
                written &= 0xFFFF;
                continue;
            }
            if (renumbered[id] == 0) {
                renumbered[id] = static_cast<uint16_t>(kept.size());
                kept.push_back(m_renditions[id]);
            }
            written = (written & 0xFFFF) | static_cast<uint32_t>(renumbered[id]) << 16;
        }
    };
    keep(m_written);
    if (m_alternate_screen)
        keep(m_saved_written);
    if (m_alternate_kept)
        keep(m_kept_written);
    // Rows on their way to the terminal's scrollback keep theirs while the table keeps room for
    // the screens' renditions to come; past that they go out in PC colours.
    keep(m_scrolls.written, m_rendition_slots.size() / 4);
    m_renditions = std::move(kept);
    std::fill(m_rendition_slots.begin(), m_rendition_slots.end(), 0);
    size_t const mask = m_rendition_slots.size() - 1;
    for (size_t id = 1; id < m_renditions.size(); ++id) {
        size_t const hash = rendition_hash(m_renditions[id]);
        size_t slot = hash & mask;
        while (m_rendition_slots[slot])
            slot = (slot + 1) & mask;
        m_rendition_slots[slot] = rendition_tag(hash) | static_cast<uint32_t>(id);
    }
    m_pen_id = 0;
    m_erase_id = 0;
    m_recent_renditions = {};
    ++m_rendition_generation;
}

void VtermScreen::put_cell(int row_index, int column_index, uint8_t character)
{
    auto const cell = static_cast<size_t>(row_index * m_columns + column_index);
    m_video[cell * 2] = character;
    m_video[cell * 2 + 1] = m_attribute;
    *written_at(row_index, column_index) = pen_written(character);
}

void VtermScreen::set_shadow(size_t cell, uint32_t code_point, int row_index)
{
    m_shadow.code_points[cell] = code_point;
    m_shadow.rows[static_cast<size_t>(row_index)] = 1;
}

void VtermScreen::put_glyph(uint32_t const* chars, int width, int row_index, int column_index)
{
    if (row_index < 0 || row_index >= m_rows || column_index < 0 || column_index >= m_columns)
        return;
    auto cell = static_cast<size_t>(row_index * m_columns + column_index);
    char32_t code_point = chars[0];
    bool wide = width == 2;
    auto plain_cell = [&](uint8_t code) {
        put_cell(row_index, column_index, code);
        if (m_shadow.rows[static_cast<size_t>(row_index)])
            m_shadow.code_points[cell] = 0;
    };
    // Only a repeat (REP) puts a wide character in the last column: nothing to show it in.
    if (wide && column_index + 1 >= m_columns)
        return plain_cell('?');
    bool const marked = chars[1] != 0;
    if (marked && !wide) {
        if (auto code = composed(chars))
            return plain_cell(*code);
    }
    // Marks, joiners and variation selectors after the character go into the shadow with it.
    uint32_t const entry = marked ? cluster_entry(chars) : code_point;
    if (!wide) {
        auto code = to_cp437(code_point);
        if (code && entry == code_point)
            return plain_cell(*code);
        put_cell(row_index, column_index, code ? *code : stand_in(code_point));
        set_shadow(cell, entry, row_index);
        return;
    }
    put_cell(row_index, column_index, '?');
    set_shadow(cell, entry | wide_flag, row_index);
    put_cell(row_index, column_index + 1, ' ');
    set_shadow(cell + 1, wide_right_half, row_index);
}

uint32_t VtermScreen::cluster_entry(uint32_t const* chars)
{
    std::u32string text;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && chars[i] != 0; ++i)
        text.push_back(static_cast<char32_t>(chars[i]));
    if (auto found = m_cluster_ids.find(text); found != m_cluster_ids.end())
        return cluster_flag | found->second;
    if (m_clusters.size() >= 2 * cell_count() + 64)
        compact_clusters();
    // Past what the screens could all hold: the character alone.
    if (m_clusters.size() >= 4 * cell_count() + 64)
        return chars[0];
    auto id = static_cast<uint32_t>(m_clusters.size());
    m_cluster_ids.emplace(text, id);
    m_clusters.push_back(std::move(text));
    return cluster_flag | id;
}

void VtermScreen::compact_clusters()
{
    // Only the sequences some cell still has stay, renumbered.
    std::vector<uint32_t> renumbered(m_clusters.size(), 0);
    std::vector<std::u32string> kept(1);
    auto keep = [&](Shadow& shadow) {
        for (auto& entry : shadow.code_points) {
            if (entry == wide_right_half || !(entry & cluster_flag))
                continue;
            uint32_t const id = entry & (cluster_flag - 1);
            if (id >= renumbered.size())
                continue;
            if (renumbered[id] == 0) {
                renumbered[id] = static_cast<uint32_t>(kept.size());
                kept.push_back(std::move(m_clusters[id]));
            }
            entry = (entry & ~(cluster_flag - 1)) | renumbered[id];
        }
    };
    keep(m_shadow);
    if (m_alternate_screen)
        keep(m_saved_shadow);
    if (m_alternate_kept)
        keep(m_kept_shadow);
    m_clusters = std::move(kept);
    m_cluster_ids.clear();
    for (size_t id = 1; id < m_clusters.size(); ++id)
        m_cluster_ids.emplace(m_clusters[id], static_cast<uint32_t>(id));
}

std::u32string_view VtermScreen::cluster(char32_t key) const
{
    uint32_t const id = key & (cluster_flag - 1);
    if (!(key & cluster_flag) || key == wide_right_half || id == 0 || id >= m_clusters.size())
        return {};
    return m_clusters[id];
}

void VtermScreen::erase(int start_row, int end_row, int start_column, int end_column)
{
    if (m_resetting)
        return;
    start_row = std::max(start_row, 0);
    end_row = std::min(end_row, m_rows);
    start_column = std::max(start_column, 0);
    end_column = std::min(end_column, m_columns);
    if (start_row >= end_row || start_column >= end_column)
        return;
    // A blank in the pen, as the bytes video memory holds: every cell takes the same two.
    uint8_t const blank_bytes[2] = { ' ', m_attribute };
    uint16_t blank;
    std::memcpy(&blank, blank_bytes, 2);
    for (int row = start_row; row < end_row; ++row) {
        auto first = static_cast<size_t>(row * m_columns + start_column);
        auto count = static_cast<size_t>(end_column - start_column);
        uint8_t* const cells = m_video.data() + first * 2;
        size_t i = 0;
#if defined(__SSE2__)
        // Eight cells a store: a flood erases a whole row at each of its lines.
        __m128i const blanks = _mm_set1_epi16(static_cast<short>(blank));
        for (; i + 8 <= count; i += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + i * 2), blanks);
#endif
        for (; i < count; ++i)
            std::memcpy(cells + i * 2, &blank, 2);
        std::memcpy(written_at(row, start_column), blank_written_row().data(), count * sizeof(uint32_t));
        if (m_shadow.rows[static_cast<size_t>(row)]) {
            std::fill_n(m_shadow.code_points.begin() + static_cast<std::ptrdiff_t>(first), count, 0u);
            if (start_column == 0 && end_column == m_columns)
                m_shadow.rows[static_cast<size_t>(row)] = 0;
        }
    }
}

std::vector<uint32_t> const& VtermScreen::blank_written_row()
{
    uint32_t const blank = erase_written();
    if (m_blank_written_row.size() != static_cast<size_t>(m_columns) || m_blank_written_row.front() != blank)
        m_blank_written_row.assign(static_cast<size_t>(m_columns), blank);
    return m_blank_written_row;
}

void VtermScreen::move_rect(int dest_row, int dest_column, int src_row, int src_column, int height, int width)
{
    // Within the screen, whatever libvterm asks (it can be told to move cells off it).
    auto clip = [](int& dest, int& src, int& length, int limit) {
        int before = std::max({ 0, -dest, -src });
        dest += before;
        src += before;
        length -= before;
        length = std::min({ length, limit - dest, limit - src });
    };
    clip(dest_row, src_row, height, m_rows);
    clip(dest_column, src_column, width, m_columns);
    if (height <= 0 || width <= 0)
        return;
    int const columns = m_columns;
    auto move = [&](auto* base, size_t unit) {
        if (dest_column == 0 && src_column == 0 && width == columns) {
            // Rows are contiguous: a scroll is one move.
            std::memmove(base + static_cast<size_t>(dest_row * columns) * unit,
                base + static_cast<size_t>(src_row * columns) * unit,
                static_cast<size_t>(height * columns) * unit * sizeof *base);
            return;
        }
        // Moving down, the lower rows go first so that no source row is overwritten before use.
        bool downward = dest_row > src_row;
        for (int k = 0; k < height; ++k) {
            int offset = downward ? height - 1 - k : k;
            std::memmove(base + static_cast<size_t>((dest_row + offset) * columns + dest_column) * unit,
                base + static_cast<size_t>((src_row + offset) * columns + src_column) * unit,
                static_cast<size_t>(width) * unit * sizeof *base);
        }
    };
    bool const screen_up = dest_row == 0 && dest_column == 0 && src_column == 0 && width == columns
        && src_row + height == m_rows;
    if (!screen_up || !scroll_view_down(src_row))
        move(m_video.data(), 2);
    move_written(dest_row, dest_column, src_row, src_column, height, width);
    auto const row_flags = m_shadow.rows.begin();
    if (std::none_of(m_shadow.rows.begin(), m_shadow.rows.end(), [](uint8_t flag) { return flag != 0; }))
        return;
    if (screen_up)
        m_shadow.code_points.drop_front(static_cast<size_t>(src_row) * static_cast<size_t>(columns));
    else
        move(m_shadow.code_points.data(), 1);
    bool whole_rows = width == columns;
    // The flags move as the rows do, in the order that reads each before it is written over.
    for (int i = 0; i < height; ++i) {
        int const k = dest_row > src_row ? height - 1 - i : i;
        uint8_t const moved = row_flags[src_row + k];
        auto& flag = row_flags[dest_row + k];
        flag = static_cast<uint8_t>((whole_rows ? 0 : flag) | moved);
    }
}

void VtermScreen::ScrollingCells::drop_front(size_t count)
{
    count = std::min(count, m_size);
    if (m_store.size() < m_size * 2)
        m_store.resize(m_size * 2);
    if (m_first + m_size + count > m_store.size()) {
        // Out of room below: the entries that stay go back to the store's start, once a screenful.
        std::copy(data() + count, data() + m_size, m_store.data());
        m_first = 0;
    } else {
        m_first += count;
    }
    std::fill(end() - static_cast<std::ptrdiff_t>(count), end(), 0u);
}

void VtermScreen::set_scroll_tracking(bool on)
{
    m_scroll_tracking = on;
    m_scrolls = {};
}

void VtermScreen::take_scrolls(Scrolls& into)
{
    into.events.clear();
    into.cells.clear();
    into.glyphs.clear();
    into.written.clear();
    into.switches.clear();
    std::swap(into, m_scrolls);
}

void VtermScreen::note_scroll(int start_row, int end_row, int start_column, int end_column, int downward, int rightward)
{
    // Only whole rows move as the terminal's rows do; the rest is left to the renderer's diff.
    if (!m_scroll_tracking || rightward != 0 || downward == 0 || start_column != 0 || end_column != m_columns)
        return;
    start_row = std::max(start_row, 0);
    end_row = std::min(end_row, m_rows);
    int const height = end_row - start_row;
    if (height <= 0)
        return;
    int const lines = std::clamp(downward, -height, height);
    bool const to_history = m_line_feed && !m_alternate_screen && lines > 0 && start_row == 0 && end_row == m_rows;
    auto& events = m_scrolls.events;
    if (to_history) {
        auto const row_bytes = static_cast<size_t>(m_columns) * 2;
        m_scrolls.cells.insert(m_scrolls.cells.end(), m_video.begin(), m_video.begin() + static_cast<std::ptrdiff_t>(row_bytes * static_cast<size_t>(lines)));
        auto const first = m_scrolls.glyphs.size();
        auto const columns = static_cast<size_t>(m_columns);
        // Every cell of the new room is written below.
        m_scrolls.glyphs.resize(first + static_cast<size_t>(lines) * columns);
        m_scrolls.written.resize(first + static_cast<size_t>(lines) * columns);
        for (int row = 0; row < lines; ++row)
            std::memcpy(m_scrolls.written.data() + first + static_cast<size_t>(row) * columns, written_at(row, 0), columns * sizeof(uint32_t));
        for (int row = 0; row < lines; ++row) {
            auto const cells = static_cast<size_t>(row) * columns;
            char32_t* const glyphs = m_scrolls.glyphs.data() + first + cells;
            if (!m_shadow.rows[static_cast<size_t>(row)])
                std::fill_n(glyphs, columns, char32_t { 0 });
            else
                shadow_entries(m_shadow.code_points.data() + cells, written_at(row, 0), m_video.data() + cells * 2, glyphs, columns);
        }
    } else if (events.size() >= 1024) {
        return; // the renderer draws the rows instead
    }
    pc::ScrollEvent const event { start_row + 1, end_row, lines, to_history };
    auto same_way = [&](pc::ScrollEvent const& last) {
        return last.top == event.top && last.bottom == event.bottom && last.to_history == event.to_history
            && (last.lines > 0) == (event.lines > 0);
    };
    if (!events.empty() && same_way(events.back())) {
        auto& last = events.back();
        last.lines += event.lines;
        if (!to_history)
            last.lines = std::clamp(last.lines, -height, height);
        return;
    }
    events.push_back(event);
}

bool VtermScreen::set_alternate_screen(bool on, bool keep)
{
    if (m_scroll_tracking && on != m_alternate_screen && m_scrolls.switches.size() < 256)
        m_scrolls.switches.push_back({ m_scrolls.events.size(), on });
    auto const screen = m_video.first(cell_count() * 2);
    if (on && !m_alternate_screen) {
        // Found before the copies: finding it may renumber the renditions.
        uint32_t const blank = plain_blank_written();
        m_saved_video.assign(screen.begin(), screen.end());
        m_saved_shadow = m_shadow;
        m_saved_written = linear_written();
        // The alternate screen as it was left, or blank; modes 1047 and 1049 clear it after this.
        if (m_alternate_kept && m_kept_video.size() == screen.size()) {
            std::copy(m_kept_video.begin(), m_kept_video.end(), screen.begin());
            m_shadow = m_kept_shadow;
            set_linear_written(m_kept_written);
        } else {
            for (size_t i = 0; i < screen.size(); i += 2) {
                screen[i] = ' ';
                screen[i + 1] = 0x07;
            }
            shape_shadow(m_shadow);
            std::fill(m_written.begin(), m_written.end(), blank);
        }
    } else if (!on && m_alternate_screen) {
        m_alternate_kept = keep;
        if (keep) {
            m_kept_video.assign(screen.begin(), screen.end());
            m_kept_shadow = m_shadow;
            m_kept_written = linear_written();
        }
        std::copy(m_saved_video.begin(), m_saved_video.end(), screen.begin());
        m_shadow = m_saved_shadow;
        set_linear_written(m_saved_written);
    }
    m_alternate_screen = on;
    return true;
}

// What the child asks of the terminal beyond what libvterm does, or does as xterm would not;
// true when it is done here and libvterm is not to see it.
bool VtermScreen::own_csi(char leader, long const* arguments, int count, char command)
{
    auto argument = [&](int index, long missing) {
        return index < count && !CSI_ARG_IS_MISSING(arguments[index]) ? CSI_ARG(arguments[index]) : missing;
    };
    switch (command) {
    case 'm': // SGR: the pen is the screen's alone, libvterm's state layer would keep less of it
        if (leader)
            return false;
        select_graphic_rendition(arguments, count);
        return true;
    case 'b': // REP
        if (leader)
            return false;
        repeat_last(argument(0, 1));
        return true;
    case 't': // window reports
        if (leader || count > 1)
            return false;
        if (argument(0, 0) == 18) {
            reply("\x1b[8;" + std::to_string(m_rows) + ";" + std::to_string(m_columns) + "t");
            return true;
        }
        if (argument(0, 0) == 14) {
            m_pixel_size_queries = std::min(m_pixel_size_queries + 1, 16);
            return true;
        }
        return false;
    case 'q': // XTVERSION
        if (leader != '>' || argument(0, 0) != 0)
            return false;
        reply(version_report());
        return true;
    case 'h':
    case 'l':
        if (leader != '?')
            return false;
        dec_modes(arguments, count, command == 'h');
        return true;
    default:
        return false;
    }
}

// DECSET and DECRST with every mode given, as xterm takes them (libvterm takes only the first).
void VtermScreen::dec_modes(long const* arguments, int count, bool on)
{
    char const command = on ? 'h' : 'l';
    for (int i = 0; i < count; ++i) {
        if (CSI_ARG_IS_MISSING(arguments[i]))
            continue;
        long const mode = CSI_ARG(arguments[i]);
        if (m_mouse.apply(mode, on))
            continue;
        if (mode == 1004) // libvterm keeps it too, for DECRQM
            m_focus_reports = on;
        if (mode == 47) { // the alternate screen with nothing cleared
            set_alternate_screen(on, true);
            continue;
        }
        // Their cursor saves are DECSC's and DECRC's (1049 saves on the main screen, and
        // restores once back on it).
        if ((mode == 1048 || mode == 1049) && on)
            save_cursor();
        long const one[] = { arguments[i] };
        m_state_parser->pass<&VTermParserCallbacks::csi>("?", one, 1, nullptr, command);
        m_text_modes.note_csi("?", one, 1, nullptr, command);
        if ((mode == 1048 || mode == 1049) && !on)
            restore_cursor();
    }
}

// REP as xterm does it: the last character is typed again, wrapping and scrolling as typed, in
// the character set now in use; a REP after a REP repeats that character, not the repetition.
void VtermScreen::repeat_last(long count)
{
    if (m_last_character_length == 0 || m_text_glyph_width <= 0)
        return;
    // Past a screenful the same characters only scroll by.
    count = std::clamp(count, 1L, static_cast<long>(cell_count()));
    std::string text;
    text.reserve(static_cast<size_t>(count) * m_last_character_length);
    for (long i = 0; i < count; ++i)
        text.append(m_last_character.data(), m_last_character_length);
    parse_text(text.data(), text.size());
}

void VtermScreen::note_last_character(char const* bytes, size_t length)
{
    // The mark of a combining character has no width of its own, and xterm repeats nothing then.
    m_last_character_length = 0;
    if (length == 0 || m_glyph_combined)
        return;
    size_t start = length - 1;
    while (start > 0 && length - start < 4 && (static_cast<uint8_t>(bytes[start]) & 0xC0) == 0x80)
        --start;
    std::copy(bytes + start, bytes + length, m_last_character.begin());
    m_last_character_length = static_cast<uint8_t>(length - start);
}

void VtermScreen::save_cursor()
{
    VTermPos cursor;
    vterm_state_get_cursorpos(m_state, &cursor);
    m_saved_cursors[m_alternate_screen ? 1 : 0]
        = { m_text_modes.designation, m_text_modes.locking_shift, cursor.row, cursor.col, m_pen };
}

// libvterm's DECRC keeps the character sets as they are and has one saved cursor for both
// screens; xterm's puts back the sets saved, and the cursor saved on the screen now shown.
void VtermScreen::restore_cursor()
{
    auto const& saved = m_saved_cursors[m_alternate_screen ? 1 : 0];
    for (size_t set = 0; set < 4; ++set) {
        if (m_text_modes.designation[set] == saved.designation[set])
            continue;
        char const designate[2] = { static_cast<char>('(' + set), saved.designation[set] };
        m_state_parser->pass<&VTermParserCallbacks::escape>(designate, size_t { 2 });
        m_text_modes.note_escape(designate, 2);
    }
    if (m_text_modes.locking_shift != saved.locking_shift) {
        if (saved.locking_shift < 2) {
            auto const shift = static_cast<unsigned char>(saved.locking_shift == 0 ? 0x0F : 0x0E);
            m_state_parser->pass<&VTermParserCallbacks::control>(shift);
            m_text_modes.note_control(shift);
        } else {
            char const shift[1] = { saved.locking_shift == 2 ? 'n' : 'o' };
            m_state_parser->pass<&VTermParserCallbacks::escape>(shift, size_t { 1 });
            m_text_modes.note_escape(shift, 1);
        }
    }
    m_pen = saved.pen;
    pack_pen();
    // In origin mode a position is the margins' own, which only libvterm knows.
    VTermPos cursor;
    vterm_state_get_cursorpos(m_state, &cursor);
    if (!m_text_modes.origin && (cursor.row != saved.row || cursor.col != saved.column)) {
        long const position[] = { saved.row + 1, saved.column + 1 };
        m_state_parser->pass<&VTermParserCallbacks::csi>(nullptr, position, 2, nullptr, 'H');
    }
}

// DECRPM for the modes kept here rather than in libvterm; false for the others.
bool VtermScreen::report_mode(long mode)
{
    bool on = false;
    switch (mode) {
    case 9:
    case 1000:
    case 1002:
    case 1003:
        on = m_mouse.tracking == mode;
        break;
    case 1005:
    case 1006:
    case 1015:
    case 1016:
        on = m_mouse.encoding == mode;
        break;
    case 47:
        on = m_alternate_screen;
        break;
    default:
        return false;
    }
    reply("\x1b[?" + std::to_string(mode) + (on ? ";1$y" : ";2$y"));
    return true;
}

void VtermScreen::reply(std::string_view bytes)
{
    Callbacks::output(bytes.data(), bytes.size(), this);
}

std::optional<std::string> VtermScreen::take_clipboard_write()
{
    return std::exchange(m_clipboard_write, std::nullopt);
}

int VtermScreen::take_pixel_size_queries()
{
    return std::exchange(m_pixel_size_queries, 0);
}

bool VtermScreen::cell_matches_stamp(size_t cell) const
{
    return static_cast<uint16_t>(m_written[written_index(cell)]) == static_cast<uint16_t>(m_video[cell * 2] | (m_video[cell * 2 + 1] << 8));
}

std::optional<Rendition> VtermScreen::rendition(int row_index, int column_index) const
{
    if (row_index < 0 || row_index >= m_rows || column_index < 0 || column_index >= m_columns)
        return std::nullopt;
    auto cell = static_cast<size_t>(row_index * m_columns + column_index);
    uint32_t const id = m_written[written_index(cell)] >> 16;
    if (id == 0 || !cell_matches_stamp(cell))
        return std::nullopt;
    return m_renditions[id];
}

// What shadow() gives for cell `column` of a row with shadow characters, from the row's entries,
// its cells as written and its video bytes (0: nothing).
char32_t VtermScreen::shadow_entry(uint32_t const* codes, uint32_t const* written, uint8_t const* video, size_t column) const
{
    auto const columns = static_cast<size_t>(m_columns);
    auto stamped = [&](size_t at) {
        return static_cast<uint16_t>(written[at]) == static_cast<uint16_t>(video[at * 2] | video[at * 2 + 1] << 8);
    };
    uint32_t const entry = codes[column];
    if (entry == 0 || !stamped(column))
        return 0;
    // The marker has every bit set, wide_flag included, so it is told apart first.
    if (entry == wide_right_half) {
        if (column == 0)
            return 0;
        uint32_t const left = codes[column - 1];
        return left != wide_right_half && (left & wide_flag) && stamped(column - 1) ? wide_right_half : 0;
    }
    if (entry & wide_flag) {
        if (column + 1 >= columns || codes[column + 1] != wide_right_half)
            return 0;
        // A right half written over from outside (a pop-up's window) leaves the blank a terminal
        // shows of the left half, not the stand-in byte.
        return stamped(column + 1) ? static_cast<char32_t>(entry & ~wide_flag) : U' ';
    }
    return static_cast<char32_t>(entry);
}

// shadow_entry() of the first `count` cells of a row, in one pass: the flood asks for every row
// it scrolls off and the renderer for every row it draws.
void VtermScreen::shadow_entries(uint32_t const* codes, uint32_t const* written, uint8_t const* video,
    char32_t* glyphs, size_t count) const
{
    // A flood's rows have every cell as written and every wide character whole: their entries go
    // over as they are, a wide character's left half without its flag, found without a branch a
    // cell.
    uint32_t odd = 0;
    bool after_left = false;
    size_t column = 0;
#if defined(__SSE2__)
    // Four cells at a time; a right half's flag is compared with the left half's a lane before.
    __m128i const right_half = _mm_set1_epi32(static_cast<int>(wide_right_half));
    __m128i const wide = _mm_set1_epi32(static_cast<int>(wide_flag));
    __m128i const low_half = _mm_set1_epi32(0xFFFF);
    __m128i differ = _mm_setzero_si128();
    __m128i lefts = _mm_setzero_si128();
    for (; column + 4 <= count; column += 4) {
        __m128i const entries = _mm_loadu_si128(reinterpret_cast<__m128i const*>(codes + column));
        __m128i const stamps = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<__m128i const*>(written + column)), low_half);
        __m128i const bytes = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<__m128i const*>(video + column * 2)), _mm_setzero_si128());
        __m128i const right = _mm_cmpeq_epi32(entries, right_half);
        __m128i const left = _mm_andnot_si128(right, _mm_cmpeq_epi32(_mm_and_si128(entries, wide), wide));
        __m128i const before = _mm_or_si128(_mm_slli_si128(left, 4), _mm_srli_si128(lefts, 12));
        differ = _mm_or_si128(differ, _mm_or_si128(_mm_xor_si128(stamps, bytes), _mm_xor_si128(right, before)));
        lefts = left;
        // Stored as a flood's row has them, and stored again below where the row is not one.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(glyphs + column), _mm_andnot_si128(_mm_andnot_si128(right, wide), entries));
    }
    odd = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) ^ 0xFFFF);
    after_left = _mm_cvtsi128_si32(_mm_srli_si128(lefts, 12)) != 0;
#endif
    for (; column < count; ++column) {
        uint32_t const entry = codes[column];
        bool const right = entry == wide_right_half;
        bool const left = (entry & wide_flag) != 0 && !right;
        odd |= static_cast<uint16_t>(written[column]) ^ static_cast<uint32_t>(video[column * 2] | video[column * 2 + 1] << 8);
        odd |= static_cast<uint32_t>(right != after_left);
        after_left = left;
        glyphs[column] = right ? entry : entry & ~wide_flag;
    }
    if (odd == 0 && !after_left)
        return;
    for (column = 0; column < count; ++column)
        glyphs[column] = shadow_entry(codes, written, video, column);
}

void VtermScreen::shadow_row(int row_index, std::span<char32_t> glyphs) const
{
    auto const columns = std::min(glyphs.size(), static_cast<size_t>(m_columns));
    std::fill(glyphs.begin(), glyphs.end(), char32_t { 0 });
    if (row_index < 0 || row_index >= m_rows || !m_shadow.rows[static_cast<size_t>(row_index)])
        return;
    auto const first = static_cast<size_t>(row_index * m_columns);
    shadow_entries(m_shadow.code_points.data() + first, written_at(row_index, 0), m_video.data() + first * 2,
        glyphs.data(), columns);
}

std::optional<char32_t> VtermScreen::shadow(int row_index, int column_index) const
{
    if (row_index < 0 || row_index >= m_rows || column_index < 0 || column_index >= m_columns
        || !m_shadow.rows[static_cast<size_t>(row_index)])
        return std::nullopt;
    auto const first = static_cast<size_t>(row_index * m_columns);
    char32_t const entry = shadow_entry(m_shadow.code_points.data() + first, written_at(row_index, 0),
        m_video.data() + first * 2, static_cast<size_t>(column_index));
    if (entry == 0)
        return std::nullopt;
    return entry;
}

} // namespace host
