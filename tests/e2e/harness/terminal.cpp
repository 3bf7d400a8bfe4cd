/*
 * Starts a program on the slave side of a pseudo-terminal and plays the terminal on the master
 * side. Output read from the master passes through libvterm, which updates the cell grid and,
 * through callbacks, the bells, cursor state, scrollback and replies to queries. Keys and replies
 * gather in one queue that is written to the master whenever there is room. There is no background
 * thread: pump does the reading, writing and reaping, and accessors and waits call it, so the
 * program's output moves on only while the test uses the Terminal. While a wait checks its
 * condition, accessors stop pumping, so one check sees one screen.
 */
#include "harness/terminal.h"

#include "host/ansi_colour.h"
#include "pc/cp437.h"

#include <vterm.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Short enough that a condition which does not depend on output (the program ending while
// a grandchild keeps the pty open) is still noticed quickly.
constexpr milliseconds poll_slice { 10 };

// Defaults are RGB-typed in libvterm 0.1.4, so they must be recognised before the index.
int pc_colour(VTermColor colour, int default_colour, VTermScreen const* screen)
{
    // A default colour also has an RGB value, so without this test it would fall through to the
    // nearest-colour match below and could come out as something other than 7 or 0.
    if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour))
        return default_colour;
    // Indices 0..15 are the ANSI palette, which orders colours differently from the PC: red is 1
    // in ANSI and 4 on the PC.
    if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16)
        return host::pc_from_ansi_colour(colour.indexed.idx);
    // What is left is a palette index from 16 up or a direct RGB colour. The conversion overwrites
    // `colour`, which is this function's own copy, so the screen's cell is unchanged.
    vterm_screen_convert_color_to_rgb(screen, &colour);
    return host::nearest_pc_colour({ colour.rgb.red, colour.rgb.green, colour.rgb.blue });
}

// libvterm stores this in chars[0] of the cell to the right of a wide character. It is not a code
// point and must be tested for before a cell is turned into text.
constexpr uint32_t wide_right_half = 0xFFFFFFFF;

