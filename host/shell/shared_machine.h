#pragma once

// The machine's memory in a file mapping that other processes of the same user attach, so that a
// program started inside the shell host runs on the host's machine. The file is named in
// PC_MACHINE; it lies in a directory only its owner can enter ($XDG_RUNTIME_DIR, else a private
// directory under /tmp) and is opened without following links. It holds a header (magic, version,
// size, the owner's pid, the options the machine was built with, the CPU lock) and, from the next
// page on, the 1 MiB of memory.
//
// Nothing in the file is trusted: an attach checks the directory, the file and the header, and
// walks the memory chain with bounds and a step limit before the memory is used. A file whose
// owner is gone (a host that was killed) is removed and not attached, so the next start makes a
// new machine.
//
// The CPU lock is a process-shared robust mutex in the header: a process killed while holding it
// does not block the others.

#include "pc/machine/cpu_lock.h"
#include "pc/machine/layout.h"
#include "pc/machine/memory.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <pthread.h>
#include <span>
#include <stdexcept>
#include <string>

namespace host {

constexpr char const machine_variable[] = "PC_MACHINE";

constexpr uint64_t shared_machine_magic = 0x314E4843414D4350; // "PCMACHN1" as it lies in the file
constexpr uint32_t shared_machine_version = 1;
constexpr size_t shared_header_size = 4096; // the memory starts on the page after the header
constexpr size_t shared_file_size = shared_header_size + pc::machine::memory_size;

struct SharedMachineHeader {
    uint64_t magic; // written last by the creator: a file without it is not ready
    uint32_t version;
    uint32_t memory_size;
    int32_t owner_pid;
    uint8_t adapter; // pc::machine::Adapter
    uint8_t dos_major;
    uint8_t dos_minor;
    uint8_t reserved;
    pthread_mutex_t cpu;
    uint32_t cpu_waiters; // processes in lock() or lock_within(), changed atomically
};
static_assert(sizeof(SharedMachineHeader) <= shared_header_size);

// A refused create or attach; the message is one line naming the file and the reason.
class SharedMachineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Why the bytes of a mapping are not a sound machine, or nothing when they are: the size, the
// header, and the memory chain from the first block that the list of lists names. Reads nothing
// outside `mapping` and touches neither the lock nor the owner.
std::optional<std::string> mapping_damage(std::span<uint8_t> mapping);

// $XDG_RUNTIME_DIR, else /tmp/pc-machine-UID (made here, 0700). Either must be a directory of
// this user that nobody else may enter; anything else is refused.
std::string runtime_directory();

// The directory `path` for this user alone, made (0700, whatever the umask) where it is missing:
// the fallback of runtime_directory. A link, another user's directory or one of another mode
// is refused, saying which.
std::string private_directory(std::string const& path);

class SharedMachine final : public pc::machine::CpuLock {
public:
    // A new machine file in `directory` with its memory zeroed, owned by this process: it is
    // removed when this object goes, or by remove(). Files that killed owners left in the
    // directory are removed first.
    static std::unique_ptr<SharedMachine> create(
        std::string const& directory, pc::machine::MachineOptions options = {});
    // The machine file `name`, checked and attached; nothing when its owner is gone (the file is
    // then removed).
    static std::unique_ptr<SharedMachine> attach(std::string const& name);
    // The machine PC_MACHINE names, as attach(); nothing when the variable is unset or empty, or
    // names a file that is no longer there.
    static std::unique_ptr<SharedMachine> attach_named_in_environment();

    ~SharedMachine() override;
    SharedMachine(SharedMachine const&) = delete;
    SharedMachine& operator=(SharedMachine const&) = delete;

    // The value for PC_MACHINE.
    std::string const& name() const { return m_name; }
    std::span<uint8_t> memory() const;
    pc::machine::MachineOptions options() const { return m_options; }
    int owner_pid() const { return m_owner_pid; }
    // This process made it; a forked copy of the maker is not its owner.
    bool owned() const;
    // The owner ended (or let its file go) without removing it.
    bool owner_gone() const;
    // Removes the file now; the memory stays usable by whoever has it mapped.
    void remove();

    pc::machine::CpuTaken lock() override;
    std::optional<pc::machine::CpuTaken> lock_within(std::chrono::milliseconds limit) override;
    uint32_t waiting() const override;
    void unlock() override;

private:
    SharedMachine(std::string name, int directory_fd, int fd, void* mapping, bool owned);
    // The file `name` with its directory and header checked and mapped; the chain is not looked at.
    static std::unique_ptr<SharedMachine> open_checked(std::string const& name);
    static void remove_abandoned(std::string const& directory, int directory_fd);
    SharedMachineHeader& header() const;
    pc::machine::CpuTaken taken(int result);

    std::string m_name;
    std::string m_file_name; // within the directory
    int m_directory_fd;
    int m_fd;
    void* m_mapping; // shared_file_size bytes
    bool m_owned; // made by the process whose pid is m_owner_pid
    bool m_removed { false };
    int m_owner_pid { 0 };
    pc::machine::MachineOptions m_options;
};

} // namespace host
