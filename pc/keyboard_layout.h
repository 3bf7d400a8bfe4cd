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

// The E0h prefix that grey keys (cursor block, keypad Enter and /, right Ctrl and Alt) send.
constexpr uint8_t extended_prefix = 0xE0;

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
