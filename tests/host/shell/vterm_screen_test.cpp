#include "host/shell/vterm_screen.h"

#include "host/ansi_colour.h"
#include "pc/cp437.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <string_view>
#include <vector>

namespace {

using host::ChildCursorShape;
using host::VtermScreen;

constexpr int rows = VtermScreen::default_rows;
constexpr int columns = VtermScreen::default_columns;

bool any_shadow_row(VtermScreen const& screen)
{
    for (int row = 0; row < screen.rows(); ++row) {
        if (screen.shadow_row(row))
            return true;
    }
    return false;
}

// Video memory with the emulator writing into it and the replies it sent.
struct Fixture {
    std::array<uint8_t, 4000> video = blank_screen();
    std::string replies;
    VtermScreen screen { video, [this](std::string_view bytes) { replies += bytes; } };

    static std::array<uint8_t, 4000> blank_screen()
    {
        std::array<uint8_t, 4000> cells;
        for (size_t i = 0; i < cells.size(); i += 2) {
            cells[i] = ' ';
            cells[i + 1] = 0x07;
        }
        return cells;
    }

    uint8_t character(int row, int column) const
    {
        return video[static_cast<size_t>(row * 160 + column * 2)];
    }
    uint8_t attribute(int row, int column) const
    {
        return video[static_cast<size_t>(row * 160 + column * 2 + 1)];
    }
    uint8_t& byte(int row, int column, int which)
    {
        return video[static_cast<size_t>(row * 160 + column * 2 + which)];
    }
    std::string row_text(int row) const
    {
        std::string text;
        for (int column = 0; column < columns; ++column)
            text.push_back(static_cast<char>(character(row, column)));
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
};

// libvterm's own screen layer fed the same bytes: what each cell should show.
class Oracle {
public:
    static constexpr uint32_t right_half = 0xFFFFFFFF;
    // Of the characters the inputs use, the CJK ones and the emoji are the wide ones (U+FFFD
    // stands for a broken sequence).
    static bool is_wide(uint32_t c) { return c >= 0x2E80 && c != right_half && c != 0xFFFD; }

    Oracle()
    {
        m_vterm = vterm_new(rows, columns);
        vterm_set_utf8(m_vterm, 1);
        m_screen = vterm_obtain_screen(m_vterm);
        vterm_screen_enable_altscreen(m_screen, 1);
        static VTermScreenCallbacks const callbacks {};
        vterm_screen_set_callbacks(m_screen, &callbacks, nullptr);
        vterm_screen_reset(m_screen, 1);
    }
    ~Oracle() { vterm_free(m_vterm); }
    Oracle(Oracle const&) = delete;
    Oracle& operator=(Oracle const&) = delete;

    void write(std::string_view bytes) { vterm_input_write(m_vterm, bytes.data(), bytes.size()); }

    VTermScreenCell cell(int row, int column) const
    {
        VTermScreenCell cell {};
        vterm_screen_get_cell(m_screen, VTermPos { row, column }, &cell);
        return cell;
    }

    // The character the PC screen should show: a wide character only while both halves stand.
    // The screen layer leaves the other half as it was when one half is overwritten, and makes up
    // a cell's width from its right neighbour, so the halves are checked here by their contents.
    char32_t expected_character(int row, int column) const
    {
        uint32_t c = cell(row, column).chars[0];
        if (c == 0)
            return U' ';
        if (c == right_half)
            return column > 0 && is_wide(cell(row, column - 1).chars[0]) ? VtermScreen::wide_right_half
                                                                         : U' ';
        if (is_wide(c) && (column + 1 >= columns || cell(row, column + 1).chars[0] != right_half))
            return U'?';
        return c;
    }

    uint8_t expected_attribute(int row, int column) const
    {
        auto c = cell(row, column);
        auto colour = [&](VTermColor value, bool is_default, int fallback) {
            if (is_default)
                return fallback;
            return host::pc_from_ansi_colour(value.indexed.idx); // the inputs use only the 16 indexed colours
        };
        int foreground = colour(c.fg, VTERM_COLOR_IS_DEFAULT_FG(&c.fg), 7) | (c.attrs.bold ? 8 : 0);
        int background = colour(c.bg, VTERM_COLOR_IS_DEFAULT_BG(&c.bg), 0);
        if (c.attrs.reverse)
            std::swap(foreground, background);
        return static_cast<uint8_t>((c.attrs.blink ? 0x80 : 0) | ((background & 7) << 4) | foreground);
    }

    // The pen as SGR, for the attributes and colours the inputs use.
    std::string pen_sgr() const
    {
        auto const* state = vterm_obtain_state(m_vterm);
        VTermValue value;
        std::string sgr = "\033[0";
        for (auto [attribute, code] : { std::pair { VTERM_ATTR_BOLD, ";1" }, std::pair { VTERM_ATTR_BLINK, ";5" },
                 std::pair { VTERM_ATTR_REVERSE, ";7" } }) {
            vterm_state_get_penattr(state, attribute, &value);
            if (value.boolean)
                sgr += code;
        }
        for (auto [attribute, base] : { std::pair { VTERM_ATTR_FOREGROUND, 30 }, std::pair { VTERM_ATTR_BACKGROUND, 40 } }) {
            vterm_state_get_penattr(state, attribute, &value);
            if (VTERM_COLOR_IS_DEFAULT_FG(&value.color) || VTERM_COLOR_IS_DEFAULT_BG(&value.color)
                || !VTERM_COLOR_IS_INDEXED(&value.color))
                continue;
            int index = value.color.indexed.idx;
            sgr += ";" + std::to_string(index < 8 ? base + index : base + 60 + index - 8);
        }
        return sgr + "m";
    }

    VTermPos cursor() const
    {
        VTermPos position;
        vterm_state_get_cursorpos(vterm_obtain_state(m_vterm), &position);
        return position;
    }

private:
    VTerm* m_vterm;
    VTermScreen* m_screen;
};

char32_t shown_character(Fixture const& f, int row, int column)
{
    if (auto real = f.screen.shadow(row, column)) {
        // A character with marks: its first code point.
        auto cluster = f.screen.cluster(*real);
        return cluster.empty() ? *real : cluster[0];
    }
    return pc::cp437_to_unicode(f.character(row, column));
}

// Bytes the oracle is given after the byte at `at` of the input, where the screen does as xterm
// does and libvterm does not.
struct OracleInsertion {
    size_t at;
    std::function<std::string(Oracle const&)> bytes;
};

// Feeds `input` in chunks to both and compares every cell after each chunk; stops at the first
// chunk with a difference and names its first cell.
void expect_same_as_oracle(std::string_view input, std::mt19937& random, std::vector<OracleInsertion> const& insertions = {})
{
    Fixture f;
    Oracle oracle;
    std::uniform_int_distribution<size_t> chunk_size(1, 300);
    size_t at = 0;
    auto insertion = insertions.begin();
    while (at < input.size()) {
        auto chunk = input.substr(at, chunk_size(random));
        f.screen.write(chunk);
        for (size_t from = at; from < at + chunk.size();) {
            size_t to = insertion != insertions.end() ? std::min(insertion->at, at + chunk.size()) : at + chunk.size();
            oracle.write(input.substr(from, to - from));
            from = to;
            if (insertion != insertions.end() && insertion->at == to)
            {
                oracle.write(insertion->bytes(oracle));
                ++insertion;
            }
        }
        at += chunk.size();
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                char32_t expected = oracle.expected_character(row, column);
                char32_t shown = shown_character(f, row, column);
                ASSERT_EQ(static_cast<uint32_t>(shown), static_cast<uint32_t>(expected))
                    << "character at row " << row << " column " << column << " after byte " << at
                    << testing::PrintToString(std::string(chunk));
                if (auto real = f.screen.shadow(row, column); real && !f.screen.cluster(*real).empty()) {
                    std::u32string marked;
                    auto const cell = oracle.cell(row, column);
                    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
                        marked.push_back(static_cast<char32_t>(cell.chars[i]));
                    ASSERT_TRUE(f.screen.cluster(*real) == marked) << "marks at row " << row << " column " << column;
                }
                // libvterm leaves the pen of a right half as it was
                if (oracle.cell(row, column).chars[0] != Oracle::right_half) {
                    ASSERT_EQ(f.attribute(row, column), oracle.expected_attribute(row, column))
                        << "attribute at row " << row << " column " << column << " after byte " << at
                        << testing::PrintToString(std::string(chunk));
                }
            }
        }
        auto cursor = oracle.cursor();
        ASSERT_EQ(f.screen.cursor_row_index(), cursor.row) << "after byte " << at;
        ASSERT_EQ(f.screen.cursor_column_index(), cursor.col) << "after byte " << at;
    }
}

// Printable ASCII of `length` characters that differ from one column to the next.
std::string long_text(int length)
{
    std::string text;
    for (int i = 0; i < length; ++i)
        text.push_back(static_cast<char>('!' + (i * 7) % 94));
    return text;
}

std::string numbered_lines(int count, std::string_view extra)
{
    std::string text;
    for (int line = 1; line <= count; ++line)
        text += "line " + std::to_string(line) + std::string(extra) + "\r\n";
    return text;
}

