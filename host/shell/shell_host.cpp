#include "host/shell/shell_host.h"

#include "host/shell/child_keys.h"
#include "host/shell/utf8_character.h"
#include "host/event_wait.h"
#include "host/terminal_sequences.h"
#include "host/terminal_signals.h"
#include "pc/cp437.h"
#include "pc/keyboard_layout.h"
#include "pc/machine/layout.h"
#include "pc/machine/video.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace host {

using namespace std::chrono_literals;
using pc::machine::bios_data_segment;

namespace {

// 65536 periods of the 1.193182 MHz timer clock.
constexpr auto tick_period = std::chrono::nanoseconds(54'925'439);
constexpr auto render_interval = 16ms;
// For a while after the user typed, frames come sooner: the answer to a key (an echo, Ctrl+C's
// prompt) should not wait for a flood's frame.
constexpr auto typing_render_interval = 250us;
constexpr auto typing_spell = 100ms;
// Under a flood the terminal's keys are looked for this often.
constexpr auto keys_interval = 250us;
constexpr size_t slice_bytes = 4096;
// The host's own stack: inside DOS's block, where no program lives.
constexpr uint16_t host_segment = 0x0300;
constexpr uint16_t host_stack_top = 0x1000;
// While another process of the shell runs on the PC the host looks at its signals and drains the
// shell's output between waits of this long, keeping at most this much of that output.
constexpr auto cpu_wait_step = 20ms;
constexpr size_t held_output_limit = 256 * 1024;
// A shell hung up is given this long to end before whatever still runs in it is killed.
constexpr auto hang_up_grace = 2s;
constexpr std::string_view paste_start = "\x1b[200~";
constexpr std::string_view paste_end = "\x1b[201~";
// A paste ends at its end marker, at this size or after this pause, whichever comes first, so
// that a start marker without an end does not swallow every key that follows.
constexpr size_t paste_limit = 4 * 1024 * 1024;
constexpr uint64_t paste_pause_ms = 1000;
// Bytes waiting for a pop-up, as the BIOS ring's room for keys: what comes beyond rings the bell.
constexpr size_t held_input_limit = 4096;
// A pop-up is given its input in pieces this small, so that each key is decoded as it is taken.
constexpr size_t window_piece = 16;

// The start of the character `at` is in, in UTF-8 text as the filter passes it on; at most three
// bytes on, for other bytes above ASCII (a title's, say).
size_t character_start(std::string_view text, size_t at)
{
    for (int step = 0; step < 3 && at < text.size() && utf8_continuation(static_cast<uint8_t>(text[at])); ++step)
        ++at;
    return at;
}

uint64_t now_ms()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

EventClock::time_point at_ms(uint64_t ms)
{
    return EventClock::time_point(std::chrono::milliseconds(ms));
}

} // namespace

std::pair<int, int> pc_screen_size(int terminal_rows, int terminal_columns)
{
    return pc::machine::text_size_within_page(
        std::max(terminal_rows, least_terminal_rows), std::max(terminal_columns, least_terminal_columns));
}

ShellHost::ShellHost(Terminal& terminal, Palette palette)
    : m_terminal(terminal)
    , m_palette(palette)
    , m_decoder(pc::KeyDecoder::Options { terminal.erase_is_ctrl_h(), 50 })
{
    m_cpu.ss = m_cpu.ds = m_cpu.es = host_segment;
    m_cpu.sp = host_stack_top;
    m_cpu.set_interrupts_enabled(true);
    m_shell.filter_output([this](std::string_view bytes) { return m_filter.pass(bytes); });
}

ShellHost::~ShellHost()
{
    terminal_signals::set_hang_up_as_event(false);
}

void ShellHost::attach(pc::machine::Computer& computer, pc::machine::CpuLock& lock)
{
    m_computer = &computer;
    m_lock = &lock;
    m_lock->lock();
    auto const& video = computer.bios().video();
    auto page = computer.machine().memory().bytes(video.video_segment(), 0, pc::machine::largest_text_page);
    m_screen = std::make_unique<pc::Screen>(page, video.rows(), video.columns());
    auto bios_data = computer.machine().memory().bytes(bios_data_segment, 0, pc::bios_data_bytes);
    m_bios_screen = std::make_unique<pc::Screen>(page, video.rows(), video.columns(), bios_data);
    m_renderer = std::make_unique<Renderer>(*m_screen, m_palette);
    computer.bios().set_bell([this] { m_terminal.write("\a"); });
}

void ShellHost::present()
{
    render();
}

void ShellHost::update_cursor()
{
    // The BIOS data area holds the PC's cursor, hidden too when the shell's program hides its
    // own; the renderer's screen takes it from there.
    m_screen->set_cursor(m_bios_screen->cursor_row(), m_bios_screen->cursor_column());
    auto shape = m_bios_screen->cursor_shape();
    // A program that asks its terminal for a bar (an editor's insert mode) gets it while the BIOS
    // shape is the adapter's own; a block is what programs ask for when they mean the
    // terminal's default, so the PC's cursor stays then. A pop-up's shape always wins.
    uint16_t const bios_shape = m_computer->machine().memory().word(bios_data_segment, pc::machine::bda::cursor_shape);
    bool const adapter_shape = bios_shape == (m_computer->bios().video().video_segment() == pc::machine::monochrome_video_segment ? 0x0B0C : 0x0607);
    if (shape != pc::CursorShape::Hidden && m_vterm && adapter_shape && !m_popup_waiting
        && m_vterm->cursor_shape() == ChildCursorShape::BarLeft)
        shape = pc::CursorShape::Bar;
    m_screen->set_cursor_shape(shape);
}

