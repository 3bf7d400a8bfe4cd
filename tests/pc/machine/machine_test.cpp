/*
 * Tests the bare machine underneath BIOS and DOS: memory bounds, interrupt dispatch, the interrupt
 * controller and the block chain. Handlers are C++ functions registered for an address, and an
 * interrupt reaches them through the vector held in machine memory. A test therefore registers a
 * handler and sets the vector before it raises anything. Hardware events come from a scripted
 * board or from raise(), and are delivered when the machine waits or services interrupts.
 */
#include "pc/machine/machine.h"
#include "pc/machine/memory_blocks.h"

#include "support/scripted_board.h"

#include <gtest/gtest.h>

#include <vector>

using namespace pc::machine;

namespace {

// Memory, board and machine without BIOS or DOS. The machine is built from the first two, so they
// must stay declared before it. The caller's registers carry a stack of their own, as each
// interrupt pushes a frame there.
struct Bare {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(memory_size);
    test_support::ScriptedBoard board;
    Machine machine { bytes, board };
    Registers caller;

    Bare()
    {
        caller.ss = 0x2000;
        caller.sp = 0x0400;
    }
};

constexpr uint16_t program_psp = 0x3000;

// Lays down what a loaded program looks like: a header one paragraph below the segment, owned by
// that segment, and the tag in the image. The block spans 100h paragraphs, or 1000h bytes, so
// offsets such as 0200h fall inside it.
void make_program(Machine& machine, uint16_t segment, char const* tag)
{
    write_block(machine.memory(), { static_cast<uint16_t>(segment - 1), segment, 0x100, false });
    machine.tag_program(segment, tag);
}

} // namespace

TEST(Memory, AccessPastOneMebibyteIsAFault)
{
    std::vector<uint8_t> bytes(memory_size);
    Memory memory(bytes);
    // FFFF:000E is linear FFFFEh, the last whole word of the mebibyte.
    memory.set_word(0xFFFF, 0x000E, 0x1234);
    EXPECT_EQ(memory.word(0xFFFF, 0x000E), 0x1234);
    EXPECT_EQ(bytes[0xFFFFE], 0x34);
    // Linear 100000h: the address is refused instead of wrapping round to 0.
    EXPECT_THROW(memory.byte(0xFFFF, 0x0010), MachineFault);
    // The first byte, at FFFFFh, still exists, but the second does not, so the whole access fails.
    EXPECT_THROW(memory.word(0xFFFF, 0x000F), MachineFault);
    // FFFF0h plus 20h bytes runs 10h past the end.
    EXPECT_THROW(memory.bytes(0xF000, 0xFFF0, 0x20), MachineFault);
    std::vector<uint8_t> small(1000);
    EXPECT_THROW(Memory { small }, MachineFault);
}

TEST(Machine, FarAddressWithoutHandlerIsAFaultNamingIt)
{
    Bare bare;
    // The vector is valid as data, but no handler is registered for the address. The fault has to
    // name both the address and the interrupt that led there.
    bare.machine.set_vector(0x16, { 0x1234, 0x0010 });
    try {
        bare.machine.interrupt(0x16, bare.caller);
        FAIL() << "no fault";
    } catch (MachineFault const& fault) {
        EXPECT_STREQ(fault.what(), "machine fault: no handler at 1234:0010 (int 16h)");
    }
}