size_t code_point_count(std::string_view utf8)
{
    // Counts the bytes that do not have the form 10xxxxxx, which continue a code point. For C3 A9
    // the first byte masks to C0 and counts, the second masks to 80 and does not, giving 1.
    return static_cast<size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

// Has libvterm encode the key for the modes the program has set so far. The bytes arrive through
// the output callback in `to_program`, so the caller still has to send them. Returns false for a
// key that is neither in the table nor F1..F12.
bool send_named_key(VTerm* vterm, Key key)
{
    struct Named {
        Key key;
        VTermKey vterm_key;
        VTermModifier modifier;
    };
    static constexpr Named table[] = {
        { Key::Enter, VTERM_KEY_ENTER, VTERM_MOD_NONE },
        { Key::Escape, VTERM_KEY_ESCAPE, VTERM_MOD_NONE },
        { Key::Backspace, VTERM_KEY_BACKSPACE, VTERM_MOD_NONE },
        { Key::Tab, VTERM_KEY_TAB, VTERM_MOD_NONE },
        { Key::ShiftTab, VTERM_KEY_TAB, VTERM_MOD_SHIFT },
        { Key::Up, VTERM_KEY_UP, VTERM_MOD_NONE },
        { Key::Down, VTERM_KEY_DOWN, VTERM_MOD_NONE },
        { Key::Left, VTERM_KEY_LEFT, VTERM_MOD_NONE },
        { Key::Right, VTERM_KEY_RIGHT, VTERM_MOD_NONE },
        { Key::Home, VTERM_KEY_HOME, VTERM_MOD_NONE },
        { Key::End, VTERM_KEY_END, VTERM_MOD_NONE },
        { Key::Insert, VTERM_KEY_INS, VTERM_MOD_NONE },
        { Key::Delete, VTERM_KEY_DEL, VTERM_MOD_NONE },
        { Key::PageUp, VTERM_KEY_PAGEUP, VTERM_MOD_NONE },
        { Key::PageDown, VTERM_KEY_PAGEDOWN, VTERM_MOD_NONE },
        { Key::CtrlLeft, VTERM_KEY_LEFT, VTERM_MOD_CTRL },
        { Key::CtrlRight, VTERM_KEY_RIGHT, VTERM_MOD_CTRL },
        { Key::CtrlHome, VTERM_KEY_HOME, VTERM_MOD_CTRL },
        { Key::CtrlEnd, VTERM_KEY_END, VTERM_MOD_CTRL },
        { Key::CtrlPageUp, VTERM_KEY_PAGEUP, VTERM_MOD_CTRL },
        { Key::CtrlPageDown, VTERM_KEY_PAGEDOWN, VTERM_MOD_CTRL },
    };
    for (auto const& named : table) {
        if (named.key == key) {
            vterm_keyboard_key(vterm, named.vterm_key, named.modifier);
            return true;
        }
    }
    // Relies on F1..F12 being consecutive in Key. F5 gives 5; keys declared before F1 give 0 or
    // less, and CtrlC, declared after F12, gives 13, so both fall outside the range.
    auto function = static_cast<int>(key) - static_cast<int>(Key::F1) + 1;
    if (function >= 1 && function <= 12) {
        vterm_keyboard_key(vterm, static_cast<VTermKey>(VTERM_KEY_FUNCTION(function)), VTERM_MOD_NONE);
        return true;
    }
    return false;
}

// Everything the child needs is built before the fork, so the child only makes system calls.
struct ChildSetup {
    // Owns the characters that `argv` points into, as `environment_storage` does for `envp`.
    // Moving a ChildSetup keeps those pointers good because the vectors hand over their buffers; a
    // copy would still point into the original.
    std::vector<std::string> argv_storage;
    std::vector<std::string> environment_storage;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string working_directory;
    std::string failure_message;
};

// Builds the argument and environment arrays for exec. `argv` must not be empty, because the
// failure message uses its first element; State's constructor checks that.
ChildSetup prepare_child(std::vector<std::string> argv, Options const& options)
{
    ChildSetup setup;
    setup.argv_storage = std::move(argv);
    std::vector<std::pair<std::string, std::string>> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals == std::string_view::npos)
            continue;
        // Splits at the first '=', so "A=b=c" becomes the name A with the value "b=c".
        variables.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
    // Removes the name before adding it, so the last setting wins and the name appears once.
    // Without a value the variable is just removed.
    auto set = [&](std::string const& name, std::optional<std::string> value) {
        std::erase_if(variables, [&](auto const& variable) { return variable.first == name; });
        if (value)
            variables.emplace_back(name, *value);
    };
    set("COLUMNS", std::nullopt);
    set("LINES", std::nullopt);
    set("TERM", "xterm-256color");
    // Applied after the defaults, so a test can replace TERM or put COLUMNS and LINES back.
    for (auto const& [name, value] : options.environment)
        set(name, value);
    for (auto const& [name, value] : variables)
        setup.environment_storage.push_back(name + "=" + value);

    for (auto& argument : setup.argv_storage)
        setup.argv.push_back(argument.data());
    setup.argv.push_back(nullptr);
    // Pointers are taken once the storage has stopped growing. A later push_back could reallocate
    // it and move short strings, whose characters lie inside the string object.
    for (auto& variable : setup.environment_storage)
        setup.envp.push_back(variable.data());
    setup.envp.push_back(nullptr);
    setup.working_directory = options.working_directory;
    setup.failure_message = "e2e: cannot start " + setup.argv_storage.front() + "\r\n";
    return setup;
}

[[noreturn]] void run_child(ChildSetup const& setup)
{
    // The signal mask and ignored signals survive exec. Without this reset the program would
    // inherit whatever the test process had blocked or ignored, and might not react to SIGINT or
    // SIGTERM.
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    for (int signal : { SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGWINCH })
        std::signal(signal, SIG_DFL);
    // A failed chdir skips the exec and ends in the same message as a failed exec. execvpe returns
    // only on failure.
    if (setup.working_directory.empty() || chdir(setup.working_directory.c_str()) == 0)
        execvpe(setup.argv[0], setup.argv.data(), setup.envp.data());
    // Standard error is the pty here, so the message reaches the emulated screen and the test can
    // see it.
    auto written = write(STDERR_FILENO, setup.failure_message.data(), setup.failure_message.size());
    (void)written;
    // Skips the exit handlers and stdio buffers copied from the test process, which exit() would
    // run and flush a second time.
    _exit(127);
}

} // namespace

