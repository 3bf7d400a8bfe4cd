/*
 * Drives an emulated DOS through its register calls and checks the answers both in the returned
 * registers and in machine memory. A call made outside a program uses Pc::outside() registers and
 * runs as the shell. A program is a lambda given to run_program, which receives the entry
 * registers and ends by returning or by issuing 4Ch, 31h or int 20h. Helpers walk the memory block
 * chain from the word DOS publishes and search the DOS segment for its idle code. Several tests
 * compare free memory before and after a run, so the order of allocate, resize and free calls
 * matters in them.
 */
#include "dos_fixture.h"

#include "pc/machine/memory_blocks.h"

#include <gtest/gtest.h>

#include <optional>

using namespace dos_test;

namespace {

// Segment of the shell's PSP. Its memory block header sits one paragraph lower, at 0800h, and this
// is the current PSP whenever no program runs.
constexpr uint16_t shell = 0x0801;

ChainWalk chain(Pc& pc)
{
    // The list of lists comes back in ES:BX, and the word just below it holds the segment of the
    // first memory block. The walk therefore starts where a real program would start it.
    auto list = pc.call(0x5200);
    return walk_chain(pc.memory(), pc.memory().word(list.es, static_cast<uint16_t>(list.bx - 2)), memory_top_segment);
}

std::string text_at(Memory const& memory, uint16_t segment, uint16_t offset, size_t length)
{
    // The length is given, not found by a terminator, so zero bytes inside the range stay in the
    // string and can be compared.
    auto bytes = memory.bytes(segment, offset, length);
    return { bytes.begin(), bytes.end() };
}

// Where a program searching an old DOS finds the critical-error byte: the offset that the
// CMP SS:[flag],0 before an INT 28h names, scanning the DOS segment from 0.
std::optional<uint16_t> searched_critical_error(Memory const& memory, uint16_t segment)
{
    // Starts at 8 because the whole sequence puts eight bytes before the INT, so the offset - 7
    // read cannot wrap to the top of the segment. The counter is 32 bits wide since a 16-bit one
    // would wrap and never end the loop.
    for (uint32_t at = 8; at + 1 < 0x10000; ++at) {
        auto const offset = static_cast<uint16_t>(at);
        // Bytes CD 28 are the INT 28h. Counting back from it, 80 3E at -7 and -6 is the CMP
        // opcode, and the word at -5 is the address it tests.
        if (memory.byte(segment, offset) == 0xCD && memory.byte(segment, static_cast<uint16_t>(offset + 1)) == 0x28
            && memory.byte(segment, static_cast<uint16_t>(offset - 7)) == 0x80
            && memory.byte(segment, static_cast<uint16_t>(offset - 6)) == 0x3E)
            return memory.word(segment, static_cast<uint16_t>(offset - 5));
    }
    return std::nullopt;
}

} // namespace

TEST(Dos, VectorsThroughTheCallsAndTheTable)
{
    Pc pc;
    // A fresh machine points each of these vectors at its own ROM entry.
    for (int vector : { 0x20, 0x21, 0x24, 0x28, 0x2F }) {
        auto const number = static_cast<uint8_t>(vector);
        EXPECT_EQ(pc.machine->vector(number), (FarPointer { rom_segment, rom_vector_entry(number) }));
    }
    auto set = Pc::outside();
    set.ds = 0x1234;
    set.dx = 0x5678;
    // AH=25h sets the vector named in AL from DS:DX. Vector 1Ch lies at 0000:0070, four bytes per
    // entry, and the next check reads it there directly.
    pc.call(0x251C, set);
    EXPECT_EQ(pc.memory().far_pointer(0, 0x1C * 4), (FarPointer { 0x1234, 0x5678 }));
    // The opposite direction: set through the machine, read back through 35h, which answers in
    // ES:BX.
    pc.machine->set_vector(0x1B, { 0x4321, 0x0010 });
    auto got = pc.call(0x351B);
    EXPECT_EQ(got.es, 0x4321);
    EXPECT_EQ(got.bx, 0x0010);

    // The defaults: int 28h returns, int 24h answers Fail, int 2Fh leaves AL as it was.
    auto idle = Pc::outside();
    pc.machine->interrupt(0x28, idle);
    auto critical = Pc::outside();
    pc.machine->interrupt(0x24, critical);
    // AL=3 is the Fail answer of a critical-error handler.
    EXPECT_EQ(critical.al(), 3);
    auto multiplex = Pc::outside();
    multiplex.ax = 0xC000;
    pc.machine->interrupt(0x2F, multiplex);
    EXPECT_EQ(multiplex.ax, 0xC000);
}

