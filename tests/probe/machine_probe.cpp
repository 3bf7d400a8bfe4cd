// Looks into the PC that PC_MACHINE names, from inside the shell the resident lookup hosts: how
// its windows opened (through the timer or the idle call), the ticks a request waited through
// because DOS or the BIOS was busy, and the BIOS tick count, as one line
// "timer_popups=N idle_popups=N busy_ticks=N ticks=N". End-to-end tests read it to see which
// path the machine took, where the screen shows the same either way.
// Usage: machine_probe

#include "host/shell/shared_machine.h"
#include "pc/machine/cpu_lock.h"
#include "pc/machine/layout.h"
#include "pc/machine/memory.h"
#include "pc/machine/memory_blocks.h"
#include "zendaro/resident/popup_kernel.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string_view>

namespace {

using namespace pc::machine;
namespace ks = zendaro::resident::kernel_state;

struct Figures {
    unsigned timer_popups { 0 };
    unsigned idle_popups { 0 };
    unsigned busy_ticks { 0 };
    unsigned long ticks { 0 };
};

// The copy of the lookup that hooked the interrupts: the block whose program carries the
// lookup's tag and says it has hooked them.
std::optional<uint16_t> hooking_copy(Memory const& memory)
{
    auto const first = memory.word(dos_segment, list_of_lists_offset - 2);
    for (auto const& block : walk_chain(memory, first, memory_top_segment).blocks) {
        uint16_t const psp = block.data();
        if (block.size < 0x20 || psp >= memory_top_segment)
            continue;
        auto const tag = memory.bytes(psp, program_image_offset, zendaro::resident::program_tag.size());
        if (std::equal(tag.begin(), tag.end(), zendaro::resident::program_tag.begin())
            && memory.byte(psp, ks::hooked))
            return psp;
    }
    return std::nullopt;
}

} // namespace

int main()
{
    try {
        auto shared = host::SharedMachine::attach_named_in_environment();
        if (!shared) {
            std::fputs("machine_probe: no machine (PC_MACHINE)\n", stderr);
            return 1;
        }
        Figures figures;
        bool found = false;
        {
            // Nothing is written while the CPU is held: the terminal is drained by its holder.
            CpuGuard cpu(*shared);
            Memory const memory(shared->memory());
            if (auto psp = hooking_copy(memory)) {
                found = true;
                figures.timer_popups = memory.word(*psp, ks::timer_popups);
                figures.idle_popups = memory.word(*psp, ks::idle_popups);
                figures.busy_ticks = memory.word(*psp, ks::busy_ticks);
            }
            figures.ticks = memory.word(bios_data_segment, bda::tick_count)
                | (static_cast<unsigned long>(memory.word(bios_data_segment, bda::tick_count + 2)) << 16);
        }
        if (!found) {
            std::fputs("machine_probe: no resident lookup on the machine\n", stderr);
            return 1;
        }
        std::printf("timer_popups=%u idle_popups=%u busy_ticks=%u ticks=%lu\n", figures.timer_popups,
            figures.idle_popups, figures.busy_ticks, figures.ticks);
        return 0;
    } catch (std::exception const& failure) {
        std::fprintf(stderr, "machine_probe: %s\n", failure.what());
        return 1;
    }
}