// The screen storing text directly and the screen giving libvterm all of it agree on everything,
// fed whole and in pieces of each size.
void expect_stored_as_through_libvterm(std::vector<std::string> const& inputs, std::vector<size_t> pieces)
{
    for (auto const& input : inputs) {
        for (size_t piece : pieces) {
            piece = piece == 0 ? input.size() : piece;
            Fixture direct;
            std::array<uint8_t, 4000> video = Fixture::blank_screen();
            VtermScreen emulated(video, [](std::string_view) {}, VtermScreen::PlainText::through_emulator);
            for (size_t at = 0; at < input.size(); at += piece) {
                direct.screen.write(std::string_view(input).substr(at, piece));
                emulated.write(std::string_view(input).substr(at, piece));
            }
            SCOPED_TRACE(testing::Message() << "input " << &input - inputs.data() << ", pieces of " << piece);
            EXPECT_EQ(direct.video, video);
            EXPECT_EQ(direct.screen.cursor_row_index(), emulated.cursor_row_index());
            EXPECT_EQ(direct.screen.cursor_column_index(), emulated.cursor_column_index());
            for (int row = 0; row < 25; ++row) {
                EXPECT_EQ(direct.screen.shadow_row(row), emulated.shadow_row(row)) << row;
                for (int column = 0; column < 80; ++column) {
                    EXPECT_EQ(direct.screen.shadow(row, column), emulated.shadow(row, column)) << row << "," << column;
                    EXPECT_EQ(direct.screen.rendition(row, column), emulated.rendition(row, column)) << row << "," << column;
                }
            }
        }
    }
}

TEST(VtermScreen, MatchesTheScreenLayerOnKnownSequences)
{
    std::string const scripts[] = {
        // colours and attributes, erase with the current pen
        "\x1b[31mred \x1b[1;44mbold on blue\x1b[0m plain \x1b[7mreverse\x1b[27m \x1b[5mblink\x1b[25m"
        " \x1b[90mgrey\x1b[0m \x1b[1;7;33;41mall\x1b[0m\r\n\x1b[42m\x1b[K\r\n\x1b[7;34m\x1b[2J\x1b[0m"
        "\x1b[10;10H\x1b[45m\x1b[1J\x1b[0J\x1b[2K\x1b[1K\x1b[0m",
        // a scroll region with insert and delete of lines and characters
        numbered_lines(30, "") + "\x1b[5;15r\x1b[15;1H" + numbered_lines(12, " in region")
            + "\x1b[8;3H\x1b[3L\x1b[2M\x1b[10;5Hinserted\x1b[10;5H\x1b[4@\x1b[3P\x1b[5X\x1b[r"
            + "\x1b[20;1H\x1b[4hIRM\x1b[4l\x1bM\x1bM\x1b[1;1H\x1bM\x1b[S\x1b[2T",
        // alternate screens (47 keeps the alternate screen, which libvterm does not have)
        "main screen\r\n\x1b[?1047halt 1047\x1b[?1047l\x1b[5;5H"
        "\x1b[?1049h\x1b[33malt 1049\x1b[?1049lback\x1b[?1049l\x1b[0m",
        // wide characters at the margin and characters code page 437 lacks, then scrolled
        "\x1b[3;79H\xe6\xbc\xa2\xe5\xad\x97\x1b[4;80H\xe6\xbc\xa2x\x1b[6;1H\xe2\x82\xac \xe2\x9c\x93 "
        "\xf0\x9f\x98\x80 caf\xc3\xa9 \xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90\r\n"
            + numbered_lines(28, " \xe2\x82\xac \xe6\xbc\xa2") + "\x1b[2;3H\x1b[2P\x1b[3;1H\x1b[4@",
        // DECALN, tabs, backspace, origin mode, deferred wrap
        "\x1b#8\x1b[12;1Ha\tb\tc\x08\x08XY\x1b[3;70r\x1b[?6h\x1b[1;1Horigin\x1b[?6l\x1b[r"
        "\x1b[25;78Hwrap around the corner\x1b[?7lno wrap at all here\x1b[?7h",
        // DEC special graphics, save and restore of the cursor and pen
        "\x1b(0lqqk\r\nx  x\r\nmqqj\x1b(B\x1b[31m\x1b"
        "7\x1b[20;20H\x1b[0mmoved\x1b"
        "8red again",
        // long runs of plain text: wrapped, at the bottom, a line feed while a wrap is pending,
        // then with wrapping off and in insert mode
        "\x1b[3;5H" + long_text(200) + "\x1b[25;1H" + long_text(80) + "\n" + long_text(50) + "\r\n"
            + long_text(79) + "\x1b[1;1H\x1b[?7l" + long_text(120) + "\x1b[?7h\x1b[8;1H" + long_text(60)
            + "\x1b[8;7H\x1b[4h" + long_text(40) + "\x1b[4l" + long_text(30),
        // long runs in other character sets, by designation, locking and single shifts, and reset
        "\x1b(0" + long_text(40) + "\x1b(A###" + long_text(30) + "\x1b(B\r\n\x1b)0\x0e" + long_text(40)
            + "\x0f" + long_text(40) + "\x1b*0\x1bN" + long_text(40) + "\x1bn" + long_text(30) + "\x1b(0\x1b"
            + "c" + long_text(30),
        // origin mode in a region, a combining mark, REP and a broken UTF-8 sequence after a run
        "\x1b[5;10r\x1b[?6h" + long_text(100) + "\x1b[?69h\x1b[10;40s\x1b[?6h" + long_text(100)
            + "\x1b[?6l\x1b[?69l\x1b[r\x1b[15;1H" + long_text(30) + "x\xcc\x81"
            + long_text(20) + "\x1b[5b\xc3" + long_text(30) + "\xe6\xbc" + long_text(20),
    };
    std::mt19937 random(14);
    for (auto const& script : scripts) {
        SCOPED_TRACE("script " + std::to_string(&script - scripts));
        expect_same_as_oracle(script, random);
        if (HasFatalFailure())
            return;
    }
}

TEST(VtermScreen, MatchesTheScreenLayerOnGeneratedInput)
{
    // ESC as \033: a hex escape would swallow the digit after it.
    static constexpr std::string_view pieces[] = { "hello ", "world", "\r\n", "\n", "\r", "\t", "\x08",
        "\033[A", "\033[B", "\033[5C", "\033[3D", "\033[H", "\033[12;40H", "\033[25;80H", "\033[1;79H",
        "\033[K", "\033[1K", "\033[2K", "\033[J", "\033[1J", "\033[2J", "\033[2L", "\033[M", "\033[3@",
        "\033[2P", "\033[4X", "\033[S", "\033[T", "\033[3;20r", "\033[r", "\033M", "\033D", "\033E",
        "\033[31m", "\033[1;32m", "\033[44m", "\033[7m", "\033[5m", "\033[0m", "\033[22m", "\033[97;101m",
        "\033[39;49m", "\033[?1049h", "\033[?1049l", "\033[?1047h", "\033[?1047l", "\033[4h", "\033[4l",
        "\033[?7l", "\033[?7h", "\xe2\x82\xac", "\xc3\xa9", "\xe6\xbc\xa2", "\xf0\x9f\x98\x80",
        "\xe2\x96\x92", "\xe2\x9c\x93", "\0337", "\0338", "\033[10G", "\033[5d", "\033c", "\033#8",
        "\033[?6h", "\033[?6l", "\033[3g", "\033H", "the quick brown fox jumps over the lazy dog and on",
        "~!@#$%^&*()_+{}|:<>?`-=[];',./ 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz",
        "\033(0", "\033(B", "\033)0", "\016", "\017", "\033N", "\xcc\x81" };
    std::mt19937 random(1994);
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    // As xterm does, DECRC (and leaving mode 1049) puts back the character sets saved too, and
    // the cursor and pen saved on the screen now shown; a full reset ends on the main screen,
    // cleared. libvterm keeps one saved cursor and pen for both screens: the oracle is told.
    struct Sets {
        char g0 = 'B', g1 = 'B';
        bool shifted = false;
    };
    struct Saved {
        int row = 0, column = 0;
        std::string pen = "\033[0m";
    };
    for (int run = 0; run < 20; ++run) {
        // A DECRC before any DECSC gives libvterm's screen a black pen where the screen, as xterm
        // does, takes the default one: the stream saves one first.
        std::string input = "\0337";
        std::vector<OracleInsertion> insertions;
        auto saved = std::make_shared<std::array<Saved, 2>>();
        Sets current;
        std::array<Sets, 2> saved_sets;
        bool alternate = false;
        bool origin = false;
        int last_saved = 0; // the screen of libvterm's one saved cursor
        for (int i = 0; i < 1500; ++i) {
            std::string_view piece = pieces[pick(random)];
            // In origin mode libvterm moves a cursor restored outside the margins into them at the
            // next CSI, so the oracle cannot be given another pen there: that restore is left out.
            bool const restore = piece == "\0338" || piece == "\033[?1049l";
            if (restore && origin && last_saved != (alternate && piece == "\0338" ? 1 : 0))
                continue;
            // libvterm's screen ends a pending line end at an SGR, where xterm and the screen do
            // not (a test of its own): a mode set first ends it in both.
            if (piece.size() > 2 && piece[1] == '[' && piece.back() == 'm')
                input += "\033[?25h";
            input += piece;
            if (piece == "\033(0" || piece == "\033(B") {
                current.g0 = piece[2];
            } else if (piece == "\033)0") {
                current.g1 = '0';
            } else if (piece == "\016" || piece == "\017") {
                current.shifted = piece == "\016";
            } else if (piece == "\033[?6h" || piece == "\033[?6l") {
                origin = piece == "\033[?6h";
            } else if (piece == "\033[?1047h") {
                alternate = true;
            } else if (piece == "\033[?1047l") {
                alternate = false;
            } else if (piece == "\0337" || piece == "\033[?1049h") {
                size_t const slot = alternate ? 1 : 0;
                saved_sets[slot] = current;
                last_saved = static_cast<int>(slot);
                insertions.push_back({ input.size(), [saved, slot](Oracle const& o) {
                                          (*saved)[slot] = { o.cursor().row, o.cursor().col, o.pen_sgr() };
                                          return std::string();
                                      } });
                alternate = alternate || piece != "\0337";
            } else if (piece == "\033c") {
                bool const was_alternate = alternate;
                current = {};
                saved_sets = {};
                alternate = origin = false;
                last_saved = -1;
                insertions.push_back({ input.size(), [saved, was_alternate](Oracle const&) {
                                          *saved = {};
                                          return std::string(was_alternate ? "\033[?1047l\033[2J" : "");
                                      } });
            } else if (piece == "\0338" || piece == "\033[?1049l") {
                if (piece != "\0338")
                    alternate = false;
                size_t const slot = alternate ? 1 : 0;
                current = saved_sets[slot];
                std::string const sets = std::string("\033(") + current.g0 + "\033)" + current.g1
                    + (current.shifted ? "\016" : "\017");
                insertions.push_back({ input.size(), [saved, slot, sets, origin](Oracle const& o) {
                                          auto const& cursor = (*saved)[slot];
                                          std::string bytes = sets;
                                          if (o.pen_sgr() != cursor.pen)
                                              bytes += cursor.pen;
                                          if (!origin && (o.cursor().row != cursor.row || o.cursor().col != cursor.column))
                                              bytes += "\033[" + std::to_string(cursor.row + 1) + ";"
                                                  + std::to_string(cursor.column + 1) + "H";
                                          return bytes;
                                      } });
            }
        }
        SCOPED_TRACE("run " + std::to_string(run));
        expect_same_as_oracle(input, random, insertions);
        if (HasFatalFailure())
            return;
    }
}

