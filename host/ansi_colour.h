#pragma once

// The PC colour numbers against the ANSI ones. ANSI numbers its colour bits red, green, blue from
// bit 0; the PC blue, green, red. Bit 3 (bright) is the same in both. The renderer maps one way,
// the end-to-end tests' terminal reads the other.

namespace host {

constexpr int ansi_from_pc_colour(int pc_colour)
{
    return (pc_colour & 0x0A) | ((pc_colour & 1) << 2) | ((pc_colour & 4) >> 2);
}

// The swap is its own inverse.
constexpr int pc_from_ansi_colour(int ansi_colour)
{
    return ansi_from_pc_colour(ansi_colour);
}

static_assert(ansi_from_pc_colour(1) == 4 && ansi_from_pc_colour(4) == 1 && ansi_from_pc_colour(6) == 3);
static_assert(ansi_from_pc_colour(14) == 11 && pc_from_ansi_colour(9) == 12);

} // namespace host
