/*
 * Reads a chain of control blocks into a list, keeping the blocks found before any damage beside a
 * message that says what is wrong, and writes single control blocks in the same layout.
 */
#include "pc/machine/memory_blocks.h"

#include <cstdio>

namespace pc::machine {

namespace {

std::string at(uint16_t segment)
{
    char text[48];
    std::snprintf(text, sizeof text, "memory control block at %04Xh", segment);
    return text;
}

} // namespace

ChainWalk walk_chain(Memory const& memory, uint16_t first, uint32_t top, size_t step_limit)
{
    ChainWalk walk;
    uint32_t segment = first;
    for (size_t step = 0;; ++step) {
        if (step == step_limit) {
            walk.damage = "the memory chain has more than " + std::to_string(step_limit) + " blocks";
            return walk;
        }
        // Tested in 32 bits before the cast below, since an end past FFFFh would otherwise come
        // back as a low segment.
        if (segment >= top) {
            walk.damage = "the memory chain runs past the end of memory";
            return walk;
        }
        auto const here = static_cast<uint16_t>(segment);
        uint8_t const type = memory.byte(here, 0);
        if (type != 'M' && type != 'Z') {
            walk.damage = at(here) + " is damaged";
            return walk;
        }
        MemoryBlock block { here, memory.word(here, 1), memory.word(here, 3), type == 'Z' };
        // Ending exactly at top is sound: with top A000h, a block at 9000h of 0FFFh paragraphs
        // ends at 9000h + 1 + 0FFFh = A000h.
        if (block.end() > top) {
            walk.damage = at(here) + " reaches past the end of memory";
            return walk;
        }
        walk.blocks.push_back(block);
        if (block.last)
            return walk;
        // Moves on by at least one paragraph, even for a block of size 0.
        segment = block.end();
    }
}

void write_block(Memory& memory, MemoryBlock const& block)
{
    memory.set_byte(block.segment, 0, block.last ? 'Z' : 'M');
    memory.set_word(block.segment, 1, block.owner);
    memory.set_word(block.segment, 3, block.size);
}

} // namespace pc::machine
