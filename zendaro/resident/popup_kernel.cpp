/*
 * Opens a window over whatever program is running and hands the machine back when it closes. The
 * keyboard hook turns the hot key into a countdown, and the timer or idle hook turns that into
 * run_popup once its own checks allow. run_popup saves the interrupted program's registers, PSP,
 * DTA and waiting keys, then runs the body on a fiber until pop_down. The hooks keep their state
 * in the resident program's segment, which they find through CS, so one kernel object can serve
 * several copies. go_resident does not return, so install_popup has to come before it.
 */
#include "zendaro/resident/popup_kernel.h"

#include "pc/machine/memory_blocks.h"
#include "zendaro/resident/resident_program.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace zendaro::resident {

namespace ks = kernel_state;
using pc::machine::Return;

namespace {

// The position in hooked_vectors is also the position in the table of saved vectors. A vector that
// is not in the list gives the index one past the end, so callers pass hooked vectors only.
size_t vector_slot(uint8_t vector)
{
    auto const* found = std::find(std::begin(hooked_vectors), std::end(hooked_vectors), vector);
    return static_cast<size_t>(found - std::begin(hooked_vectors));
}

// The registers the hooks push on the interrupted stack, in push order (SS and SP are kept in
// the resident part instead).
constexpr uint16_t Registers::*saved_registers[] = {
    &Registers::flags,
    &Registers::ax,
    &Registers::bx,
    &Registers::cx,
    &Registers::dx,
    &Registers::si,
    &Registers::di,
    &Registers::bp,
    &Registers::ds,
    &Registers::es,
};

// A byte of the resident state held at a value while a hook works, and put back to 0 however
// the hook ends (a fault in a handler it calls, the machine halted while the window waits), so
// a later pop-up is never refused for a hook that is long over.
class HeldFlag {
public:
    HeldFlag(pc::machine::Memory& memory, uint16_t psp, uint16_t offset, uint8_t value)
        : m_memory(memory)
        , m_psp(psp)
        , m_offset(offset)
    {
        m_memory.set_byte(m_psp, m_offset, value);
    }
    // Writes 0 rather than the earlier value, so two holders of the same byte must not be nested:
    // the inner one would clear it for the outer.
    ~HeldFlag() { m_memory.set_byte(m_psp, m_offset, 0); }
    // A copy's destructor would clear the byte while the hook is still at work.
    HeldFlag(HeldFlag const&) = delete;
    HeldFlag& operator=(HeldFlag const&) = delete;

private:
    pc::machine::Memory& m_memory;
    uint16_t m_psp;
    uint16_t m_offset;
};

// bios_busy counts the BIOS services in progress; it is lowered again however the service ends.
class BiosBusyCount {
public:
    BiosBusyCount(pc::machine::Memory& memory, uint16_t psp)
        : m_memory(memory)
        , m_psp(psp)
    {
        uint8_t const count = m_memory.byte(m_psp, ks::bios_busy);
        // The count stops at 255, because wrapping to 0 would read as no service in progress.
        if (count != 0xFF)
            m_memory.set_byte(m_psp, ks::bios_busy, static_cast<uint8_t>(count + 1));
    }
    ~BiosBusyCount()
    {
        uint8_t const count = m_memory.byte(m_psp, ks::bios_busy);
        // Going below 0 would wrap to 255, and timer_hook would then take the BIOS for busy.
        if (count != 0)
            m_memory.set_byte(m_psp, ks::bios_busy, static_cast<uint8_t>(count - 1));
    }
    BiosBusyCount(BiosBusyCount const&) = delete;
    BiosBusyCount& operator=(BiosBusyCount const&) = delete;

private:
    pc::machine::Memory& m_memory;
    uint16_t m_psp;
};

} // namespace

// Complements the first two bytes, so "ZE" (5Ah 45h) becomes A5h BAh. go_resident stores this form
// and find_resident_copy looks for it, so both must build it here. Text beyond resident_id_length
// is cut off.
std::string resident_id_bytes(std::string_view text)
{
    std::string id(text.substr(0, ks::resident_id_length));
    for (size_t i = 0; i < std::min<size_t>(2, id.size()); ++i)
        id[i] = static_cast<char>(~static_cast<uint8_t>(id[i]));
    return id;
}