void ShellHost::render()
{
    update_cursor();
    std::string out;
    if (m_vterm) {
        if (auto title = m_vterm->take_title())
            out += "\x1b]0;" + *title + "\x07";
        if (m_vterm->take_bell())
            out += "\x07";
        bool const paste = m_vterm->bracketed_paste();
        if (paste != m_paste_mirrored) {
            out += paste ? "\x1b[?2004h" : "\x1b[?2004l";
            m_paste_mirrored = paste;
            m_terminal.set_mode("\x1b[?2004l", paste);
        }
    }
    out += pass_terminal_modes();
    if (m_vterm)
        out += scrolls_and_switches();
    out += m_renderer->render(*m_screen, {});
    if (!out.empty())
        m_terminal.write(out);
    m_last_render = Clock::now();
    m_dirty = false;
    if (!m_popup_waiting) {
        auto const shown = m_screen->bytes();
        m_shown_video.assign(shown.begin(), shown.end());
    }
}

// The mouse modes, clipboard writes and pixel size questions of the shell's program go on to
// the real terminal; while a pop-up is up the mouse is the terminal's own again.
std::string ShellHost::pass_terminal_modes()
{
    std::string out;
    MouseModes wanted;
    if (m_vterm) {
        if (auto write = m_vterm->take_clipboard_write())
            out += *write;
        for (int queries = m_vterm->take_pixel_size_queries(); queries > 0; --queries) {
            auto step = m_pixel_sizes.query(m_terminal.input_fd(), geometry());
            m_to_shell += step.reply;
            out += step.to_terminal;
        }
        if (!m_popup_waiting)
            wanted = m_vterm->mouse_modes();
    }
    if (wanted != m_mouse_shown) {
        out += mouse_mode_changes(m_mouse_shown, wanted);
        // Whatever way the host ends, the terminal's mouse is given back off.
        for (uint16_t mode : { m_mouse_shown.tracking, m_mouse_shown.encoding, wanted.tracking, wanted.encoding }) {
            if (mode != 0)
                m_terminal.set_mode(dec_private_mode(mode, false), false);
        }
        for (uint16_t mode : { wanted.tracking, wanted.encoding }) {
            if (mode != 0)
                m_terminal.set_mode(dec_private_mode(mode, false), true);
        }
        m_mouse_shown = wanted;
    }
    m_decoder.set_mouse_utf8(wanted.encoding == 1005);
    bool const focus = m_vterm && !m_popup_waiting && m_vterm->focus_reports();
    if (focus != m_focus_shown) {
        out += dec_private_mode(1004, focus);
        m_terminal.set_mode(dec_private_mode(1004, false), focus);
        m_focus_shown = focus;
    }
    return out;
}

PixelSizeQueries::Geometry ShellHost::geometry() const
{
    return { m_terminal.rows(), m_terminal.columns(), m_screen->rows(), m_screen->columns() };
}

void ShellHost::scroll_to_top(int top_row)
{
    auto video = m_screen->bytes();
    int const rows = m_screen->rows();
    size_t const row_bytes = m_screen->row_bytes();
    int const lines = std::clamp(top_row - 1, 0, rows - 1);
    if (lines > 0) {
        m_terminal.write(cursor_position(m_terminal.rows(), 1) + std::string(static_cast<size_t>(lines), '\n'));
        std::memmove(video.data(), video.data() + static_cast<size_t>(lines) * row_bytes,
            static_cast<size_t>(rows - lines) * row_bytes);
        m_bios_screen->set_cursor(std::max(m_bios_screen->cursor_row() - lines, 1), m_bios_screen->cursor_column());
    }
    for (size_t cell = 0; cell < video.size(); cell += 2) {
        bool const moved_out = cell >= static_cast<size_t>(rows - lines) * row_bytes;
        if (moved_out || (video[cell] == 0 && video[cell + 1] == 0)) {
            video[cell] = pc::blank;
            video[cell + 1] = pc::light_grey_on_black;
        }
    }
    // Every cell is now known, so whatever covers them later can be put back exactly.
    m_renderer->redraw_all(m_terminal.rows(), m_terminal.columns());
    render();
}

