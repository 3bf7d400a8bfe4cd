/*
 * Plays scripted keys into the console's line input and checks the returned text, the screen
 * cells, the cursor and the number of bells. A Script turns texts and key codes into one key
 * sequence, WatchingKeys queues it and logs the cursor at each read, and line_input consumes it up
 * to Enter or a break. The later tests cover input_text, which reads a line the same way but
 * reduces it to one value and asks again when that fails. Each script must end its own line with
 * Enter or a break key.
 */
#include "address/console/console.h"
#include "address/console/line_editor.h"
#include "address/console/service_error.h"

#include "support/headless.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

using address::Console;
namespace key = pc::key;

constexpr pc::KeyCode ctrl(char letter)
{
    // The low five bits give the control character: 'R' is 52h and becomes 12h, ']' is 5Dh and
    // becomes 1Dh. The scan code is 0, so the editor has to recognise these keys by character
    // alone.
    return pc::make_key(0, static_cast<uint8_t>(letter & 0x1F));
}
constexpr pc::KeyCode alt_a = 0x1E00;

// A key script: texts are typed, key codes pressed.
struct Script {
    std::vector<pc::KeyCode> codes;
    // Not explicit, so that a braced list in a case table or in a play call converts to a Script.
    Script(std::initializer_list<std::variant<char const*, pc::KeyCode>> parts)
    {
        for (auto const& part : parts) {
            if (auto const* text = std::get_if<char const*>(&part)) {
                // A '\r' inside a text is pressed as key::enter; the other characters get scan
                // code 0.
                for (char const* c = *text; *c; ++c)
                    codes.push_back(*c == '\r' ? key::enter : pc::make_key(0, static_cast<uint8_t>(*c)));
            } else {
                codes.push_back(std::get<pc::KeyCode>(part));
            }
        }
    }
};

// Scripted keys that note where the hardware cursor stands each time a key is read.
class WatchingKeys : public testing_support::ScriptedKeys {
public:
    explicit WatchingKeys(pc::Screen const& screen)
        : m_screen(screen)
    {
    }
    pc::KeyCode read_key() override
    {
        // The position is noted before the key is taken, so cursors[n] shows where the first n
        // keys left the cursor, and cursors[0] where editing began.
        cursors.emplace_back(m_screen.cursor_row(), m_screen.cursor_column());
        return ScriptedKeys::read_key();
    }
    void play(Script const& script)
    {
        for (auto code : script.codes)
            press(code);
    }
    std::vector<std::pair<int, int>> cursors;

private:
    pc::Screen const& m_screen;
};

// Members are initialised in this order: the keys hold a reference to the screen, and the console
// takes all three others, so it comes last.
struct Fixture {
    pc::Screen screen;
    WatchingKeys keys { screen };
    testing_support::HeadlessDisplay display;
    Console console { screen, keys, display };
};

