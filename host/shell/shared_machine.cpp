/*
 * Keeps one PC's memory, CPU lock and description in a file that several processes of one user map
 * at once. create() makes and claims the file for the first process. attach() opens it by name for
 * later ones, running the checks of open_checked() and then walking the memory chain under the CPU
 * lock. The owner's file lock, held as long as its descriptor is open, tells the others whether it
 * still lives. Failures leave as SharedMachineError, whose text names the file or directory
 * concerned.
 */
#include "host/shell/shared_machine.h"

#include "pc/machine/memory_blocks.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace host {

namespace {

using pc::machine::Adapter;
using pc::machine::CpuTaken;
using pc::machine::MachineOptions;

// Both modes are compared for equality when something is opened, so they are the exact modes that
// creation must leave, whatever the umask.
constexpr mode_t directory_mode = 0700;
constexpr mode_t file_mode = 0600;

// Always throws, so callers need no return after it, and the code below a failed check can rely on
// what was checked.
[[noreturn]] void refuse(std::string const& subject, std::string const& reason)
{
    throw SharedMachineError(subject + ": " + reason);
}

std::string machine_subject(std::string const& name)
{
    return "shared machine " + name;
}
std::string directory_subject(std::string const& path)
{
    return "shared machine directory " + path;
}

// Keeps the permission, set-id and sticky bits and drops the file type: 0100644 gives "0644".
std::string octal(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Owns one file descriptor, so that a refusal thrown halfway closes what was opened; -1 stands for
// none.
class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(Descriptor const&) = delete;
    Descriptor& operator=(Descriptor const&) = delete;
    int get() const { return m_fd; }
    // Hands the descriptor to the caller, who must close it; the destructor then finds -1 and does
    // nothing.
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Opens `path` as a directory of this user that nobody else may enter, without following a link
// in its last component. What is at the name is looked at before it is opened: the open of a
// link, of another user's directory or of one without our read bit would fail for a reason
// that tells the user less.
int open_private_directory(std::string path)
{
    // "/run/x//" becomes "/run/x", while "/" alone is kept.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back(); // a trailing slash would make O_NOFOLLOW follow
    auto const subject = directory_subject(path);
    // Run twice, on what the name shows and again on what was opened, since the two could differ.
    // The mode must match exactly: 0500 is refused just as 0755 is.
    auto const check = [&subject](struct stat const& status) {
        if (S_ISLNK(status.st_mode))
            refuse(subject, "is a symbolic link");
        if (!S_ISDIR(status.st_mode))
            refuse(subject, "is not a directory");
        if (status.st_uid != ::geteuid())
            refuse(subject, "is owned by uid " + std::to_string(status.st_uid) + ", not by you");
        if ((status.st_mode & 0777) != directory_mode)
            refuse(subject, "has mode " + octal(status.st_mode) + ", not " + octal(directory_mode));
    };
    struct stat named { };
    if (::lstat(path.c_str(), &named) != 0)
        refuse(subject, std::strerror(errno));
    check(named);
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        // Kept at once, because the calls that build the message could change errno.
        int const error = errno;
        if (error == ELOOP)
            refuse(subject, "is a symbolic link");
        if (error == ENOTDIR)
            refuse(subject, "is not a directory");
        refuse(subject, std::strerror(error));
    }
    struct stat status { };
    if (::fstat(fd.get(), &status) != 0)
        refuse(subject, std::strerror(errno));
    check(status);
    // Device and inode together identify a file: if they differ, the name came to mean another
    // directory between the lstat and the open.
    if (status.st_dev != named.st_dev || status.st_ino != named.st_ino)
        refuse(subject, "was replaced while it was opened");
    return fd.release();
}

// The fields are read from a copy, so a check and a later use of that copy see the same values
// even if another process writes to the mapping. The lock inside the copy must not be used; only
// the one in the mapping is shared.
SharedMachineHeader read_header(std::span<uint8_t const> mapping)
{
    SharedMachineHeader header;
    std::memcpy(&header, mapping.data(), sizeof header);
    return header;
}

// Gives the first thing wrong with the header, or nothing. The size comes first, because
// read_header() copies a whole header without looking at the length.
std::optional<std::string> header_damage(std::span<uint8_t const> mapping)
{
    if (mapping.size() != shared_file_size) {
        return "is " + std::to_string(mapping.size()) + " bytes long, not "
            + std::to_string(shared_file_size);
    }
    auto const header = read_header(mapping);
    if (header.magic != shared_machine_magic)
        return "is not a shared machine (bad magic number)";
    if (header.version != shared_machine_version) {
        return "is of version " + std::to_string(header.version) + ", not "
            + std::to_string(shared_machine_version);
    }
    if (header.memory_size != pc::machine::memory_size)
        return "holds " + std::to_string(header.memory_size) + " bytes of memory, not 1 MiB";
    // The pid is later given to kill(), where zero or a negative number would mean a process group
    // instead of one process.
    if (header.owner_pid <= 0)
        return "names no owner process";
    // Bounds the byte before open_checked() casts it to an Adapter.
    if (header.adapter > static_cast<uint8_t>(Adapter::monochrome))
        return "names an unknown display adapter";
    return std::nullopt;
}

// Needs a mapping whose size header_damage() has accepted, as the memory is cut out at a fixed
// offset. A fault met while reading is given back as damage, not thrown.
std::optional<std::string> chain_damage(std::span<uint8_t> mapping)
{
    try {
        pc::machine::Memory const memory(mapping.subspan(shared_header_size, pc::machine::memory_size));
        // DOS keeps the segment of the first memory block in the word just before its list of
        // lists; the walk starts there.
        auto const first = memory.word(pc::machine::dos_segment, pc::machine::list_of_lists_offset - 2);
        auto walk = pc::machine::walk_chain(memory, first, pc::machine::memory_top_segment);
        if (!walk.sound())
            return walk.damage;
    } catch (pc::machine::MachineFault const& fault) {
        return fault.what();
    }
    return std::nullopt;
}

} // namespace

