#pragma once

// What the parts of DOS share while they serve one int 21h call.

#include "pc/machine/dos.h"

namespace pc::machine {

struct Dos::Call {
    Registers& registers;
    // As the caller left them: int 24h gets them on its stack.
    Registers entry;
};

// InDOS counts the DOS calls in progress; it is put back however the call ends.
class InDosCount {
public:
    explicit InDosCount(Dos& dos)
        : m_dos(dos)
    {
        uint8_t const count = dos.in_dos();
        if (count != 0xFF)
            dos.set_in_dos(static_cast<uint8_t>(count + 1));
    }
    ~InDosCount()
    {
        uint8_t const count = m_dos.in_dos();
        if (count != 0)
            m_dos.set_in_dos(static_cast<uint8_t>(count - 1));
    }
    InDosCount(InDosCount const&) = delete;
    InDosCount& operator=(InDosCount const&) = delete;

private:
    Dos& m_dos;
};

} // namespace pc::machine
