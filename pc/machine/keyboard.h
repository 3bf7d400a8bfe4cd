#pragma once

// The BIOS keyboard: int 09h turns the scan codes on port 60h into shift flags and key words in
// the ring at 0040:001Eh, and int 16h hands the words to programs. Everything it keeps is machine
// memory (the BIOS data area, and the terminal bytes of each key beside its ring slot), so a hook
// of another process sees the same keyboard.

#include "pc/keys.h"
#include "pc/machine/machine.h"

#include <functional>
#include <optional>
#include <string_view>

namespace pc::machine {

class BiosKeyboard {
public:
    // Registers int 09h and 16h at their ROM entries; `bell` sounds when the ring is full.
    BiosKeyboard(Machine& machine, std::function<void()> const& bell);

    // Lays out an empty ring and the flags of a 101-key keyboard with an enhanced BIOS.
    void initialise();

    // The terminal bytes of the key int 16h 00h or 10h read last (empty for a key that no
    // terminal bytes made, such as one stored by int 16h 05h).
    std::string_view key_bytes() const;

    // Stores a key word with its bytes, as int 09h does; false when the ring is full.
    bool store(KeyCode word, std::string_view bytes);

private:
    struct Ring {
        uint16_t start;
        uint16_t end;
    };

    Return keyboard_interrupt(Registers& registers);
    Return keyboard_service(Registers& registers);

    // Returns whether the end of interrupt was sent already.
    bool process(uint8_t code, Registers& registers);
    bool shift_key(uint8_t make_code, bool extended, bool release);
    bool lock_key(uint8_t make_code, bool extended, bool release, Registers& registers);
    void ordinary_key(uint8_t make_code, bool extended);
    void control_break(Registers& registers);
    bool pause_sequence(uint8_t code, Registers& registers);
    void pause(Registers& registers);
    bool print_screen(Registers& registers);
    void system_request(bool release, Registers& registers);

    Ring ring();
    std::optional<KeyCode> peek();
    enum class Keep : uint8_t {
        Bytes, // the key is read: its bytes become those of the key read last
        Nothing, // the key is skipped
    };
    std::optional<KeyCode> take(Keep keep);
    KeyCode read_key(Registers& registers, bool enhanced);
    void record_bytes(uint16_t record, KeyCode word, std::string_view bytes);

    void beep();
    uint8_t bda_byte(uint16_t offset) const;
    void set_bda_byte(uint16_t offset, uint8_t value);

    Machine& m_machine;
    std::function<void()> const& m_bell;
};

} // namespace pc::machine
