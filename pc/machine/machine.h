#pragma once

// The CPU's side of the machine: interrupts through the vector table, far addresses resolved to
// C++ handlers, I/O ports, the interrupt controller and the delivery of hardware events.
//
// There is no instruction set. Handlers are C++ functions bound to far addresses: the BIOS and
// DOS defaults at fixed offsets of the ROM segment, a program's handlers at fixed offsets in its
// own block (the segment is the program's PSP; its image carries a tag naming the program). So
// every piece of state a hook needs is bytes in machine memory found from CS, and any process
// that attaches the same memory and registers the same handlers can run them.
//
// INT and IRET are kept faithful where programs can see them: the frame (IP, CS, FLAGS) is pushed
// on the caller's stack in memory, IF and TF are cleared on entry, and the handler chooses how it
// returns (IRET restores the caller's flags from the frame; RETF 2 hands back its own flags, as
// the services that answer in CF or ZF do; RETF leaves the flags word on the stack, as int 25h and
// 26h do). Hardware interrupts arrive only where the running code lets them: at a wait for a
// hardware event (HLT) or an explicit service point with IF set.

#include "pc/machine/board.h"
#include "pc/machine/layout.h"
#include "pc/machine/memory.h"
#include "pc/machine/registers.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pc::machine {

class Machine;

enum class Return : uint8_t {
    interrupt_return, // IRET: the flags come back from the frame
    far_return_2, // RETF 2: the handler's flags come back
    far_return, // RETF: the handler's flags, and the frame's flags word stays on the stack
};

using Handler = std::function<Return(Machine&, Registers&)>;

class Machine {
public:
    // A machine on `memory` (1 MiB, not owned). Nothing in memory is changed here: the BIOS and
    // DOS lay out a new machine, or check an attached one.
    Machine(std::span<uint8_t> memory, Board& board, MachineOptions options = {});
    Machine(Machine const&) = delete;
    Machine& operator=(Machine const&) = delete;

    Memory& memory() { return m_memory; }
    Memory const& memory() const { return m_memory; }
    MachineOptions const& options() const { return m_options; }
    Board& board() { return *m_board; }

    FarPointer vector(uint8_t number) const;
    // Straight into the table, as a program does with interrupts disabled.
    void set_vector(uint8_t number, FarPointer handler);

    // INT n, from code whose registers are `registers`.
    void interrupt(uint8_t number, Registers& registers);
    // PUSHF; CALL FAR: how a hook hands the interrupt to the handler it replaced. The handler's
    // return applies as for an interrupt.
    void call_handler(FarPointer handler, Registers& registers);

    void set_rom_handler(uint16_t offset, Handler handler);
    // Handlers of a program whose image carries `tag` (at most 8 bytes), at `offset` of its PSP
    // segment.
    void set_program_handler(std::string_view tag, uint16_t offset, Handler handler);
    // Writes `tag` where a program's image starts, so far addresses into it resolve.
    void tag_program(uint16_t psp_segment, std::string_view tag);
    // The handler at a far address, or nothing.
    Handler const* resolve(FarPointer address) const;

    using PortRead = std::function<uint8_t()>;
    using PortWrite = std::function<void(uint8_t)>;
    void map_port(uint16_t port, PortRead read, PortWrite write);
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t value);

    // The interrupt controller, its registers in machine memory. IRQ n is vector 8 + n; a level waits while
    // it, or a level of higher priority (lower number), is in service; an end of interrupt (20h to port 20h)
    // ends the highest level in service.
    void request_irq(int level);
    bool irq_requested(int level) const { return m_requested & (1u << level); }
    bool irq_in_service(int level) const { return in_service() & (1u << level); }
    int end_of_interrupt_count(int level) const { return m_eoi_counts[static_cast<size_t>(level)]; }

    // Raises an event: a tick requests IRQ0; a scan code goes on port 60h and requests IRQ1.
    void raise(HardwareEvent event);
    // Runs every requested interrupt that IF and the controller allow, each in turn, on a copy of
    // `registers` (the interrupted code's registers come back as they were).
    void service_interrupts(Registers& registers);
    // STI; HLT: waits for the board's next event and services it. A program waiting for a key
    // calls this in its loop.
    void wait_for_event(Registers& registers);
    int waits() const { return m_waits; }

    // The keyboard controller's output port and the terminal bytes of the key that made it.
    uint8_t keyboard_data() const { return m_keyboard_data; }
    std::string const& keyboard_bytes() const { return m_keyboard_bytes; }

private:
    void dispatch(FarPointer target, uint8_t number, Registers& registers);
    void push(Registers& registers, uint16_t value);
    uint16_t pop(Registers& registers);
    void end_interrupt();
    uint8_t in_service() const;
    void set_in_service(uint8_t levels);

    Memory m_memory;
    Board* m_board;
    MachineOptions m_options;

    std::unordered_map<uint16_t, Handler> m_rom_handlers;
    struct ProgramHandlers {
        std::string tag; // padded with NULs to 8 bytes
        std::unordered_map<uint16_t, Handler> handlers;
    };
    std::vector<ProgramHandlers> m_programs;

    struct Port {
        PortRead read;
        PortWrite write;
    };
    std::unordered_map<uint16_t, Port> m_ports;

    // The levels this process has been asked for; the mask and the levels in service are the
    // controller's registers, in memory (layout.h).
    uint8_t m_requested { 0 };
    std::array<int, 8> m_eoi_counts {};
    int m_waits { 0 };

    uint8_t m_keyboard_data { 0 };
    std::string m_keyboard_bytes;
};

} // namespace pc::machine
