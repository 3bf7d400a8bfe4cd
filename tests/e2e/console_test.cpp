// The manager's console in a real pseudo-terminal: the one-blank prompt of input_text, its
// "Redo from start", and Ctrl-C in the line editor giving the terminal back.

#include "harness/terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using e2e::Key;
using e2e::Terminal;

Terminal start_console_probe()
{
    e2e::Options options;
    options.initial_output = "$ probe\r\n";
    Terminal terminal({ e2e::built_program("tests/console_probe") }, options);
    // ASSERT_TRUE works only in functions that return void, so a failed wait is recorded here and
    // the caller still gets its terminal.
    EXPECT_TRUE(terminal.wait_for([](Terminal const& t) {
        // The initial output takes row 1, which puts the prompt in row 2. Its text fills columns 1
        // to 12, the one blank is column 13, and typing starts in column 14.
        return t.text(2, 1, 12) == "Your Choice:" && t.cursor_row() == 2 && t.cursor_column() == 14;
    })) << terminal.screen_text();
    return terminal;
}

std::string blanks(size_t count)
{
    return std::string(count, ' ');
}

TEST(ConsoleProbe, InputTextPromptIsOneBlank)
{
    auto t = start_console_probe();
    t.type("x");
    ASSERT_TRUE(t.wait_for_text(2, 14, "x")) << t.screen_text();
    // Prompt and answer take 14 columns, and 66 blanks fill the row to 80: nothing else may be
    // there.
    EXPECT_EQ(t.row_text(2), "Your Choice: x" + blanks(66));
    EXPECT_FALSE(t.find("?")) << t.screen_text();
    t.type("\r");
    ASSERT_TRUE(t.wait_for_text(3, 1, "VALUE [x]")) << t.screen_text();
    ASSERT_TRUE(t.wait_for_exit());
    EXPECT_EQ(t.exit_status(), 0);
    EXPECT_TRUE(t.cooked_mode());
}

// A Ctrl-Z in a field would end the database file's data at the next load.
TEST(ConsoleProbe, CtrlZTypedOrPastedRingsTheBellAndIsNotTaken)
{
    auto t = start_console_probe();
    // Sent in two parts because a b right after the escape would be read as another hex digit of
    // it.
    t.type("a\x1a");
    t.type("b\x1a\x1a");
    // One bell for the first Ctrl-Z and two for the pair. Waiting for all three before Enter shows
    // that each was refused, not just dropped at the end.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.bells() == 3; })) << t.screen_text();
    t.type("\r");
    ASSERT_TRUE(t.wait_for_text(3, 1, "VALUE [ab]")) << t.screen_text();
    ASSERT_TRUE(t.wait_for_exit());
}

TEST(ConsoleProbe, TwoValuesAreAskedForAgainUnderAnEmptyRow)
{
    auto t = start_console_probe();
    t.type("A,B\r");
    ASSERT_TRUE(t.wait_for_text(4, 1, "Redo from start")) << t.screen_text();
    // Column 2 is right after the new prompt's single blank; the words Your Choice are not
    // repeated.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.cursor_row() == 5 && s.cursor_column() == 2; }))
        << t.screen_text();
    EXPECT_EQ(t.row_text(2), "Your Choice: A,B" + blanks(64));
    EXPECT_EQ(t.row_text(3), blanks(80));
    EXPECT_EQ(t.row_text(5), blanks(80)) << "the prompt again: one blank, an empty editor";
    t.type("ok\r");
    ASSERT_TRUE(t.wait_for_text(6, 1, "VALUE [ok]")) << t.screen_text();
    ASSERT_TRUE(t.wait_for_exit());
    EXPECT_EQ(t.exit_status(), 0);
}

TEST(ConsoleProbe, CtrlCWritesBreakAndGivesTheTerminalBack)
{
    auto t = start_console_probe();
    t.type("abc");
    t.press(Key::Left, 2);
    // After abc the cursor is in column 17, and two steps left bring it to 15. Waiting for that
    // makes sure Ctrl-C arrives while the cursor is inside the text.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.cursor_column() == 15; })) << t.screen_text();
    t.press(Key::CtrlC);
    ASSERT_TRUE(t.wait_for_text(3, 1, "Hit any key to return to system")) << t.screen_text();
    // The report stands after the whole text, although the cursor was on the b, so nothing typed
    // is overwritten.
    EXPECT_EQ(t.text(2, 1, 23), "Your Choice: abc*Break*");
    EXPECT_TRUE(t.running()) << "waits for a key";
    // Keys typed during the short pause before the wait are dropped, so type until one is taken.
    bool ended = false;
    // Twenty tries of 250 milliseconds give the program about five seconds to take a key before
    // the test fails.
    for (int attempt = 0; attempt < 20 && !ended; ++attempt) {
        t.type("q");
        ended = t.wait_for_exit(std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(ended) << t.screen_text();
    EXPECT_EQ(t.exit_status(), 1);
    // The line editor was interrupted, yet the terminal must be back in its normal line mode, as
    // after an ordinary end.
    EXPECT_TRUE(t.cooked_mode());
    EXPECT_FALSE(t.find("q")) << "the key is not echoed";
}

} // namespace