int ShellHost::run(std::vector<std::string> const& shell, std::string const& machine_name, int top_row)
{
    terminal_signals::set_hang_up_as_event(true);
    scroll_to_top(top_row);
    m_shell.set_size(m_screen->rows(), m_screen->columns());
    if (auto failure = m_shell.start(shell, machine_name)) {
        // Through the PC's teletype, so the message is on its screen and the end leaves the
        // cursor below it rather than over it.
        for (char byte : pc::utf8_to_cp437("\r\n" + *failure + "\r\n")) {
            auto teletype = m_cpu;
            teletype.set_ah(0x0E);
            teletype.set_al(static_cast<uint8_t>(byte));
            teletype.bx = 0;
            m_computer->machine().interrupt(0x10, teletype);
        }
        render();
        return end(127);
    }
    // Under a flood the reads and the writes are paid for beside the emulator's work.
    m_shell.read_ahead();
    m_terminal.write_behind();
    auto page = m_computer->machine().memory().bytes(
        m_computer->bios().video().video_segment(), 0, pc::machine::largest_text_page);
    m_vterm = std::make_unique<VtermScreen>(page, m_screen->rows(), m_screen->columns(),
        [this](std::string_view reply) { m_to_shell.reply(reply); });
    m_vterm->set_cursor(m_screen->cursor_row() - 1, m_screen->cursor_column() - 1);
    m_vterm->set_scroll_tracking(true);
    m_renderer->set_glyph_source([this](int row, int column) { return m_vterm->shadow(row, column); },
        [this](int row) { return m_vterm->shadow_row(row); });
    m_renderer->set_glyph_row_source([this](int row, std::span<char32_t> glyphs) { m_vterm->shadow_row(row, glyphs); });
    m_renderer->set_rendition_source([this] { return m_vterm->renditions(); });
    m_renderer->set_cluster_source([this](char32_t key) { return m_vterm->cluster(key); });
    auto& dos = m_computer->dos();
    m_next_tick = Clock::now() + tick_period;
    // Keys typed ahead while the start-up waited for its cursor reply are the shell's.
    take_terminal_input(m_terminal.take_early_input());

    for (;;) {
        m_popup_waiting = false;
        if (m_hung_up)
            return end_after_hang_up();
        if (m_resize_pending)
            fit_to_terminal();
        flush_to_shell();
        bool const drained = read_slice();
        if (m_request_waited)
            tick_out_of_dos();
        deliver_due_ticks();
        if (m_hung_up)
            return end_after_hang_up();
        if (m_shell_gone) {
            render();
            return end(m_shell.wait());
        }
        if (!drained) {
            auto const now = Clock::now();
            if (now - m_last_render >= frame_interval())
                render();
            if (now - m_keys_taken_at >= keys_interval) {
                m_keys_taken_at = now;
                take_keys_between_slices();
            }
            continue;
        }
        // While a pop-up request is pending, a flood of output that has just paused is still the
        // shell's program writing, not DOS waiting at a prompt; only a quiet spell makes it one.
        if (ticks_wanted() && !shell_quiet())
            continue;
        // Waiting for input, as DOS does at its prompt: busy, and idle calls before the wait.
        // Keys the terminal sent after a pop-up's Exit go on to the shell, each batch with its
        // idle call, for one of them may be the hot key again.
        dos.set_in_dos(1);
        for (;;) {
            bool const fed = feed_keys();
            size_t const waiting = m_keys.size() + m_scans.size();
            idle_call();
            bool const read_by_popup = m_keys.size() + m_scans.size() != waiting;
            if (m_hung_up || (m_keys.empty() && m_scans.empty()) || !(fed || read_by_popup))
                break;
        }
        if (m_hung_up)
            continue; // a pop-up ended by the hang-up: the loop's top ends the host
        // A pop-up may have drawn or put back cells since (the diff is cheap); it is over now.
        m_popup_waiting = false;
        // Under a flood the output runs dry often between the reads of the thread that brings
        // it: a frame then waits for its time, as while the output keeps coming.
        bool const frame_waits = m_shell.flooding() && Clock::now() - m_last_render < frame_interval();
        if (!frame_waits)
            render();
        // While the shell has not taken what the user sent, the rest waits in the terminal.
        std::array<int, 2> inputs { m_to_shell.full() ? -1 : m_terminal.input_fd(), m_shell.readable_fd() };
        std::array<EventClock::time_point, 6> timers {};
        size_t timer_count = wait_deadlines(timers);
        if (frame_waits)
            timers[timer_count++] = m_last_render + frame_interval();
        if (!m_to_shell.empty())
            timers[timer_count++] = EventClock::now() + 5ms;
        if (m_held_input_at < m_held_input.size())
            timers[timer_count++] = EventClock::now();
        m_lock->unlock();
        auto events = wait_for_event({ inputs, std::span(timers.data(), timer_count), true });
        take_cpu();
        take_events(events);
    }
}

// What a wait brought for the shell: signals, the terminal's keys into the keyboard.
void ShellHost::take_events(Events const& events)
{
    // The time slept first: the BIOS count catches up before a key can start a request.
    deliver_due_ticks();
    read_terminal_events(events, false);
    // What a pop-up that has closed left of its input goes on to the shell, a slice at a time.
    feed_held_input(slice_bytes, now_ms());
    feed_keys();
    m_computer->dos().set_in_dos(0);
}

int ShellHost::end(int status)
{
    auto video = m_screen->bytes();
    // A window the end unwound took no cells back: the terminal is given back as it was under it.
    if (m_window_unwound && m_shown_video.size() == video.size()) {
        std::copy(m_shown_video.begin(), m_shown_video.end(), video.begin());
        m_terminal.write(m_renderer->render(*m_screen, {}));
    }
    int last_row = 0;
    for (int row = m_screen->rows(); row >= 1 && last_row == 0; --row) {
        for (int column = 0; column < m_screen->columns(); ++column) {
            uint8_t const c = video[static_cast<size_t>(row - 1) * m_screen->row_bytes() + static_cast<size_t>(column) * 2];
            if (c != pc::blank && c != 0) {
                last_row = row;
                break;
            }
        }
    }
    // The modes passed to the terminal are turned off as it is given back.
    std::string out;
    if (last_row >= m_terminal.rows()) {
        out += cursor_position(m_terminal.rows(), 1) + "\r\n";
        m_terminal.set_end_cursor(m_terminal.rows(), 1);
    } else {
        m_terminal.set_end_cursor(last_row + 1, 1);
    }
    m_terminal.write(out);
    terminal_signals::set_hang_up_as_event(false);
    m_terminal.finish();
    return status;
}

void ShellHost::handle_terminal_events(bool defer_resize)
{
    auto events = m_terminal.take_events();
    if (events.continued) {
        // A stop gave the terminal back, modes and all: they are passed on again.
        m_paste_mirrored = false;
        m_terminal.set_mode("\x1b[?2004l", false);
        m_alternate_shown = false;
        m_terminal.set_mode("\x1b[?1049l", false);
        for (uint16_t mode : { m_mouse_shown.tracking, m_mouse_shown.encoding }) {
            if (mode != 0)
                m_terminal.set_mode(dec_private_mode(mode, false), false);
        }
        m_mouse_shown = {};
        m_terminal.set_mode(dec_private_mode(1004, false), false);
        m_focus_shown = false;
    }
    if (events.resized || events.continued) {
        // What scrolled off the top before is still the terminal's to keep.
        flush_scrolls(false);
        m_terminal.update_size();
        m_renderer->redraw_all(m_terminal.rows(), m_terminal.columns());
        m_dirty = true;
        // The window's restore must find the cells it saved where it saved them.
        m_resize_pending = true;
        if (!defer_resize)
            fit_to_terminal();
    }
    if (events.hung_up)
        hang_up_shell();
}

