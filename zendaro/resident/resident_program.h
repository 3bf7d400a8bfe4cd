#pragma once

// The resident program as its services see it: its memory block on the machine (found from its
// PSP segment), the registers of the code that is running it, and the recorded error number.
// A thin view: any number of them may look at one block, in one process or several.
//
// The resident part's numbers are signed 16-bit values; a step records its failure here and
// returns what it got, it never throws. Only the machine itself unwinds (a fault, or the board
// halting the machine while a step waits).

#include "pc/machine/machine.h"
#include "zendaro/resident/resident_layout.h"

#include <cstdint>
#include <span>

namespace zendaro::resident {

namespace error {
constexpr int16_t none = 0;
constexpr int16_t bad_file_number = 6;
constexpr int16_t memory_not_available = 7;
constexpr int16_t store_full = 14;
constexpr int16_t already_open = 55;
constexpr int16_t short_write = 61;
constexpr int16_t past_end = 62;
constexpr int16_t critical_error = 71;
constexpr int16_t already_resident = 111;
constexpr int16_t already_installed = 112;
} // namespace error

class ResidentProgram {
public:
    // `cpu` are the registers of the code running the program (its SS:SP, DS, IF); service
    // calls run on a copy of them, so their frames go below the caller's stack pointer.
    ResidentProgram(pc::machine::Machine& machine, uint16_t psp_segment, pc::machine::Registers& cpu);

    // Lays out the state of a program that has just started: no file open, an empty store, no
    // error, the constants in place. A process attaching a running machine skips this.
    void initialise() const;

    pc::machine::Machine& machine() const { return *m_machine; }
    pc::machine::Memory& memory() const { return m_machine->memory(); }
    uint16_t psp_segment() const { return m_psp_segment; }
    pc::machine::Registers& cpu() const { return *m_cpu; }

    uint8_t byte(uint16_t offset) const { return memory().byte(m_psp_segment, offset); }
    void set_byte(uint16_t offset, uint8_t value) const { memory().set_byte(m_psp_segment, offset, value); }
    uint16_t word(uint16_t offset) const { return memory().word(m_psp_segment, offset); }
    void set_word(uint16_t offset, uint16_t value) const { memory().set_word(m_psp_segment, offset, value); }
    std::span<uint8_t> bytes(uint16_t offset, size_t length) const
    {
        return memory().bytes(m_psp_segment, offset, length);
    }

    // INT n from the program's code: `registers` start as the running code's and come back as
    // the service left them.
    pc::machine::Registers call(uint8_t vector, pc::machine::Registers registers) const;
    pc::machine::Registers registers() const;
    // STI; HLT: waits for the next hardware event, which the machine delivers.
    void wait_for_event() const;

    int16_t error_number() const { return static_cast<int16_t>(word(state::error_number)); }
    void clear_error() const { set_word(state::error_number, 0); }
    // Keeps the first failure: a number already recorded stays.
    void record_error(int16_t number) const;
    // The recorded number as the program compares it: DOS codes 1 to 6 and 15 become the
    // numbers of the shared numbering; every other number stands as it is.
    int16_t last_error() const;

private:
    pc::machine::Machine* m_machine;
    uint16_t m_psp_segment;
    pc::machine::Registers* m_cpu;
};

} // namespace zendaro::resident
