/*
 * Allocates, sizes, resizes and frees memory blocks by working on a copy of the control block
 * chain. Each service reads the chain from guest memory into a vector, decides on that copy and
 * writes back only the headers that change; nothing is kept between calls, so the caller passes
 * the first block's segment each time. Allocating, measuring and resizing first join free
 * neighbours, and those joins stay even if the request is then refused. Freeing only changes the
 * owner and leaves joining to the next such call.
 */
#include "pc/machine/dos_memory.h"

#include "pc/machine/layout.h"
#include "pc/machine/memory_blocks.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace pc::machine {

namespace {

std::optional<std::vector<MemoryBlock>> chain(Memory const& memory, uint16_t first)
{
    auto walk = walk_chain(memory, first, memory_top_segment);
    if (!walk.sound())
        return std::nullopt;
    return std::move(walk.blocks);
}

// A new control block inside a block being split: the bytes past its header are cleared so
// that no stale program name shows in it.
void write_new_block(Memory& memory, MemoryBlock const& block)
{
    write_block(memory, block);
    // A control block is one 16-byte paragraph: five bytes of fields, then the 11 cleared here.
    auto rest = memory.bytes(block.segment, 5, 11);
    std::fill(rest.begin(), rest.end(), uint8_t { 0 });
}

// Joins each run of free blocks into its first block, as DOS does while it searches.
void join_free(Memory& memory, std::vector<MemoryBlock>& blocks)
{
    for (size_t i = 0; i + 1 < blocks.size();) {
        auto& block = blocks[i];
        auto const& next = blocks[i + 1];
        if (block.owner == block_owner::free && next.owner == block_owner::free) {
            // The second block's header becomes usable memory, hence the extra 1: free blocks of
            // 10 and 5 paragraphs join to 16. The index stays put after a join, so a run of three
            // or more folds into its first block.
            block.size = static_cast<uint16_t>(block.size + 1 + next.size);
            block.last = next.last;
            write_block(memory, block);
            blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        } else {
            ++i;
        }
    }
}

// Cuts `block` to `paragraphs`; the rest becomes a free block of its own.
void split(Memory& memory, MemoryBlock block, uint16_t paragraphs)
{
    // Cutting 100 paragraphs at segment 1000h to 40 puts a new header at 1029h with 59 paragraphs
    // behind it, since the header takes one. If just one paragraph is left over, the rest is a
    // free block of size 0. An exact fit only has its header rewritten.
    if (block.size > paragraphs) {
        MemoryBlock rest { static_cast<uint16_t>(block.segment + 1 + paragraphs), block_owner::free,
            static_cast<uint16_t>(block.size - paragraphs - 1), block.last };
        write_new_block(memory, rest);
        block.last = false;
        block.size = paragraphs;
    }
    write_block(memory, block);
}

uint16_t largest_size(std::vector<MemoryBlock> const& blocks)
{
    uint16_t largest = 0;
    for (auto const& block : blocks) {
        if (block.owner == block_owner::free)
            largest = std::max(largest, block.size);
    }
    return largest;
}

} // namespace

BlockResult allocate_block(Memory& memory, uint16_t first, uint16_t paragraphs, uint16_t owner)
{
    auto blocks = chain(memory, first);
    if (!blocks)
        return { 0, pc::DosError::MemoryBlocksDestroyed, 0 };
    join_free(memory, *blocks);
    for (auto block : *blocks) {
        if (block.owner == block_owner::free && block.size >= paragraphs) {
            block.owner = owner;
            split(memory, block, paragraphs);
            return { block.data(), pc::DosError::None, 0 };
        }
    }
    return { 0, pc::DosError::InsufficientMemory, largest_size(*blocks) };
}

BlockResult largest_free_block(Memory& memory, uint16_t first)
{
    auto blocks = chain(memory, first);
    if (!blocks)
        return { 0, pc::DosError::MemoryBlocksDestroyed, 0 };
    join_free(memory, *blocks);
    BlockResult best { 0, pc::DosError::InsufficientMemory, 0 };
    for (auto const& block : *blocks) {
        // The test for segment 0 lets the first free block count even when its size is 0; among
        // equals the earliest wins.
        if (block.owner == block_owner::free && (best.segment == 0 || block.size > best.largest))
            best = { block.data(), pc::DosError::None, block.size };
    }
    return best;
}

pc::DosError free_block(Memory& memory, uint16_t first, uint16_t segment)
{
    auto blocks = chain(memory, first);
    if (!blocks)
        return pc::DosError::MemoryBlocksDestroyed;
    // Any block that starts at `segment` is freed, whoever owns it; freeing one that is already
    // free succeeds too.
    for (auto block : *blocks) {
        if (block.data() == segment) {
            block.owner = block_owner::free;
            write_block(memory, block);
            return pc::DosError::None;
        }
    }
    return pc::DosError::InvalidBlockAddress;
}

BlockResult resize_block(Memory& memory, uint16_t first, uint16_t segment, uint16_t paragraphs)
{
    auto blocks = chain(memory, first);
    if (!blocks)
        return { 0, pc::DosError::MemoryBlocksDestroyed, 0 };
    join_free(memory, *blocks);
    auto found = std::find_if(blocks->begin(), blocks->end(),
        [segment](MemoryBlock const& block) { return block.data() == segment; });
    if (found == blocks->end())
        return { 0, pc::DosError::InvalidBlockAddress, 0 };
    MemoryBlock block = *found;
    // Kept in 32 bits so that adding the next block cannot wrap before the comparison. After
    // join_free, one free block at most follows, so looking at a single neighbour is enough.
    uint32_t room = block.size;
    auto next = found + 1;
    bool const next_free = next != blocks->end() && next->owner == block_owner::free;
    if (next_free)
        room += 1u + next->size;
    if (paragraphs > room)
        return { 0, pc::DosError::InsufficientMemory, static_cast<uint16_t>(room) };
    // Take in the free block that follows; the split gives back what is not needed, in one piece.
    if (next_free) {
        // This also happens when shrinking: a block of 20 before a free one of 30 has room for 51,
        // and cutting it to 10 leaves one free block of 40.
        block.size = static_cast<uint16_t>(room);
        block.last = next->last;
    }
    split(memory, block, paragraphs);
    return { block.data(), pc::DosError::None, 0 };
}

// An owner without blocks is no error. The whole chain is checked before the first header is
// written.
pc::DosError free_blocks_of(Memory& memory, uint16_t first, uint16_t owner)
{
    auto blocks = chain(memory, first);
    if (!blocks)
        return pc::DosError::MemoryBlocksDestroyed;
    for (auto block : *blocks) {
        if (block.owner == owner) {
            block.owner = block_owner::free;
            write_block(memory, block);
        }
    }
    return pc::DosError::None;
}

} // namespace pc::machine
