#pragma once

// One PC: the machine with its BIOS and DOS on a span of memory. A new one is laid out; an
// attached one (memory that another process laid out and shares) is only given its handlers,
// and carries on from what memory holds.

#include "pc/file_system.h"
#include "pc/machine/bios.h"
#include "pc/machine/dos.h"
#include "pc/machine/machine.h"

#include <cstdint>
#include <span>

namespace pc::machine {

struct ComputerOptions {
    MachineOptions machine;
    DosOptions dos;
    uint32_t ticks { 0 }; // the BIOS tick count of a new machine, since midnight
};

class Computer {
public:
    enum class Start : uint8_t {
        new_machine,
        attach,
    };

    Computer(std::span<uint8_t> memory, Board& board, pc::FileSystem& files, Start start, ComputerOptions const& options = {});
    Computer(Computer const&) = delete;
    Computer& operator=(Computer const&) = delete;

    Machine& machine() { return m_machine; }
    Bios& bios() { return m_bios; }
    Dos& dos() { return m_dos; }

private:
    Machine m_machine;
    Bios m_bios;
    Dos m_dos;
};

} // namespace pc::machine