// Ties each hook to a fixed offset in the program's segment, hook_base plus the vector number. No
// vector changes here: install_popup later points them at these same offsets. The handlers keep
// this object's address, so it must live as long as they can be called.
PopupKernel::PopupKernel(Machine& machine)
    : m_machine(machine)
{
    auto hook = [this](uint8_t vector, auto member) {
        m_machine.set_program_handler(program_tag, static_cast<uint16_t>(entry::hook_base + vector),
            [this, member](Machine&, Registers& r) { return (this->*member)(r); });
    };
    hook(0x08, &PopupKernel::timer_hook);
    hook(0x09, &PopupKernel::keyboard_hook);
    hook(0x16, &PopupKernel::keyboard_service_hook);
    hook(0x28, &PopupKernel::idle_hook);
    // These hooks return with the caller's pushed flags dropped, so the carry or zero flag a
    // service answers with reaches the caller.
    for (uint8_t vector : std::initializer_list<uint8_t> { 0x10, 0x13, 0x14, 0x17, 0x21 }) {
        m_machine.set_program_handler(program_tag, static_cast<uint16_t>(entry::hook_base + vector),
            [this, vector](
                Machine&, Registers& r) { return counting_hook(vector, r, Return::far_return_2); });
    }
    for (uint8_t vector : std::initializer_list<uint8_t> { 0x25, 0x26 }) {
        // These services leave the caller's flags word on the stack, and so does the hook.
        m_machine.set_program_handler(program_tag, static_cast<uint16_t>(entry::hook_base + vector),
            [this, vector](Machine&, Registers& r) { return counting_hook(vector, r, Return::far_return); });
    }
    m_machine.set_program_handler(
        program_tag, entry::critical, [this](Machine&, Registers& r) { return critical_handler(r); });
}

void PopupKernel::set_popup_body(std::function<void(Registers&)> body)
{
    m_body = std::move(body);
}

FarPointer PopupKernel::saved_vector(uint16_t psp, uint8_t vector) const
{
    // A far pointer takes four bytes, so the vector in slot 2 is kept at saved_vectors + 8.
    return m_machine.memory().far_pointer(
        psp, static_cast<uint16_t>(ks::saved_vectors + 4 * vector_slot(vector)));
}

// The machine's timer runs tick by tick only while a request counts down; between requests the
// BIOS count is all that moves, and the host may let it sleep.
void PopupKernel::set_request(uint16_t psp, uint16_t ticks)
{
    m_machine.memory().set_word(psp, ks::popup_request, ticks);
    using namespace pc::machine;
    m_machine.memory().set_byte(hardware_state::segment, hardware_state::timer_wanted, ticks != 0);
}

void PopupKernel::count_event(uint16_t psp, uint16_t counter)
{
    auto& memory = m_machine.memory();
    memory.set_word(psp, counter, static_cast<uint16_t>(memory.word(psp, counter) + 1));
}

void PopupKernel::pass_on(uint8_t vector, Registers& registers)
{
    // registers.cs must hold the PSP of the copy whose hook is running, since it selects the saved
    // table. The old handler works on the same registers, so its answers go straight to the
    // caller.
    m_machine.call_handler(saved_vector(registers.cs, vector), registers);
}

// The registers come by value, so a caller can reuse its set for the next call; the complete
// answer is had only through out. The result is AX when DOS sets carry, otherwise 0.
uint16_t PopupKernel::dos_call(Registers registers, Registers* out)
{
    m_machine.interrupt(0x21, registers);
    if (out)
        *out = registers;
    return registers.carry() ? registers.ax : uint16_t { 0 };
}

bool PopupKernel::flag_set(uint16_t psp, uint16_t pointer_offset) const
{
    // The state holds a pointer to a flag inside DOS, not the flag itself, so locate_dos_flags
    // must have stored it first.
    auto where = m_machine.memory().far_pointer(psp, pointer_offset);
    return m_machine.memory().byte(where.segment, where.offset) != 0;
}

