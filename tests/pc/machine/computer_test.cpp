/*
 * Builds two Computers over the same bytes, the first as a new machine and the second attached to
 * what the first laid out. A block allocated through the first is then found and freed through the
 * second, which shows that the DOS state lives in machine memory and not in the host objects.
 */
#include "pc/machine/computer.h"

#include "dos_fixture.h"
#include "pc/machine/memory_blocks.h"

#include <gtest/gtest.h>

using namespace dos_test;

TEST(Computer, NewMachineHasBiosAndDosAndAnAttachedOneIsLeftAsItIs)
{
    std::vector<uint8_t> bytes(memory_size);
    test_support::ScriptedBoard board;
    TestFiles files;
    Computer first(bytes, board, files, Computer::Start::new_machine);
    EXPECT_EQ(first.machine().vector(0x16), (FarPointer { rom_segment, rom_vector_entry(0x16) }));
    EXPECT_EQ(first.machine().vector(0x21), (FarPointer { rom_segment, rom_vector_entry(0x21) }));
    EXPECT_EQ(first.machine().memory().word(bios_data_segment, bda::memory_kib), 640);
    auto ask = Pc::outside();
    ask.ax = 0x4800;
    ask.bx = 0x0010;
    first.machine().interrupt(0x21, ask);
    ASSERT_FALSE(ask.carry());
    uint16_t const block = ask.ax;

    // This is a copy, taken after the allocation, so a single byte changed by attaching makes the
    // comparison fail.
    auto const laid_out = bytes;
    Computer second(bytes, board, files, Computer::Start::attach);
    EXPECT_EQ(bytes, laid_out);
    // The second sees the first's block and serves calls from the same memory.
    auto walk = walk_chain(second.machine().memory(), second.dos().first_block(), memory_top_segment);
    ASSERT_TRUE(walk.sound()) << walk.damage;
    EXPECT_TRUE(std::any_of(walk.blocks.begin(), walk.blocks.end(), [&](MemoryBlock const& b) { return b.data() == block; }));
    auto version = Pc::outside();
    version.ax = 0x3000;
    second.machine().interrupt(0x21, version);
    // AL holds the major version and AH the minor, so 0005h is 5.0.
    EXPECT_EQ(version.ax, 0x0005);
    auto release = Pc::outside();
    release.ax = 0x4900;
    release.es = block;
    second.machine().interrupt(0x21, release);
    EXPECT_FALSE(release.carry());
}
