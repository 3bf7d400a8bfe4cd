#include "host/posix_file_system.h"

#include "host/posix_calls.h"
#include "pc/dos_name.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace host {

using pc::DosError;

namespace {

// The errno of a failed open or create, as DOS would have reported it.
DosError dos_error_of_open(int error)
{
    switch (error) {
    case ENOENT:
        return DosError::FileNotFound;
    case ENOTDIR:
    case ELOOP:
        return DosError::PathNotFound;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
        return DosError::BadName;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
        return DosError::AccessDenied;
    case EROFS:
        return DosError::WriteProtected;
    case EBUSY:
    case EAGAIN:
        return DosError::SharingViolation;
    case EMFILE:
    case ENFILE:
        return DosError::TooManyOpenFiles;
    case ENOSPC:
    case EDQUOT:
        return DosError::CannotMakeEntry;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
        return DosError::DriveNotReady;
    case EMEDIUMTYPE:
        return DosError::UnknownMedia;
    case ENOMEM:
        return DosError::InsufficientMemory;
    default:
        return DosError::GeneralFailure;
    }
}

// The errno of a failed read, write, flush or seek.
DosError dos_error_of_transfer(int error, DosError io_fault)
{
    switch (error) {
    case EIO:
        return io_fault;
    case EBADF:
        return DosError::InvalidHandle;
    case EINVAL:
        return DosError::InvalidFunction;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return DosError::DiskFull;
    case EROFS:
        return DosError::WriteProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
        return DosError::DriveNotReady;
    case EMEDIUMTYPE:
        return DosError::UnknownMedia;
    case EAGAIN:
        return DosError::LockViolation;
    case ENOMEM:
        return DosError::InsufficientMemory;
    default:
        return DosError::GeneralFailure;
    }
}

bool disk_is_full(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

std::string join(std::string const& directory, std::string_view entry)
{
    if (directory.empty())
        return std::string(entry);
    if (directory.back() == '/')
        return directory + std::string(entry);
    return directory + "/" + std::string(entry);
}

std::string directory_of(std::string const& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string leaf_of(std::string const& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> entries_of(std::string const& directory)
{
    std::vector<std::string> entries;
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (!dir)
        return entries;
    while (dirent* entry = readdir(dir))
        entries.emplace_back(entry->d_name);
    closedir(dir);
    return entries;
}

struct Lookup {
    std::string path;
    bool exists { false };
    DosError error { DosError::None };
    // What lstat said of the entry, when the lookup asked it of the whole path.
    std::optional<struct stat> entry;
};

// The host entry for one component in `directory`: the exact spelling when lstat finds it, else
// the one case-insensitive match among the directory's entries. `error` is the errno that stopped
// the search, ENOENT when nothing matched, or 0 with nothing found when several entries match.
std::optional<std::string> find_entry(std::string const& directory, std::string const& component, int& error)
{
    struct stat st;
    error = 0;
    if (lstat(join(directory, component).c_str(), &st) == 0)
        return component;
    error = errno;
    if (error != ENOENT)
        return std::nullopt;
    auto entries = entries_of(directory);
    auto match = pc::match_entry(component, entries);
    if (match.ambiguous)
        error = 0;
    return match.entry;
}

// Resolves every directory of `name` and the entry it names; a missing last entry keeps the
// spelling given, for a create.
Lookup look_up(std::string_view name)
{
    auto parsed = pc::parse_dos_name(name);
    if (parsed.error != DosError::None)
        return { {}, false, parsed.error, {} };
    auto const& components = parsed.name.components;
    std::string path = parsed.name.from_root ? "/" : "";
    // The spelling as given mostly names the file outright: where the whole path is there, each
    // component is found as spelt, which the walk below would find first too, at one call each.
    {
        std::string whole = path;
        for (auto const& component : components)
            whole = join(whole, component);
        struct stat st;
        if (lstat(whole.c_str(), &st) == 0)
            return { std::move(whole), true, DosError::None, st };
    }
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        auto const& component = components[i];
        int error = 0;
        auto entry = (component == "." || component == "..") ? std::optional(component)
                                                             : find_entry(path, component, error);
        if (!entry && error == 0)
            return { {}, false, DosError::BadName, {} };
        if (!entry)
            return { {}, false, error == ENOENT ? DosError::PathNotFound : dos_error_of_open(error), {} };
        path = join(path, *entry);
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            int stat_error = errno;
            return { {}, false,
                stat_error == ENOENT ? DosError::PathNotFound : dos_error_of_open(stat_error), {} };
        }
        if (!S_ISDIR(st.st_mode))
            return { {}, false, DosError::PathNotFound, {} };
    }
    int error = 0;
    auto entry = find_entry(path, components.back(), error);
    // Two spellings that differ only in case, neither as typed: which one is meant is not known.
    if (!entry && error == 0)
        return { {}, false, DosError::BadName, {} };
    if (!entry && error != ENOENT)
        return { {}, false, error == ENOTDIR ? DosError::PathNotFound : dos_error_of_open(error), {} };
    return { join(path, entry.value_or(components.back())), entry.has_value(), DosError::None, {} };
}

// Follows a chain of symbolic links to the file that a replacement must take the place of.
std::optional<std::string> final_target(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string target(PATH_MAX, '\0');
        auto length = readlink(path.c_str(), target.data(), target.size());
        if (length < 0)
            return std::nullopt;
        target.resize(static_cast<size_t>(length));
        path = target.front() == '/' ? target : join(directory_of(path), target);
    }
    return std::nullopt;
}

// The name a lock on `path` goes by: its directory with every link in it resolved.
std::string canonical_name(std::string const& path)
{
    std::array<char, PATH_MAX> resolved {};
    if (!realpath(directory_of(path).c_str(), resolved.data()))
        return path;
    return join(resolved.data(), leaf_of(path));
}

mode_t current_umask()
{
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

constexpr size_t max_temp_leaf = 200; // leaves room for the dot and suffix within NAME_MAX
constexpr std::string_view temp_suffix = "XXXXXX";

// What the new files beside `target` are called, up to the six characters mkostemp picks.
std::string temp_prefix(std::string const& target)
{
    return "." + leaf_of(target).substr(0, max_temp_leaf) + ".";
}

// A new file of our own beside `target`, named after it so a stray one is recognisable.
int make_temp_file(std::string const& target, std::string& temp_path)
{
    temp_path = join(directory_of(target), temp_prefix(target) + std::string(temp_suffix));
    int fd;
    do
        fd = mkostemp(temp_path.data(), O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// What the directory of `target` says of it: its entry, and the new files that an earlier run
// left beside it when it was killed during a save (named exactly as make_temp_file names them).
struct Beside {
    std::optional<ino_t> regular_file; // the entry of `target`, when it is a regular file
    std::vector<std::string> stale;
};

Beside look_beside(std::string const& target)
{
    Beside beside;
    auto const directory = directory_of(target);
    auto const leaf = leaf_of(target);
    auto const prefix = temp_prefix(target);
    // Straight from the directory's entries, without a copy of each name: a user's directory
    // may hold many files, and this runs at every start.
    int fd = open_retrying(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return beside;
    alignas(dirent64) std::array<char, 8192> entries;
    for (;;) {
        ssize_t size = getdents64(fd, entries.data(), entries.size());
        if (size <= 0)
            break;
        for (ssize_t at = 0; at < size;) {
            auto const* entry = reinterpret_cast<dirent64 const*>(entries.data() + at);
            at += entry->d_reclen;
            std::string_view name(entry->d_name);
            if (name == leaf && entry->d_type == DT_REG)
                beside.regular_file = entry->d_ino;
            if (name.size() != prefix.size() + temp_suffix.size() || !name.starts_with(prefix))
                continue;
            if (std::ranges::all_of(name.substr(prefix.size()), [](char c) {
                    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                }))
                beside.stale.emplace_back(name);
        }
    }
    ::close(fd);
    return beside;
}

// The new files that a killed save left beside `target`: only regular files of ours.
void remove_stale_temp_files(std::string const& target, Beside const& beside)
{
    auto const directory = directory_of(target);
    for (auto const& entry : beside.stale) {
        auto path = join(directory, entry);
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
            unlink(path.c_str());
    }
}

// The signals that end the program: a new file that one of them finds half written is removed
// before the program dies of it. One such file at a time; a handler that was there before runs
// after ours.
namespace ending_signals {

constexpr std::array<int, 4> signals { SIGTERM, SIGHUP, SIGINT, SIGQUIT };

std::array<char, PATH_MAX> temp_path {};
volatile sig_atomic_t temp_armed = 0;
std::array<struct sigaction, NSIG> previous {};
std::array<bool, NSIG> taken {};

sigset_t as_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : signals)
        sigaddset(&set, signal);
    return set;
}

void on_signal(int signal)
{
    int saved_errno = errno;
    if (temp_armed) {
        unlink(temp_path.data());
        temp_armed = 0;
    }
    sigaction(signal, &previous[static_cast<size_t>(signal)], nullptr);
    taken[static_cast<size_t>(signal)] = false;
    raise(signal); // delivered to the previous handler once this one returns
    errno = saved_errno;
}

// Holds the ending signals back for as long as it lives: a save's last steps (or a rewrite in
// place) then finish before the program dies.
class Blocked {
public:
    Blocked()
    {
        auto set = as_set();
        sigprocmask(SIG_BLOCK, &set, &m_previous);
    }
    ~Blocked() { sigprocmask(SIG_SETMASK, &m_previous, nullptr); }
    Blocked(Blocked const&) = delete;
    Blocked& operator=(Blocked const&) = delete;

private:
    sigset_t m_previous;
};

// Call with the signals blocked.
void arm(std::string const& path)
{
    if (temp_armed || path.size() >= temp_path.size())
        return;
    std::memcpy(temp_path.data(), path.c_str(), path.size() + 1);
    temp_armed = 1;
    for (int signal : signals) {
        auto index = static_cast<size_t>(signal);
        struct sigaction current { };
        sigaction(signal, nullptr, &current);
        // An ignored signal ends nothing.
        if (current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action { };
        action.sa_handler = on_signal;
        action.sa_mask = as_set();
        action.sa_flags = SA_RESTART;
        previous[index] = current;
        sigaction(signal, &action, nullptr);
        taken[index] = true;
    }
}

// Call with the signals blocked.
void disarm(std::string const& path)
{
    if (!temp_armed || path != temp_path.data())
        return;
    temp_armed = 0;
    for (int signal : signals) {
        auto index = static_cast<size_t>(signal);
        if (!taken[index])
            continue;
        sigaction(signal, &previous[index], nullptr);
        taken[index] = false;
    }
}

} // namespace ending_signals

// Extended attributes, ACLs among them, from the file being replaced to its successor. Those that
// this user may not set (security labels, trusted.*) are left to the file system's defaults.
void copy_extended_attributes(std::string const& from, int to)
{
    ssize_t size = listxattr(from.c_str(), nullptr, 0);
    std::string names;
    if (size > 0) {
        names.resize(static_cast<size_t>(size));
        size = listxattr(from.c_str(), names.data(), names.size());
        names.resize(size > 0 ? static_cast<size_t>(size) : 0);
    }
    bool has_access_acl = false;
    std::vector<char> value;
    for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        char const* name = names.c_str() + at;
        has_access_acl = has_access_acl || std::strcmp(name, "system.posix_acl_access") == 0;
        ssize_t length = getxattr(from.c_str(), name, nullptr, 0);
        if (length < 0)
            continue;
        value.resize(static_cast<size_t>(length));
        length = getxattr(from.c_str(), name, value.data(), value.size());
        if (length >= 0)
            (void)fsetxattr(to, name, value.data(), static_cast<size_t>(length), 0);
    }
    // The directory's default ACL may have given the new file one that the old file did not have.
    if (!has_access_acl)
        (void)fremovexattr(to, "system.posix_acl_access");
}

bool same_file(struct stat const& a, struct stat const& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

DosError write_all_at(int fd, std::string_view bytes, off_t offset)
{
    int error = 0;
    if (host::write_all_at(fd, bytes, offset, error))
        return DosError::None;
    return disk_is_full(error) ? DosError::DiskFull : dos_error_of_transfer(error, DosError::WriteFault);
}

// Room on the disk for `size` bytes of the file, taken before anything of it is overwritten, so
// that a full disk leaves it as it was.
DosError secure_space(int fd, std::string_view content, int fault)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return dos_error_of_transfer(errno, DosError::GeneralFailure);
    auto size = static_cast<off_t>(content.size());
    if (size <= st.st_size)
        return DosError::None;
    int error = fault;
    if (!error && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0)
        error = errno;
    if (!error)
        return DosError::None;
    if (error != EOPNOTSUPP && error != ENOSYS)
        return disk_is_full(error) ? DosError::DiskFull : dos_error_of_transfer(error, DosError::WriteFault);
    // No preallocation here: the part beyond the old end goes first, and goes again if it fails.
    auto grown = write_all_at(fd, content.substr(static_cast<size_t>(st.st_size)), st.st_size);
    if (grown != DosError::None)
        (void)!ftruncate(fd, st.st_size);
    return grown;
}

// Checks that an existing file may be written, as DOS's open for writing would.
DosError check_writable(std::string const& path, struct stat const& st)
{
    if (!S_ISREG(st.st_mode))
        return DosError::AccessDenied;
    // Root may write anything; the file's write bits stand for the DOS read-only attribute.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return DosError::AccessDenied;
    int fd = open_retrying(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return dos_error_of_open(errno);
    ::close(fd);
    return DosError::None;
}

bool directory_refuses_new_file(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

void flush_directory(std::string const& directory, DosError& error)
{
    int fd = open_retrying(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    // Some file systems cannot flush a directory (EINVAL); the rename has happened regardless.
    if (fsync(fd) != 0 && errno == EIO && error == DosError::None)
        error = DosError::WriteFault;
    ::close(fd);
}

enum class RangeLock : uint8_t {
    Taken,
    Busy, // still held by another when patience ran out
    Unsupported,
};

// A lock on the whole file by its open file description, apart from the hold's flock, tried
// until `patience` runs out: a rewrite in place takes it for writing, a reader that takes the
// book whole for reading.
RangeLock lock_whole_file(int fd, short type, std::chrono::milliseconds patience)
{
    struct flock lock { };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    auto const deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (fcntl(fd, F_OFD_SETLK, &lock) == 0)
            return RangeLock::Taken;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EACCES)
            return RangeLock::Unsupported;
        if (std::chrono::steady_clock::now() >= deadline)
            return RangeLock::Busy;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void unlock_whole_file(int fd)
{
    struct flock lock { };
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    (void)fcntl(fd, F_OFD_SETLK, &lock);
}

// A reader takes the book whole in milliseconds. A reader waits for a rewrite only while it
// writes its journal; once that is there, the journal is the book as it will be.
constexpr std::chrono::milliseconds rewrite_waits_for_readers { 2000 };
constexpr std::chrono::milliseconds reader_waits_for_journal { 2000 };

// Another program may rewrite the book in place rather than replace it: where other names share
// it, or where its directory takes no new file.
bool may_be_rewritten_in_place(std::string const& path, struct stat const& st)
{
    return st.st_nlink > 1 || faccessat(AT_FDCWD, directory_of(path).c_str(), W_OK, AT_EACCESS) != 0;
}

std::optional<std::string> read_whole(int fd)
{
    std::string bytes;
    for (;;) {
        size_t done = bytes.size();
        bytes.resize(done + (1 << 16) + done);
        ssize_t count = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (count < 0 && errno == EINTR) {
            bytes.resize(done);
            continue;
        }
        if (count < 0)
            return std::nullopt;
        bytes.resize(done + static_cast<size_t>(count));
        if (count == 0)
            return bytes;
    }
}

// A rewrite in place of the book `path` (the file `st`) that was cut short, finished from its
// journal: true when no unfinished rewrite is left. False where the book may not be written
// here, or another rewrite of it is under way.
bool finish_rewrite(std::string const& journal, std::string const& path, struct stat const& st)
{
    int fd = open_retrying(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat now;
    bool finished = fstat(fd, &now) == 0 && same_file(now, st)
        && lock_whole_file(fd, F_WRLCK, std::chrono::milliseconds(0)) != RangeLock::Busy;
    // A journal that is not whole was never put in place, and the book was never touched by it.
    if (finished && journal_exists(journal)) {
        if (auto content = read_journal(journal, st.st_dev, st.st_ino)) {
            ending_signals::Blocked blocked;
            finished = write_all_at(fd, *content, 0) == DosError::None
                && ftruncate(fd, static_cast<off_t>(content->size())) == 0
                && (fsync(fd) == 0 || errno == EINVAL);
        }
        if (finished)
            remove_journal(journal);
    }
    ::close(fd);
    return finished;
}

// What a reader of the book (the file `st`, opened as `path`) reads instead of the file: nothing
// when the book is whole, else the content of a journal that could not be finished.
std::shared_ptr<std::string const> unfinished_rewrite(std::string const& path, struct stat const& st)
{
    auto journal = journal_path(st.st_dev, st.st_ino);
    if (!journal || !journal_exists(*journal) || finish_rewrite(*journal, path, st))
        return nullptr;
    if (auto content = read_journal(*journal, st.st_dev, st.st_ino))
        return std::make_shared<std::string const>(std::move(*content));
    return nullptr;
}

} // namespace

PosixFileSystem::~PosixFileSystem()
{
    while (!m_open_files.empty())
        abandon(m_open_files.begin()->first);
    release_held();
}

void PosixFileSystem::release_held()
{
    if (m_held.fd < 0)
        return;
    // A read handle that the held descriptor serves keeps it.
    auto reader
        = std::ranges::find_if(m_open_files, [](auto const& open) { return open.second.held_descriptor; });
    if (reader != m_open_files.end())
        reader->second.held_descriptor = false;
    else
        ::close(m_held.fd);
    m_held = {};
}

pc::FileHandle PosixFileSystem::add_open_file(OpenFile file)
{
    // DOS hands out the lowest free handle above the five standard ones.
    pc::FileHandle handle = 5;
    while (m_open_files.contains(handle))
        ++handle;
    m_open_files.emplace(handle, std::move(file));
    return handle;
}

PosixFileSystem::OpenFile* PosixFileSystem::find(pc::FileHandle handle)
{
    auto it = m_open_files.find(handle);
    return it == m_open_files.end() ? nullptr : &it->second;
}

pc::DosResult<pc::FileHandle> PosixFileSystem::open_read(std::string_view name)
{
    // The held file needs no second lookup and open: its descriptor reads it, as one reader at a
    // time.
    if (m_held.fd >= 0 && !m_held.name.empty() && name == m_held.name
        && std::ranges::none_of(m_open_files, [](auto const& open) { return open.second.held_descriptor; }))
        return { add_open_file(
                     { m_held.fd, Mode::Read, {}, m_held.path, 0, {}, false, true, 0, m_held.content }),
            DosError::None };
    auto lookup = look_up(name);
    if (lookup.error != DosError::None)
        return { -1, lookup.error };
    if (!lookup.exists)
        return { -1, DosError::FileNotFound };
    // Only a regular file is opened at all: opening a device can do something by itself. The
    // open is non-blocking as well, so that a FIFO put in its place meanwhile cannot hang it;
    // fstat then refuses that.
    // A regular file that the lookup saw at the name itself needs no second look.
    struct stat named;
    if (!(lookup.entry && S_ISREG(lookup.entry->st_mode)) && stat(lookup.path.c_str(), &named) == 0
        && !S_ISREG(named.st_mode))
        return { -1, DosError::AccessDenied };
    int fd = open_retrying(lookup.path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return { -1, dos_error_of_open(errno) };
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return { -1, DosError::AccessDenied };
    }
    // Of the flags that F_SETFL changes, the open set O_NONBLOCK alone.
    fcntl(fd, F_SETFL, 0);
    auto const path = lookup.entry && !S_ISLNK(lookup.entry->st_mode)
        ? lookup.path
        : final_target(lookup.path).value_or(lookup.path);
    OpenFile opened { fd, Mode::Read, {}, path, 0, {}, false };
    opened.content = unfinished_rewrite(path, st);
    opened.take_content = !opened.content && may_be_rewritten_in_place(path, st);
    return { add_open_file(std::move(opened)), DosError::None };
}

pc::DosResult<pc::FileHandle> PosixFileSystem::create(std::string_view name)
{
    auto lookup = look_up(name);
    if (lookup.error != DosError::None)
        return { -1, lookup.error };
    auto target = final_target(lookup.path);
    if (!target)
        return { -1, DosError::PathNotFound };
    struct stat old_file;
    bool replacing = stat(target->c_str(), &old_file) == 0;
    if (!replacing && errno != ENOENT)
        return { -1, dos_error_of_open(errno) };
    if (replacing) {
        if (auto error = check_writable(*target, old_file); error != DosError::None)
            return { -1, error };
    }
    // A held file removed meanwhile, or replaced by another program's, is held again once a
    // save has put the new one in its place.
    bool replaces_held = m_held.fd >= 0
        && (*target == m_held.path
            || (replacing && old_file.st_dev == m_held.device && old_file.st_ino == m_held.inode));

    auto in_place = [&]() -> pc::DosResult<pc::FileHandle> {
        int fd = open_retrying(target->c_str(), O_WRONLY);
        if (fd < 0)
            return { -1, dos_error_of_open(errno) };
        return { add_open_file({ fd, Mode::InPlace, {}, *target, 0, {}, replaces_held }), DosError::None };
    };
    // A new file would leave the other names with the old content.
    if (replacing && old_file.st_nlink > 1)
        return in_place();

    std::string temp_path;
    int fd = -1;
    int error = 0;
    {
        ending_signals::Blocked blocked;
        fd = m_faults.temp_file_errno ? -1 : make_temp_file(*target, temp_path);
        error = m_faults.temp_file_errno ? m_faults.temp_file_errno : errno;
        if (fd >= 0)
            ending_signals::arm(temp_path);
    }
    if (fd < 0) {
        if (replacing && directory_refuses_new_file(error))
            return in_place();
        if (error == ENOENT)
            return { -1, DosError::PathNotFound };
        return { -1, dos_error_of_open(error) };
    }
    if (replacing) {
        // Owner first: a change of owner may clear the set-id bits that fchmod then restores.
        if (fchown(fd, old_file.st_uid, old_file.st_gid) != 0)
            (void)!fchown(fd, static_cast<uid_t>(-1), old_file.st_gid);
        copy_extended_attributes(*target, fd);
        fchmod(fd, old_file.st_mode & 07777);
    } else {
        fchmod(fd, 0666 & ~current_umask());
    }
    return { add_open_file({ fd, Mode::Replace, temp_path, *target, 0, {}, replaces_held }), DosError::None };
}

pc::DosResult<size_t> PosixFileSystem::read(pc::FileHandle handle, std::span<uint8_t> buffer)
{
    auto* file = find(handle);
    if (!file)
        return { 0, DosError::InvalidHandle };
    if (file->mode != Mode::Read)
        return { 0, DosError::AccessDenied };
    if (file->take_content)
        take_whole(*file);
    if (file->content) {
        auto const& content = *file->content;
        size_t from = std::min<uint64_t>(file->read_position, content.size());
        size_t count = std::min(buffer.size(), content.size() - from);
        std::memcpy(buffer.data(), content.data() + from, count);
        file->read_position += count;
        return { count, DosError::None };
    }
    ssize_t count;
    do
        count = ::pread(file->fd, buffer.data(), buffer.size(), static_cast<off_t>(file->read_position));
    while (count < 0 && errno == EINTR);
    if (count < 0)
        return { 0, dos_error_of_transfer(errno, DosError::ReadFault) };
    file->read_position += static_cast<uint64_t>(count);
    return { static_cast<size_t>(count), DosError::None };
}

pc::DosResult<size_t> PosixFileSystem::write(pc::FileHandle handle, std::span<uint8_t const> bytes)
{
    auto* file = find(handle);
    if (!file)
        return { 0, DosError::InvalidHandle };
    if (file->mode == Mode::Read)
        return { 0, DosError::AccessDenied };
    if (file->mode == Mode::InPlace) {
        file->in_place.append(reinterpret_cast<char const*>(bytes.data()), bytes.size());
        return { bytes.size(), DosError::None };
    }
    size_t done = 0;
    while (done < bytes.size()) {
        auto piece = bytes.subspan(done);
        int fault = 0;
        if (m_faults.write_fails_after_bytes) {
            size_t room = *m_faults.write_fails_after_bytes
                - std::min(*m_faults.write_fails_after_bytes, file->bytes_written);
            if (room == 0)
                fault = m_faults.write_errno;
            piece = piece.first(std::min(piece.size(), room));
        }
        ssize_t count = fault ? -1 : ::write(file->fd, piece.data(), piece.size());
        int error = fault ? fault : errno;
        if (count < 0 && error == EINTR)
            continue;
        if (count < 0) {
            if (disk_is_full(error))
                return { done, DosError::None };
            return { done, dos_error_of_transfer(error, DosError::WriteFault) };
        }
        done += static_cast<size_t>(count);
        file->bytes_written += static_cast<size_t>(count);
    }
    return { done, DosError::None };
}

pc::DosResult<uint32_t> PosixFileSystem::seek(pc::FileHandle handle, int32_t offset, pc::SeekOrigin origin)
{
    auto* file = find(handle);
    if (!file)
        return { 0, DosError::InvalidHandle };
    if (file->mode == Mode::Read)
        return seek_read(*file, offset, origin);
    int whence = origin == pc::SeekOrigin::Start ? SEEK_SET
        : origin == pc::SeekOrigin::Current      ? SEEK_CUR
                                                 : SEEK_END;
    off_t position = lseek(file->fd, offset, whence);
    if (position < 0)
        return { 0, dos_error_of_transfer(errno, DosError::GeneralFailure) };
    return { static_cast<uint32_t>(position), DosError::None };
}

// A read handle keeps its own position, as lseek would move it.
pc::DosResult<uint32_t> PosixFileSystem::seek_read(OpenFile& file, int32_t offset, pc::SeekOrigin origin)
{
    int64_t base = static_cast<int64_t>(file.read_position);
    if (origin == pc::SeekOrigin::Start) {
        base = 0;
    } else if (origin == pc::SeekOrigin::End) {
        if (file.take_content)
            take_whole(file);
        struct stat st;
        if (file.content)
            base = static_cast<int64_t>(file.content->size());
        else if (fstat(file.fd, &st) != 0)
            return { 0, dos_error_of_transfer(errno, DosError::GeneralFailure) };
        else
            base = st.st_size;
    }
    int64_t position = base + offset;
    if (position < 0)
        return { 0, dos_error_of_transfer(EINVAL, DosError::GeneralFailure) };
    file.read_position = static_cast<uint64_t>(position);
    return { static_cast<uint32_t>(position), DosError::None };
}

// The book taken whole by a reader, while no rewrite in place is under way: one that began after
// the open would otherwise show the reader a mix of the old content and the new.
void PosixFileSystem::take_whole(OpenFile& file)
{
    file.take_content = false;
    struct stat st;
    if (fstat(file.fd, &st) != 0)
        return;
    auto const journal = journal_path(st.st_dev, st.st_ino);
    auto const deadline = std::chrono::steady_clock::now() + reader_waits_for_journal;
    auto lock = RangeLock::Busy;
    for (int finishes = 0;;) {
        lock = lock_whole_file(file.fd, F_RDLCK, std::chrono::milliseconds(0));
        bool rewriting = journal && journal_exists(*journal) && finishes < 2;
        if (lock == RangeLock::Busy && rewriting) {
            // Under way: its journal is the book as it will be.
            if (auto content = read_journal(*journal, st.st_dev, st.st_ino)) {
                file.content = std::make_shared<std::string const>(std::move(*content));
                return;
            }
        } else if (lock != RangeLock::Busy && rewriting) {
            // Cut short since the open.
            if (lock == RangeLock::Taken)
                unlock_whole_file(file.fd);
            if ((file.content = unfinished_rewrite(file.target_path, st)))
                return;
            ++finishes;
            continue;
        }
        if (lock != RangeLock::Busy || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (auto bytes = read_whole(file.fd))
        file.content = std::make_shared<std::string const>(std::move(*bytes));
    if (lock == RangeLock::Taken)
        unlock_whole_file(file.fd);
}

// The new content goes to a journal first, flushed, so that a rewrite cut short is finished by
// whoever opens the book next. Nothing of the old content is overwritten before the room for the
// new content is taken; the ending signals wait until the file is whole again.
pc::DosError PosixFileSystem::rewrite_in_place(OpenFile const& file)
{
    ending_signals::Blocked blocked;
    bool locked = lock_whole_file(file.fd, F_WRLCK, rewrite_waits_for_readers) == RangeLock::Taken;
    auto rewrite = [&]() {
        struct stat st;
        if (fstat(file.fd, &st) != 0)
            return dos_error_of_transfer(errno, DosError::GeneralFailure);
        // Without a journal a rewrite cut short would damage the book unseen.
        auto journal = journal_path(st.st_dev, st.st_ino);
        if (!journal)
            return DosError::WriteFault;
        if (auto error = write_journal(*journal, st.st_dev, st.st_ino, file.target_path, file.in_place);
            error != DosError::None)
            return error;
        // A failure here leaves the book as it was.
        auto error = secure_space(file.fd, file.in_place, m_faults.allocate_errno);
        bool touched = error == DosError::None;
        if (error == DosError::None)
            error = write_all_at(file.fd, file.in_place, 0);
        if (error == DosError::None && ftruncate(file.fd, static_cast<off_t>(file.in_place.size())) != 0)
            error = dos_error_of_transfer(errno, DosError::WriteFault);
        int fsync_error = m_faults.fsync_errno;
        if (error == DosError::None && !fsync_error && fsync(file.fd) != 0)
            fsync_error = errno;
        // A file system that cannot flush (EINVAL) has nothing more to make durable.
        if (error == DosError::None && fsync_error && fsync_error != EINVAL)
            error = dos_error_of_transfer(fsync_error, DosError::WriteFault);
        // A book left part rewritten keeps its journal, for the next one who opens it to finish.
        if (error == DosError::None || !touched)
            remove_journal(*journal);
        return error;
    };
    auto error = rewrite();
    if (locked)
        unlock_whole_file(file.fd);
    return error;
}

// After a save in place over a file that another program put at the held name: the hold moves
// to it.
void PosixFileSystem::hold_again(std::string const& path)
{
    int fd = open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || (st.st_dev == m_held.device && st.st_ino == m_held.inode)
        || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    auto held_path = m_held.path;
    auto name = m_held.name;
    release_held();
    m_held = { fd, st.st_dev, st.st_ino, std::move(held_path), std::move(name) };
}

pc::DosError PosixFileSystem::commit(OpenFile& file)
{
    if (file.mode == Mode::InPlace) {
        auto error = rewrite_in_place(file);
        if (::close(file.fd) != 0 && errno != EINTR && error == DosError::None)
            error = dos_error_of_transfer(errno, DosError::WriteFault);
        if (error == DosError::None && file.replaces_held)
            hold_again(file.target_path);
        return error;
    }
    DosError error = DosError::None;
    int fsync_error = m_faults.fsync_errno;
    if (error == DosError::None && !fsync_error && fsync(file.fd) != 0)
        fsync_error = errno;
    // A file system that cannot flush (EINVAL) has nothing more to make durable.
    if (error == DosError::None && fsync_error && fsync_error != EINVAL)
        error = dos_error_of_transfer(fsync_error, DosError::WriteFault);

    ending_signals::Blocked blocked;
    // The hold moves to the new file before anyone can open it under the name.
    bool moves_hold = error == DosError::None && file.replaces_held && flock(file.fd, LOCK_EX | LOCK_NB) == 0;
    if (error == DosError::None) {
        int rename_error = m_faults.rename_errno;
        if (!rename_error && ::rename(file.temp_path.c_str(), file.target_path.c_str()) != 0)
            rename_error = errno;
        if (rename_error)
            error = rename_error == EIO ? DosError::WriteFault : dos_error_of_open(rename_error);
    }
    ending_signals::disarm(file.temp_path);
    bool renamed = error == DosError::None;
    struct stat st;
    if (renamed && moves_hold && fstat(file.fd, &st) == 0) {
        auto path = m_held.path;
        auto name = m_held.name;
        release_held();
        m_held = { file.fd, st.st_dev, st.st_ino, std::move(path), std::move(name) };
    } else {
        // The held file has left the name; its name stays locked.
        if (renamed && file.replaces_held)
            release_held();
        if (::close(file.fd) != 0 && errno != EINTR && error == DosError::None)
            error = dos_error_of_transfer(errno, DosError::WriteFault);
    }
    if (error != DosError::None) {
        unlink(file.temp_path.c_str());
        return error;
    }
    flush_directory(directory_of(file.target_path), error);
    return error;
}

pc::DosError PosixFileSystem::close(pc::FileHandle handle)
{
    auto it = m_open_files.find(handle);
    if (it == m_open_files.end())
        return DosError::InvalidHandle;
    OpenFile file = std::move(it->second);
    m_open_files.erase(it);
    if (file.mode == Mode::Read) {
        if (!file.held_descriptor)
            ::close(file.fd);
        return DosError::None;
    }
    return commit(file);
}

void PosixFileSystem::abandon(pc::FileHandle handle)
{
    auto it = m_open_files.find(handle);
    if (it == m_open_files.end())
        return;
    if (!it->second.held_descriptor)
        ::close(it->second.fd);
    if (it->second.mode == Mode::Replace) {
        ending_signals::Blocked blocked;
        unlink(it->second.temp_path.c_str());
        ending_signals::disarm(it->second.temp_path);
    }
    m_open_files.erase(it);
}

pc::DosError PosixFileSystem::hold(std::string_view name)
{
    auto lookup = look_up(name);
    if (lookup.error != DosError::None)
        return lookup.error;
    if (!lookup.exists)
        return DosError::FileNotFound;
    // The name first: a file that another program put there is no way round a holder.
    auto const book_name = canonical_name(final_target(lookup.path).value_or(lookup.path));
    NameLock name_lock;
    if (!m_name_lock.holds(book_name)) {
        if (auto error = name_lock.acquire(book_name); error != DosError::None)
            return error;
    }
    // A save of the holder may put a new file at the name between the open and the lock; the
    // lock is then on a file that is gone, and the new one is tried.
    for (int attempt = 0; attempt < 64; ++attempt) {
        int fd = open_retrying(lookup.path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            return dos_error_of_open(errno);
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return DosError::AccessDenied;
        }
        if (m_held.fd >= 0 && st.st_dev == m_held.device && st.st_ino == m_held.inode) {
            ::close(fd);
            return DosError::None;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return DosError::LockViolation;
            // A file system without locks: the file is used unheld, as before there were locks.
            return error == ENOLCK || error == EINVAL || error == EOPNOTSUPP ? DosError::None
                                                                             : dos_error_of_transfer(error, DosError::GeneralFailure);
        }
        auto keep = [&](std::string const& target, Beside const& beside) {
            release_held();
            m_held = { fd, st.st_dev, st.st_ino, target, std::string(name) };
            if (!m_name_lock.holds(book_name))
                m_name_lock = std::move(name_lock);
            remove_stale_temp_files(target, beside);
            // A rewrite in place cut short is finished before anything is read.
            if (auto journal = journal_path(st.st_dev, st.st_ino)) {
                remove_unfinished_journal(*journal);
                m_held.content = unfinished_rewrite(target, st);
            }
            return DosError::None;
        };
        // A regular file found as spelt is still at the name when the directory's entry for it
        // is the file locked; the same look at the directory finds what a killed save left.
        if (lookup.entry && S_ISREG(lookup.entry->st_mode) && same_file(*lookup.entry, st)) {
            auto beside = look_beside(lookup.path);
            if (beside.regular_file == st.st_ino)
                return keep(lookup.path, beside);
        }
        // Not a link at the name: then the name is the file a save replaces, found at once.
        struct stat at_name;
        bool plain = lstat(lookup.path.c_str(), &at_name) == 0 && !S_ISLNK(at_name.st_mode);
        if ((plain || stat(lookup.path.c_str(), &at_name) == 0) && same_file(at_name, st)) {
            auto target = plain ? std::optional(lookup.path) : final_target(lookup.path);
            if (target)
                return keep(*target, look_beside(*target));
            return keep(lookup.path, {});
        }
        ::close(fd);
    }
    return DosError::LockViolation;
}

bool PosixFileSystem::held_file_replaced(std::string_view name)
{
    if (m_held.fd < 0)
        return false;
    auto lookup = look_up(name);
    if (lookup.error != DosError::None || !lookup.exists)
        return false;
    auto target = final_target(lookup.path);
    struct stat st;
    return target && *target == m_held.path && stat(target->c_str(), &st) == 0
        && (st.st_dev != m_held.device || st.st_ino != m_held.inode);
}

pc::DosError PosixFileSystem::keep_backup(std::string_view name)
{
    auto lookup = look_up(name);
    if (lookup.error != DosError::None)
        return lookup.error;
    if (!lookup.exists)
        return DosError::FileNotFound;
    auto target = final_target(lookup.path);
    if (!target)
        return DosError::PathNotFound;
    // Beside the file itself, where a save puts its new files: through a link, that is the
    // directory of the file the link reaches, and the backup is named after that file. A backup
    // that cannot be named, or that would be the file itself, is no backup.
    std::string backup_path;
    if (lookup.path == *target) {
        auto backup = look_up(pc::backup_name(name));
        if (backup.error != DosError::None)
            return DosError::CannotMakeEntry;
        backup_path = backup.path;
    } else {
        auto directory = directory_of(*target);
        auto leaf = pc::backup_name(leaf_of(*target));
        int error = 0;
        auto entry = find_entry(directory, leaf, error);
        if (!entry && error != ENOENT)
            return DosError::CannotMakeEntry;
        backup_path = join(directory, entry.value_or(leaf));
    }
    if (backup_path == lookup.path || backup_path == *target)
        return DosError::CannotMakeEntry;
    struct stat st;
    if (stat(target->c_str(), &st) != 0)
        return dos_error_of_open(errno);

    int from = open_retrying(target->c_str(), O_RDONLY | O_NONBLOCK);
    if (from < 0)
        return dos_error_of_open(errno);
    // A copy, never a link: a link would make the next save rewrite the file in place, backup
    // and all.
    std::string temp_path;
    int to = -1;
    int error = 0;
    {
        ending_signals::Blocked blocked;
        to = make_temp_file(*target, temp_path);
        error = errno;
        if (to >= 0)
            ending_signals::arm(temp_path);
    }
    if (to < 0) {
        ::close(from);
        if (directory_refuses_new_file(error) || error == ENOSPC || error == EDQUOT)
            return DosError::CannotMakeEntry;
        return dos_error_of_open(error);
    }
    fchmod(to, st.st_mode & 0777);
    DosError result = DosError::None;
    std::vector<char> buffer(1 << 16);
    for (off_t offset = 0;;) {
        ssize_t count = ::read(from, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            result = dos_error_of_transfer(errno, DosError::ReadFault);
            break;
        }
        if (count == 0)
            break;
        result = write_all_at(to, { buffer.data(), static_cast<size_t>(count) }, offset);
        if (result != DosError::None)
            break;
        offset += count;
    }
    ::close(from);
    if (result == DosError::None && fsync(to) != 0 && errno != EINVAL)
        result = dos_error_of_transfer(errno, DosError::WriteFault);
    if (::close(to) != 0 && errno != EINTR && result == DosError::None)
        result = dos_error_of_transfer(errno, DosError::WriteFault);
    ending_signals::Blocked blocked;
    // A link at the backup's name is replaced, not followed: the backup is ours.
    if (result == DosError::None && ::rename(temp_path.c_str(), backup_path.c_str()) != 0)
        result = errno == EIO ? DosError::WriteFault : dos_error_of_open(errno);
    ending_signals::disarm(temp_path);
    if (result != DosError::None) {
        unlink(temp_path.c_str());
        return result;
    }
    flush_directory(directory_of(backup_path), result);
    return result;
}

pc::DosResult<std::string> PosixFileSystem::current_directory()
{
    std::string path(PATH_MAX, '\0');
    if (!getcwd(path.data(), path.size()))
        return { {}, DosError::PathNotFound };
    path.resize(std::char_traits<char>::length(path.c_str()));
    auto name = pc::dos_directory_name(path);
    if (!name)
        return { {}, DosError::BadName };
    return { std::move(*name), DosError::None };
}

pc::DosResult<size_t> PosixFileSystem::write_standard_output(std::span<uint8_t const> bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t count = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            if (disk_is_full(errno))
                return { done, DosError::None };
            return { done, dos_error_of_transfer(errno, DosError::WriteFault) };
        }
        done += static_cast<size_t>(count);
    }
    return { done, DosError::None };
}

} // namespace host