void PopupKernel::raise_critical_on_old_dos(uint16_t psp, int change)
{
    auto& memory = m_machine.memory();
    // Before DOS 3, calls 50h and 51h run on the stack DOS uses for its character input unless the
    // critical-error flag is set. A window opened from int 28h interrupts just that input, so the
    // flag is raised around these calls. Each +1 needs its -1.
    if (memory.byte(psp, ks::dos_major) >= 3)
        return;
    auto where = memory.far_pointer(psp, ks::critical_error);
    memory.set_byte(
        where.segment, where.offset, static_cast<uint8_t>(memory.byte(where.segment, where.offset) + change));
}

// --- the hooks -------------------------------------------------------------------------------

Return PopupKernel::keyboard_hook(Registers& r)
{
    auto& memory = m_machine.memory();
    uint16_t const psp = r.cs;
    // The release of a key has bit 7 set, so for a hot key of 1Eh the 9Eh that follows does not
    // match and goes to the old handler.
    if (m_machine.in(0x60) != memory.byte(psp, ks::hot_scan)) {
        pass_on(0x09, r);
        return Return::interrupt_return;
    }
    Registers question = r;
    question.set_ah(0x02);
    m_machine.interrupt(0x16, question);
    // The low four bits are right Shift, left Shift, Ctrl and Alt; Caps Lock and the other states
    // above them are masked off. The match is exact: Ctrl+Alt gives 0Ch, and with left Shift added
    // 0Eh, which passes on.
    if ((question.al() & 0x0F) != memory.byte(psp, ks::hot_mask)) {
        pass_on(0x09, r);
        return Return::interrupt_return;
    }
    // The old handler is not called for the hot key, so it never reaches the ring. Its duties fall
    // to this hook: pulsing bit 7 of port 61h acknowledges the keyboard, and 20h to port 20h ends
    // the interrupt, without which further keys would be held back.
    uint8_t const control = m_machine.in(0x61);
    m_machine.out(0x61, static_cast<uint8_t>(control | 0x80));
    m_machine.out(0x61, control);
    m_machine.out(0x20, 0x20);
    set_request(psp, request_ticks);
    return Return::interrupt_return;
}

Return PopupKernel::timer_hook(Registers& r)
{
    auto& memory = m_machine.memory();
    uint16_t const psp = r.cs;
    // Set for as long as a window opened from this hook is up; ticks arriving meanwhile only keep
    // the clock going.
    if (memory.byte(psp, ks::timer_busy)) {
        pass_on(0x08, r);
        return Return::interrupt_return;
    }
    auto const request = memory.word(psp, ks::popup_request);
    // Any of the three means that a BIOS or DOS service may be half done, and the window's own
    // calls would enter it a second time.
    bool const busy = memory.byte(psp, ks::bios_busy) != 0 || flag_set(psp, ks::critical_error)
        || flag_set(psp, ks::in_dos);
    if (request == 0 || memory.byte(psp, ks::popup_active) || busy) {
        // A request made while a window is up is dropped. One that meets a busy machine loses a
        // tick each time and lapses at 0: a request of 5 that meets two busy ticks is at 3 when
        // the next free tick opens the window.
        if (request != 0 && memory.byte(psp, ks::popup_active)) {
            set_request(psp, 0);
        } else if (request != 0) {
            set_request(psp, static_cast<uint16_t>(request - 1));
            count_event(psp, ks::busy_ticks);
        }
        pass_on(0x08, r);
        return Return::interrupt_return;
    }
    HeldFlag const timer_busy(memory, psp, ks::timer_busy, 1);
    // The tick is counted and acknowledged before the window opens, so the clock and the
    // keyboard go on while it is up.
    pass_on(0x08, r);
    HeldFlag const popup_active(memory, psp, ks::popup_active, 0xFF);
    set_request(psp, 0);
    count_event(psp, ks::timer_popups);
    run_popup(r);
    return Return::interrupt_return;
}

Return PopupKernel::idle_hook(Registers& r)
{
    auto& memory = m_machine.memory();
    uint16_t const psp = r.cs;
    // DOS calls int 28h while it waits for a key, with its in-DOS flag set, and allows its file
    // functions there. That flag is therefore not tested here, though timer_hook tests it; a
    // critical error still rules the window out.
    if (memory.word(psp, ks::popup_request) == 0 || memory.byte(psp, ks::popup_active)
        || flag_set(psp, ks::critical_error)) {
        pass_on(0x28, r);
        return Return::interrupt_return;
    }
    pass_on(0x28, r);
    set_request(psp, 0);
    count_event(psp, ks::idle_popups);
    HeldFlag const popup_active(memory, psp, ks::popup_active, 0xFF);
    run_popup(r);
    return Return::interrupt_return;
}