// The PC's text mode, the emulator and the shell's terminal take the real terminal's size; the
// shell's programs hear of it from the kernel and draw again.
void ShellHost::fit_to_terminal()
{
    m_resize_pending = false;
    // Read again: a pop-up may have been up across several resizes, the last one still on its way.
    int const known_rows = m_terminal.rows();
    int const known_columns = m_terminal.columns();
    m_terminal.update_size();
    if (m_terminal.rows() != known_rows || m_terminal.columns() != known_columns)
        m_renderer->redraw_all(m_terminal.rows(), m_terminal.columns());
    auto const [rows, columns] = pc_screen_size(m_terminal.rows(), m_terminal.columns());
    if (rows == m_screen->rows() && columns == m_screen->columns())
        return;
    m_computer->bios().video().set_text_size(rows, columns);
    m_screen->resize(rows, columns);
    m_bios_screen->resize(rows, columns);
    if (m_vterm) {
        m_vterm->resize(rows, columns);
        m_bios_screen->set_cursor(m_vterm->cursor_row_index() + 1, m_vterm->cursor_column_index() + 1);
    }
    m_shell.set_size(rows, columns);
    m_renderer->redraw_all(m_terminal.rows(), m_terminal.columns());
    m_dirty = true;
}

void ShellHost::take_terminal_input(std::string const& bytes)
{
    auto const now = now_ms();
    end_paste_after_pause(now);
    std::string joined;
    std::string_view rest = bytes;
    if (m_in_paste && !m_paste_tail.empty() && !rest.empty()) {
        joined = std::exchange(m_paste_tail, {}) + bytes;
        rest = joined;
    }
    // A paste the terminal bracketed (it does once the shell's program asked for it) goes to the
    // shell as it comes, in brackets when the program wants them; a pop-up that is reading keys
    // gets it as keys.
    while (!rest.empty()) {
        if (m_in_paste) {
            rest = take_pasted(rest, now);
            continue;
        }
        auto at = m_paste_mirrored ? rest.find(paste_start) : std::string_view::npos;
        take_typed(rest.substr(0, at), now);
        if (at == std::string_view::npos)
            break;
        rest.remove_prefix(at + paste_start.size());
        start_paste();
        m_paste_last_ms = now;
    }
    decode_keys(now);
}

void ShellHost::take_typed(std::string_view bytes, uint64_t now)
{
    if (m_window_reading || m_held_input_at < m_held_input.size())
        hold_for_window(bytes);
    else
        m_decoder.feed(bytes, now);
}

void ShellHost::start_paste()
{
    m_in_paste = true;
    m_paste_size = 0;
    m_paste_to_window = m_window_reading;
    m_paste_bracketed = false;
    if (!m_paste_to_window && m_vterm) {
        auto start = child_paste_start(*m_vterm);
        m_paste_bracketed = !start.empty();
        m_to_shell += start;
    }
}

// Bytes inside a paste: what comes before its end goes on; the rest is given back.
std::string_view ShellHost::take_pasted(std::string_view bytes, uint64_t now)
{
    m_paste_last_ms = now;
    auto const at = bytes.find(paste_end);
    bool ended = at != std::string_view::npos;
    size_t text = ended ? at : bytes.size();
    size_t used = ended ? at + paste_end.size() : bytes.size();
    if (m_paste_size + text > paste_limit) {
        // The rest counts as typed.
        text = used = paste_limit - m_paste_size;
        ended = true;
    }
    size_t tail = 0;
    if (!ended) {
        // The end marker may be cut by the read: its start is kept back until the next one.
        for (size_t length = std::min(paste_end.size() - 1, text); length > 0 && tail == 0; --length) {
            if (bytes.substr(text - length, length) == paste_end.substr(0, length))
                tail = length;
        }
        m_paste_tail.assign(bytes.substr(text - tail, tail));
    }
    deliver_pasted(bytes.substr(0, text - tail));
    if (ended)
        finish_paste();
    return bytes.substr(used);
}

void ShellHost::deliver_pasted(std::string_view text)
{
    m_paste_size += text.size();
    if (m_paste_to_window)
        hold_for_window(text);
    else
        m_to_shell += text;
}

void ShellHost::finish_paste()
{
    if (!m_paste_tail.empty())
        deliver_pasted(std::exchange(m_paste_tail, {}));
    if (m_paste_bracketed && m_vterm)
        m_to_shell += child_paste_end(*m_vterm);
    m_in_paste = false;
    m_paste_bracketed = false;
}

void ShellHost::end_paste_after_pause(uint64_t now)
{
    if (!m_in_paste)
        return;
    // While the terminal is left unread nothing can come: that is no pause.
    if (m_to_shell.full())
        m_paste_last_ms = now;
    if (now - m_paste_last_ms >= paste_pause_ms)
        finish_paste();
}

std::optional<uint64_t> ShellHost::paste_deadline() const
{
    if (!m_in_paste)
        return std::nullopt;
    return m_paste_last_ms + paste_pause_ms;
}

