#pragma once

// How a terminal program asked for a cell to look, in full: colours as it named them (the
// terminal's default, one of 256, or red, green and blue), and the styles SGR sets. The PC's
// attribute byte holds only the nearest of this; the renderer shows the rest where it can.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

namespace host {

struct Colour {
    enum Kind : uint8_t {
        terminal_default,
        indexed, // value: the index 0..255
        rgb,
        // One of the first 16 named by its index (38;5;N), which xterm keeps apart from the same
        // colour named by 30-37 or 90-97: it does not brighten it for bold.
        numbered,
    };
    Kind kind { terminal_default };
    uint8_t value { 0 }; // the index, or red
    uint8_t green { 0 };
    uint8_t blue { 0 };

    static constexpr Colour index(int n) { return { indexed, static_cast<uint8_t>(n), 0, 0 }; }
    // As a program named it with 38;5 (48;5, 58;5).
    static constexpr Colour by_number(int n) { return { n < 16 ? numbered : indexed, static_cast<uint8_t>(n), 0, 0 }; }
    static constexpr Colour of_rgb(int r, int g, int b)
    {
        return { rgb, static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b) };
    }
    // As one word: the fields compared one by one are a branch each, on the hot paths of a
    // colour flood. Every byte is a field, so equal bytes are equal colours.
    bool operator==(Colour const& other) const
    {
        uint32_t a;
        uint32_t b;
        std::memcpy(&a, this, sizeof a);
        std::memcpy(&b, &other, sizeof b);
        return a == b;
    }
};
static_assert(sizeof(Colour) == 4 && std::has_unique_object_representations_v<Colour>);

enum class Underline : uint8_t {
    none,
    single,
    double_line,
    curly,
    dotted,
    dashed,
};

struct Rendition {
    enum Flag : uint8_t {
        bold = 1 << 0,
        dim = 1 << 1,
        italic = 1 << 2,
        blink = 1 << 3,
        inverse = 1 << 4,
        invisible = 1 << 5,
        strike = 1 << 6,
        overline = 1 << 7,
    };
    Colour foreground;
    Colour background;
    Colour underline_colour;
    Underline underline { Underline::none };
    uint8_t flags { 0 };

    bool has(Flag flag) const { return (flags & flag) != 0; }
    void set(Flag flag, bool on) { flags = static_cast<uint8_t>(on ? flags | flag : flags & ~flag); }
    // Two words that overlap, for the same reason as Colour's.
    bool operator==(Rendition const& other) const
    {
        static_assert(sizeof(Rendition) == 14);
        uint64_t a[2];
        uint64_t b[2];
        std::memcpy(&a[0], this, 8);
        std::memcpy(&a[1], reinterpret_cast<char const*>(this) + 6, 8);
        std::memcpy(&b[0], &other, 8);
        std::memcpy(&b[1], reinterpret_cast<char const*>(&other) + 6, 8);
        return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
    }
};
static_assert(std::has_unique_object_representations_v<Rendition>);

// What a screen's program asked for, cell by cell: the bytes it wrote there (character, then
// attribute << 8) in the low half, in the high half an index into `table`, 0 for none.
// Its rows may be stored in any order: `row_slots` gives where each is (none: in order).
struct CellRenditions {
    std::span<uint32_t const> cells;
    std::span<Rendition const> table;
    std::span<uint32_t const> row_slots;
    size_t columns { 0 };
    // Changes whenever the ids are given anew: within one, an id stands for one rendition only.
    uint32_t generation { 0 };

    std::span<uint32_t const> row(size_t index) const
    {
        size_t const slot = row_slots.empty() ? index : row_slots[index];
        return cells.subspan(slot * columns, columns);
    }
};

// The SGR sequence that shows `rendition` from a reset (ESC [ 0 ; ... m); without colours, only
// its styles.
std::string rendition_sgr(Rendition const& rendition, bool colours = true);

// The SGR that takes a terminal showing `from` to showing `to`: the colours alone when only they
// differ, else the whole rendition from a reset; empty when they are the same.
std::string rendition_change(Rendition const& from, Rendition const& to, bool colours = true);

// Both appended to `out`, for a renderer that changes the pen cell run after cell run.
void append_rendition_sgr(std::string& out, Rendition const& rendition, bool colours = true);
void append_rendition_change(std::string& out, Rendition const& from, Rendition const& to, bool colours = true);
// Both written at `to`, where there is room for the longest: their length.
constexpr size_t rendition_sgr_room = 80;
size_t put_rendition_sgr(char* to, Rendition const& rendition, bool colours = true);
size_t put_rendition_change(char* to, Rendition const& from, Rendition const& rendition, bool colours = true);

} // namespace host
