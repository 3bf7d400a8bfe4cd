/*
 * Constructs the machine, BIOS and DOS in that order over one span, and lays memory out only for a
 * new machine.
 */
#include "pc/machine/computer.h"

namespace pc::machine {

Computer::Computer(std::span<uint8_t> memory, Board& board, pc::FileSystem& files, Start start, ComputerOptions const& options)
    : m_machine(memory, board, options.machine)
    , m_bios(m_machine)
    , m_dos(m_machine, files)
{
    if (start == Start::new_machine) {
        m_bios.initialise(options.ticks);
        m_dos.initialise(options.dos);
    }
}

} // namespace pc::machine
