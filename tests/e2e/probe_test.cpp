// The screen probe on a real pseudo-terminal: what it draws, what it leaves alone, how it reads
// keys and how it gives the terminal back.

#include "harness/terminal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using e2e::Key;
using e2e::Options;
using e2e::Terminal;

// Runs the screen_probe program in an emulated terminal and checks it from outside through cells,
// cursor, bells, raw output and exit status. A test may place earlier output on the screen, then
// start_probe launches the program and returns once "PROBE" is on row 3. Drawing may still be
// going on at that point, so tests wait for a later sign, such as the cursor on row 22 or a
// certain text, before they send keys, signals or a new size. Row 20 echoes the last key, which
// also proves that the probe is still reading.
std::string const fake_prompt = "$ probe\r\n";

// Uses EXPECT because a function that returns a value cannot hold a fatal assertion. If the probe
// never draws, the terminal is still returned and the test goes on with the failure recorded.
Terminal start_probe(Options options = {}, std::vector<std::string> arguments = {})
{
    std::vector<std::string> argv { e2e::built_program("tests/screen_probe") };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Terminal terminal(argv, std::move(options));
    EXPECT_TRUE(terminal.wait_for_text(3, 1, "PROBE")) << terminal.screen_text();
    return terminal;
}

Options with_prompt()
{
    Options options;
    options.initial_output = fake_prompt;
    return options;
}

TEST(ScreenProbe, ShowsTheCellsItWroteAndLeavesTheRest)
{
    auto t = start_probe(with_prompt());
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.cursor_row() == 22; }));

    struct Case {
        int column;
        uint8_t attribute;
    };
    // In a PC attribute the low four bits are the foreground, the next three the background and
    // the top bit is blink. So 0x9F is 0x1F with blink added, and 0x70 is black on grey. The
    // columns are the starts of the words on row 3, plus column 5 for the end of PROBE.
    constexpr Case cases[]
        = { { 1, 0x1F }, { 5, 0x1F }, { 7, 0x9F }, { 9, 0x70 }, { 14, 0x0E }, { 21, 0x4F } };
    for (auto const& c : cases)
        EXPECT_EQ(e2e::pc_attribute(t.cell(3, c.column)), c.attribute) << "column " << c.column;
    EXPECT_TRUE(t.cell(3, 7).blink);
    EXPECT_EQ(t.text(3, 1, 24), "PROBE B GREY YELLOW RED ");
    EXPECT_EQ(t.text(4, 1, 6), "▒─█∙·■");
    EXPECT_EQ(t.text(4, 10, 5), "•←  |") << "control codes show as glyphs";
    // The bell code is among the characters drawn on row 4, and it has to appear as a glyph
    // without ringing.
    EXPECT_EQ(t.bells(), 0);
    EXPECT_EQ(t.text(5, 1, 11), "START 02 01") << "the cursor the prompt left";
    // A character in the last cell can make a terminal wrap and scroll. The prompt still being on
    // row 1 shows that it did not.
    EXPECT_EQ(t.text(25, 80, 1), "*");
    EXPECT_EQ(e2e::pc_attribute(t.cell(25, 80)), 0x0A);

    EXPECT_EQ(t.text(1, 1, 8), "$ probe ") << "never drawn, never cleared";
    EXPECT_EQ(t.row_text(2), std::string(80, ' '));
    EXPECT_EQ(t.cursor_row(), 22);
    EXPECT_EQ(t.cursor_column(), 5);
    EXPECT_TRUE(t.cursor_visible());
    EXPECT_FALSE(t.cooked_mode());
    // Only the drawn cells went out; every cell of the screen would take over 2,000 bytes.
    EXPECT_LT(t.raw_output().size(), 1000u);
}

TEST(ScreenProbe, TextItNeverDrewMovesWithItsScroll)
{
    Options options;
    // Places five lines on rows 9 to 13, then goes home so that the prompt lands on row 1 as
    // usual.
    options.initial_output
        = "\x1b[9;1Hshell nine\x1b[10;1Hshell ten\x1b[11;1Hshell eleven\x1b[12;1Hshell twelve"
          "\x1b[13;1Hshell thirteen\x1b[1;1H"
        + fake_prompt;
    auto t = start_probe(options);
    ASSERT_TRUE(t.wait_for_text(11, 60, "B12")) << t.screen_text();
    EXPECT_EQ(t.text(9, 1, 10), "shell nine");
    // Rows 10 to 12 moved up by one: "shell ten" is gone, eleven and twelve each stand one row
    // higher and row 12 is empty. Rows 9 and 13 lie outside the scroll and keep their places.
    EXPECT_EQ(t.text(10, 1, 12), "shell eleven");
    EXPECT_EQ(t.text(10, 60, 3), "B11");
    EXPECT_EQ(t.text(11, 1, 12), "shell twelve");
    EXPECT_EQ(t.row_text(12), std::string(80, ' '));
    EXPECT_EQ(t.text(13, 1, 14), "      thirteen") << "blanks the probe wrote are drawn";
}

