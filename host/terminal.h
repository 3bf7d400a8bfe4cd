#pragma once

// The real terminal the PC display is shown on: its size, raw mode, the cursor query, reading
// the bytes it sends and writing the bytes that draw. It sets no policy of where the display
// goes (the manager's is in terminal_session.h). The terminal is given back (modes, attributes,
// autowrap, a visible cursor where set_end_cursor put it) when this object ends, at exit, and on
// the signals that end or stop the program.

#include "host/background_writer.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <termios.h>

namespace host {

// What the signal handlers noted since the last look.
struct TerminalEvents {
    bool resized { false };
    // Back from a stop: raw mode has been taken again and the terminal's contents are unknown.
    bool continued { false };
    // SIGTERM or SIGHUP, where they are events (terminal_signals::set_hang_up_as_event).
    bool hung_up { false };
};

class Terminal {
public:
    Terminal() = default;
    ~Terminal();
    Terminal(Terminal const&) = delete;
    Terminal& operator=(Terminal const&) = delete;

    // Takes the terminal for the program: checks that it has at least `least_columns` by
    // `least_rows` cells (80x25 unless told) and turns raw mode on. On failure nothing is changed
    // and the result is the one line (without a line end) that main writes to standard error
    // before it ends with status 1.
    std::optional<std::string> start(std::string_view program_name, int least_rows = 25, int least_columns = 80);

    // Asks where the terminal's cursor stands (row, column, 1-based); nothing when the terminal
    // does not answer within `timeout` (a short time unless told). Keys typed meanwhile are kept
    // for take_early_input.
    std::optional<std::pair<int, int>> query_cursor(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    // Reads the window size again (after a resize).
    void update_size();
    bool big_enough() const;

    // The terminal's erase character is ^H, so 08h is its Backspace.
    bool erase_is_ctrl_h() const { return m_saved.c_cc[VERASE] == 0x08; }

    int input_fd() const { return m_input_fd; }
    // Readable when a signal event is waiting.
    int event_fd() const;
    TerminalEvents take_events();
    // Keys typed before the start, which arrived together with the cursor report.
    std::string take_early_input();
    // What the terminal has sent (call when input_fd is readable); nothing when it has gone.
    std::optional<std::string> read_input();
    // Drops everything typed and not yet read.
    void discard_input();

    void write(std::string_view bytes);
    // From now until finish, writes go out on a thread of their own (see background_writer.h).
    void write_behind();
    // Where the cursor is left when the terminal is given back.
    void set_end_cursor(int row, int column);
    // A mode the program has turned on (or off again) at the terminal, named by the bytes that
    // turn it off (bracketed paste: ESC [ ? 2004 l): while on, those bytes are written whenever
    // the terminal is given back, however the program ends (signal, crash, exit).
    void set_mode(std::string_view off_bytes, bool on);

    // Gives the terminal back; later calls do nothing.
    void finish();
    // After finish: puts bytes read ahead of the cursor report back into the terminal's input for
    // whatever reads next, without echoing them again, where the system still allows it (TIOCSTI).
    void give_back_input(std::string_view bytes);
    // Gives the terminal back and ends the program as a hang-up would, because the terminal is gone.
    [[noreturn]] void hang_up();

private:
    bool open_terminal();
    std::optional<std::string> read_bytes();

    int m_input_fd { -1 };
    int m_output_fd { -1 };
    bool m_own_fd { false }; // opened /dev/tty ourselves
    bool m_started { false };
    termios m_saved {};
    int m_rows { 0 };
    int m_columns { 0 };
    int m_least_rows { 25 };
    int m_least_columns { 80 };
    void update_restore_text();

    std::unique_ptr<BackgroundWriter> m_writer;
    std::string m_early_input;
    std::pair<int, int> m_end_cursor { 1, 1 };
    std::vector<std::string> m_modes_on; // what turns each off
    // While set, the cursor report has not come yet.
    std::optional<std::chrono::steady_clock::time_point> m_late_reply_until;
};

} // namespace host