TEST(Machine, HooksChainThroughTheAddressesTheySaved)
{
    Bare bare;
    auto& machine = bare.machine;
    std::vector<std::string> calls;
    machine.set_rom_handler(rom_vector_entry(0x16), [&](Machine&, Registers& r) {
        calls.push_back("rom");
        r.ax = 0x1E61;
        r.set_zero(false);
        return Return::far_return_2;
    });
    // Must come before the loop, because the first copy saves whatever is in the vector as its
    // next link.
    machine.set_vector(0x16, { rom_segment, rom_vector_entry(0x16) });
    // Two copies of one program, each saving the vector it replaced in its own memory.
    for (uint16_t segment : { program_psp, uint16_t { program_psp + 0x200 } }) {
        make_program(machine, segment, "COUNTER");
        // Each copy saves the current vector and then replaces it. The copy at 3200h thus saves
        // the address of the one at 3000h, which saved the ROM entry.
        machine.memory().set_far_pointer(segment, 0x200, machine.vector(0x16));
        machine.set_vector(0x16, { segment, 0x0180 });
    }
    // One registration serves both copies, since it goes by tag and offset. CS tells the handler
    // which copy runs, and so which counter and saved vector to use.
    machine.set_program_handler("COUNTER", 0x0180, [&](Machine& m, Registers& r) {
        auto count = m.memory().word(r.cs, 0x204);
        m.memory().set_word(r.cs, 0x204, static_cast<uint16_t>(count + 1));
        calls.push_back(std::to_string(r.cs));
        m.call_handler(m.memory().far_pointer(r.cs, 0x200), r);
        return Return::far_return_2;
    });

    auto before = bare.caller;
    // Set beforehand so that the ROM handler's clearing of it can be seen in the caller.
    bare.caller.set_zero(true);
    machine.interrupt(0x16, bare.caller);
    // The copy installed last runs first, and the ROM comes at the end.
    EXPECT_EQ(calls, (std::vector<std::string> { std::to_string(program_psp + 0x200), std::to_string(program_psp), "rom" }));
    EXPECT_EQ(machine.memory().word(program_psp, 0x204), 1);
    EXPECT_EQ(machine.memory().word(program_psp + 0x200, 0x204), 1);
    EXPECT_EQ(bare.caller.ax, 0x1E61);
    EXPECT_FALSE(bare.caller.zero()) << "RETF 2 hands back the handler's flags";
    EXPECT_EQ(bare.caller.sp, before.sp);
    EXPECT_EQ(bare.caller.cs, before.cs);
}

TEST(Machine, ReturnKindsAndTheFrame)
{
    Bare bare;
    auto& machine = bare.machine;
    uint16_t seen_flags = 0;
    machine.set_rom_handler(0x0010, [&](Machine& m, Registers& r) {
        seen_flags = r.flags;
        // The interrupt pushes flags, CS and IP in that order, so IP is on top with CS two bytes
        // above.
        EXPECT_EQ(m.memory().word(r.ss, r.sp), 0x0123) << "IP on top of the frame";
        EXPECT_EQ(m.memory().word(r.ss, static_cast<uint16_t>(r.sp + 2)), 0x4567);
        // Changes only the live flags. The interrupt return pops the saved ones over them, and the
        // change is lost.
        r.set_carry(true);
        return Return::interrupt_return;
    });
    machine.set_rom_handler(0x0020, [](Machine&, Registers& r) {
        r.set_carry(true);
        return Return::far_return;
    });
    machine.set_vector(0x13, { rom_segment, 0x0010 });
    machine.set_vector(0x25, { rom_segment, 0x0020 });
    bare.caller.cs = 0x4567;
    bare.caller.ip = 0x0123;
    bare.caller.set_interrupts_enabled(true);

    machine.interrupt(0x13, bare.caller);
    EXPECT_FALSE(seen_flags & flag::interrupt) << "INT clears IF";
    EXPECT_FALSE(bare.caller.carry()) << "IRET brings back the caller's flags";
    EXPECT_TRUE(bare.caller.interrupts_enabled());
    EXPECT_EQ(bare.caller.sp, 0x0400);

    machine.interrupt(0x25, bare.caller);
    EXPECT_TRUE(bare.caller.carry());
    // The interrupt pushed six bytes and the far return popped four: 0400h - 6 + 4 = 03FEh. The
    // saved flags word is still there, without the carry the handler set.
    EXPECT_EQ(bare.caller.sp, 0x03FE) << "the flags word stays on the stack";
    EXPECT_EQ(machine.memory().word(bare.caller.ss, bare.caller.sp) & flag::carry, 0);
}

