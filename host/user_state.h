#pragma once

// What the programs keep of their own about the user's books, in the user's state directory
// ($XDG_STATE_HOME, else ~/.local/state) under zendaro-address-book/:
//
// - locks/: a lock on each book's name (its path with the links of its directories resolved),
//   so that a second manager is kept off a name whose file another program has replaced.
// - rewrites/: the journal of a rewrite in place, named after the book's device and inode
//   ("MAJOR.MINOR-INODE"): the book's new bytes, flushed before the book is touched and removed
//   once it holds them, so that a rewrite cut short is finished by the next program that opens
//   the book.
//
// Only directories and files of this user's are used.

#include "pc/dos_error.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace host {

// The folder `leaf` of the programs' state directory, made (mode 0700) where it is missing;
// nothing when there is no home for it or it is not this user's alone.
std::optional<std::string> state_directory(std::string_view leaf);

// A kernel lock on a book's name, which dies with the process. Where there is no state
// directory the name goes unlocked, as on a file system without locks.
class NameLock {
public:
    NameLock() = default;
    ~NameLock() { release(); }
    NameLock(NameLock const&) = delete;
    NameLock& operator=(NameLock const&) = delete;
    NameLock(NameLock&& other) noexcept { swap(other); }
    NameLock& operator=(NameLock&& other) noexcept
    {
        release();
        swap(other);
        return *this;
    }

    // LockViolation while another process holds the name `book_path`.
    pc::DosError acquire(std::string const& book_path);
    void release();
    bool holds(std::string const& book_path) const;

private:
    void swap(NameLock& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        std::swap(m_lock_path, other.m_lock_path);
        std::swap(m_book_path, other.m_book_path);
    }

    int m_fd { -1 };
    std::string m_lock_path;
    std::string m_book_path;
};

// The journal of the book with this device and inode; nothing without a state directory.
std::optional<std::string> journal_path(dev_t device, ino_t inode);

// Writes the journal of `content` for the book and flushes it (the directory too); on an error
// nothing is left at `path`.
pc::DosError write_journal(
    std::string const& path, dev_t device, ino_t inode, std::string_view book_path, std::string_view content);

// The content that a whole journal of this user's holds for the book; nothing where there is no
// journal, or none that is whole and for this book.
std::optional<std::string> read_journal(std::string const& path, dev_t device, ino_t inode);

// Whether there is a journal at `path` at all.
bool journal_exists(std::string const& path);

// Removes the journal and flushes its directory.
void remove_journal(std::string const& path);

// Removes what a rewriter killed while it wrote the journal left (never a journal in place).
void remove_unfinished_journal(std::string const& path);

} // namespace host
