#include "pc/machine/timer.h"

#include "pc/machine/bios_return.h"

namespace pc::machine {

namespace {

constexpr uint16_t diskette_motor_status = 0x3F;
constexpr uint16_t diskette_motor_count = 0x40;

} // namespace

BiosTimer::BiosTimer(Machine& machine)
    : m_machine(machine)
{
    machine.set_rom_handler(
        rom_vector_entry(0x08), [this](Machine&, Registers& r) { return timer_interrupt(r); });
    machine.set_rom_handler(
        rom_vector_entry(0x1A), [this](Machine&, Registers& r) { return time_of_day(r); });
}

void BiosTimer::initialise(uint32_t ticks)
{
    set_count(ticks % ticks_per_day);
    m_machine.memory().set_byte(bios_data_segment, bda::midnight, 0);
}

void BiosTimer::catch_up(uint32_t ticks)
{
    if (ticks == 0)
        return;
    uint64_t const moved = uint64_t { count() % ticks_per_day } + ticks;
    if (moved >= ticks_per_day)
        m_machine.memory().set_byte(bios_data_segment, bda::midnight, 1);
    set_count(static_cast<uint32_t>(moved % ticks_per_day));
}

uint32_t BiosTimer::count() const
{
    auto const& memory = m_machine.memory();
    return memory.word(bios_data_segment, bda::tick_count)
        | (uint32_t { memory.word(bios_data_segment, bda::tick_count + 2) } << 16);
}

void BiosTimer::set_count(uint32_t ticks)
{
    auto& memory = m_machine.memory();
    memory.set_word(bios_data_segment, bda::tick_count, static_cast<uint16_t>(ticks));
    memory.set_word(bios_data_segment, bda::tick_count + 2, static_cast<uint16_t>(ticks >> 16));
}

// In the order of the PC's BIOS: the count and the motor with interrupts enabled, then int 1Ch,
// which therefore runs with IRQ0 still in service, then the end of interrupt.
Return BiosTimer::timer_interrupt(Registers& registers)
{
    auto& memory = m_machine.memory();
    registers.set_interrupts_enabled(true);
    // A count past a day (a damaged shared machine) rolls over as well.
    uint32_t ticks = count() + 1;
    if (ticks >= ticks_per_day) {
        ticks = 0;
        memory.set_byte(bios_data_segment, bda::midnight, 1);
    }
    set_count(ticks);
    if (auto motor = memory.byte(bios_data_segment, diskette_motor_count)) {
        memory.set_byte(bios_data_segment, diskette_motor_count, --motor);
        if (motor == 0) {
            auto status = memory.byte(bios_data_segment, diskette_motor_status);
            memory.set_byte(bios_data_segment, diskette_motor_status, static_cast<uint8_t>(status & 0xF0));
            m_machine.out(0x3F2, 0x0C);
        }
    }
    Registers user = registers;
    m_machine.interrupt(0x1C, user);
    registers.set_interrupts_enabled(false);
    m_machine.out(0x20, 0x20);
    return Return::interrupt_return;
}

// 00h reads the count (and clears the midnight flag, as DOS expects to see it once), 01h sets it.
// This machine has no real-time clock: its functions answer with carry set.
Return BiosTimer::time_of_day(Registers& registers)
{
    auto& memory = m_machine.memory();
    switch (registers.ah()) {
    case 0x00: {
        auto ticks = count();
        registers.cx = static_cast<uint16_t>(ticks >> 16);
        registers.dx = static_cast<uint16_t>(ticks);
        registers.set_al(memory.byte(bios_data_segment, bda::midnight));
        memory.set_byte(bios_data_segment, bda::midnight, 0);
        registers.set_carry(false);
        break;
    }
    case 0x01:
        set_count(((uint32_t { registers.cx } << 16) | registers.dx) % ticks_per_day);
        memory.set_byte(bios_data_segment, bda::midnight, 0);
        registers.set_carry(false);
        break;
    default:
        registers.set_carry(true);
        break;
    }
    return return_flags(m_machine, registers);
}

} // namespace pc::machine
