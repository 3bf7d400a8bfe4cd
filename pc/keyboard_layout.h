#pragma once

// The US keyboard layout: which key words each key gives under the shift flags, as an enhanced
// BIOS translates scan codes of set 1. The terminal-input decoder reads it backwards (a character
// to the key that types it) and the machine's keyboard interrupt reads it forwards (a make code
// to the key word stored in the ring).
//
// Key words come in three forms. The table holds them as function 10h returns them: grey keys
// with character E0h (grey Left is 4BE0h), keypad Enter and / with scan byte E0h. Words only
// functions 10h/11h deliver ("enhanced only") whose scan byte is 84h or less are stored in the
// ring with character F0h, so the standard functions can tell and skip them, as the BIOS does.
// The standard functions return grey keys as xx00h.

#include "pc/keys.h"

#include <array>
#include <cstdint>
#include <optional>

namespace pc {

// Shift flags beyond those of keys.h, as at 0040:0017.
namespace shift_flag {
constexpr uint8_t either_shift = 0x03;
constexpr uint8_t scroll_lock = 0x10;
constexpr uint8_t num_lock = 0x20;
constexpr uint8_t caps_lock = 0x40;
constexpr uint8_t insert = 0x80;
} // namespace shift_flag

// The E0h prefix that grey keys (cursor block, keypad Enter and /, right Ctrl and Alt) send, and
// the E1h of Pause.
constexpr uint8_t extended_prefix = 0xE0;
constexpr uint8_t pause_prefix = 0xE1;
// A key's break code is its make code with this bit.
constexpr uint8_t break_bit = 0x80;

// Make codes of set 1 with a meaning of their own beyond the table's key words: the shift and
// lock keys, and the keys the BIOS keyboard treats apart.
namespace make_code {
constexpr uint8_t ctrl = 0x1D; // right Ctrl after E0h
constexpr uint8_t left_shift = 0x2A;
constexpr uint8_t right_shift = 0x36;
constexpr uint8_t print_screen = 0x37; // after E0h; keypad * without
constexpr uint8_t alt = 0x38; // right Alt after E0h
constexpr uint8_t caps_lock = 0x3A;
constexpr uint8_t num_lock = 0x45; // Pause after E1h and Ctrl
constexpr uint8_t scroll_lock = 0x46; // Break with Ctrl or after E0h
constexpr uint8_t insert = 0x52; // keypad 0 without E0h
constexpr uint8_t del = 0x53;
constexpr uint8_t system_request = 0x54;
} // namespace make_code

enum class KeyKind : uint8_t {
    None, // no key words: a shift or lock key, or a code the layout lacks
    Other,
    Letter, // Caps Lock inverts Shift
    KeypadDigit, // Num Lock inverts Shift; with Alt the digit enters a character code
};

struct KeyWord {
    KeyCode code { 0 }; // as function 10h returns it
    bool enhanced_only { false };
    friend bool operator==(KeyWord const&, KeyWord const&) = default;
};

// The key's kind; `extended` for the E0h-prefixed keys.
KeyKind key_kind(uint8_t make_code, bool extended);

// The word the key gives with the shift flags `flags` (Alt wins over Ctrl, Ctrl over Shift; the
// locks as the key's kind says), or nothing when the key has no word in that state.
std::optional<KeyWord> key_word(uint8_t make_code, bool extended, uint8_t flags);

// The value of a keypad digit key (0-9), for Alt with the keypad.
std::optional<uint8_t> keypad_digit(uint8_t make_code);

// The word as it is stored in the keyboard ring.
KeyCode ring_word(KeyWord word);
// A stored word as functions 10h/11h return it.
KeyCode enhanced_key_code(KeyCode stored);
// A stored word as functions 00h/01h return it, or nothing for an enhanced-only word, which
// they remove and skip.
std::optional<KeyCode> standard_key_code(KeyCode stored);
// A word in the standard form whatever its kind: grey keys as xx00h, keypad Enter and / on their
// own scan codes.
KeyCode standard_form(KeyCode code);

// The scan codes one stroke of a key sends with the shift keys of `shift_state` held: Ctrl, Alt
// and left Shift pressed in that order, the key's make and break codes (each after E0h for a grey
// key), then the shift keys let go in the reverse order.
struct KeyStroke {
    std::array<uint8_t, 10> codes {};
    uint8_t count { 0 };
    uint8_t make_at { 0 }; // where the key's own make code stands
};
KeyStroke stroke_scan_codes(uint8_t make_code, bool extended, uint8_t shift_state);

// The key that types a printable ASCII character (20h-7Eh), and whether Shift is held for it.
struct CharacterKey {
    uint8_t make_code { 0 }; // 0: no key types it
    bool shifted { false };
};
CharacterKey character_key(uint8_t character);

// The key that, with Ctrl held, types the control character 00h-1Fh (Ctrl+A is 01h on A); 0 when
// none does.
uint8_t control_character_key(uint8_t control);

} // namespace pc
