#include "host/posix_file_system.h"

#include "pc/dos_name.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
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
};

// The host entry for one component in `directory`: the exact spelling when lstat finds it, else
// a case-insensitive match from the directory's entries.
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
    return pc::match_entry(component, entries);
}

// Resolves every directory of `name` and the entry it names; a missing last entry keeps the
// spelling given, for a create.
Lookup look_up(std::string_view name)
{
    auto parsed = pc::parse_dos_name(name);
    if (parsed.error != DosError::None)
        return { {}, false, parsed.error };
    auto const& components = parsed.name.components;
    std::string path = parsed.name.from_root ? "/" : "";
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        auto const& component = components[i];
        int error = 0;
        auto entry = (component == "." || component == "..") ? std::optional(component)
                                                             : find_entry(path, component, error);
        if (!entry)
            return { {}, false,
                error == ENOENT || error == 0 ? DosError::PathNotFound : dos_error_of_open(error) };
        path = join(path, *entry);
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            int stat_error = errno;
            return { {}, false,
                stat_error == ENOENT ? DosError::PathNotFound : dos_error_of_open(stat_error) };
        }
        if (!S_ISDIR(st.st_mode))
            return { {}, false, DosError::PathNotFound };
    }
    int error = 0;
    auto entry = find_entry(path, components.back(), error);
    if (!entry && error != ENOENT)
        return { {}, false, error == ENOTDIR ? DosError::PathNotFound : dos_error_of_open(error) };
    return { join(path, entry.value_or(components.back())), entry.has_value(), DosError::None };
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

int open_retrying(char const* path, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

mode_t current_umask()
{
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// A new file of our own beside `target`, named after it so a stray one is recognisable.
int make_temp_file(std::string const& target, std::string& temp_path)
{
    constexpr size_t max_leaf = 200; // leaves room for the dot and suffix within NAME_MAX
    auto leaf = leaf_of(target).substr(0, max_leaf);
    temp_path = join(directory_of(target), "." + leaf + ".XXXXXX");
    int fd;
    do
        fd = mkostemp(temp_path.data(), O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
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

} // namespace

PosixFileSystem::~PosixFileSystem()
{
    while (!m_open_files.empty())
        abandon(m_open_files.begin()->first);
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
    auto lookup = look_up(name);
    if (lookup.error != DosError::None)
        return { -1, lookup.error };
    if (!lookup.exists)
        return { -1, DosError::FileNotFound };
    // Non-blocking, so that a FIFO cannot hang the open; fstat then refuses it.
    int fd = open_retrying(lookup.path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return { -1, dos_error_of_open(errno) };
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return { -1, DosError::AccessDenied };
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return { add_open_file({ fd, Mode::Read, {}, lookup.path, 0 }), DosError::None };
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

    std::string temp_path;
    int fd = make_temp_file(*target, temp_path);
    if (fd < 0) {
        int error = errno;
        if (replacing && directory_refuses_new_file(error)) {
            fd = open_retrying(target->c_str(), O_WRONLY | O_TRUNC);
            if (fd < 0)
                return { -1, dos_error_of_open(errno) };
            return { add_open_file({ fd, Mode::InPlace, {}, *target, 0 }), DosError::None };
        }
        if (error == ENOENT)
            return { -1, DosError::PathNotFound };
        return { -1, dos_error_of_open(error) };
    }
    if (replacing) {
        // Owner first: a change of owner may clear the set-id bits that fchmod then restores.
        if (fchown(fd, old_file.st_uid, old_file.st_gid) != 0)
            (void)!fchown(fd, static_cast<uid_t>(-1), old_file.st_gid);
        fchmod(fd, old_file.st_mode & 07777);
    } else {
        fchmod(fd, 0666 & ~current_umask());
    }
    return { add_open_file({ fd, Mode::Replace, temp_path, *target, 0 }), DosError::None };
}

pc::DosResult<size_t> PosixFileSystem::read(pc::FileHandle handle, std::span<uint8_t> buffer)
{
    auto* file = find(handle);
    if (!file)
        return { 0, DosError::InvalidHandle };
    if (file->mode != Mode::Read)
        return { 0, DosError::AccessDenied };
    ssize_t count;
    do
        count = ::read(file->fd, buffer.data(), buffer.size());
    while (count < 0 && errno == EINTR);
    if (count < 0)
        return { 0, dos_error_of_transfer(errno, DosError::ReadFault) };
    return { static_cast<size_t>(count), DosError::None };
}

pc::DosResult<size_t> PosixFileSystem::write(pc::FileHandle handle, std::span<uint8_t const> bytes)
{
    auto* file = find(handle);
    if (!file)
        return { 0, DosError::InvalidHandle };
    if (file->mode == Mode::Read)
        return { 0, DosError::AccessDenied };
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
    int whence = origin == pc::SeekOrigin::Start ? SEEK_SET
        : origin == pc::SeekOrigin::Current      ? SEEK_CUR
                                                 : SEEK_END;
    off_t position = lseek(file->fd, offset, whence);
    if (position < 0)
        return { 0, dos_error_of_transfer(errno, DosError::GeneralFailure) };
    return { static_cast<uint32_t>(position), DosError::None };
}

pc::DosError PosixFileSystem::commit(OpenFile const& file)
{
    DosError error = DosError::None;
    int fsync_error = m_faults.fsync_errno;
    if (!fsync_error && fsync(file.fd) != 0)
        fsync_error = errno;
    // A file system that cannot flush (EINVAL) has nothing more to make durable.
    if (fsync_error && fsync_error != EINVAL)
        error = dos_error_of_transfer(fsync_error, DosError::WriteFault);
    if (::close(file.fd) != 0 && errno != EINTR && error == DosError::None)
        error = dos_error_of_transfer(errno, DosError::WriteFault);
    if (file.mode == Mode::InPlace)
        return error;
    if (error == DosError::None) {
        int rename_error = m_faults.rename_errno;
        if (!rename_error && ::rename(file.temp_path.c_str(), file.target_path.c_str()) != 0)
            rename_error = errno;
        if (rename_error)
            error = rename_error == EIO ? DosError::WriteFault : dos_error_of_open(rename_error);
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
    ::close(it->second.fd);
    if (it->second.mode == Mode::Replace)
        unlink(it->second.temp_path.c_str());
    m_open_files.erase(it);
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
