// The resident lookup on terminals of other sizes than 80x25: the PC's screen and the shell's
// terminal take the real terminal's size at start and on every resize, the window opens at its
// place and puts everything back at any size, and a resize made while it is up waits for Exit.

#include "zendaro_session.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using e2e::Terminal;
using namespace testing_support;

// The tests write their files into the session's directory, start the program at a chosen size,
// fill the screen with numbered coloured rows, then resize the terminal, open the window or do
// both. The shell's idea of the size is asked with `stty`; the screen is compared with a Snapshot
// or with saved row texts. ADDRESS.DAT must be written before this helper runs, since it only
// names the file. The banner takes row 1, so the first prompt is awaited on row 2; a miss is
// recorded as a failure and the terminal is still returned.
Terminal start_at_prompt(ZendaroSession const& session, int rows, int columns)
{
    auto options = session.options();
    options.rows = rows;
    options.columns = columns;
    auto t = session.start({ "ADDRESS.DAT" }, options);
    EXPECT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 2); })) << t.screen_text();
    return t;
}

// Rows of text as wide as `columns`, numbered, in a few colours.
std::string wide_rows(int count, int columns)
{
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        // The colours go round 31 to 37. The escape codes take no columns, so only `text` is
        // measured against `columns`.
        bytes += "\x1b[" + std::to_string(31 + i % 7) + "m";
        std::string text = "row " + std::to_string(i) + " ";
        // The letter depends on column and row, so shifted text shows up: row 0 goes on with 'g'
        // (6 + 0), row 29 with 'k' (36 % 26 = 10). Callers stay below the terminal's width, so
        // each line fills one screen row.
        while (static_cast<int>(text.size()) < columns)
            text += static_cast<char>('a' + (text.size() + static_cast<size_t>(i)) % 26);
        bytes += text + "\x1b[0m\r\n";
    }
    return bytes;
}

// The host takes a resize when its signal comes: the shell is asked for its terminal's size until
// it has the new one.
::testing::AssertionResult shell_has_size(Terminal& t, int rows, int columns)
{
    // The blank at the end keeps a longer number from matching: "30 100 " is not the start of "30
    // 1000".
    std::string const wanted = std::to_string(rows) + " " + std::to_string(columns) + " ";
    std::string said;
    for (int attempt = 0; attempt < 20; ++attempt) {
        t.type("stty size; echo done\r");
        bool const answered = t.wait_for([](Terminal const& s) {
            int const row = s.cursor_row();
            // The answer is three rows: size, "done", prompt. With the prompt below row 2 the size
            // row, two above it, is on the screen; counting from the cursor works after scrolling
            // too.
            return row > 2 && at_prompt(s, row) && s.text(row - 1, 1, 5) == "done ";
        });
        if (!answered)
            return ::testing::AssertionFailure() << "no answer\n" << t.screen_text();
        said = t.text(t.cursor_row() - 2, 1, static_cast<int>(wanted.size()));
        if (said == wanted)
            return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the shell's terminal stays " << said;
}

::testing::AssertionResult window_opens_and_exit_puts_back_everything(Terminal& t)
{
    // Taken while the shell is idle at its prompt, as any later output would count as a
    // difference.
    Snapshot const before(t);
    t.type(hot_key);
    if (!t.wait_for(shows_initial_window))
        return ::testing::AssertionFailure() << "no window at rows 3-18\n" << t.screen_text();
    t.type("e");
    if (!t.wait_for([](Terminal const& s) { return !shows_window(s); }))
        return ::testing::AssertionFailure() << "the window stays\n" << t.screen_text();
    return before.same_as(t);
}

TEST(ZendaroSize, ShellHasTheWholeTerminalAndFollowsItsResizes)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), " 0 \r\n");
    std::string lines;
    for (int i = 1; i <= 200; ++i)
        lines += "line " + std::to_string(i) + "\n";
    put_file(session.path("numbers.txt"), lines);
    auto t = start_at_prompt(session, 40, 120);
    ASSERT_TRUE(run_command(t, "stty size", 4)) << t.screen_text();
    EXPECT_EQ(t.text(3, 1, 7), "40 120 ");

    put_file(session.path("wide.txt"), wide_rows(30, 119));
    // The command is on row 4, its 30 rows fill 5 to 34 and the prompt follows on 35.
    ASSERT_TRUE(run_command(t, "cat wide.txt", 35)) << t.screen_text();
    EXPECT_EQ(t.text(34, 1, 7), "row 29 ");
    EXPECT_TRUE(window_opens_and_exit_puts_back_everything(t));

    t.resize(30, 100);
    ASSERT_TRUE(shell_has_size(t, 30, 100));
    EXPECT_EQ(t.cursor_row(), 30) << "the cursor's row stays: the rows at the top went";
    EXPECT_TRUE(window_opens_and_exit_puts_back_everything(t));

    // A full-screen program draws again for each size.
    t.type("less -S numbers.txt\r");
    // `less` keeps the bottom row for itself, so 30 rows show 29 lines; after the resize 36 rows
    // show 35.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.text(29, 1, 8) == "line 29 " && s.text(30, 1, 4) != "line"; }))
        << t.screen_text();
    t.resize(36, 110);
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.text(35, 1, 8) == "line 35 " && s.text(36, 1, 4) != "line"; }))
        << t.screen_text();
    t.type("q");
    // Growing to 36 rows leaves the shell's prompt on row 30, with the new rows below it.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 30); })) << t.screen_text();
    EXPECT_TRUE(shell_has_size(t, 36, 110));
}

