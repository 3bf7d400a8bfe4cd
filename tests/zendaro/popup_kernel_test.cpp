/*
 * Drives the pop-up kernel of a resident program on a simulated PC, checking when its window
 * opens, what the window's code finds, and what is put back afterwards. Keys and timer ticks are
 * queued on the scripted board and take effect when the machine runs or waits, so set-up done
 * between queuing and running is in force when they arrive. The fixture's pop-up body notes each
 * opening in a list, runs an optional callback and pops down. The tests then compare that list
 * with the keyboard ring, DOS's own answers and the state words kept in the resident's segment.
 */
#include "zendaro_fixture.h"

#include "pc/machine/memory_blocks.h"
#include "zendaro/resident/resident_program.h"

#include <gtest/gtest.h>

using namespace zendaro_test;
using zendaro::resident::stack_top;

namespace {

// zendaro resident on a machine, with a pop-up body that records what it finds and pops down.
struct Resident : ZendaroPc {
    // What the pop-up body finds on entry: the stack it was given, the PSP and DTA that DOS
    // reports at that moment, and whether interrupts are enabled.
    struct Visit {
        uint16_t ss { 0 }, sp { 0 }, psp { 0 };
        FarPointer dta;
        bool interrupts { false };
    };
    std::vector<Visit> visits;
    std::function<void(Registers&)> inside; // runs inside the window before it pops down

    // The data file has to exist before the program starts. The check for a resident exit is an
    // EXPECT because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    explicit Resident(MachineOptions options = {})
        : ZendaroPc(options)
    {
        write_file("BOOK.DAT", " 0 \r\n");
        auto exit = start(path("BOOK.DAT"));
        EXPECT_TRUE(exit.resident());
        program.kernel().set_popup_body([this](Registers& cpu) {
            Visit visit { cpu.ss, cpu.sp, 0, {}, cpu.interrupts_enabled() };
            // DOS answers in registers, so the questions are asked on a copy. The body's own
            // registers must reach pop_down without these answers in them.
            Registers call = cpu;
            call.set_ah(0x51);
            machine.interrupt(0x21, call);
            visit.psp = call.bx;
            call = cpu;
            call.set_ah(0x2F);
            machine.interrupt(0x21, call);
            visit.dta = { call.es, call.bx };
            // Recorded before the callback runs, so a callback that throws still counts as a
            // visit, and a callback can tell from the list's size which opening it is in.
            visits.push_back(visit);
            if (inside)
                inside(cpu);
            program.kernel().pop_down(cpu);
        });
    }

    // The ticks left before a pending hot key lapses; 0 means that nothing is pending.
    uint16_t request() const { return state_word(ks::popup_request); }
    void set_in_dos(uint8_t value) { dos.set_in_dos(value); }
    // Stands for DOS calling its idle interrupt 28h while it waits for input. It works on a copy
    // of the shell's registers, so the shell keeps its own.
    void idle_call()
    {
        Registers call = shell;
        machine.interrupt(0x28, call);
    }
};

} // namespace

