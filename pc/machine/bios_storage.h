#pragma once

// Where the BIOS keeps state of its own that no PC program looks at: the CRT controller's
// registers and the terminal bytes of the keys in the ring. It is machine memory, not C++ members,
// so every process attached to a shared machine sees the same; it lies in the ROM segment below
// the handlers' entries (rom_vector_entry starts at 1000h), where nothing else is.

#include "pc/machine/layout.h"

#include <cstdint>

namespace pc::machine::bios_storage {

constexpr uint16_t segment = rom_segment;

constexpr uint16_t crtc_index = 0x0000; // byte: the register port 3x5h reaches
constexpr uint16_t crtc_registers = 0x0010;
constexpr uint16_t crtc_register_count = 0x12;

// One record per ring slot (slot n for ring offset start + 2n), and one for the key read last:
// the key word the record belongs to, the length, then the bytes.
constexpr uint16_t key_records = 0x0100;
constexpr uint16_t key_record_slots = 16;
constexpr uint16_t key_record_size = 0x40;
constexpr uint16_t key_record_max_bytes = key_record_size - 3;
constexpr uint16_t last_key_record = key_records + key_record_slots * key_record_size; // 0500h

// Tables that vectors 1Dh and 1Eh point at rather than code.
constexpr uint16_t video_parameters = 0x0600;
constexpr uint16_t diskette_parameters = 0x0680;
static_assert(diskette_parameters + 0x80 <= hardware_state::interrupt_mask);

} // namespace pc::machine::bios_storage