TEST(VtermScreen, KeepsTheCursorOnTheScreenAfterCharactersOfNegativeWidth)
{
    // libvterm moves its cursor left for each of these (U+0089), off the screen at the first
    // column, where a tab stop set or an inserted character writes outside its arrays. The text
    // after the keypad mode (which leaves the cursor as it is) comes to the screen as a run of its
    // own, and stored directly it must be the same as through libvterm.
    std::string const input = "\x1b[3;1H\xc2\x89\xc2\x89\x1b=" + long_text(60) + "\r\n\xc2\x89\xc2\x89\x1bH\t"
        + "\x1b[4h\xc2\x89\xc2\x89\xc2\x89" "ab\x1b[4l\r\n\xc2\x89\x1b=" + long_text(100);
    Fixture direct;
    std::array<uint8_t, 4000> video = Fixture::blank_screen();
    VtermScreen emulated(video, [](std::string_view) {}, VtermScreen::PlainText::through_emulator);
    direct.screen.write(input);
    emulated.write(input);
    EXPECT_EQ(direct.video, video);
    EXPECT_EQ(direct.row_text(2), long_text(60));
    EXPECT_GE(direct.screen.cursor_column_index(), 0);
}

TEST(VtermScreen, StoresRunsOfUtf8TextAsLibvtermWould)
{
    auto repeat = [](std::string_view text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += text;
        return out;
    };
    // é ж Ω ─ → ∑ and the euro sign, which code page 437 lacks, and a long dash.
    std::string const mixed = "\xc3\xa9\xd0\xb6\xce\xa9\xe2\x94\x80\xe2\x86\x92\xe2\x88\x91\xe2\x82\xac\xe2\x80\x94" "ab";
    std::string const lacking = "\xe2\x82\xac\xc5\x93\xe2\x80\x94\xd0\xb6";
    std::vector<std::string> inputs = {
        repeat(mixed, 30),
        "\x1b[1;75H" + repeat(mixed, 3) + "\x1b[20;70H" + repeat(lacking, 12),
        repeat(mixed, 3) + "\xcc\x81" + repeat(mixed, 3) + "\x1b[3b",
        "\x1b[3;1H" + repeat(mixed, 2) + "\xe2\x82" + repeat(mixed, 3) + "\xe2" + repeat("ab", 10) + repeat(mixed, 3),
        "\x1b[4;1H\xe2\x82" "ab" + repeat(mixed, 3),
        "\x1b[5;1Hxyz\x1b[4h" + std::string("\x1b[5;1H") + repeat(mixed, 3) + "\x1b[4l",
        "\x1b(0" + repeat(mixed, 3) + "\x1b(B\x0e" + repeat(mixed, 3) + "\x0f\x1b*0\x1bn" + repeat(mixed, 2) + "\x1bo\x1b" "c",
        "\x1b#6" + repeat(mixed, 6) + "\x1b[31;48;2;1;2;3m" + repeat(lacking, 20) + "\x1b[m",
    };
    // Every character the direct path may take, a screenful at a time.
    for (char32_t from = 0xA0; from < 0x2800; from += 0x300) {
        std::string every = "\x1b[H\x1b[2J";
        for (char32_t c = from; c < from + 0x300; ++c)
            pc::append_utf8(every, c);
        inputs.push_back(every);
    }
    // Kana, ideographs and Hangul among them, across line ends.
    std::string const wide = "\xe6\xbc\xa2\xe5\xad\x97\xe3\x81\x8b\xed\x95\x9c" "a\xce\xbb\xe3\x82\xab";
    inputs.push_back(repeat(wide, 40) + "\x1b[1;79H" + repeat(wide, 3) + "\x1b[2;78H" + repeat(wide, 3));
    // A line end left pending by a wide character a column before the margin.
    inputs.push_back("\x1b[3;79H\xe6\xbc\xa2" + repeat("ab", 20) + "\x1b[5;79H\xe6\xbc\xa2" + repeat(mixed, 3));
    // Characters only libvterm shows (emoji, marks, joiners, a variation selector)
    // between runs it need not see.
    std::string const among = "ab\xf0\x9f\x98\x80" "cdef\xcc\x81\xce\xbb\xe6\xbc\xa2\xf0\x9f\x98\x80\xe2\x80\x8d\xf0\x9f\x8e\x89"
                              " xyzw\xe2\x9d\xa4\xef\xb8\x8f\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6\xc4\x85\xc4\x85\xc4\x85\xc4\x85";
    inputs.push_back(repeat(among, 30) + "\x1b[1;77H" + repeat(among, 2) + "\x1b[3b");
    // Sequences cut short by a control or a character, and stray continuation bytes.
    std::string const broken = "abcd\xe6\r\n\xce\xbb\xce\xbb\xe6\nxyzw\xf0\x9f\x98\x80" "abcdef\xce\xbb\xce\xbb\xce\xbb"
                               "\xf0\x9f\x98\x80\xbc\xa2xyzw\xf0\x9f\x98\x80\xe6\xbc";
    inputs.push_back(repeat(broken, 20) + repeat(among + broken + "\r\n", 10));
    // C1 controls sent as UTF-8 (of negative width to libvterm) before and between runs.
    inputs.push_back("\n\xc2\x9f" + repeat(wide, 3) + "\xc2\x85" + repeat(mixed, 2) + "\xc2\x9f\xc2\x9f" + repeat(among, 2));
    // Blocks of kana, ideographs, Hangul and pictographs (emoji, as wide as libvterm makes them).
    for (char32_t from : { U'\u3040', U'\u3340', U'\u4E00', U'\u9E00', U'\uAC00', U'\uD600', U'\U0001F300', U'\U0001F600',
             U'\U0001F900' }) {
        std::string every = "\x1b[H\x1b[2J";
        for (char32_t c = from; c < static_cast<char32_t>(from + 0x300); ++c)
            pc::append_utf8(every, c);
        inputs.push_back(every);
    }
    expect_stored_as_through_libvterm(inputs, { 0, 7 });
}

TEST(VtermScreen, StoresColouredWordsAsLibvtermWould)
{
    // Words between SGRs of every kind, in lines that wrap and scroll.
    std::mt19937 random(5);
    static constexpr std::string_view words[] = { "alpha ", "be ", "g", "delta ", "~{|}! ", "" };
    auto number = [&](unsigned below) { return std::to_string(random() % below); };
    std::string flood;
    for (int line = 0; line < 16; ++line) {
        for (int word = 0; word < 4 + line % 17; ++word) {
            switch (random() % 7) {
            case 0:
                flood += "\x1b[0m";
                break;
            case 1:
                flood += "\x1b[" + number(5) + ";3" + number(8) + ";4" + number(8) + "m";
                break;
            case 2:
                flood += "\x1b[38;5;" + number(256) + "m";
                break;
            case 3:
                flood += "\x1b[48;2;" + number(256) + ";" + number(256) + ";9m";
                break;
            case 4:
                flood += "\x1b[38:2::" + number(256) + ":4:5;4:3m";
                break;
            case 5:
                flood += "\x1b[m\x1b[1m";
                break;
            default:
                break;
            }
            flood += words[random() % std::size(words)];
        }
        flood += line % 3 ? "\x1b[0m\r\n" : "\r\n";
    }
    // Short lists of parameters, which the screen reads in a form of its own, colours by number
    // left unfinished or out of range among them.
    static constexpr std::string_view values[] = { "", "0", "1", "2", "3", "4", "5", "7", "8", "9", "21", "22",
        "24", "25", "27", "29", "30", "37", "38", "39", "40", "47", "48", "49", "53", "55", "58", "59", "90", "97",
        "100", "107", "108", "255", "256", "999", "005", "02", "0031", "1000", "4294967326" };
    static constexpr std::string_view colours[] = { "38;5;", "48;5;", "58;5;", "38;2;", "48;2;", "58;2;" };
    std::string lists;
    for (int i = 0; i < 600; ++i) {
        std::string list;
        for (auto count = 1 + random() % 3; count > 0; --count) {
            if (!list.empty())
                list += ';';
            if (random() % 2 != 0)
                list += colours[random() % std::size(colours)];
            list += values[random() % std::size(values)];
        }
        lists += "\x1b[" + list + "m" + static_cast<char>('a' + i % 26);
    }
    std::string too_many = "\x1b[";
    for (int i = 0; i < 17; ++i)
        too_many += "1;";
    std::vector<std::string> const inputs = {
        flood,
        lists,
        // What follows an SGR after a word: a repeat, a mark, a control, another sequence.
        "ab\x1b[31m\x1b[3bcd\x1b[32me\x1b[33m\xcc\x81" "f\x1b[34m\rgh\x1b[35m\x1b[5Cij\x1b[36m\x1b[1;3Hkl\x1b[0m",
        // At the margin, with a line end pending across an SGR, and on a line of double width.
        "\x1b[1;72Hword\x1b[31mword\x1b[32mword\x1b[33mword\x1b[2;80HX\x1b[31mY\x1b[32mZ\x1b[33mW\x1b[m",
        "\x1b[4;1H\x1b#6" + std::string(30, 'x') + "\x1b[31mab\x1b[32mcd\x1b[33mef\x1b[m",
        // In other modes: insert, origin, another character set.
        "\x1b[5;1Habcdef\x1b[5;1H\x1b[4hxy\x1b[31mzw\x1b[32muv\x1b[4l\x1b[m",
        "\x1b[3;10r\x1b[?6hab\x1b[31mcd\x1b[32mef\x1b[?6l\x1b[r\x1b(0lq\x1b[31mqk\x1b[32mx\x1b(B\x1b[m",
        // Parameters past what libvterm holds, and a sequence broken off by a control.
        "ab\x1b[31m" + too_many + "44mcd\x1b[32mef\x1b[3\n1mgh\x1b[33mij\x1b[0m",
        "\x1b[1;38;2;255;255;255mab\x1b[" + std::string(16, ':') + "mcd\x1b[4m\x1b[" + std::string(16, ';') + "mef\x1b[7m\x1b["
            + std::string(15, ':') + "mgh\x1b[38;2;250;251;252mij\x1b[0m",
        "ab\x1b[" + std::string(16, '0') + "31mcd\x1b[" + std::string(17, '0') + "32mef\x1b[" + std::string(16, '9')
            + "32mgh\x1b[1;2;3;4;5;7;9;0;4:3;38:2::1:2:3mij\x1b[1;2;3;4;5;7;9;0;4;0;38:2:1:2:3mkl\x1b[m",
    };
    expect_stored_as_through_libvterm(inputs, { 0, 1, 5, 37 });
}