// Foreground 14 on background 1 gives 1Eh. With `reverse` the two swap: background 14 sets bit 7
// and leaves 6 in bits 4..6, and foreground 1 fills the low bits, giving E1h.
uint8_t pc_attribute(Cell const& cell)
{
    int foreground = cell.reverse ? cell.background : cell.foreground;
    int background = cell.reverse ? cell.foreground : cell.background;
    bool bit7 = cell.blink || background >= 8;
    return static_cast<uint8_t>((bit7 ? 0x80 : 0) | ((background & 7) << 4) | (foreground & 0x0F));
}

std::string built_program(std::string_view binary_dir, std::string_view name)
{
    std::string path(binary_dir);
    path += '/';
    path += name;
    return path;
}

// libvterm keeps the address of this object and of `callbacks`, so a State must stay where it was
// built. That is why it cannot be copied and why Terminal holds it by pointer: moving a Terminal
// moves the pointer alone.
struct Terminal::State {
    VTerm* vterm = nullptr;
    VTermScreen* screen = nullptr;
    VTermScreenCallbacks callbacks {}; // libvterm keeps a pointer to this
    int rows = 0;
    int columns = 0;
    // Non-blocking once the constructor is done; -1 again after hang_up.
    int master = -1;
    // Also the id of the program's process group, since forkpty makes the child a session leader.
    // Not to be signalled once `reaped` is set, because the kernel may then give the number to
    // another process.
    pid_t pid = -1;
    bool hung_up = false; // the master read EIO: nobody has the pty open any more
    bool reaped = false;
    int status = -1; // valid once reaped
    bool discard_replies = true; // while the initial output is fed, replies have no reader
    bool in_condition = false; // accessors do not read more output while a condition is checked
    bool cursor_visible = true;
    int cursor_shape = VTERM_PROP_CURSORSHAPE_BLOCK;
    int bells = 0;
    std::string raw_output;
    std::string to_program; // bytes not yet written to the master
    std::vector<std::string> scrollback; // oldest first, trailing blanks dropped

    State(std::vector<std::string> argv, Options const& options);
    ~State();
    State(State const&) = delete;
    State& operator=(State const&) = delete;

    void start_emulator(Options const& options);
    void feed(char const* bytes, size_t length);
    void pump(milliseconds timeout);
    void read_available();
    void write_pending();
    void send_all(milliseconds deadline);
    void reap(bool block);
    // Takes in whatever output is ready, without waiting. Does nothing inside a condition, where a
    // second read could change the screen between two accessors.
    void refresh()
    {
        if (!in_condition)
            pump(milliseconds(0));
    }
    // Counted from 0 as libvterm does; the callers add 1.
    VTermPos cursor() const
    {
        VTermPos position;
        vterm_state_get_cursorpos(vterm_obtain_state(vterm), &position);
        return position;
    }
    pc::CursorShape shape() const
    {
        if (!cursor_visible)
            return pc::CursorShape::Hidden;
        if (cursor_shape == VTERM_PROP_CURSORSHAPE_BAR_LEFT)
            return pc::CursorShape::Bar;
        return cursor_shape == VTERM_PROP_CURSORSHAPE_BLOCK ? pc::CursorShape::Block
                                                            : pc::CursorShape::Underline;
    }
    VTermScreenCell screen_cell(int row, int column) const;
    Cell cell(int row, int column) const;
    std::string text(int row, int column, int length) const;
};

Terminal::State::State(std::vector<std::string> argv, Options const& options)
    : rows(options.rows)
    , columns(options.columns)
{
    if (argv.empty())
        throw std::invalid_argument("e2e::Terminal needs a program to run");
    // Comes before the fork, so the initial output is on the screen ahead of anything the program
    // writes.
    start_emulator(options);
    auto setup = prepare_child(std::move(argv), options);
    // Passed to forkpty so that the program finds the right window size the first time it asks.
    winsize size {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0)
        throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    if (pid == 0)
        run_child(setup);
    // read_available reads until EAGAIN and write_pending stops at it. On a blocking descriptor
    // either could hang the test.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // Later programs of the same test must not hold this pty open.
    fcntl(master, F_SETFD, FD_CLOEXEC);
}

