/*
 * Checks, case by case, the start cursor and scroll worked out from the terminal's answer and its
 * height.
 */
#include "host/terminal_session.h"

#include <gtest/gtest.h>

namespace {

TEST(TerminalSession, StartCursorStaysInTheDisplayAndScrollsATallTerminal)
{
    struct Case {
        std::optional<std::pair<int, int>> found;
        int terminal_rows;
        std::pair<int, int> cursor;
        int scroll;
    };
    // Positions count from 1. Row 40 of 50 becomes row 25 after scrolling 40 - 25 = 15; row 60 is
    // first held to 50, so it scrolls 25.
    Case const cases[] = {
        { std::pair { 7, 3 }, 25, { 7, 3 }, 0 },
        { std::nullopt, 25, { 1, 1 }, 0 }, // no answer
        { std::pair { 25, 80 }, 25, { 25, 80 }, 0 },
        { std::pair { 40, 5 }, 50, { 25, 5 }, 15 }, // the command line stays just above
        { std::pair { 60, 120 }, 50, { 25, 80 }, 25 }, // a wild answer is held to the terminal
        { std::pair { 0, 0 }, 30, { 1, 1 }, 0 },
    };
    for (auto const& c : cases) {
        auto [cursor, scroll] = host::start_cursor(c.found, c.terminal_rows);
        EXPECT_EQ(cursor, c.cursor) << c.terminal_rows;
        EXPECT_EQ(scroll, c.scroll) << c.terminal_rows;
    }
}

} // namespace
