#pragma once

// The BIOS time of day: int 08h counts the ticks of IRQ0 at 0040:006C, and int 1Ah reads and sets
// the count. The count is machine memory, so whichever process delivers the tick keeps it.

#include "pc/machine/machine.h"

#include <cstdint>

namespace pc::machine {

// The count wraps to 0 here, once a day (the timer runs at 1193182 Hz / 65536).
constexpr uint32_t ticks_per_day = 0x1800B0;

class BiosTimer {
public:
    // Registers int 08h and 1Ah at their ROM entries.
    explicit BiosTimer(Machine& machine);

    // Sets the count to `ticks` since midnight, the midnight flag clear.
    void initialise(uint32_t ticks = 0);
    // Moves the count on by ticks that fell due while the timer slept (nothing wanted them one
    // by one), as int 08h would have: past midnight the count wraps and the flag is set.
    void catch_up(uint32_t ticks);

private:
    Return timer_interrupt(Registers& registers);
    Return time_of_day(Registers& registers);

    uint32_t count() const;
    void set_count(uint32_t ticks);

    Machine& m_machine;
};

} // namespace pc::machine
