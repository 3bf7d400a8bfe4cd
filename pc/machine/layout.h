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

// A loaded program's image starts at PSP:0100h with the tag that names its handlers, so that a
// far address inside a program's block resolves to the C++ handlers of that program.
constexpr uint16_t program_image_offset = 0x0100;
constexpr int program_tag_length = 8;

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
