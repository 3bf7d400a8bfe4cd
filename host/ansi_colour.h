#pragma once

// The PC colour numbers against the ANSI ones, and the PC's 16 colours as RGB for the colours a
// terminal gives by value. ANSI numbers its colour bits red, green, blue from bit 0; the PC blue,
// green, red. Bit 3 (bright) is the same in both. The renderer maps one way, the shell host's
// emulator and the end-to-end tests' terminal read the other.

#include <algorithm>
#include <array>
#include <cstddef>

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

struct Rgb {
    int red, green, blue;
};

// The colour graphics adapter's colours, by PC colour number.
constexpr std::array<Rgb, 16> pc_palette { {
    { 0x00, 0x00, 0x00 },
    { 0x00, 0x00, 0xAA },
    { 0x00, 0xAA, 0x00 },
    { 0x00, 0xAA, 0xAA },
    { 0xAA, 0x00, 0x00 },
    { 0xAA, 0x00, 0xAA },
    { 0xAA, 0x55, 0x00 },
    { 0xAA, 0xAA, 0xAA },
    { 0x55, 0x55, 0x55 },
    { 0x55, 0x55, 0xFF },
    { 0x55, 0xFF, 0x55 },
    { 0x55, 0xFF, 0xFF },
    { 0xFF, 0x55, 0x55 },
    { 0xFF, 0x55, 0xFF },
    { 0xFF, 0xFF, 0x55 },
    { 0xFF, 0xFF, 0xFF },
} };

// The PC colour nearest to `rgb`, the first of equals.
constexpr int nearest_pc_colour(Rgb rgb)
{
    // The distance and the colour in one number, the colour low: the least is the nearest and,
    // of those as near, the first. Without a branch, as true colours are all different.
    int best = 0x7FFFFFFF;
    for (int colour = 0; colour < 16; ++colour) {
        auto const& p = pc_palette[static_cast<std::size_t>(colour)];
        int distance = (p.red - rgb.red) * (p.red - rgb.red) + (p.green - rgb.green) * (p.green - rgb.green)
            + (p.blue - rgb.blue) * (p.blue - rgb.blue);
        best = std::min(best, distance << 4 | colour);
    }
    return best & 0x0F;
}

static_assert(nearest_pc_colour({ 0xAA, 0x55, 0x00 }) == 6 && nearest_pc_colour({ 0xF0, 0xF0, 0xF0 }) == 15);

} // namespace host
