/*
 * Carries an interrupt or far call from its address to a C++ handler and back, and decides when
 * hardware requests may run. Software calls go through dispatch, which resolves the address,
 * builds the frame on the caller's stack in machine memory and unwinds it as the handler asks.
 * Hardware events are latched by raise and delivered by service_interrupts, which marks the level
 * in service; a handler must write 20h to port 20h before that level or a lower priority can run
 * again. Handlers, ports and pending requests belong to this object, while vectors, the mask and
 * the levels in service are bytes in machine memory.
 */
#include "pc/machine/machine.h"

#include <cstdio>
#include <cstring>

namespace pc::machine {

namespace {

// Cuts or pads to exactly eight bytes, so the fixed-length memcpy and memcmp stay inside the
// string. Tags that agree in their first eight bytes name the same program.
std::string padded_tag(std::string_view tag)
{
    std::string padded(tag.substr(0, program_tag_length));
    padded.resize(program_tag_length, '\0');
    return padded;
}

std::string vector_name(uint8_t number)
{
    char text[24];
    std::snprintf(text, sizeof text, " (int %02Xh)", number);
    return text;
}

} // namespace

Machine::Machine(std::span<uint8_t> memory, Board& board, MachineOptions options)
    : m_memory(memory)
    , m_board(&board)
    , m_options(options)
{
    map_port(
        0x20, [] { return uint8_t { 0 }; },
        [this](uint8_t value) {
            // Other command values leave the levels in service as they are.
            if (value == 0x20)
                end_interrupt();
        });
    map_port(
        0x21, [this] { return m_memory.byte(hardware_state::segment, hardware_state::interrupt_mask); },
        [this](uint8_t value) {
            m_memory.set_byte(hardware_state::segment, hardware_state::interrupt_mask, value);
        });
    map_port(
        0x60, [this] { return m_keyboard_data; }, [](uint8_t) {});
}

FarPointer Machine::vector(uint8_t number) const
{
    return m_memory.far_pointer(vector_table_segment, static_cast<uint16_t>(number * 4));
}

void Machine::set_vector(uint8_t number, FarPointer handler)
{
    m_memory.set_far_pointer(vector_table_segment, static_cast<uint16_t>(number * 4), handler);
}

void Machine::interrupt(uint8_t number, Registers& registers)
{
    dispatch(vector(number), number, registers);
}

void Machine::call_handler(FarPointer handler, Registers& registers)
{
    // 0xFF only picks the wording of the fault message; no vector is read.
    dispatch(handler, 0xFF, registers);
}

void Machine::push(Registers& registers, uint16_t value)
{
    registers.sp = static_cast<uint16_t>(registers.sp - 2);
    m_memory.set_word(registers.ss, registers.sp, value);
}

uint16_t Machine::pop(Registers& registers)
{
    auto value = m_memory.word(registers.ss, registers.sp);
    registers.sp = static_cast<uint16_t>(registers.sp + 2);
    return value;
}

void Machine::dispatch(FarPointer target, uint8_t number, Registers& registers)
{
    // Resolved before anything is pushed, so a fault leaves the caller's registers and stack as
    // they were.
    Handler const* handler = resolve(target);
    if (!handler) {
        throw MachineFault("no handler at " + describe(target)
            + (number == 0xFF ? std::string(" (a far call)") : vector_name(number)));
    }
    push(registers, registers.flags);
    push(registers, registers.cs);
    push(registers, registers.ip);
    uint16_t const frame_sp = registers.sp;
    // Cleared after the push, so the frame keeps the caller's IF and TF for interrupt_return; the
    // far returns hand back whatever the handler left.
    registers.set_flag(flag::interrupt | flag::trap, false);
    registers.cs = target.segment;
    registers.ip = target.offset;

    Return how = (*handler)(*this, registers);

    // The handler may have moved SP (a stack switch that it undid); the frame is where it was.
    registers.sp = frame_sp;
    // Read back from memory, so a handler that edits its frame changes where the caller resumes.
    registers.ip = pop(registers);
    registers.cs = pop(registers);
    // With SP at 0100h before the call, the frame starts at 00FAh and SP is now 00FEh. The first
    // two cases end at 0100h; far_return stays at 00FEh and the caller drops the word.
    switch (how) {
    case Return::interrupt_return:
        registers.flags = pop(registers);
        break;
    case Return::far_return_2:
        registers.sp = static_cast<uint16_t>(registers.sp + 2);
        break;
    case Return::far_return:
        break;
    }
}

void Machine::set_rom_handler(uint16_t offset, Handler handler)
{
    m_rom_handlers[offset] = std::move(handler);
}

void Machine::set_program_handler(std::string_view tag, uint16_t offset, Handler handler)
{
    auto padded = padded_tag(tag);
    for (auto& program : m_programs) {
        if (program.tag == padded) {
            program.handlers[offset] = std::move(handler);
            return;
        }
    }
    m_programs.push_back({ padded, {} });
    m_programs.back().handlers[offset] = std::move(handler);
}

void Machine::tag_program(uint16_t psp_segment, std::string_view tag)
{
    auto padded = padded_tag(tag);
    auto image = m_memory.bytes(psp_segment, program_image_offset, program_tag_length);
    std::memcpy(image.data(), padded.data(), program_tag_length);
}

Handler const* Machine::resolve(FarPointer address) const
{
    if (address.segment == rom_segment) {
        auto found = m_rom_handlers.find(address.offset);
        return found == m_rom_handlers.end() ? nullptr : &found->second;
    }
    // A program's handlers: the segment must be a PSP, owned by itself, in a block whose type
    // byte is sound, and its image must carry a known tag.
    if (address.segment == 0 || address.segment >= memory_top_segment)
        return nullptr;
    // The control block lies one paragraph below the PSP: for segment 1234h it is 1233h, and its
    // owner word must be 1234h. Segment 0 was refused above because this subtraction would wrap.
    uint16_t const block = static_cast<uint16_t>(address.segment - 1);
    uint8_t const type = m_memory.byte(block, 0);
    if ((type != 'M' && type != 'Z') || m_memory.word(block, 1) != address.segment)
        return nullptr;
    auto image = m_memory.bytes(address.segment, program_image_offset, program_tag_length);
    for (auto const& program : m_programs) {
        if (std::memcmp(program.tag.data(), image.data(), program_tag_length) == 0) {
            auto found = program.handlers.find(address.offset);
            return found == program.handlers.end() ? nullptr : &found->second;
        }
    }
    return nullptr;
}

void Machine::map_port(uint16_t port, PortRead read, PortWrite write)
{
    m_ports[port] = { std::move(read), std::move(write) };
}

uint8_t Machine::in(uint16_t port)
{
    auto found = m_ports.find(port);
    // Nothing answers on an unused port: the bus floats high.
    return found == m_ports.end() || !found->second.read ? uint8_t { 0xFF } : found->second.read();
}

void Machine::out(uint16_t port, uint8_t value)
{
    auto found = m_ports.find(port);
    if (found != m_ports.end() && found->second.write)
        found->second.write(value);
}

void Machine::request_irq(int level)
{
    // One bit per level, so repeated requests before service merge into one interrupt.
    m_requested = static_cast<uint8_t>(m_requested | (1u << level));
}

uint8_t Machine::in_service() const
{
    return m_memory.byte(hardware_state::segment, hardware_state::in_service);
}

void Machine::set_in_service(uint8_t levels)
{
    m_memory.set_byte(hardware_state::segment, hardware_state::in_service, levels);
}

void Machine::end_interrupt()
{
    uint8_t const levels = in_service();
    // Lowest number first: with levels 0 and 1 in service (03h), one end of interrupt leaves 02h.
    // With none in service nothing changes.
    for (int level = 0; level < 8; ++level) {
        if (levels & (1u << level)) {
            set_in_service(static_cast<uint8_t>(levels & ~(1u << level)));
            ++m_eoi_counts[static_cast<size_t>(level)];
            return;
        }
    }
}

void Machine::raise(HardwareEvent event)
{
    switch (event.kind) {
    case HardwareEvent::Kind::tick:
        request_irq(0);
        break;
    case HardwareEvent::Kind::scan_code:
        // There is room for one key: a scan code raised before the previous one is serviced
        // replaces it.
        m_keyboard_data = event.scan_code;
        m_keyboard_bytes = std::move(event.bytes);
        request_irq(1);
        break;
    }
}

void Machine::service_interrupts(Registers& registers)
{
    while (registers.interrupts_enabled()) {
        int chosen = -1;
        // Read afresh each round, since the handler just run may have changed the mask or ended
        // its level. If it sent no end of interrupt, the scan stops at its bit and lower
        // priorities stay pending.
        uint8_t const levels = in_service();
        uint8_t const mask = m_memory.byte(hardware_state::segment, hardware_state::interrupt_mask);
        for (int level = 0; level < 8; ++level) {
            uint8_t const bit = static_cast<uint8_t>(1u << level);
            if (levels & bit)
                break; // this level and all below it wait for its end of interrupt
            if ((m_requested & bit) && !(mask & bit)) {
                chosen = level;
                break;
            }
        }
        if (chosen < 0)
            return;
        uint8_t const bit = static_cast<uint8_t>(1u << chosen);
        // Dropped before the handler runs, so a request made meanwhile is kept for a later round.
        m_requested = static_cast<uint8_t>(m_requested & ~bit);
        set_in_service(static_cast<uint8_t>(levels | bit));
        Registers interrupted = registers;
        interrupt(static_cast<uint8_t>(8 + chosen), interrupted);
    }
}

void Machine::wait_for_event(Registers& registers)
{
    // Without IF the service loop would return at once. It stays set for the caller, who must
    // recheck its own condition, since a masked event remains pending.
    registers.set_interrupts_enabled(true);
    ++m_waits;
    raise(m_board->next_event());
    service_interrupts(registers);
}

} // namespace pc::machine
