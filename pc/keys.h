#pragma once

// PC key codes as the BIOS keyboard service returns them: scan code in the high byte, character
// code in the low byte (00h for keys without a character).

#include <cstdint>

namespace pc {

using KeyCode = uint16_t;

constexpr uint8_t character_of(KeyCode key)
{
    return static_cast<uint8_t>(key & 0xFF);
}
constexpr uint8_t scan_of(KeyCode key)
{
    return static_cast<uint8_t>(key >> 8);
}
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
constexpr KeyCode ctrl_up = 0x8D00;
constexpr KeyCode ctrl_down = 0x9100;
constexpr KeyCode ctrl_insert = 0x9200;
constexpr KeyCode ctrl_delete = 0x9300;
constexpr KeyCode keypad_centre = 0x4C00;
constexpr KeyCode f1 = 0x3B00; // F1..F10 are 3B00h..4400h
constexpr KeyCode f10 = 0x4400;
constexpr KeyCode f11 = 0x8500;
constexpr KeyCode f12 = 0x8600;
constexpr KeyCode ctrl_backspace = 0x0E7F;
constexpr KeyCode alt_escape = 0x0100;
constexpr KeyCode alt_backspace = 0x0E00;
constexpr KeyCode alt_enter = 0x1C00;
// Ctrl+Break has no byte on a terminal; the stand-in delivers it as 0000h, as the BIOS stores it.
constexpr KeyCode ctrl_break = 0x0000;
} // namespace key

// BIOS shift flags (0040:0017) as a decoded key reports them.
namespace shift_flag {
constexpr uint8_t right_shift = 0x01;
constexpr uint8_t left_shift = 0x02;
constexpr uint8_t ctrl = 0x04;
constexpr uint8_t alt = 0x08;
} // namespace shift_flag

} // namespace pc
