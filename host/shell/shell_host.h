#pragma once

// The shell host: the PC's screen and keyboard are the user's shell's. The shell runs in a
// pseudo-terminal as large as the PC's screen, which is as large as the real terminal (the text
// mode follows it at start and on every resize), whose output libvterm parses straight into the
// machine's video memory, and the
// renderer shows video memory in the real terminal; the real terminal's keys go through the
// keyboard hardware (scan codes, IRQ1, int 09h) into the BIOS ring, and the host, reading the
// ring as the running program, passes each key on to the shell as the bytes the terminal sent.
// So a resident program's hooks see every key and tick, and its window opens over the shell.
//
// DOS is busy (InDOS) while the host works through a slice of the shell's output and while it
// waits for input, and the host calls DOS's idle interrupt before each wait: at a prompt a pop-up
// opens through the idle call. Under a flood of output a request waits through a tick that comes
// while DOS is busy in a slice, and the next tick, with DOS idle, opens it through the timer.
// The timer ticks one by one only while a program on the machine wants it to (a request counting
// down); otherwise the host sleeps and the BIOS count catches up when it wakes. While a pop-up
// waits for keys it waits here (the host is its board): the shell is not read meanwhile.

#include "host/event_wait.h"
#include "host/shell/pseudo_terminal.h"
#include "host/shell/terminal_modes.h"
#include "host/renderer.h"
#include "host/terminal.h"
#include "host/shell/filter_replies.h"
#include "host/shell/output_filter.h"
#include "host/shell/shell_input.h"
#include "host/shell/vterm_screen.h"
#include "pc/key_decoder.h"
#include "pc/machine/board.h"
#include "pc/machine/computer.h"
#include "pc/machine/cpu_lock.h"
#include "pc/screen.h"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace host {

// The smallest terminal the lookup runs in: its window's columns, and its rows from the top.
constexpr int least_terminal_rows = 18;
constexpr int least_terminal_columns = 48;

// The PC screen's size on a terminal of this size: the terminal's, never smaller than the window
// and never more than one page of video memory holds (the terminal's other cells stay blank).
std::pair<int, int> pc_screen_size(int terminal_rows, int terminal_columns);

class ShellHost final : public pc::machine::Board {
public:
    ShellHost(Terminal& terminal, Palette palette);
    ~ShellHost() override;
    ShellHost(ShellHost const&) = delete;
    ShellHost& operator=(ShellHost const&) = delete;

    // The PC the host shows and feeds, and the lock its process holds while machine code runs
    // (taken here). Video memory is shown over what the terminal holds: cells of 00h on 00h are
    // the terminal's own until something is written there. The screen's size is the BIOS's.
    void attach(pc::machine::Computer& computer, pc::machine::CpuLock& lock);

    // Shows video memory and the BIOS cursor now.
    void present();

    // Scrolls the terminal until `top_row` is its first row (everything above goes to its
    // history), starts `shell` with PC_MACHINE=`machine_name`, and serves it until it ends.
    // Gives the shell's exit status; the terminal's cursor is left below the last row in use.
    int run(std::vector<std::string> const& shell, std::string const& machine_name, int top_row);

    // The machine can no longer be trusted (its memory was damaged): the shell is hung up and
    // ended, the terminal given back. Gives 1.
    int abandon();

    // A pop-up waiting: the next tick or scan code (the shell is not read meanwhile).
    pc::machine::HardwareEvent next_event() override;

    // The host's registers as the running program (its stack is its own).
    pc::machine::Registers& cpu() { return m_cpu; }

private:
    using Clock = std::chrono::steady_clock;

    struct Scan {
        uint8_t code; // 0: no key makes it; `word` goes into the ring as typed
        std::string bytes; // on a key's make code
        pc::KeyCode word { 0 };
        // Not a key (a mouse report): `bytes` go to the shell as they are, past the ring, in
        // their place among the keys; a pop-up drops them.
        bool to_shell { false };
    };

