#pragma once

// The retrying forms of the POSIX calls that several parts of host/ make.

#include <optional>
#include <span>
#include <string_view>
#include <sys/types.h>

namespace host {

// open(2), again after a signal, never leaked into a child nor taking a controlling terminal.
int open_retrying(char const* path, int flags, mode_t mode = 0);

// read(2) of a non-blocking descriptor into `buffer`, again after a signal: what it had, empty
// when nothing waits, nothing at its end (a pseudo-terminal's EIO once every slave has closed)
// or on an error.
std::optional<std::string_view> read_some(int fd, std::span<char> buffer);

// Writes all of `bytes`, again after a signal and waiting while a non-blocking descriptor is
// full; false when the descriptor has gone. Safe in a signal handler.
bool write_all(int fd, std::string_view bytes);

// pwrite(2) of all of `bytes` at `offset`, again after a signal; false with the errno in `error`
// (ENOSPC for a write that took nothing).
bool write_all_at(int fd, std::string_view bytes, off_t offset, int& error);

} // namespace host