Terminal::State::~State()
{
    if (pid > 0 && !reaped) {
        // The group takes the program's own children along. The second kill covers a child that
        // has not yet set up its group, for which the first one fails. After SIGKILL the blocking
        // reap is not left waiting on a program that ignores gentler signals.
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        reap(true);
    }
    if (master >= 0)
        close(master);
    if (vterm)
        vterm_free(vterm);
}

void Terminal::State::start_emulator(Options const& options)
{
    vterm = vterm_new(rows, columns);
    vterm_set_utf8(vterm, 1);
    vterm_output_set_callback(
        vterm,
        [](char const* bytes, size_t length, void* user) {
            auto* state = static_cast<State*>(user);
            // The terminal answers some queries, such as one for the cursor position. Answers to
            // queries in the initial output are dropped, or the program would receive them as
            // typed keys.
            if (!state->discard_replies)
                state->to_program.append(bytes, length);
        },
        this);
    screen = vterm_obtain_screen(vterm);
    // Gives the emulator a separate alternate screen, so a full-screen program that switches to it
    // leaves the main screen's contents to come back to.
    vterm_screen_enable_altscreen(screen, 1);
    // Makes bold with colour 0..7 come out as 8..15, so pc_colour sees the bright index and needs
    // no rule for bold.
    vterm_state_set_bold_highbright(vterm_obtain_state(vterm), 1);
    callbacks.settermprop = [](VTermProp property, VTermValue* value, void* user) {
        auto* state = static_cast<State*>(user);
        if (property == VTERM_PROP_CURSORVISIBLE)
            state->cursor_visible = value->boolean != 0;
        if (property == VTERM_PROP_CURSORSHAPE)
            state->cursor_shape = value->number;
        return 1;
    };
    callbacks.bell = [](void* user) {
        ++static_cast<State*>(user)->bells;
        return 1;
    };
    // Called by libvterm with a line that is about to leave the top of the screen; this is the
    // last chance to keep its text.
    callbacks.sb_pushline = [](int width, VTermScreenCell const* cells, void* user) {
        std::string line;
        for (int column = 0; column < width; ++column) {
            if (cells[column].chars[0] == wide_right_half)
                continue;
            pc::append_utf8(line, cells[column].chars[0] == 0 ? U' ' : static_cast<char32_t>(cells[column].chars[0]));
        }
        // For "ab  " the last non-blank is at 1, so erasing starts at 2. For a blank line
        // find_last_not_of gives npos, and npos + 1 wraps to 0, which empties the line.
        line.erase(line.find_last_not_of(' ') + 1);
        static_cast<State*>(user)->scrollback.push_back(std::move(line));
        return 1;
    };
    vterm_screen_set_callbacks(screen, &callbacks, this);
    // libvterm 0.1.4 crashes on input written before a reset.
    vterm_screen_reset(screen, 1);
    vterm_input_write(vterm, options.initial_output.data(), options.initial_output.size());
    discard_replies = false;
}

// Keeps the raw bytes and has libvterm interpret them. The callbacks run inside this call, so
// `to_program` may have grown when it returns.
void Terminal::State::feed(char const* bytes, size_t length)
{
    raw_output.append(bytes, length);
    vterm_input_write(vterm, bytes, length);
}

