/*
 * Wraps open, read and write so that a call interrupted by a signal is made again, and a write
 * that took only part goes on with the rest. The functions share no state and leave the descriptor
 * open, whatever the result.
 */
#include "host/posix_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace host {

int open_retrying(char const* path, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

std::optional<std::string_view> read_some(int fd, std::span<char> buffer)
{
    for (;;) {
        ssize_t const got = ::read(fd, buffer.data(), buffer.size());
        if (got > 0)
            return std::string_view(buffer.data(), static_cast<size_t>(got));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return std::string_view();
        // A read of 0 bytes lands here too, so an empty buffer would look like the end.
        return std::nullopt;
    }
}

bool write_all(int fd, std::string_view bytes)
{
    // Put back at the end, so a signal handler leaves the interrupted code's errno alone; callers
    // learn only true or false.
    int saved_errno = errno;
    bool ok = true;
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN) {
            // Sleeps without a time limit until there is room, rather than spinning.
            pollfd out { fd, POLLOUT, 0 };
            ::poll(&out, 1, -1);
            continue;
        }
        if (written <= 0) {
            ok = false;
            break;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    errno = saved_errno;
    return ok;
}

bool write_all_at(int fd, std::string_view bytes, off_t offset, int& error)
{
    while (!bytes.empty()) {
        ssize_t count = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            error = count < 0 ? errno : ENOSPC;
            return false;
        }
        // If 4 of 10 bytes at offset 100 were taken, the next call writes 6 at 104.
        bytes.remove_prefix(static_cast<size_t>(count));
        offset += count;
    }
    return true;
}

} // namespace host