TEST(LineEditor, Keys)
{
    struct Case {
        Script script; // Enter follows
        std::string text;
        std::string screen; // row 1 from column 1, over a row of dots; empty: not checked
        int beeps;
    };
    // Typing overwrites unless insert mode is on. Backspace, Del and Tab keep that mode, while
    // Right, Ctrl+Left and even the otherwise idle Ctrl+J end it: after Home, Insert, Ctrl+J, an X
    // replaces the 'a' of "abc". Right at the end of the text appends a blank, and Backspace at
    // its start removes the character under the cursor. Tab fills up to the next multiple of
    // eight, so "ab" gets six blanks and "abcdefgh" eight. Some unused keys ring the bell, others
    // such as F1 are ignored silently.
    const Case cases[] = {
        { { "abc" }, "abc", "abc.........", 0 },
        { { "abc", key::home, "X" }, "Xbc", "Xbc.........", 0 },
        { { "abc", key::home, key::insert, "X" }, "Xabc", "Xabc........", 0 },
        { { "abc", key::home, ctrl('R'), "X" }, "Xabc", "", 0 },
        { { "abc", key::home, key::insert, key::insert, "X" }, "Xbc", "", 0 },
        { { "abc", key::home, key::insert, "X", key::right, "Y" }, "XaYc", "XaYc........", 0 },
        { { "abc", key::left, key::insert, key::backspace, "X" }, "aXc", "aXc.........", 0 },
        { { "abc", key::home, key::insert, key::del, "X" }, "Xbc", "", 0 },
        { { "abc", key::home, key::insert, ctrl('J'), "X" }, "Xbc", "", 0 },
        { { "abc", key::insert, key::escape, "xy", key::home, "z" }, "zy", "zy .........", 0 },
        { { "one two", key::insert, key::ctrl_left, "X" }, "one Xwo", "", 0 },
        { { "abc", key::home, key::backspace }, "bc", "bc .........", 0 },
        { { "abc", key::backspace, key::backspace }, "a", "a  .........", 0 },
        { { key::backspace, key::del, "a" }, "a", "", 0 },
        { { "abc", key::home, key::del }, "bc", "bc .........", 0 },
        { { "abc", key::del }, "abc", "", 0 },
        { { "abc", key::home, key::left, "X" }, "Xbc", "", 0 },
        { { "abc", ctrl(']'), "X" }, "abX", "", 0 },
        { { "ab", key::right, "c" }, "ab c", "ab c........", 0 },
        { { "ab", ctrl('\\'), "c" }, "ab c", "", 0 },
        { { "abc", key::home, key::right, "X" }, "aXc", "", 0 },
        { { "one two three", key::ctrl_left, "X" }, "one two Xhree", "", 0 },
        { { "one two three", key::ctrl_left, key::ctrl_left, "X" }, "one Xwo three", "", 0 },
        { { "one two three", ctrl('B'), ctrl('B'), "X" }, "one Xwo three", "", 0 },
        { { "one two three", key::home, key::ctrl_right, "X" }, "one Xwo three", "", 0 },
        { { "one two three", key::home, ctrl('F'), "X" }, "one Xwo three", "", 0 },
        { { "one two", key::home, key::ctrl_right, key::ctrl_right, "X" }, "one twoX", "", 0 },
        { { "ab,,cd", key::home, key::ctrl_right, "X" }, "ab,,Xd", "", 0 },
        { { "ab, cd", key::ctrl_left, "X" }, "ab, Xd", "", 0 },
        { { "abc", ctrl('K'), "X" }, "Xbc", "", 0 },
        { { "abc", key::home, key::end, "d" }, "abcd", "", 0 },
        { { "abc", key::home, ctrl('N'), "d" }, "abcd", "", 0 },
        { { "abcdef", key::home, key::right, key::right, key::ctrl_end }, "ab", "ab    ......", 0 },
        { { "abcdef", key::home, key::right, ctrl('E') }, "a", "a     ......", 0 },
        { { "abc", key::escape, "x" }, "x", "x  .........", 0 },
        { { "abc", ctrl('U') }, "", "   .........", 0 },
        { { "ab", key::tab, "c" }, "ab      c", "ab      c...", 0 },
        { { "abcdefgh", key::tab, "i" }, "abcdefgh        i", "", 0 },
        { { "abc", key::home, key::insert, key::tab, "X" }, "        Xabc", "", 0 },
        { { "abcdefghij", key::home, key::tab }, "        ij", "        ij..", 0 },
        { { "ab", ctrl('J'), "c" }, "abc", "", 0 },
        { { "a", pc::make_key(0, 1), pc::make_key(0x2F, 0x16), "b" },
            "a\x01\x16"
            "b",
            "", 0 },
        { { "a", pc::make_key(0, 0xE0), pc::make_key(0, 0xFF) }, "a\xe0\xff", "", 0 },
        { { "abc", key::home }, "abc", "abc.........", 0 },
        { { "ab", key::up, key::down, key::ctrl_home, ctrl('G'), ctrl('L'), alt_a, "c" }, "abc", "", 6 },
        { { "ab", key::f1, key::f12, ctrl('T'), "c" }, "abc", "", 0 },
        { { "a", ctrl('Z'), pc::make_key(0x2C, 0x1A), "b" }, "ab", "ab..........", 2 },
    };
    for (auto const& c : cases) {
        Fixture f;
        // The dots separate blanks the editor wrote from cells it never touched: deleting the 'a'
        // of "abc" must leave "bc", one blank, then dots.
        f.screen.fill_rows(1, 1, '.', 0x07);
        f.keys.play(c.script);
        f.keys.press(key::enter);
        EXPECT_EQ(f.console.line_input(""), c.text) << c.text;
        if (!c.screen.empty()) {
            EXPECT_EQ(f.screen.text(1, 1, 12), c.screen) << c.text;
        }
        EXPECT_EQ(f.display.beeps(), c.beeps) << c.text;
        EXPECT_EQ(f.keys.keys_left(), 0u) << c.text;
    }
}

