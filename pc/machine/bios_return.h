#pragma once

#include "pc/machine/machine.h"

namespace pc::machine {

// For services that answer in CF (and ZF) and return with RETF 2: the caller's other flags (IF
// above all) as the frame holds them, with the handler's CF and ZF. The handler must not have
// moved SP.
inline Return return_flags(Machine& machine, Registers& registers)
{
    constexpr uint16_t answer = flag::carry | flag::zero;
    uint16_t caller = machine.memory().word(registers.ss, static_cast<uint16_t>(registers.sp + 4));
    registers.flags = static_cast<uint16_t>((caller & ~answer) | (registers.flags & answer));
    return Return::far_return_2;
}

} // namespace pc::machine
