// What the shell's programs ask of their terminal, through the resident lookup: the mouse and its
// reports, the clipboard, the alternate screen of mode 47, the replies about the terminal, and
// keys that look like replies.

#include "zendaro_session.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using e2e::Terminal;
using namespace testing_support;

bool wrote(Terminal const& t, std::string_view bytes, size_t after = 0)
{
    return t.raw_output().find(bytes, after) != std::string::npos;
}

// What `od -c` shows for what the program read: `od -c` then the input, a line end and an end of
// file, so it prints what it has.
bool od_shows(Terminal const& t, std::string_view columns)
{
    return t.screen_text().find(columns) != std::string::npos;
}

TEST(ZendaroTerminalModes, TheProgramsMouseModesAndReportsPassThroughExceptUnderTheWindow)
{
    ZendaroSession session;
    auto t = start_on_one_record(session);
    t.type("printf '\\033[?1002;1006h'; od -c\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return wrote(s, "\x1b[?1006h\x1b[?1002h"); }))
        << "the terminal is asked for the mouse as the program asked";

    // Under the window the mouse is the terminal's own again, and a report that comes is dropped.
    size_t const before_window = t.raw_output().size();
    t.type(hot_key);
    ASSERT_TRUE(t.wait_for(shows_initial_window)) << t.screen_text();
    EXPECT_TRUE(wrote(t, "\x1b[?1002l\x1b[?1006l", before_window));
    t.type("\x1b[<0;30;7M");
    t.type("e");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return !shows_window(s); })) << t.screen_text();
    ASSERT_TRUE(t.wait_for([&](Terminal const& s) { return wrote(s, "\x1b[?1006h\x1b[?1002h", before_window); }))
        << "set again after Exit";

    // Reports reach the program as the terminal sent them, in their place among the keys.
    t.type("a\x1b[<0;20;5Mb\x1b[M !!\r\x04");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) {
        return od_shows(s, "a 033   [   <   0   ;   2   0   ;   5   M   b 033   [   M");
    })) << t.screen_text();
    EXPECT_FALSE(od_shows(t, "3   0   ;   7")) << "the report under the window was dropped";

    // A full reset is the program letting the mouse go.
    size_t const before_reset = t.raw_output().size();
    t.type("printf '\\033c'\r");
    ASSERT_TRUE(t.wait_for([&](Terminal const& s) { return wrote(s, "\x1b[?1002l\x1b[?1006l", before_reset); }));
}

TEST(ZendaroTerminalModes, FocusReportsReachTheProgramOnlyWhileItAsksForThem)
{
    ZendaroSession session;
    auto t = start_on_one_record(session);
    t.type("printf '\\033[?1004h'; od -c\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return wrote(s, "\x1b[?1004h"); }));
    size_t const before_window = t.raw_output().size();
    t.type(hot_key);
    ASSERT_TRUE(t.wait_for(shows_initial_window)) << t.screen_text();
    EXPECT_TRUE(wrote(t, "\x1b[?1004l", before_window)) << "the window's own while it is up";
    t.type("\x1b[O");
    t.type("e");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return !shows_window(s); })) << t.screen_text();
    ASSERT_TRUE(t.wait_for([&](Terminal const& s) { return wrote(s, "\x1b[?1004h", before_window + 1); }));
    t.type("a\x1b[Ib\x1b[O\r\x04");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return od_shows(s, "0000000   a 033   [   I   b 033   [   O  \\n"); }))
        << t.screen_text();

    // Once the program lets them go, the terminal stops them and any still on the way are dropped.
    size_t const before_off = t.raw_output().size();
    t.type("printf '\\033[?1004l'; od -c\r");
    ASSERT_TRUE(t.wait_for([&](Terminal const& s) { return wrote(s, "\x1b[?1004l", before_off); }));
    t.type("\x1b[Iy\r\x04");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return od_shows(s, "0000000   y  \\n"); })) << t.screen_text();
}

TEST(ZendaroTerminalModes, ModifiedF3ReachesTheProgramThoughItLooksLikeACursorReport)
{
    ZendaroSession session;
    auto t = start_on_one_record(session);
    t.type("od -c\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.cursor_row() == 3 && s.cursor_column() == 1; }));
    t.type("\x1b[1;2R\x1b[1;5R\r\x04"); // Shift+F3, Ctrl+F3 as xterm sends them
    ASSERT_TRUE(t.wait_for([](Terminal const& s) {
        return od_shows(s, "033   [   1   ;   2   R 033   [   1   ;   5   R  \\n");
    })) << t.screen_text();
}

TEST(ZendaroTerminalModes, ClipboardWritesGoToTheTerminalAndQueriesNowhere)
{
    ZendaroSession session;
    auto t = start_on_one_record(session);
    t.type("printf '\\033]52;c;aGVsbG8=\\007\\033]52;c;?\\007'; od -c\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return wrote(s, "\x1b]52;c;aGVsbG8=\x1b\\"); }));
    t.type("x\r\x04");
    // Nothing answered the query: the program read only what was typed.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return od_shows(s, "0000000   x  \\n"); })) << t.screen_text();
    EXPECT_FALSE(wrote(t, "\x1b]52;c;?"));
}

TEST(ZendaroTerminalModes, Mode47LeavesTheMainScreenAsItWas)
{
    ZendaroSession session;
    auto t = start_on_one_record(session);
    ASSERT_TRUE(run_command(t, "echo main screen", 4));
    // The cursor is not saved with it: the program puts it where the prompt goes next.
    t.type("printf '\\033[?47h\\033[2;1Halternate\\033[?47l\\033[6;1H'\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 6); })) << t.screen_text();
    EXPECT_EQ(t.row_text(2).substr(0, 18), "$ echo main screen");
    EXPECT_EQ(t.row_text(3).substr(0, 11), "main screen");
    EXPECT_EQ(t.find("alternate")->first, 4) << "only in the command line\n" << t.screen_text();
}

TEST(ZendaroTerminalModes, SizeAndVersionAreAnswered)
{
    ZendaroSession session;
    auto t = start_on_one_record(session);
    // The pixel size: this terminal's window size has none, so the terminal is asked, and its
    // answer (typed here as the terminal would send it) goes to the program.
    t.type("printf '\\033[18t\\033[>q\\033[14t'; od -c\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return wrote(s, "\x1b[14t"); }));
    t.type("\x1b[4;400;640t\r\x04");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, s.cursor_row()) && s.cursor_row() > 5; }))
        << t.screen_text();
    // The terminal's echo of the program's input shows what came to it.
    EXPECT_EQ(t.row_text(3).substr(0, 45), "^[[8;25;80t^[P>|zendaro 1.0.0^[\\^[[4;400;640t") << t.screen_text();
}

TEST(ZendaroTerminalModes, RepliesComeInTheOrderOfTheRequests)
{
    ZendaroSession session;
    auto t = start_on_one_record(session);
    // Device attributes and a status report answered by the emulator, around a status request
    // answered before it.
    t.type("printf '\\033[c\\033P$qx\\033\\\\\\033[5n'; od -c\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.screen_text().find("[0n") != std::string::npos; }))
        << t.screen_text();
    t.type("\r\x04");
    EXPECT_EQ(t.row_text(3).substr(0, 22), "^[[?1;2c^[P0$r^[\\^[[0n") << t.screen_text();
}

} // namespace