TEST(LineEditor, InsertModeShowsABlockCursorUntilItEnds)
{
    Fixture f;
    f.keys.play({ "a", key::insert, "b", key::left, "c\r" });
    f.console.line_input("");
    // Read after line_input has returned, so this is the shape the editor leaves behind.
    EXPECT_EQ(f.screen.cursor_shape(), pc::CursorShape::Underline);
}

TEST(LineEditor, TextStopsAt255CharactersWithTheBell)
{
    std::string full(255, 'x');
    struct Case {
        Script script;
        int beeps;
    };
    // At the limit, whatever would lengthen the text rings the bell, including Right, which would
    // append a blank. Overwriting a character adds nothing and stays silent.
    const Case cases[] = {
        { { "y" }, 1 },
        { { key::right }, 1 },
        { { key::home, key::insert, "y" }, 1 },
        { { key::home, "y", key::end }, 0 },
    };
    for (auto const& c : cases) {
        Fixture f;
        f.keys.type(full);
        f.keys.play(c.script);
        f.keys.press(key::enter);
        std::string text = f.console.line_input("");
        EXPECT_EQ(text.size(), 255u);
        EXPECT_EQ(f.display.beeps(), c.beeps);
        // The text starts at row 1, column 1, and 255 = 3 * 80 + 15, so its last character is on
        // row 4, column 15.
        EXPECT_EQ(f.screen.character(4, 15), 'x');
        EXPECT_EQ(f.screen.character(4, 16), ' ') << "nothing is drawn past the 255th character";
    }

    // A tab that would pass the limit is dropped whole.
    Fixture f;
    // From 250 characters the next tab stop is 256, one past the limit. None of the six blanks is
    // added, and the bell rings once.
    f.keys.type(std::string(250, 'x'));
    f.keys.press(key::tab).type("\r");
    EXPECT_EQ(f.console.line_input(""), std::string(250, 'x'));
    EXPECT_EQ(f.display.beeps(), 1);
}

TEST(LineEditor, EchoUsesTheCurrentAttributeAndKeepsTheRestOfTheRow)
{
    Fixture f;
    f.screen.fill_rows(3, 3, '#', 0x4E);
    f.console.locate(3, 5);
    f.console.set_color(15, 9);
    // The letters take columns 5 to 7 and Backspace clears column 7, so column 8 is the first cell
    // that must keep its '#' and its attribute.
    f.keys.play({ "abc", key::backspace, "\r" });
    EXPECT_EQ(f.console.line_input(""), "ab");
    EXPECT_EQ(f.screen.text(3, 1, 10), "####ab ###");
    EXPECT_EQ(f.screen.attribute(3, 5), 0x1F);
    EXPECT_EQ(f.screen.attribute(3, 7), 0x1F) << "the removed character's cell is redrawn as a blank";
    EXPECT_EQ(f.screen.attribute(3, 8), 0x4E);
}

