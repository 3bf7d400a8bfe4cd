#pragma once

// A program (the user's shell) in a pseudo-terminal of its own, as large as the PC screen it
// draws on (80x25 until told otherwise). The program is the leader of a new session with
// the pseudo-terminal as its controlling terminal, so job control works in it and a hang-up
// reaches it. The host keeps the master side, non-blocking.

#include "host/shell/read_ahead.h"

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace host {

// The shell to start: PC_SHELL, else SHELL, else /bin/sh (an empty setting counts as none).
std::string user_shell(char const* pc_shell, char const* shell);
std::string user_shell();

class PseudoTerminal {
public:
    PseudoTerminal() = default;
    // Hangs up a child that still runs and reaps it.
    ~PseudoTerminal();
    PseudoTerminal(PseudoTerminal const&) = delete;
    PseudoTerminal& operator=(PseudoTerminal const&) = delete;

    // Starts `argv` (argv[0] looked up in PATH when it has no slash) with PC_MACHINE set to
    // `machine_name`, TERM=xterm-256color, and no LINES or COLUMNS to contradict the terminal's
    // size. On failure nothing runs and the result says why in one line.
    std::optional<std::string> start(std::vector<std::string> const& argv, std::string_view machine_name);

    // The terminal's size, before the start or at any time after it: the kernel then tells the
    // terminal's foreground job (SIGWINCH).
    void set_size(int rows, int columns);
    int rows() const { return m_rows; }
    int columns() const { return m_columns; }

    int master_fd() const { return m_master; }
    // What the child writes is read through `filter` from now on (see read_ahead.h), whichever
    // side reads: set before read_ahead().
    void filter_output(ReadAhead::Filter filter) { m_filter = std::move(filter); }
    // From now on the child's output is read on a thread of its own (see read_ahead.h); wait
    // for `readable_fd` rather than the master then.
    void read_ahead();
    int readable_fd() const { return m_read_ahead ? m_read_ahead->ready_fd() : m_master; }
    // The thread reads: output has been coming faster than it was taken.
    bool flooding() const { return m_read_ahead && m_read_ahead->flooding(); }
    // See ReadAhead::wake_at_once_until.
    void wake_at_once_until(std::chrono::steady_clock::time_point until)
    {
        if (m_read_ahead)
            m_read_ahead->wake_at_once_until(until);
    }
    pid_t child() const { return m_child; }

    // Reads what the child wrote into `buffer`, filtered: an empty result when nothing is waiting
    // (or nothing was kept), nothing at all once every process has closed the terminal.
    std::optional<std::string_view> read(std::span<char> buffer);
    // Writes as much of `bytes` as the terminal takes now; false once the terminal is gone.
    // A host that also reads the child keeps the rest for later, so that neither side waits on
    // the other.
    bool write_some(std::string_view& bytes);
    // Writes all of `bytes`, waiting while the terminal is full; false once it is gone.
    bool write_all(std::string_view bytes);

    // Sends SIGHUP (and SIGCONT, for stopped jobs) to the child's process group and to the
    // terminal's foreground job, as a terminal that goes away does.
    void hang_up();
    // Closes the master side, as a terminal that goes away does: the child's reads of the
    // terminal end and its writes fail, so nothing in it waits on a terminal nobody reads.
    void close();
    // Kills the child's process group and the terminal's foreground job (as they were when the
    // terminal closed), for a child that outlives a hang-up.
    void kill_all();

    // The child's exit status once it has ended, as a shell reports it: the exit code, or 128 +
    // the signal that ended it. Nothing while it runs.
    std::optional<int> reap();
    // Waits for the child to end and gives its status.
    int wait();

private:
    int m_master { -1 };
    ReadAhead::Filter m_filter;
    std::unique_ptr<ReadAhead> m_read_ahead;
    int m_rows { 25 };
    int m_columns { 80 };
    pid_t m_child { -1 };
    pid_t m_foreground { -1 }; // the foreground job when the master was closed
    std::optional<int> m_status;
};

} // namespace host