TEST(ScreenProbe, TallTerminalScrollsTheCursorUpToRow25)
{
    Options options;
    options.rows = 30;
    // After 27 lines the cursor is on row 28, below the 25 rows the probe uses. The screen has to
    // scroll by three, which takes line27 from row 27 to 24 and brings line4 to row 1.
    for (int line = 1; line <= 27; ++line)
        options.initial_output += "line" + std::to_string(line) + "\r\n"; // cursor on row 28
    auto t = start_probe(options);
    EXPECT_EQ(t.text(5, 1, 11), "START 25 01");
    EXPECT_EQ(t.text(24, 1, 6), "line27");
    EXPECT_EQ(t.text(1, 1, 5), "line4");
}

TEST(ScreenProbe, EchoesDecodedKeys)
{
    auto t = start_probe();
    struct Case {
        char const* name;
        std::string bytes;
        char const* echo;
    };
    // The echo is the scan code followed by the character code: "a" gives 1E and 61. Keys without
    // a character, such as the arrow, F1 and Alt+x, end in 00.
    std::vector<Case> const cases = {
        { "Esc alone", "\x1b", "KEY 011B" },
        { "letter", "a", "KEY 1E61" },
        { "Alt+x", "\x1bx", "KEY 2D00" },
        { "arrow in one write", "\x1b[A", "KEY 4800" },
        { "Enter", "\r", "KEY 1C0D" },
        { "Ctrl-C is a key", "\x03", "KEY 2E03" },
        { "F1", "\x1bOP", "KEY 3B00" },
    };
    for (auto const& c : cases) {
        t.type(c.bytes);
        // Waiting for the echo also keeps the cases apart: a "z" sent right behind a lone Esc
        // could be read as Alt+z.
        EXPECT_TRUE(t.wait_for_text(20, 1, c.echo)) << c.name << "\n" << t.screen_text();
        // A different key between cases, so a repeated code cannot pass unseen.
        t.type("z");
        ASSERT_TRUE(t.wait_for_text(20, 1, "KEY 2C7A")) << c.name;
    }
    // A character code page 437 lacks cannot become a key: the bell, and no key.
    t.type("\u20ac");
    EXPECT_TRUE(t.wait_for([](Terminal const& s) { return s.bells() == 1; })) << t.screen_text();
    t.type("k");
    EXPECT_TRUE(t.wait_for_text(20, 1, "KEY 256B"));
    EXPECT_TRUE(t.running());
}

TEST(ScreenProbe, GivesTheTerminalBackHoweverItEnds)
{
    struct Case {
        char const* name;
        std::vector<std::string> arguments;
        int signal; // 0: the user types q
        int exit_status;
    };
    // A signal ends the probe with 128 plus its number, so SIGTERM, which is 15, gives 143. The
    // "crash" argument makes the probe fail by itself, so that case sends neither a signal nor a
    // key.
    std::vector<Case> const cases = {
        { "q", {}, 0, 0 },
        { "SIGTERM", {}, SIGTERM, 128 + SIGTERM },
        { "SIGHUP", {}, SIGHUP, 128 + SIGHUP },
        { "SIGINT", {}, SIGINT, 128 + SIGINT },
        { "SIGQUIT", {}, SIGQUIT, 128 + SIGQUIT },
        { "crash", { "crash" }, 0, 128 + SIGSEGV },
    };
    for (auto const& c : cases) {
        auto t = start_probe(with_prompt(), c.arguments);
        ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.cursor_row() == 22; })) << c.name;
        if (c.signal)
            t.send_signal(c.signal);
        else if (c.arguments.empty())
            t.type("q");
        ASSERT_TRUE(t.wait_for_exit()) << c.name;
        EXPECT_EQ(t.exit_status(), c.exit_status) << c.name;
        EXPECT_TRUE(t.cooked_mode()) << c.name;
        EXPECT_TRUE(t.cursor_visible()) << c.name;
        EXPECT_EQ(t.cursor_row(), 22) << c.name;
        EXPECT_EQ(t.cursor_column(), 5) << c.name;
        EXPECT_EQ(t.text(3, 1, 5), "PROBE") << c.name << ": the screen is left as drawn";
        EXPECT_EQ(t.text(1, 1, 7), "$ probe") << c.name;
        auto output = t.raw_output();
        // Compares the last place of each sequence in the output: the final switch must turn
        // autowrap on, and the final attribute change must be the reset.
        EXPECT_GT(output.rfind("\x1b[?7h"), output.rfind("\x1b[?7l")) << c.name << ": autowrap back on";
        EXPECT_GT(output.rfind("\x1b[0m"), output.rfind("\x1b[0;")) << c.name << ": attributes reset";
    }
}

