#pragma once

// Runs of bytes of one kind, as the shell's output is read: text, or a sequence's parameters.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host {

namespace byte_words {
constexpr uint64_t ones = 0x0101010101010101u;
constexpr uint64_t tops = 0x8080808080808080u;
}

// Where the bytes from `at` stop being `inside`, looked at eight at a time where the order of a
// word's bytes allows: `outside` of a word sets the top bit of each byte outside, exactly for the
// first of them (bits set after it do not matter).
template <typename Outside, typename Inside>
inline size_t run_end(uint8_t const* data, size_t at, size_t size, Outside outside, Inside inside)
{
    if constexpr (std::endian::native == std::endian::little) {
        for (; at + 8 <= size; at += 8) {
            uint64_t word;
            std::memcpy(&word, data + at, 8);
            if (uint64_t const marked = outside(word))
                return at + static_cast<size_t>(std::countr_zero(marked)) / 8;
        }
    }
    while (at < size && inside(data[at]))
        ++at;
    return at;
}

// Where the bytes from `at` stop being in `first`..`last` (ASCII): the top bit of each byte is
// set where the byte is below `first` or above `last`. Borrows and carries run only from a byte
// that is outside to those after it, so the first byte marked is the first outside.
template <uint8_t first, uint8_t last>
inline size_t byte_run_end(uint8_t const* data, size_t at, size_t size)
{
    static_assert(first >= 0x01 && first <= last && last < 0x80);
    using namespace byte_words;
    return run_end(
        data, at, size,
        [](uint64_t word) {
            uint64_t const below = (word - ones * first) & ~word;
            uint64_t const above = word | (word + ones * (0x7F - last));
            return (below | above) & tops;
        },
        [](uint8_t byte) { return byte >= first && byte <= last; });
}

// How many of the 16 bytes at `data`, all there to read, are in `first`..`last` (ASCII) before
// the first that is not: 16 when all are. One load where there is SSE2, and then no branch
// waits on the run's length (a colour change's parameters, mostly).
template <uint8_t first, uint8_t last>
inline size_t short_byte_run_end(uint8_t const* data)
{
    static_assert(first >= 0x01 && first <= last && last < 0x7F);
#if defined(__SSE2__)
    __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(data));
    // Signed: a byte from 80h is below both.
    __m128i const in = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(static_cast<char>(first - 1))),
        _mm_cmplt_epi8(bytes, _mm_set1_epi8(static_cast<char>(last + 1))));
    return static_cast<size_t>(std::countr_zero(~static_cast<uint32_t>(_mm_movemask_epi8(in))));
#else
    return byte_run_end<first, last>(data, 0, 16);
#endif
}

// Where the bytes from `at` stop being text of any kind: at a C0 control or DEL.
inline size_t text_run_end(uint8_t const* data, size_t at, size_t size)
{
    using namespace byte_words;
    return run_end(
        data, at, size,
        [](uint64_t word) {
            uint64_t const del = word ^ (ones * 0x7F);
            return (((word - ones * 0x20) & ~word) | ((del - ones) & ~del)) & tops;
        },
        [](uint8_t byte) { return byte >= 0x20 && byte != 0x7F; });
}

} // namespace host