Return PopupKernel::keyboard_service_hook(Registers& r)
{
    uint16_t const psp = r.cs;
    uint8_t const function = r.ah();
    if (function == 0x00 || function == 0x10) {
        // Asked one question at a time, so that the program can be interrupted while it waits.
        for (;;) {
            // A fresh copy for each question, because the answer overwrites AX and the function
            // asked for must survive in r.
            Registers question = r;
            question.set_ah(function == 0x00 ? 0x01 : 0x11);
            {
                // The count is lowered again at the end of this block, before the wait. If it
                // stayed raised, timer_hook would see a busy BIOS for as long as a program sits
                // waiting for a key.
                BiosBusyCount const busy(m_machine.memory(), psp);
                pass_on(0x16, question);
            }
            if (!question.zero())
                break;
            m_machine.wait_for_event(r);
        }
    }
    BiosBusyCount const busy(m_machine.memory(), psp);
    // For the two reading functions a key is now in the ring, so the old handler returns without
    // waiting. Other functions come here directly.
    pass_on(0x16, r);
    return Return::far_return_2;
}

Return PopupKernel::counting_hook(uint8_t vector, Registers& r, Return how)
{
    // DOS keeps its own in-DOS flag, which timer_hook reads, so these calls are not counted a
    // second time.
    if (vector == 0x21) {
        pass_on(vector, r);
        return how;
    }
    BiosBusyCount const busy(m_machine.memory(), r.cs);
    pass_on(vector, r);
    return how;
}

Return PopupKernel::critical_handler(Registers& r)
{
    // The vector set by critical_handler_on has the PSP as its segment, so CS leads to the state
    // where the window's program finds the error. Answering here keeps DOS from putting its own
    // prompt on the screen.
    ResidentProgram(m_machine, r.cs, r).record_error(error::critical_error);
    r.set_al(0); // ignore
    return Return::interrupt_return;
}

// --- the switch ------------------------------------------------------------------------------

void PopupKernel::run_popup(Registers& r)
{
    auto& memory = m_machine.memory();
    uint16_t const psp = r.cs;
    for (auto reg : saved_registers) {
        r.sp = static_cast<uint16_t>(r.sp - 2);
        memory.set_word(r.ss, r.sp, r.*reg);
    }
    // Before go_resident has set the flag, or without a body, the registers are only pushed and
    // popped again.
    if (memory.byte(psp, ks::resident) && m_body) {
        // Stored after the pushes, so the restored SP points at the last saved register.
        memory.set_word(psp, ks::interrupted_ss, r.ss);
        memory.set_word(psp, ks::interrupted_sp, r.sp);
        Registers body = r;
        body.ss = psp;
        body.sp = stack_top;
        body.ds = psp;
        body.es = psp;

        // Tells abandon_popup whether the interrupted program's PSP must be made current again. It
        // is set just before the call that changes the PSP, so a failure inside that call is still
        // undone.
        bool switched = false;
        try {
            Registers answer;
            raise_critical_on_old_dos(psp, +1);
            body.set_ah(0x51);
            dos_call(body, &answer);
            raise_critical_on_old_dos(psp, -1);
            // Both the PSP and the DTA are asked for before the PSP changes; switch_back relies on
            // the stored values.
            memory.set_word(psp, ks::interrupted_psp, answer.bx);
            body.set_ah(0x2F);
            dos_call(body, &answer);
            memory.set_far_pointer(psp, ks::interrupted_dta, { answer.es, answer.bx });
            raise_critical_on_old_dos(psp, +1);
            body.set_ah(0x50);
            body.bx = psp;
            switched = true;
            dos_call(body);
            raise_critical_on_old_dos(psp, -1);

            set_keys_aside(psp);
            // An interrupt handler is entered with interrupts off, and the window would get
            // neither keys nor ticks.
            body.set_interrupts_enabled(true);
            // Control comes back here when the body calls pop_down, which leaves the fiber.
            m_fiber.start([this, &body] { m_body(body); });
        } catch (...) {
            abandon_popup(body, switched);
            throw;
        }
        give_keys_back(psp);
        r.ss = memory.word(psp, ks::interrupted_ss);
        r.sp = memory.word(psp, ks::interrupted_sp);
    }
    // Popped in the reverse of the push order, which brings SP back to where it was on entry.
    for (auto it = std::rbegin(saved_registers); it != std::rend(saved_registers); ++it) {
        r.** it = memory.word(r.ss, r.sp);
        r.sp = static_cast<uint16_t>(r.sp + 2);
    }
}