TEST(ScreenProbe, RedrawsEverythingAfterStopAndContinue)
{
    auto t = start_probe(with_prompt());
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.cursor_row() == 22; }));
    t.send_signal(SIGTSTP);
    t.send_signal(SIGCONT);
    // Every cell is drawn again, so the prompt the probe never drew is gone.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.text(1, 1, 7) == "       "; }))
        << t.screen_text();
    EXPECT_EQ(t.text(3, 1, 5), "PROBE");
    EXPECT_EQ(e2e::pc_attribute(t.cell(3, 1)), 0x1F);
    t.type("k");
    EXPECT_TRUE(t.wait_for_text(20, 1, "KEY 256B")) << t.screen_text();
    // The shell may have put the terminal in line mode during the stop, so the probe must be back
    // in its own mode to read single keys.
    EXPECT_FALSE(t.cooked_mode());
    EXPECT_EQ(t.cursor_row(), 22);
}

TEST(ScreenProbe, ShrunkTerminalShowsANoticeUntilItGrows)
{
    auto t = start_probe();
    t.resize(20, 70);
    EXPECT_TRUE(t.wait_for_text(1, 1, "The terminal must be at least 80 columns by 25 rows."))
        << t.screen_text();
    t.resize(25, 80);
    EXPECT_TRUE(t.wait_for_text(3, 1, "PROBE")) << t.screen_text();
    // The notice began in these cells, so blanks here show that it was removed when the probe
    // redrew its screen.
    EXPECT_EQ(t.text(1, 1, 3), "   ");
    t.type("k");
    EXPECT_TRUE(t.wait_for_text(20, 1, "KEY 256B")) << t.screen_text();
}

TEST(ScreenProbe, RefusesATerminalSmallerThan80x25)
{
    Options options;
    options.rows = 20;
    options.columns = 70;
    // Started directly, because start_probe would wait for a "PROBE" that is never drawn here.
    Terminal t({ e2e::built_program("tests/screen_probe") }, options);
    ASSERT_TRUE(t.wait_for_exit());
    EXPECT_EQ(t.exit_status(), 1);
    std::string const message
        = "screen_probe: the terminal must be at least 80 columns by 25 rows (it is 70x20).";
    // One line, wrapped by the narrow terminal.
    EXPECT_EQ((t.row_text(1) + t.row_text(2)).substr(0, message.size() + 1), message + ' ')
        << t.screen_text();
    EXPECT_TRUE(t.cooked_mode());
}

TEST(ScreenProbe, MonochromeShowsAttributesAsIntensityReverseAndBlink)
{
    struct Case {
        char const* name;
        std::pair<std::string, std::string> setting;
    };
    Case const cases[] = {
        { "PC_DISPLAY=mono", { "PC_DISPLAY", "mono" } },
        { "NO_COLOR", { "NO_COLOR", "1" } },
        { "no colours in TERM", { "TERM", "vt220" } },
    };
    // Each setting alone must lead to the same result. The cells are those of the colour test:
    // bright 0x1F becomes bold, blink stays blink, 0x70 is shown in reverse, and yellow on black
    // is not reversed.
    for (auto const& c : cases) {
        Options options;
        options.environment = { c.setting };
        auto t = start_probe(options);
        EXPECT_TRUE(t.cell(3, 1).bold) << c.name;
        EXPECT_EQ(t.cell(3, 1).background, 0) << c.name << ": no colour";
        EXPECT_TRUE(t.cell(3, 7).blink) << c.name;
        EXPECT_TRUE(t.cell(3, 9).reverse) << c.name;
        EXPECT_FALSE(t.cell(3, 14).reverse) << c.name;
    }
}

} // namespace