TEST(VtermScreen, KeepsOnlyTheParametersLibvtermHasRoomFor)
{
    // libvterm alone writes a 17th parameter past its array (and crashes); the first 16 apply.
    std::string sixteen = "\x1b[";
    for (int i = 0; i < 15; ++i)
        sixteen += "0;";
    std::string const inputs[] = { sixteen + "1;31;44mA\x1b[m", sixteen + "0:2:3;1;5;6;7;8mB\x1b[m",
        "\x1b[?" + std::string(300, ';') + "25lC\x1b[?25h", "\x1b[" + std::string(40, '9') + "C\x1b[1;2H" };
    for (bool byte_by_byte : { false, true }) {
        Fixture f;
        for (auto const& input : inputs) {
            if (!byte_by_byte) {
                f.screen.write(input);
                continue;
            }
            for (char c : input)
                f.screen.write(std::string_view(&c, 1));
        }
        EXPECT_EQ(f.row_text(0), "ABC") << byte_by_byte;
        EXPECT_EQ(f.attribute(0, 0), 0x0F) << "bold, and no more";
        EXPECT_EQ(f.attribute(0, 1), 0x07);
        EXPECT_TRUE(f.screen.cursor_visible());
    }
}

TEST(VtermScreen, RepeatsOnlyACharacterThatTakesRoom)
{
    // libvterm alone would loop for ever on each of these repeats.
    Fixture f;
    f.screen.write("\x1b[5b\x1b[2;1H\xcc\x81\x1b[3b\x1b[3;5H\xc2\x85\x1b[3b\x1b[4;1Hab\x1b[3b");
    EXPECT_EQ(f.row_text(0), "");
    EXPECT_EQ(f.row_text(3), "abbbb");
}

TEST(VtermScreen, PacksThePenIntoAttributeBytes)
{
    struct Case {
        std::string_view sgr;
        uint8_t attribute;
    };
    constexpr Case cases[] = {
        { "", 0x07 },
        { "\x1b[31m", 0x04 },
        { "\x1b[32m", 0x02 },
        { "\x1b[33m", 0x06 },
        { "\x1b[34m", 0x01 },
        { "\x1b[35m", 0x05 },
        { "\x1b[36m", 0x03 },
        { "\x1b[30;47m", 0x70 },
        { "\x1b[91m", 0x0C },
        { "\x1b[94m", 0x09 },
        { "\x1b[38;5;9m", 0x0C },
        { "\x1b[1m", 0x0F },
        { "\x1b[1;31m", 0x0C },
        { "\x1b[1;94m", 0x09 },
        { "\x1b[1;31m\x1b[22m", 0x04 }, // bold off gives the plain colour back
        { "\x1b[44m", 0x17 },
        { "\x1b[104m", 0x17 },
        { "\x1b[48;5;12m", 0x17 }, // no bright backgrounds
        { "\x1b[7m", 0x70 },
        { "\x1b[7;31;44m", 0x41 },
        { "\x1b[1;7m", 0x70 },
        { "\x1b[5m", 0x87 },
        { "\x1b[5;1;33;44m", 0x9E },
        { "\x1b[31m\x1b[39m", 0x07 },
        { "\x1b[44m\x1b[49m", 0x07 },
        { "\x1b[1;5;7;31m\x1b[0m", 0x07 },
        { "\x1b[4m", 0x07 },
        { "\x1b[3m", 0x07 },
        { "\x1b[9m", 0x07 }, // no text-mode equivalent
        // other colours to the nearest of the 16
        { "\x1b[38;5;21m", 0x01 },
        { "\x1b[38;5;231m", 0x0F },
        { "\x1b[38;5;16m", 0x00 },
        { "\x1b[38;5;240m", 0x08 },
        { "\x1b[38;2;255;255;85m", 0x0E },
        { "\x1b[48;2;0;0;170m", 0x17 },
        { "\x1b[38;2;170;90;10m", 0x06 },
    };
    for (auto const& c : cases) {
        Fixture f;
        f.screen.write(std::string(c.sgr) + "X");
        EXPECT_EQ(f.character(0, 0), 'X');
        EXPECT_EQ(f.attribute(0, 0), c.attribute) << "after " << testing::PrintToString(std::string(c.sgr));
    }
}

TEST(VtermScreen, ErasesWithBlanksInTheCurrentPen)
{
    Fixture f;
    f.screen.write("text\x1b[44m\x1b[2J");
    EXPECT_EQ(f.character(0, 0), ' ');
    EXPECT_EQ(f.attribute(24, 79), 0x17);
    f.screen.write("\x1b[7m\x1b[5;1H\x1b[K");
    EXPECT_EQ(f.attribute(4, 40), 0x71);
    f.screen.write("\x1b[0m\x1b[25;1H\n");
    EXPECT_EQ(f.attribute(24, 0), 0x07) << "the row scrolled in";
    EXPECT_EQ(f.attribute(3, 0), 0x71) << "moved up with the rest";
}

TEST(VtermScreen, LeavesWhatIsOnTheScreenAtStart)
{
    std::array<uint8_t, 4000> video;
    for (size_t i = 0; i < video.size(); ++i)
        video[i] = static_cast<uint8_t>(i * 7);
    auto before = video;
    VtermScreen screen(video, nullptr);
    EXPECT_EQ(video, before);
    screen.set_cursor(3, 5);
    screen.write("x");
    EXPECT_EQ(video[3 * 160 + 5 * 2], 'x');
    EXPECT_EQ(screen.cursor_row_index(), 3);
    EXPECT_EQ(screen.cursor_column_index(), 6);
}

TEST(VtermScreen, KeepsCharactersWithoutACodePage437Byte)
{
    Fixture f;
    f.screen.write("\xc3\xa9 e\xcc\x81 \xe2\x94\x80"); // é, e and a combining acute, a box line
    EXPECT_EQ(f.character(0, 0), 0x82);
    EXPECT_EQ(f.character(0, 2), 0x82);
    EXPECT_EQ(f.character(0, 4), 0xC4);
    EXPECT_FALSE(any_shadow_row(f.screen)) << "nothing to keep";

    f.screen.write("\x1b[2;1H\xe2\x82\xac\x1b[3;1H\xe6\xbc\xa2!"); // €, then a wide CJK character
    EXPECT_EQ(f.character(1, 0), 0xEE) << "a stand-in close to it";
    EXPECT_EQ(f.screen.shadow(1, 0), U'€');
    EXPECT_EQ(f.character(2, 0), '?');
    EXPECT_EQ(f.character(2, 1), ' ');
    EXPECT_EQ(f.character(2, 2), '!');
    EXPECT_EQ(f.screen.shadow(2, 0), U'漢');
    EXPECT_EQ(f.screen.shadow(2, 1), VtermScreen::wide_right_half);
    EXPECT_EQ(f.screen.shadow(2, 2), std::nullopt);

    // Something else writes the cells (a window over them), then puts the bytes back.
    auto saved = f.video;
    f.byte(1, 0, 0) = 'A';
    f.byte(2, 1, 1) = 0x1F;
    EXPECT_EQ(f.screen.shadow(1, 0), std::nullopt);
    EXPECT_EQ(f.screen.shadow(2, 0), U' ') << "half a wide character shows as a blank";
    EXPECT_EQ(f.screen.shadow(2, 1), std::nullopt);
    f.video = saved;
    EXPECT_EQ(f.screen.shadow(1, 0), U'€');
    EXPECT_EQ(f.screen.shadow(2, 0), U'漢');
}

