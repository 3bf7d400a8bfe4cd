/*
 * Exercises the int 21h file calls of an emulated DOS whose files are real ones in a scratch
 * directory, checking the AX and carry flag that come back. A test fills registers through FilesPc
 * or with_handle, Pc::call raises the interrupt, and the work ends in TestFiles, which can fail
 * reads and writes on cue. Such a fault leads to int 24h, where the test's own handler chooses
 * Ignore, Retry, Terminate or Fail. Tests that need a process pass a lambda to run_program as the
 * program's body.
 */
#include "dos_fixture.h"

#include "pc/dos_name.h"

#include "support/scratch_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace dos_test;

namespace {

// A machine whose current directory is a scratch directory holding DATA.TXT and a sub-directory;
// the test process itself stays where it is.
struct FilesPc {
    // Declared before pc because the constructor needs its path to build the machine. Members are
    // destroyed in reverse, so the Pc and the files it holds go before the scratch directory
    // object.
    testing_support::ScratchDirectory scratch;
    // Optional so that it can be built in the constructor's body, once the files exist.
    std::optional<Pc> pc;

    FilesPc()
    {
        std::ofstream(scratch / "data.txt") << "0123456789";
        std::filesystem::create_directory(scratch / "sub");
        pc.emplace(MachineOptions {}, DosOptions {}, *pc::dos_directory_name(scratch.path().string()));
    }

    // The mode goes into AL beside function 3Dh. The name is written at scratch_segment:0000, so a
    // later open or create overwrites it.
    Registers open(std::string const& name, uint8_t mode = 0)
    {
        auto r = pc->name(name);
        r.ax = static_cast<uint16_t>(0x3D00 | mode);
        return pc->call(r);
    }
    Registers create(std::string const& name)
    {
        auto r = pc->name(name);
        r.ax = 0x3C00;
        r.cx = 0;
        return pc->call(r);
    }
    // The default buffers, 0800h for reads and 0900h for writes, lie above the name at offset 0
    // and below the stack, which grows down from 1000h. Reads of more than 100h bytes would run
    // into the write buffer.
    Registers read(uint16_t handle, uint16_t count, uint16_t offset = 0x0800)
    {
        return transfer(0x3F00, handle, count, offset);
    }
    Registers write(uint16_t handle, uint16_t count, uint16_t offset = 0x0900)
    {
        return transfer(0x4000, handle, count, offset);
    }
    Registers transfer(uint16_t ax, uint16_t handle, uint16_t count, uint16_t offset)
    {
        auto r = Pc::outside();
        r.ax = ax;
        r.bx = handle;
        r.cx = count;
        r.dx = offset;
        return pc->call(r);
    }
    std::string buffer(uint16_t count, uint16_t offset = 0x0800)
    {
        auto bytes = pc->memory().bytes(scratch_segment, offset, count);
        return { bytes.begin(), bytes.end() };
    }
};

Registers with_handle(uint16_t ax, uint16_t handle)
{
    auto r = Pc::outside();
    r.ax = ax;
    r.bx = handle;
    return r;
}

} // namespace

