#pragma once

// Where things lie in the machine's memory, and the choices a machine is built with.

#include "pc/bios_data_area.h"

#include <cstdint>

namespace pc::machine {

constexpr uint16_t vector_table_segment = 0x0000;
constexpr uint16_t bios_data_segment = 0x0040;
// The DOS kernel's code and data: 34h points into it, 52h's list of lists lies in it, and a
// machine built as an old DOS carries the code around its int 28h call here.
constexpr uint16_t dos_segment = 0x0070;
// 52h returns dos_segment:list_of_lists; the word before it is the first memory control block.
constexpr uint16_t list_of_lists_offset = 0x0026;
constexpr uint16_t colour_video_segment = 0xB800;
constexpr uint16_t monochrome_video_segment = 0xB000;
// Default BIOS and DOS handlers live at fixed offsets of this segment.
constexpr uint16_t rom_segment = 0xF000;
// Conventional memory ends here (640 KiB).
constexpr uint16_t memory_top_segment = 0xA000;

// A program segment prefix: offsets from a program's PSP segment.
namespace psp {
constexpr uint16_t top = 0x02; // word: the segment after the program's block
constexpr uint16_t terminate_address = 0x0A; // far pointers: the vectors 22h, 23h, 24h at its start
constexpr uint16_t control_c = 0x0E;
constexpr uint16_t critical_error = 0x12;
constexpr uint16_t parent = 0x16; // word: the parent's PSP
constexpr uint16_t handles = 0x18; // the job file table a new PSP holds
constexpr uint16_t handles_in_psp = 20;
constexpr uint16_t environment = 0x2C; // word: the environment's segment
constexpr uint16_t handle_count = 0x32; // word
constexpr uint16_t handle_table = 0x34; // far pointer to the job file table in use
constexpr uint16_t previous = 0x38;
constexpr uint16_t version = 0x40;
constexpr uint16_t dos_call = 0x50;
constexpr uint16_t first_fcb = 0x5C;
constexpr uint16_t second_fcb = 0x6C;
// The command tail: its length byte, then its characters and a CR; also the first DTA.
constexpr uint16_t tail = 0x80;
constexpr uint16_t tail_text = 0x81;
// What the 127 bytes after the length hold besides the CR.
constexpr uint16_t longest_tail = 126;
constexpr uint16_t size = 0x100;
} // namespace psp

// A loaded program's image starts right after its PSP with the tag that names its handlers, so
// that a far address inside a program's block resolves to the C++ handlers of that program.
constexpr uint16_t program_image_offset = psp::size;
constexpr int program_tag_length = 8;

// The registers of the PC's devices that every process on a shared machine must see alike, in
// the ROM segment between the BIOS's own storage and the handlers' entries.
namespace hardware_state {
constexpr uint16_t segment = rom_segment;
constexpr uint16_t interrupt_mask = 0x0F00; // the interrupt controller's mask (port 21h)
constexpr uint16_t in_service = 0x0F01; // its levels in service, bit n for IRQ n
constexpr uint16_t system_port = 0x0F02; // port 61h: bit 7 acknowledges the keyboard
// Not a PC's: nonzero while a program must see each tick as it falls due (a resident program
// counting down a request). Otherwise the timer may sleep, and the BIOS count is caught up when
// the machine wakes, so an idle machine costs nothing.
constexpr uint16_t timer_wanted = 0x0F03;
} // namespace hardware_state

// The default handler of vector n.
constexpr uint16_t rom_vector_entry(uint8_t vector)
{
    return static_cast<uint16_t>(0x1000 + vector * 8);
}

// BIOS data area, offsets in bios_data_segment.
namespace bda = pc::bda;

enum class Adapter : uint8_t {
    vga, // colour, B800h, answers the EGA/VGA requests
    cga, // colour, B800h, status port bits toggling, no EGA/VGA BIOS
    monochrome, // B000h, CRTC at 3B4h
};

struct MachineOptions {
    Adapter adapter { Adapter::vga };
    // DOS version as 30h reports it; 2.x and 3.00 carry the old critical-flag code pattern.
    uint8_t dos_major { 5 };
    uint8_t dos_minor { 0 };
};

} // namespace pc::machine
