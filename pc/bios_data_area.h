#pragma once

// The BIOS data area, as offsets from its start (segment 0040h): shared by the machine's BIOS and
// by the screen's view of the cursor it keeps there.

#include <cstdint>

namespace pc::bda {

constexpr uint16_t equipment = 0x10;
constexpr uint16_t memory_kib = 0x13;
constexpr uint16_t keyboard_flags = 0x17;
constexpr uint16_t keyboard_flags_2 = 0x18;
constexpr uint16_t alt_keypad = 0x19;
constexpr uint16_t keyboard_head = 0x1A;
constexpr uint16_t keyboard_tail = 0x1C;
constexpr uint16_t keyboard_ring = 0x1E; // to 3Dh
constexpr uint16_t video_mode = 0x49;
constexpr uint16_t screen_columns = 0x4A;
constexpr uint16_t page_size = 0x4C;
constexpr uint16_t page_offset = 0x4E;
constexpr uint16_t cursor_positions = 0x50; // 8 words, low byte column, high byte row, 0-based
constexpr uint16_t cursor_shape = 0x60; // 60h end line, 61h start line
constexpr uint16_t active_page = 0x62;
constexpr uint16_t crtc_base = 0x63;
constexpr uint16_t mode_control = 0x65;
constexpr uint16_t tick_count = 0x6C; // dword
constexpr uint16_t midnight = 0x70;
constexpr uint16_t break_flag = 0x71;
constexpr uint16_t keyboard_start = 0x80;
constexpr uint16_t keyboard_end = 0x82;
constexpr uint16_t rows_minus_one = 0x84;
constexpr uint16_t character_height = 0x85;
constexpr uint16_t keyboard_flags_3 = 0x96;
constexpr uint16_t keyboard_leds = 0x97;

} // namespace pc::bda