TEST(DosFiles, OpenReadSeekAndClose)
{
    FilesPc f;
    auto opened = f.open("DATA.TXT");
    ASSERT_FALSE(opened.carry()) << opened.ax;
    uint16_t const handle = opened.ax;
    EXPECT_EQ(handle, 5); // the first handle after the standard ones

    auto got = f.read(handle, 4);
    EXPECT_FALSE(got.carry());
    EXPECT_EQ(got.ax, 4);
    EXPECT_EQ(f.buffer(4), "0123");
    // Only 6 of the 10 bytes remain, so a request for 100 comes back short without an error.
    got = f.read(handle, 100);
    EXPECT_EQ(got.ax, 6);
    EXPECT_EQ(f.buffer(6), "456789");
    // At the end of the file a read succeeds with AX 0; carry stays clear.
    got = f.read(handle, 100);
    EXPECT_FALSE(got.carry());
    EXPECT_EQ(got.ax, 0);

    // Origin 2 seeks from the end, so the position returned in DX:AX is the file's size, 0:10.
    auto seek = with_handle(0x4202, handle);
    auto size = f.pc->call(seek);
    EXPECT_EQ(size.dx, 0);
    EXPECT_EQ(size.ax, 10);
    seek = with_handle(0x4200, handle);
    seek.cx = 0;
    seek.dx = 8;
    EXPECT_EQ(f.pc->call(seek).ax, 8);
    EXPECT_EQ(f.read(handle, 10).ax, 2);
    EXPECT_EQ(f.buffer(2), "89");
    auto bad_origin = f.pc->call(with_handle(0x4203, handle));
    EXPECT_TRUE(bad_origin.carry());
    EXPECT_EQ(bad_origin.ax, 1);

    EXPECT_FALSE(f.pc->call(with_handle(0x3E00, handle)).carry());
    for (int ax : { 0x3E00, 0x3F00, 0x4000, 0x4200 }) {
        auto again = f.pc->call(with_handle(static_cast<uint16_t>(ax), handle));
        EXPECT_TRUE(again.carry()) << std::hex << ax;
        EXPECT_EQ(again.ax, 6) << std::hex << ax;
    }
    // Handle 19 is the last slot of a twenty-entry table and was not opened here; 200 lies beyond
    // the table. Both give error 6, invalid handle.
    EXPECT_EQ(f.pc->call(with_handle(0x3E00, 19)).ax, 6);
    EXPECT_EQ(f.pc->call(with_handle(0x3E00, 200)).ax, 6);
}

TEST(DosFiles, OpenErrors)
{
    FilesPc f;
    mkfifo((f.scratch / "pipe").c_str(), 0600);
    struct Case {
        char const* name;
        uint8_t mode;
        uint16_t error;
    };
    Case const cases[] = {
        { "MISSING.TXT", 0, 2 },
        { "NOWHERE\\DATA.TXT", 0, 3 },
        { "D:\\DATA.TXT", 0, 15 },
        { "SUB", 0, 5 }, // a directory
        { "PIPE", 0, 5 }, // a FIFO with no writer: refused, not waited on
        { "C:\\dev\\null", 0, 5 }, // a device
        { "DATA.TXT", 0x07, 12 },
        { "DATA.TXT", 0x02, 5 }, // no writing in place
    };
    for (auto const& c : cases) {
        auto r = f.open(c.name, c.mode);
        EXPECT_TRUE(r.carry()) << c.name;
        EXPECT_EQ(r.ax, c.error) << c.name;
        // Function 59h must report the same error afterwards, so a failed open has to record its
        // code as well as return it.
        EXPECT_EQ(f.pc->call(0x5900).ax, c.error) << c.name;
    }
}

TEST(DosFiles, RelativeNamesResolveInTheMachinesDirectory)
{
    FilesPc f;
    std::ofstream(f.scratch / "sub/inner.txt") << "in";
    // The test process is elsewhere, so a name resolved against the host's own current directory
    // would not find the file.
    EXPECT_NE(std::filesystem::current_path(), f.scratch.path());
    EXPECT_EQ(f.pc->dos->current_directory(), "C:" + *pc::dos_directory_name(f.scratch.path().string()));
    auto opened = f.open("sub/INNER.TXT");
    ASSERT_FALSE(opened.carry()) << opened.ax;
    EXPECT_EQ(f.read(opened.ax, 10).ax, 2);
    // A drive letter without a backslash after it is still relative to that drive's current
    // directory.
    EXPECT_FALSE(f.open("C:SUB\\INNER.TXT").carry());
}