// What every wait for the terminal wakes for: the next tick while one is wanted, a lone Esc
// told from a sequence, a paste's pause. Gives how many of `timers` it filled (at most 3).
size_t ShellHost::wait_deadlines(std::span<EventClock::time_point> timers)
{
    size_t count = 0;
    if (ticks_wanted())
        timers[count++] = m_next_tick;
    if (auto deadline = m_decoder.deadline())
        timers[count++] = at_ms(*deadline);
    if (auto deadline = paste_deadline())
        timers[count++] = at_ms(*deadline);
    return count;
}

void ShellHost::hold_for_window(std::string_view bytes)
{
    if (m_held_input_at > 0 && m_held_input_at >= m_held_input.size() / 2) {
        m_held_input.erase(0, m_held_input_at);
        m_held_input_at = 0;
    }
    size_t const waiting = m_held_input.size() - m_held_input_at;
    size_t const room = held_input_limit > waiting ? held_input_limit - waiting : 0;
    m_held_input.append(bytes.substr(0, room));
    if (bytes.size() > room && !m_held_input_rang) {
        m_terminal.write("\a");
        m_held_input_rang = true;
    }
}

// Gives the decoder at most `most` of the held bytes; false when none were held.
bool ShellHost::feed_held_input(size_t most, uint64_t now)
{
    if (m_held_input_at >= m_held_input.size())
        return false;
    auto piece = std::string_view(m_held_input).substr(m_held_input_at, most);
    m_decoder.feed(piece, now);
    m_held_input_at += piece.size();
    if (m_held_input_at == m_held_input.size()) {
        m_held_input.clear();
        m_held_input_at = 0;
        m_held_input_rang = false;
    }
    decode_keys(now);
    return true;
}

// A report of the terminal's for the shell's program, behind the keys typed before it.
void ShellHost::pass_report(std::string bytes)
{
    if (m_keys.empty() && m_scans.empty())
        m_to_shell += bytes;
    else
        m_keys.push_back({ Scan { 0, std::move(bytes), 0, true } });
}

void ShellHost::decode_keys(uint64_t now)
{
    while (auto event = m_decoder.next(now)) {
        if (event->kind == pc::DecodeEvent::Kind::Key) {
            queue_key(event->key);
        } else if (event->kind == pc::DecodeEvent::Kind::Mouse) {
            // For the shell's program while it tracks the mouse, behind the keys typed before.
            if (!m_window_reading && m_vterm && m_vterm->mouse_modes().tracking != 0)
                pass_report(std::move(event->key.bytes));
        } else if (event->kind == pc::DecodeEvent::Kind::Focus) {
            if (!m_window_reading && m_vterm && m_vterm->focus_reports())
                pass_report(std::move(event->key.bytes));
        } else if (event->kind == pc::DecodeEvent::Kind::PixelSize) {
            if (auto reply = m_pixel_sizes.answer(event->key.bytes, geometry()))
                m_to_shell += *reply;
        } else if (m_window_reading) {
            m_terminal.write("\a");
        } else {
            // A character code page 437 lacks still reaches the shell as typed; a program of the
            // PC that takes it from the ring sees the stand-in.
            event->key.code = '?';
            queue_key(event->key);
        }
    }
}

void ShellHost::queue_key(pc::DecodedKey const& key)
{
    std::vector<Scan> scans;
    if (key.make_code != 0) {
        auto const stroke = pc::stroke_scan_codes(key.make_code, key.extended, key.shift_state);
        for (uint8_t i = 0; i < stroke.count; ++i)
            scans.push_back({ stroke.codes[i], i == stroke.make_at ? key.bytes : std::string() });
    } else {
        // A character that no key of the layout types: it goes in as the BIOS's store does.
        scans.push_back({ 0, key.bytes, key.code });
    }
    m_keys.push_back(std::move(scans));
}

bool ShellHost::ring_has_room() const
{
    auto const& memory = m_computer->machine().memory();
    using namespace pc::machine::bda;
    uint16_t const start = memory.word(bios_data_segment, keyboard_start);
    uint16_t const end = memory.word(bios_data_segment, keyboard_end);
    uint16_t const head = memory.word(bios_data_segment, keyboard_head);
    uint16_t tail = memory.word(bios_data_segment, keyboard_tail);
    tail = static_cast<uint16_t>(tail + 2 >= end ? start : tail + 2);
    return tail != head;
}

bool ShellHost::feed_keys()
{
    bool fed = false;
    auto& machine = m_computer->machine();
    // What is left of a key whose first scan codes went to a pop-up that has closed since (the
    // releases of Exit's key, say) goes on to the keyboard now.
    if (!m_scans.empty()) {
        std::vector<Scan> rest(std::make_move_iterator(m_scans.begin()), std::make_move_iterator(m_scans.end()));
        m_scans.clear();
        m_keys.push_front(std::move(rest));
    }
    // Keys after one that left a pop-up request pending are the window's if it opens: they wait
    // for it, or for the request to lapse.
    while (!m_keys.empty() && ring_has_room() && !ticks_wanted()) {
        auto scans = std::move(m_keys.front());
        m_keys.pop_front();
        for (auto& s : scans) {
            if (s.to_shell) {
                pass_ring_to_shell();
                m_to_shell += s.bytes;
                continue;
            }
            if (s.code == 0) {
                m_computer->bios().keyboard().store(s.word, s.bytes);
                continue;
            }
            machine.raise({ pc::machine::HardwareEvent::Kind::scan_code, s.code, std::move(s.bytes) });
            machine.service_interrupts(m_cpu);
        }
        pass_ring_to_shell();
        fed = true;
    }
    return fed;
}

