#pragma once

// The PC's BIOS: the defaults behind vectors 05h, 08h-1Fh, 25h and 26h, and the ports of the
// system board and the display adapter. The constructor only binds handlers and ports, so every
// process that works on a machine (a new one or one it attached) constructs a Bios; initialise()
// lays out a new machine: the BIOS data area, video memory and the vectors.
//
// The Bios must outlive every use of the machine's handlers.

#include "pc/machine/keyboard.h"
#include "pc/machine/machine.h"
#include "pc/machine/timer.h"
#include "pc/machine/video.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace pc::machine {

class Bios {
public:
    explicit Bios(Machine& machine);
    Bios(Bios const&) = delete;
    Bios& operator=(Bios const&) = delete;

    // Lays out a new machine, the tick count starting at `ticks` since midnight.
    void initialise(uint32_t ticks = 0);

    // What the speaker does: int 10h teletype with character 07h, and a key dropped for a full
    // ring. The host sets it; nothing sounds until it does.
    void set_bell(std::function<void()> bell) { m_bell = std::move(bell); }

    // The terminal bytes of the key that int 16h 00h or 10h read last.
    std::string_view key_bytes() const { return m_keyboard.key_bytes(); }

    BiosKeyboard& keyboard() { return m_keyboard; }
    BiosTimer& timer() { return m_timer; }
    BiosVideo& video() { return m_video; }

    // Port 61h, the system board's control port: the last value written and how many writes.
    uint8_t system_port() const;
    int system_port_writes() const { return m_system_port_writes; }

private:
    void bind_services();
    void initialise_data_area();
    void initialise_vectors();

    Machine& m_machine;
    std::function<void()> m_bell;
    BiosKeyboard m_keyboard;
    BiosTimer m_timer;
    BiosVideo m_video;
    int m_system_port_writes { 0 };
};

} // namespace pc::machine