// The header must pass before the chain is walked, since the walk relies on the mapping's full
// size.
std::optional<std::string> mapping_damage(std::span<uint8_t> mapping)
{
    if (auto damage = header_damage(mapping))
        return damage;
    return chain_damage(mapping);
}

std::string runtime_directory()
{
    // A relative or empty value is passed over, and the directory under /tmp is used: for uid
    // 1000, /tmp/pc-machine-1000. An absolute one that fails the check is refused, with no falling
    // back. The descriptor is closed at once, as only the check is wanted.
    if (char const* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        ::close(open_private_directory(runtime));
        return runtime;
    }
    return private_directory("/tmp/pc-machine-" + std::to_string(::geteuid()));
}

std::string private_directory(std::string const& path)
{
    // Its mode by path at once: a umask without the owner's bits would leave it unusable, and
    // with no read bit it could not even be opened to be given one.
    if (::mkdir(path.c_str(), directory_mode) == 0) {
        if (::chmod(path.c_str(), directory_mode) != 0)
            refuse(directory_subject(path), std::strerror(errno));
    } else if (errno != EEXIST) {
        // A directory that already exists is no error here; its owner and mode are still checked
        // below, and are not changed.
        refuse(directory_subject(path), std::strerror(errno));
    }
    ::close(open_private_directory(path));
    return path;
}

// Takes over both descriptors and the mapping. The file name is what follows the last slash:
// "/run/x/machine-42-0" gives "machine-42-0". The owner's pid and the options are filled in
// afterwards by create() or open_checked().
SharedMachine::SharedMachine(std::string name, int directory_fd, int fd, void* mapping, bool owned)
    : m_name(std::move(name))
    , m_file_name(m_name.substr(m_name.rfind('/') + 1))
    , m_directory_fd(directory_fd)
    , m_fd(fd)
    , m_mapping(mapping)
    , m_owned(owned)
{
}

SharedMachine::~SharedMachine()
{
    // Done before the descriptors are closed, since remove() works through the directory's.
    if (owned())
        remove();
    ::munmap(m_mapping, shared_file_size);
    ::close(m_fd);
    ::close(m_directory_fd);
}

