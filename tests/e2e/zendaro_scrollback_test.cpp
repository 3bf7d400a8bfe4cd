// What the shell's main screen scrolls off its top reaches the real terminal's own scrollback,
// as if the shell ran in the terminal itself; an alternate screen, `clear` and ESC [ 3 J add
// nothing there and take nothing away.

#include "zendaro_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using e2e::Terminal;
using namespace testing_support;

// The scrollback and then the screen's rows, trailing blanks dropped: every line the terminal has.
std::vector<std::string> all_lines(Terminal const& t)
{
    auto lines = t.scrollback();
    for (int row = 1; row <= t.rows(); ++row) {
        auto text = t.row_text(row);
        text.erase(text.find_last_not_of(' ') + 1);
        lines.push_back(text);
    }
    return lines;
}

TEST(ZendaroScrollback, LinesLeavingTheTopReachItInOrderOnceEach)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), " 0 \r\n");
    auto options = session.options();
    options.rows = 24;
    auto t = session.start({ "ADDRESS.DAT" }, options);
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 2); })) << t.screen_text();
    t.type("printf 'euro \\342\\202\\254, zhe \\320\\266\\n'; seq 1 3000\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 24) && s.text(23, 1, 5) == "3000 "; },
        std::chrono::seconds(20)))
        << t.screen_text();

    auto const lines = all_lines(t);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], zendaro_banner);
    EXPECT_EQ(lines[2], "euro €, zhe ж") << "characters beyond code page 437 go as themselves";
    std::vector<std::string> numbers;
    for (auto const& line : lines) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            numbers.push_back(line);
    }
    ASSERT_EQ(numbers.size(), 3000u);
    for (size_t i = 0; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], std::to_string(i + 1)) << "line " << i;
}

TEST(ZendaroScrollback, AlternateScreenClearAndEraseOfTheScrollbackAddNothing)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), " 0 \r\n");
    std::string lines;
    for (int i = 1; i <= 300; ++i)
        lines += "text line " + std::to_string(i) + "\n";
    put_file(session.path("text.txt"), lines);
    auto t = session.start({ "ADDRESS.DAT" });
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 2); })) << t.screen_text();
    ASSERT_TRUE(run_command(t, "seq 1 100", 25)) << t.screen_text();
    // Each command's line end below leaves the prompt where it scrolls nothing.
    ASSERT_TRUE(run_command(t, "clear", 1)) << t.screen_text();
    auto const history = t.scrollback();
    // 78 lines left the top (the last with the line end after `clear`); the rest were erased.
    ASSERT_EQ(history.size(), 79u);
    EXPECT_EQ(history.back(), "77");

    t.type("less text.txt\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.text(1, 1, 12) == "text line 1 "; })) << t.screen_text();
    t.type("jjjjj");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.text(1, 1, 12) == "text line 6 "; })) << t.screen_text();
    t.type(" ");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.text(1, 1, 13) == "text line 30 "; })) << t.screen_text();
    t.type("q");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 2); })) << t.screen_text();
    EXPECT_EQ(t.scrollback(), history) << "the alternate screen's scrolls stay out of it";

    ASSERT_TRUE(run_command(t, "seq 1 3; clear", 1)) << t.screen_text();
    ASSERT_TRUE(run_command(t, "printf '\\033[3J'", 2)) << t.screen_text();
    EXPECT_EQ(t.scrollback(), history);
}

} // namespace
