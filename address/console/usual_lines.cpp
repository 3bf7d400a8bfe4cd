/*
 * Judges one segment by two tallies, its CRs and its bytes below 27, gathered by one of three
 * scans that differ only in step width. Each scan compares every byte with the one after it and
 * rejects the segment when a CR lacks its LF or an LF its CR, so segment_bytes + 1 bytes must be
 * readable. line_ends_if_paired then turns the tallies into the answer.
 */
#include "address/console/usual_lines.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace address {

namespace {

constexpr uint8_t carriage_return = 13;
constexpr uint8_t line_feed = 10;

// Below 27 the pairs' bytes only, two for each CR: an LF first or a CR last has its partner
// outside the segment.
std::optional<size_t> line_ends_if_paired(uint8_t const* bytes, size_t returns, size_t below_27)
{
    // Three pairs wholly inside give 6 bytes below 27. An LF first as well makes it 7; if the
    // third CR is the last byte, its LF is outside and it is 5. A tab adds one more and breaks the
    // equality.
    size_t paired = 2 * returns + (bytes[0] == line_feed) - (bytes[segment_bytes - 1] == carriage_return);
    if (returns == 0 || below_27 != paired)
        return std::nullopt;
    return returns;
}

std::optional<size_t> usual_line_ends_bytewise(uint8_t const* bytes)
{
    size_t returns = 0;
    size_t below_27 = 0;
    for (size_t at = 0; at < segment_bytes; ++at) {
        bool is_cr = bytes[at] == carriage_return;
        // Catches both a CR without its LF and an LF without its CR. An LF in byte 0 is not
        // tested, as its partner lies before the segment.
        if (is_cr != (bytes[at + 1] == line_feed))
            return std::nullopt;
        returns += is_cr;
        below_27 += bytes[at] < 27;
    }
    return line_ends_if_paired(bytes, returns, below_27);
}

#if defined(__SSE2__)
std::optional<size_t> usual_line_ends_sse2(uint8_t const* bytes)
{
    __m128i const limit = _mm_set1_epi8(26);
    __m128i const cr = _mm_set1_epi8(static_cast<char>(carriage_return));
    __m128i const lf = _mm_set1_epi8(static_cast<char>(line_feed));
    // Counted down per byte lane: a lane sees 128 bytes of a segment, so it never wraps.
    __m128i unpaired = _mm_setzero_si128();
    __m128i returns = _mm_setzero_si128();
    __m128i below_27 = _mm_setzero_si128();
    for (size_t at = 0; at < segment_bytes; at += 16) {
        __m128i here = _mm_loadu_si128(reinterpret_cast<__m128i const*>(bytes + at));
        __m128i next = _mm_loadu_si128(reinterpret_cast<__m128i const*>(bytes + at + 1));
        __m128i is_cr = _mm_cmpeq_epi8(here, cr);
        unpaired = _mm_or_si128(unpaired, _mm_xor_si128(is_cr, _mm_cmpeq_epi8(next, lf)));
        // A matching lane holds 255, which is -1, so subtracting it adds one to the count.
        returns = _mm_sub_epi8(returns, is_cr);
        // The minimum with 26 equals the byte just when the byte is 26 or less. A signed
        // comparison would take 128 to 255 for negative and count them too.
        below_27 = _mm_sub_epi8(below_27, _mm_cmpeq_epi8(_mm_min_epu8(here, limit), here));
    }
    if (_mm_movemask_epi8(unpaired) != 0)
        return std::nullopt;
    auto total = [](__m128i counts) {
        // Adds each group of eight lanes into a 64-bit half. A half is at most 8 * 128 = 1024, so
        // reading its low bits alone loses nothing.
        __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        return static_cast<size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    };
    return line_ends_if_paired(bytes, total(returns), total(below_27));
}
#endif

#if defined(__x86_64__)
[[gnu::target("avx2"), gnu::always_inline]] inline size_t byte_total_avx2(__m256i counts)
{
    // Four sums, one for each eight lanes, are folded to two and then to one.
    __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
    __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<size_t>(
        _mm_cvtsi128_si64(halves) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves)));
}

// Thirty-two bytes at a step: half the work of the load, which is otherwise much the file's read.
[[gnu::target("avx2")]] std::optional<size_t> usual_line_ends_avx2(uint8_t const* bytes)
{
    __m256i const limit = _mm256_set1_epi8(26);
    __m256i const cr = _mm256_set1_epi8(static_cast<char>(carriage_return));
    __m256i const lf = _mm256_set1_epi8(static_cast<char>(line_feed));
    __m256i unpaired = _mm256_setzero_si256();
    __m256i returns = _mm256_setzero_si256();
    __m256i below_27 = _mm256_setzero_si256();
    for (size_t at = 0; at < segment_bytes; at += 32) {
        __m256i here = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(bytes + at));
        __m256i next = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(bytes + at + 1));
        __m256i is_cr = _mm256_cmpeq_epi8(here, cr);
        unpaired = _mm256_or_si256(unpaired, _mm256_xor_si256(is_cr, _mm256_cmpeq_epi8(next, lf)));
        returns = _mm256_sub_epi8(returns, is_cr);
        below_27 = _mm256_sub_epi8(below_27, _mm256_cmpeq_epi8(_mm256_min_epu8(here, limit), here));
    }
    // testz is true when no bit is set, so this rejects on a single unpaired byte.
    if (!_mm256_testz_si256(unpaired, unpaired))
        return std::nullopt;
    return line_ends_if_paired(bytes, byte_total_avx2(returns), byte_total_avx2(below_27));
}
#endif

} // namespace

std::optional<size_t> usual_line_ends(uint8_t const* bytes, LineScan scan)
{
#if defined(__x86_64__)
    // Asked once and kept. The AVX2 scan is compiled for that instruction set whatever the rest of
    // the build targets, so it may run only after this test.
    static bool const has_avx2 = __builtin_cpu_supports("avx2");
    if (scan == LineScan::Fastest && has_avx2)
        return usual_line_ends_avx2(bytes);
#endif
#if defined(__SSE2__)
    // Fastest also ends up here when the processor has no AVX2.
    if (scan != LineScan::Bytewise)
        return usual_line_ends_sse2(bytes);
#endif
    return usual_line_ends_bytewise(bytes);
}

} // namespace address