void SharedMachine::remove_abandoned(std::string const& directory, int directory_fd)
{
    // closedir() also closes the descriptor under the stream, so it gets a duplicate and the
    // caller's stays open. If the directory cannot be listed, the clean-up is skipped and creation
    // goes on.
    DIR* entries = ::fdopendir(::dup(directory_fd));
    if (!entries)
        return;
    auto const prefix = directory.back() == '/' ? directory : directory + "/";
    while (dirent const* entry = ::readdir(entries)) {
        if (std::strncmp(entry->d_name, "machine-", 8) != 0)
            continue;
        try {
            if (auto machine = open_checked(prefix + entry->d_name); machine->owner_gone())
                machine->remove();
        } catch (SharedMachineError const&) {
            // Not a machine file of ours, or not ready yet: none of our business.
        }
    }
    ::closedir(entries);
}

// The file is locked before it is given its full size, and its magic number is written last.
// Another process clearing up meanwhile refuses it as too short or unready, or finds it locked,
// and so does not remove it as abandoned.
std::unique_ptr<SharedMachine> SharedMachine::create(std::string const& directory, MachineOptions options)
{
    Descriptor directory_fd(open_private_directory(directory));
    // A host that was killed left its file behind, and nothing else would ever remove it.
    remove_abandoned(directory, directory_fd.get());
    std::string file_name;
    Descriptor fd;
    // O_EXCL makes a taken name fail with EEXIST, and the next number is tried, from 0 to 99. Any
    // other error ends the loop at once.
    for (int attempt = 0; fd.get() < 0; ++attempt) {
        // Several machines of one process (tests) each get a name of their own.
        file_name = "machine-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd.reset(::openat(directory_fd.get(), file_name.c_str(),
            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode));
        if (fd.get() < 0 && (errno != EEXIST || attempt == 99))
            refuse(directory_subject(directory),
                std::string("cannot create a machine: ") + std::strerror(errno));
    }
    auto const name = (directory.back() == '/' ? directory : directory + "/") + file_name;
    // Removes the half-made file for failures before a SharedMachine owns it. errno is saved
    // first, because unlinkat() may change it.
    auto const give_up = [&](char const* what) {
        int const error = errno;
        ::unlinkat(directory_fd.get(), file_name.c_str(), 0);
        refuse(machine_subject(name), std::string(what) + ": " + std::strerror(error));
    };
    // The lock is held while the file lives: an attach that can take it knows the owner is gone.
    if (::fchmod(fd.get(), file_mode) != 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        give_up("cannot claim the file");
    // Room is taken now: a full disk met later, at the first touch of a page, would be SIGBUS.
    if (int const error = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(shared_file_size)); error != 0) {
        // posix_fallocate() returns its error and leaves errno alone, while give_up() reads errno.
        errno = error;
        give_up("cannot make room for the file");
    }
    void* mapping = ::mmap(nullptr, shared_file_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (mapping == MAP_FAILED)
        give_up("cannot map the file");

    // From here the object's destructor closes, unmaps and removes, so later failures call
    // refuse() and not give_up().
    std::unique_ptr<SharedMachine> machine(
        new SharedMachine(name, directory_fd.release(), fd.release(), mapping, true));
    auto& header = machine->header();
    header.version = shared_machine_version;
    header.memory_size = pc::machine::memory_size;
    header.owner_pid = ::getpid();
    header.adapter = static_cast<uint8_t>(options.adapter);
    header.dos_major = options.dos_major;
    header.dos_minor = options.dos_minor;
    // owned() compares against this pid, so until it is set the destructor would leave the file
    // behind.
    machine->m_owner_pid = header.owner_pid;
    machine->m_options = options;

    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Without this the lock would be valid only among the threads of one process.
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    // If a holder dies, the next to lock gets EOWNERDEAD instead of waiting for good; taken()
    // deals with it.
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    // A second lock by the holder is a fault to report, not a hang.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    int const result = pthread_mutex_init(&header.cpu, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (result != 0)
        refuse(machine_subject(name), std::string("cannot make the CPU lock: ") + std::strerror(result));

    // The fence keeps the writes above from being ordered after the magic number, which marks the
    // header as complete.
    std::atomic_thread_fence(std::memory_order_release);
    header.magic = shared_machine_magic;
    return machine;
}

