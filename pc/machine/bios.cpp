#include "pc/machine/bios.h"

#include "pc/machine/bios_return.h"
#include "pc/machine/bios_storage.h"

#include <algorithm>
#include <array>

namespace pc::machine {

namespace {

constexpr uint16_t print_screen_status_segment = 0x0050;
constexpr uint16_t printer_port = 0x0378;
constexpr uint16_t memory_kib = 640;

// What the diskette BIOS would hand out at 1Eh: step rate and head times, motor wait, 512-byte
// sectors, 18 per track, gap, data length, format gap and fill, settle and start-up times.
constexpr std::array<uint8_t, 11> diskette_table
    = { 0xDF, 0x02, 0x25, 0x02, 0x12, 0x1B, 0xFF, 0x6C, 0xF6, 0x0F, 0x08 };

Return irq_default(Machine& machine, Registers&)
{
    // An interrupt from a device nothing drives: end it so it cannot block the levels below.
    machine.out(0x20, 0x20);
    return Return::interrupt_return;
}

Return iret(Machine&, Registers&)
{
    return Return::interrupt_return;
}

// Print screen: the status byte at 0050:0000 goes through "in progress" to "done". The machine's
// BIOS has no printer of its own to copy the screen to.
Return print_screen(Machine& machine, Registers&)
{
    auto& memory = machine.memory();
    if (memory.byte(print_screen_status_segment, 0) == 0x01)
        return Return::interrupt_return;
    memory.set_byte(print_screen_status_segment, 0, 0x01);
    memory.set_byte(print_screen_status_segment, 0, 0x00);
    return Return::interrupt_return;
}

// Disk: no drive is busy or has failed; requests for sectors fail as for a drive with no disk.
Return disk(Machine& machine, Registers& registers)
{
    switch (registers.ah()) {
    case 0x01: // status of the last operation
        registers.set_al(0x00);
        [[fallthrough]];
    case 0x00: // reset
        registers.set_ah(0x00);
        registers.set_carry(false);
        break;
    default:
        registers.set_ah(0x80); // timed out: no disk in the drive
        registers.set_carry(true);
        break;
    }
    return return_flags(machine, registers);
}

// Serial ports: there are none, so every request times out (AH bit 7).
Return serial(Machine&, Registers& registers)
{
    registers.set_ah(0x80);
    registers.set_al(0x00);
    return Return::interrupt_return;
}

// System services: the keyboard intercept passes every code on, the device waits and posts are
// acknowledged, and what the machine does not have is refused as unsupported.
Return system_services(Machine& machine, Registers& registers)
{
    switch (registers.ah()) {
    case 0x4F:
        registers.set_carry(true);
        break;
    case 0x85:
    case 0x90:
    case 0x91:
        registers.set_ah(0x00);
        registers.set_carry(false);
        break;
    default:
        registers.set_ah(0x86);
        registers.set_carry(true);
        break;
    }
    return return_flags(machine, registers);
}

// The printer is idle and ready: selected, not busy, each character taken.
Return printer(Machine&, Registers& registers)
{
    if (registers.ah() <= 0x02)
        registers.set_ah(0x90);
    return Return::interrupt_return;
}

// Absolute disk read and write: no drive answers (AH 80h), and the flags word stays on the
// stack as DOS leaves it.
Return absolute_disk(Machine& machine, Registers& registers)
{
    registers.ax = 0x8002;
    registers.set_carry(true);
    uint16_t caller = machine.memory().word(registers.ss, static_cast<uint16_t>(registers.sp + 4));
    registers.flags = static_cast<uint16_t>((caller & ~flag::carry) | flag::carry);
    return Return::far_return;
}

} // namespace

Bios::Bios(Machine& machine)
    : m_machine(machine)
    , m_keyboard(machine, m_bell)
    , m_timer(machine)
    , m_video(machine, m_bell)
{
    bind_services();
    machine.map_port(
        0x61, [this] { return system_port(); },
        [this](uint8_t value) {
            m_machine.memory().set_byte(hardware_state::segment, hardware_state::system_port, value);
            ++m_system_port_writes;
        });
}

uint8_t Bios::system_port() const
{
    return m_machine.memory().byte(hardware_state::segment, hardware_state::system_port);
}

void Bios::bind_services()
{
    auto bind = [this](uint8_t vector, Handler handler) {
        m_machine.set_rom_handler(rom_vector_entry(vector), std::move(handler));
    };
    bind(0x05, print_screen);
    for (uint8_t vector = 0x0A; vector <= 0x0F; ++vector)
        bind(vector, irq_default);
    bind(0x11, [](Machine& machine, Registers& r) {
        r.ax = machine.memory().word(bios_data_segment, bda::equipment);
        return Return::interrupt_return;
    });
    bind(0x12, [](Machine& machine, Registers& r) {
        r.ax = machine.memory().word(bios_data_segment, bda::memory_kib);
        return Return::interrupt_return;
    });
    bind(0x13, disk);
    bind(0x14, serial);
    bind(0x15, system_services);
    bind(0x17, printer);
    // No ROM language and no restart: both come straight back.
    bind(0x18, iret);
    bind(0x19, iret);
    bind(0x1B, iret);
    bind(0x1C, iret);
    bind(0x25, absolute_disk);
    bind(0x26, absolute_disk);
}

void Bios::initialise(uint32_t ticks)
{
    initialise_data_area();
    m_keyboard.initialise();
    m_timer.initialise(ticks);
    m_video.initialise();
    initialise_vectors();
}

void Bios::initialise_data_area()
{
    auto& memory = m_machine.memory();
    auto area = memory.bytes(bios_data_segment, 0, 0x100);
    std::fill(area.begin(), area.end(), uint8_t { 0 });
    memory.set_word(bios_data_segment, 0x08, printer_port);
    // One diskette drive, one parallel port; the video bits are the adapter's.
    memory.set_word(
        bios_data_segment, bda::equipment, static_cast<uint16_t>(0x4001 | m_video.equipment_bits()));
    memory.set_word(bios_data_segment, bda::memory_kib, memory_kib);
    memory.set_byte(print_screen_status_segment, 0, 0x00);
    for (uint16_t reg : { hardware_state::interrupt_mask, hardware_state::in_service, hardware_state::system_port,
             hardware_state::timer_wanted })
        memory.set_byte(hardware_state::segment, reg, 0);
    auto table
        = memory.bytes(bios_storage::segment, bios_storage::diskette_parameters, diskette_table.size());
    std::copy(diskette_table.begin(), diskette_table.end(), table.begin());
}

void Bios::initialise_vectors()
{
    for (uint8_t vector : { uint8_t { 0x05 }, uint8_t { 0x25 }, uint8_t { 0x26 } })
        m_machine.set_vector(vector, { rom_segment, rom_vector_entry(vector) });
    for (uint8_t vector = 0x08; vector <= 0x1C; ++vector)
        m_machine.set_vector(vector, { rom_segment, rom_vector_entry(vector) });
    // Data, not code: the video parameters, the diskette parameters, and no font for the upper
    // half of the graphics characters.
    m_machine.set_vector(0x1D, { rom_segment, bios_storage::video_parameters });
    m_machine.set_vector(0x1E, { rom_segment, bios_storage::diskette_parameters });
    m_machine.set_vector(0x1F, {});
}

} // namespace pc::machine
