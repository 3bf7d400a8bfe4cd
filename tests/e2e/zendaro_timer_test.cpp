// The resident lookup's timer on the real terminal: which way the window opens (DOS's idle call at
// a prompt, the timer under a flood of output, after DOS was busy for a tick), and the BIOS clock
// kept to the time of day while the timer sleeps. The machine probe, run in the hosted shell,
// reads the resident copy's counts and the BIOS tick count.

#include "zendaro_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

using e2e::Terminal;
using namespace testing_support;
using namespace std::chrono_literals;

struct Probed {
    unsigned timer_popups { 0 };
    unsigned idle_popups { 0 };
    unsigned busy_ticks { 0 };
    unsigned long ticks { 0 };
    bool read { false };
};

std::string probe_command()
{
    return e2e::built_program("tests/machine_probe");
}

// Clears the screen, runs the probe and reads its line from row 1.
Probed probe(Terminal& t)
{
    t.type("clear; " + probe_command() + "\r");
    Probed p;
    if (!t.wait_for([](Terminal const& s) { return s.text(1, 1, 13) == "timer_popups=" && at_prompt(s, 2); }))
        return p;
    auto const line = t.row_text(1);
    p.read = std::sscanf(line.c_str(), "timer_popups=%u idle_popups=%u busy_ticks=%u ticks=%lu",
                 &p.timer_popups, &p.idle_popups, &p.busy_ticks, &p.ticks)
        == 4;
    return p;
}

unsigned long ticks_since_midnight()
{
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    auto seconds = static_cast<unsigned long>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    return seconds * 1193182 / 65536;
}

Terminal start_at_prompt(ZendaroSession const& session)
{
    put_file(session.path("ADDRESS.DAT"), " 0 \r\n");
    auto t = session.start({ "ADDRESS.DAT" });
    EXPECT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 2); })) << t.screen_text();
    return t;
}

[[nodiscard]] bool open_and_exit(Terminal& t)
{
    t.type(hot_key);
    if (!t.wait_for(shows_initial_window, 10s))
        return false;
    t.type("e");
    return t.wait_for([](Terminal const& s) { return !shows_window(s); }, 10s);
}

TEST(ZendaroTimer, AtAPromptTheIdleCallOpensTheWindowAndUnderAFloodTheTimerAfterDosWasBusy)
{
    ZendaroSession session;
    auto t = start_at_prompt(session);
    ASSERT_TRUE(open_and_exit(t)) << t.screen_text();
    auto at_prompt_first = probe(t);
    ASSERT_TRUE(at_prompt_first.read) << t.screen_text();
    EXPECT_EQ(at_prompt_first.idle_popups, 1u);
    EXPECT_EQ(at_prompt_first.timer_popups, 0u);
    EXPECT_EQ(at_prompt_first.busy_ticks, 0u);

    // Output that never ends: DOS is busy through it, and a request waits through the ticks that
    // find it busy (unless the output happened to pause) until the timer opens the window.
    t.type("yes 'flood of output'\r");
    ASSERT_TRUE(t.wait_for_text(10, 1, "flood of output")) << t.screen_text();
    constexpr unsigned windows = 5;
    for (unsigned i = 0; i < windows; ++i)
        ASSERT_TRUE(open_and_exit(t)) << "window " << i << "\n" << t.screen_text();
    t.press(e2e::Key::CtrlC);
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 25); }, 10s)) << t.screen_text();
    auto after_flood = probe(t);
    ASSERT_TRUE(after_flood.read) << t.screen_text();
    // Output that did pause long enough meanwhile (a machine too busy to run the flood) makes a
    // prompt of the pause; the flood's windows open through the timer otherwise, at least one
    // of them however loaded the machine is.
    EXPECT_EQ(after_flood.timer_popups + after_flood.idle_popups, windows + 1);
    EXPECT_GE(after_flood.timer_popups, 1u);
    EXPECT_GE(after_flood.busy_ticks, 1u);
}

// The timer sleeps at an idle prompt; the BIOS count is caught up when the host wakes, so a
// program reading it finds the time of day.
TEST(ZendaroTimer, TheBiosClockKeepsTheTimeOfDayThroughAnIdleSpell)
{
    ZendaroSession session;
    auto t = start_at_prompt(session);
    unsigned long const before = ticks_since_midnight();
    t.type("sleep 2; clear; " + probe_command() + "\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) {
        return s.text(1, 1, 13) == "timer_popups=" && at_prompt(s, 2);
    })) << t.screen_text();
    unsigned long const after = ticks_since_midnight();
    unsigned long ticks = 0;
    ASSERT_EQ(std::sscanf(
                  t.row_text(1).c_str(), "timer_popups=%*u idle_popups=%*u busy_ticks=%*u ticks=%lu", &ticks),
        1);
    // Read between the test's two readings, the two seconds' sleep after the first, with a
    // second's rounding either way; a slow machine only widens the window, never a day's wrap.
    if (before < 40 || after > 0x1800B0 - 40)
        GTEST_SKIP() << "too close to midnight";
    EXPECT_GE(ticks + 20, before + 36) << "expected between " << before << " and " << after;
    EXPECT_LE(ticks, after + 20) << "expected between " << before << " and " << after;
}

} // namespace