TEST(DosFiles, HandlesRunOutAtTwentyAndAreFreedAtExit)
{
    FilesPc f;
    f.pc->dos->run_program({ "many", "", {}, "" }, [&](Registers& r) {
        // Five standard handles come first, so fifteen opens take 5 to 19 and fill the table; the
        // next one gets error 4, too many open files.
        for (uint16_t expected = 5; expected < 20; ++expected) {
            auto name = f.pc->name("DATA.TXT", r);
            name.ax = 0x3D00;
            auto opened = f.pc->call(name);
            ASSERT_FALSE(opened.carry());
            EXPECT_EQ(opened.ax, expected);
        }
        auto name = f.pc->name("DATA.TXT", r);
        name.ax = 0x3D00;
        auto full = f.pc->call(name);
        EXPECT_TRUE(full.carry());
        EXPECT_EQ(full.ax, 4);
    });
    // Its handles went with it: the shell can open as many again.
    auto opened = f.open("DATA.TXT");
    ASSERT_FALSE(opened.carry());
    EXPECT_EQ(opened.ax, 5);
}

TEST(DosFiles, CreateWriteAndTheStandardOutput)
{
    FilesPc f;
    auto created = f.create("NEW.TXT");
    ASSERT_FALSE(created.carry()) << created.ax;
    std::string const text = "hello";
    // Puts the text at offset 0900h, the default from which write takes its bytes.
    for (size_t i = 0; i < text.size(); ++i)
        f.pc->memory().set_byte(scratch_segment, static_cast<uint16_t>(0x0900 + i), static_cast<uint8_t>(text[i]));
    auto wrote = f.write(created.ax, 5);
    EXPECT_FALSE(wrote.carry());
    EXPECT_EQ(wrote.ax, 5);
    EXPECT_EQ(f.read(created.ax, 5).ax, 5); // a created file is for writing only
    EXPECT_FALSE(f.pc->call(with_handle(0x3E00, created.ax)).carry());
    std::ifstream in(f.scratch / "NEW.TXT");
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "hello");

    // Handle 1 is the standard output: its bytes end in TestFiles::output rather than in a file.
    wrote = f.write(1, 5);
    EXPECT_FALSE(wrote.carry());
    EXPECT_EQ(wrote.ax, 5);
    EXPECT_EQ(f.pc->files.output, "hello");
}

TEST(DosFiles, CriticalErrorOnReadIsAskedOfInt24h)
{
    FilesPc f;
    auto opened = f.open("DATA.TXT");
    ASSERT_FALSE(opened.carry());
    uint16_t const handle = opened.ax;

    // Both flags are recorded inside the handler because they are back to 0 by the time the read
    // returns.
    struct Seen {
        uint16_t ax, di;
        uint8_t critical_error, in_dos;
    };
    std::vector<Seen> seen;
    uint8_t answer = 0;
    constexpr uint16_t hook = 0x9000;
    // answer is captured by reference, so each section below sets the reply before its read: 0
    // ignores, 1 retries, 3 fails.
    f.pc->machine->set_rom_handler(hook, [&](Machine&, Registers& r) {
        seen.push_back({ r.ax, r.di, f.pc->dos->critical_error(), f.pc->dos->in_dos() });
        r.set_al(answer);
        return Return::interrupt_return;
    });
    f.pc->machine->set_vector(0x24, { rom_segment, hook });

    auto stale = [&] {
        auto bytes = f.pc->memory().bytes(scratch_segment, 0x0800, 4);
        std::fill(bytes.begin(), bytes.end(), uint8_t { 'x' });
    };

    // Ignore: the call succeeds with nothing read, and the buffer is not passed off as data.
    stale();
    f.pc->files.read_faults = 1;
    answer = 0;
    auto got = f.read(handle, 4);
    EXPECT_FALSE(got.carry());
    EXPECT_EQ(got.ax, 0);
    ASSERT_EQ(seen.size(), 1u);
    // AH 3Eh is 0011 1110 in binary: bits 3 to 5 allow Fail, Retry and Ignore, bits 1 and 2 give
    // the data area, and a clear bit 0 means reading. AL 2 counts drives from A.
    EXPECT_EQ(seen[0].ax, 0x3E02); // Ignore, Retry, Fail allowed; data area; reading; drive C:
    EXPECT_EQ(seen[0].di, 0x0B); // read fault
    EXPECT_EQ(seen[0].critical_error, 1);
    EXPECT_EQ(seen[0].in_dos, 0);
    EXPECT_EQ(f.pc->dos->critical_error(), 0);
    EXPECT_EQ(f.pc->dos->in_dos(), 0);

    // Fail: the error comes back.
    f.pc->files.read_faults = 1;
    answer = 3;
    got = f.read(handle, 4);
    EXPECT_TRUE(got.carry());
    // Extended codes for critical errors start at 19, so int 24h's 0Bh becomes 19 + 11 = 30.
    EXPECT_EQ(got.ax, 30);
    EXPECT_EQ(f.pc->call(0x5900).ax, 30);

    // Retry until it works.
    f.pc->files.read_faults = 2;
    answer = 1;
    got = f.read(handle, 4);
    EXPECT_FALSE(got.carry());
    EXPECT_EQ(got.ax, 4);
    EXPECT_EQ(f.buffer(4), "0123");
    // One question for Ignore, one for Fail and two for Retry.
    EXPECT_EQ(seen.size(), 4u);
}