    void scroll_to_top(int top_row);
    void render();
    void update_cursor();
    void take_terminal_input(std::string const& bytes);
    void take_typed(std::string_view bytes, uint64_t now);
    void start_paste();
    std::string_view take_pasted(std::string_view bytes, uint64_t now);
    void deliver_pasted(std::string_view text);
    void finish_paste();
    void end_paste_after_pause(uint64_t now);
    std::optional<uint64_t> paste_deadline() const;
    size_t wait_deadlines(std::span<EventClock::time_point> timers);
    void hold_for_window(std::string_view bytes);
    bool feed_held_input(size_t most, uint64_t now);
    void decode_keys(uint64_t now);
    void write_to_screen(std::string_view output);
    void feed_emulator(std::string_view output);
    void pass_report(std::string bytes);
    void queue_key(pc::DecodedKey const& key);
    // Whether any key went in.
    bool feed_keys();
    bool ring_has_room() const;
    void pass_ring_to_shell();
    void idle_call();
    void deliver_due_ticks();
    // Inside a slice of the shell's output, DOS busy.
    void deliver_ticks_in_dos();
    void tick_out_of_dos();
    bool tick_due() const;
    // No output from the shell for a short spell since it last flooded (waited for if need be).
    bool shell_quiet();
    // The ticks fallen due since the last look, the schedule moved past them.
    uint64_t take_due_ticks();
    // A program on the machine wants every tick as it falls due.
    bool ticks_wanted() const;
    void halted();
    void take_keys_between_slices();
    bool read_slice();
    void mirror_cursor_visibility();
    void flush_to_shell();
    void flush_scrolls(bool release_cpu);
    std::string scrolls_and_switches();
    // A resize is deferred while a pop-up is up (until it has put the screen back) and while
    // another process holds the CPU.
    void handle_terminal_events(bool defer_resize);
    void fit_to_terminal();
    void take_events(Events const& events);
    void read_terminal_events(Events const& events, bool for_window);
    std::string pass_terminal_modes();
    PixelSizeQueries::Geometry geometry() const;
    int end(int status);
    void take_cpu();
    void hold_shell_output();
    void hang_up_shell();
    int end_after_hang_up();

    Terminal& m_terminal;
    Palette m_palette;
    pc::machine::Computer* m_computer { nullptr };
    pc::machine::CpuLock* m_lock { nullptr };
    uint32_t m_stale_waiters { 0 }; // waiters counted by the lock that never came for the CPU
    std::unique_ptr<pc::Screen> m_screen; // what the renderer shows: the cells, the cursor as shown
    std::unique_ptr<pc::Screen> m_bios_screen; // the same cells, the cursor as the BIOS keeps it
    std::vector<uint8_t> m_shown_video; // the cells as the last frame without a pop-up showed them
    bool m_window_unwound { false }; // a pop-up was ended before it put its cells back
    std::unique_ptr<Renderer> m_renderer;
    std::unique_ptr<VtermScreen> m_vterm;
    VtermScreen::Scrolls m_scrolled; // taken from the emulator for the renderer
    bool m_alternate_shown { false }; // the real terminal shows its alternate screen
    // The shell's output is filtered on whichever thread reads it: the shell's read-ahead, which
    // ends before these go.
    FilterReplies m_filter_replies;
    OutputFilter m_filter { [this](uint64_t position, std::string_view reply) { m_filter_replies.add(position, reply); } };
    PseudoTerminal m_shell;
    pc::KeyDecoder m_decoder;
    pc::machine::Registers m_cpu;

    std::deque<Scan> m_scans; // from the terminal, not yet given to the keyboard controller
    std::deque<std::vector<Scan>> m_keys; // whole keys waiting for room in the ring
    ShellInput m_to_shell;
    std::string m_held_output; // the shell's, read while another process held the CPU
    // Inside a bracketed paste from the terminal: where it goes, how much came, when it last did.
    bool m_in_paste { false };
    bool m_paste_to_window { false };
    bool m_paste_bracketed { false }; // the shell was given the start marker
    size_t m_paste_size { 0 };
    uint64_t m_paste_last_ms { 0 };
    std::string m_paste_tail; // what may be the start of the end marker
    // The terminal's bytes for a pop-up, decoded only as it takes keys; what is left when it
    // closes goes on to the shell the same way.
    std::string m_held_input;
    size_t m_held_input_at { 0 };
    bool m_held_input_rang { false }; // input dropped since it was last empty: the bell has rung
    Clock::time_point m_next_tick;
    Clock::time_point m_last_render;
    Clock::time_point m_keys_taken_at;
    Clock::time_point m_typed_at;
    Clock::duration frame_interval() const;
    bool m_dirty { true };
    bool m_shell_gone { false };
    bool m_hung_up { false };
    Clock::time_point m_hung_up_at;
    bool m_paste_mirrored { false };
    MouseModes m_mouse_shown; // as the real terminal has been told
    bool m_focus_shown { false }; // the real terminal was told to report the focus
    PixelSizeQueries m_pixel_sizes;
    bool m_window_reading { false }; // terminal input now is for a pop-up
    bool m_popup_waiting { false }; // a pop-up has waited for a key since the main loop last ran
    bool m_request_waited { false }; // a pop-up request waited through a tick inside a slice
    Clock::time_point m_last_full_slice; // when the shell's output last filled a slice (a flood)
    bool m_resize_pending { false };
};

} // namespace host
