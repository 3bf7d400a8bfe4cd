// The machine's hot paths, in ns: a program's hooked int 16h 01h (the hook counts around the call
// it passes on, as a resident program's does) with a key waiting, and one tick of the timer
// through IRQ0, int 08h and int 1Ch.

#include "pc/machine/bios.h"
#include "pc/machine/bios_return.h"
#include "pc/machine/machine.h"
#include "pc/machine/memory_blocks.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using namespace pc::machine;

class IdleBoard : public Board {
public:
    HardwareEvent next_event() override { throw Halted(); }
};

constexpr uint16_t program_segment = 0x3000;
constexpr uint16_t hook_offset = 0x0180;
constexpr uint16_t saved_vector = 0x0200; // in the program's memory: the handler it replaced
constexpr uint16_t busy_count = 0x0204;

struct BenchMachine {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(memory_size);
    IdleBoard board;
    Machine machine { bytes, board };
    Bios bios { machine };
    Registers caller;

    BenchMachine()
    {
        bios.initialise();
        caller.ss = 0x2000;
        caller.sp = 0x0400;
    }
};

// Its state is bytes in the program's block, found from CS, as any process's copy would find it.
void install_counting_hook(Machine& machine)
{
    write_block(machine.memory(), { static_cast<uint16_t>(program_segment - 1), program_segment, 0x100, false });
    machine.tag_program(program_segment, "COUNTER");
    machine.set_program_handler("COUNTER", hook_offset, [](Machine& m, Registers& r) {
        auto& memory = m.memory();
        uint16_t const self = r.cs;
        memory.set_byte(self, busy_count, static_cast<uint8_t>(memory.byte(self, busy_count) + 1));
        m.call_handler(memory.far_pointer(self, saved_vector), r);
        memory.set_byte(self, busy_count, static_cast<uint8_t>(memory.byte(self, busy_count) - 1));
        return return_flags(m, r);
    });
    machine.memory().set_far_pointer(program_segment, saved_vector, machine.vector(0x16));
    machine.set_vector(0x16, { program_segment, hook_offset });
}

void hooked_key_check(benchmark::State& state)
{
    BenchMachine pc;
    install_counting_hook(pc.machine);
    pc.bios.keyboard().store(0x1E61, "a");
    for (auto _ : state) {
        Registers r = pc.caller;
        r.ax = 0x0100;
        pc.machine.interrupt(0x16, r);
        benchmark::DoNotOptimize(r.ax);
        if (r.zero())
            state.SkipWithError("the key went missing");
    }
}
BENCHMARK(hooked_key_check);

void unhooked_key_check(benchmark::State& state)
{
    BenchMachine pc;
    pc.bios.keyboard().store(0x1E61, "a");
    for (auto _ : state) {
        Registers r = pc.caller;
        r.ax = 0x0100;
        pc.machine.interrupt(0x16, r);
        benchmark::DoNotOptimize(r.ax);
    }
}
BENCHMARK(unhooked_key_check);

void timer_tick(benchmark::State& state)
{
    BenchMachine pc;
    for (auto _ : state) {
        pc.machine.raise({ HardwareEvent::Kind::tick, 0, {} });
        pc.machine.service_interrupts(pc.caller);
    }
    benchmark::DoNotOptimize(pc.machine.memory().word(bios_data_segment, bda::tick_count));
    if (pc.machine.irq_in_service(0))
        state.SkipWithError("the tick was not ended");
}
BENCHMARK(timer_tick);

} // namespace

BENCHMARK_MAIN();
