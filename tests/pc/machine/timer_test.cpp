/*
 * Checks the BIOS timer through what it leaves in the BIOS data area and through int 1Ch. Ticks
 * enter as IRQ0, and the BIOS handler advances the count, calls the user tick and then ends the
 * interrupt. The tests read the count straight from memory, or through int 1Ah where reading has a
 * side effect. Catching up is tested apart, as it moves the count without any interrupt.
 */
#include "pc/machine/bios.h"

#include "support/bios_machine.h"

#include <gtest/gtest.h>

using namespace pc::machine;
using test_support::BiosMachine;

namespace {

uint32_t tick_count(BiosMachine const& pc)
{
    // Low word first. The high word is widened before the shift so that its bits are not lost.
    return pc.bda_word(bda::tick_count) | (uint32_t { pc.bda_word(bda::tick_count + 2) } << 16);
}

// Hooks int 1Ch with a handler that counts and notes whether IRQ0 was still in service.
struct UserTick {
    int calls { 0 };
    int in_service { 0 };
    explicit UserTick(BiosMachine& pc)
    {
        // The handler captures this object, which must therefore stay in place for as long as
        // ticks can arrive.
        pc.machine.set_rom_handler(0x0800, [this](Machine& machine, Registers&) {
            ++calls;
            in_service += machine.irq_in_service(0) ? 1 : 0;
            return Return::interrupt_return;
        });
        pc.machine.set_vector(0x1C, { rom_segment, 0x0800 });
    }
};

} // namespace

TEST(BiosTimer, EighteenTicksCountEighteenAndCallTheUserTickEachTime)
{
    BiosMachine pc;
    UserTick user(pc);
    pc.tick(18);
    EXPECT_EQ(tick_count(pc), 18u);
    EXPECT_EQ(user.calls, 18);
    EXPECT_EQ(user.in_service, 18) << "int 1Ch runs before the end of interrupt";
    EXPECT_EQ(pc.machine.end_of_interrupt_count(0), 18);
    EXPECT_FALSE(pc.machine.irq_in_service(0));
}

TEST(BiosTimer, CountRollsOverAtMidnightAndTheFlagIsReadOnce)
{
    BiosMachine pc;
    // Starts on the last count of the day, so a single tick wraps it to 0 and raises the midnight
    // flag.
    pc.bios.initialise(ticks_per_day - 1);
    EXPECT_EQ(tick_count(pc), ticks_per_day - 1);
    pc.tick();
    EXPECT_EQ(tick_count(pc), 0u);
    auto read = pc.call(0x1A, 0x0000);
    EXPECT_EQ(read.al(), 1);
    EXPECT_EQ(read.cx, 0);
    EXPECT_EQ(read.dx, 0);
    EXPECT_FALSE(read.carry());
    // The first read returned the flag in AL and cleared it, so the day change is reported once
    // only.
    EXPECT_EQ(pc.call(0x1A, 0x0000).al(), 0);

    pc::machine::Registers set;
    // CX is the high word and DX the low one: 00123456h, and one tick more gives 123457h.
    set.cx = 0x0012;
    set.dx = 0x3456;
    pc.call(0x1A, 0x0100, set);
    pc.tick();
    EXPECT_EQ(tick_count(pc), 0x123457u);
}

TEST(BiosTimer, DisketteMotorGoesOffWhenItsCountRunsOut)
{
    BiosMachine pc;
    // Byte 40h counts ticks until the motor stops, and 3Fh holds the motor bits. The first tick
    // takes the count from 2 to 1 and changes nothing else.
    pc.machine.memory().set_byte(bios_data_segment, 0x40, 2);
    pc.machine.memory().set_byte(bios_data_segment, 0x3F, 0x81);
    pc.tick();
    EXPECT_EQ(pc.bda_byte(0x3F), 0x81);
    pc.tick();
    EXPECT_EQ(pc.bda_byte(0x40), 0);
    // Only the motor bit is cleared, 81h to 80h. The top bit is not the timer's to change.
    EXPECT_EQ(pc.bda_byte(0x3F), 0x80);
}

TEST(BiosTimer, AHookThatOmitsTheEndOfInterruptBlocksTheNextTick)
{
    BiosMachine pc;
    UserTick user(pc);
    int hooked = 0;
    pc.machine.set_rom_handler(0x0900, [&](Machine&, Registers&) {
        ++hooked; // neither chains nor ends the interrupt
        return Return::interrupt_return;
    });
    auto bios_tick = pc.machine.vector(0x08);
    pc.machine.set_vector(0x08, { rom_segment, 0x0900 });
    pc.tick(3);
    // The first tick is never ended, so the other two are blocked. They merge into one request,
    // which is why just one tick is counted at the end.
    EXPECT_EQ(hooked, 1);
    EXPECT_TRUE(pc.machine.irq_in_service(0));
    EXPECT_TRUE(pc.machine.irq_requested(0));
    // Ended at last, the waiting tick goes to the handler now in the vector.
    pc.machine.set_vector(0x08, bios_tick);
    pc.machine.out(0x20, 0x20);
    pc.machine.service_interrupts(pc.caller);
    EXPECT_EQ(hooked, 1);
    EXPECT_EQ(user.calls, 1);
    EXPECT_EQ(tick_count(pc), 1u);
}

// Ticks the timer slept through move the count on as many ticks would, across midnight too,
// without any of them reaching int 1Ch.
TEST(BiosTimer, CatchingUpMovesTheCountAsTheSleptTicksWould)
{
    struct Case {
        uint32_t from;
        uint32_t slept;
        uint32_t count;
        uint8_t midnight;
    };
    // The second case carries into the high word of the count. The next two stop just short of
    // midnight and exactly on it, and the last goes past: 25 ticks from 10 before midnight leave
    // 15.
    constexpr Case cases[] = {
        { 100, 0, 100, 0 },
        { 100, 65520, 65620, 0 },
        { ticks_per_day - 10, 9, ticks_per_day - 1, 0 },
        { ticks_per_day - 10, 10, 0, 1 },
        { ticks_per_day - 10, 25, 15, 1 },
    };
    for (auto const& c : cases) {
        BiosMachine pc;
        UserTick user(pc);
        pc.bios.timer().initialise(c.from);
        pc.bios.timer().catch_up(c.slept);
        EXPECT_EQ(tick_count(pc), c.count) << c.from << " + " << c.slept;
        EXPECT_EQ(pc.machine.memory().byte(bios_data_segment, bda::midnight), c.midnight) << c.from << " + " << c.slept;
        EXPECT_EQ(user.calls, 0);
    }
}
