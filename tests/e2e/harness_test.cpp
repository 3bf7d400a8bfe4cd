/*
 * Checks the pseudo-terminal harness against small shell scripts whose output and exit codes are
 * known in advance. A test starts a program, waits until the screen or the raw output shows how
 * far it has got, then sends keys, a signal or a new window size and compares what the harness
 * reports. Where a script first sets raw mode or a trap, the test's input waits for text printed
 * after that, or it could arrive too early. Final screens are compared after the exit has been
 * waited for, when the last output has been read. The tests share no state.
 */
#include "harness/terminal.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>

using namespace std::chrono_literals;
using e2e::Key;
using e2e::Terminal;

namespace {

// The script goes through two rounds of escapes: `\\033` in the C++ source reaches the shell as
// `\033`, and the shell's printf turns that into the ESC byte.
Terminal shell(std::string script, e2e::Options options = {})
{
    return Terminal({ "/bin/sh", "-c", std::move(script) }, std::move(options));
}

// Strips the blanks od puts between bytes, so expectations read as one hex string.
std::string hex_after(std::string const& output, std::string_view marker)
{
    std::string hex;
    auto at = output.find(marker);
    // Without the marker the result is empty, which then fails the comparison with the expected
    // digits.
    if (at == std::string::npos)
        return hex;
    // Takes hex digits up to the end of the output, so " 1b 5b 41\n" gives "1b5b41". Letters a to
    // f in later text would be taken too, so a caller has to cut such text off first.
    for (char c : output.substr(at + marker.size()))
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += c;
    return hex;
}

} // namespace

TEST(Terminal, ReadsGlyphsColoursAndCursor)
{
    auto t = shell("printf 'plain\\r\\n\\033[44;97mBW\\033[0m\\033[1;31mR\\033[0m\\033[5mK\\033[0m"
                   "\\342\\226\\222\\033[38;5;196mX\\033[0m\\033[7mV\\033[0m\\033[104mG\\033[0m\\a\\033[10;"
                   "20H'; exit 3");
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    EXPECT_EQ(t.exit_status(), 3);
    // Five glyphs and 75 blanks make up the default width of 80 columns.
    EXPECT_EQ(t.row_text(1), "plain" + std::string(75, ' '));
    EXPECT_EQ(t.text(2, 1, 8), "BWRK▒XVG");

    struct Case {
        int column;
        char32_t glyph;
        int foreground, background;
        bool blink, bold, reverse;
    };
    constexpr Case cases[] = {
        { 1, U'B', 15, 1, false, false, false }, // SGR 97 on 44: white on blue
        { 3, U'R', 12, 0, false, true, false }, // bold red shows bright red
        { 4, U'K', 7, 0, true, false, false }, // default colours, blinking
        { 5, U'\u2592', 7, 0, false, false, false }, // medium shade
        { 6, U'X', 4, 0, false, false, false }, // 256-colour red, nearest PC colour
        { 7, U'V', 7, 0, false, false, true }, // reverse keeps the colours as set
        { 8, U'G', 7, 9, false, false, false }, // bright background
        { 9, U' ', 7, 0, false, false, false }, // never written
    };
    for (auto const& c : cases) {
        auto cell = t.cell(2, c.column);
        EXPECT_EQ(cell.glyph, c.glyph) << "column " << c.column;
        EXPECT_EQ(cell.foreground, c.foreground) << "column " << c.column;
        EXPECT_EQ(cell.background, c.background) << "column " << c.column;
        EXPECT_EQ(cell.blink, c.blink) << "column " << c.column;
        EXPECT_EQ(cell.bold, c.bold) << "column " << c.column;
        EXPECT_EQ(cell.reverse, c.reverse) << "column " << c.column;
    }
    EXPECT_EQ(t.cell(2, 5).cp437, uint8_t { 0xB1 });

    pc::Screen screen;
    t.copy_to(screen);
    // The shade is one byte here, B1h, while `text` above gives it as three bytes of UTF-8.
    EXPECT_EQ(screen.text(2, 1, 8), "BWRK\xB1XVG");
    struct Attribute {
        int column;
        uint8_t attribute;
    };
    // The low four bits are the foreground and the high ones the background: bright white 15 on
    // blue 1 is 1Fh. Blinking adds 80h to 07h, reverse turns 7 on 0 into 70h, and the bright
    // background 9 gives 97h, with bit 7 set although nothing blinks.
    constexpr Attribute attributes[]
        = { { 1, 0x1F }, { 3, 0x0C }, { 4, 0x87 }, { 7, 0x70 }, { 8, 0x97 }, { 9, 0x07 } };
    for (auto const& a : attributes)
        EXPECT_EQ(screen.attribute(2, a.column), a.attribute) << "column " << a.column;
    EXPECT_EQ(screen.cursor_row(), 10);
    EXPECT_EQ(screen.cursor_column(), 20);
    EXPECT_EQ(t.bells(), 1);
    EXPECT_EQ(t.cursor_row(), 10);
    EXPECT_EQ(t.cursor_column(), 20);
    EXPECT_EQ(t.find("BWRK"), (std::pair { 2, 1 }));
    // Column 6 counts cells: the shade before the X is three bytes long in UTF-8 but fills one
    // column.
    EXPECT_EQ(t.find("XV"), (std::pair { 2, 6 }));
}