TEST(ZendaroSize, ResizeWhileTheWindowIsUpWaitsForExit)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), " 0 \r\n");
    put_file(session.path("wide.txt"), wide_rows(20, 99));
    auto t = start_at_prompt(session, 30, 100);
    ASSERT_TRUE(run_command(t, "cat wide.txt", 23)) << t.screen_text();
    Snapshot const before(t);
    // Snapshot compares cells by their running index, which fits only an equal width; these texts
    // serve for the wider screen below.
    std::vector<std::string> rows_before;
    for (int row = 1; row <= 30; ++row)
        rows_before.push_back(t.row_text(row));

    t.type(hot_key);
    ASSERT_TRUE(t.wait_for(shows_initial_window)) << t.screen_text();
    t.resize(40, 120);
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.rows() == 40 && shows_initial_window(s); })) << t.screen_text();
    // Applied at once, 90 columns would cut the 99-wide rows; the comparison after Exit shows that
    // they are whole.
    t.resize(26, 90);
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.rows() == 26 && shows_initial_window(s); })) << t.screen_text();
    t.resize(30, 100);
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.rows() == 30 && shows_initial_window(s); })) << t.screen_text();
    t.type("e");
    // The last resize may reach the host after the key: the screen is drawn again then.
    t.wait_for([&](Terminal const& s) { return bool(before.same_as(s)); });
    // The wait's result is dropped because this check repeats it and reports the first difference.
    EXPECT_TRUE(before.same_as(t));

    t.type(hot_key);
    ASSERT_TRUE(t.wait_for(shows_initial_window)) << t.screen_text();
    t.resize(40, 120);
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.rows() == 40 && shows_initial_window(s); })) << t.screen_text();
    t.type("e");
    // The restore comes first, then the screen grows: the rows stay, the new cells are blank.
    ASSERT_TRUE(t.wait_for([&](Terminal const& s) {
        return !shows_window(s) && s.row_text(3) == rows_before[2] + std::string(20, ' ') && s.cursor_row() == 23;
    })) << t.screen_text();
    // The screen grew from 100 to 120 columns, hence 20 blanks after each old row.
    for (int row = 1; row <= 30; ++row)
        EXPECT_EQ(t.row_text(row), rows_before[static_cast<size_t>(row - 1)] + std::string(20, ' ')) << "row " << row;
    EXPECT_EQ(t.cursor_row(), 23);
    EXPECT_TRUE(shell_has_size(t, 40, 120));
}

TEST(ZendaroSize, StartsAt80x24WhereTheManagerStillAsksFor80x25)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), " 0 \r\n");
    put_file(session.path("wide.txt"), wide_rows(30, 79));
    auto t = start_at_prompt(session, 24, 80);
    EXPECT_EQ(t.text(1, 1, static_cast<int>(zendaro_banner.size())), zendaro_banner);
    // The 30 rows scroll the screen, so the prompt ends on the bottom row.
    ASSERT_TRUE(run_command(t, "cat wide.txt", 24)) << t.screen_text();
    EXPECT_TRUE(window_opens_and_exit_puts_back_everything(t));
    t.type("address ADDRESS.DAT\r");
    std::string const message = "address: the terminal must be at least 80 columns by 25 rows (it is 80x24).";
    // The prompt is on row 24 before the command too, so the message must be seen with it.
    ASSERT_TRUE(t.wait_for([&](Terminal const& s) { return s.find(message) && at_prompt(s, 24); })) << t.screen_text();
}

TEST(ZendaroSize, TerminalMadeSmallerKeepsTheCursorsRow)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), " 0 \r\n");
    put_file(session.path("wide.txt"), wide_rows(20, 70));
    auto t = start_at_prompt(session, 25, 80);
    ASSERT_TRUE(run_command(t, "cat wide.txt", 23)) << t.screen_text();
    std::vector<std::string> rows_before;
    for (int row = 1; row <= 23; ++row)
        rows_before.push_back(t.row_text(row));

    t.resize(20, 60);
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 20); })) << t.screen_text();
    // The cursor goes from row 23 to 20, so three rows leave at the top: row 1 now shows old row
    // 4, at index 3, and row 20 the prompt. Rows are cut at 60 columns, not wrapped.
    for (int row = 1; row <= 20; ++row)
        EXPECT_EQ(t.row_text(row), rows_before[static_cast<size_t>(row + 2)].substr(0, 60)) << "row " << row;
    t.resize(25, 80);
    EXPECT_TRUE(shell_has_size(t, 25, 80));
}

} // namespace
