#pragma once

// A machine with its BIOS laid out, on plain memory with a scripted board, and a caller with a
// stack, for tests of the BIOS services.

#include "pc/machine/bios.h"
#include "pc/machine/machine.h"

#include "support/scripted_board.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace test_support {

struct BiosMachine {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(pc::machine::memory_size);
    ScriptedBoard board;
    pc::machine::Machine machine;
    pc::machine::Bios bios;
    pc::machine::Registers caller;
    int bells { 0 };

    explicit BiosMachine(pc::machine::MachineOptions options = {})
        : machine(bytes, board, options)
        , bios(machine)
    {
        bios.initialise();
        bios.set_bell([this] { ++bells; });
        caller.ss = 0x2000;
        caller.sp = 0x0400;
    }

    // Scan codes from the keyboard controller, each delivered through IRQ1 at once.
    void scan(std::initializer_list<uint8_t> codes, std::string bytes_of_first = {})
    {
        for (auto code : codes) {
            machine.raise({ pc::machine::HardwareEvent::Kind::scan_code, code, std::move(bytes_of_first) });
            bytes_of_first.clear();
            machine.service_interrupts(caller);
        }
    }
    void tick(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            machine.raise({ pc::machine::HardwareEvent::Kind::tick, 0, {} });
            machine.service_interrupts(caller);
        }
    }

    // INT n with AX (and the other registers of `r` as given); returns the registers after.
    pc::machine::Registers call(uint8_t vector, uint16_t ax, pc::machine::Registers r = {})
    {
        r.ax = ax;
        r.ss = caller.ss;
        r.sp = caller.sp;
        machine.interrupt(vector, r);
        return r;
    }

    uint8_t bda_byte(uint16_t offset) const
    {
        return machine.memory().byte(pc::machine::bios_data_segment, offset);
    }
    uint16_t bda_word(uint16_t offset) const
    {
        return machine.memory().word(pc::machine::bios_data_segment, offset);
    }
};

} // namespace test_support
