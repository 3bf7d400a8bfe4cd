#pragma once

// The resident mechanism: the hooks that watch the keyboard, the timer, DOS's idle call and the
// BIOS services, the hot key's request, and the switch into the pop-up body on the resident
// program's own stack and PSP and back.
//
// Every piece of state is bytes in the resident copy's block (offsets below, from its PSP), and
// every hook finds them from CS; so whichever process runs machine code runs the hooks of the
// copy that installed them. What a process keeps of its own is the C++ stack the pop-up runs on.

#include "pc/machine/fiber.h"
#include "pc/machine/machine.h"
#include "zendaro/resident/resident_layout.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace zendaro::resident {

using pc::machine::FarPointer;
using pc::machine::Machine;
using pc::machine::Registers;

constexpr uint16_t hot_key = 0x0C1E; // Ctrl (04h) + Alt (08h), scan code 1Eh (A)
constexpr uint16_t request_ticks = 18;

namespace kernel_state {
constexpr uint16_t resident_id = 0x0110; // 16 bytes, the first two inverted
constexpr int resident_id_length = 16;
constexpr uint16_t hot_scan = 0x0120;
constexpr uint16_t hot_mask = 0x0121;
constexpr uint16_t popup_request = 0x0122; // word
constexpr uint16_t bios_busy = 0x0124;
constexpr uint16_t popup_active = 0x0125;
constexpr uint16_t timer_busy = 0x0126;
constexpr uint16_t resident = 0x0127; // pop-ups allowed
constexpr uint16_t hooked = 0x0128;
constexpr uint16_t dos_major = 0x0129;
constexpr uint16_t in_dos = 0x012A; // far pointer
constexpr uint16_t critical_error = 0x012E; // far pointer
constexpr uint16_t interrupted_ss = 0x0132;
constexpr uint16_t interrupted_sp = 0x0134;
constexpr uint16_t interrupted_psp = 0x0136;
constexpr uint16_t interrupted_dta = 0x0138; // far pointer
constexpr uint16_t popup_entry = 0x013C; // offset of the pop-up body in the program
constexpr uint16_t critical_saved = 0x013E; // byte: a 24h vector is saved
constexpr uint16_t saved_critical = 0x0140; // far pointer
constexpr uint16_t saved_vectors = 0x0144; // far pointers, in hook order
// The keys the interrupted program had typed ahead, set aside while the window is up.
constexpr uint16_t set_aside_head = 0x0170;
constexpr uint16_t set_aside_count = 0x0172;
constexpr uint16_t set_aside_keys = 0x0174; // up to 15 words
// How the windows opened, and the ticks a request waited through because DOS or the BIOS was
// busy: counts that wrap, for whoever looks at a running machine.
constexpr uint16_t timer_popups = 0x0192; // word
constexpr uint16_t idle_popups = 0x0194; // word
constexpr uint16_t busy_ticks = 0x0196; // word
constexpr uint16_t end = 0x0198;
static_assert(end <= kernel_state_end);
} // namespace kernel_state

// Far address offsets of the program's handlers.
namespace entry {
constexpr uint16_t hook_base = 0x1000; // hook of vector n at 1000h + n
constexpr uint16_t critical = 0x1024;
constexpr uint16_t popup_body = 0x1100;
} // namespace entry

// The vectors hooked, in the order they are replaced (the keyboard last).
constexpr uint8_t hooked_vectors[] = { 0x08, 0x10, 0x13, 0x14, 0x16, 0x17, 0x21, 0x25, 0x26, 0x28, 0x09 };

class PopupKernel {
public:
    // Registers the hooks of the program on this process's machine.
    explicit PopupKernel(Machine& machine);

    // The body run for every pop-up: entered on the resident stack with the resident PSP; it
    // must end with pop_down().
    void set_popup_body(std::function<void(Registers&)> body);

    // Start-up step 1: the InDOS and critical-error flag addresses, from 30h, 34h and, on DOS
    // before 3.10, the search of the DOS segment, kept in the resident part.
    void locate_dos_flags(uint16_t psp);

    // The error number to record: 0, 111 or 112.
    uint16_t install_popup(uint16_t psp, uint16_t key, std::string_view identification);
    uint16_t find_resident_copy(uint16_t psp, std::string_view identification);
    // DOS 31h; when DOS returns, the program ends with exit code FFh.
    [[noreturn]] void go_resident(uint16_t psp, std::string_view identification);
    [[noreturn]] void pop_down(Registers& registers);
    void critical_handler_on(uint16_t psp);
    void critical_handler_off(uint16_t psp);

    // For tests: the state of the copy at `psp`.
    uint8_t byte(uint16_t psp, uint16_t offset) const { return m_machine.memory().byte(psp, offset); }
    uint16_t word(uint16_t psp, uint16_t offset) const { return m_machine.memory().word(psp, offset); }

private:
    using Return = pc::machine::Return;

    FarPointer saved_vector(uint16_t psp, uint8_t vector) const;
    void pass_on(uint8_t vector, Registers& registers);
    void set_request(uint16_t psp, uint16_t ticks);
    void count_event(uint16_t psp, uint16_t counter);

    Return keyboard_hook(Registers& registers);
    Return timer_hook(Registers& registers);
    Return idle_hook(Registers& registers);
    Return keyboard_service_hook(Registers& registers);
    Return counting_hook(uint8_t vector, Registers& registers, Return how);
    Return critical_handler(Registers& registers);

    bool flag_set(uint16_t psp, uint16_t pointer_offset) const;
    void raise_critical_on_old_dos(uint16_t psp, int change);
    uint16_t dos_call(Registers registers, Registers* out = nullptr);
    static Registers program_registers(uint16_t psp);
    void run_popup(Registers& registers);
    // DOS 50h and 1Ah back to the interrupted program's PSP and DTA.
    void switch_back(Registers const& registers);
    void abandon_popup(Registers const& body, bool switched) noexcept;
    void set_keys_aside(uint16_t psp);
    void give_keys_back(uint16_t psp);

    Machine& m_machine;
    std::function<void(Registers&)> m_body;
    pc::machine::Fiber m_fiber;
};

// The first `resident_id_length` characters of `text` with the first two bytes inverted, as the
// resident copy keeps them.
std::string resident_id_bytes(std::string_view text);

} // namespace zendaro::resident