TEST(Terminal, TracksCursorVisibilityAndShape)
{
    // The shell waits for a first Enter, so the shape at the start is seen before any output.
    auto t = shell("read w; printf '\\033[?25lhidden'; read x; printf '\\033[?25h\\033[4 qshown'; read y");
    EXPECT_EQ(t.cursor_shape(), pc::CursorShape::Block);
    t.press(Key::Enter);
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.find("hidden").has_value(); })) << t.screen_text();
    EXPECT_FALSE(t.cursor_visible());
    // While the cursor is hidden that is reported in place of a shape, so the underline below can
    // show only after the script has switched the cursor on again.
    EXPECT_EQ(t.cursor_shape(), pc::CursorShape::Hidden);
    t.press(Key::Enter);
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.find("shown").has_value(); }));
    EXPECT_TRUE(t.cursor_visible());
    EXPECT_EQ(t.cursor_shape(), pc::CursorShape::Underline);
}

TEST(Terminal, AlternateScreenLeavesTheMainScreenAlone)
{
    e2e::Options options;
    options.initial_output = "$ prompt\r\n";
    auto t = shell("printf '\033[?1049h\033[2J\033[Hfull'; read x; printf '\033[?1049l'", options);
    ASSERT_TRUE(t.wait_for_text(1, 1, "full")) << t.screen_text();
    // The search sees the screen now displayed, so the prompt on the main screen is not found.
    EXPECT_EQ(t.find("prompt"), std::nullopt);
    t.press(Key::Enter);
    ASSERT_TRUE(t.wait_for_exit());
    EXPECT_EQ(t.text(1, 1, 9), "$ prompt ");
    EXPECT_EQ(t.find("full"), std::nullopt);
    // The Enter was echoed on the alternate screen; leaving it restores the cursor saved on entry,
    // below the prompt.
    EXPECT_EQ(t.cursor_row(), 2);
}

TEST(Terminal, StartsCookedEchoesTypingAndSeesRawMode)
{
    auto t = shell("read line; printf 'got[%s]' \"$line\"; stty raw -echo; printf ' raw'; read z");
    EXPECT_TRUE(t.cooked_mode());
    // In cooked mode the terminal turns the CR into a line feed, which completes the shell's
    // `read`. The echo puts "hello" on row 1 and moves on to row 2, where the answer appears.
    t.type("hello\r");
    // " raw" is printed after stty has run, so once it shows the mode has already changed.
    ASSERT_TRUE(t.wait_for_text(2, 1, "got[hello] raw")) << t.screen_text();
    EXPECT_EQ(t.text(1, 1, 5), "hello");
    EXPECT_FALSE(t.cooked_mode());
}

