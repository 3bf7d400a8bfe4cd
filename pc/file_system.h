#pragma once

// The PC's DOS file services by handle: open for reading, a replacing create, read, write, move
// the position, close. Every failure is a DOS error code; each program turns the codes into its
// own numbers. The host puts POSIX files behind this; tests use it on scratch directories or
// wrap it to fail on cue.
//
// A create never destroys the file it replaces: what is written goes to a new file that takes
// the old one's place only when close succeeds. `abandon` drops it and leaves the old file as it
// was.

#include "pc/dos_error.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pc {

using FileHandle = int;

enum class SeekOrigin : uint8_t {
    Start,
    Current,
    End,
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Opens an existing file for reading only, positioned at its first byte.
    virtual DosResult<FileHandle> open_read(std::string_view name) = 0;
    // Opens a file for writing from empty: a missing file is created, an existing one is
    // replaced by what is written once close succeeds. A read-only file fails here (5).
    virtual DosResult<FileHandle> create(std::string_view name) = 0;
    // Reads up to buffer.size() bytes; 0 at the end of the file.
    virtual DosResult<size_t> read(FileHandle handle, std::span<uint8_t> buffer) = 0;
    // A write that the disk cannot take in full returns fewer bytes than asked and no error, as
    // DOS does. On an error, `value` is what had been written before it.
    virtual DosResult<size_t> write(FileHandle handle, std::span<uint8_t const> bytes) = 0;
    // Moves the file position and returns the new one.
    virtual DosResult<uint32_t> seek(FileHandle handle, int32_t offset, SeekOrigin origin) = 0;
    // Frees the handle. A created file is flushed to the disk and takes the old file's place;
    // when that fails the new file is dropped, the old one is untouched, and the error returned.
    virtual DosError close(FileHandle handle) = 0;
    // Frees the handle; a created file is dropped and the old file stays as it was.
    virtual void abandon(FileHandle handle) = 0;
    // Keeps the existing file `name` for this program until it ends or holds another, also
    // across the creates that replace it; a file another program keeps fails with LockViolation.
    // Readers are never kept out. Holding the file held already does nothing.
    virtual DosError hold(std::string_view name) = 0;
    // Whether the file at `name` is another than the one held by that name: another program has
    // put a file of its own there.
    virtual bool held_file_replaced(std::string_view /*name*/) { return false; }
    // Keeps what the existing file `name` holds now as its backup (backup_name in dos_name.h),
    // replacing an older one; `name` itself stays in place throughout. A directory that takes
    // no new file fails with CannotMakeEntry.
    virtual DosError keep_backup(std::string_view name) = 0;
    // Writes to the standard output (DOS handle 1), which may be redirected.
    virtual DosResult<size_t> write_standard_output(std::span<uint8_t const> bytes) = 0;
    // The host's current directory as DOS spells it from the root of C: ("\HOME\USER", "\" for
    // the root), for a DOS that keeps its own. An error when DOS cannot spell it.
    virtual DosResult<std::string> current_directory() { return { {}, DosError::InvalidFunction }; }
};

} // namespace pc