TEST(LineEditor, RedrawFollowsTheTextAcrossTheRowEnd)
{
    Fixture f;
    f.console.locate(1, 75);
    // Columns 75 to 80 hold six letters, so "ghij" wraps to row 2. Deleting the 'a' pulls the 'g'
    // back over the row end and must blank the cell after 'j'.
    f.keys.play({ "abcdefghij", key::home, key::del, "\r" });
    EXPECT_EQ(f.console.line_input(""), "bcdefghij");
    EXPECT_EQ(f.screen.text(1, 75, 6), "bcdefg");
    EXPECT_EQ(f.screen.text(2, 1, 4), "hij ");
}

// The echo scrolls the viewport; the editor must still find its first row afterwards.
TEST(LineEditor, KeepsTrackOfItsTextAfterTheViewportScrolls)
{
    Fixture f;
    f.console.locate(24, 70);
    // Eleven letters fit on row 24 and the other nine wrap, which scrolls the text's start up to
    // row 23. The twenty letters and Home are 21 keys, so cursors[21] is the position Home
    // produced.
    f.keys.play({ "abcdefghijklmnopqrst", key::home, "Z", key::escape, "ok\r" });
    EXPECT_EQ(f.console.line_input(""), "ok");
    EXPECT_EQ(f.keys.cursors[21], std::pair(23, 70)) << "Home goes to the scrolled first row";
    EXPECT_EQ(f.screen.text(23, 68, 13), "  ok         ");
    EXPECT_EQ(f.screen.text(24, 1, 10), "          ") << "Esc blanks the wrapped part too";
    EXPECT_EQ(f.console.cursor_row(), 24);
    EXPECT_EQ(f.console.cursor_column(), 1);
}

TEST(LineEditor, FullRowOfTextEndsWithoutAnEmptyRow)
{
    Fixture f;
    f.console.locate(5, 1);
    f.keys.type(std::string(80, 'x') + "\r");
    f.console.line_input("");
    // After the 80th character the cursor waits at the row end instead of wrapping. Enter then
    // moves down one row only, to row 6.
    EXPECT_EQ(f.keys.cursors.back(), std::pair(5, 80)) << "column 81 shows at 80";
    EXPECT_EQ(f.console.cursor_row(), 6);
    EXPECT_EQ(f.console.cursor_column(), 1);
}

TEST(LineEditor, StartsOnTheNextRowWhenThePromptFilledTheRow)
{
    Fixture f;
    f.console.locate(5, 1);
    // The prompt leaves the cursor at column 80, yet the first letter belongs on row 6. Backspace
    // must redraw there and not over the prompt's last '>'.
    f.keys.play({ "a", key::backspace, "b\r" });
    EXPECT_EQ(f.console.line_input(std::string(80, '>')), "b");
    EXPECT_EQ(f.keys.cursors.front(), std::pair(5, 80));
    EXPECT_EQ(f.screen.text(6, 1, 2), "b ");
    EXPECT_EQ(f.screen.character(5, 80), '>');
}

TEST(LineEditor, BreakWritesBreakAtTheEndOfTheTextAndEndsTheProgram)
{
    for (pc::KeyCode break_key : { key::ctrl_c, key::ctrl_break }) {
        Fixture f;
        f.screen.fill_rows(4, 4, ' ', 0x4E);
        f.console.locate(3, 1);
        f.console.set_color(15, 9);
        // Home puts the cursor on the 'a' before the break, which shows that *Break* goes after
        // the text and not at the cursor. The prompt's blank is column 1 and "abc" takes 2 to 4,
        // so *Break* starts at column 5, in the console's colours.
        f.keys.play({ "abc", key::home, break_key, "q" });
        try {
            f.console.line_input(" ");
            ADD_FAILURE() << "the program went on after the break";
        } catch (address::ProgramEnd const& end) {
            EXPECT_EQ(end.exit_code, 1);
        }
        EXPECT_EQ(f.screen.text(3, 1, 12), " abc*Break* ");
        EXPECT_EQ(f.screen.attribute(3, 5), 0x1F);
        EXPECT_EQ(f.screen.text(4, 1, 33), "Hit any key to return to system  ");
        EXPECT_EQ(f.screen.attribute(4, 1), 0x4E) << "the system's output keeps the cell colours";
        EXPECT_EQ(f.keys.keys_left(), 0u);
        EXPECT_EQ(f.keys.discards(), 1);
        EXPECT_GT(f.keys.paused_ms(), 0);
        EXPECT_EQ(f.screen.cursor_row(), 5);
        EXPECT_EQ(f.screen.cursor_column(), 1);
    }
}

