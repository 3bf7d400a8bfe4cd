#pragma once

// The board: what delivers hardware events to the machine. The machine's owner provides it (the
// shell host's event loop, or a scripted board in tests). A program that waits (int 16h with no
// key, the CPU halted) asks the machine to wait, and the machine asks the board; so waiting costs
// no CPU wherever it happens.

#include <cstdint>
#include <exception>
#include <string>

namespace pc::machine {

struct HardwareEvent {
    enum class Kind : uint8_t {
        tick, // IRQ0, 18.2 times a second
        scan_code, // a byte from the keyboard controller on port 60h, then IRQ1
    };
    Kind kind { Kind::tick };
    uint8_t scan_code { 0 };
    // For a make code: the bytes the terminal sent for the key, carried into the keyboard ring.
    std::string bytes;
};

// Thrown by a board when the machine must stop (the host is ending): it unwinds whatever was
// waiting, in whichever program.
class Halted : public std::exception {
public:
    char const* what() const noexcept override { return "machine halted"; }
};

class Board {
public:
    virtual ~Board() = default;
    // Blocks until the next hardware event and returns it, or throws Halted.
    virtual HardwareEvent next_event() = 0;
};

} // namespace pc::machine