TEST(Terminal, KeysArriveAsXtermSendsThem)
{
    struct Case {
        std::string_view setup; // what the program sends before reading
        std::vector<Key> keys;
        std::string_view hex;
    };
    // The digits are the bytes sent: 1b5b41 is ESC [ A for Up, and 1b5b313b3544 is ESC [ 1 ; 5 D
    // for Ctrl-Left, where the 5 stands for Ctrl.
    Case const cases[] = {
        { "",
            { Key::Up, Key::Down, Key::Right, Key::Left, Key::Home, Key::End, Key::Insert, Key::Delete,
                Key::PageUp, Key::PageDown },
            "1b5b41 1b5b42 1b5b43 1b5b44 1b5b48 1b5b46 1b5b327e 1b5b337e 1b5b357e 1b5b367e" },
        { "",
            { Key::CtrlLeft, Key::CtrlRight, Key::CtrlHome, Key::CtrlEnd, Key::CtrlPageUp,
                Key::CtrlPageDown },
            "1b5b313b3544 1b5b313b3543 1b5b313b3548 1b5b313b3546 1b5b353b357e 1b5b363b357e" },
        { "", { Key::F1, Key::F4, Key::F5, Key::F10, Key::F11, Key::F12 },
            "1b4f50 1b4f53 1b5b31357e 1b5b32317e 1b5b32337e 1b5b32347e" },
        { "", { Key::Enter, Key::Escape, Key::Backspace, Key::Tab, Key::ShiftTab, Key::CtrlC },
            "0d 1b 7f 09 1b5b5a 03" },
        // The cursor-key mode a full-screen program may switch on.
        { "\\033[?1h", { Key::Up, Key::Left, Key::Home }, "1b4f41 1b4f44 1b4f48" },
    };
    for (auto const& c : cases) {
        std::string expected;
        for (char h : c.hex)
            if (h != ' ')
                expected += h;
        // Two digits make a byte: the last case has 18 digits, so head reads 9 bytes and ends. If
        // fewer arrive, head goes on waiting, "done" is never printed and the wait below times
        // out.
        auto count = std::to_string(expected.size() / 2);
        // Raw mode comes before "ready", so the keys are neither echoed nor changed: Enter stays
        // 0Dh and Ctrl-C is a byte, not a signal. For od, -An leaves out the offsets, whose digits
        // would mix with the data, and -v prints repeated lines in full.
        auto t = shell("stty raw -echo; printf '" + std::string(c.setup) + "ready'; head -c " + count
            + " | od -An -v -tx1; printf 'done'");
        ASSERT_TRUE(t.wait_for_text(1, 1, "ready")) << t.screen_text();
        for (auto key : c.keys)
            t.press(key);
        ASSERT_TRUE(t.wait_for([](Terminal const& s) {
            return s.raw_output().find("done") != std::string::npos;
        })) << c.hex
            << "\n"
            << t.screen_text();
        // "done" has to be cut off because its d and e are hex digits too.
        EXPECT_EQ(hex_after(t.raw_output().substr(0, t.raw_output().find("done")), "ready"), expected);
    }
}

TEST(Terminal, PressRepeatsAKey)
{
    // Three presses of three bytes each make the 9 bytes head waits for.
    auto t = shell("stty raw -echo; printf 'ready'; head -c 9 | od -An -v -tx1");
    ASSERT_TRUE(t.wait_for_text(1, 1, "ready"));
    t.press(Key::Down, 3);
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    EXPECT_EQ(hex_after(t.raw_output(), "ready"), "1b5b421b5b421b5b42");
}

TEST(Terminal, AnswersCursorQueriesAfterTheInitialOutput)
{
    e2e::Options options;
    options.initial_output = "user@host:~$ probe\r\n";
    // ESC [6n asks where the cursor is. The answer ESC [2;1R has six bytes and no line end, so raw
    // mode and a count of 6 are needed to read it; tr then makes the ESC visible as E.
    auto t = shell("stty raw -echo; printf '\\033[6n'; r=$(dd bs=1 count=6 2>/dev/null); stty sane;"
                   " printf '%s' \"$r\" | tr '\\033' E",
        options);
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    EXPECT_EQ(t.text(1, 1, 19), "user@host:~$ probe ");
    EXPECT_EQ(t.text(2, 1, 6), "E[2;1R");
    // The prompt was only on the screen; the program never wrote it.
    EXPECT_EQ(t.raw_output().find("user@host"), std::string::npos);
}