void ShellHost::pass_ring_to_shell()
{
    auto& machine = m_computer->machine();
    for (;;) {
        auto question = m_cpu;
        question.set_ah(0x11);
        machine.interrupt(0x16, question);
        if (question.zero())
            return;
        auto read = m_cpu;
        read.set_ah(0x10);
        machine.interrupt(0x16, read);
        std::string bytes(m_computer->bios().key_bytes());
        if (bytes.empty()) {
            if (uint8_t character = pc::character_of(read.ax); character != 0 && character != 0xE0)
                pc::append_utf8(bytes, pc::cp437_to_unicode(character));
        }
        if (!bytes.empty() && m_vterm)
            m_to_shell += child_key_bytes(*m_vterm, bytes);
    }
}

void ShellHost::idle_call()
{
    auto registers = m_cpu;
    try {
        m_computer->machine().interrupt(0x28, registers);
    } catch (pc::machine::Halted const&) {
        halted();
    }
}

bool ShellHost::ticks_wanted() const
{
    using namespace pc::machine;
    return m_computer->machine().memory().byte(hardware_state::segment, hardware_state::timer_wanted) != 0;
}

bool ShellHost::tick_due() const
{
    return Clock::now() >= m_next_tick;
}

uint64_t ShellHost::take_due_ticks()
{
    auto const now = Clock::now();
    if (now < m_next_tick)
        return 0;
    auto const due = static_cast<uint64_t>((now - m_next_tick) / tick_period) + 1;
    m_next_tick += tick_period * static_cast<int64_t>(due);
    return due;
}

// The ticks that have fallen due go through int 08h one by one while a program wants each as it
// comes; otherwise, and for all but the last of a long sleep (back from a stop), only the BIOS
// count moves on, so the time of day stays right however long the timer slept.
void ShellHost::deliver_due_ticks()
{
    auto& machine = m_computer->machine();
    uint64_t left = take_due_ticks();
    try {
        if (left > 18 && ticks_wanted()) {
            m_computer->bios().timer().catch_up(static_cast<uint32_t>(left - 1));
            left = 1;
        }
        for (; left > 0 && ticks_wanted(); --left) {
            machine.raise({ pc::machine::HardwareEvent::Kind::tick, 0, {} });
            machine.service_interrupts(m_cpu);
        }
    } catch (pc::machine::Halted const&) {
        halted();
    }
    m_computer->bios().timer().catch_up(static_cast<uint32_t>(std::min<uint64_t>(left, UINT32_MAX)));
}

void ShellHost::deliver_ticks_in_dos()
{
    bool const wanted = ticks_wanted();
    if (wanted && tick_due()) {
        deliver_due_ticks();
        m_request_waited = ticks_wanted();
        return;
    }
    deliver_due_ticks();
}

// A request that waited through a tick in DOS gets the next tick out of it, as a program under
// its own flood of output is between two DOS calls part of the time: the shell is not read
// until then, and the terminal's keys are taken meanwhile.
void ShellHost::tick_out_of_dos()
{
    m_request_waited = false;
    while (ticks_wanted() && !m_hung_up) {
        if (Clock::now() >= m_next_tick) {
            deliver_due_ticks();
            return;
        }
        std::array<int, 1> inputs { m_terminal.input_fd() };
        std::array<EventClock::time_point, 1> tick { m_next_tick };
        m_lock->unlock();
        auto events = wait_for_event({ inputs, tick, true });
        take_cpu();
        take_events(events);
    }
}

// Longer than a tick, so that a request pending when a flood pauses meets a tick with DOS idle
// (the window opens through the timer) before the pause can count as a prompt.
bool ShellHost::shell_quiet()
{
    constexpr auto quiet_spell = tick_period + 5ms;
    auto const quiet_from = m_last_full_slice + quiet_spell;
    if (Clock::now() >= quiet_from)
        return true;
    std::array<int, 1> inputs { m_shell.readable_fd() };
    std::array<EventClock::time_point, 2> until { quiet_from, m_next_tick };
    m_lock->unlock();
    auto events = wait_for_event({ inputs, until, true });
    take_cpu();
    if (events.signalled)
        handle_terminal_events(false);
    if (tick_due()) {
        deliver_due_ticks();
        return false;
    }
    return !events.input_ready(0) && !events.signalled;
}

ShellHost::Clock::duration ShellHost::frame_interval() const
{
    return Clock::now() - m_typed_at < typing_spell ? Clock::duration(typing_render_interval) : Clock::duration(render_interval);
}

// Under a flood of output the pseudo-terminal is never drained: the keys are looked at between
// its slices as well, so that Ctrl+C and the hot key are not held up until the output pauses.
void ShellHost::take_keys_between_slices()
{
    if (m_to_shell.full())
        return;
    std::array<int, 1> inputs { m_terminal.input_fd() };
    std::array<EventClock::time_point, 1> now { EventClock::now() };
    take_events(wait_for_event({ inputs, now, true }));
}

// The terminal hung up or the host was told to end while a pop-up waited for a key: the pop-up
// has been unwound, and the host ends as when the shell exits.
void ShellHost::halted()
{
    m_window_unwound = m_window_unwound || m_popup_waiting;
    hang_up_shell();
}

// Once the terminal has gone (or the host is told to end) nothing waits on it again: the shell
// is hung up and its pseudo-terminal closed, so that a shell that takes no notice of SIGHUP still
// finds its terminal gone.
void ShellHost::hang_up_shell()
{
    if (m_hung_up)
        return;
    m_hung_up = true;
    m_hung_up_at = Clock::now();
    m_shell.hang_up();
    m_shell.close();
    m_shell_gone = true;
}

int ShellHost::abandon()
{
    if (!m_screen) {
        m_terminal.finish();
        return 1;
    }
    end_after_hang_up();
    return 1;
}