// Keys typed before the hot key are the interrupted program's: the window starts with an empty
// ring, and they are put back in front of whatever the window left unread.
void PopupKernel::set_keys_aside(uint16_t psp)
{
    using namespace pc::machine;
    auto& memory = m_machine.memory();
    uint16_t const start = memory.word(bios_data_segment, bda::keyboard_start);
    uint16_t const end = memory.word(bios_data_segment, bda::keyboard_end);
    uint16_t head = memory.word(bios_data_segment, bda::keyboard_head);
    uint16_t const tail = memory.word(bios_data_segment, bda::keyboard_tail);
    memory.set_word(psp, ks::set_aside_head, head);
    uint8_t count = 0;
    // The ring holds 15 keys at most, since equal head and tail mean empty. The range test stops
    // the copy if the head lies outside the ring.
    while (head != tail && count < 15 && head >= start && head < end) {
        memory.set_word(
            psp, static_cast<uint16_t>(ks::set_aside_keys + 2 * count), memory.word(bios_data_segment, head));
        ++count;
        // In the usual ring from 1Eh to 3Eh, a head at 3Ch goes on to 1Eh.
        head = static_cast<uint16_t>(head + 2 == end ? start : head + 2);
    }
    memory.set_byte(psp, ks::set_aside_count, count);
    // Moving the head to the tail empties the ring.
    memory.set_word(bios_data_segment, bda::keyboard_head, tail);
}

void PopupKernel::give_keys_back(uint16_t psp)
{
    using namespace pc::machine;
    auto& memory = m_machine.memory();
    uint8_t const count = memory.byte(psp, ks::set_aside_count);
    if (count == 0)
        return;
    uint16_t const start = memory.word(bios_data_segment, bda::keyboard_start);
    uint16_t const end = memory.word(bios_data_segment, bda::keyboard_end);
    auto next = [&](uint16_t at) { return static_cast<uint16_t>(at + 2 == end ? start : at + 2); };
    // All keys are collected before any is written, because the rewriting starts at the old head
    // and can run over keys the window left unread.
    std::vector<uint16_t> keys;
    for (uint8_t i = 0; i < count; ++i)
        keys.push_back(memory.word(psp, static_cast<uint16_t>(ks::set_aside_keys + 2 * i)));
    uint16_t head = memory.word(bios_data_segment, bda::keyboard_head);
    uint16_t const tail = memory.word(bios_data_segment, bda::keyboard_tail);
    // The older keys have first claim on the 15 places: with 3 set aside and 14 unread, 12 of the
    // unread fit and the last 2 are lost.
    for (; head != tail && keys.size() < 15 && head >= start && head < end; head = next(head))
        keys.push_back(memory.word(bios_data_segment, head));
    uint16_t at = memory.word(psp, ks::set_aside_head);
    if (at < start || at >= end)
        at = start;
    memory.set_word(bios_data_segment, bda::keyboard_head, at);
    for (auto key : keys) {
        memory.set_word(bios_data_segment, at, key);
        at = next(at);
    }
    memory.set_word(bios_data_segment, bda::keyboard_tail, at);
    // With the count at 0 a further call returns at once and the same keys cannot be put back
    // twice.
    memory.set_byte(psp, ks::set_aside_count, 0);
}

void PopupKernel::switch_back(Registers const& r)
{
    auto& memory = m_machine.memory();
    uint16_t const psp = r.cs;
    // Works on a copy, so the caller's registers stay as they are; CS must be the resident PSP,
    // where run_popup stored both values.
    Registers call = r;
    raise_critical_on_old_dos(psp, +1);
    call.set_ah(0x50);
    call.bx = memory.word(psp, ks::interrupted_psp);
    dos_call(call);
    raise_critical_on_old_dos(psp, -1);
    auto dta = memory.far_pointer(psp, ks::interrupted_dta);
    call.set_ah(0x1A);
    call.ds = dta.segment;
    call.dx = dta.offset;
    dos_call(call);
}