TEST(PopupKernel, HotKeyOpensTheWindowOnlyAsCtrlAltA)
{
    struct Case {
        char const* name;
        bool caps_lock, ctrl, alt, shift;
        bool opens;
        // Expected BIOS key words, scan code in the high byte and character in the low one. The A
        // key is scan code 1Eh, so a plain A gives 1E61h, Ctrl+A gives 1E01h, and the Alt
        // combinations carry character 0.
        std::vector<uint16_t> ring;
    };
    std::vector<Case> const cases {
        { "Ctrl+Alt+A", false, true, true, false, true, {} },
        { "Ctrl+Alt+A with Caps Lock", true, true, true, false, true, {} },
        { "Ctrl+Alt+Shift+A", false, true, true, true, false, { 0x1E00 } },
        { "Ctrl+A", false, true, false, false, false, { 0x1E01 } },
        { "Alt+A", false, false, true, false, false, { 0x1E00 } },
        { "A", false, false, false, false, false, { 0x1E61 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Resident pc;
        if (c.caps_lock)
            pc.board.press(scan::caps_lock);
        pc.press(scan::a, c.ctrl, c.alt, c.shift);
        // The timer path is what would open the window here, so the negative cases need this tick
        // too: without it, no window would prove nothing.
        pc.board.tick();
        pc.run();
        EXPECT_EQ(pc.visits.size(), c.opens ? 1u : 0u);
        EXPECT_EQ(pc.ring(), c.ring) << "the hot key never reaches the ring; other keys all do";
    }
}

TEST(PopupKernel, TheTimerPathWaitsWhileBusyAndTheRequestLapses)
{
    struct Case {
        char const* name;
        // Sets or clears one reason for being busy. The first two are flags of DOS; the BIOS count
        // is the resident's own byte, written straight into its segment.
        std::function<void(Resident&, uint8_t)> set_busy;
    };
    std::vector<Case> const cases {
        { "InDOS", [](Resident& pc, uint8_t v) { pc.set_in_dos(v); } },
        { "critical error", [](Resident& pc, uint8_t v) { pc.dos.set_critical_error(v); } },
        { "BIOS busy", [](Resident& pc, uint8_t v) { pc.machine.memory().set_byte(pc.psp, ks::bios_busy, v); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Resident pc;
        pc.hot_key();
        pc.run();
        EXPECT_EQ(pc.request(), 18);
        c.set_busy(pc, 1);
        // A request starts at 18, so seventeen busy ticks leave 1 and the tick after them brings
        // it to 0.
        pc.board.tick(17);
        pc.run();
        EXPECT_EQ(pc.request(), 1) << "counted down once a tick";
        pc.board.tick();
        pc.run();
        EXPECT_EQ(pc.request(), 0);
        // Clearing the flag after the lapse and giving five free ticks shows that the request is
        // gone and not merely held back.
        c.set_busy(pc, 0);
        pc.board.tick(5);
        pc.run();
        EXPECT_TRUE(pc.visits.empty()) << "a lapsed request opens nothing";
        EXPECT_EQ(pc.bells, 0);

        // Busy for a shorter time: the window opens at the first free tick.
        pc.hot_key();
        // The hot key is only queued so far, so the flag is already up when it arrives. Five busy
        // ticks take the request from 18 to 13, which leaves it alive for the free tick below.
        c.set_busy(pc, 1);
        pc.board.tick(5);
        pc.run();
        c.set_busy(pc, 0);
        pc.board.tick();
        pc.run();
        EXPECT_EQ(pc.visits.size(), 1u);
    }
}

TEST(PopupKernel, TheIdlePathOpensAtOnceWithInDosSet)
{
    Resident pc;
    // With InDOS set the timer path would have to wait. No tick is queued either, so the idle call
    // alone can account for the window.
    pc.set_in_dos(1);
    pc.hot_key();
    pc.run();
    pc.idle_call();
    ASSERT_EQ(pc.visits.size(), 1u);
    EXPECT_EQ(pc.request(), 0);
    // Without a request, or with the critical-error flag set, the idle call opens nothing.
    pc.idle_call();
    pc.hot_key();
    pc.run();
    // The request is pending and InDOS is still 1, as in the call that succeeded, so the
    // critical-error flag is the one thing that differs.
    pc.dos.set_critical_error(1);
    pc.idle_call();
    EXPECT_EQ(pc.visits.size(), 1u);
}

TEST(PopupKernel, AHotKeyDuringAWindowIsDroppedOnTheIdlePathAndKeptOnTheTimerPath)
{
    // Inside the window: the hot key and a tick arrive while the window waits.
    auto hot_key_inside = [](Resident& pc) {
        return [&pc](Registers& cpu) {
            // The second window must not press the hot key again, or it would leave yet another
            // request behind and spoil the counts.
            if (pc.visits.size() > 1)
                return;
            pc.hot_key();
            pc.board.tick();
            // Waits until the board's script is used up, so both the key and the tick are
            // delivered while this window is still open.
            while (pc.board.left() > 0)
                pc.machine.wait_for_event(cpu);
        };
    };
    {
        SCOPED_TRACE("idle path");
        Resident pc;
        pc.inside = hot_key_inside(pc);
        pc.set_in_dos(1);
        pc.hot_key();
        pc.run();
        pc.idle_call();
        EXPECT_EQ(pc.request(), 0) << "dropped at the tick";
        // With DOS free again, three ticks would open a window if the request had survived.
        pc.set_in_dos(0);
        pc.board.tick(3);
        pc.run();
        EXPECT_EQ(pc.visits.size(), 1u);
    }
    {
        SCOPED_TRACE("timer path");
        Resident pc;
        pc.inside = hot_key_inside(pc);
        pc.hot_key();
        pc.board.tick();
        pc.run();
        EXPECT_EQ(pc.visits.size(), 1u);
        EXPECT_EQ(pc.request(), 18) << "pending, not counted down, while the window is up";
        pc.board.tick();
        pc.run();
        EXPECT_EQ(pc.visits.size(), 2u) << "opens again right after Exit";
    }
}

TEST(PopupKernel, ThePopUpRunsOnTheResidentStackAndPspAndPutsEverythingBack)
{
    Resident pc;
    // The interrupted program's DTA and registers.
    Registers set_dta = pc.shell;
    set_dta.set_ah(0x1A);
    set_dta.ds = 0x0300;
    set_dta.dx = 0x0080;
    pc.machine.interrupt(0x21, set_dta);
    // Distinct values in several registers make a lost or swapped one show up when the shell is
    // compared with its copy.
    pc.shell.ax = 0x1234;
    pc.shell.bx = 0x5678;
    pc.shell.si = 0x9ABC;
    pc.shell.es = 0x4444;
    Registers call = pc.shell;
    call.set_ah(0x62);
    pc.machine.interrupt(0x21, call);
    uint16_t const interrupted_psp = call.bx;
    auto const before = pc.shell;

    // Two rounds catch a stack pointer that creeps from one opening to the next, or state that the
    // first window fails to reset.
    for (int round = 0; round < 2; ++round) {
        pc.hot_key();
        pc.board.tick();
        pc.run();
    }
    ASSERT_EQ(pc.visits.size(), 2u);
    for (auto const& visit : pc.visits) {
        EXPECT_EQ(visit.ss, pc.psp);
        EXPECT_EQ(visit.sp, stack_top) << "the same place every time";
        EXPECT_EQ(visit.psp, pc.psp);
        EXPECT_EQ(visit.dta, (FarPointer { 0x0300, 0x0080 })) << "the interrupted program's DTA";
        EXPECT_TRUE(visit.interrupts);
    }
    EXPECT_EQ(pc.shell, before);
    call = pc.shell;
    call.set_ah(0x62);
    pc.machine.interrupt(0x21, call);
    EXPECT_EQ(call.bx, interrupted_psp);
    call = pc.shell;
    call.set_ah(0x2F);
    pc.machine.interrupt(0x21, call);
    EXPECT_EQ((FarPointer { call.es, call.bx }), (FarPointer { 0x0300, 0x0080 }));
    EXPECT_EQ(pc.state(ks::popup_active), 0);
    EXPECT_EQ(pc.state(ks::timer_busy), 0);
}

TEST(PopupKernel, AWindowOpensWhileAProgramWaitsForAKey)
{
    Resident pc;
    pc.hot_key();
    pc.board.tick();
    // The x is queued behind the hot key and the tick, so the blocking read below is still waiting
    // when the window is due. The read then has to finish with the x intact: scan code 2Dh,
    // character 78h.
    pc.type("x");
    Registers read = pc.shell;
    read.set_ah(0x00);
    pc.machine.interrupt(0x16, read);
    EXPECT_EQ(pc.visits.size(), 1u);
    EXPECT_EQ(read.ax, 0x2D78);
    EXPECT_EQ(pc.state(ks::bios_busy), 0);
}

TEST(PopupKernel, ACriticalErrorDuringTheWindowIsAnsweredIgnore)
{
    Resident pc;
    auto const old_vector = pc.machine.vector(0x24);
    // Starts at a value other than 0, so that the answer "ignore" can only have come from the
    // handler.
    uint8_t answer = 0xFF;
    int16_t recorded = 0;
    pc.inside = [&](Registers& cpu) {
        auto& kernel = pc.program.kernel();
        kernel.critical_handler_on(pc.psp);
        kernel.critical_handler_on(pc.psp); // a second call saves nothing more
        Registers critical = cpu;
        critical.ax = 0x1A00; // a disk read error on A:
        critical.di = 0x0002;
        pc.machine.interrupt(0x24, critical);
        answer = critical.al();
        // The number is read through a separate program object on the same segment, which shows
        // that the handler recorded it in the resident's memory.
        recorded = zendaro::resident::ResidentProgram(pc.machine, pc.psp, cpu).error_number();
        // One call has to undo both calls above. Had the second one saved the vector again, it
        // would have saved the resident's own handler, and this would leave that installed.
        kernel.critical_handler_off(pc.psp);
    };
    pc.hot_key();
    pc.board.tick();
    pc.run();
    EXPECT_EQ(answer, 0) << "ignore";
    EXPECT_EQ(recorded, 71);
    EXPECT_EQ(pc.machine.vector(0x24), old_vector);
}

TEST(PopupKernel, TheCriticalErrorFlagOfAnOldDosIsFoundByItsCode)
{
    {
        // A machine with DOS 3.0, where the flag's address is compared with the one the simulated
        // DOS reports. Raising the flag and pressing the hot key then shows that the kernel really
        // heeds that byte.
        Resident pc(MachineOptions { Adapter::vga, 3, 0 });
        auto in_dos = pc.machine.memory().far_pointer(pc.psp, ks::in_dos);
        auto critical = pc.machine.memory().far_pointer(pc.psp, ks::critical_error);
        EXPECT_EQ(critical.segment, in_dos.segment);
        EXPECT_EQ(critical.offset, pc.dos.critical_error_offset());
        pc.dos.set_critical_error(1);
        pc.hot_key();
        pc.board.tick();
        pc.run();
        EXPECT_TRUE(pc.visits.empty()) << "the flag found is the one DOS raises";
    }
    {
        Resident pc;
        auto in_dos = pc.machine.memory().far_pointer(pc.psp, ks::in_dos);
        auto critical = pc.machine.memory().far_pointer(pc.psp, ks::critical_error);
        EXPECT_EQ(critical.offset, in_dos.offset - 1) << "DOS 5: the byte before InDOS";
    }
}

TEST(PopupKernel, TheResidentFootprintIsTheProgramBlockAndTheScreenBuffer)
{
    Resident pc;
    auto walk = walk_chain(pc.machine.memory(), pc.dos.first_block(), memory_top_segment);
    ASSERT_TRUE(walk.sound());
    std::vector<uint16_t> sizes;
    for (auto const& block : walk.blocks) {
        // The word at offset 2Ch of a PSP is the segment of the program's environment. That block
        // has the same owner but is left out of the footprint.
        if (block.owner == pc.psp && block.data() != pc.machine.memory().word(pc.psp, 0x2C))
            sizes.push_back(block.size);
    }
    // Sizes are in paragraphs of 16 bytes, in chain order: 347h is 13424 bytes and 103 is 1648.
    EXPECT_EQ(sizes, (std::vector<uint16_t> { 0x347, 103 }));
}

// A service that faults under a hook leaves nothing counted: the next window still opens
// through the timer.
TEST(PopupKernel, AFaultInAHookedServiceLeavesTheBiosNotBusy)
{
    struct Case {
        uint8_t vector;
        uint8_t function;
    };
    constexpr Case cases[] = { { 0x16, 0x01 }, { 0x16, 0x00 }, { 0x10, 0x03 }, { 0x13, 0x00 }, { 0x17, 0x02 },
        { 0x25, 0x00 } };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << "int " << std::hex << int(c.vector) << " function " << int(c.function));
        Resident pc;
        // Saved vectors are four-byte far pointers in the order of the table of hooked vectors, so
        // the third entry lies 8 bytes past the start. A vector missing from that table would give
        // a slot past the last one, so cases must name hooked vectors.
        auto const slot = static_cast<uint16_t>(ks::saved_vectors
            + 4 * (std::find(std::begin(zendaro::resident::hooked_vectors), std::end(zendaro::resident::hooked_vectors), c.vector)
                - std::begin(zendaro::resident::hooked_vectors)));
        auto const saved = pc.machine.memory().far_pointer(pc.psp, slot);
        pc.machine.memory().set_far_pointer(pc.psp, slot, { 0x9000, 0x0123 }); // no handler there
        Registers call = pc.shell;
        call.set_ah(c.function);
        EXPECT_THROW(pc.machine.interrupt(c.vector, call), MachineFault);
        EXPECT_EQ(pc.state(ks::bios_busy), 0);
        // The old handler goes back before the hot key, so the window is tried with a working
        // service and only a leftover busy count could stop it.
        pc.machine.memory().set_far_pointer(pc.psp, slot, saved);
        pc.hot_key();
        pc.board.tick();
        pc.run();
        EXPECT_EQ(pc.visits.size(), 1u);
    }
}

// The machine halted (the terminal hung up) while the window waits for a key: the unwound
// pop-up leaves the interrupted program's PSP, DTA, critical-error handler and typed-ahead keys
// as Exit would have, and the next hot key opens the window again.
TEST(PopupKernel, AWindowEndedByTheMachineHaltingPutsEverythingBack)
{
    for (bool idle_path : { false, true }) {
        SCOPED_TRACE(idle_path ? "idle path" : "timer path");
        Resident pc;
        Registers call = pc.shell;
        call.set_ah(0x62);
        pc.machine.interrupt(0x21, call);
        uint16_t const interrupted_psp = call.bx;
        call = pc.shell;
        call.set_ah(0x2F);
        pc.machine.interrupt(0x21, call);
        FarPointer const dta { call.es, call.bx };
        auto const critical_vector = pc.machine.vector(0x24);
        pc.inside = [&pc](Registers& cpu) {
            // The handler is installed and not taken off by this callback, because the wait below
            // throws. Putting the vector back is left to the unwinding.
            pc.program.kernel().critical_handler_on(pc.psp);
            Registers wait = cpu;
            wait.set_ah(0x00);
            pc.machine.interrupt(0x16, wait); // no key comes: the script has run out
        };
        // These keys are in the ring before the window opens. The wait inside must not receive
        // them, or it would return with the l instead of halting, and afterwards they must be back
        // in order: 266Ch for l, 1F73h for s.
        pc.type("ls");
        pc.run();
        pc.hot_key();
        pc.run();
        if (idle_path) {
            pc.set_in_dos(1);
            EXPECT_THROW(pc.idle_call(), Halted);
            pc.set_in_dos(0);
        } else {
            pc.board.tick();
            EXPECT_THROW(pc.run(), Halted);
        }
        // The visit was recorded before the callback threw, and the body's own pop_down was not
        // reached, so the checks below are about the unwinding alone.
        ASSERT_EQ(pc.visits.size(), 1u);
        EXPECT_EQ(pc.state(ks::popup_active), 0);
        EXPECT_EQ(pc.state(ks::timer_busy), 0);
        EXPECT_EQ(pc.state(ks::bios_busy), 0);
        call = pc.shell;
        call.set_ah(0x62);
        pc.machine.interrupt(0x21, call);
        EXPECT_EQ(call.bx, interrupted_psp);
        call = pc.shell;
        call.set_ah(0x2F);
        pc.machine.interrupt(0x21, call);
        EXPECT_EQ((FarPointer { call.es, call.bx }), dta);
        EXPECT_EQ(pc.machine.vector(0x24), critical_vector);
        EXPECT_EQ(pc.ring(), (std::vector<uint16_t> { 0x266C, 0x1F73 }));

        // Without the callback the next window pops down in the normal way.
        pc.inside = nullptr;
        pc.hot_key();
        pc.board.tick();
        pc.run();
        EXPECT_EQ(pc.visits.size(), 2u);
    }
}

// The machine's timer is wanted tick by tick exactly while a request counts down: from the hot
// key until the window opens, by either path, or the request lapses.
TEST(PopupKernel, TheTimerIsWantedWhileARequestCountsDown)
{
    // Reads the byte from the machine's hardware state segment, not from the resident's segment.
    auto wanted = [](Resident const& pc) {
        return pc.machine.memory().byte(hardware_state::segment, hardware_state::timer_wanted);
    };
    Resident pc;
    EXPECT_EQ(wanted(pc), 0);
    pc.hot_key();
    pc.run();
    EXPECT_EQ(wanted(pc), 1);
    pc.board.tick();
    pc.run();
    EXPECT_EQ(pc.visits.size(), 1u);
    EXPECT_EQ(wanted(pc), 0) << "opened through the timer";
    EXPECT_EQ(pc.state_word(ks::timer_popups), 1);

    pc.set_in_dos(1);
    pc.hot_key();
    pc.run();
    pc.idle_call();
    EXPECT_EQ(wanted(pc), 0) << "opened through the idle call";
    EXPECT_EQ(pc.state_word(ks::idle_popups), 1);

    // InDOS is still 1 from the idle case, so all eighteen ticks find DOS busy and the request
    // runs out. No earlier tick was a busy one, which is why the total below is exactly 18.
    pc.hot_key();
    pc.board.tick(18);
    pc.run();
    EXPECT_EQ(pc.visits.size(), 2u);
    EXPECT_EQ(wanted(pc), 0) << "lapsed after the ticks DOS was busy for";
    EXPECT_EQ(pc.state_word(ks::busy_ticks), 18);
}