int ShellHost::end_after_hang_up()
{
    hang_up_shell();
    if (m_shell.child() <= 0)
        return end(1);
    for (;;) {
        if (auto status = m_shell.reap())
            return end(*status);
        if (Clock::now() - m_hung_up_at >= hang_up_grace) {
            m_shell.kill_all();
            return end(m_shell.wait());
        }
        std::array<EventClock::time_point, 1> soon { EventClock::now() + 10ms };
        wait_for_event({ {}, soon, false });
    }
}

// The CPU, once another process of the shell (a copy of a program started there) lets it go.
// Meanwhile the host keeps the shell's output, so that nothing in the shell blocks on a full
// pseudo-terminal, and hears its signals, so that a hang-up or an end is not held up.
void ShellHost::take_cpu()
{
    // A copy started in the shell waits for the CPU while a flood keeps the host taking it back:
    // it goes first. Counts that nobody takes the CPU for were left by waiters since killed.
    if (auto const waiting = m_lock->waiting(); waiting > m_stale_waiters) {
        auto const handing_on_until = Clock::now() + cpu_wait_step;
        while (m_lock->waiting() >= waiting && Clock::now() < handing_on_until) {
            hold_shell_output();
            std::array<EventClock::time_point, 1> soon { EventClock::now() + 1ms };
            wait_for_event({ {}, soon, false });
        }
        if (m_lock->waiting() >= waiting)
            m_stale_waiters = m_lock->waiting();
    } else {
        m_stale_waiters = waiting;
    }
    while (!m_lock->lock_within(cpu_wait_step)) {
        // Without the CPU the machine's memory is not the host's to change: a resize waits.
        handle_terminal_events(true);
        hold_shell_output();
        if (m_hung_up && Clock::now() - m_hung_up_at >= hang_up_grace)
            m_shell.kill_all();
    }
}

void ShellHost::hold_shell_output()
{
    std::array<char, slice_bytes> buffer;
    while (!m_shell_gone && m_held_output.size() < held_output_limit) {
        auto got = m_shell.read(std::span(buffer.data(), std::min(buffer.size(), held_output_limit - m_held_output.size())));
        if (!got || got->empty())
            return;
        m_held_output.append(*got);
    }
}

// Output into the emulator, the rows it takes off the top drawn every few screenfuls: each is
// kept whole till it is, and a piece of short lines would keep hundreds.
void ShellHost::write_to_screen(std::string_view output)
{
    size_t const most_rows = 4 * static_cast<size_t>(m_screen->rows());
    while (!output.empty()) {
        size_t cut = 0;
        for (size_t feeds = 0; feeds < most_rows && cut < output.size(); ++feeds) {
            auto const* feed = static_cast<char const*>(std::memchr(output.data() + cut, '\n', output.size() - cut));
            cut = feed ? static_cast<size_t>(feed - output.data()) + 1 : output.size();
        }
        feed_emulator(output.substr(0, cut));
        output.remove_prefix(cut);
        if (m_vterm->scrolled_rows() >= most_rows)
            flush_scrolls(false);
    }
}

// The filtered output into the emulator, the filter's replies sent in their requests' places.
void ShellHost::feed_emulator(std::string_view output)
{
    m_filter_replies.feed(
        output, [this](std::string_view bytes) { m_vterm->write(bytes); },
        [this](std::string_view reply) { m_to_shell.reply(reply); });
}

bool ShellHost::read_slice()
{
    if (m_shell_gone)
        return true;
    auto& dos = m_computer->dos();
    std::array<char, slice_bytes> buffer;
    size_t taken = 0;
    bool drained = false;
    dos.set_in_dos(1);
    if (!m_held_output.empty()) {
        feed_emulator(m_held_output);
        taken += m_held_output.size();
        m_held_output.clear();
        m_dirty = true;
    }
    // Every read asks for a whole buffer: the pseudo-terminal hands over a couple of KiB at a
    // time, and a read cut short to fit the slice would only cost another call.
    while (taken < slice_bytes) {
        auto got = m_shell.read(buffer);
        if (!got) {
            m_shell_gone = true;
            drained = true;
            break;
        }
        if (got->empty()) {
            drained = true;
            break;
        }
        // A tick that falls due while the output is worked through comes with DOS busy: a pop-up
        // request waits through it, as on a PC under a program's output.
        std::string_view const piece = *got;
        size_t const half = character_start(piece, piece.size() / 2);
        write_to_screen(piece.substr(0, half));
        deliver_ticks_in_dos();
        write_to_screen(piece.substr(half));
        // A flood's lines go to the terminal's scrollback a screenful at a time, not only when
        // the frame is due: they are kept here till then.
        taken += got->size();
        m_dirty = true;
        if (m_vterm->scrolled_rows() >= static_cast<size_t>(m_screen->rows())) {
            flush_scrolls(true);
            // What the shell wrote while the CPU was away comes first next time.
            if (!m_held_output.empty())
                break;
        }
    }
    // The replies to requests the filter took out with all that was read.
    feed_emulator({});
    deliver_ticks_in_dos();
    if (!drained)
        m_last_full_slice = Clock::now();
    if (taken > 0) {
        m_bios_screen->set_cursor(m_vterm->cursor_row_index() + 1, m_vterm->cursor_column_index() + 1);
        mirror_cursor_visibility();
    }
    dos.set_in_dos(0);
    return drained;
}

// The shell's program hiding its cursor hides the PC's, as a PC program does through int 10h: so
// a pop-up that shows a cursor of its own while it edits puts the hidden one back after.
void ShellHost::mirror_cursor_visibility()
{
    constexpr uint16_t hidden = 0x2000; // the start line's "no cursor" bit
    auto& memory = m_computer->machine().memory();
    uint16_t const shape = memory.word(bios_data_segment, pc::machine::bda::cursor_shape);
    uint16_t const wanted
        = m_vterm->cursor_visible() ? static_cast<uint16_t>(shape & ~hidden) : static_cast<uint16_t>(shape | hidden);
    if (wanted != shape)
        memory.set_word(bios_data_segment, pc::machine::bda::cursor_shape, wanted);
}