void PopupKernel::pop_down(Registers& r)
{
    // Comes before leave(), as the body does not run on after it.
    switch_back(r);
    m_fiber.leave();
}

// A pop-up that ends by a fault or by the machine halting never reaches pop_down: what it
// switched and set aside is put back here, as far as it got, so that the interrupted program
// and the next pop-up find the machine as an Exit leaves it. A second failure while putting
// things back leaves the rest; the first one is what goes on up.
void PopupKernel::abandon_popup(Registers const& body, bool switched) noexcept
{
    uint16_t const psp = body.cs;
    try {
        give_keys_back(psp);
        // A body that ended early had no chance to do this itself. It does nothing when the
        // handler was not on.
        critical_handler_off(psp);
        // Without a switch, the stored PSP could still be the one from an earlier window.
        if (switched)
            switch_back(body);
    } catch (...) {
    }
}

// --- installation ----------------------------------------------------------------------------

// The program's own registers during its start-up: its PSP in CS and its stack.
Registers PopupKernel::program_registers(uint16_t psp)
{
    Registers r;
    r.cs = psp;
    r.ss = psp;
    r.sp = stack_top;
    return r;
}

void PopupKernel::locate_dos_flags(uint16_t psp)
{
    auto& memory = m_machine.memory();
    Registers r = program_registers(psp);
    Registers answer;
    r.set_ah(0x30);
    dos_call(r, &answer);
    uint8_t const major = answer.al();
    uint8_t const minor = answer.ah();
    memory.set_byte(psp, ks::dos_major, major);
    r.set_ah(0x34);
    dos_call(r, &answer);
    FarPointer const in_dos { answer.es, answer.bx };
    memory.set_far_pointer(psp, ks::in_dos, in_dos);
    FarPointer critical { in_dos.segment, 0 };
    // From 3.10 on the critical-error flag is the byte just before the in-DOS flag: with in-DOS at
    // 0321h it is at 0320h. DOS reports the minor version in hundredths, so 3.1 arrives as 10.
    if (major > 3 || (major == 3 && minor >= 10)) {
        critical.offset = static_cast<uint16_t>(in_dos.offset - 1);
    } else {
        // Old DOS: the flag is the one its keyboard loop compares before calling int 28h.
        uint32_t const room = pc::machine::memory_size - pc::machine::linear(in_dos.segment, 0);
        // Two bytes are read from each position on, so the last one lies two bytes before the end
        // of memory or at FFFEh in the segment. The search starts at 7 because the pattern reaches
        // seven bytes back.
        uint32_t const last = std::min<uint32_t>(0xFFFE, room - 2);
        for (uint32_t at = 7; at <= last; ++at) {
            auto offset = static_cast<uint16_t>(at);
            if (memory.byte(in_dos.segment, offset) == 0xCD
                && memory.byte(in_dos.segment, static_cast<uint16_t>(offset + 1)) == 0x28
                && memory.byte(in_dos.segment, static_cast<uint16_t>(offset - 7)) == 0x80
                && memory.byte(in_dos.segment, static_cast<uint16_t>(offset - 6)) == 0x3E) {
                // CD 28 is int 28h, and 80 3E seven bytes earlier is a byte compare with a memory
                // operand, whose address is the word right after those two bytes.
                critical.offset = memory.word(in_dos.segment, static_cast<uint16_t>(offset - 5));
                break;
            }
        }
    }
    memory.set_far_pointer(psp, ks::critical_error, critical);
}

uint16_t PopupKernel::find_resident_copy(uint16_t psp, std::string_view identification)
{
    auto const& memory = m_machine.memory();
    Registers r = program_registers(psp);
    Registers answer;
    r.set_ah(0x52);
    dos_call(r, &answer);
    // Call 52h gives the address of DOS's internal list, and the word just before it is the
    // segment of the first memory block.
    uint16_t const first = memory.word(answer.es, static_cast<uint16_t>(answer.bx - 2));
    auto const id = resident_id_bytes(identification);
    auto walk = pc::machine::walk_chain(memory, first, pc::machine::memory_top_segment);
    for (auto const& block : walk.blocks) {
        uint16_t const copy = block.data();
        // The asking program is passed over, as is a block so near the top that the comparison
        // would read beyond memory.
        if (copy == psp || pc::machine::linear(copy, ks::resident_id) + id.size() > pc::machine::memory_size)
            continue;
        auto stored = memory.bytes(copy, ks::resident_id, id.size());
        // An empty identification would equal any block's bytes, so it matches none.
        if (!id.empty() && std::equal(id.begin(), id.end(), stored.begin(), [](char a, uint8_t b) {
                return static_cast<uint8_t>(a) == b;
            }))
            return copy;
    }
    return 0;
}