TEST(DosFiles, CriticalErrorOnWriteIsAskedOfInt24hAsAWrite)
{
    FilesPc f;
    auto created = f.create("NEW.TXT");
    ASSERT_FALSE(created.carry());
    std::vector<uint16_t> asked; // AX and DI as int 24h saw them
    uint8_t answer = 0;
    constexpr uint16_t hook = 0x9000;
    f.pc->machine->set_rom_handler(hook, [&](Machine&, Registers& seen) {
        asked.push_back(seen.ax);
        asked.push_back(seen.di);
        seen.set_al(answer);
        return Return::interrupt_return;
    });
    f.pc->machine->set_vector(0x24, { rom_segment, hook });
    f.pc->files.write_fault_taken = 2;

    // Ignore: the call succeeds with what the disk took.
    f.pc->files.write_faults = 1;
    auto wrote = f.write(created.ax, 5);
    EXPECT_FALSE(wrote.carry());
    EXPECT_EQ(wrote.ax, 2);
    // The same AH as for a read but with bit 0 set: 3Eh becomes 3Fh.
    EXPECT_EQ(asked, (std::vector<uint16_t> { 0x3F02, 0x0A })); // writing; write fault

    f.pc->files.write_faults = 1;
    answer = 3;
    wrote = f.write(created.ax, 5);
    EXPECT_TRUE(wrote.carry());
    // 19 + 0Ah, the write fault's code in DI.
    EXPECT_EQ(wrote.ax, 29);

    f.pc->files.write_faults = 2;
    answer = 1;
    wrote = f.write(created.ax, 5);
    EXPECT_FALSE(wrote.carry());
    // AX is the 5 bytes requested, without the 2 that each faulted attempt reported as taken added
    // on top.
    EXPECT_EQ(wrote.ax, 5);
    // Two entries for each question: 2 * (1 + 1 + 2).
    EXPECT_EQ(asked.size(), 8u);
}

TEST(DosFiles, InDosCountsWhileDosWorks)
{
    FilesPc f;
    std::vector<uint8_t> seen;
    // Runs from TestFiles::open_read, in the middle of the DOS call, when the count is raised.
    f.pc->files.on_open = [&] { seen.push_back(f.pc->dos->in_dos()); };
    f.open("DATA.TXT");
    f.pc->dos->set_in_dos(1); // the machine's owner waiting for input
    f.open("DATA.TXT");
    // The second open starts from 1 and so is seen at 2; DOS adds to the count and takes off its
    // own share rather than clearing it.
    EXPECT_EQ(seen, (std::vector<uint8_t> { 1, 2 }));
    EXPECT_EQ(f.pc->dos->in_dos(), 1);
}

