#pragma once

// The chain of memory control blocks, read without trusting it: the memory may be a mapping that
// another process wrote. Each block is checked before the walk steps past it, and the walk gives
// up after a bounded number of blocks.

#include "pc/machine/memory.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pc::machine {

namespace block_owner {
constexpr uint16_t free = 0x0000;
constexpr uint16_t dos = 0x0008;
} // namespace block_owner

struct MemoryBlock {
    uint16_t segment { 0 }; // of the control block; the data starts one paragraph later
    uint16_t owner { 0 };
    uint16_t size { 0 }; // paragraphs, not counting the control block
    bool last { false };
    uint16_t data() const { return static_cast<uint16_t>(segment + 1); }
    // The first paragraph past the block.
    uint32_t end() const { return uint32_t { segment } + 1 + size; }
};

struct ChainWalk {
    std::vector<MemoryBlock> blocks;
    // Empty when the chain is sound; else why it is not, for a message.
    std::string damage;
    bool sound() const { return damage.empty(); }
};

constexpr size_t chain_step_limit = 4096;

// Walks from the block at `first` to the one marked last. A type byte other than 'M' or 'Z', a
// block reaching past `top` (a segment), or more than the step limit of blocks is damage.
ChainWalk walk_chain(Memory const& memory, uint16_t first, uint32_t top, size_t step_limit = chain_step_limit);

void write_block(Memory& memory, MemoryBlock const& block);

} // namespace pc::machine