void ShellHost::flush_scrolls(bool release_cpu)
{
    if (!m_vterm)
        return;
    auto out = scrolls_and_switches();
    if (out.empty())
        return;
    if (!release_cpu) {
        m_terminal.write(out);
        return;
    }
    // A flood's rows wait on the terminal's pace: the CPU is let go meanwhile, so that the
    // shell's programs that run on the PC go on.
    m_lock->unlock();
    m_terminal.write(out);
    take_cpu();
}

// The scrolls since the last frame, each on the screen it was made on: the child's switches to
// and from its alternate screen are the real terminal's too.
std::string ShellHost::scrolls_and_switches()
{
    m_vterm->take_scrolls(m_scrolled);
    std::string out;
    size_t events_done = 0;
    size_t rows_done = 0;
    auto const columns = static_cast<size_t>(m_vterm->columns());
    auto scrolls_up_to = [&](size_t events_end, pc::Screen const* screen) {
        std::span<pc::ScrollEvent const> const events(m_scrolled.events.data() + events_done, events_end - events_done);
        size_t rows = 0;
        for (auto const& event : events)
            rows += event.to_history ? static_cast<size_t>(std::max(event.lines, 0)) : 0;
        rows = std::min(rows, m_scrolled.glyphs.size() / columns - rows_done);
        Renderer::ScrolledRows const scrolled {
            std::span<uint8_t const>(m_scrolled.cells).subspan(rows_done * columns * 2, rows * columns * 2),
            std::span<char32_t const>(m_scrolled.glyphs).subspan(rows_done * columns, rows * columns),
            std::span<uint32_t const>(m_scrolled.written).subspan(rows_done * columns, rows * columns) };
        out += m_renderer->render_scrolls(events, scrolled, screen);
        events_done = events_end;
        rows_done += rows;
    };
    auto switch_to = [&](bool alternate) {
        if (alternate == m_alternate_shown)
            return;
        out += m_renderer->switch_screen(alternate);
        m_alternate_shown = alternate;
        m_terminal.set_mode("\x1b[?1049l", alternate);
    };
    for (auto const& change : m_scrolled.switches) {
        scrolls_up_to(std::min(change.events_before, m_scrolled.events.size()), nullptr);
        switch_to(change.alternate);
    }
    // The rows left blank are drawn from the screen only where it is the one the terminal shows.
    bool const shown = m_alternate_shown == m_vterm->alternate_screen();
    scrolls_up_to(m_scrolled.events.size(), shown ? m_screen.get() : nullptr);
    switch_to(m_vterm->alternate_screen());
    return out;
}

void ShellHost::flush_to_shell()
{
    if (m_shell_gone) {
        m_to_shell.clear();
        return;
    }
    m_to_shell.flush([this](std::string_view& bytes) { return m_shell.write_some(bytes); });
}

pc::machine::HardwareEvent ShellHost::next_event()
{
    m_popup_waiting = true;
    for (;;) {
        if (!m_scans.empty()) {
            auto next = std::move(m_scans.front());
            m_scans.pop_front();
            if (next.to_shell)
                continue;
            if (next.code == 0) {
                m_computer->bios().keyboard().store(next.word, next.bytes);
                continue;
            }
            return { pc::machine::HardwareEvent::Kind::scan_code, next.code, std::move(next.bytes) };
        }
        if (!m_keys.empty()) {
            for (auto& s : m_keys.front())
                m_scans.push_back(std::move(s));
            m_keys.pop_front();
            continue;
        }
        if (m_held_input_at < m_held_input.size()) {
            // What the terminal sends meanwhile is read at once, so that what does not fit
            // rings now rather than waiting in the terminal.
            std::array<int, 1> inputs { m_terminal.input_fd() };
            std::array<EventClock::time_point, 1> now { EventClock::now() };
            read_terminal_events(wait_for_event({ inputs, now, true }), true);
            m_window_reading = true;
            feed_held_input(window_piece, now_ms());
            m_window_reading = false;
            continue;
        }
        if (uint64_t const due = take_due_ticks()) {
            auto& timer = m_computer->bios().timer();
            timer.catch_up(static_cast<uint32_t>(std::min<uint64_t>(due - 1, UINT32_MAX)));
            if (ticks_wanted())
                return { pc::machine::HardwareEvent::Kind::tick, 0, {} };
            timer.catch_up(1);
        }
        if (m_hung_up)
            throw pc::machine::Halted();
        render();
        std::array<int, 1> inputs { m_terminal.input_fd() };
        std::array<EventClock::time_point, 3> timers {};
        size_t const timer_count = wait_deadlines(timers);
        m_lock->unlock();
        auto events = wait_for_event({ inputs, std::span(timers.data(), timer_count), true });
        take_cpu();
        read_terminal_events(events, true);
    }
}

// Signals, and the terminal's bytes as keys: for a pop-up when `for_window`.
void ShellHost::read_terminal_events(Events const& events, bool for_window)
{
    m_window_reading = for_window;
    if (events.signalled)
        handle_terminal_events(for_window);
    if (events.input_ready(0)) {
        auto bytes = m_terminal.read_input();
        if (!bytes) {
            hang_up_shell();
        } else {
            if (!bytes->empty()) {
                m_typed_at = Clock::now();
                m_shell.wake_at_once_until(m_typed_at + typing_spell);
            }
            take_terminal_input(*bytes);
        }
    }
    take_terminal_input({});
    m_window_reading = false;
}

} // namespace host