TEST(VtermScreen, OverwrittenOrErasedShadowCellsShowTheirBytes)
{
    Fixture f;
    // ε is code page 437's EEh, the byte that stands in for €: same bytes, and yet no € any more.
    f.screen.write("\xe2\x82\xac\x1b[1;1H\xce\xb5");
    EXPECT_EQ(f.character(0, 0), 0xEE);
    EXPECT_EQ(f.screen.shadow(0, 0), std::nullopt);

    // Erasing the right half leaves the blank it held, but the wide character is gone.
    f.screen.write("\x1b[2;1H\xe6\xbc\xa2\x1b[2;2H\x1b[X");
    EXPECT_EQ(f.character(1, 1), ' ');
    EXPECT_EQ(f.screen.shadow(1, 0), std::nullopt);
    EXPECT_EQ(f.screen.shadow(1, 1), std::nullopt);

    // Writing over the left half keeps no orphan right half.
    f.screen.write("\x1b[3;1H\xe6\xbc\xa2\x1b[3;1Hz");
    EXPECT_EQ(f.screen.shadow(2, 1), std::nullopt);

    // A repeated wide character in the last column has no room there: it goes on the next row,
    // as typed.
    f.screen.write("\x1b[4;1H\xe6\xbc\xa2\x1b[4;80H\x1b[b");
    EXPECT_EQ(f.character(3, 79), ' ');
    EXPECT_EQ(f.screen.shadow(3, 79), std::nullopt);
    EXPECT_EQ(f.screen.shadow(4, 0), U'漢');
}

TEST(VtermScreen, ShadowMovesWithScrollsAndInsertions)
{
    Fixture f;
    f.screen.write("\x1b[25;1H\xe2\x82\xac\xe6\xbc\xa2\n");
    EXPECT_EQ(f.screen.shadow(23, 0), U'€');
    EXPECT_EQ(f.screen.shadow(23, 1), U'漢');
    EXPECT_EQ(f.screen.shadow(24, 0), std::nullopt);
    f.screen.write("\x1b[24;1H\x1b[2@");
    EXPECT_EQ(f.screen.shadow(23, 2), U'€');
    EXPECT_EQ(f.screen.shadow(23, 3), U'漢');
    EXPECT_EQ(f.screen.shadow(23, 0), std::nullopt);
    f.screen.write("\x1b[1;1H\x1b[5L"); // pushes the row off the bottom
    EXPECT_FALSE(any_shadow_row(f.screen));
}

TEST(VtermScreen, NotesScrollsAndKeepsWhatLineFeedsTakeOffTheTop)
{
    Fixture f;
    f.screen.set_scroll_tracking(true);
    VtermScreen::Scrolls scrolls;
    struct Case {
        char const* output;
        std::vector<pc::ScrollEvent> events;
        size_t history_rows;
    };
    Case const cases[] = {
        { "first\x1b[25;1H\n\n", { { 1, 25, 2, true } }, 2 },
        { "\x1b[25;1H\x1b" "D\x1b" "E\x1b[2S", { { 1, 25, 4, true } }, 4 },
        { "\x1b[2;10r\x1b[10;1H\n\x1b[r", { { 2, 10, 1 } }, 0 },
        { "\x1b[H\x1b[M\x1b[H\x1bM\x1b[T", { { 1, 25, 1 }, { 1, 25, -2 } }, 0 },
        { "\x1b[3;1H\x1b[2L", { { 3, 25, -2 } }, 0 },
        { "\x1b[1;20H\x1b[5P", {}, 0 }, // within a row: left to the renderer
        { "\x1b[?1049h\x1b[25;1H\n\x1b[?1049l", { { 1, 25, 1 } }, 0 },
    };
    for (auto const& c : cases) {
        f.screen.write(c.output);
        f.screen.take_scrolls(scrolls);
        EXPECT_EQ(scrolls.events, c.events) << c.output;
        EXPECT_EQ(scrolls.glyphs.size(), c.history_rows * columns) << c.output;
    }
    EXPECT_EQ(scrolls.switches.size(), 2u);
    f.screen.write("\x1b[H\x1b[2J\x1b[Htop \xe2\x82\xac\x1b[25;1H\n");
    f.screen.take_scrolls(scrolls);
    ASSERT_EQ(scrolls.cells.size(), static_cast<size_t>(columns) * 2);
    EXPECT_EQ(std::string(scrolls.cells.begin(), scrolls.cells.begin() + 8), std::string("t\x07o\x07p\x07 \x07"));
    EXPECT_EQ(scrolls.glyphs[4], U'€');
    EXPECT_EQ(scrolls.glyphs[3], 0u);
}

// Rows taken off the top keep their renditions for the scrollback, through the table's compaction
// too, as long as it has room for them.
TEST(VtermScreen, RowsTakenOffTheTopKeepTheirRenditions)
{
    Fixture f;
    f.screen.set_scroll_tracking(true);
    VtermScreen::Scrolls scrolls;
    auto rendition_of = [&](size_t row, size_t column) -> std::optional<host::Rendition> {
        auto const id = scrolls.written[row * columns + column] >> 16;
        auto const table = f.screen.renditions().table;
        if (id == 0 || id >= table.size())
            return std::nullopt;
        return table[id];
    };
    // Distinct true colours enough to fill the table many times over, before the rows leave.
    std::string output = "\x1b[H\x1b[2J\x1b[4;38;5;100mfirst\x1b[0m plain\r\n";
    for (int i = 0; i < 40000; ++i)
        output += "\x1b[38;2;" + std::to_string(i % 256) + ";" + std::to_string(i / 256) + ";7mx";
    output += "\x1b[0m\x1b[25;1H\n\n";
    f.screen.write(output);
    f.screen.take_scrolls(scrolls);
    ASSERT_EQ(scrolls.written.size(), scrolls.glyphs.size());
    ASSERT_GE(scrolls.written.size(), 2u * columns);
    host::Rendition underlined;
    underlined.foreground = host::Colour::index(100);
    underlined.underline = host::Underline::single;
    EXPECT_EQ(rendition_of(0, 0), underlined);
    EXPECT_EQ(rendition_of(0, 6), host::Rendition {});
    EXPECT_EQ(static_cast<uint16_t>(scrolls.written[0]), 'f' | scrolls.cells[1] << 8) << "with the cell's own bytes";
    // The last row to leave was on the screen through every compaction.
    auto const last = rendition_of(scrolls.written.size() / columns - 1, columns - 1);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->foreground.kind, host::Colour::rgb);
}

// A long write scrolls a view of its own and copies it back at its end: it must leave what the
// same text leaves in pieces too short for that, rows taken off the top included.
TEST(VtermScreen, ALongWriteLeavesWhatItsShortPiecesLeave)
{
    std::string const input = numbered_lines(40, " \x1b[31mred\x1b[0m \xe2\x82\xac \xe6\xbc\xa2") + "\x1b[5;20r\x1b[20;1H"
        + numbered_lines(30, " in region") + "\x1b[r\x1b[25;1H" + numbered_lines(7, "\x1b[44m\x1b[K")
        + "\x1b[?1049h" + numbered_lines(30, " alternate") + "\x1b[?1049l\x1b[0m" + numbered_lines(61, " \xcf\x80")
        + "\x1b[H\x1b[3L\x1b[25;1H" + long_text(300) + "\r\n" + numbered_lines(3, "") + "end";
    ASSERT_GT(input.size(), 3000u);
    Fixture whole;
    Fixture pieces;
    VtermScreen::Scrolls whole_scrolls;
    VtermScreen::Scrolls piece_scrolls;
    whole.screen.set_scroll_tracking(true);
    pieces.screen.set_scroll_tracking(true);
    whole.screen.write(input);
    // Cut between characters, as the output filter hands text on.
    for (size_t at = 0, end = 0; at < input.size(); at = end) {
        end = std::min(at + 100, input.size());
        while (end < input.size() && (static_cast<uint8_t>(input[end]) & 0xC0) == 0x80)
            ++end;
        pieces.screen.write(std::string_view(input).substr(at, end - at));
    }
    whole.screen.take_scrolls(whole_scrolls);
    pieces.screen.take_scrolls(piece_scrolls);
    EXPECT_EQ(whole.video, pieces.video);
    EXPECT_EQ(whole.screen.cursor_row_index(), pieces.screen.cursor_row_index());
    EXPECT_EQ(whole.screen.cursor_column_index(), pieces.screen.cursor_column_index());
    for (int row = 0; row < 25; ++row) {
        for (int column = 0; column < columns; ++column) {
            EXPECT_EQ(whole.screen.shadow(row, column), pieces.screen.shadow(row, column)) << row << "," << column;
            EXPECT_EQ(whole.screen.rendition(row, column), pieces.screen.rendition(row, column)) << row << "," << column;
        }
    }
    EXPECT_EQ(whole_scrolls.events, piece_scrolls.events);
    EXPECT_EQ(whole_scrolls.cells, piece_scrolls.cells);
    EXPECT_EQ(whole_scrolls.glyphs, piece_scrolls.glyphs);
    EXPECT_GT(whole_scrolls.glyphs.size(), 80u * columns);
}

// A row's characters beyond code page 437 as the renderer takes them: each while its cells hold
// what the emulator wrote, a wide one whose right half the PC wrote over as a blank.
TEST(VtermScreen, GivesARowsCharactersWhileTheirCellsHoldWhatWasWritten)
{
    Fixture f;
    f.screen.write("\xe6\xbc\xa2 \xe2\x82\xac \xe6\xbc\xa2\xe2\x82\xac");
    auto row = [&] {
        std::vector<char32_t> glyphs(columns);
        f.screen.shadow_row(0, glyphs);
        return std::vector<char32_t>(glyphs.begin(), glyphs.begin() + 9);
    };
    char32_t const right = VtermScreen::wide_right_half;
    EXPECT_EQ(row(), (std::vector<char32_t> { U'\u6f22', right, 0, U'\u20ac', 0, U'\u6f22', right, U'\u20ac', 0 }));
    f.byte(0, 1, 0) = 'x'; // the first one's right half
    f.byte(0, 3, 1) = 0x1E; // the first euro's attribute
    EXPECT_EQ(row(), (std::vector<char32_t> { U' ', 0, 0, 0, 0, U'\u6f22', right, U'\u20ac', 0 }));
}

