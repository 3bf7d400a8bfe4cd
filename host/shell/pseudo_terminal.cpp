/*
 * Runs a program in a pseudo-terminal and carries its bytes, size changes and end between it and
 * the host. `start` opens the master, prepares the slave and spawns the child as a session leader;
 * `read`, the write methods and `set_size` then work on the master. Output takes one of two paths,
 * straight from the master or through the read-ahead thread, and passes the filter on either. At
 * the end come `hang_up`, `close` and `kill_all`, with `reap` or `wait` collecting the status.
 * Once `m_status` is set the child is gone, and its process id is neither signalled nor waited for
 * again.
 */
#include "host/shell/pseudo_terminal.h"

#include "host/posix_calls.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace host {

namespace {

bool is_set(char const* value)
{
    return value && *value;
}

// The size test keeps `entry[name.size()]` in range, and the '=' makes the whole name match:
// "TERM=vt100" is TERM, "TERMINFO=x" is not.
bool names_variable(std::string_view entry, std::string_view name)
{
    return entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=';
}

// The host's environment with the terminal's own settings in place of the real terminal's.
std::vector<std::string> child_environment(std::string_view machine_name)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text = *entry;
        if (names_variable(text, "LINES") || names_variable(text, "COLUMNS") || names_variable(text, "TERM")
            || names_variable(text, "PC_MACHINE"))
            continue;
        environment.emplace_back(text);
    }
    environment.emplace_back("TERM=xterm-256color");
    environment.push_back("PC_MACHINE=" + std::string(machine_name));
    return environment;
}

// The result points into `strings`, which must outlive it unchanged. The null at the end is how
// exec finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (auto& text : strings)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// An exit code of 3 gives 3; a child ended by SIGKILL (9) gives 137.
int shell_status(int status)
{
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// Opens the master and sets up the slave: its size, and UTF-8 for the line editing of the
// kernel (a backspace then takes away a whole character). Gives the slave's path.
std::optional<std::string> open_master(int& master, int rows, int columns)
{
    // O_NOCTTY keeps the host from gaining a controlling terminal here. O_CLOEXEC keeps the master
    // out of spawned programs: a copy held there would keep the terminal alive after the host
    // closes its own.
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return std::nullopt;
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        master = -1;
        return std::nullopt;
    }
    winsize size {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master, TIOCSWINSZ, &size);
    return std::string(name);
}

} // namespace

std::string user_shell(char const* pc_shell, char const* shell)
{
    if (is_set(pc_shell))
        return pc_shell;
    if (is_set(shell))
        return shell;
    return "/bin/sh";
}

std::string user_shell()
{
    return user_shell(std::getenv("PC_SHELL"), std::getenv("SHELL"));
}

