#pragma once

// The database file's usual lines told from the others a segment at a time, without looking at
// each line: in a segment where every CR is followed by an LF, every LF (the byte after the
// segment included) follows a CR, and no other byte is below 27, each line that ends there is the
// usual kind (text ending in CR LF). A segment holding a tab, say, is taken line by line instead.
// A segment counts only when it ends a line, so no line that segments take is longer than two of
// them, far below the longest text a line may hold.

#include <cstddef>
#include <cstdint>
#include <optional>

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

} // namespace address
