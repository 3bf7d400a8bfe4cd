/*
 * Checks a machine kept in a file that several processes map: who may attach, who holds its one
 * CPU, and who removes the file. Tests create a machine in a scratch directory, fork children that
 * attach by name or through the environment, and learn the outcome from exit statuses and pipes.
 * Attaching has three outcomes the tests keep apart: a machine, null when its owner is gone, and a
 * SharedMachineError when the file or its directory is unacceptable. Changes to the memory are
 * seen by every process attached, so the order of lock, message and unlock matters.
 */
#include "host/shell/shared_machine.h"

#include "host/posix_file_system.h"
#include "pc/machine/computer.h"
#include "pc/machine/memory_blocks.h"
#include "support/scratch_directory.h"
#include "support/scripted_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using host::SharedMachine;
using host::SharedMachineError;
using pc::machine::CpuTaken;
using pc::machine::Memory;
using pc::machine::MemoryBlock;
using testing_support::ScratchDirectory;
namespace fs = std::filesystem;

constexpr uint16_t first_block = 0x0200;
constexpr uint16_t dos_scratch_segment = 0x0300;
constexpr uint16_t child_block_size = 0x0100;
// One test expects this number spelt out in the refusal, so the two must change together.
constexpr uid_t nobody = 65534;

// A DOS block, then one free block to the top of conventional memory.
void lay_out_chain(Memory& memory)
{
    // The word just before the list of lists holds the segment of the first memory control block;
    // walk starts from the same word.
    memory.set_word(pc::machine::dos_segment, pc::machine::list_of_lists_offset - 2, first_block);
    // A block's size leaves out its own one-paragraph header. This header is at 0200h and its
    // 00FFh paragraphs run from 0201h to 02FFh, so the next header belongs at 0300h.
    write_block(memory, { first_block, pc::machine::block_owner::dos, 0x00FF, false });
    uint16_t const free_segment = first_block + 0x0100;
    // The size is what remains below the top less one paragraph for the header: with a top of
    // A000h it would be A000h - 0300h - 1 = 9CFFh.
    write_block(memory,
        { free_segment, pc::machine::block_owner::free,
            static_cast<uint16_t>(pc::machine::memory_top_segment - free_segment - 1), true });
}

pc::machine::ChainWalk walk(Memory const& memory)
{
    return walk_chain(memory, memory.word(pc::machine::dos_segment, pc::machine::list_of_lists_offset - 2),
        pc::machine::memory_top_segment);
}

// A new machine in `directory` with a sound chain.
std::unique_ptr<SharedMachine> make_machine(
    fs::path const& directory, pc::machine::MachineOptions options = {})
{
    // The chain is written straight into the shared memory. It has to be sound before anyone
    // attaches, because attach walks it and refuses a damaged one.
    auto machine = SharedMachine::create(directory.string(), options);
    Memory memory(machine->memory());
    lay_out_chain(memory);
    return machine;
}

// Runs `body` in a child process; its return value is the exit status, a throw is status 99.
pid_t run_child(std::function<int()> body)
{
    // The child must never return into the test framework, or a second copy of the remaining tests
    // would run. So exceptions stop here, and the child leaves by _exit, which runs no exit
    // handlers and flushes no buffers inherited from the parent; stderr is therefore flushed by
    // hand.
    pid_t const pid = fork();
    if (pid == 0) {
        int status = 99;
        try {
            status = body();
        } catch (std::exception const& error) {
            std::fprintf(stderr, "child: %s\n", error.what());
        }
        std::fflush(stderr);
        _exit(status);
    }
    return pid;
}