// Characters code page 437 lacks scroll up with their rows, line after line for many screenfuls,
// and rows that leave them behind have none.
TEST(VtermScreen, ShadowsMoveWithTheirRowsThroughManyScrolls)
{
    for (bool one_write : { true, false }) {
        Fixture f;
        std::string text;
        for (int line = 0; line < 200; ++line) {
            // Every fourth line has none: its row is left without.
            std::string const row = line % 4 == 1 ? std::to_string(line) + "\r\n"
                                                  : std::to_string(line) + std::string(static_cast<size_t>(line % 7), ' ')
                    + "\xe2\x82\xac" + (line % 3 == 0 ? "" : " \xe6\xbc\xa2") + "\r\n";
            if (one_write)
                text += row;
            else
                f.screen.write(row);
        }
        f.screen.write(text);
        SCOPED_TRACE(one_write ? "one write" : "a write a line");
        for (int row = 0; row < 24; ++row) {
            int const line = 176 + row;
            auto const euro = static_cast<int>(std::to_string(line).size()) + line % 7;
            for (int column = 0; column < columns; ++column) {
                if (line % 4 != 1 && line % 3 != 0 && column == euro + 3)
                    continue; // the wide character's right half
                std::optional<char32_t> expected;
                if (line % 4 == 1)
                    ;
                else if (column == euro)
                    expected = U'\u20ac';
                else if (line % 3 != 0 && column == euro + 2)
                    expected = U'\u6f22';
                ASSERT_EQ(f.screen.shadow(row, column), expected) << "row " << row << " column " << column;
            }
        }
        for (int column = 0; column < columns; ++column)
            ASSERT_EQ(f.screen.shadow(24, column), std::nullopt) << column;
    }
}

TEST(VtermScreen, ResizedAsATerminalIsTheCursorsRowStays)
{
    std::vector<uint8_t> video(0x8000, 0);
    VtermScreen screen(video, 25, 80, nullptr);
    screen.write("\x1b[H\x1b[2Jtop\x1b[20;1Hcursor \xe2\x82\xac\x1b[22;1Hbelow");
    screen.write("\x1b[20;9H");
    screen.resize(10, 40);
    EXPECT_EQ(screen.cursor_row_index(), 9);
    EXPECT_EQ(screen.cursor_column_index(), 8);
    auto text = [&](int row, int length) {
        std::string out;
        for (int column = 0; column < length; ++column)
            out += static_cast<char>(video[static_cast<size_t>(row * screen.columns() + column) * 2]);
        return out;
    };
    EXPECT_EQ(text(9, 8), "cursor \xEE"); // the stand-in
    EXPECT_EQ(screen.shadow(9, 7), U'€');
    EXPECT_EQ(text(0, 3), "   ") << "the rows at the top went";
    screen.write("\x1b[10;40Hx");
    EXPECT_EQ(video[static_cast<size_t>(9 * 40 + 39) * 2], 'x');
    screen.resize(30, 120);
    EXPECT_EQ(screen.cursor_row_index(), 9);
    EXPECT_EQ(text(9, 8), "cursor \xEE"); // the stand-in
    EXPECT_EQ(screen.shadow(9, 7), U'€');
    EXPECT_EQ(text(29, 3), "   ");
    screen.write("\x1b[30;120Hy");
    EXPECT_EQ(video[static_cast<size_t>(29 * 120 + 119) * 2], 'y');
}

// A resize moves the cells, and what their program asked for goes with them: on the screen, and
// on the main screen waiting under the alternate one.
TEST(VtermScreen, ARenditionStaysWithItsCellThroughResizes)
{
    std::vector<uint8_t> video(0x8000, 0);
    VtermScreen screen(video, 25, 80, nullptr);
    host::Rendition underlined;
    underlined.underline = host::Underline::single;
    host::Rendition orange;
    orange.foreground = host::Colour::by_number(208);
    screen.write("\x1b[H\x1b[2J\x1b[4mund\x1b[0m plain\x1b[20;1H\x1b[38;5;208morange\x1b[0m\x1b[22;1H");
    auto expect = [&](int row, int column, host::Rendition const& wanted) {
        auto r = screen.rendition(row, column);
        ASSERT_TRUE(r) << row << "," << column;
        EXPECT_TRUE(*r == wanted) << row << "," << column;
    };
    for (auto [height, width, orange_row] : { std::tuple { 30, 120, 19 }, std::tuple { 10, 40, 7 }, std::tuple { 25, 80, 7 } }) {
        SCOPED_TRACE(std::to_string(height) + "x" + std::to_string(width));
        screen.resize(height, width);
        expect(orange_row, 0, orange);
        expect(orange_row, 5, orange);
        expect(orange_row, 6, host::Rendition {});
        expect(height - 1, width - 1, host::Rendition {});
    }
    expect(7, 0, orange);

    screen.write("\x1b[H\x1b[4mund\x1b[0m\x1b[?1049h\x1b[1mbold");
    screen.resize(20, 60);
    screen.write("\x1b[?1049l");
    expect(0, 0, underlined);
    expect(0, 3, host::Rendition {});
    expect(7, 0, orange);
}

TEST(VtermScreen, KeepsTheMainScreenWhileTheAlternateIsUp)
{
    Fixture f;
    f.screen.write("main \xe2\x82\xac\x1b[3;7H");
    auto main_screen = f.video;
    f.screen.write("\x1b[?1049h");
    EXPECT_TRUE(f.screen.alternate_screen());
    EXPECT_EQ(f.row_text(0), "") << "the alternate screen starts blank";
    EXPECT_EQ(f.screen.shadow(0, 5), std::nullopt);
    f.screen.write("\x1b[1;1Halternate\x1b[?1049l");
    EXPECT_FALSE(f.screen.alternate_screen());
    EXPECT_EQ(f.video, main_screen);
    EXPECT_EQ(f.screen.shadow(0, 5), U'\u20AC');
    EXPECT_EQ(f.screen.cursor_row_index(), 2);
    EXPECT_EQ(f.screen.cursor_column_index(), 6);

    // A second switch while the alternate screen is up erases it but saves nothing.
    f.screen.write("\x1b[?1049halternate\x1b[?1049hagain");
    EXPECT_EQ(f.row_text(2).find("alternate"), std::string::npos);
    f.screen.write("\x1b[?1049l");
    EXPECT_EQ(f.video, main_screen);
    EXPECT_EQ(f.screen.shadow(0, 5), U'\u20AC');
    f.screen.write("\x1b[?1049l");
    EXPECT_EQ(f.video, main_screen) << "leaving twice changes nothing";
}

TEST(VtermScreen, ReverseVideoIsAFlagOnly)
{
    Fixture f;
    f.screen.write("\x1b[1mA\x1b[?5h");
    EXPECT_TRUE(f.screen.reverse_video());
    EXPECT_EQ(f.attribute(0, 0), 0x0F);
    f.screen.write("\x1b[?5l");
    EXPECT_FALSE(f.screen.reverse_video());
    EXPECT_EQ(f.attribute(0, 0), 0x0F);
}

TEST(VtermScreen, ReportsTheCursor)
{
    Fixture f;
    EXPECT_TRUE(f.screen.cursor_visible());
    EXPECT_EQ(f.screen.cursor_shape(), ChildCursorShape::Block);
    f.screen.write("\x1b[5;10H\x1b[?25l\x1b[4 q");
    EXPECT_EQ(f.screen.cursor_row_index(), 4);
    EXPECT_EQ(f.screen.cursor_column_index(), 9);
    EXPECT_FALSE(f.screen.cursor_visible());
    EXPECT_EQ(f.screen.cursor_shape(), ChildCursorShape::Underline);
    EXPECT_FALSE(f.screen.cursor_blink());
    f.screen.write("\x1b[?25h\x1b[5 q");
    EXPECT_TRUE(f.screen.cursor_visible());
    EXPECT_EQ(f.screen.cursor_shape(), ChildCursorShape::BarLeft);
    EXPECT_TRUE(f.screen.cursor_blink());
}

TEST(VtermScreen, PassesOnTitleBellAndBracketedPaste)
{
    Fixture f;
    EXPECT_EQ(f.screen.take_title(), std::nullopt);
    f.screen.write("\x1b]2;build \xc3\xa9t\xc3\xa9\x07");
    EXPECT_EQ(f.screen.take_title(), "build \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(f.screen.take_title(), std::nullopt);
    // No control character and nothing that is not UTF-8 may reach the real terminal.
    f.screen.write("\x1b]0;a\x01\x7f"
                   "b\x9b"
                   "c\xc2\x9b"
                   "d\xe2\x82"
                   "e\xed\xa0\x80\x1b\\");
    EXPECT_EQ(f.screen.take_title(), "abcde");

    EXPECT_FALSE(f.screen.take_bell());
    f.screen.write("\x07");
    EXPECT_TRUE(f.screen.take_bell());
    EXPECT_FALSE(f.screen.take_bell());

    EXPECT_FALSE(f.screen.bracketed_paste());
    f.screen.write("\x1b[?2004h");
    EXPECT_TRUE(f.screen.bracketed_paste());
    f.screen.write("\x1b[?2004l");
    EXPECT_FALSE(f.screen.bracketed_paste());
    EXPECT_EQ(f.replies, "") << "asking for the mode sends the child nothing";
}

TEST(VtermScreen, AnswersQueriesThroughTheReplySink)
{
    Fixture f;
    f.screen.write("\x1b[3;4H\x1b[6n");
    EXPECT_EQ(f.replies, "\x1b[3;4R");
    f.replies.clear();
    f.screen.write("\x1b[");
    f.screen.write("c");
    EXPECT_EQ(f.replies, "\x1b[?1;2c");
    f.replies.clear();
    f.screen.write("\x1b[5n");
    EXPECT_EQ(f.replies, "\x1b[0n");
}

} // namespace

namespace {

using host::Colour;
using host::Rendition;
using host::Underline;

Rendition with(std::initializer_list<Rendition::Flag> flags, Colour foreground = {}, Colour background = {})
{
    Rendition r;
    for (auto flag : flags)
        r.set(flag, true);
    r.foreground = foreground;
    r.background = background;
    return r;
}

} // namespace

