/*
 * Gives services access to one resident program's memory block, the registers of its running code
 * and its recorded error. Interrupts and waits get a copy of those registers, so a service returns
 * its results in the copy and leaves the caller's own set alone. Errors stay in the block as first
 * recorded and are translated when last_error reads them.
 */
#include "zendaro/resident/resident_program.h"

namespace zendaro::resident {

namespace {

// The numbers for DOS codes 1 to 6, one character each.
constexpr char dos_code_numbers[] = "65LCK4";
constexpr int16_t invalid_drive = 15;
constexpr int16_t device_unavailable = 68;

} // namespace

ResidentProgram::ResidentProgram(
    pc::machine::Machine& machine, uint16_t psp_segment, pc::machine::Registers& cpu)
    : m_machine(&machine)
    , m_psp_segment(psp_segment)
    , m_cpu(&cpu)
{
}

void ResidentProgram::initialise() const
{
    clear_error();
    for (int number = 0; number < state::file_numbers; ++number)
        set_word(static_cast<uint16_t>(state::file_table + 2 * number), 0);
    set_byte(state::line_end, '\r');
    set_byte(static_cast<uint16_t>(state::line_end + 1), '\n');
    set_word(state::store_top, 0);
    set_word(state::temporaries_busy, 0);
    set_word(state::store_holes, 0);
    for (uint16_t slot = text_slot::first; slot < text_slot::end;
         slot = static_cast<uint16_t>(slot + text_slot::size)) {
        set_word(slot, 0);
        set_word(static_cast<uint16_t>(slot + 2), 0);
    }
}

pc::machine::Registers ResidentProgram::registers() const
{
    return *m_cpu;
}

pc::machine::Registers ResidentProgram::call(uint8_t vector, pc::machine::Registers registers) const
{
    m_machine->interrupt(vector, registers);
    return registers;
}

void ResidentProgram::wait_for_event() const
{
    auto registers = *m_cpu;
    m_machine->wait_for_event(registers);
}

void ResidentProgram::record_error(int16_t number) const
{
    // Any nonzero number blocks later ones until clear_error, so follow-on failures cannot hide
    // the first cause.
    if (error_number() == error::none)
        set_word(state::error_number, static_cast<uint16_t>(number));
}

int16_t ResidentProgram::last_error() const
{
    int16_t const recorded = error_number();
    // Code 1 is entry 0 of the table, and the character's own value is the result: 6 picks '4',
    // which is 52. Since error::bad_file_number is also 6, it comes out as 52 too.
    if (recorded >= 1 && recorded <= 6)
        return static_cast<int16_t>(dos_code_numbers[recorded - 1]);
    if (recorded == invalid_drive)
        return device_unavailable;
    return recorded;
}

} // namespace zendaro::resident
