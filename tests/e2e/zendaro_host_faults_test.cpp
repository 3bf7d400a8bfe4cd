// The shell host against what a hostile or careless shell does to it: a flood of output while
// copies started in the shell take the CPU, a shell that ignores the hang-up, a terminal that
// closes or a host told to end. Each ends with the terminal the user gets back working.

#include "zendaro_session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <signal.h>
#include <string>

namespace {

using e2e::Terminal;
using namespace testing_support;
using namespace std::chrono_literals;

void put_sample_book(ZendaroSession const& session)
{
    put_file(session.path("book.dat"), file_bytes(std::filesystem::path(PROJECT_SOURCE_DIR) / "data" / "sample.dat"));
}

bool process_exists(pid_t pid)
{
    return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH);
}

// The shell's process id as it printed it, in a file so that the screen need not be read.
pid_t shell_pid(ZendaroSession const& session)
{
    auto text = file_bytes(session.path("shell.pid"));
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

TEST(ZendaroHostFaults, SecondCopiesUnderAFloodOfOutputNeitherHangNorFreezeTheHost)
{
    ZendaroSession session;
    put_sample_book(session);
    auto t = session.start({ "book.dat" });
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 2); })) << t.screen_text();

    // The flood writes to the terminal while every copy writes its banner there too.
    t.type("yes 0123456789 > /dev/tty & for i in 1 2 3 4 5 6; do zendaro book.dat > /dev/null; done;"
           " zendaro book.dat; kill $!; wait; clear; echo copies-done\r");
    auto const done = [](Terminal const& s) { return s.find("copies-done") && at_prompt(s, s.cursor_row()); };
    ASSERT_TRUE(t.wait_for(done, 60s)) << t.screen_text();
    int const prompt_row = t.cursor_row();

    // The host still answers the hot key and the shell its keys.
    t.type(hot_key);
    ASSERT_TRUE(t.wait_for(shows_initial_window)) << t.screen_text();
    t.type("e");
    ASSERT_TRUE(t.wait_for([prompt_row](Terminal const& s) { return !shows_window(s) && at_prompt(s, prompt_row); }))
        << t.screen_text();
    t.type("exit 3\r");
    ASSERT_TRUE(t.wait_for_exit(10s)) << t.screen_text();
    EXPECT_EQ(t.exit_status(), 3);
    EXPECT_TRUE(t.cooked_mode());
    EXPECT_TRUE(session.machines().empty());
}

// A shell that takes no notice of SIGHUP, running a loop that never reads its terminal.
void start_stubborn_shell(Terminal& t, ZendaroSession const& session)
{
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 2); })) << t.screen_text();
    t.type("trap '' HUP; echo $$ > shell.pid; while :; do sleep 1; done\r");
    ASSERT_TRUE(t.wait_for([&session](Terminal const&) { return shell_pid(session) > 0; })) << t.screen_text();
}

TEST(ZendaroHostFaults, ClosingTheTerminalEndsAShellThatIgnoresTheHangUp)
{
    ZendaroSession session;
    put_sample_book(session);
    auto t = session.start({ "book.dat" });
    start_stubborn_shell(t, session);
    ASSERT_FALSE(HasFatalFailure());
    pid_t const shell = shell_pid(session);

    t.hang_up();
    ASSERT_TRUE(t.wait_for_exit(15s)) << "the host is still running after the terminal closed";
    EXPECT_TRUE(t.wait_for([shell](Terminal const&) { return !process_exists(shell); }, 5s))
        << "the shell outlived its host";
    EXPECT_TRUE(session.machines().empty());
}

TEST(ZendaroHostFaults, TerminatingTheHostEndsAShellThatIgnoresTheHangUpAndGivesTheTerminalBack)
{
    ZendaroSession session;
    put_sample_book(session);
    auto t = session.start({ "book.dat" });
    start_stubborn_shell(t, session);
    ASSERT_FALSE(HasFatalFailure());
    pid_t const shell = shell_pid(session);

    t.send_signal(SIGTERM);
    ASSERT_TRUE(t.wait_for_exit(15s)) << "SIGTERM did not end the host";
    EXPECT_TRUE(t.cooked_mode());
    EXPECT_TRUE(t.cursor_visible());
    EXPECT_TRUE(t.wait_for([shell](Terminal const&) { return !process_exists(shell); }, 5s))
        << "the shell outlived its host";
    EXPECT_TRUE(session.machines().empty());
}

} // namespace
