#pragma once

// PC key codes as the BIOS keyboard service returns them: scan code in the high byte, character
// code in the low byte (00h for keys without a character).

#include <cstdint>

namespace pc {

using KeyCode = uint16_t;

constexpr uint8_t character_of(KeyCode key) { return static_cast<uint8_t>(key & 0xFF); }
constexpr uint8_t scan_of(KeyCode key) { return static_cast<uint8_t>(key >> 8); }
constexpr KeyCode make_key(uint8_t scan, uint8_t character)
{
    return static_cast<KeyCode>((scan << 8) | character);
}

namespace key {
constexpr KeyCode enter = 0x1C0D;
constexpr KeyCode ctrl_enter = 0x1C0A;
constexpr KeyCode backspace = 0x0E08;
constexpr KeyCode tab = 0x0F09;
constexpr KeyCode shift_tab = 0x0F00;
constexpr KeyCode escape = 0x011B;
constexpr KeyCode ctrl_c = 0x2E03;
constexpr KeyCode up = 0x4800;
constexpr KeyCode down = 0x5000;
constexpr KeyCode left = 0x4B00;
constexpr KeyCode right = 0x4D00;
constexpr KeyCode home = 0x4700;
constexpr KeyCode end = 0x4F00;
constexpr KeyCode insert = 0x5200;
constexpr KeyCode del = 0x5300;
constexpr KeyCode page_up = 0x4900;
constexpr KeyCode page_down = 0x5100;
constexpr KeyCode ctrl_left = 0x7300;
constexpr KeyCode ctrl_right = 0x7400;
constexpr KeyCode ctrl_home = 0x7700;
constexpr KeyCode ctrl_end = 0x7500;
constexpr KeyCode ctrl_page_up = 0x8400;
constexpr KeyCode ctrl_page_down = 0x7600;
constexpr KeyCode f1 = 0x3B00; // F1..F10 are 3B00h..4400h
constexpr KeyCode f11 = 0x8500;
constexpr KeyCode f12 = 0x8600;
// Ctrl+Break has no byte on a terminal; the stand-in delivers it as 0000h, as the BIOS stores it.
constexpr KeyCode ctrl_break = 0x0000;
} // namespace key

} // namespace pc