TEST(DosFiles, ChildSharesItsParentsFilesAndItsExitLeavesThemOpen)
{
    FilesPc f;
    f.pc->dos->run_program({ "parent", "", {}, "" }, [&](Registers& parent) {
        Registers shrink = parent;
        // Cuts the parent's memory block to 1000h paragraphs, 64 KB, to leave room for loading the
        // child. ES, as the program received it, names the block.
        shrink.bx = 0x1000;
        ASSERT_FALSE(f.pc->call(0x4A00, shrink).carry());
        auto name = f.pc->name("DATA.TXT", parent);
        name.ax = 0x3D00;
        uint16_t const handle = f.pc->call(name).ax;
        name.ax = 0x3D80; // not inherited
        uint16_t const kept = f.pc->call(name).ax;
        auto child = f.pc->dos->run_program({ "child", "", {}, "" }, [&](Registers&) {
            EXPECT_EQ(f.read(handle, 3).ax, 3);
            // A read of 3 bytes cannot return a count of 6, so this is the invalid handle error.
            EXPECT_EQ(f.read(kept, 3).ax, 6);
        });
        EXPECT_EQ(child.load_error, pc::DosError::None);
        // One file, one position: the parent reads on where the child stopped.
        auto got = f.read(handle, 3);
        EXPECT_FALSE(got.carry());
        EXPECT_EQ(f.buffer(3), "345");
        // The second open has a position of its own, still at the start because the child's read
        // of it was refused.
        EXPECT_EQ(f.read(kept, 3).ax, 3);
    });
}

TEST(DosFiles, CriticalErrorAnsweredTerminateEndsTheProgram)
{
    FilesPc f;
    constexpr uint16_t hook = 0x9000;
    f.pc->machine->set_rom_handler(hook, [](Machine&, Registers& r) {
        r.set_al(2);
        return Return::interrupt_return;
    });
    auto exit = f.pc->dos->run_program({ "victim", "", {}, "" }, [&](Registers& r) {
        f.pc->machine->set_vector(0x24, { rom_segment, hook });
        auto name = f.pc->name("DATA.TXT", r);
        name.ax = 0x3D00;
        uint16_t const handle = f.pc->call(name).ax;
        f.pc->files.read_faults = 1;
        f.read(handle, 4);
        // Reached only if the read comes back; Terminate must leave the lambda from inside f.read.
        ADD_FAILURE() << "the read returned";
    });
    EXPECT_EQ(exit.type, ExitType::critical_error);
    // The terminated call never finishes normally, yet both flags must be cleared, or DOS would go
    // on looking busy.
    EXPECT_EQ(f.pc->dos->in_dos(), 0);
    EXPECT_EQ(f.pc->dos->critical_error(), 0);
    // int 24h as it was before the program hooked it.
    EXPECT_EQ(f.pc->machine->vector(0x24), (FarPointer { rom_segment, rom_vector_entry(0x24) }));
}

TEST(DosFiles, OldDosHasNoFailAndTerminatesInstead)
{
    testing_support::ScratchDirectory scratch;
    std::ofstream(scratch / "data.txt") << "0123456789";
    // Built directly, since FilesPc uses the default machine options and this test needs DOS 2.11.
    Pc pc(MachineOptions { Adapter::vga, 2, 11 }, DosOptions {}, *pc::dos_directory_name(scratch.path().string()));
    uint16_t asked = 0;
    constexpr uint16_t hook = 0x9000;
    pc.machine->set_rom_handler(hook, [&](Machine&, Registers& r) {
        asked = r.ax;
        r.set_al(3);
        return Return::interrupt_return;
    });
    auto exit = pc.dos->run_program({ "old", "", {}, "" }, [&](Registers& r) {
        pc.machine->set_vector(0x24, { rom_segment, hook });
        auto name = pc.name("DATA.TXT", r);
        name.ax = 0x3D00;
        auto read = with_handle(0x3F00, pc.call(name).ax);
        read.cx = 4;
        pc.files.read_faults = 1;
        pc.call(read);
        ADD_FAILURE() << "the read returned";
    });
    // 3Eh without the three permission bits, 38h, leaves 06h. The handler's 3, Fail on later
    // versions, therefore ends the program here.
    EXPECT_EQ(asked, 0x0602); // no answers marked allowed on DOS 2
    EXPECT_EQ(exit.type, ExitType::critical_error);
}
