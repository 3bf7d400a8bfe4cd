/*
 * Keeps a user's locks and rewrite journals in private directories below the state home. NameLock
 * finds its file by a hash of the book's path and holds it with flock, while journals are named by
 * device and inode. Both get their directory from state_directory, which makes it when missing. A
 * journal is written beside its final name and renamed into place; read_journal gives content back
 * only when header, sizes and checksum agree.
 */
#include "host/user_state.h"

#include "host/posix_calls.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace host {

using pc::DosError;

namespace {

constexpr std::string_view programs_folder = "zendaro-address-book";
constexpr mode_t private_directory = 0700;

std::optional<std::string> state_home()
{
    // A relative or empty value is passed over, as is a relative HOME; the password database is
    // asked last.
    if (char const* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return std::string(state);
    char const* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        passwd const* user = getpwuid(geteuid());
        home = user ? user->pw_dir : nullptr;
    }
    if (!home || home[0] != '/')
        return std::nullopt;
    return std::string(home) + "/.local/state";
}

// A directory of this user's that no one else may change.
bool is_private_directory(std::string const& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()
        && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Every missing directory of `path`, mode 0700 whatever the umask.
bool make_directories(std::string const& path)
{
    // For /a/b the prefixes are /a, then /a/b: when no slash is left, substr takes the whole path
    // and the loop ends. An existing name of any kind passes here, so the caller must check the
    // result.
    for (size_t slash = 1; slash != std::string::npos;) {
        slash = path.find('/', slash + 1);
        auto prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), private_directory) == 0)
            chmod(prefix.c_str(), private_directory);
        else if (errno != EEXIST)
            return false;
    }
    return true;
}

std::optional<std::string> folder(std::string_view leaf, bool make)
{
    auto home = state_home();
    if (!home)
        return std::nullopt;
    auto programs = *home + "/" + std::string(programs_folder);
    auto path = programs + "/" + std::string(leaf);
    // The parent is checked as well, since whoever can write there could replace the folder below
    // it.
    if (is_private_directory(path) && is_private_directory(programs))
        return path;
    if (!make || !make_directories(path) || !is_private_directory(programs) || !is_private_directory(path))
        return std::nullopt;
    return path;
}

// 64-bit FNV-1a. The result names the lock file, so programs that are to exclude each other must
// compute it alike.
uint64_t name_hash(std::string_view text)
{
    uint64_t hash = 0xcbf29ce484222325;
    for (char c : text) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 0x100000001b3;
    }
    return hash;
}

// A check of a journal's content, a word at a time.
uint64_t checksum(std::string_view bytes)
{
    // The size goes into the seed because the tail is padded with zeros: content of 3 bytes and
    // the same with a zero byte added mix the same word, but start from different values.
    uint64_t hash = 0x9e3779b97f4a7c15 ^ bytes.size();
    size_t at = 0;
    auto mix = [&hash](uint64_t word) {
        hash = (hash ^ word) * 0xff51afd7ed558ccd;
        hash ^= hash >> 29;
    };
    for (; at + 8 <= bytes.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        mix(word);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
    mix(tail);
    return hash;
}

constexpr std::string_view journal_magic = "ZDRWJ001";

// The header: the magic, then device, inode, content size, checksum and the length of the book's
// path, each 8 bytes; the path follows, then the content.
constexpr size_t header_size = 8 + 5 * 8;

void put_word(std::string& out, uint64_t value)
{
    char bytes[8];
    std::memcpy(bytes, &value, 8);
    out.append(bytes, 8);
}

// Words are in the machine's own byte order; the caller must have checked that 8 bytes are there.
uint64_t get_word(std::string_view bytes, size_t at)
{
    uint64_t value;
    std::memcpy(&value, bytes.data() + at, 8);
    return value;
}

void flush_directory_of(std::string const& path)
{
    auto directory = path.substr(0, path.rfind('/'));
    int fd = open_retrying(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    (void)fsync(fd);
    ::close(fd);
}

DosError error_of(int error)
{
    return error == ENOSPC || error == EDQUOT ? DosError::DiskFull : DosError::WriteFault;
}

} // namespace

std::optional<std::string> state_directory(std::string_view leaf)
{
    return folder(leaf, true);
}

// LockViolation means that the lock file is held elsewhere, and a lock this object had before is
// then kept. When no lock file can be had for another reason, the answer is None with nothing
// held, so holds() is what tells whether there is a lock.
DosError NameLock::acquire(std::string const& book_path)
{
    if (holds(book_path))
        return DosError::None;
    auto directory = state_directory("locks");
    if (!directory) {
        release();
        return DosError::None;
    }
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(name_hash(book_path)));
    auto path = *directory + "/" + name;
    // The holder removes its lock file when it lets go; one opened just before that is not the
    // one at the name any more, and the name is tried again.
    for (int attempt = 0; attempt < 16; ++attempt) {
        int fd = open_retrying(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
        if (fd < 0)
            break;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return DosError::LockViolation;
            break;
        }
        struct stat held;
        struct stat named;
        if (fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev
            && held.st_ino == named.st_ino) {
            release();
            m_fd = fd;
            m_lock_path = path;
            m_book_path = book_path;
            // Which book it is, for whoever looks.
            if (ftruncate(fd, 0) == 0) {
                int ignored = 0;
                (void)write_all_at(fd, book_path + "\n", 0, ignored);
            }
            return DosError::None;
        }
        ::close(fd);
    }
    release();
    return DosError::None;
}