TEST(Dos, VersionAndTheCallsAnsweredFromItsData)
{
    Pc pc;
    auto version = pc.call(0x3000);
    // AL holds the major version and AH the minor one, so 5.0 reads as 0005h.
    EXPECT_EQ(version.ax, 0x0005);
    EXPECT_EQ(version.bh(), 0xFF);
    EXPECT_EQ(version.bl(), 0);
    EXPECT_EQ(version.cx, 0);
    EXPECT_FALSE(pc.call(0x3000).carry());

    Pc old(MachineOptions { Adapter::vga, 3, 30 });
    // Version 3.30 keeps its minor number in binary: 30 is 1Eh in AH, with 3 in AL.
    EXPECT_EQ(old.call(0x3000).ax, 0x1E03);

    auto list = pc.call(0x5200);
    EXPECT_EQ(list.es, dos_segment);
    EXPECT_EQ(list.bx, list_of_lists_offset);
    EXPECT_EQ(pc.call(0x5100).bx, shell);
    EXPECT_EQ(pc.call(0x6200).bx, shell);
    auto dta = pc.call(0x2F00);
    // Until 1Ah moves it, the disk transfer area is at offset 80h of the current PSP.
    EXPECT_EQ((FarPointer { dta.es, dta.bx }), (FarPointer { shell, 0x0080 }));
    auto set = Pc::outside();
    set.ds = 0x2000;
    set.dx = 0x0040;
    pc.call(0x1A00, set);
    dta = pc.call(0x2F00);
    EXPECT_EQ((FarPointer { dta.es, dta.bx }), (FarPointer { 0x2000, 0x0040 }));

    auto swap = Pc::outside();
    swap.dx = 1;
    // 3302h exchanges the break flag: it stores DL=1 and returns the old value, 0. The 3300h after
    // it then reads the new 1.
    EXPECT_EQ(pc.call(0x3302, swap).dl(), 0);
    EXPECT_EQ(pc.call(0x3300).dl(), 1);

    // The two halves combine to 7F00h, a function this DOS does not answer. It fails with carry
    // set and error 1, invalid function.
    auto unknown = pc.call(0x0F00 | 0x7000);
    EXPECT_TRUE(unknown.carry());
    EXPECT_EQ(unknown.ax, 1);
}

TEST(Dos, InDosAndTheCriticalErrorByteBeforeIt)
{
    // Both versions keep the critical-error byte directly below InDOS, and neither carries the
    // idle code.
    std::pair<int, int> const versions[] = { { 5, 0 }, { 3, 10 } };
    for (auto [major, minor] : versions) {
        Pc pc(MachineOptions { Adapter::vga, static_cast<uint8_t>(major), static_cast<uint8_t>(minor) });
        auto address = pc.call(0x3400);
        EXPECT_EQ(address.es, dos_segment);
        // The address from 34h stays good for the life of the machine, so the test reads the same
        // byte again after changing the flag through the dos object.
        EXPECT_EQ(pc.memory().byte(address.es, address.bx), 0);
        pc.dos->set_in_dos(1);
        EXPECT_EQ(pc.memory().byte(address.es, address.bx), 1);
        pc.dos->set_critical_error(1);
        EXPECT_EQ(pc.memory().byte(address.es, static_cast<uint16_t>(address.bx - 1)), 1);
        // A newer DOS has no code pattern to search.
        EXPECT_EQ(searched_critical_error(pc.memory(), address.es), std::nullopt) << major << "." << minor;
    }
}

TEST(Dos, OldDosCarriesTheIdleCodeThatNamesItsCriticalErrorByte)
{
    // 3.0 carries the code pattern, and its critical-error byte is one below InDOS.
    Pc three(MachineOptions { Adapter::vga, 3, 0 });
    auto address = three.call(0x3400);
    auto found = searched_critical_error(three.memory(), address.es);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, address.bx - 1);
    EXPECT_EQ(three.dos->critical_error_offset(), address.bx - 1);
    // The CMP is SS:-prefixed and followed by a short JNZ over the INT 28h.
    uint16_t const int28 = dos_data::idle_code + 8;
    EXPECT_EQ(three.memory().byte(dos_segment, int28 - 8), 0x36);
    EXPECT_EQ(three.memory().byte(dos_segment, int28 - 2), 0x75);

    Pc two(MachineOptions { Adapter::vga, 2, 11 });
    address = two.call(0x3400);
    found = searched_critical_error(two.memory(), address.es);
    ASSERT_TRUE(found.has_value());
    // In 2.11 the byte follows InDOS instead of preceding it, so a program cannot take BX - 1
    // there and has to rely on the search.
    EXPECT_EQ(*found, address.bx + 1);
    two.dos->set_critical_error(1);
    EXPECT_EQ(two.memory().byte(address.es, static_cast<uint16_t>(address.bx + 1)), 1);

    // The same 3.0 as above, but with the option off no idle code is laid down and the search
    // comes back empty.
    Pc bare(MachineOptions { Adapter::vga, 3, 0 }, DosOptions { false });
    EXPECT_EQ(searched_critical_error(bare.memory(), dos_segment), std::nullopt);
}

