#pragma once

// The resident lookup as a program on the machine: its start-up, which ends with the program
// staying resident, and the lookup window that the kernel runs for every pop-up.
//
// One object per process: it registers the program's handlers on this process's machine. All
// the program's state lies in its block, so the object knows only the machine.

#include "pc/machine/machine.h"
#include "zendaro/resident/popup_kernel.h"

#include <string_view>

namespace zendaro {

using pc::machine::Machine;
using pc::machine::Registers;

// The banner's first 16 characters identify a resident copy.
constexpr std::string_view banner_text = "ZENDARO! v1.0 - address lookup, Ctrl+Alt+A";

class Zendaro {
public:
    explicit Zendaro(Machine& machine);

    // The program's main, run by the DOS loader with the program's PSP in CS. It ends through
    // DOS: with exit code 0 after a start-up message, or by staying resident.
    void startup(Registers& cpu);

    resident::PopupKernel& kernel() { return m_kernel; }

private:
    void popup_entry(Registers& cpu);

    Machine& m_machine;
    resident::PopupKernel m_kernel;
};

} // namespace zendaro