TEST(VtermScreen, KeepsTheRenditionTheChildAskedForBesideTheNearestAttribute)
{
    auto underlined = [](Underline style, Colour colour = {}) {
        Rendition r;
        r.underline = style;
        r.underline_colour = colour;
        return r;
    };
    struct Case {
        std::string_view sgr;
        Rendition rendition;
        uint8_t attribute;
    } const cases[] = {
        { "", Rendition {}, 0x07 },
        { "1", with({ Rendition::bold }), 0x0F },
        { "2", with({ Rendition::dim }), 0x07 },
        { "1;2;22", Rendition {}, 0x07 },
        { "3", with({ Rendition::italic }), 0x07 },
        { "4", underlined(Underline::single), 0x07 },
        { "4:3", underlined(Underline::curly), 0x07 },
        { "4:5;58;5;196", underlined(Underline::dashed, Colour::index(196)), 0x07 },
        { "21;58:2::1:2:3", underlined(Underline::double_line, Colour::of_rgb(1, 2, 3)), 0x07 },
        { "4;24", Rendition {}, 0x07 },
        { "5", with({ Rendition::blink }), 0x87 },
        { "7", with({ Rendition::inverse }), 0x70 },
        { "1;7", with({ Rendition::bold, Rendition::inverse }), 0x70 },
        { "8", with({ Rendition::invisible }), 0x00 },
        { "9;53", with({ Rendition::strike, Rendition::overline }), 0x07 },
        { "53;55", Rendition {}, 0x07 },
        { "31;44", with({}, Colour::index(1), Colour::index(4)), 0x14 },
        { "91;104", with({}, Colour::index(9), Colour::index(12)), 0x1C },
        { "38;5;208", with({}, Colour::index(208)), 0x06 },
        { "38;5;2;2", with({ Rendition::dim }, Colour::by_number(2)), 0x02 },
        { "1;38;5;1", with({ Rendition::bold }, Colour::by_number(1)), 0x0C },
        { "1;31", with({ Rendition::bold }, Colour::index(1)), 0x0C },
        { "38;2;255;255;85", with({}, Colour::of_rgb(255, 255, 85)), 0x0E },
        { "38:2::0:0:170;48:5:2", with({}, Colour::of_rgb(0, 0, 170), Colour::by_number(2)), 0x21 },
        { "38:2:170:0:0", with({}, Colour::of_rgb(170, 0, 0)), 0x04 },
        { "31;39;44;49", Rendition {}, 0x07 },
        { "31;1;0", Rendition {}, 0x07 },
    };
    // Either spelling of the reset undoes each.
    for (std::string_view reset : { "0", "" }) {
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.sgr) + " then [" + std::string(reset) + "m");
            Fixture f;
            f.screen.write("\x1b[" + std::string(c.sgr) + "mX\x1b[" + std::string(reset) + "m" + long_text(20));
            EXPECT_EQ(f.attribute(0, 0), c.attribute);
            auto rendition = f.screen.rendition(0, 0);
            ASSERT_TRUE(rendition);
            EXPECT_TRUE(*rendition == c.rendition);
            EXPECT_TRUE(f.screen.rendition(0, 1) == Rendition {});
            EXPECT_EQ(f.attribute(0, 1), 0x07);
        }
    }
}

TEST(VtermScreen, ShowsTheRenditionOnlyWhileTheCellHoldsWhatTheEmulatorWrote)
{
    Fixture f;
    // Cells in light grey on black when the screen is taken over are the terminal's own colours.
    EXPECT_TRUE(f.screen.rendition(10, 10) == Rendition {});
    Fixture g;
    g.video[11 * 160 + 1] = 0x1F;
    VtermScreen other(g.video, [](std::string_view) {});
    EXPECT_FALSE(other.rendition(11, 0));

    f.screen.write("\x1b[3;38;5;100mab\x1b[0m\x1b[4m\x1b[K");
    auto italic = f.screen.rendition(0, 0);
    ASSERT_TRUE(italic);
    EXPECT_TRUE(italic->has(Rendition::italic));
    // An erase leaves the pen's background alone, never its underline.
    EXPECT_TRUE(f.screen.rendition(0, 5) == Rendition {});
    // Written over from outside, then put back: the rendition comes back with the bytes.
    uint8_t const saved = f.byte(0, 0, 1);
    f.byte(0, 0, 1) = 0x70;
    EXPECT_FALSE(f.screen.rendition(0, 0));
    f.byte(0, 0, 1) = saved;
    EXPECT_TRUE(f.screen.rendition(0, 0) == italic);

    // Scrolled, on the alternate screen and back.
    f.screen.write("\x1b[25;1H\n\x1b[?1049h\x1b[41mz\x1b[?1049l");
    EXPECT_TRUE(f.screen.rendition(0, 0) == Rendition {});
    f.screen.write("\x1b[1;1H\x1b[9mq\x1b[2;1H");
    EXPECT_TRUE(f.screen.rendition(0, 0)->has(Rendition::strike));
}

TEST(VtermScreen, KeepsALineEndPendingAcrossAnSgrAsXtermDoes)
{
    Fixture f;
    f.screen.write("\x1b[1;80HX\x1b[31mY");
    EXPECT_EQ(f.character(0, 79), 'X');
    EXPECT_EQ(f.character(1, 0), 'Y');
    EXPECT_EQ(f.attribute(1, 0), 0x04);
}

TEST(VtermScreen, SavesTheWholePenWithTheCursor)
{
    for (std::string_view save : { "\x1b" "7", "\x1b[?1048h" }) {
        std::string restore = save[1] == '7' ? "\x1b" "8" : "\x1b[?1048l";
        Fixture f;
        f.screen.write("\x1b[2;53;58;5;3;4:4;38;2;1;2;3m" + std::string(save) + "\x1b[0m" + restore + "Y");
        auto r = f.screen.rendition(0, 0);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->has(Rendition::dim) && r->has(Rendition::overline));
        EXPECT_EQ(r->underline, Underline::dotted);
        EXPECT_TRUE(r->underline_colour == Colour::by_number(3));
        EXPECT_TRUE(r->foreground == Colour::of_rgb(1, 2, 3));
    }
}

TEST(VtermScreen, KeepsEveryCellsRenditionWhenThereAreMoreThanItsTableHolds)
{
    // Every cell a colour of its own, many times over: the renditions cells no longer have go.
    Fixture f;
    std::string input;
    for (int i = 0; i < 40000; ++i)
        input += "\x1b[38;2;" + std::to_string(i % 256) + ";" + std::to_string(i / 256) + ";7m#";
    f.screen.write(input);
    // The last 2,000 characters fill the screen: the last one at the cursor's cell.
    int last = 39999;
    int row = f.screen.cursor_row_index();
    int column = f.screen.cursor_column_index();
    auto r = f.screen.rendition(row, column);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->foreground == Colour::of_rgb(last % 256, last / 256, 7));
    auto before = f.screen.rendition(row, column - 1);
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->foreground == Colour::of_rgb((last - 1) % 256, (last - 1) / 256, 7));
}

TEST(VtermScreen, RepeatsTheLastCharacterAsXtermDoes)
{
    struct Case {
        std::string_view input;
        std::string_view row_0;
        std::string_view row_1;
    };
    Case const cases[] = {
        // A REP after a REP repeats the character, not the repetition.
        { "a\x1b[3b\x1b[2b", "aaaaaa", "" },
        { "ab\x1b[2bc\x1b[b", "abbbcc", "" },
        // Typed again: it wraps at the margin, and a line end between keeps the character.
        { "\x1b[1;78Ha\x1b[5b", "                                                                             aaa", "aaa" },
        { "x\r\n\x1b[3b", "x", "xxx" },
        // In the character set in use now (q is a horizontal line in DEC graphics).
        { "q\x1b(0\x1b[2b\x1b(B", "q\xc4\xc4", "" },
        // Nothing before it, or a combining mark last: nothing to repeat.
        { "\x1b[5b", "", "" },
        { "e\xcc\x81\x1b[3b", "\x82", "" },
        { "ab\x1b" "c\x1b[3b", "", "" },
    };
    for (auto const& c : cases) {
        Fixture f;
        f.screen.write(c.input);
        EXPECT_EQ(f.row_text(0), c.row_0) << testing::PrintToString(std::string(c.input));
        EXPECT_EQ(f.row_text(1), c.row_1) << testing::PrintToString(std::string(c.input));
    }
    // A count past a screenful costs no more than a screenful.
    Fixture f;
    f.screen.write("z\x1b[2000000000b");
    EXPECT_EQ(f.row_text(23), std::string(80, 'z'));
    EXPECT_EQ(f.row_text(24), "z");
}

TEST(VtermScreen, RestoringTheCursorRestoresTheCharacterSets)
{
    struct Case {
        std::string_view input;
        std::string_view shown; // row 2 (index 1), from column 1
    };
    // q shows as a horizontal line (C4h) in DEC graphics.
    Case const cases[] = {
        { "\x1b(0\x1b" "7\x1b(B\x1b[1;10H\x1b" "8q", "\xc4" },
        { "\x1b" "7\x1b(0\x1b[1;10H\x1b" "8q", "q" },
        { "\x1b)0\x0e\x1b" "7\x0f\x1b" "8q", "\xc4" },
        { "\x1b)0\x1b" "7\x0e\x1b" "8q", "q" },
        // Modes 1048 and 1049 save and restore as DECSC and DECRC do.
        { "\x1b(0\x1b[?1049h\x1b(B\x1b[?1049lq", "\xc4" },
        { "\x1b(0\x1b[?1048h\x1b(B\x1b[?1048lq", "\xc4" },
        // Without a save, DECRC restores the sets a reset leaves (and the cursor to 2,1 here).
        { "\x1b(0\x1b" "8\x1b[2;1Hq", "q" },
    };
    for (auto const& c : cases) {
        Fixture f;
        f.screen.write("\x1b[2;1H");
        f.screen.write(c.input);
        EXPECT_EQ(f.row_text(1), c.shown) << testing::PrintToString(std::string(c.input));
    }
}

