#include "host/terminal_signals.h"

#include "host/posix_calls.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace host::terminal_signals {

namespace {

constexpr char autowrap_off[] = "\x1b[?7l";

struct RestoreText {
    std::array<char, 512> bytes {};
    size_t length { 0 };
};

struct Handled {
    int signal;
    void (*handler)(int);
    bool keep_if_ignored; // a signal ignored at start (nohup, a background job) stays ignored
};

struct State {
    int input_fd { -1 };
    int output_fd { -1 };
    termios saved {};
    termios raw {};
    int pipe_read { -1 };
    int pipe_write { -1 };
    volatile sig_atomic_t installed { 0 };
    // Read by the output thread too.
    std::atomic<int> raw_active { 0 };
    std::atomic<int> output_busy { 0 };
    // Two texts so that a handler never reads one being rewritten.
    std::array<RestoreText, 2> restore_texts {};
    std::atomic<int> current_text { 0 };
    std::array<struct sigaction, NSIG> previous {};
    std::array<bool, NSIG> taken {};
    // A host with a child to hang up hears of SIGTERM and SIGHUP through the self-pipe.
    volatile sig_atomic_t hang_up_as_event { 0 };
};

State state;
bool exit_hook_registered = false;

void notify(char event)
{
    if (state.pipe_write >= 0) {
        ssize_t ignored = ::write(state.pipe_write, &event, 1);
        (void)ignored;
    }
}

void set_action(int signal, void (*handler)(int))
{
    struct sigaction action { };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

// Gives the terminal back, then dies of the same signal as if nothing had caught it.
void on_ending_signal(int signal)
{
    if (state.hang_up_as_event && (signal == SIGTERM || signal == SIGHUP)) {
        int saved_errno = errno;
        notify(hang_up_event);
        errno = saved_errno;
        return;
    }
    restore();
    set_action(signal, SIG_DFL);
    raise(signal); // delivered, with the default action, once this handler returns
}

void on_stop(int)
{
    int saved_errno = errno;
    restore();
    set_action(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);
    // Continued (or never stopped: the kernel drops it for an orphaned process group).
    set_action(SIGTSTP, on_stop);
    if (state.installed)
        enter_raw();
    notify(continued_event);
    errno = saved_errno;
}

void on_continue(int)
{
    int saved_errno = errno;
    if (state.installed)
        enter_raw();
    notify(continued_event);
    errno = saved_errno;
}

void on_resize(int)
{
    int saved_errno = errno;
    notify(resized_event);
    errno = saved_errno;
}

void restore_at_exit()
{
    restore();
}

constexpr std::array<Handled, 12> handled_signals { {
    { SIGTERM, on_ending_signal, true },
    { SIGHUP, on_ending_signal, true },
    { SIGINT, on_ending_signal, true },
    { SIGQUIT, on_ending_signal, true },
    { SIGSEGV, on_ending_signal, false },
    { SIGABRT, on_ending_signal, false },
    { SIGBUS, on_ending_signal, false },
    { SIGFPE, on_ending_signal, false },
    { SIGILL, on_ending_signal, false },
    { SIGTSTP, on_stop, true },
    { SIGCONT, on_continue, false },
    { SIGWINCH, on_resize, false },
} };

} // namespace

bool install(int input_fd, int output_fd, termios const& saved, termios const& raw)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    state.pipe_read = fds[0];
    state.pipe_write = fds[1];
    state.input_fd = input_fd;
    state.output_fd = output_fd;
    state.saved = saved;
    state.raw = raw;
    if (!exit_hook_registered)
        exit_hook_registered = std::atexit(restore_at_exit) == 0;
    for (auto const& handled : handled_signals) {
        auto& previous = state.previous[static_cast<size_t>(handled.signal)];
        sigaction(handled.signal, nullptr, &previous);
        if (handled.keep_if_ignored && previous.sa_handler == SIG_IGN)
            continue;
        set_action(handled.signal, handled.handler);
        state.taken[static_cast<size_t>(handled.signal)] = true;
    }
    // Writes to a terminal that has gone then fail with EPIPE instead of killing us.
    sigaction(SIGPIPE, nullptr, &state.previous[SIGPIPE]);
    set_action(SIGPIPE, SIG_IGN);
    state.taken[SIGPIPE] = true;
    state.installed = 1;
    return true;
}

void uninstall()
{
    state.installed = 0;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (!state.taken[static_cast<size_t>(signal)])
            continue;
        sigaction(signal, &state.previous[static_cast<size_t>(signal)], nullptr);
        state.taken[static_cast<size_t>(signal)] = false;
    }
    ::close(state.pipe_read);
    ::close(state.pipe_write);
    state.pipe_read = state.pipe_write = -1;
}

void enter_raw()
{
    tcsetattr(state.input_fd, TCSANOW, &state.raw);
    write_all(state.output_fd, std::string_view(autowrap_off, sizeof autowrap_off - 1));
    state.raw_active = 1;
}

void restore()
{
    if (!state.raw_active.exchange(0))
        return;
    // A write under way on the output thread ends first, so that the terminal is not left with
    // half of it; one that the terminal does not take is not waited for long.
    for (int waited = 0; state.output_busy.load() && waited < 100; ++waited) {
        timespec const millisecond { 0, 1'000'000 };
        nanosleep(&millisecond, nullptr);
    }
    // Giving the modes back is right even from the background, where the change would stop us.
    sigset_t stop_on_output, previous;
    sigemptyset(&stop_on_output);
    sigaddset(&stop_on_output, SIGTTOU);
    sigprocmask(SIG_BLOCK, &stop_on_output, &previous);
    auto const& text = state.restore_texts[static_cast<size_t>(state.current_text.load())];
    write_all(state.output_fd, std::string_view(text.bytes.data(), text.length));
    tcsetattr(state.input_fd, TCSANOW, &state.saved);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void set_restore_text(std::string_view bytes)
{
    int next = 1 - state.current_text.load();
    auto& text = state.restore_texts[static_cast<size_t>(next)];
    text.length = std::min(bytes.size(), text.bytes.size());
    std::memcpy(text.bytes.data(), bytes.data(), text.length);
    state.current_text.store(next);
}

bool output_allowed()
{
    return state.raw_active.load() != 0;
}

// Busy first, then the check; restore clears raw_active first, then waits for busy: one of the
// two always sees the other.
bool begin_output()
{
    state.output_busy.store(1);
    if (state.raw_active.load() != 0)
        return true;
    state.output_busy.store(0);
    return false;
}

void end_output()
{
    state.output_busy.store(0);
}

void set_hang_up_as_event(bool on)
{
    state.hang_up_as_event = on ? 1 : 0;
}

int event_fd()
{
    return state.pipe_read;
}

} // namespace host::terminal_signals