TEST(Terminal, SetsTheProgramsEnvironmentAndDirectory)
{
    e2e::Options options;
    options.environment = { { "E2E_SAMPLE", "seen" } };
    options.working_directory = "/tmp";
    // `${COLUMNS-none}` gives "none" only when the variable is unset, not when it is empty.
    auto t = shell("printf '%s|%s|%s|%s' \"$TERM\" \"$E2E_SAMPLE\" \"${COLUMNS-none}\" \"$(pwd)\"", options);
    ASSERT_TRUE(t.wait_for_exit());
    // The text is 29 characters long; the blank in column 30 shows that the directory ends at
    // "/tmp".
    EXPECT_EQ(t.text(1, 1, 30), "xterm-256color|seen|none|/tmp ");
}

TEST(Terminal, ReportsProgramsThatCannotStart)
{
    Terminal t({ "/nonexistent/program" });
    ASSERT_TRUE(t.wait_for_exit());
    EXPECT_EQ(t.exit_status(), 127);
    EXPECT_TRUE(t.find("/nonexistent/program").has_value()) << t.screen_text();
}

TEST(Terminal, WaitForGivesUpAtItsDeadline)
{
    auto t = shell("printf 'idle'; sleep 30");
    ASSERT_TRUE(t.wait_for_text(1, 1, "idle"));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(t.wait_for_text(1, 1, "never", 200ms));
    EXPECT_FALSE(t.wait_for_exit(100ms));
    auto waited = std::chrono::steady_clock::now() - start;
    // Both waits must use up their time in full, 200 ms and then 100 ms.
    EXPECT_GE(waited, 300ms);
    // Generous: only a wait that ignores its deadline takes this long.
    EXPECT_LT(waited, 5s);
    EXPECT_TRUE(t.running());
    EXPECT_EQ(t.exit_status(), -1);
}

TEST(Terminal, SignalsReachTheProgramsProcessGroup)
{
    // The shell runs a trap once its foreground command has ended, so the loop sleeps in short
    // steps. The trap's own exit code, 5, is then reported instead of 128 + 15.
    auto t = shell("trap 'printf caught; exit 5' TERM; printf ready; while :; do sleep 0.1; done");
    ASSERT_TRUE(t.wait_for_text(1, 1, "ready"));
    t.send_signal(SIGTERM);
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    EXPECT_EQ(t.exit_status(), 5);
    // The shell may first report that its sleep was terminated.
    EXPECT_TRUE(t.find("caught").has_value()) << t.screen_text();

    // SIGKILL cannot be trapped, so here the status comes from the signal: 128 + 9 = 137.
    auto killed = shell("printf ready; sleep 30");
    ASSERT_TRUE(killed.wait_for_text(1, 1, "ready"));
    killed.send_signal(SIGKILL);
    ASSERT_TRUE(killed.wait_for_exit());
    EXPECT_EQ(killed.exit_status(), 128 + SIGKILL);
}

TEST(Terminal, ResizeTellsTheProgram)
{
    e2e::Options options;
    options.rows = 24;
    options.columns = 60;
    // The trap is set before the first size is printed, so once "24 60" shows, a resize cannot be
    // missed.
    auto t = shell("trap 'stty size; exit 0' WINCH; stty size; while :; do sleep 0.05; done", options);
    ASSERT_TRUE(t.wait_for_text(1, 1, "24 60")) << t.screen_text();
    t.resize(30, 100);
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    EXPECT_EQ(t.text(2, 1, 6), "30 100");
    // Row 30 did not exist at the start with 24 rows; it is blank and one byte per column.
    EXPECT_EQ(t.row_text(30).size(), 100u);
}
