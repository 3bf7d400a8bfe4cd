#pragma once

// DOS's memory services over the chain of memory control blocks (48h, 49h, 4Ah): first fit,
// adjacent free blocks joined while searching as DOS does, and the chain walked with bounds
// before anything is changed, so a damaged chain is refused (7) and never written through.

#include "pc/dos_error.h"
#include "pc/machine/memory.h"

#include <cstdint>

namespace pc::machine {

struct BlockResult {
    uint16_t segment { 0 }; // of the block's data (its control block + 1)
    pc::DosError error { pc::DosError::None };
    uint16_t largest { 0 }; // with InsufficientMemory: the most that could be had
    bool ok() const { return error == pc::DosError::None; }
};

// The first free block of at least `paragraphs`, split to size and given to `owner`. With no
// such block, error 8 and the largest free block's size.
BlockResult allocate_block(Memory& memory, uint16_t first, uint16_t paragraphs, uint16_t owner);

// The largest free block: its data segment and size (error 7 for a damaged chain).
BlockResult largest_free_block(Memory& memory, uint16_t first);

// Marks the block whose data starts at `segment` free. Error 9 when no block starts there.
pc::DosError free_block(Memory& memory, uint16_t first, uint16_t segment);

// Shrinks the block (the rest becomes free) or grows it in place over the free blocks that
// follow it. Error 8 with the largest size it could have, the block unchanged.
BlockResult resize_block(Memory& memory, uint16_t first, uint16_t segment, uint16_t paragraphs);

// Frees every block that `owner` holds; the chain's damage (7) stops it.
pc::DosError free_blocks_of(Memory& memory, uint16_t first, uint16_t owner);

} // namespace pc::machine
