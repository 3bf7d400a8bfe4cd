#pragma once

// The process-wide part of owning the terminal: the signal handlers that give it back (on
// SIGTERM, SIGHUP, SIGINT, SIGQUIT, a catchable crash, SIGTSTP and at exit) and take it again on
// SIGCONT, and the self-pipe through which SIGWINCH and SIGCONT reach the main loop. Signals are
// process-wide, so this state is too; one Terminal uses it at a time. Everything a handler runs
// is async-signal-safe.

#include <string_view>
#include <termios.h>

namespace host::terminal_signals {

// Bytes the self-pipe carries.
constexpr char resized_event = 'W';
constexpr char continued_event = 'C';
constexpr char hang_up_event = 'H';

// Takes over the signals for the terminal on `input_fd` (modes) and `output_fd` (bytes); false
// when the self-pipe cannot be made.
bool install(int input_fd, int output_fd, termios const& saved, termios const& raw);
// Puts the signal dispositions back as they were; the terminal must have been given back.
void uninstall();

// Raw mode on, autowrap off.
void enter_raw();
// Writes the prepared restore text and the saved modes; nothing when already given back.
void restore();
// The bytes `restore` writes; prepared ahead because a handler cannot build them.
void set_restore_text(std::string_view bytes);

// False while the terminal is given back (stopped, or ended by a signal): output written on
// another thread waits, so that nothing follows the restore text.
bool output_allowed();
// Around a write on another thread: false (and nothing to end) while output is not allowed. The
// giving back waits, a little while at most, for a write begun to end.
bool begin_output();
void end_output();

// SIGTERM and SIGHUP become hang_up_event on the self-pipe instead of ending the process, for a
// program that must end a child first.
void set_hang_up_as_event(bool on);

// The read end of the self-pipe (non-blocking); -1 before install.
int event_fd();

} // namespace host::terminal_signals
