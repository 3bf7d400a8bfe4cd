/*
 * Takes over a terminal, switches it to raw mode and carries bytes both ways until it is given
 * back. start picks the descriptors, saves the settings and hands both the saved and the raw
 * settings to terminal_signals, so signal handling and this object share one terminal. Input comes
 * through read_bytes, by way of query_cursor or read_input, which both cut the cursor reply out of
 * the keys. Output goes through write, either directly or by m_writer. m_started marks the time
 * between start and finish, and the restore text and the background writer depend on it.
 */
#include "host/terminal.h"

#include "host/background_writer.h"
#include "host/event_wait.h"
#include "host/posix_calls.h"
#include "host/terminal_sequences.h"
#include "host/terminal_signals.h"
#include "pc/screen.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace host {

namespace {

// A terminal that does not answer the cursor query within this time counts as cursor at 1,1.
constexpr int cursor_reply_timeout_ms = 200;
// A slow link may still deliver the reply later; until then it is taken out of the input.
constexpr int late_cursor_reply_ms = 5000;

// start and length give the byte range to erase, so that keys typed around the reply survive.
struct CursorReply {
    size_t start;
    size_t length;
    int row;
    int column;
};

// Finds ESC [ row ; column R in what the terminal sent.
std::optional<CursorReply> find_cursor_reply(std::string const& bytes)
{
    // Every ESC [ is tried, so a key sequence typed ahead is passed over: ESC [ A ESC [ 12;40R
    // gives start 3, length 8, row 12, column 40.
    for (size_t at = bytes.find("\x1b["); at != std::string::npos; at = bytes.find("\x1b[", at + 1)) {
        int numbers[2] = { 0, 0 };
        int which = 0;
        size_t end = at + 2;
        bool digits = false;
        for (; end < bytes.size(); ++end) {
            char c = bytes[end];
            // The limit is tested before multiplying, so a number ends at 99999 at most and cannot
            // overflow; a further digit breaks off this attempt.
            if (c >= '0' && c <= '9' && numbers[which] < 10000) {
                numbers[which] = numbers[which] * 10 + (c - '0');
                digits = true;
            } else if (c == ';' && which == 0 && digits) {
                which = 1;
                digits = false;
            } else {
                break;
            }
        }
        // digits was cleared at the semicolon, so ESC [ 5;R does not match. A reply cut off at the
        // end of the bytes does not match either.
        if (end < bytes.size() && bytes[end] == 'R' && which == 1 && digits)
            return CursorReply { at, end + 1 - at, numbers[0], numbers[1] };
    }
    return std::nullopt;
}

} // namespace

Terminal::~Terminal()
{
    finish();
    if (m_own_fd)
        ::close(m_input_fd);
}

bool Terminal::open_terminal()
{
    // If either stream is redirected, /dev/tty serves both directions.
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        m_input_fd = STDIN_FILENO;
        m_output_fd = STDOUT_FILENO;
        return true;
    }
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    m_input_fd = m_output_fd = fd;
    m_own_fd = true;
    return true;
}

std::optional<std::string> Terminal::start(std::string_view program_name, int least_rows, int least_columns)
{
    // Stored first because big_enough compares against them, here and after later resizes.
    m_least_rows = least_rows;
    m_least_columns = least_columns;
    auto failure = [&](std::string_view why) { return std::string(program_name) + ": " + std::string(why); };
    if (!open_terminal() || tcgetattr(m_input_fd, &m_saved) != 0)
        return failure("the standard input and output must be a terminal.");
    update_size();
    if (!big_enough()) {
        return failure("the terminal must be at least " + std::to_string(least_columns) + " columns by "
            + std::to_string(least_rows) + " rows (it is " + std::to_string(m_columns) + "x" + std::to_string(m_rows) + ").");
    }
    termios raw = m_saved;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (!terminal_signals::install(m_input_fd, m_output_fd, m_saved, raw))
        return failure("cannot take over the terminal.");
    // Must come before set_end_cursor, since update_restore_text does nothing until it is set. The
    // restore text is then in place before raw mode begins.
    m_started = true;
    set_end_cursor(1, 1);
    terminal_signals::enter_raw();
    return std::nullopt;
}

std::optional<std::pair<int, int>> Terminal::query_cursor(std::optional<std::chrono::milliseconds> timeout)
{
    write("\x1b[6n");
    auto now = EventClock::now();
    m_late_reply_until = now + std::chrono::milliseconds(late_cursor_reply_ms);
    // A fixed point in time, so keys arriving during the wait do not extend it.
    EventClock::time_point const deadline[] = { now + timeout.value_or(std::chrono::milliseconds(cursor_reply_timeout_ms)) };
    int const input[] = { m_input_fd };
    std::optional<std::pair<int, int>> position;
    // Signals wait until the reply is in: the caller's loop handles them.
    while (!position) {
        auto events = wait_for_event({ input, deadline, false });
        if (!events.input_ready(0))
            break;
        auto bytes = read_bytes();
        if (!bytes)
            break;
        // Bytes are gathered because the reply may come in pieces among typed keys: x ESC [ 5;1R y
        // leaves xy. After a timeout m_late_reply_until stays set and read_input goes on looking.
        m_early_input += *bytes;
        if (auto reply = find_cursor_reply(m_early_input)) {
            position = std::pair { reply->row, reply->column };
            m_early_input.erase(reply->start, reply->length);
            m_late_reply_until.reset();
        }
    }
    return position;
}