// The child's exit status, or 128 + the signal that ended it.
int wait_for(pid_t pid)
{
    // This blocks until the child ends and also reaps it. A child killed by SIGKILL gives 128 + 9
    // = 137, which no status returned by the bodies here equals.
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Carries short messages between a test and its forked child, and so must be made before the fork.
// Both processes keep both ends open, so receive waits for a message and does not see an end of
// file.
class Pipe {
public:
    Pipe()
    {
        if (pipe(m_ends) != 0)
            throw std::runtime_error("no pipe");
    }
    ~Pipe()
    {
        close(m_ends[0]);
        close(m_ends[1]);
    }
    void send(std::string const& text) const
    {
        if (write(m_ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("pipe write failed");
    }
    std::string receive() const
    {
        // One read takes whatever is there, up to 512 bytes, so a message has to fit in that to
        // arrive whole.
        char buffer[512];
        auto got = read(m_ends[0], buffer, sizeof buffer);
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
    }

private:
    int m_ends[2];
};

// Ends the test process instead of letting a lock that never comes back hang the suite.
struct HangGuard {
    // The default action of SIGALRM ends the process. A forked child does not inherit the alarm,
    // but a parent stuck waiting for it is still ended.
    HangGuard() { alarm(30); }
    ~HangGuard() { alarm(0); }
};

TEST(SharedMachine, AChildAttachedThroughTheEnvironmentAllocatesABlockTheParentSees)
{
    using pc::machine::Computer;
    ScratchDirectory directory;
    pc::machine::ComputerOptions const options { { pc::machine::Adapter::monochrome, 3, 0 }, {}, 0 };
    auto machine = SharedMachine::create(directory.path().string(), options.machine);
    test_support::ScriptedBoard board;
    host::PosixFileSystem files;
    Computer computer(machine->memory(), board, files, Computer::Start::new_machine, options);
    // Counted once the computer has set up its own blocks, so that the child's allocation is the
    // only difference later.
    auto const blocks_before = walk(computer.machine().memory()).blocks.size();
    // Set before the fork, since the child gets its environment as a copy.
    setenv(host::machine_variable, machine->name().c_str(), 1);

    // The exit status tells which step failed: 1 for attaching, 2 for options that differ from the
    // creator's, 3 for the allocation. The guard is a local of the body, so it gives the CPU back
    // when the body returns, before the child exits.
    pid_t const child = run_child([&] {
        auto attached = SharedMachine::attach_named_in_environment();
        if (!attached || attached->owner_gone())
            return 1;
        if (attached->options().adapter != pc::machine::Adapter::monochrome
            || attached->options().dos_major != 3)
            return 2;
        pc::machine::CpuGuard cpu(*attached);
        Computer joined(
            attached->memory(), board, files, Computer::Start::attach, { attached->options(), {}, 0 });
        pc::machine::Registers registers;
        registers.ss = registers.ds = registers.es = dos_scratch_segment; // a stack inside DOS's block
        registers.sp = 0x1000;
        // Function 48h of interrupt 21h allocates BX paragraphs, here 100h or 4096 bytes, and sets
        // carry when it fails.
        registers.ax = 0x4800;
        registers.bx = child_block_size;
        joined.machine().interrupt(0x21, registers);
        return registers.carry() ? 3 : 0;
    });
    unsetenv(host::machine_variable);
    ASSERT_EQ(wait_for(child), 0);

    // The child has been waited for, so the CPU is free, and the chain is read under the guard
    // like any other access.
    pc::machine::CpuGuard cpu(*machine);
    auto chain = walk(computer.machine().memory());
    ASSERT_TRUE(chain.sound()) << chain.damage;
    // Allocating splits the free block in two: the allocated part and a smaller free rest, which
    // makes one block more.
    ASSERT_EQ(chain.blocks.size(), blocks_before + 1);
    EXPECT_EQ(std::count_if(chain.blocks.begin(), chain.blocks.end(),
                  [&](MemoryBlock const& block) {
                      // The joined computer starts no program of its own, so the block belongs to
                      // the current program of the shared machine, which the parent sees as the
                      // same PSP.
                      return block.owner == computer.dos().current_psp() && block.size == child_block_size;
                  }),
        1);
    // The rest of the split block must still be last and reach exactly to the top, with no
    // paragraph lost.
    EXPECT_EQ(chain.blocks.back().owner, pc::machine::block_owner::free);
    EXPECT_EQ(chain.blocks.back().end(), pc::machine::memory_top_segment);
}

// Each case starts from a sound machine, spoils one thing and expects an exception whose text
// names that thing. A null result would not do: it is kept for a machine whose owner has gone.
TEST(SharedMachine, RefusesAFileThatIsNotPrivateOrNotSoundWithOneLine)
{
    struct Case {
        char const* what;
        // Spoils the machine, and returns the name to attach.
        std::function<std::string(SharedMachine&, fs::path const&)> spoil;
        char const* reason;
    };
    // The header lies directly before the machine's memory in the mapping, so stepping back by its
    // size reaches the first byte of the file.
    auto bytes_of = [](SharedMachine& machine) { return machine.memory().data() - host::shared_header_size; };
    Case const cases[] = {
        { "missing", [](SharedMachine& m, fs::path const&) { return m.name() + "x"; }, "does not exist" },
        { "a name relative to the current directory",
            [](SharedMachine& m, fs::path const&) { return fs::path(m.name()).filename().string(); },
            "is not the full path of a file" },
        { "mode 0644",
            [](SharedMachine& m, fs::path const&) {
                chmod(m.name().c_str(), 0644);
                return m.name();
            },
            "has mode 0644, not 0600" },
        { "a symbolic link to a sound machine",
            [](SharedMachine& m, fs::path const& dir) {
                // The link's target is sound, so nothing but the link itself can be the reason for
                // the refusal.
                fs::create_symlink(m.name(), dir / "link");
                return (dir / "link").string();
            },
            "is a symbolic link" },
        { "a directory",
            [](SharedMachine&, fs::path const& dir) {
                fs::create_directory(dir / "sub");
                return (dir / "sub").string();
            },
            "is not a regular file" },
        { "a directory open to others",
            [](SharedMachine& m, fs::path const& dir) {
                // The file keeps its own mode; the directory alone is enough to refuse it.
                chmod(dir.c_str(), 0755);
                return m.name();
            },
            "has mode 0755, not 0700" },
        { "the wrong size",
            [](SharedMachine& m, fs::path const&) {
                fs::resize_file(m.name(), host::shared_file_size - 1);
                return m.name();
            },
            "bytes long, not" },
        { "bad magic",
            [&](SharedMachine& m, fs::path const&) {
                // The mapping is shared, so the flipped bit is in the file that attach then opens.
                bytes_of(m)[0] ^= 1;
                return m.name();
            },
            "not a shared machine (bad magic number)" },
        { "another version",
            [&](SharedMachine& m, fs::path const&) {
                reinterpret_cast<host::SharedMachineHeader*>(bytes_of(m))->version = 2;
                return m.name();
            },
            "is of version 2, not 1" },
        { "a block of the chain overwritten",
            [](SharedMachine& m, fs::path const&) {
                // Byte 0 of a control block is its signature, M for a block with a successor and Z
                // for the last; X is neither.
                Memory(m.memory()).set_byte(first_block, 0, 'X');
                return m.name();
            },
            "memory control block at 0200h is damaged" },
        { "a chain that runs past the top",
            [](SharedMachine& m, fs::path const&) {
                // The word at offset 3 is the block's size. From 0200h, one header paragraph and
                // B000h more end at B201h, beyond conventional memory.
                Memory(m.memory()).set_word(first_block, 3, 0xB000);
                return m.name();
            },
            "reaches past the end of memory" },
        { "a chain of too many blocks",
            [](SharedMachine& m, fs::path const&) {
                // One-paragraph blocks, none marked last, up to the top.
                Memory memory(m.memory());
                // A header and one paragraph of data take two paragraphs, hence the step of 2.
                // With a top of A000h this makes (A000h - 0200h) / 2 = 20224 blocks, each valid by
                // itself, so it is the limit on their number that stops the walk.
                for (uint16_t segment = first_block; segment < pc::machine::memory_top_segment; segment += 2)
                    write_block(memory, { segment, 0, 1, false });
                return m.name();
            },
            "more than 4096 blocks" },
    };
    for (auto const& c : cases) {
        // A new directory for each case keeps one case's modes, links and damage from reaching the
        // next.
        ScratchDirectory directory;
        auto machine = make_machine(directory.path());
        auto const name = c.spoil(*machine, directory.path());
        try {
            SharedMachine::attach(name);
            ADD_FAILURE() << c.what << ": attached";
        } catch (SharedMachineError const& error) {
            // The message has to name the reason, stay on one line and begin with the same words
            // in every case.
            std::string const message = error.what();
            EXPECT_NE(message.find(c.reason), std::string::npos) << c.what << ": " << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << c.what << ": " << message;
            EXPECT_EQ(message.rfind("shared machine ", 0), 0u) << c.what << ": " << message;
        }
    }
}

// The process runs as root here and is refused all the same: the owner must be the caller, with no
// exception for uid 0.
TEST(SharedMachine, RefusesAFileOrDirectoryOfAnotherOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file away";
    for (bool const give_directory : { false, true }) {
        ScratchDirectory directory;
        auto machine = make_machine(directory.path());
        // The conditional yields a temporary string, and binding it to a const reference keeps it
        // alive to the end of the round.
        auto const& given = give_directory ? directory.path().string() : machine->name();
        ASSERT_EQ(chown(given.c_str(), nobody, nobody), 0);
        try {
            SharedMachine::attach(machine->name());
            ADD_FAILURE() << given << ": attached";
        } catch (SharedMachineError const& error) {
            std::string const message = error.what();
            EXPECT_NE(message.find(given + ": is owned by uid 65534, not by you"), std::string::npos)
                << message;
        }
        chown(directory.path().c_str(), 0, 0);
    }
}

// A machine file in `directory` whose owner was killed.
std::string abandoned_machine(fs::path const& directory)
{
    // The owner sends the name once the machine exists and then sleeps while holding it. SIGKILL
    // lets no destructor run, so the file stays behind. Waiting for the owner also reaps it, so
    // its pid no longer names even a zombie.
    Pipe names;
    pid_t const owner = run_child([&] {
        auto machine = make_machine(directory);
        names.send(machine->name());
        pause();
        return 0;
    });
    auto const name = names.receive();
    kill(owner, SIGKILL);
    EXPECT_EQ(wait_for(owner), 128 + SIGKILL);
    EXPECT_TRUE(fs::exists(name));
    return name;
}

TEST(SharedMachine, AMachineLeftByAKilledOwnerIsRemovedNotAttached)
{
    // The first round leaves the dead pid in the header; the second puts a running process there,
    // so a check of the pid alone would take the machine for a live one.
    for (bool const pid_taken_again : { false, true }) {
        ScratchDirectory directory;
        auto const name = abandoned_machine(directory.path());
        if (pid_taken_again) {
            // A live process with the dead owner's pid: the owner's file lock still tells.
            int fd = open(name.c_str(), O_RDWR);
            // Process 1 exists for as long as the system runs, so it serves as the pid that has
            // been taken again.
            int32_t const init_pid = 1;
            ASSERT_EQ(pwrite(fd, &init_pid, sizeof init_pid, offsetof(host::SharedMachineHeader, owner_pid)),
                static_cast<ssize_t>(sizeof init_pid));
            close(fd);
        }
        EXPECT_EQ(SharedMachine::attach(name), nullptr) << "pid taken again: " << pid_taken_again;
        EXPECT_FALSE(fs::exists(name));
    }
    unsetenv(host::machine_variable);
    EXPECT_EQ(SharedMachine::attach_named_in_environment(), nullptr);
    // The file of a lookup that ended and removed it: a shell that outlived it makes a new PC.
    ScratchDirectory gone;
    // The same kind of missing file makes attach by name throw; through the environment it gives
    // null, so that the caller can go on to make a machine.
    setenv(host::machine_variable, (gone.path() / "machine-gone").c_str(), 1);
    EXPECT_EQ(SharedMachine::attach_named_in_environment(), nullptr);
    unsetenv(host::machine_variable);
}

TEST(SharedMachine, ANewMachineRemovesOnlyTheFilesOfKilledOwners)
{
    ScratchDirectory directory;
    auto const abandoned = abandoned_machine(directory.path());
    auto live = make_machine(directory.path());
    testing_support::put_file(directory / "machine-notes", "not a machine");
    // This creation meets a live machine and a file that is no machine, and must leave both in
    // place.
    auto next = make_machine(directory.path());
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(live->name()));
    EXPECT_TRUE(fs::exists(directory / "machine-notes"));
    EXPECT_TRUE(fs::exists(next->name()));
}

TEST(SharedMachine, AChildKilledHoldingTheCpuDoesNotBlockTheParent)
{
    ScratchDirectory directory;
    auto machine = make_machine(directory.path());
    Pipe locked;
    // The message is sent after the lock is taken, so once the parent has received it the child is
    // certain to die as the holder.
    pid_t const child = run_child([&] {
        auto attached = SharedMachine::attach(machine->name());
        attached->lock();
        locked.send("L");
        pause();
        return 0;
    });
    ASSERT_EQ(locked.receive(), "L");
    kill(child, SIGKILL);
    ASSERT_EQ(wait_for(child), 128 + SIGKILL);

    HangGuard guard;
    // The lock is granted although it was never released, and the result tells the taker that the
    // last holder died with it.
    EXPECT_EQ(machine->lock(), CpuTaken::from_dead_holder);
    // Locking twice throws instead of waiting for itself, and the first hold remains, so the
    // single unlock below gives the CPU back.
    EXPECT_THROW(machine->lock(), SharedMachineError) << "a second lock by the holder";
    machine->unlock();
    pc::machine::CpuGuard cpu(*machine);
    // The dead holder is reported to the first taker alone; after a normal unlock the CPU is taken
    // cleanly again.
    EXPECT_EQ(cpu.taken(), CpuTaken::cleanly);
}

// The child holds the CPU, releases it on request, takes it again and is killed. The first message
// means held for the first time, the second means held again, so the parent never has to guess by
// time which hold it meets.
TEST(SharedMachine, AWaitWithATimeLimitGivesUpWhileAnotherHoldsTheCpuAndTakesItAfter)
{
    ScratchDirectory directory;
    auto machine = make_machine(directory.path());
    Pipe locked;
    Pipe release;
    pid_t const child = run_child([&] {
        auto attached = SharedMachine::attach(machine->name());
        attached->lock();
        locked.send("L");
        release.receive();
        attached->unlock();
        // Held again and never let go: the next taker hears the holder died.
        attached->lock();
        locked.send("L");
        pause();
        return 0;
    });
    ASSERT_EQ(locked.receive(), "L");
    HangGuard guard;
    // The child cannot let go before "R" is sent, so the 20 ms must run out, and the wait gives no
    // value.
    EXPECT_FALSE(machine->lock_within(std::chrono::milliseconds(20)));
    release.send("R");
    ASSERT_EQ(locked.receive(), "L");
    kill(child, SIGKILL);
    ASSERT_EQ(wait_for(child), 128 + SIGKILL);
    // The wait with a limit reports a dead holder just as the plain lock does, and likewise only
    // once.
    EXPECT_EQ(machine->lock_within(std::chrono::milliseconds(20)), CpuTaken::from_dead_holder);
    machine->unlock();
    EXPECT_EQ(machine->lock_within(std::chrono::milliseconds(20)), CpuTaken::cleanly);
    machine->unlock();
}

TEST(SharedMachine, HasOneCpu)
{
    ScratchDirectory directory;
    auto machine = make_machine(directory.path());
    constexpr uint16_t marker_offset = 0x0500;
    constexpr uint8_t marker = 0x5A;
    HangGuard guard;
    // Taken before the fork, so the child cannot get in ahead of the parent.
    machine->lock();
    pid_t const child = run_child([&] {
        auto attached = SharedMachine::attach(machine->name());
        pc::machine::CpuGuard cpu(*attached);
        // The byte it reads is the exit status: 5Ah is 90, which fits in the 8 bits of a status
        // and differs from the 99 that stands for an exception.
        return int { Memory(attached->memory()).byte(0, marker_offset) };
    });
    // Give the child time to reach the lock: a CPU that is not exclusive lets it read too early.
    usleep(20'000);
    // Written while the CPU is still held. A child that really waited finds the marker; one that
    // got in early read the byte as it was before.
    Memory(machine->memory()).set_byte(0, marker_offset, marker);
    machine->unlock();
    EXPECT_EQ(wait_for(child), marker);
}

TEST(SharedMachine, TheOwnerRemovesItsFileAndAnAttachedCopyDoesNot)
{
    ScratchDirectory directory;
    auto machine = make_machine(directory.path());
    auto const name = machine->name();
    // Attached within the owner's own process, so ownership belongs to the object that created the
    // machine and not merely to the pid.
    auto attached = SharedMachine::attach(name);
    ASSERT_NE(attached, nullptr);
    EXPECT_FALSE(attached->owner_gone());
    EXPECT_EQ(attached->owner_pid(), getpid());
    EXPECT_TRUE(machine->owned());
    EXPECT_FALSE(attached->owned());
    // A forked copy of the owner that ends normally leaves the file to the owner.
    EXPECT_EQ(wait_for(run_child([&] { return machine->owned() ? 1 : (machine.reset(), 0); })), 0);
    EXPECT_TRUE(fs::exists(name));
    // The attached copy goes first, to show that the file outlives it, and then the owner, whose
    // destructor removes the file.
    attached.reset();
    EXPECT_TRUE(fs::exists(name));
    machine.reset();
    EXPECT_FALSE(fs::exists(name));
}

TEST(SharedMachine, AFullDiskRefusesANewMachineAndLeavesNoFile)
{
    testing_support::SmallDisk disk(512);
    if (!disk.mounted())
        GTEST_SKIP() << "needs root to mount a small disk";
    // Made private so that the mode of the directory cannot be the reason for the refusal; lack of
    // room has to be.
    chmod(disk.path().c_str(), 0700);
    try {
        SharedMachine::create(disk.path().string());
        ADD_FAILURE() << "made on a disk too small for it";
    } catch (SharedMachineError const& error) {
        EXPECT_NE(std::string(error.what()).find("cannot make room for the file"), std::string::npos)
            << error.what();
    }
    // The failure comes after the file has been given a name, so creation has to take the partial
    // file away again.
    EXPECT_TRUE(testing_support::names_in(disk.path()).empty());
}

// Made under a umask that takes every bit away, the directory is usable at once and at every
// later start; what else may be at its name is refused, saying what it is. As an unprivileged
// user, whom the modes bind.
TEST(SharedMachine, PrivateDirectoryIsMadeWhateverTheUmaskAndSaysWhatElseIsAtItsName)
{
    ScratchDirectory directory;
    bool const as_root = geteuid() == 0;
    if (as_root) {
        // The scratch directory is given to the user the child becomes, so that it can make
        // entries there. "taken" stays with root and later serves as a directory of another owner.
        ASSERT_EQ(chown(directory.path().c_str(), nobody, nobody), 0);
        ASSERT_EQ(mkdir((directory.path() / "taken").c_str(), 0700), 0);
    }
    Pipe failures;
    int const status = wait_for(run_child([&] {
        // The group changes first, because after setuid the process has no right to change it.
        // Status 2 makes the parent skip the test.
        if (as_root && (setgid(nobody) != 0 || setuid(nobody) != 0))
            return 2;
        // The umask belongs to the whole process, so it is changed in the child and the other
        // tests keep theirs.
        umask(0777);
        std::string failed;
        auto const at = [&](char const* leaf) { return (directory.path() / leaf).string(); };
        // Turns both outcomes into text, "used" or the message of the error, so that they can be
        // compared and reported alike.
        auto const refusal = [](std::string const& path) -> std::string {
            try {
                host::private_directory(path);
                return "used";
            } catch (SharedMachineError const& error) {
                return error.what();
            }
        };
        // The first start makes the directory and the second finds it there; both must accept it.
        for (int start = 1; start <= 2; ++start) {
            if (refusal(at("pc-machine")) != "used")
                failed += "start " + std::to_string(start) + ": " + refusal(at("pc-machine")) + "\n";
        }
        struct stat made { };
        if (lstat(at("pc-machine").c_str(), &made) != 0 || (made.st_mode & 0777) != 0700)
            failed += "made with mode " + std::to_string(made.st_mode & 0777) + "\n";
        // A right mode on the directory is not enough: a machine file must also come out usable
        // under the same umask.
        try {
            make_machine(at("pc-machine"));
        } catch (SharedMachineError const& error) {
            failed += std::string("no machine in it: ") + error.what() + "\n";
        }

        std::vector<std::pair<std::string, std::string>> cases {
            { "link", "is a symbolic link" },
            { "dangling", "is a symbolic link" },
            { "file", "is not a directory" },
            { "closed", "has mode 0000, not 0700" },
        };
        // The umask is still in force, so "closed" is made with mode 0700 & ~0777 = 0000, as its
        // case expects. If open fails, close gets -1 and fails too, which gives status 3.
        if (symlink(at("pc-machine").c_str(), at("link").c_str()) != 0
            || symlink(at("nowhere").c_str(), at("dangling").c_str()) != 0
            || close(open(at("file").c_str(), O_CREAT | O_WRONLY, 0600)) != 0
            || mkdir(at("closed").c_str(), 0700) != 0)
            return 3;
        // A directory of another owner could be prepared only as root, so the case is added only
        // then.
        if (as_root)
            cases.emplace_back("taken", "is owned by uid 0, not by you");
        for (auto const& [leaf, reason] : cases) {
            auto const message = refusal(at(leaf.c_str()));
            if (message != "shared machine directory " + at(leaf.c_str()) + ": " + reason)
                failed += leaf + ": " + message + "\n";
        }
        // Cut to 500 bytes so that the parent's single read into a 512-byte buffer gets it whole.
        if (!failed.empty())
            failures.send(failed.substr(0, 500));
        return failed.empty() ? 0 : 1;
    }));
    if (status == 2)
        GTEST_SKIP() << "cannot become an unprivileged user";
    // The text after << is evaluated only when the expectation fails. On a pass nothing was sent,
    // and receive would wait.
    EXPECT_EQ(status, 0) << failures.receive();
}

TEST(SharedMachine, TheRuntimeDirectoryMustBePrivate)
{
    ScratchDirectory directory;
    // Copied into a string, because the pointer from getenv need not stay valid once the variable
    // is changed.
    auto const saved = std::getenv("XDG_RUNTIME_DIR")
        ? std::optional<std::string>(std::getenv("XDG_RUNTIME_DIR"))
        : std::nullopt;
    setenv("XDG_RUNTIME_DIR", directory.path().c_str(), 1);
    EXPECT_EQ(host::runtime_directory(), directory.path().string());
    // Read and search rights for the group alone are enough to have the directory refused.
    chmod(directory.path().c_str(), 0750);
    EXPECT_THROW(host::runtime_directory(), SharedMachineError);

    unsetenv("XDG_RUNTIME_DIR");
    auto const fallback = host::runtime_directory();
    struct stat status { };
    // lstat does not follow links, so a symbolic link at the fallback's name would fail the
    // directory check.
    ASSERT_EQ(lstat(fallback.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(status.st_uid, geteuid());
    // If the variable was not set before, it is already unset here and nothing needs restoring.
    if (saved)
        setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
}

} // namespace
