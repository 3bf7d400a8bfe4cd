// The shell host against what a hostile or careless shell does to it: a flood of output while
// copies started in the shell take the CPU, a shell that ignores the hang-up, a terminal that
// closes or a host told to end. Each ends with the terminal the user gets back working.

#include "zendaro_session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <signal.h>
#include <cstring>
#include <string>

namespace {

using e2e::Terminal;
using namespace testing_support;
using namespace std::chrono_literals;

void put_sample_book(ZendaroSession const& session)
{
    put_file(session.path("book.dat"), file_bytes(std::filesystem::path(PROJECT_SOURCE_DIR) / "data" / "sample.dat"));
}

// The sample book in the session's directory, the lookup started on it, the shell at its prompt.
Terminal start_at_prompt(ZendaroSession const& session)
{
    put_sample_book(session);
    auto t = session.start({ "book.dat" });
    [&] { ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 2); })) << t.screen_text(); }();
    return t;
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
    auto t = start_at_prompt(session);
    ASSERT_FALSE(HasFatalFailure());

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

// The last bracketed-paste setting the host wrote to its terminal.
bool paste_mode_left_on(Terminal const& t)
{
    auto const output = t.raw_output();
    auto const on = output.rfind("\x1b[?2004h");
    auto const off = output.rfind("\x1b[?2004l");
    return on != std::string::npos && (off == std::string::npos || off < on);
}

TEST(ZendaroHostFaults, EveryEndBySignalTurnsOffWhatTheHostTurnedOnAtTheTerminal)
{
    for (int signal : { SIGQUIT, SIGABRT, SIGINT, SIGSEGV, SIGTERM }) {
        SCOPED_TRACE(strsignal(signal));
        ZendaroSession session;
        auto t = start_at_prompt(session);
        ASSERT_FALSE(HasFatalFailure());
        // A program in the shell asks for bracketed paste and a bar cursor; the host passes them on.
        t.type("printf '\\033[?2004h\\033[5 q'\r");
        ASSERT_TRUE(t.wait_for([](Terminal const& s) { return paste_mode_left_on(s) && at_prompt(s, 3); }))
            << t.screen_text();

        t.send_signal(signal);
        ASSERT_TRUE(t.wait_for_exit(10s));
        EXPECT_FALSE(paste_mode_left_on(t));
        EXPECT_EQ(t.cursor_shape(), pc::CursorShape::Block);
        EXPECT_TRUE(t.cursor_visible());
        EXPECT_TRUE(t.cooked_mode());
    }
}

// The machine's memory starts on the page after its file's header; the vector of an interrupt is
// its first four bytes there, times the number.
std::string zero_vector_command(int interrupt)
{
    return "dd if=/dev/zero bs=1 count=4 seek=" + std::to_string(4096 + interrupt * 4)
        + " conv=notrunc of=\"$PC_MACHINE\" 2>/dev/null";
}

TEST(ZendaroHostFaults, AMachineWrittenOverByAProgramInTheShellEndsTheHostInOrder)
{
    ZendaroSession session;
    auto t = start_at_prompt(session);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(session.machines().size(), 1u);

    // The idle interrupt's vector gone: the host meets it at the next prompt.
    t.type("printf '\\033[?2004h'; " + zero_vector_command(0x28) + "\r");
    ASSERT_TRUE(t.wait_for_exit(10s)) << t.screen_text();
    EXPECT_EQ(t.exit_status(), 1);
    EXPECT_TRUE(t.find("zendaro: the PC's memory has been damaged (")) << t.screen_text();
    EXPECT_TRUE(t.find("the shell has been ended.")) << t.screen_text();
    EXPECT_FALSE(paste_mode_left_on(t));
    EXPECT_TRUE(t.cooked_mode());
    EXPECT_TRUE(session.machines().empty());
}

TEST(ZendaroHostFaults, ASecondCopyOnADamagedMachineSaysSoAndLetsTheCpuGo)
{
    ZendaroSession session;
    auto t = start_at_prompt(session);
    ASSERT_FALSE(HasFatalFailure());

    // DOS's vector gone: the host's shell goes on until the window, which calls DOS, opens.
    t.type(zero_vector_command(0x21) + "; zendaro book.dat; echo status $?\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.find("status 1") && at_prompt(s, s.cursor_row()); }))
        << t.screen_text();
    EXPECT_TRUE(t.find("zendaro: the PC's memory has been damaged (")) << t.screen_text();
    t.type("echo still here\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) {
        for (int row = 1; row <= s.rows(); ++row) {
            if (s.text(row, 1, 10) == "still here")
                return true;
        }
        return false;
    })) << t.screen_text();

    t.type(hot_key);
    ASSERT_TRUE(t.wait_for_exit(10s)) << t.screen_text();
    EXPECT_EQ(t.exit_status(), 1);
    EXPECT_TRUE(t.find("the shell has been ended.")) << t.screen_text();
    EXPECT_TRUE(t.cooked_mode());
    EXPECT_TRUE(session.machines().empty());
}

