#pragma once

// One UTF-8 character of the shell's output, decoded with as few branches as the checks allow:
// in text of characters of every length mixed, a branch on the length is mostly a guess.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace host {

// A byte inside a character, not at its start.
inline bool utf8_continuation(uint8_t byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed character (one byte below 0x80, or two to four) that starts at
// `at`, below `size`, with its code point; 0 when there is none there (a stray continuation,
// an overlong form, a surrogate, beyond U+10FFFF, cut off by `size`).
inline size_t utf8_character(uint8_t const* data, size_t at, size_t size, char32_t& code_point)
{
    uint32_t word = 0; // the bytes from `at`, the first lowest; zeros past `size`
    if (std::endian::native == std::endian::little && at + 4 <= size) {
        std::memcpy(&word, data + at, 4); // one load: bytes stored one by one would wait for each
    } else {
        for (size_t i = 0; i < 4 && at + i < size; ++i)
            word |= static_cast<uint32_t>(data[at + i]) << (8 * i);
    }
    auto const lead = static_cast<uint8_t>(word);
    // Found by comparisons rather than a table: the next character's place waits on it.
    size_t const length = 1 + (lead >= 0xC0) + (lead >= 0xE0) + (lead >= 0xF0);
    struct Form {
        uint32_t continuation_mask;
        uint32_t continuations; // the top bits of the bytes after the lead, as they must be
        uint32_t lead_bits;
        uint32_t least; // below it, the form is overlong
        unsigned shift;
    };
    static constexpr Form forms[5] = {
        {},
        { 0, 0, 0x7F, 0, 18 },
        { 0xC000, 0x8000, 0x1F, 0x80, 12 },
        { 0xC0C000, 0x808000, 0x0F, 0x800, 6 },
        { 0xC0C0C000, 0x80808000, 0x07, 0x10000, 0 },
    };
    Form const& form = forms[length];
    uint32_t const c = ((lead & form.lead_bits) << 18 | (word >> 8 & 0x3F) << 12 | (word >> 16 & 0x3F) << 6 | (word >> 24 & 0x3F))
        >> form.shift;
    // A continuation or a byte of no UTF-8 where the character would start.
    bool const no_lead = (lead - 0x80u < 0x40u) | (lead > 0xF4);
    bool const broken = (word & form.continuation_mask) != form.continuations;
    if (no_lead | broken | (c < form.least) | (c > 0x10FFFF) | (c - 0xD800 < 0x800))
        return 0;
    code_point = c;
    return length;
}

} // namespace host