TEST(Dos, NewMachineChainHasDosTheShellAndAbout600KiBFree)
{
    Pc pc;
    auto walk = chain(pc);
    ASSERT_TRUE(walk.sound()) << walk.damage;
    // In chain order: DOS itself, the shell's PSP, the shell's environment and the free rest.
    ASSERT_EQ(walk.blocks.size(), 4u);
    auto const& dos = walk.blocks[0];
    EXPECT_EQ(dos.owner, block_owner::dos);
    // Offset 8 of a block header is its name field.
    EXPECT_EQ(text_at(pc.memory(), dos.segment, 8, 2), "SD");
    // A PSP block owns itself: its owner field equals its own data segment, one paragraph above
    // the header.
    EXPECT_EQ(walk.blocks[1].owner, walk.blocks[1].data());
    EXPECT_EQ(walk.blocks[1].data(), shell);
    EXPECT_EQ(pc.memory().word(shell, 0x16), shell); // its own parent
    // Word 2Ch of a PSP is the segment of its environment, here the block that follows the shell.
    EXPECT_EQ(pc.memory().word(shell, 0x2C), walk.blocks[2].data());
    EXPECT_EQ(walk.blocks[2].owner, shell);
    auto const& rest = walk.blocks[3];
    EXPECT_TRUE(rest.last);
    EXPECT_EQ(rest.owner, block_owner::free);
    EXPECT_EQ(rest.end(), memory_top_segment);
    // Sizes are in paragraphs of 16 bytes, so the free block must be between 38080 and 40000
    // paragraphs.
    EXPECT_GE(rest.size * 16u, 595u * 1024);
    EXPECT_LE(rest.size * 16u, 625u * 1024);
    // The standard handles of the shell: CON, CON, CON, AUX, PRN, then none.
    EXPECT_EQ(text_at(pc.memory(), shell, 0x18, 6), std::string("\x01\x01\x01\x00\x02\xFF", 6));
}

