/*
 * Runs real programs on a pseudo terminal and checks their output, exit status, environment,
 * signals and hang-up. Most tests start a child, read with read_output until it closes its side or
 * prints an expected word, and then collect the status with wait. Process-wide settings that a
 * test changes before start are put back before its first assertion, because a failed ASSERT
 * returns from the test at once.
 */
#include "host/shell/pseudo_terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <vector>

namespace {

using host::PseudoTerminal;
using Clock = std::chrono::steady_clock;

// Reads what the child writes until `until` appears, the terminal closes, or 10 s pass.
std::string read_output(PseudoTerminal& terminal, std::string_view until = {})
{
    std::string output;
    char buffer[4096];
    // The deadline bounds a child that keeps the terminal open, and the 100 ms poll lets the loop
    // look at the clock again while nothing arrives.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (!until.empty() && output.find(until) != std::string::npos)
            break;
        pollfd in { terminal.master_fd(), POLLIN, 0 };
        ::poll(&in, 1, 100);
        // No value ends the loop, whereas an empty string would only add nothing and go round
        // again.
        auto got = terminal.read(buffer);
        if (!got)
            break;
        output += *got;
    }
    return output;
}

// The script is a single argument after -c, so the shell does all its parsing and no quoting is
// added here.
std::vector<std::string> shell(std::string script)
{
    return { "/bin/sh", "-c", std::move(script) };
}

// An empty variable counts as unset, so each candidate is passed over when it is null or "".
TEST(UserShell, PcShellThenShellThenSh)
{
    EXPECT_EQ(host::user_shell("/bin/dash", "/bin/bash"), "/bin/dash");
    EXPECT_EQ(host::user_shell(nullptr, "/bin/bash"), "/bin/bash");
    EXPECT_EQ(host::user_shell("", "/bin/bash"), "/bin/bash");
    EXPECT_EQ(host::user_shell(nullptr, nullptr), "/bin/sh");
    EXPECT_EQ(host::user_shell("", ""), "/bin/sh");
}

TEST(PseudoTerminal, ReadsTheChildsOutputAndItsStatus)
{
    // A child ended by a signal reports 128 plus its number: SIGTERM is 15, so the third case
    // expects 143.
    struct Case {
        std::string script;
        int status;
    };
    Case const cases[] = {
        { "printf 'hello\\n'", 0 },
        { "printf 'hello\\n'; exit 3", 3 },
        { "printf 'hello\\n'; kill -TERM $$", 128 + SIGTERM },
    };
    for (auto const& c : cases) {
        PseudoTerminal terminal;
        ASSERT_EQ(terminal.start(shell(c.script), "m"), std::nullopt);
        EXPECT_EQ(read_output(terminal), "hello\r\n") << "the terminal turns LF into CR LF";
        EXPECT_EQ(terminal.wait(), c.status) << c.script;
        // Asking again after the wait still gives the same status, although the system lets a
        // child be collected just once.
        EXPECT_EQ(terminal.reap(), c.status);
    }
}

TEST(PseudoTerminal, ChildSeesItsOwnTerminal)
{
    // The test plants misleading values first, so the output shows whether start replaces TERM and
    // PC_MACHINE and removes LINES and COLUMNS for the child.
    char const* term = std::getenv("TERM");
    std::string saved_term = term ? term : "";
    setenv("LINES", "50", 1);
    setenv("COLUMNS", "132", 1);
    setenv("TERM", "dumb", 1);
    setenv("PC_MACHINE", "an-older-one", 1);
    PseudoTerminal terminal;
    auto error = terminal.start(
        shell("echo \"[$TERM|${LINES-none}|${COLUMNS-none}|$PC_MACHINE]\"; stty size;"
              "read -r _ _ _ _ _ session _ < /proc/$$/stat; [ \"$session\" = $$ ] && echo leader;"
              "exec 3</dev/tty && echo controlling"),
        "machine-7");
    unsetenv("LINES");
    unsetenv("COLUMNS");
    unsetenv("PC_MACHINE");
    if (term)
        setenv("TERM", saved_term.c_str(), 1);
    else
        unsetenv("TERM");
    ASSERT_EQ(error, std::nullopt);
    auto output = read_output(terminal);
    // The first line shows the four variables, with "none" for an unset one; stty prints rows
    // before columns. "leader" needs the session id, the sixth field of the stat file, to equal
    // the shell's own pid, and "controlling" needs /dev/tty to open.
    EXPECT_EQ(output, "[xterm-256color|none|none|machine-7]\r\n25 80\r\nleader\r\ncontrolling\r\n");
    EXPECT_EQ(terminal.wait(), 0);
}

