// Drives the BIOS keyboard, timer and video services of a new machine whose BIOS data area has
// been scribbled on, as a shared machine's may be. The input:
//   byte 0: how many (offset, value) pairs follow (modulo 32), patched into 0040:0000-00FF;
//   then operations: a byte below F0h is a scan code delivered through IRQ1; F0h/F1h int 16h
//   01h/11h; F2h/F3h int 16h 00h/10h (a wait for a key ends the run: the board has no events);
//   F4h a tick; F5h int 10h with AX, BX, CX, DX from the next eight bytes; other bytes: int 16h
//   02h. No input may fault the machine or touch memory outside it.

#include "pc/machine/bios.h"
#include "pc/machine/machine.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace pc::machine;

class NoEvents : public Board {
public:
    HardwareEvent next_event() override { throw Halted(); }
};

struct Pc {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(memory_size);
    NoEvents board;
    Machine machine { bytes, board };
    Bios bios { machine };
};

uint16_t word_at(uint8_t const* data)
{
    return static_cast<uint16_t>(data[0] | (data[1] << 8));
}

void run(Pc& pc, uint8_t const* data, size_t size)
{
    Registers caller;
    caller.ss = 0x2000;
    caller.sp = 0x0400;
    auto call = [&](uint8_t vector, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
        Registers r = caller;
        r.ax = ax;
        r.bx = bx;
        r.cx = cx;
        r.dx = dx;
        pc.machine.interrupt(vector, r);
    };
    for (size_t at = 0; at < size; ++at) {
        uint8_t const op = data[at];
        if (op < 0xF0) {
            pc.machine.raise({ HardwareEvent::Kind::scan_code, op, "k" });
            pc.machine.service_interrupts(caller);
        } else if (op <= 0xF3) {
            constexpr uint16_t functions[] = { 0x0100, 0x1100, 0x0000, 0x1000 };
            call(0x16, functions[op - 0xF0]);
        } else if (op == 0xF4) {
            pc.machine.raise({ HardwareEvent::Kind::tick, 0, {} });
            pc.machine.service_interrupts(caller);
        } else if (op == 0xF5 && at + 8 < size) {
            call(0x10, word_at(data + at + 1), word_at(data + at + 3), word_at(data + at + 5), word_at(data + at + 7));
            at += 8;
        } else {
            call(0x16, 0x0200);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static Pc pc;
    pc.bios.initialise();
    size_t at = 0;
    if (size > 0) {
        size_t pairs = data[at++] % 32;
        for (; pairs > 0 && at + 1 < size; --pairs, at += 2)
            pc.machine.memory().set_byte(bios_data_segment, data[at], data[at + 1]);
    }
    try {
        run(pc, data + at, size - at);
    } catch (Halted const&) {
        // A program waited for a key that never comes.
    } catch (MachineFault const& fault) {
        std::fprintf(stderr, "%s\n", fault.what());
        std::abort();
    }
    // The controller is left as it was found: a level held in service would block the next input.
    for (int level = 0; level < 8; ++level) {
        while (pc.machine.irq_in_service(level))
            pc.machine.out(0x20, 0x20);
    }
    return 0;
}