// Gives a mapped machine whose header has been checked, or throws. It neither takes the CPU nor
// looks at the memory chain, so remove_abandoned() can use it without waiting for a holder.
std::unique_ptr<SharedMachine> SharedMachine::open_checked(std::string const& name)
{
    auto const subject = machine_subject(name);
    auto const slash = name.rfind('/');
    // A name starting with a slash is sure to contain one, so the position found above is valid
    // once this has passed.
    if (name.empty() || name[0] != '/' || slash + 1 == name.size())
        refuse(subject, "is not the full path of a file");
    // For "/machine-42-0" the slash is at 0 and the part before it would be empty, so the root is
    // named outright. The file is then looked up relative to this descriptor, not by walking the
    // path again.
    Descriptor directory_fd(open_private_directory(slash == 0 ? "/" : name.substr(0, slash)));
    auto const file_name = name.substr(slash + 1);

    // Looked at before it is opened, so that opening a device or a pipe has no effect.
    struct stat status { };
    if (::fstatat(directory_fd.get(), file_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        refuse(subject, errno == ENOENT ? "does not exist" : std::strerror(errno));
    if (S_ISLNK(status.st_mode))
        refuse(subject, "is a symbolic link");
    if (!S_ISREG(status.st_mode))
        refuse(subject, "is not a regular file");
    Descriptor fd(::openat(
        directory_fd.get(), file_name.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        refuse(subject, errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
    // The fstat below overwrites status; this copy keeps what the name showed before the open, for
    // comparison.
    auto const looked_at = status;
    if (::fstat(fd.get(), &status) != 0)
        refuse(subject, std::strerror(errno));
    if (status.st_dev != looked_at.st_dev || status.st_ino != looked_at.st_ino || !S_ISREG(status.st_mode))
        refuse(subject, "was replaced while it was opened");
    if (status.st_uid != ::geteuid())
        refuse(subject, "is owned by uid " + std::to_string(status.st_uid) + ", not by you");
    if ((status.st_mode & 07777) != file_mode)
        refuse(subject, "has mode " + octal(status.st_mode) + ", not " + octal(file_mode));
    // Must come before the mapping is used: touching a page past the end of a shorter file would
    // raise SIGBUS.
    if (status.st_size != static_cast<off_t>(shared_file_size)) {
        refuse(subject,
            "is " + std::to_string(status.st_size) + " bytes long, not " + std::to_string(shared_file_size));
    }

    void* mapping = ::mmap(nullptr, shared_file_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (mapping == MAP_FAILED)
        refuse(subject, std::string("cannot be mapped: ") + std::strerror(errno));
    // Not owned, so destroying this object leaves the file in place for the others.
    std::unique_ptr<SharedMachine> machine(
        new SharedMachine(name, directory_fd.release(), fd.release(), mapping, false));
    std::span<uint8_t> const bytes(static_cast<uint8_t*>(mapping), shared_file_size);
    if (auto damage = header_damage(bytes))
        refuse(subject, *damage);
    auto const header = read_header(bytes);
    machine->m_owner_pid = header.owner_pid;
    // The options come from the file, so a process that attaches works with the adapter and DOS
    // version the machine was created with.
    machine->m_options = { static_cast<Adapter>(header.adapter), header.dos_major, header.dos_minor };
    return machine;
}

std::unique_ptr<SharedMachine> SharedMachine::attach(std::string const& name)
{
    auto machine = open_checked(name);
    // A dead owner's machine is treated as no machine: the file goes, and the null result makes
    // ResidentSession::start() build a new PC.
    if (machine->owner_gone()) {
        machine->remove();
        return nullptr;
    }
    // The owner may be in the middle of changing the chain: look at it only while holding the CPU.
    pc::machine::CpuGuard cpu(*machine);
    if (auto damage = chain_damage({ static_cast<uint8_t*>(machine->m_mapping), shared_file_size }))
        refuse(machine_subject(name), *damage);
    return machine;
}

std::unique_ptr<SharedMachine> SharedMachine::attach_named_in_environment()
{
    char const* name = std::getenv(machine_variable);
    if (!name || !*name)
        return nullptr;
    // A lookup that ended removed its file; a shell that outlived it starts a new PC.
    struct stat status { };
    // Only a missing file is passed over quietly; on any other error attach() tries the name and
    // reports why it fails.
    if (::lstat(name, &status) != 0 && errno == ENOENT)
        return nullptr;
    return attach(name);
}

SharedMachineHeader& SharedMachine::header() const
{
    return *static_cast<SharedMachineHeader*>(m_mapping);
}

// The PC's memory begins right after the header, so PC address 0 is at offset shared_header_size
// in the file.
std::span<uint8_t> SharedMachine::memory() const
{
    return { static_cast<uint8_t*>(m_mapping) + shared_header_size, pc::machine::memory_size };
}

bool SharedMachine::owned() const
{
    // A child made by fork() has a copy of this object but another pid, so its destructor does not
    // remove the parent's file.
    return m_owned && ::getpid() == m_owner_pid;
}

bool SharedMachine::owner_gone() const
{
    // A process counts its own machines as live, so creating a second one does not clear away the
    // first.
    if (::getpid() == m_owner_pid)
        return false;
    // Signal 0 sends nothing and only tests the pid. Only ESRCH means no such process; a refusal
    // for lack of permission still shows that one exists.
    if (::kill(m_owner_pid, 0) != 0 && errno == ESRCH)
        return true;
    // The pid may have been taken by another process since: the owner's file lock tells.
    if (::flock(m_fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(m_fd, LOCK_UN);
        return true;
    }
    return false;
}

// Takes away the name only: processes that have the file mapped keep working on it. Later calls do
// nothing, so an explicit removal followed by the destructor is harmless.
void SharedMachine::remove()
{
    if (!m_removed)
        ::unlinkat(m_directory_fd, m_file_name.c_str(), 0);
    m_removed = true;
}

namespace {

// Counts its process among those waiting for the CPU while it lives.
class CpuWaiter {
public:
    // The counter lies in the shared header and is changed by several processes at once, hence the
    // atomic reference to a plain integer.
    explicit CpuWaiter(uint32_t& waiters)
        : m_waiters(waiters)
    {
        m_waiters.fetch_add(1);
    }
    ~CpuWaiter() { m_waiters.fetch_sub(1); }
    CpuWaiter(CpuWaiter const&) = delete;
    CpuWaiter& operator=(CpuWaiter const&) = delete;

private:
    std::atomic_ref<uint32_t> m_waiters;
};

} // namespace

CpuTaken SharedMachine::lock()
{
    // Lives until taken() has finished, so the count also drops when the lock is refused with an
    // exception.
    CpuWaiter waiting(header().cpu_waiters);
    return taken(pthread_mutex_lock(&header().cpu));
}

uint32_t SharedMachine::waiting() const
{
    return std::atomic_ref<uint32_t>(header().cpu_waiters).load();
}

// Gives nothing when the time runs out; the CPU is then not held and must not be unlocked.
std::optional<CpuTaken> SharedMachine::lock_within(std::chrono::milliseconds limit)
{
    timespec until {};
    clock_gettime(CLOCK_MONOTONIC, &until);
    // The call wants a point in time, with nanoseconds below one second. At 900,000,000 ns plus a
    // 250 ms limit the sum is 1,150,000,000: one second is carried and 150,000,000 remain. The
    // monotonic clock keeps a change of the system time from stretching or cutting the wait.
    auto const nanoseconds = until.tv_nsec + std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
    until.tv_sec += static_cast<time_t>(nanoseconds / 1'000'000'000);
    until.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
    int result = 0;
    {
        CpuWaiter waiting(header().cpu_waiters);
        result = pthread_mutex_clocklock(&header().cpu, CLOCK_MONOTONIC, &until);
    }
    if (result == ETIMEDOUT)
        return std::nullopt;
    return taken(result);
}

// Returns only when the lock is held; every other result throws.
CpuTaken SharedMachine::taken(int result)
{
    if (result == 0)
        return CpuTaken::cleanly;
    if (result == EOWNERDEAD) {
        // The lock is already held here. Unlocking it without this call would make it unusable for
        // every process. The caller is told, because the dead holder may have stopped in the
        // middle of a change.
        pthread_mutex_consistent(&header().cpu);
        return CpuTaken::from_dead_holder;
    }
    refuse(machine_subject(m_name),
        result == EDEADLK ? std::string("the CPU is already held by this process")
                          : std::string("the CPU lock cannot be taken: ") + std::strerror(result));
}

// The error-checking type chosen in create() is what makes an unlock by a non-holder return an
// error.
void SharedMachine::unlock()
{
    // Letting go of a CPU one does not hold is a fault in the caller.
    if (pthread_mutex_unlock(&header().cpu) != 0)
        std::abort();
}

} // namespace host
