#pragma once

#include <array>
#include <cstdint>

// Characters whose width libvterm and every terminal agree on. Terminals differ where their
// Unicode tables do (characters newer than a table, the emoji that became wide), on marks,
// joiners and private use; East Asian Ambiguous characters count as narrow, as the PC's own box
// drawing and shades already must.

namespace host {

// One column: Latin, Greek, Cyrillic, punctuation, currency, letter-like symbols, arrows,
// mathematics, box drawing, some symbols. No mark, joiner, emoji, nor a character added in the
// last ten years.
constexpr bool surely_narrow(char32_t c)
{
    if (c < 0x0370)
        return (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c != 0xAD && c < 0x0300);
    if (c < 0x0530)
        return (c >= 0x0370 && c <= 0x0377) || (c >= 0x037A && c <= 0x037E) || (c >= 0x0384 && c <= 0x038A)
            || c == 0x038C || (c >= 0x038E && c <= 0x03A1) || (c >= 0x03A3 && c <= 0x0482)
            || (c >= 0x048A && c <= 0x0527);
    return (c >= 0x2010 && c <= 0x2027) || (c >= 0x2030 && c <= 0x205E) || (c >= 0x20A0 && c <= 0x20BA)
        || (c >= 0x2100 && c <= 0x2189) || (c >= 0x2190 && c <= 0x22FF)
        || (c >= 0x2500 && c <= 0x25FC) || (c >= 0x2600 && c <= 0x2613) || (c >= 0x2710 && c <= 0x2727);
}

// Two columns: kana, the common ideographs and Hangul syllables.
constexpr bool surely_wide(char32_t c)
{
    return (c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FA) || (c >= 0x4E00 && c <= 0x9FFF)
        || (c >= 0xAC00 && c <= 0xD7A3);
}

// 1 or 2 for a character above, 0 for any other: looked up, as text runs through a character at
// a time.
inline int sure_width(char32_t c)
{
    static auto const table = [] {
        std::array<uint8_t, 0x10000 / 4> packed {};
        for (char32_t code = 0; code < 0x10000; ++code) {
            unsigned const width = surely_narrow(code) ? 1 : surely_wide(code) ? 2 : 0;
            packed[code / 4] = static_cast<uint8_t>(packed[code / 4] | width << (code % 4 * 2));
        }
        return packed;
    }();
    return c < 0x10000 ? table[c / 4] >> (c % 4 * 2) & 3 : 0;
}

} // namespace host
