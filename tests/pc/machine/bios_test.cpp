/*
 * Drives the BIOS through software interrupts, scan codes and port accesses, then checks the
 * registers, vectors and data area that result. Each test builds its own BiosMachine, so nothing
 * carries over between them. BIOS state lives in the machine's bytes, so two tests put a second
 * Machine and Bios over the same bytes and expect it to see what the first left.
 */
#include "pc/machine/bios.h"
#include "pc/machine/bios_storage.h"

#include "support/bios_machine.h"

#include <gtest/gtest.h>

using namespace pc::machine;
using test_support::BiosMachine;

TEST(Bios, NewMachineHasEveryBiosVectorOnAHandler)
{
    BiosMachine pc;
    for (int vector : { 0x05, 0x08, 0x09, 0x0A, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
             0x19, 0x1A, 0x1B, 0x1C, 0x25, 0x26 }) {
        auto at = pc.machine.vector(static_cast<uint8_t>(vector));
        EXPECT_EQ(at, (FarPointer { rom_segment, rom_vector_entry(static_cast<uint8_t>(vector)) })) << vector;
        EXPECT_NE(pc.machine.resolve(at), nullptr) << vector;
    }
    // Vector 1Eh points at the diskette parameter table rather than at code, so it is read as data
    // instead of being resolved to a handler.
    EXPECT_EQ(pc.machine.memory().byte(rom_segment, pc.machine.vector(0x1E).offset + 4), 18)
        << "sectors per track";
    EXPECT_EQ(pc.call(0x11, 0).ax, pc.bda_word(bda::equipment));
    EXPECT_EQ(pc.call(0x12, 0).ax, 640);
    EXPECT_EQ(pc.bda_word(bda::keyboard_start), 0x1E);
    EXPECT_EQ(pc.bda_word(bda::keyboard_end), 0x3E);
    EXPECT_EQ(pc.bda_byte(bda::keyboard_flags_3), 0x10) << "a 101-key keyboard";
}

TEST(Bios, AttachingProcessBindsTheHandlersAndChangesNothing)
{
    BiosMachine pc;
    pc.scan({ 0x1E }, "a");
    // Copied after the key arrives, so the comparison also covers a keyboard buffer that is not
    // empty.
    auto before = pc.bytes;
    test_support::ScriptedBoard board;
    Machine second(pc.bytes, board);
    Bios attached(second);
    EXPECT_EQ(pc.bytes, before);
    Registers r;
    r.ss = 0x2000;
    r.sp = 0x0400;
    r.ax = 0x0000;
    second.interrupt(0x16, r);
    // Scan code 1Eh in AH and 'a' (61h) in AL: the key typed on the first machine is read through
    // the second.
    EXPECT_EQ(r.ax, 0x1E61);
    EXPECT_EQ(attached.key_bytes(), "a") << "the bytes are kept in machine memory";
}

TEST(Bios, IdleDevicesAnswerAtOnce)
{
    BiosMachine pc;
    auto reset = pc.call(0x13, 0x0000);
    EXPECT_FALSE(reset.carry());
    EXPECT_EQ(reset.ah(), 0);
    auto read = pc.call(0x13, 0x0201);
    EXPECT_TRUE(read.carry());
    EXPECT_EQ(read.ah(), 0x80);
    // Bit 7 of AH is the serial time-out flag; the other status bits are masked off.
    EXPECT_EQ(pc.call(0x14, 0x0300).ah() & 0x80, 0x80);
    EXPECT_EQ(pc.call(0x17, 0x0200).ah(), 0x90);
    EXPECT_EQ(pc.call(0x17, 0x0041).ah(), 0x90);
    pc.call(0x05, 0);
    EXPECT_EQ(pc.machine.memory().byte(0x0050, 0), 0);

    // Absolute disk access leaves the flags word on the stack, as DOS does.
    Registers r;
    r.ss = pc.caller.ss;
    r.sp = pc.caller.sp;
    r.ax = 0x0002;
    pc.machine.interrupt(0x25, r);
    EXPECT_EQ(r.sp, pc.caller.sp - 2);
    EXPECT_TRUE(r.carry());
}

TEST(Bios, SystemPortRecordsWritesAndReadsBackTheLast)
{
    BiosMachine pc;
    uint8_t value = pc.machine.in(0x61);
    pc.machine.out(0x61, static_cast<uint8_t>(value | 0x80));
    pc.machine.out(0x61, value);
    // Two writes count as two even though the second restores the first value, and the reads add
    // nothing.
    EXPECT_EQ(pc.bios.system_port_writes(), 2);
    EXPECT_EQ(pc.machine.in(0x61), value);
    // A process attached to the same memory reads what this one wrote.
    pc.machine.out(0x61, 0x80);
    test_support::ScriptedBoard board;
    Machine attached(pc.bytes, board);
    Bios attached_bios(attached);
    EXPECT_EQ(attached.in(0x61), 0x80);
}

TEST(Bios, UnusedInterruptLevelsEndThemselves)
{
    BiosMachine pc;
    pc.machine.request_irq(7);
    pc.machine.service_interrupts(pc.caller);
    // Without its end of interrupt, level 7 would stay in service and block its own later
    // requests.
    EXPECT_EQ(pc.machine.end_of_interrupt_count(7), 1);
    EXPECT_FALSE(pc.machine.irq_in_service(7));
}