void Terminal::State::read_available()
{
    std::array<char, 4096> buffer;
    // Bounded, so that a program that never stops writing cannot keep us here.
    for (int round = 0; round < 64 && !hung_up; ++round) {
        auto count = read(master, buffer.data(), buffer.size());
        if (count > 0) {
            feed(buffer.data(), static_cast<size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        // EAGAIN means the output is used up for now and the pty is still open. End of file or
        // another error ends reading for good.
        if (count == 0 || errno != EAGAIN)
            hung_up = true; // EIO: the last holder of the pty's slave side has closed it
        break;
    }
}

// Writes as much as the pty takes. A partial write removes just the part written, and on EAGAIN
// the rest stays queued in order for the next pump.
void Terminal::State::write_pending()
{
    while (!to_program.empty() && !hung_up) {
        auto count = write(master, to_program.data(), to_program.size());
        if (count > 0) {
            to_program.erase(0, static_cast<size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno != EAGAIN)
            to_program.clear(); // the program is gone; nobody will read it
        break;
    }
}

// Waits up to `timeout` for output (or room for pending input), then handles what is there.
void Terminal::State::pump(milliseconds timeout)
{
    write_pending();
    if (hung_up) {
        // With no descriptor left to wait on, this poll is a plain sleep. It keeps a wait for the
        // program's end from spinning.
        if (!reaped && timeout.count() > 0)
            poll(nullptr, 0, static_cast<int>(timeout.count()));
        reap(false);
        return;
    }
    // Asks for POLLOUT only when there is something to write. A pty usually has room, so asking
    // each time would make poll return at once instead of waiting for output.
    pollfd descriptor { master, static_cast<short>(POLLIN | (to_program.empty() ? 0 : POLLOUT)), 0 };
    // A timeout or an interrupted poll skips the input and output, but the reap below still takes
    // place.
    if (poll(&descriptor, 1, static_cast<int>(timeout.count())) > 0) {
        if (descriptor.revents & (POLLIN | POLLHUP | POLLERR))
            read_available();
        // Also answers the queries just read, so a program waiting for a reply goes on at once.
        write_pending();
    }
    reap(false);
}

// Pumps between writes so that output is read as well. Otherwise a program blocked on writing its
// output would never get round to reading its input. Bytes left at the deadline stay queued and go
// out with later pumps.
void Terminal::State::send_all(milliseconds deadline)
{
    auto end = Clock::now() + deadline;
    write_pending();
    while (!to_program.empty() && !hung_up && Clock::now() < end)
        pump(poll_slice);
}

// Collects the exit status once; later calls do nothing. With `block` false it returns at once if
// the program still runs. An exit code of 3 gives 3, and an end by SIGKILL (9) gives 137.
void Terminal::State::reap(bool block)
{
    if (reaped || pid <= 0)
        return;
    int wait_status = 0;
    pid_t result;
    do
        result = waitpid(pid, &wait_status, block ? 0 : WNOHANG);
    while (result < 0 && errno == EINTR);
    if (result != pid)
        return;
    reaped = true;
    if (WIFEXITED(wait_status))
        status = WEXITSTATUS(wait_status);
    else if (WIFSIGNALED(wait_status))
        status = 128 + WTERMSIG(wait_status);
}

VTermScreenCell Terminal::State::screen_cell(int row, int column) const
{
    VTermScreenCell cell {};
    // Turns the 1-based position into libvterm's 0-based one. A position off the screen throws
    // rather than passing for a blank cell.
    if (!vterm_screen_get_cell(screen, VTermPos { row - 1, column - 1 }, &cell))
        throw std::out_of_range(
            "e2e::Terminal: no cell at row " + std::to_string(row) + " column " + std::to_string(column));
    return cell;
}

Cell Terminal::State::cell(int row, int column) const
{
    auto raw = screen_cell(row, column);
    // Takes the cell's first code point; combining marks, which libvterm keeps in the later
    // entries, are not reported.
    char32_t glyph = (raw.chars[0] == 0 || raw.chars[0] == wide_right_half) ? U' ' : raw.chars[0];
    return Cell {
        .glyph = glyph,
        .cp437 = pc::unicode_to_cp437(glyph),
        .foreground = pc_colour(raw.fg, 7, screen),
        .background = pc_colour(raw.bg, 0, screen),
        .blink = raw.attrs.blink != 0,
        .bold = raw.attrs.bold != 0,
        .underline = raw.attrs.underline != 0,
        .reverse = raw.attrs.reverse != 0,
    };
}

std::string Terminal::State::text(int row, int column, int length) const
{
    std::string out;
    // Cuts the range at the right edge: column 75 with length 10 on 80 columns reads 75..80. A
    // length of 0 or less gives an empty string, while a column below 1 throws in screen_cell.
    int last = std::min(columns, column + length - 1);
    for (int c = column; c <= last; ++c) {
        auto raw = screen_cell(row, c);
        if (raw.chars[0] == wide_right_half)
            continue;
        pc::append_utf8(out, raw.chars[0] == 0 ? U' ' : static_cast<char32_t>(raw.chars[0]));
    }
    return out;
}

Terminal::Terminal(std::vector<std::string> argv, Options options)
    : m_state(std::make_unique<State>(std::move(argv), options))
{
}

// Defaulted here, where State is a complete type, because unique_ptr needs that to delete it.
Terminal::~Terminal() = default;
Terminal::Terminal(Terminal&&) noexcept = default;
Terminal& Terminal::operator=(Terminal&&) noexcept = default;

void Terminal::type(std::string_view bytes)
{
    m_state->to_program.append(bytes);
    m_state->send_all(std::chrono::seconds(2));
}

void Terminal::press(Key key, int count)
{
    for (int i = 0; i < count; ++i) {
        // Queued directly, as send_named_key has no entry for it. Whether byte 03h becomes SIGINT
        // or reaches the program as input depends on the pty's settings.
        if (key == Key::CtrlC)
            m_state->to_program += '\x03';
        else if (!send_named_key(m_state->vterm, key))
            throw std::invalid_argument("e2e::Terminal::press: unknown key");
    }
    // The repeats are queued first and sent together, so the program may read several keys at
    // once.
    m_state->send_all(std::chrono::seconds(2));
}

int Terminal::rows() const
{
    return m_state->rows;
}
int Terminal::columns() const
{
    return m_state->columns;
}

std::vector<std::string> Terminal::scrollback() const
{
    m_state->refresh();
    return m_state->scrollback;
}

std::string Terminal::row_text(int row) const
{
    m_state->refresh();
    return m_state->text(row, 1, m_state->columns);
}

std::string Terminal::text(int row, int column, int length) const
{
    m_state->refresh();
    return m_state->text(row, column, length);
}

Cell Terminal::cell(int row, int column) const
{
    m_state->refresh();
    return m_state->cell(row, column);
}

std::optional<std::pair<int, int>> Terminal::find(std::string_view utf8) const
{
    m_state->refresh();
    // Each row is searched by itself, so text that runs on into the next row is not found.
    for (int row = 1; row <= m_state->rows; ++row) {
        auto line = m_state->text(row, 1, m_state->columns);
        // This is a byte offset, turned into a column by counting the code points before it. In a
        // row starting "éa", the "a" is at byte 2 with one code point before it, hence column 2.
        auto at = line.find(utf8);
        if (at != std::string::npos)
            return std::pair { row,
                static_cast<int>(code_point_count(std::string_view(line).substr(0, at))) + 1 };
    }
    return std::nullopt;
}

int Terminal::cursor_row() const
{
    m_state->refresh();
    return m_state->cursor().row + 1;
}

int Terminal::cursor_column() const
{
    m_state->refresh();
    return m_state->cursor().col + 1;
}

pc::CursorShape Terminal::cursor_shape() const
{
    m_state->refresh();
    return m_state->shape();
}

bool Terminal::cursor_visible() const
{
    m_state->refresh();
    return m_state->cursor_visible;
}

int Terminal::bells() const
{
    m_state->refresh();
    return m_state->bells;
}

std::string Terminal::screen_text() const
{
    // One refresh for the whole loop, which then reads through State, so the rows belong to the
    // same moment.
    m_state->refresh();
    std::string out;
    for (int row = 1; row <= m_state->rows; ++row) {
        if (row > 1)
            out += '\n';
        out += m_state->text(row, 1, m_state->columns);
    }
    return out;
}

// Checks `condition` on one screen state: accessors read no more output while it runs.
void Terminal::copy_to(pc::Screen& screen) const
{
    m_state->refresh();
    // On a terminal smaller than the PC screen, the cells of `screen` beyond it keep what they
    // held.
    int rows = std::min(pc::screen_rows, m_state->rows);
    int columns = std::min(pc::screen_columns, m_state->columns);
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= columns; ++column) {
            auto cell = m_state->cell(row, column);
            screen.put(row, column, cell.cp437.value_or(uint8_t { '?' }), pc_attribute(cell));
        }
    }
    auto cursor = m_state->cursor();
    screen.set_cursor(cursor.row + 1, cursor.col + 1);
    screen.set_cursor_shape(m_state->shape());
}

bool Terminal::holds_now(std::function<bool(Terminal const&)> const& condition) const
{
    // Clears the flag even when the condition throws, as an accessor does for a cell off the
    // screen. Left set, it would stop later accessors from reading output.
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard { m_state->in_condition };
    m_state->in_condition = true;
    return condition(*this);
}

bool Terminal::wait_for(std::function<bool(Terminal const&)> condition, std::chrono::milliseconds deadline)
{
    auto end = Clock::now() + deadline;
    for (;;) {
        // Pumps and checks before looking at the clock, so even a deadline of zero gets one check
        // on fresh output.
        m_state->pump(milliseconds(0));
        if (holds_now(condition))
            return true;
        auto now = Clock::now();
        if (now >= end)
            return false;
        // Waits for output for at most one slice, less when the deadline is nearer, then checks
        // again.
        m_state->pump(std::min(poll_slice, std::chrono::duration_cast<milliseconds>(end - now)));
    }
}

bool Terminal::wait_for_text(int row, int column, std::string_view utf8, std::chrono::milliseconds deadline)
{
    // `text` takes a length in cells, so the size of `utf8` in bytes would be too long for
    // anything beyond ASCII.
    auto length = static_cast<int>(code_point_count(utf8));
    return wait_for([&](Terminal const& t) { return t.text(row, column, length) == utf8; }, deadline);
}

bool Terminal::wait_for_exit(std::chrono::milliseconds deadline)
{
    if (!wait_for([](Terminal const& t) { return !t.running(); }, deadline))
        return false;
    // Whatever the program wrote last is still in the pty until the master reads EIO; a grandchild
    // that keeps the pty open must not hold the test up for long.
    auto drain_end = Clock::now() + milliseconds(500);
    while (!m_state->hung_up && Clock::now() < drain_end)
        m_state->pump(poll_slice);
    return true;
}

int Terminal::exit_status() const
{
    m_state->refresh();
    return m_state->reaped ? m_state->status : -1;
}

void Terminal::hang_up()
{
    if (m_state->master >= 0)
        close(m_state->master);
    // Forgetting the number keeps the destructor from closing a descriptor that has since been
    // given to something else. Setting `hung_up` keeps pump off the closed master, while it still
    // reaps the program.
    m_state->master = -1;
    m_state->hung_up = true;
}

bool Terminal::running() const
{
    m_state->refresh();
    // refresh does nothing inside a condition, so this reap is what lets a condition notice that
    // the program has just ended.
    m_state->reap(false);
    return !m_state->reaped;
}

void Terminal::send_signal(int signal)
{
    if (m_state->reaped)
        return;
    // Falls back to the program alone when the group cannot be signalled, for instance when the
    // child has not set it up yet.
    if (kill(-m_state->pid, signal) != 0)
        kill(m_state->pid, signal);
}

int Terminal::pid() const
{
    return m_state->pid;
}

bool Terminal::cooked_mode() const
{
    termios settings {};
    // On Linux the master reports the slave's settings.
    if (tcgetattr(m_state->master, &settings) != 0)
        return false;
    return (settings.c_lflag & ICANON) && (settings.c_lflag & ECHO);
}

std::string Terminal::raw_output() const
{
    m_state->refresh();
    return m_state->raw_output;
}

void Terminal::resize(int rows, int columns)
{
    m_state->rows = rows;
    m_state->columns = columns;
    // The emulator changes size before the kernel is told, so what the program redraws on SIGWINCH
    // meets a grid of the new size.
    vterm_set_size(m_state->vterm, rows, columns);
    winsize size {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(m_state->master, TIOCSWINSZ, &size);
}

} // namespace e2e