void NameLock::release()
{
    if (m_fd < 0)
        return;
    // The name goes while the lock is still held; unlinking after the close could remove a file
    // that another process had just locked.
    unlink(m_lock_path.c_str());
    ::close(m_fd);
    m_fd = -1;
    m_lock_path.clear();
    m_book_path.clear();
}

bool NameLock::holds(std::string const& book_path) const
{
    return m_fd >= 0 && m_book_path == book_path;
}

std::optional<std::string> journal_path(dev_t device, ino_t inode)
{
    auto directory = state_directory("rewrites");
    if (!directory)
        return std::nullopt;
    // Device 8:1 and inode 1234 give /8.1-1234, so a book keeps its journal whatever path it is
    // opened by.
    char name[64];
    std::snprintf(name, sizeof name, "/%u.%u-%llu", major(device), minor(device),
        static_cast<unsigned long long>(inode));
    return *directory + name;
}

DosError write_journal(
    std::string const& path, dev_t device, ino_t inode, std::string_view book_path, std::string_view content)
{
    std::string header(journal_magic);
    put_word(header, static_cast<uint64_t>(device));
    put_word(header, static_cast<uint64_t>(inode));
    put_word(header, content.size());
    put_word(header, checksum(content));
    put_word(header, book_path.size());
    header.append(book_path);
    // Made whole under a name of its own, then put in place: a journal at `path` is always
    // whole. Only the one rewriting the book writes its journal.
    auto const new_path = path + ".new";
    int fd = open_retrying(new_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return error_of(errno);
    int error = 0;
    // The mode given to open is cut by the umask and ignored for a leftover file, hence fchmod.
    bool written = fchmod(fd, 0600) == 0 && write_all_at(fd, header, 0, error)
        && write_all_at(fd, content, static_cast<off_t>(header.size()), error);
    // The content must reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file. EINVAL is let through: it means the file does not support syncing.
    if (written && fsync(fd) != 0 && errno != EINVAL) {
        error = errno;
        written = false;
    }
    ::close(fd);
    if (written && rename(new_path.c_str(), path.c_str()) != 0) {
        error = errno;
        written = false;
    }
    if (!written) {
        unlink(new_path.c_str());
        return error_of(error);
    }
    flush_directory_of(path);
    return DosError::None;
}

std::optional<std::string> read_journal(std::string const& path, dev_t device, ino_t inode)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG check then refuses.
    int fd = open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    std::string bytes;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()
        && static_cast<size_t>(st.st_size) >= header_size) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t count = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            done += static_cast<size_t>(count);
        }
        bytes.resize(done);
    }
    ::close(fd);
    if (bytes.size() < header_size || std::string_view(bytes).substr(0, 8) != journal_magic
        || get_word(bytes, 8) != static_cast<uint64_t>(device)
        || get_word(bytes, 16) != static_cast<uint64_t>(inode))
        return std::nullopt;
    uint64_t size = get_word(bytes, 24);
    uint64_t path_size = get_word(bytes, 40);
    // The path length is tested first so that the subtraction cannot wrap. A file of 158 bytes
    // with a 10-byte path leaves 110 after the 48-byte header, so the content size must be exactly
    // 100.
    if (path_size > bytes.size() - header_size || size != bytes.size() - header_size - path_size)
        return std::nullopt;
    std::string content = bytes.substr(header_size + path_size);
    if (checksum(content) != get_word(bytes, 32))
        return std::nullopt;
    return content;
}

// True for a damaged journal as well; read_journal tells whether the content is usable.
bool journal_exists(std::string const& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void remove_journal(std::string const& path)
{
    // Flushed so that a removed journal does not come back after a crash.
    if (unlink(path.c_str()) == 0)
        flush_directory_of(path);
}

// Clears what a write_journal cut short left behind; it must not run while one is under way, whose
// rename would then fail.
void remove_unfinished_journal(std::string const& path)
{
    unlink((path + ".new").c_str());
}

} // namespace host