void PseudoTerminal::set_size(int rows, int columns)
{
    m_rows = rows;
    m_columns = columns;
    // Before the start the size is only remembered; `start` hands it to `open_master`.
    if (m_master < 0)
        return;
    winsize size {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(m_master, TIOCSWINSZ, &size);
}

PseudoTerminal::~PseudoTerminal()
{
    // Up to 100 tries 10 ms apart give the child about a second to go before it is killed.
    if (m_child > 0 && !m_status) {
        hang_up();
        // A child that takes no notice of the hang-up is not waited for long.
        for (int tries = 0; tries < 100 && !reap(); ++tries)
            usleep(10'000);
        if (!m_status) {
            kill_all();
            wait();
        }
    }
    // The thread reads from the master, so it is joined before the descriptor closes; otherwise it
    // could read whatever is next opened under the same number.
    m_read_ahead.reset();
    if (m_master >= 0)
        ::close(m_master);
}

std::optional<std::string> PseudoTerminal::start(
    std::vector<std::string> const& argv, std::string_view machine_name)
{
    if (argv.empty() || argv[0].empty())
        return "no program to start in the pseudo-terminal.";
    auto slave_name = open_master(m_master, m_rows, m_columns);
    if (!slave_name)
        return std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    // Held open until the child has its own, so that the terminal is never without a slave.
    int slave = ::open(slave_name->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Failing to open the slave here does not stop the start; only the UTF-8 setting is lost.
    if (slave >= 0) {
        termios settings;
        if (tcgetattr(slave, &settings) == 0) {
            settings.c_iflag |= IUTF8;
            tcsetattr(slave, TCSANOW, &settings);
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened after setsid and without O_NOCTTY, it becomes the new session's controlling terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, slave_name->c_str(), O_RDWR, 0);
    // File actions run in the order added, so descriptor 0 is already the slave when it is copied
    // to 1 and 2.
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    // An empty mask, since a signal blocked in the host would otherwise stay blocked in the child.
    // The attributes keep a copy, so `signals` is free to be filled again below.
    posix_spawnattr_setsigmask(&attributes, &signals);
    // What the host ignores (SIGPIPE, say) would stay ignored across exec.
    for (int signal_number = 1; signal_number < 32; ++signal_number) {
        // The disposition of these two cannot be changed.
        if (signal_number != SIGKILL && signal_number != SIGSTOP)
            sigaddset(&signals, signal_number);
    }
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    auto arguments = argv;
    auto environment = child_environment(machine_name);
    auto argument_pointers = pointers(arguments);
    auto environment_pointers = pointers(environment);
    // The error is the return value, not `errno`.
    int error = posix_spawnp(&m_child, arguments[0].c_str(), &actions, &attributes, argument_pointers.data(),
        environment_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (slave >= 0)
        ::close(slave);
    if (error != 0) {
        // With no child id, `hang_up`, `kill_all`, `reap` and `wait` all return early.
        m_child = -1;
        ::close(m_master);
        m_master = -1;
        return "cannot start " + arguments[0] + ": " + std::strerror(error);
    }
    // `write_some` relies on this to return when the terminal is full, and `ReadAhead` requires it
    // of its descriptor.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    return std::nullopt;
}

// Does nothing before the start or when already reading ahead. The filter is copied into the
// reader now, so one set later would not reach it. If the thread cannot be had, `read` goes on
// reading the master itself.
void PseudoTerminal::read_ahead()
{
    if (m_master < 0 || m_read_ahead)
        return;
    m_read_ahead = std::make_unique<ReadAhead>(m_master, m_filter);
    if (!m_read_ahead->running())
        m_read_ahead.reset();
}

std::optional<std::string_view> PseudoTerminal::read(std::span<char> buffer)
{
    if (m_read_ahead)
        return m_read_ahead->read(buffer);
    auto got = read_some(m_master, buffer);
    if (got && !got->empty() && m_filter)
        return m_filter(*got);
    return got;
}

// Bytes written are cut from the front of `bytes`, so what is left is what the caller still owes.
// Of 10 bytes with room for 4, it returns true with 6 left.
bool PseudoTerminal::write_some(std::string_view& bytes)
{
    while (!bytes.empty()) {
        ssize_t put = ::write(m_master, bytes.data(), bytes.size());
        if (put > 0) {
            bytes.remove_prefix(static_cast<size_t>(put));
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        return put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

bool PseudoTerminal::write_all(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (!write_some(bytes))
            return false;
        if (bytes.empty())
            break;
        // If the terminal goes away, the poll returns too, and the next `write_some` reports the
        // failure. An interrupted poll just leads to another try.
        pollfd out { m_master, POLLOUT, 0 };
        if (::poll(&out, 1, -1) < 0 && errno != EINTR)
            return false;
    }
    return true;
}

void PseudoTerminal::hang_up()
{
    if (m_child <= 0 || m_status)
        return;
    // The child leads its own session, so its process id is also its group's; job control puts a
    // foreground job in another group.
    pid_t foreground = m_master >= 0 ? tcgetpgrp(m_master) : -1;
    auto hang_up_group = [](pid_t group) {
        kill(-group, SIGHUP);
        kill(-group, SIGCONT);
    };
    hang_up_group(m_child);
    // The test for a positive group matters: `kill` with 0 would signal the host's own group. A
    // foreground group that is the child's has already been signalled.
    if (foreground > 0 && foreground != m_child)
        hang_up_group(foreground);
}

void PseudoTerminal::close()
{
    if (m_master < 0)
        return;
    // Asked while the master is still open, as `kill_all` can no longer find out afterwards.
    m_foreground = tcgetpgrp(m_master);
    m_read_ahead.reset();
    ::close(m_master);
    m_master = -1;
}

void PseudoTerminal::kill_all()
{
    if (m_child <= 0 || m_status)
        return;
    kill(-m_child, SIGKILL);
    if (m_foreground > 0 && m_foreground != m_child)
        kill(-m_foreground, SIGKILL);
}

std::optional<int> PseudoTerminal::reap()
{
    // A child can be waited for only once, so the stored status answers later calls.
    if (m_status || m_child <= 0)
        return m_status;
    int status = 0;
    pid_t waited;
    do
        waited = waitpid(m_child, &status, WNOHANG);
    while (waited < 0 && errno == EINTR);
    // While the child runs, `waitpid` gives 0 and the status stays empty.
    if (waited == m_child)
        m_status = shell_status(status);
    return m_status;
}

int PseudoTerminal::wait()
{
    if (m_status || m_child <= 0)
        return m_status.value_or(-1);
    int status = 0;
    pid_t waited;
    do
        waited = waitpid(m_child, &status, 0);
    while (waited < 0 && errno == EINTR);
    // A failed wait is stored as -1, so later calls return that instead of waiting again.
    m_status = waited == m_child ? shell_status(status) : -1;
    return *m_status;
}

} // namespace host