TEST(Machine, AnInterruptLevelWithoutEndOfInterruptBlocksItself)
{
    Bare bare;
    auto& machine = bare.machine;
    int ticks = 0;
    bool acknowledge = false;
    machine.set_rom_handler(rom_vector_entry(8), [&](Machine& m, Registers&) {
        ++ticks;
        if (acknowledge)
            m.out(0x20, 0x20);
        return Return::interrupt_return;
    });
    machine.set_vector(8, { rom_segment, rom_vector_entry(8) });
    bare.caller.set_interrupts_enabled(true);
    // Queues three ticks on the board, and each wait below takes one of them.
    bare.board.tick(3);

    machine.wait_for_event(bare.caller);
    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(machine.irq_in_service(0));
    // The second tick arrives but is only recorded as a request, because the first has not been
    // ended.
    machine.wait_for_event(bare.caller);
    EXPECT_EQ(ticks, 1) << "IRQ0 stays blocked until its end of interrupt";
    // Ends the first tick by hand. From here the handler ends its own, which makes three ends in
    // total.
    machine.out(0x20, 0x20);
    acknowledge = true;
    machine.service_interrupts(bare.caller);
    EXPECT_EQ(ticks, 2);
    machine.wait_for_event(bare.caller);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(machine.end_of_interrupt_count(0), 3);
    // The board has nothing left to deliver, so waiting would last for ever and the machine
    // reports a halt.
    EXPECT_THROW(machine.wait_for_event(bare.caller), Halted);
}

// A process that attaches the machine's memory finds the controller as the first one left it:
// a level in service blocks its interrupts, a masked level waits, and port 61h reads back.
TEST(Machine, TheControllersRegistersAreMachineMemory)
{
    Bare first;
    test_support::ScriptedBoard board;
    // Two machines over the same bytes, each with its own board, stand in for two processes.
    Machine attached(first.bytes, board);
    int ticks = 0;
    attached.set_rom_handler(rom_vector_entry(8), [&](Machine&, Registers&) {
        ++ticks;
        return Return::interrupt_return;
    });
    attached.set_vector(8, { rom_segment, rom_vector_entry(8) });
    first.caller.set_interrupts_enabled(true);

    // Bit 0 of the mask register at port 21h holds back IRQ0.
    first.machine.out(0x21, 0x01);
    EXPECT_EQ(attached.in(0x21), 0x01);
    attached.raise({ HardwareEvent::Kind::tick, 0, {} });
    attached.service_interrupts(first.caller);
    EXPECT_EQ(ticks, 0) << "masked in the other process";
    // The request raised while masked was kept, so unmasking is enough and no new tick is raised.
    first.machine.out(0x21, 0x00);
    attached.service_interrupts(first.caller);
    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(first.machine.irq_in_service(0)) << "not acknowledged";
    attached.raise({ HardwareEvent::Kind::tick, 0, {} });
    attached.service_interrupts(first.caller);
    EXPECT_EQ(ticks, 1);
    // The end of interrupt comes from the machine that did not run the handler, and still releases
    // the waiting tick in the other.
    first.machine.out(0x20, 0x20);
    attached.service_interrupts(first.caller);
    EXPECT_EQ(ticks, 2);
}

TEST(MemoryBlocks, WalkRefusesDamage)
{
    Bare bare;
    auto& memory = bare.machine.memory();
    // The next header is at segment + 1 + size: 1000h + 1 + 0FFFh = 2000h, where the second block
    // is written.
    write_block(memory, { 0x1000, 0x0008, 0x0FFF, false });
    write_block(memory, { 0x2000, 0x0000, 0x7FFF, true });
    auto walk = walk_chain(memory, 0x1000, memory_top_segment);
    ASSERT_TRUE(walk.sound()) << walk.damage;
    EXPECT_EQ(walk.blocks.size(), 2u);
    EXPECT_EQ(walk.blocks[1].end(), 0xA000u);

    memory.set_byte(0x2000, 0, 'X');
    EXPECT_EQ(walk_chain(memory, 0x1000, memory_top_segment).damage, "memory control block at 2000h is damaged");
    // One paragraph more than before: 2000h + 1 + 8000h = A001h, just over the A000h limit.
    write_block(memory, { 0x2000, 0x0000, 0x8000, true });
    EXPECT_EQ(walk_chain(memory, 0x1000, memory_top_segment).damage,
        "memory control block at 2000h reaches past the end of memory");
    // A chain of empty blocks that never ends is cut off by the step limit.
    for (uint16_t s = 0x1000; s < 0x1100; ++s)
        write_block(memory, { s, 0, 0, false });
    EXPECT_FALSE(walk_chain(memory, 0x1000, memory_top_segment, 100).sound());
}