TEST(VtermScreen, Mode47SwitchesScreensWithoutClearing)
{
    Fixture f;
    f.screen.write("main \xe2\x82\xac\x1b[3;7H");
    auto const main_screen = f.video;
    f.screen.write("\x1b[?47h");
    EXPECT_TRUE(f.screen.alternate_screen());
    EXPECT_EQ(f.row_text(0), "") << "the alternate screen starts blank";
    f.screen.write("alt 47");
    EXPECT_EQ(f.screen.cursor_row_index(), 2) << "the cursor stays where it was";
    f.screen.write("\x1b[?47l");
    EXPECT_FALSE(f.screen.alternate_screen());
    EXPECT_EQ(f.video, main_screen);
    EXPECT_EQ(f.screen.shadow(0, 5), U'\u20AC');
    EXPECT_EQ(f.screen.cursor_column_index(), 12);

    // Back on it, it shows what was left there: nothing cleared it.
    f.screen.write("\x1b[?47h");
    EXPECT_EQ(f.row_text(2), "      alt 47");
    // Mode 1047 leaves it cleared; 1049 clears it on the way in.
    f.screen.write("\x1b[?1047l\x1b[?47h");
    EXPECT_EQ(f.row_text(2), "");
    f.screen.write("kept\x1b[?47l\x1b[?1049h");
    EXPECT_EQ(f.row_text(2), "");
    f.screen.write("\x1b[?1049l");
    EXPECT_EQ(f.video, main_screen);
}

TEST(VtermScreen, FollowsTheMouseModesAsXtermDoes)
{
    using host::MouseModes;
    struct Case {
        std::string_view input;
        MouseModes modes;
    };
    Case const cases[] = {
        { "\x1b[?1000h", { 1000, 0 } },
        { "\x1b[?1000h\x1b[?1006h", { 1000, 1006 } },
        { "\x1b[?1002;1006h", { 1002, 1006 } }, // every mode of one sequence
        { "\x1b[?9h\x1b[?1003h", { 1003, 0 } }, // one kind of tracking at a time
        { "\x1b[?1003h\x1b[?1000l", { 0, 0 } }, // a reset of any of them ends tracking
        { "\x1b[?1005h\x1b[?1015h", { 0, 1015 } }, // one encoding at a time
        { "\x1b[?1016h\x1b[?1006l", { 0, 1016 } }, // a reset only of the encoding it names
        { "\x1b[?1016h\x1b[?1016l", { 0, 0 } },
        { "\x1b[?1000;1006h\x1b" "c", { 0, 0 } }, // a full reset
        { "\x1b[?1000;25;1006h", { 1000, 1006 } },
    };
    for (auto const& c : cases) {
        Fixture f;
        f.screen.write(c.input);
        EXPECT_EQ(f.screen.mouse_modes(), c.modes) << testing::PrintToString(std::string(c.input));
    }
    // The other modes in the same sequence still reach libvterm.
    Fixture f;
    f.screen.write("\x1b[?1000;25l");
    EXPECT_FALSE(f.screen.cursor_visible());
    // And the program asking for the modes hears what it set.
    f.screen.write("\x1b[?1002;1006h\x1b[?1002$p\x1b[?1000$p\x1b[?1006$p\x1b[?1015$p\x1b[?47$p\x1b[?47h\x1b[?47$p");
    EXPECT_EQ(f.replies, "\x1b[?1002;1$y\x1b[?1000;2$y\x1b[?1006;1$y\x1b[?1015;2$y\x1b[?47;2$y\x1b[?47;1$y");
}

TEST(VtermScreen, FollowsFocusReports)
{
    Fixture f;
    f.screen.write("\x1b[?1004;1000h\x1b[?1004$p");
    EXPECT_TRUE(f.screen.focus_reports());
    EXPECT_EQ(f.replies, "\x1b[?1004;1$y");
    f.screen.write("\x1b[?25;1004l");
    EXPECT_FALSE(f.screen.focus_reports());
    f.screen.write("\x1b[?1004h\x1b" "c");
    EXPECT_FALSE(f.screen.focus_reports()) << "a full reset ends them";
}

TEST(VtermScreen, AnswersSizeAndVersionAndPassesClipboardWrites)
{
    Fixture f;
    f.screen.write("\x1b[18t\x1b[>q\x1b[>0q");
    EXPECT_EQ(f.replies, "\x1b[8;25;80t" + host::version_report() + host::version_report());
    EXPECT_EQ(host::version_report().substr(0, 12), "\x1bP>|zendaro ");
    EXPECT_EQ(host::version_report().substr(host::version_report().size() - 2), "\x1b\\");
    f.replies.clear();
    f.screen.write("\x1b[14t\x1b[14t");
    EXPECT_EQ(f.screen.take_pixel_size_queries(), 2);
    EXPECT_EQ(f.screen.take_pixel_size_queries(), 0);
    EXPECT_EQ(f.replies, "") << "the host asks the real terminal";

    f.screen.write("\x1b]52;c;aGVsbG8=\x07");
    EXPECT_EQ(f.screen.take_clipboard_write(), "\x1b]52;c;aGVsbG8=\x1b\\");
    EXPECT_EQ(f.screen.take_clipboard_write(), std::nullopt);
    // Queries go unanswered, and nothing but a selection list and base64 goes on.
    f.screen.write("\x1b]52;c;?\x07\x1b]52;c;aGk\x1b[31m\x07\x1b]52;x;aGk=\x07\x1b]52;c\x07");
    EXPECT_EQ(f.screen.take_clipboard_write(), std::nullopt);
    EXPECT_EQ(f.replies, "");
    // The last write is the one that counts; a long one arrives whole.
    std::string const long_data(100'000, 'A');
    f.screen.write("\x1b]52;c;b25l\x1b\\\x1b]52;pc;" + long_data + "\x1b\\");
    EXPECT_EQ(f.screen.take_clipboard_write(), "\x1b]52;pc;" + long_data + "\x1b\\");
    EXPECT_EQ(f.row_text(0), "");
}

TEST(VtermScreen, KeepsMarksAndJoinersInTheShadowWithTheirCharacter)
{
    struct Case {
        std::string_view input;
        std::u32string_view shown; // empty: the cell's byte alone
        uint8_t byte;
    } const cases[] = {
        { "a\xcc\xa3", U"a\u0323", 'a' }, // a, dot below: no code page 437 form
        { "e\xcc\x81", U"", 0x82 }, // e, acute: code page 437 has it
        { "\xe2\x9c\x93\xef\xb8\x8f", U"\u2713\uFE0F", '?' }, // check mark, emoji presentation
        { "\xf0\x9f\x91\xa8\xe2\x80\x8d", U"\U0001F468\u200D", '?' }, // man, zero width joiner
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        Fixture f;
        f.screen.write(std::string(c.input) + "\r\n");
        EXPECT_EQ(f.character(0, 0), c.byte);
        auto glyph = f.screen.shadow(0, 0);
        if (c.shown.empty()) {
            EXPECT_FALSE(glyph);
            continue;
        }
        ASSERT_TRUE(glyph);
        EXPECT_EQ(f.screen.cluster(*glyph), c.shown);
    }
    // Many different ones over time: those no cell has any more make room.
    Fixture f;
    for (int i = 0; i < 9000; ++i) {
        std::string mark = "a";
        pc::append_utf8(mark, static_cast<char32_t>(0x300 + i % 0x70));
        pc::append_utf8(mark, static_cast<char32_t>(0x300 + i / 0x70));
        f.screen.write(mark);
    }
    // 9,000 cells: the last in column 40.
    auto glyph = f.screen.shadow(f.screen.cursor_row_index(), 39);
    ASSERT_TRUE(glyph);
    EXPECT_EQ(f.screen.cluster(*glyph), std::u32string({ U'a', static_cast<char32_t>(0x300 + 8999 % 0x70), static_cast<char32_t>(0x300 + 8999 / 0x70) }));
}

TEST(VtermScreen, EachScreenHasItsOwnSavedCursor)
{
    // As xterm keeps them: a save on the alternate screen leaves the main screen's alone.
    for (std::string_view mode : { "47", "1047" }) {
        Fixture f;
        std::string const on = "\x1b[?" + std::string(mode) + "h";
        std::string const off = "\x1b[?" + std::string(mode) + "l";
        f.screen.write("\x1b[7;5H\x1b[31m\x1b" "7\x1b[m" + on + "\x1b[15;7H\x1b" "7" + off + "\x1b" "8x");
        EXPECT_EQ(f.screen.cursor_row_index(), 6) << mode;
        EXPECT_EQ(f.screen.cursor_column_index(), 5) << mode;
        EXPECT_EQ(f.attribute(6, 4), 0x04) << mode << ": the pen saved with it";
        f.screen.write(on + "\x1b" "8");
        EXPECT_EQ(f.screen.cursor_row_index(), 14) << mode;
        EXPECT_EQ(f.screen.cursor_column_index(), 6) << mode;
    }
}

TEST(VtermScreen, AFullResetEndsOnTheMainScreenCleared)
{
    Fixture f;
    f.screen.write("main\x1b[?1049halternate\x1b" "c");
    EXPECT_FALSE(f.screen.alternate_screen());
    EXPECT_EQ(f.row_text(0), "");
    f.screen.write("\x1b[?1049l");
    EXPECT_EQ(f.row_text(0), "") << "nothing of the old main screen comes back";
}

TEST(VtermScreen, ReportsItsOwnPenToAStatusRequest)
{
    Fixture f;
    f.screen.write("\x1b[1;3;38;5;100;48;2;1;2;3m\x1bP$qm\x1b\\");
    EXPECT_EQ(f.replies, "\x1bP1$r0;1;3;38;5;100;48;2;1;2;3m\x1b\\");
}


