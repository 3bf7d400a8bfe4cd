/*
 * Turns printer output, one byte at a time, into writes to a character device, a file or FIFO, or
 * the standard input of a shell command, and reports each outcome as a PrinterStatus.
 * make_printer_port picks the backend from a setting; for a path, the choice between device and
 * file waits until open. Descriptors are non-blocking, and each wait is bounded by a busy timeout,
 * so a stalled printer becomes NotReady instead of a hang. The device path passes each byte
 * straight on, the file path gathers a line first, and the spooler path starts a command at the
 * first byte and ends it at a form feed or close. Errors become statuses in separate mappings for
 * opening and for writing, because the same errno can mean different things at each point.
 */
#include "host/printer_port.h"

#include "host/posix_calls.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/lp.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace host {

using pc::PrinterStatus;

namespace {

constexpr uint8_t form_feed = 12;
constexpr std::string_view default_device = "/dev/lp0";

bool is_character_device(std::string const& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// A full disk or quota reads as the printer's paper running out, on every backend, as the lp
// driver itself reports paper out.
bool is_full(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// EIO is the case to watch: here it means a printer that is off line, while condition_after and
// FilePrinterPort::flush read it as a write fault.
PrinterStatus condition_of_open(int error)
{
    if (is_full(error))
        return PrinterStatus::OutOfPaper;
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return PrinterStatus::Unavailable;
    case EIO:
        // lp with LPABORTOPEN refuses the open while the printer is off line or in error.
        return PrinterStatus::NotReady;
    default:
        return PrinterStatus::OtherFailure;
    }
}

// The lp status register decoded the way the kernel's driver does; nothing when the error line
// is not active or the device has no such register.
std::optional<PrinterStatus> parallel_port_condition(int fd)
{
    int status = 0;
    // LP_PERRORP is active low, so a set bit means no error, and the caller falls back to judging
    // by errno.
    if (ioctl(fd, LPGETSTATUS, &status) != 0 || (status & LP_PERRORP) != 0)
        return std::nullopt;
    // Paper out is tested before off line, so it wins when both show. With the error bit clear,
    // 0x30 (paper out, selected) gives OutOfPaper, 0x00 gives NotReady and 0x10 gives WriteFault.
    if (status & LP_POUTPA)
        return PrinterStatus::OutOfPaper;
    if (!(status & LP_PSELECD))
        return PrinterStatus::NotReady;
    return PrinterStatus::WriteFault;
}

// Writes all of `bytes` to a non-blocking descriptor, waiting while it takes nothing, without
// letting a reader that has gone away raise SIGPIPE. 0 when all went, else the errno (EAGAIN
// when nothing was taken for `timeout`).
int write_with_timeout(int fd, std::string_view bytes, std::chrono::milliseconds timeout)
{
    using clock = std::chrono::steady_clock;
    sigset_t pipe_signal, old_mask;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // Blocking the signal for this thread keeps a broken pipe as a plain EPIPE from write; the
    // caller's mask is put back on the way out.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
    auto deadline = clock::now() + timeout;
    int error = 0;
    while (!bytes.empty()) {
        ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count > 0) {
            bytes.remove_prefix(static_cast<size_t>(count));
            deadline = clock::now() + timeout; // the wait is for a device that takes nothing
            continue;
        }
        // A write that returns 0 sets no errno, so it is given EIO, which ends the loop instead of
        // spinning.
        error = count < 0 ? errno : EIO;
        if (error == EINTR)
            continue;
        if (error != EAGAIN && error != EWOULDBLOCK)
            break;
        // The remainder is cut to whole milliseconds, so less than 1 ms left already counts as
        // timed out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) {
            error = EAGAIN;
            break;
        }
        pollfd wait_for { fd, POLLOUT, 0 };
        // The result of poll is not needed: the next write shows whether there is room, and the
        // deadline ends the wait if there is none.
        poll(&wait_for, 1, static_cast<int>(left.count()));
        error = 0;
    }
    // The blocked SIGPIPE is still pending after EPIPE. It has to be consumed before the mask is
    // restored, or it would be delivered at that moment.
    if (error == EPIPE) {
        timespec no_wait {};
        sigtimedwait(&pipe_signal, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return bytes.empty() ? 0 : error;
}

bool is_fifo(std::string const& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

} // namespace

// A null setting and an empty one differ: null tries the default device and falls back to no
// printer, empty means no printer at all. "|lpr" gives a spooler running "lpr"; anything else is
// taken as a path.
std::unique_ptr<pc::PrinterPort> make_printer_port(char const* setting)
{
    if (!setting) {
        if (is_character_device(std::string(default_device)))
            return std::make_unique<DevicePrinterPort>(std::string(default_device));
        return std::make_unique<MissingPrinterPort>();
    }
    std::string_view value = setting;
    if (value.empty())
        return std::make_unique<MissingPrinterPort>();
    if (value.front() == '|')
        return std::make_unique<SpoolerPrinterPort>(std::string(value.substr(1)));
    return std::make_unique<PathPrinterPort>(std::string(value));
}

DevicePrinterPort::DevicePrinterPort(std::string path, std::chrono::milliseconds busy_timeout)
    : m_path(std::move(path))
    , m_busy_timeout(busy_timeout)
{
}

DevicePrinterPort::~DevicePrinterPort()
{
    close();
}

PrinterStatus DevicePrinterPort::open()
{
    if (m_fd >= 0)
        return PrinterStatus::Ready;
    // Non-blocking, so that a printer that takes nothing makes the write return rather than
    // sleep until it is ready.
    int fd = open_retrying(m_path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return condition_of_open(errno);
    // The check is made on the opened descriptor, so it holds for the very object that will be
    // written, even if the path has changed since.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        ::close(fd);
        return PrinterStatus::Unavailable;
    }
    // lp then reports off line and paper out at once instead of retrying every 10 s; other
    // character devices refuse the request, which is fine.
    m_abort_set = ioctl(fd, LPABORT, 1) == 0;
    m_fd = fd;
    return PrinterStatus::Ready;
}

// Needs m_fd still open, since the port's own status register is asked first and errno decides
// only when that has nothing to say.
PrinterStatus DevicePrinterPort::condition_after(int error) const
{
    if (auto condition = parallel_port_condition(m_fd))
        return *condition;
    if (is_full(error))
        return PrinterStatus::OutOfPaper;
    switch (error) {
    case EAGAIN:
        return PrinterStatus::NotReady;
    case EIO:
        return PrinterStatus::WriteFault;
    case ENODEV:
    case ENXIO:
        return PrinterStatus::NotReady; // unplugged or switched off
    default:
        return PrinterStatus::OtherFailure;
    }
}

PrinterStatus DevicePrinterPort::write(uint8_t byte)
{
    if (m_fd < 0)
        return PrinterStatus::OtherFailure;
    using clock = std::chrono::steady_clock;
    // Unlike write_with_timeout, the deadline is never extended, because a single byte either goes
    // or does not.
    auto const deadline = clock::now() + m_busy_timeout;
    bool poll_said_ready = false;
    for (;;) {
        ssize_t count = ::write(m_fd, &byte, 1);
        if (count == 1)
            return PrinterStatus::Ready;
        int error = count < 0 ? errno : EAGAIN;
        if (error == EINTR)
            continue;
        if (error != EAGAIN && error != EWOULDBLOCK)
            return condition_after(error);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0)
            return condition_after(EAGAIN);
        // lp has no poll of its own and always looks writable: then wait by sleeping.
        if (poll_said_ready)
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
        pollfd wait_for { m_fd, POLLOUT, 0 };
        // Waits in slices of at most 50 ms, then tries the write again. If poll claims room but
        // the write is still refused, the next round sleeps first, which keeps the loop from
        // spinning.
        poll_said_ready = poll(&wait_for, 1, static_cast<int>(std::min<long>(left.count(), 50))) > 0;
    }
}

PrinterStatus DevicePrinterPort::close()
{
    if (m_fd < 0)
        return PrinterStatus::Ready;
    // The abort setting belongs to the port in the driver, not to this descriptor, so it is undone
    // before closing, and only where open managed to set it.
    if (m_abort_set)
        ioctl(m_fd, LPABORT, 0);
    ::close(m_fd);
    m_fd = -1;
    m_abort_set = false;
    return PrinterStatus::Ready;
}

FilePrinterPort::FilePrinterPort(std::string path, std::chrono::milliseconds busy_timeout)
    : m_path(std::move(path))
    , m_busy_timeout(busy_timeout)
{
}

// Closing here still writes out a last unfinished line, but its status reaches nobody; a caller
// that wants it must call close first.
FilePrinterPort::~FilePrinterPort()
{
    close();
}

PrinterStatus FilePrinterPort::open()
{
    if (m_fd >= 0)
        return PrinterStatus::Ready;
    // Non-blocking, so that a FIFO with no reader, or one that stops reading, is a printer that is
    // not ready rather than a hang.
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + m_busy_timeout;
    int fd;
    while ((fd = open_retrying(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK, 0666)) < 0) {
        // For a FIFO, ENXIO means that no reader has it open yet, so the open is tried every 20 ms
        // until the deadline. Any other error, or ENXIO from something else, is final.
        if (errno != ENXIO || !is_fifo(m_path))
            return condition_of_open(errno);
        if (clock::now() >= deadline)
            return PrinterStatus::NotReady;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_fd = fd;
    return PrinterStatus::Ready;
}

// Ready for a byte in the middle of a line means only that it was stored. A failure shows at the
// byte that triggers the flush: a newline, a form feed or the 4096th byte of a line.
PrinterStatus FilePrinterPort::write(uint8_t byte)
{
    if (m_fd < 0)
        return PrinterStatus::OtherFailure;
    m_line.push_back(static_cast<char>(byte));
    constexpr size_t longest_line = 4096;
    if (byte == '\n' || byte == form_feed || m_line.size() >= longest_line)
        return flush();
    return PrinterStatus::Ready;
}

PrinterStatus FilePrinterPort::flush()
{
    int error = write_with_timeout(m_fd, m_line, m_busy_timeout);
    // The line is dropped even after a failure, since part of it may already have gone out and
    // sending it again would print that part twice. With an empty line the flush writes nothing
    // and returns Ready.
    m_line.clear();
    if (error == 0)
        return PrinterStatus::Ready;
    if (is_full(error))
        return PrinterStatus::OutOfPaper;
    if (error == EAGAIN)
        return PrinterStatus::NotReady;
    return error == EIO || error == EPIPE ? PrinterStatus::WriteFault : PrinterStatus::OtherFailure;
}

PrinterStatus FilePrinterPort::close()
{
    if (m_fd < 0)
        return PrinterStatus::Ready;
    auto flushed = flush();
    int result = ::close(m_fd);
    // errno is saved at once, before later code can change it; it counts only when result is
    // nonzero. A failed flush takes precedence over the outcome of closing.
    int error = errno;
    m_fd = -1;
    if (flushed != PrinterStatus::Ready)
        return flushed;
    // On Linux the descriptor is released even when close is interrupted, so EINTR counts as
    // closed and must not be retried.
    if (result == 0 || error == EINTR)
        return PrinterStatus::Ready;
    return is_full(error) ? PrinterStatus::OutOfPaper : PrinterStatus::OtherFailure;
}

PathPrinterPort::PathPrinterPort(std::string path, std::chrono::milliseconds busy_timeout)
    : m_path(std::move(path))
    , m_busy_timeout(busy_timeout)
{
}

PrinterStatus PathPrinterPort::open()
{
    // The kind of port is settled at the first open that succeeds and kept across close. A missing
    // name under /dev/ is refused, because FilePrinterPort would create an ordinary file there.
    if (!m_port) {
        if (is_character_device(m_path))
            m_port = std::make_unique<DevicePrinterPort>(m_path, m_busy_timeout);
        else if (m_path.starts_with("/dev/"))
            return PrinterStatus::Unavailable;
        else
            m_port = std::make_unique<FilePrinterPort>(m_path, m_busy_timeout);
    }
    auto status = m_port->open();
    // Forgetting the port after a failure makes the next open look at the path afresh, for
    // instance once the device has appeared.
    if (status != PrinterStatus::Ready)
        m_port.reset();
    return status;
}

PrinterStatus PathPrinterPort::write(uint8_t byte)
{
    return m_port ? m_port->write(byte) : PrinterStatus::OtherFailure;
}

PrinterStatus PathPrinterPort::close()
{
    return m_port ? m_port->close() : PrinterStatus::Ready;
}

SpoolerPrinterPort::SpoolerPrinterPort(std::string command, std::chrono::milliseconds busy_timeout)
    : m_command(std::move(command))
    , m_busy_timeout(busy_timeout)
{
}

// May block for up to the busy timeout while a running command finishes, and for the time it takes
// to end one that does not.
SpoolerPrinterPort::~SpoolerPrinterPort()
{
    finish_job();
}

// Starts nothing and only refuses a command that is empty or all spaces; the process begins with
// the first byte written.
PrinterStatus SpoolerPrinterPort::open()
{
    return m_command.find_first_not_of(' ') == std::string::npos ? PrinterStatus::Unavailable
                                                                 : PrinterStatus::Ready;
}

PrinterStatus SpoolerPrinterPort::start_job()
{
    int fds[2];
    // Close-on-exec keeps the child from inheriting the write end. If it held a copy, it would
    // never see end of file on its input.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return PrinterStatus::OtherFailure;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order added: the duplicate on standard input survives the exec, and
    // standard error can follow standard output only once that points at /dev/null.
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    // The child starts with no signal blocked. The same set is then filled with the signals to
    // reset, because ignored signals would otherwise stay ignored across the exec.
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    for (int signal_number : { SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP })
        sigaddset(&signals, signal_number);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string shell = "/bin/sh";
    std::string dash_c = "-c";
    std::array<char*, 4> argv { shell.data(), dash_c.data(), m_command.data(), nullptr };
    pid_t child = -1;
    int error = posix_spawn(&child, shell.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[0]);
    // An error here concerns starting the shell itself. A command that the shell cannot find shows
    // up later, as exit status 127 in finish_job.
    if (error != 0) {
        ::close(fds[1]);
        return PrinterStatus::Unavailable;
    }
    // Non-blocking, so that a spooler that stops reading is not ready rather than a hang.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    // The two are set together, and a non-negative m_job marks a running job for write and
    // finish_job.
    m_pipe = fds[1];
    m_job = child;
    return PrinterStatus::Ready;
}

// Closing the pipe comes before the wait, since end of file is what tells the command that its job
// is complete. Without a running job this does nothing and returns Ready, so repeated calls are
// harmless.
PrinterStatus SpoolerPrinterPort::finish_job()
{
    if (m_job < 0)
        return PrinterStatus::Ready;
    ::close(m_pipe);
    m_pipe = -1;
    // A spooler that has its whole job and still does not end is stuck: it is ended, and the job
    // counts as failed.
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + m_busy_timeout;
    int status = 0;
    pid_t waited;
    bool ended_by_us = false;
    // A result of 0 means the child is still running. After the deadline it is killed once, and
    // the loop goes on until waitpid has collected it, so no zombie remains.
    while ((waited = waitpid(m_job, &status, WNOHANG)) == 0 || (waited < 0 && errno == EINTR)) {
        if (waited == 0 && clock::now() >= deadline && !ended_by_us) {
            kill(m_job, SIGKILL);
            ended_by_us = true;
        }
        if (waited == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ended_by_us ? 1 : 10));
    }
    m_job = -1;
    if (waited < 0)
        return PrinterStatus::OtherFailure;
    if (ended_by_us)
        return PrinterStatus::NotReady;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return PrinterStatus::Ready;
    // The shell's answer for a command it cannot find or run.
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 127 || WEXITSTATUS(status) == 126))
        return PrinterStatus::Unavailable;
    // What remains is any other nonzero exit status, or a death by a signal not sent from here.
    return PrinterStatus::WriteFault;
}

PrinterStatus SpoolerPrinterPort::write(uint8_t byte)
{
    if (m_job < 0) {
        if (auto status = start_job(); status != PrinterStatus::Ready)
            return status;
    }
    char const character = static_cast<char>(byte);
    if (int error = write_with_timeout(m_pipe, std::string_view(&character, 1), m_busy_timeout); error != 0) {
        // The job is over after a failed write, so the next byte starts a new one. A timeout is
        // reported as NotReady whatever the command's end was; otherwise that end explains more: a
        // command not found breaks the pipe, yet gives Unavailable.
        auto status = finish_job();
        if (error == EAGAIN)
            return PrinterStatus::NotReady;
        return status == PrinterStatus::Ready ? PrinterStatus::WriteFault : status;
    }
    // Each page is a job of its own: "A", form feed, "B" runs the command twice, the second ending
    // at close. The form feed itself is sent first, and its status is that of the whole job.
    if (byte == form_feed)
        return finish_job();
    return PrinterStatus::Ready;
}

PrinterStatus SpoolerPrinterPort::close()
{
    return finish_job();
}

} // namespace host
