#pragma once

// The database file's usual lines told from the others a segment at a time, without looking at
// each line: in a segment where every CR is followed by an LF, every LF (the byte after the
// segment included) follows a CR, and no other byte is below 27, each line that ends there is the
// usual kind (text ending in CR LF). A segment holding a tab, say, is taken line by line instead.
// A segment counts only when it ends a line, so no line that segments take is longer than two of
// them, far below the longest text a line may hold.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace address {

inline constexpr size_t segment_bytes = 2048;

// How the bytes are looked at; all give the same answers.
enum class LineScan : uint8_t {
    Fastest, // the widest steps this processor has
    Steps16, // sixteen bytes at a step, as every x86-64 processor has
    Bytewise,
};

// The lines that end in the segment at `bytes` (read with the byte after it), when it is of the
// usual kind and ends at least one; nothing otherwise. Steps16 is Bytewise where the processor
// has no such steps.
std::optional<size_t> usual_line_ends(uint8_t const* bytes, LineScan scan = LineScan::Fastest);

// One bit for each CR among the 64 bytes at `bytes`.
inline uint64_t carriage_returns_of_64(char const* bytes)
{
    uint64_t returns = 0;
#if defined(__SSE2__)
    __m128i const cr = _mm_set1_epi8('\r');
    for (int part = 0; part < 4; ++part) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<__m128i const*>(bytes + part * 16));
        returns |= uint64_t { static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, cr))) }
            << (part * 16);
    }
#else
    for (int at = 0; at < 64; ++at)
        returns |= uint64_t { bytes[at] == '\r' } << at;
#endif
    return returns;
}

// Gives `take` the text of each of the first `count` usual lines in `lines` (each text followed
// by CR LF, as TextFile::read_usual_lines gives them), in order.
template <typename Take> void split_usual_lines(std::string_view lines, size_t count, Take take)
{
    size_t done = 0;
    size_t start = 0;
    // The CRs found 64 bytes at a time: a search from each line's start would cost more than
    // the line.
    for (size_t block = 0; done < count && block + 64 <= lines.size(); block += 64) {
        for (uint64_t returns = carriage_returns_of_64(lines.data() + block); returns != 0 && done < count;
             returns &= returns - 1) {
            size_t end = block + static_cast<size_t>(std::countr_zero(returns));
            take(std::string_view(lines.data() + start, end - start));
            start = end + 2;
            ++done;
        }
    }
    for (; done < count; ++done) {
        size_t end = lines.find('\r', start);
        take(std::string_view(lines.data() + start, end - start));
        start = end + 2;
    }
}

} // namespace address
