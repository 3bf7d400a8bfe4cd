#pragma once

// Runs of bytes of one kind, as the shell's output is read: text, or a sequence's parameters.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace host {

// Where the bytes from `at` stop being in `first`..`last` (ASCII), looked at
// eight at a time where the order of a word's bytes allows: the top bit of each byte is set where
// the byte is below `first` or above `last`. Borrows and carries run only from a byte that is
// outside to those after it, so the first byte marked is the first outside.
template <uint8_t first, uint8_t last>
inline size_t byte_run_end(uint8_t const* data, size_t at, size_t size)
{
    static_assert(first >= 0x01 && first <= last && last < 0x80);
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t ones = 0x0101010101010101u;
        constexpr uint64_t tops = 0x8080808080808080u;
        for (; at + 8 <= size; at += 8) {
            uint64_t word;
            std::memcpy(&word, data + at, 8);
            uint64_t const below = (word - ones * first) & ~word;
            uint64_t const above = word | (word + ones * (0x7F - last));
            if (uint64_t const outside = (below | above) & tops)
                return at + static_cast<size_t>(std::countr_zero(outside)) / 8;
        }
    }
    while (at < size && data[at] >= first && data[at] <= last)
        ++at;
    return at;
}

} // namespace host