uint16_t PopupKernel::install_popup(uint16_t psp, uint16_t key, std::string_view identification)
{
    auto& memory = m_machine.memory();
    // Hooking twice would save the program's own hooks as the old vectors, and pass_on would call
    // itself without end. Both refusals come before anything is changed.
    if (memory.byte(psp, ks::hooked))
        return uint16_t { error::already_installed };
    if (find_resident_copy(psp, identification) != 0)
        return uint16_t { error::already_resident };
    // The low byte is the scan code and the high byte the shift states: Ctrl+Alt with scan code
    // 1Eh is 0C1Eh.
    memory.set_byte(psp, ks::hot_scan, static_cast<uint8_t>(key & 0xFF));
    memory.set_byte(psp, ks::hot_mask, static_cast<uint8_t>(key >> 8));
    memory.set_word(psp, ks::popup_entry, entry::popup_body);
    Registers r = program_registers(psp);
    for (uint8_t vector : hooked_vectors) {
        Registers answer;
        r.set_ah(0x35);
        r.set_al(vector);
        dos_call(r, &answer);
        // Saved before call 25h sets the new vector, because the hook may run from that moment and
        // needs the old handler. Once 21h is hooked, the remaining calls of this loop already go
        // through it.
        memory.set_far_pointer(psp, static_cast<uint16_t>(ks::saved_vectors + 4 * vector_slot(vector)),
            { answer.es, answer.bx });
        Registers set = r;
        set.set_ah(0x25);
        set.ds = psp;
        set.dx = static_cast<uint16_t>(entry::hook_base + vector);
        dos_call(set);
    }
    memory.set_byte(psp, ks::hooked, 1);
    return uint16_t { error::none };
}

void PopupKernel::go_resident(uint16_t psp, std::string_view identification)
{
    auto& memory = m_machine.memory();
    auto id = resident_id_bytes(identification);
    auto stored = memory.bytes(psp, ks::resident_id, ks::resident_id_length);
    // Clears the whole field first, so a short identification is followed by zeros and not by old
    // bytes.
    std::fill(stored.begin(), stored.end(), uint8_t { 0 });
    std::copy(id.begin(), id.end(), stored.begin());
    // Set before the keep-process call, which does not return when DOS accepts it.
    memory.set_byte(psp, ks::resident, 1);
    Registers r = program_registers(psp);
    r.set_ah(0x31);
    r.set_al(0);
    r.dx = resident_paragraphs;
    dos_call(r);
    // Reached only when DOS refused to keep the program; it then ends with FFh, and if even that
    // call returns there is nothing left to run.
    r.set_ah(0x4C);
    r.set_al(0xFF);
    dos_call(r);
    throw pc::machine::MachineFault("DOS returned from the end of the program");
}

void PopupKernel::critical_handler_on(uint16_t psp)
{
    auto& memory = m_machine.memory();
    // A second call in a row must not save the program's own handler over the one it replaced.
    if (!memory.byte(psp, ks::critical_saved)) {
        memory.set_far_pointer(psp, ks::saved_critical, m_machine.vector(0x24));
        memory.set_byte(psp, ks::critical_saved, 1);
    }
    m_machine.set_vector(0x24, { psp, entry::critical });
}

void PopupKernel::critical_handler_off(uint16_t psp)
{
    auto& memory = m_machine.memory();
    if (!memory.byte(psp, ks::critical_saved))
        return;
    m_machine.set_vector(0x24, memory.far_pointer(psp, ks::saved_critical));
    // Lets the next window save whatever handler is in place by then.
    memory.set_byte(psp, ks::critical_saved, 0);
}

} // namespace zendaro::resident