TEST(Dos, LoadedProgramGetsItsEnvironmentPspAndTheLargestBlock)
{
    Pc pc({}, {}, "\\WORK");
    // Taken before the load, so that the last check can tell whether the program gave back all it
    // used.
    auto before = chain(pc).blocks.back();
    bool ran = false;
    auto exit = pc.dos->run_program({ "zen", " /x", { "A=1", "PATH=C:\\BIN" }, "" }, [&](Registers& r) {
        // Checks inside the lambda would be skipped silently if the program were not started, so
        // the test records that it was.
        ran = true;
        auto& memory = pc.memory();
        uint16_t const psp = r.cs;
        EXPECT_EQ(r.ds, psp);
        EXPECT_EQ(r.ss, psp);
        EXPECT_EQ(r.ip, 0x0100);
        EXPECT_EQ(memory.word(r.ss, r.sp), 0); // a RET reaches PSP:0000
        EXPECT_EQ(pc.call(0x6200, r).bx, psp);
        auto dta = pc.call(0x2F00, r);
        EXPECT_EQ((FarPointer { dta.es, dta.bx }), (FarPointer { psp, 0x0080 }));

        // Stored low byte first, the word 20CDh is the bytes CD 20, an INT 20h. Together with the
        // zero word on the stack, a plain RET ends the program.
        EXPECT_EQ(memory.word(psp, 0x00), 0x20CD);
        EXPECT_EQ(memory.word(psp, 0x16), shell);
        // The command tail is a count, the text and a carriage return. The count is 3 for " /x"
        // and leaves the return out.
        EXPECT_EQ(text_at(memory, psp, 0x80, 5), std::string("\x03 /x\r"));
        EXPECT_EQ(text_at(memory, psp, 0x18, 6), std::string("\x01\x01\x01\x00\x02\xFF", 6));
        EXPECT_EQ(text_at(memory, psp, 0x0100, 3), "zen"); // the tag
        uint16_t const environment = memory.word(psp, 0x2C);
        // Each string ends in a zero and another zero ends the list. A word 0001h follows, then
        // the full path of the program. The array's own terminator serves as the zero after the
        // path, which is why sizeof is used whole.
        char const environment_bytes[] = "A=1\0PATH=C:\\BIN\0\0\x01\0C:\\WORK\\ZEN.COM";
        std::string const expected(environment_bytes, sizeof environment_bytes);
        EXPECT_EQ(text_at(memory, environment, 0, expected.size()), expected);

        auto walk = chain(pc);
        // A failed ASSERT leaves only the lambda, and the test body goes on after run_program.
        ASSERT_TRUE(walk.sound());
        auto const& program = walk.blocks.back();
        EXPECT_EQ(program.data(), psp);
        EXPECT_EQ(program.owner, psp);
        EXPECT_TRUE(program.last);
        // PSP word 02h is the first segment past the program's block. For the last block in the
        // chain that is the top of memory.
        EXPECT_EQ(memory.word(psp, 0x02), program.end()); // top of memory
        // The name in the header is padded with zeros to eight bytes, so the comparison needs an
        // explicit length.
        EXPECT_EQ(text_at(memory, program.segment, 8, 8), std::string("ZEN\0\0\0\0\0", 8));
        EXPECT_EQ(walk.blocks[walk.blocks.size() - 2].owner, psp); // the environment
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(exit.load_error, pc::DosError::None);
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(exit.type, ExitType::normal);
    EXPECT_EQ(pc.dos->current_psp(), shell);
    // Returning ended it: its blocks are free again, and joined back into one when next asked.
    auto ask = Pc::outside();
    // FFFFh paragraphs can never be had. The call is meant to fail, because the failure reports
    // the largest free block in BX.
    ask.bx = 0xFFFF;
    auto largest = pc.call(0x4800, ask);
    EXPECT_TRUE(largest.carry());
    EXPECT_EQ(largest.bx, before.size);
}

TEST(Dos, BlocksThroughAllocateResizeFreeAndExit)
{
    Pc pc;
    auto exit = pc.dos->run_program({ "blocks", "", {}, "" }, [&](Registers& r) {
        uint16_t const psp = r.cs;
        // Works on a copy of the entry registers, so no request disturbs the stack or segments the
        // program will end with.
        auto ask = [&](uint16_t ax, uint16_t bx, uint16_t es = 0) {
            Registers q = r;
            q.bx = bx;
            q.es = es;
            return pc.call(ax, q);
        };
        // The program holds everything: nothing to allocate.
        auto none = ask(0x4800, 0x10);
        EXPECT_TRUE(none.carry());
        EXPECT_EQ(none.ax, 8);
        EXPECT_EQ(none.bx, 0);

        // Cuts the program to 1000h paragraphs. What it releases becomes the free space that the
        // following steps measure.
        ASSERT_FALSE(ask(0x4A00, 0x1000, psp).carry());
        auto largest = ask(0x4800, 0xFFFF);
        EXPECT_EQ(largest.ax, 8);
        uint16_t const free_size = largest.bx;
        EXPECT_GT(free_size, 0x8000);

        auto block = ask(0x4800, 0x0200);
        ASSERT_FALSE(block.carry());
        // The new header takes the paragraph at psp + 1000h, directly after the program, and the
        // data starts one further on.
        EXPECT_EQ(block.ax, psp + 0x1000 + 1);
        // An allocation costs its size plus one paragraph for the header of the block split off:
        // 200h + 1 = 201h.
        EXPECT_EQ(ask(0x4800, 0xFFFF).bx, free_size - 0x0201);
        auto walk = chain(pc);
        // The last block is the free remainder, so the new one is next to last.
        EXPECT_EQ(walk.blocks[walk.blocks.size() - 2].owner, psp);

        // Grows in place over the free block after it, and says how far it could have.
        EXPECT_FALSE(ask(0x4A00, 0x0400, block.ax).carry());
        auto too_far = ask(0x4A00, 0xF000, block.ax);
        EXPECT_TRUE(too_far.carry());
        EXPECT_EQ(too_far.ax, 8);
        // The most this block could grow to is the whole space it was cut from, since joining with
        // its neighbour also wins back that block's header.
        EXPECT_EQ(too_far.bx, free_size);
        EXPECT_FALSE(ask(0x4A00, 0x0100, block.ax).carry());
        EXPECT_EQ(ask(0x4800, 0xFFFF).bx, free_size - 0x0101);

        // One paragraph off the data segment names no block header, which gives error 9, invalid
        // memory block address.
        auto bad = ask(0x4900, 0, block.ax + 1);
        EXPECT_TRUE(bad.carry());
        EXPECT_EQ(bad.ax, 9);
        EXPECT_EQ(ask(0x4A00, 0x10, 0x1234).ax, 9);
        EXPECT_FALSE(ask(0x4900, 0, block.ax).carry());
        EXPECT_EQ(ask(0x4800, 0xFFFF).bx, free_size);

        // A block left allocated at the exit is freed with the program.
        ASSERT_FALSE(ask(0x4800, 0x0300).carry());
        // 4Ch does not come back to the lambda: control goes straight to the caller of
        // run_program, so the failure line after the call is reached only if that breaks.
        Registers end = r;
        end.ax = 0x4C07;
        pc.call(end);
        ADD_FAILURE() << "4Ch returned";
    });
    EXPECT_EQ(exit.code, 7);
    EXPECT_EQ(exit.type, ExitType::normal);
    auto walk = chain(pc);
    // Blocks 0 to 2 are DOS, the shell and its environment. The loop allows several free blocks
    // after them, as freed neighbours need not be joined yet.
    for (size_t i = 3; i < walk.blocks.size(); ++i)
        EXPECT_EQ(walk.blocks[i].owner, block_owner::free);
    auto code = pc.call(0x4D00);
    // 4Dh returns the exit code in AL and the way of ending in AH, which is 0 for a normal end.
    EXPECT_EQ(code.ax, 0x0007);
}

TEST(Dos, KeepResizesThePspBlockAndKeepsEveryBlock)
{
    Pc pc;
    uint16_t extra = 0, environment = 0;
    // Set before the load, so this is the value to be restored. The program later replaces it with
    // 5678h, which must not outlive it.
    pc.machine->set_vector(0x24, { rom_segment, 0x1234 });
    auto exit = pc.dos->run_program({ "tsr", "", {}, "" }, [&](Registers& r) {
        environment = pc.memory().word(r.cs, 0x2C);
        Registers shrink = r;
        shrink.es = r.cs;
        // Without this the program would hold all memory and the allocation below would fail.
        shrink.bx = 0x0100;
        pc.call(0x4A00, shrink);
        Registers more = r;
        more.bx = 0x20;
        extra = pc.call(0x4800, more).ax;
        pc.machine->set_vector(0x24, { rom_segment, 0x5678 });
        Registers keep = r;
        // DX is the number of paragraphs to keep, so the PSP block goes from 100h down to 40h.
        // AL=1 in the call is the exit code.
        keep.dx = 0x0040;
        pc.call(0x3101, keep);
    });
    EXPECT_TRUE(exit.resident());
    EXPECT_EQ(exit.code, 1);
    EXPECT_EQ(pc.dos->current_psp(), shell);
    // int 24h as it was when the program was loaded.
    EXPECT_EQ(pc.machine->vector(0x24), (FarPointer { rom_segment, 0x1234 }));
    auto walk = chain(pc);
    ASSERT_TRUE(walk.sound());
    // Finds a block by its data segment and returns a copy, or a default block if none starts
    // there.
    auto owned = [&](uint16_t data) {
        for (auto const& block : walk.blocks)
            if (block.data() == data)
                return block;
        return MemoryBlock {};
    };
    EXPECT_EQ(owned(exit.psp).size, 0x0040);
    EXPECT_EQ(owned(exit.psp).owner, exit.psp);
    EXPECT_EQ(owned(environment).owner, exit.psp);
    EXPECT_EQ(owned(extra).owner, exit.psp);
    // 4Dh reports type 3 for a program that stayed resident.
    EXPECT_EQ(pc.call(0x4D00).ah(), 3);

    // The next program loads into what is left.
    auto second = pc.dos->run_program({ "two", "", {}, "" }, [&](Registers& r) { EXPECT_GT(r.cs, extra); });
    EXPECT_EQ(second.load_error, pc::DosError::None);
}

TEST(Dos, DamagedChainAndNoRoomAreReported)
{
    Pc pc;
    pc.dos->run_program({ "hog", "", {}, "" }, [&](Registers& r) {
        // The program holds all memory, so a program it starts finds no room.
        auto child = pc.dos->run_program({ "child", "", {}, "" }, [](Registers&) { ADD_FAILURE() << "ran"; });
        EXPECT_EQ(child.load_error, pc::DosError::InsufficientMemory);
        // A failed load must leave the parent as the current program.
        EXPECT_EQ(pc.dos->current_psp(), r.cs);
    });

    auto walk = chain(pc);
    // Overwrites the signature byte of the last header. The blocks before it stay intact, but the
    // chain can no longer be walked to its end.
    pc.memory().set_byte(walk.blocks.back().segment, 0, 'X');
    auto ask = Pc::outside();
    ask.bx = 0x10;
    auto allocate = pc.call(0x4800, ask);
    EXPECT_TRUE(allocate.carry());
    EXPECT_EQ(allocate.ax, 7);
    // The shell's environment is itself a sound block, yet freeing or resizing it must fail with 7
    // because the chain as a whole is damaged.
    ask.es = walk.blocks[2].data();
    EXPECT_EQ(pc.call(0x4900, ask).ax, 7);
    EXPECT_EQ(pc.call(0x4A00, ask).ax, 7);
    // 59h still reports the error of the last failed call.
    EXPECT_EQ(pc.call(0x5900).ax, 7);
    auto load = pc.dos->run_program({ "late", "", {}, "" }, [](Registers&) { ADD_FAILURE() << "ran"; });
    EXPECT_EQ(load.load_error, pc::DosError::MemoryBlocksDestroyed);
}

TEST(Dos, ChildInheritsTheEnvironmentAndEndsBackInItsParent)
{
    Pc pc;
    pc.dos->run_program({ "parent", "", { "X=1" }, "C:\\P.EXE" }, [&](Registers& parent) {
        Registers shrink = parent;
        // The child needs memory to load into, so the parent first gives back what lies above
        // 1000h paragraphs.
        shrink.bx = 0x1000;
        ASSERT_FALSE(pc.call(0x4A00, shrink).carry());
        auto child = pc.dos->run_program({ "child", "", {}, "" }, [&](Registers& r) {
            EXPECT_EQ(pc.memory().word(r.cs, 0x16), parent.cs);
            uint16_t const environment = pc.memory().word(r.cs, 0x2C);
            // The child names no strings of its own and gets the parent's X=1, followed by the end
            // of the list and the start of the count word.
            EXPECT_EQ(text_at(pc.memory(), environment, 0, 6), std::string("X=1\0\0\x01", 6));
            Registers end = r;
            pc.machine->interrupt(0x20, end);
        });
        EXPECT_EQ(child.load_error, pc::DosError::None);
        EXPECT_EQ(pc.dos->current_psp(), parent.cs);
        // Ending the child also puts the transfer area back into the parent's PSP.
        auto dta = pc.call(0x2F00, parent);
        EXPECT_EQ(dta.es, parent.cs);
    });
    EXPECT_EQ(pc.dos->current_psp(), shell);
}

TEST(Dos, ExtendedErrorSavedAndPutBack)
{
    Pc pc;
    // 5D06h returns the DOS data area in DS:SI.
    auto area = pc.call(0x5D06);
    EXPECT_FALSE(area.carry());
    auto address = pc.call(0x3400);
    EXPECT_EQ(area.ds, address.es);
    EXPECT_EQ(area.si + 1, address.bx); // critical-error byte first, then InDOS

    pc.call(0x7F00); // fails: invalid function
    auto saved = pc.call(0x5900);
    EXPECT_EQ(saved.ax, 1);
    auto missing = pc.name("NOFILE.$$$");
    // Opening a missing file replaces the last error with 2, so a later answer of 1 can only come
    // from the restored list.
    missing.ax = 0x3D00;
    EXPECT_EQ(pc.call(missing).ax, 2);

    // 5D0Ah takes the 59h registers back from an 11-word list.
    auto& memory = pc.memory();
    uint16_t const list = 0x0400;
    // AX, BX and CX are the first three words of the list. The rest is left as it is, since the
    // checks below look at no other registers.
    memory.set_word(scratch_segment, list + 0, saved.ax);
    memory.set_word(scratch_segment, list + 2, saved.bx);
    memory.set_word(scratch_segment, list + 4, saved.cx);
    auto put_back = Pc::outside();
    put_back.dx = list;
    EXPECT_FALSE(pc.call(0x5D0A, put_back).carry());
    auto again = pc.call(0x5900);
    EXPECT_EQ(again.ax, 1);
    EXPECT_EQ(again.bx, saved.bx);
    EXPECT_EQ(again.ch(), saved.ch());
}