TEST(InputText, ValueParsing)
{
    struct Case {
        std::string_view line;
        std::optional<std::string> value;
    };
    // Blanks around a value are dropped, but kept inside quotes. A quote counts only at the start,
    // so a"b stays as it is, and a missing closing quote is accepted. A comma outside quotes, or
    // anything but blanks after the closing quote, gives no value.
    const Case cases[] = {
        { "y", "y" },
        { "  y  ", "y" },
        { "", "" },
        { "    ", "" },
        { "a b", "a b" },
        { "A,B", std::nullopt },
        { "A,", std::nullopt },
        { ",", std::nullopt },
        { "\"a,b\"", "a,b" },
        { "  \" x \"  ", " x " },
        { "\"abc", "abc" },
        { "\"\"", "" },
        { "\"a\" b", std::nullopt },
        { "\"a\",", std::nullopt },
        { "a\"b", "a\"b" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(address::input_value(c.line), c.value) << c.line;
}

TEST(InputText, PromptIsWrittenExactlyAsPassed)
{
    Fixture f;
    f.console.locate(16, 25);
    f.console.print_text("Your Choice:");
    f.keys.type(" a \r");
    EXPECT_EQ(f.console.input_text(" "), "a");
    // The prompt's blank is column 37 and the typed " a " takes 38 to 40. No question mark is
    // added, and the echo keeps the blanks that the returned value loses.
    EXPECT_EQ(f.screen.row_text(16), std::string(24, ' ') + "Your Choice:  a " + std::string(40, ' '));
    EXPECT_EQ(f.console.cursor_row(), 17);
}

TEST(InputText, MoreThanOneValueIsAskedForAgain)
{
    Fixture f;
    f.console.locate(5, 1);
    // The first line holds two values, so it is refused and the prompt is written again below the
    // message; the second line is the answer.
    f.keys.type("A,B\rok\r");
    EXPECT_EQ(f.console.input_text(" "), "ok");
    auto blanks = [](size_t n) { return std::string(n, ' '); };
    EXPECT_EQ(f.screen.row_text(5), " A,B" + blanks(76));
    EXPECT_EQ(f.screen.row_text(6), blanks(80));
    EXPECT_EQ(f.screen.row_text(7), "Redo from start" + blanks(65));
    EXPECT_EQ(f.screen.row_text(8), " ok" + blanks(77)) << "the editor starts empty again";
    EXPECT_EQ(f.console.cursor_row(), 9);
}

TEST(InputText, BlankAnswersGiveTheEmptyText)
{
    Fixture f;
    // One script serves both calls, as each reads up to its own Enter. Blanks alone and a bare
    // Enter both count as an answer and are not asked for again.
    f.keys.type("   \r\r");
    EXPECT_EQ(f.console.input_text(" "), "");
    EXPECT_EQ(f.console.input_text(" "), "");
}

TEST(LineInput, ReturnsTheLineAsTyped)
{
    Fixture f;
    // Blanks, commas and quotes that input_text would interpret come back unchanged here.
    f.keys.type("  a, \"b\" \r");
    EXPECT_EQ(f.console.line_input(" "), "  a, \"b\" ");
}

} // namespace