TEST(PseudoTerminal, ChildStartsWithDefaultSignals)
{
    // A shell that inherited an ignored SIGPIPE would leave `yes | head` running forever.
    sigset_t blocked, previous_mask;
    // Blocked and ignored signals both survive fork and exec unless they are reset, so the parent
    // sets one of each before the start.
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigprocmask(SIG_BLOCK, &blocked, &previous_mask);
    auto previous_pipe = signal(SIGPIPE, SIG_IGN);
    PseudoTerminal terminal;
    auto error = terminal.start(shell("grep -E '^Sig(Blk|Ign)' /proc/self/status"), "m");
    signal(SIGPIPE, previous_pipe);
    sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    ASSERT_EQ(error, std::nullopt);
    auto output = read_output(terminal);
    EXPECT_NE(output.find("SigBlk:\t0000000000000000"), std::string::npos) << output;
    // The label and its tab are 8 characters, and 16 hexadecimal digits follow. Signal n is bit n
    // - 1, so SIGPIPE, 13, is tested with the mask 1000h.
    auto ignored = output.substr(output.find("SigIgn:\t") + 8, 16);
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << output;
}

TEST(PseudoTerminal, WritesReachTheChild)
{
    PseudoTerminal terminal;
    // With echo left on, the typed line would come back in the output too. "ready" is printed
    // after stty has run, so reading up to it makes sure the words are written with echo off.
    ASSERT_EQ(
        terminal.start(shell("stty -echo; echo ready; read -r line; echo \"got:$line\""), "m"), std::nullopt);
    read_output(terminal, "ready\r\n");
    // A carriage return is what the Enter key sends; the terminal's input side turns it into the
    // newline that ends the shell's read.
    EXPECT_TRUE(terminal.write_all("typed words\r"));
    EXPECT_EQ(read_output(terminal), "got:typed words\r\n");
    EXPECT_EQ(terminal.wait(), 0);
}

TEST(PseudoTerminal, HangUpEndsTheChildAndItsJob)
{
    {
        PseudoTerminal terminal;
        ASSERT_EQ(terminal.start({ "sleep", "100" }, "m"), std::nullopt);
        terminal.hang_up();
        EXPECT_EQ(terminal.wait(), 128 + SIGHUP);
    }
    {
        // The shell's handler runs, and the job it waits for is hung up too (it holds the
        // terminal open, so the read below would not end while it lived).
        PseudoTerminal terminal;
        ASSERT_EQ(terminal.start(shell("trap 'echo hung up; exit 7' HUP;"
                                       "sh -c 'echo ready; exec sleep 100' & wait; echo not here"),
                      "m"),
            std::nullopt);
        // By the time "ready" appears the trap is set and the background job is running, so the
        // hang-up meets both.
        read_output(terminal, "ready\r\n");
        terminal.hang_up();
        auto output = read_output(terminal);
        EXPECT_NE(output.find("hung up\r\n"), std::string::npos) << output;
        EXPECT_EQ(output.find("not here"), std::string::npos) << output;
        EXPECT_EQ(terminal.wait(), 7);
    }
}

TEST(PseudoTerminal, ReportsAProgramThatCannotStart)
{
    PseudoTerminal terminal;
    auto error = terminal.start({ "/nonexistent/shell" }, "m");
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("/nonexistent/shell"), std::string::npos) << *error;
    // A failed start leaves neither a terminal descriptor nor a child to collect.
    EXPECT_EQ(terminal.master_fd(), -1);
    EXPECT_EQ(terminal.reap(), std::nullopt);
}

TEST(PseudoTerminal, EndingWithTheChildStillRunningHangsItUp)
{
    pid_t child;
    {
        PseudoTerminal terminal;
        ASSERT_EQ(terminal.start({ "sleep", "100" }, "m"), std::nullopt);
        child = terminal.child();
    }
    // Signal 0 only asks whether the pid exists. It would succeed for a zombie too, so a failure
    // shows that the destructor both ended and reaped the child.
    EXPECT_NE(kill(child, 0), 0) << "reaped, no zombie left";
}

} // namespace
