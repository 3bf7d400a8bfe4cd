#pragma once

// The PC's DOS file services on POSIX files. Names are looked up component by component without
// regard to case (exact spelling first), so the manager's upper-cased command line finds the
// host's lower-case files and rewrites them under their own names. errno becomes a DOS code here
// and nowhere else.
//
// A create writes a new file beside the one it replaces (".NAME.XXXXXX"); close flushes it,
// renames it over the old file and flushes the directory. The new file keeps the old one's
// permission bits, owner, extended attributes and ACLs where it can; a symbolic link keeps
// pointing at the replaced file. A signal that ends the program during a save removes the new
// file first. Where the directory refuses a new file but the file itself is writable, or where
// other hard links share the file, it is rewritten in place, as DOS would: close first takes the
// room for the new content, so a full disk leaves the file as it was.
//
// The held file is kept by a kernel lock (flock), which dies with the process; it moves to the
// new file before the rename puts that in place. Its name is locked as well (user_state.h), so
// that a file another program puts at the name is not taken by a second holder. A read of the
// held file by the name it was held by goes through the descriptor that holds it, so what is read
// is the file that is kept.
//
// A rewrite in place first writes the new content to a journal (user_state.h) and flushes it;
// whoever opens the book next while a journal for it is there finishes the rewrite first, or,
// where it may not, reads the journal's content instead. Readers of a book that may be rewritten
// in place take it whole at their first read, under a lock that a rewrite waits for.

#include "host/user_state.h"
#include "pc/file_system.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace host {

// Faults that tests make the backend meet at chosen points of a replacing create.
struct FileFaults {
    std::optional<size_t> write_fails_after_bytes; // the new file takes this many bytes, then...
    int write_errno { 0 }; // ...each write fails with this errno
    int fsync_errno { 0 };
    int rename_errno { 0 };
    int temp_file_errno { 0 }; // the new file beside the old one cannot be made
    int allocate_errno { 0 }; // taking the room for a rewrite in place fails
};

class PosixFileSystem : public pc::FileSystem {
public:
    PosixFileSystem() = default;
    ~PosixFileSystem() override;
    PosixFileSystem(PosixFileSystem const&) = delete;
    PosixFileSystem& operator=(PosixFileSystem const&) = delete;

    pc::DosResult<pc::FileHandle> open_read(std::string_view name) override;
    pc::DosResult<pc::FileHandle> create(std::string_view name) override;
    pc::DosResult<size_t> read(pc::FileHandle handle, std::span<uint8_t> buffer) override;
    pc::DosResult<size_t> write(pc::FileHandle handle, std::span<uint8_t const> bytes) override;
    pc::DosResult<uint32_t> seek(pc::FileHandle handle, int32_t offset, pc::SeekOrigin origin) override;
    pc::DosError close(pc::FileHandle handle) override;
    void abandon(pc::FileHandle handle) override;
    pc::DosError hold(std::string_view name) override;
    pc::DosError keep_backup(std::string_view name) override;
    bool held_file_replaced(std::string_view name) override;
    pc::DosResult<size_t> write_standard_output(std::span<uint8_t const> bytes) override;
    pc::DosResult<std::string> current_directory() override;

    // For tests only: faults met by the creates that follow.
    void inject_faults(FileFaults const& faults) { m_faults = faults; }

private:
    enum class Mode : uint8_t {
        Read,
        Replace, // writing a new file that close renames over `target_path`
        InPlace, // the target itself, rewritten from `in_place` at close
    };
    struct OpenFile {
        int fd { -1 };
        Mode mode { Mode::Read };
        std::string temp_path;
        std::string target_path;
        size_t bytes_written { 0 };
        std::string in_place; // what close writes over the target
        bool replaces_held { false };
        bool held_descriptor { false }; // fd is m_held's, which close leaves open
        uint64_t read_position { 0 }; // a read handle's own, so that the held descriptor may serve it
        // What a read handle reads instead of the file: the book taken whole, or the content of
        // the journal of a rewrite that could not be finished.
        std::shared_ptr<std::string const> content {};
        bool take_content { false }; // the book is taken whole at the first read
    };
    struct Held {
        int fd { -1 };
        dev_t device {};
        ino_t inode {};
        std::string path; // where the file was when it was held
        std::string name; // the name it was held by, while the held file is the one at that name
        std::shared_ptr<std::string const> content {}; // as OpenFile's
    };

    pc::FileHandle add_open_file(OpenFile file);
    pc::DosResult<uint32_t> seek_read(OpenFile& file, int32_t offset, pc::SeekOrigin origin);
    OpenFile* find(pc::FileHandle handle);
    pc::DosError commit(OpenFile& file);
    pc::DosError rewrite_in_place(OpenFile const& file);
    void release_held();
    void take_whole(OpenFile& file);
    void hold_again(std::string const& path);

    std::map<pc::FileHandle, OpenFile> m_open_files;
    FileFaults m_faults;
    Held m_held;
    NameLock m_name_lock;
};

} // namespace host