void Terminal::update_size()
{
    winsize size {};
    // On failure the previous size stays; before the first success that is 0 by 0.
    if (::ioctl(m_output_fd, TIOCGWINSZ, &size) == 0) {
        m_rows = size.ws_row;
        m_columns = size.ws_col;
    }
}

bool Terminal::big_enough() const
{
    return m_rows >= m_least_rows && m_columns >= m_least_columns;
}

int Terminal::event_fd() const
{
    return terminal_signals::event_fd();
}

TerminalEvents Terminal::take_events()
{
    TerminalEvents events;
    char bytes[64];
    ssize_t got;
    // Reads until nothing is left, which relies on the descriptor not blocking. Repeated events
    // merge into one flag.
    while ((got = ::read(terminal_signals::event_fd(), bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < got; ++i) {
            events.resized |= bytes[i] == terminal_signals::resized_event;
            events.continued |= bytes[i] == terminal_signals::continued_event;
            events.hung_up |= bytes[i] == terminal_signals::hang_up_event;
        }
    }
    return events;
}

std::string Terminal::take_early_input()
{
    return std::exchange(m_early_input, {});
}

std::optional<std::string> Terminal::read_input()
{
    auto bytes = read_bytes();
    // A reply that missed the wait must not reach the decoder, where it could read as a key.
    if (bytes && m_late_reply_until) {
        if (auto reply = find_cursor_reply(*bytes)) {
            bytes->erase(reply->start, reply->length);
            // The search stops after one reply or once the time is up, because a function key with
            // a modifier can send the same form, such as ESC [ 1;2R. The reply is looked for
            // before the clock, so one that comes late in a first read is still removed.
            m_late_reply_until.reset();
        } else if (std::chrono::steady_clock::now() > *m_late_reply_until) {
            m_late_reply_until.reset();
        }
    }
    return bytes;
}

std::optional<std::string> Terminal::read_bytes()
{
    char bytes[4096];
    ssize_t got = ::read(m_input_fd, bytes, sizeof bytes);
    if (got > 0)
        return std::string(bytes, static_cast<size_t>(got));
    // An empty string means nothing to read just now, whereas end of file or another error gives
    // nullopt, meaning the terminal has gone.
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return std::string();
    return std::nullopt;
}

void Terminal::discard_input()
{
    // Empties the system's queue; m_early_input is kept.
    tcflush(m_input_fd, TCIFLUSH);
}

void Terminal::write(std::string_view bytes)
{
    // When the terminal has gone, reading notices and ends the program.
    if (m_writer)
        m_writer->write(bytes);
    else
        write_all(m_output_fd, bytes);
}

void Terminal::write_behind()
{
    if (m_started && !m_writer)
        m_writer = std::make_unique<BackgroundWriter>(m_output_fd,
            OutputGate { terminal_signals::output_allowed, terminal_signals::begin_output, terminal_signals::end_output });
}

void Terminal::set_end_cursor(int row, int column)
{
    m_end_cursor = { row, column };
    update_restore_text();
}

void Terminal::set_mode(std::string_view off_bytes, bool on)
{
    // The off bytes are the mode's identity, so turning a mode on twice stores it once.
    auto found = std::find(m_modes_on.begin(), m_modes_on.end(), off_bytes);
    if (on && found == m_modes_on.end())
        m_modes_on.emplace_back(off_bytes);
    else if (!on && found != m_modes_on.end())
        m_modes_on.erase(found);
    update_restore_text();
}

void Terminal::update_restore_text()
{
    if (!m_started)
        return;
    // Resets attributes, turns autowrap on, shows the cursor and restores its default shape. The
    // cursor position is appended last, so that a mode's off bytes cannot move the cursor away
    // from it.
    std::string text = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[0 q";
    for (auto const& off : m_modes_on)
        text += off;
    terminal_signals::set_restore_text(text + cursor_position(m_end_cursor.first, m_end_cursor.second));
}

void Terminal::finish()
{
    if (!m_started)
        return;
    // Cleared first, so the destructor's call after an explicit finish returns at once. The writer
    // must go before the restore, or drawing could follow the restore text.
    m_started = false;
    m_writer.reset();
    terminal_signals::restore();
    terminal_signals::uninstall();
}

void Terminal::give_back_input(std::string_view bytes)
{
    if (bytes.empty() || m_started || m_input_fd < 0)
        return;
    termios quiet = m_saved;
    // The terminal echoes inserted bytes like typed ones, so echo is off until they are in.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    if (tcsetattr(m_input_fd, TCSANOW, &quiet) != 0)
        return;
    for (char byte : bytes) {
        if (::ioctl(m_input_fd, TIOCSTI, &byte) != 0)
            break;
    }
    tcsetattr(m_input_fd, TCSANOW, &m_saved);
}

void Terminal::hang_up()
{
    // The default action of SIGHUP ends the process without running destructors, so the terminal
    // is given back first.
    finish();
    std::raise(SIGHUP);
    std::exit(1); // SIGHUP was ignored (nohup)
}

} // namespace host