// `cat -v` in the shell with bracketed paste asked for, so that the terminal brackets pastes
// and what reaches the program is shown as it came.
void start_paste_reader(Terminal& t)
{
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 2); })) << t.screen_text();
    t.type("printf '\\033[?2004h'; cat -v\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return paste_mode_left_on(s) && s.cursor_row() == 3; }))
        << t.screen_text();
}

TEST(ZendaroHostFaults, APasteStartWithoutAnEndEndsAfterAPauseAndKeysWorkAgain)
{
    ZendaroSession session;
    put_sample_book(session);
    auto t = session.start({ "book.dat" });
    start_paste_reader(t);
    ASSERT_FALSE(HasFatalFailure());

    t.type("\x1b[200~hello");
    // The pasted text goes on at once; the program is told the paste ended once nothing more came.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.find("^[[200~hello^[[201~").has_value(); })) << t.screen_text();
    t.type("typed\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.text(4, 1, 24) == "^[[200~hello^[[201~typed"; }))
        << t.screen_text();

    // Ctrl-C reaches the program and the hot key the lookup.
    t.press(e2e::Key::CtrlC);
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 6); })) << t.screen_text();
    t.type(hot_key);
    ASSERT_TRUE(t.wait_for(shows_initial_window)) << t.screen_text();
    t.type("e");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return !shows_window(s) && at_prompt(s, 6); })) << t.screen_text();
    t.type("exit 4\r");
    ASSERT_TRUE(t.wait_for_exit(10s)) << t.screen_text();
    EXPECT_EQ(t.exit_status(), 4);
    EXPECT_FALSE(paste_mode_left_on(t));
    EXPECT_TRUE(t.cooked_mode());
}

TEST(ZendaroHostFaults, APasteAsLongAsABookIntoTheWindowRingsForWhatDoesNotFitAndLeavesItWorking)
{
    ZendaroSession session;
    put_sample_book(session);
    auto t = session.start({ "book.dat" });
    start_paste_reader(t);
    ASSERT_FALSE(HasFatalFailure());

    t.type(hot_key);
    ASSERT_TRUE(t.wait_for(shows_initial_window)) << t.screen_text();
    t.type("c");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.cursor_row() == 6 && s.cursor_column() == 14; }))
        << t.screen_text();
    int const bells = t.bells();
    t.type("\x1b[200~" + std::string(1 << 20, 'x') + "\x1b[201~");
    ASSERT_TRUE(t.wait_for([bells](Terminal const& s) { return s.bells() > bells; }, 30s)) << t.screen_text();

    // The window answers keys again once it has taken what it kept; a key that came while it
    // was full was dropped, as a full keyboard ring drops it, and is pressed again.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.text(6, 14, 3) == "xxx"; })) << t.screen_text();
    bool searched = false;
    for (int tries = 0; tries < 40 && !searched; ++tries) {
        t.press(e2e::Key::Enter);
        searched = t.wait_for([](Terminal const& s) { return s.text(6, 14, 3) != "xxx"; }, 500ms);
    }
    ASSERT_TRUE(searched) << t.screen_text();
    t.type("e");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return !shows_window(s); }, 30s)) << t.screen_text();
    t.press(e2e::Key::CtrlC);
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, s.cursor_row()); })) << t.screen_text();
    t.type("exit\r");
    ASSERT_TRUE(t.wait_for_exit(10s)) << t.screen_text();
    EXPECT_TRUE(t.cooked_mode());
}

TEST(ZendaroHostFaults, AStopGivesTheTerminalsModesBackAndTheContinueTakesThemAgain)
{
    ZendaroSession session;
    auto t = start_at_prompt(session);
    ASSERT_FALSE(HasFatalFailure());
    t.type("printf '\\033[?2004h'\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return paste_mode_left_on(s) && at_prompt(s, 3); }))
        << t.screen_text();
    size_t const before = t.raw_output().size();

    // The host is the leader of an orphaned group here: the stop gives the terminal back and
    // takes it again at once, as a continue after a real stop does.
    t.send_signal(SIGTSTP);
    ASSERT_TRUE(t.wait_for([before](Terminal const& s) {
        auto const after = s.raw_output().substr(before);
        auto const off = after.find("\x1b[?2004l");
        return off != std::string::npos && after.find("\x1b[?2004h", off) != std::string::npos;
    })) << "paste mode turned off and on again";
    t.type("exit\r");
    ASSERT_TRUE(t.wait_for_exit(10s)) << t.screen_text();
    EXPECT_FALSE(paste_mode_left_on(t));
    EXPECT_TRUE(t.cooked_mode());
}
