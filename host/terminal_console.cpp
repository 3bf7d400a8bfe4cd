#include "host/terminal_console.h"

#include "host/display_settings.h"
#include "host/event_wait.h"

#include <algorithm>
#include <chrono>
#include <array>
#include <span>

namespace host {

namespace {

uint64_t now_ms()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

pc::KeyDecoder::Options decoder_options(Terminal const& terminal, int escape_timeout_ms)
{
    pc::KeyDecoder::Options options;
    options.erase_is_ctrl_h = terminal.erase_is_ctrl_h();
    options.escape_timeout_ms = escape_timeout_ms;
    return options;
}

// What the command line left on the terminal is unknown. Cells holding 00h on 00h stand for it
// in both the screen and the renderer's shadow, so they are never sent, while anything the
// program writes, a blank in light grey included, differs and is.
pc::Screen const& left_as_found(pc::Screen& screen)
{
    screen.fill_rows(1, pc::screen_rows, 0x00, 0x00);
    return screen;
}

} // namespace

TerminalConsole::TerminalConsole(
    Terminal& terminal, pc::Screen& screen, Palette palette, int escape_timeout_ms)
    : m_terminal(terminal)
    , m_screen(screen)
    , m_renderer(left_as_found(screen), palette,
          background_erase_from_environment() ? BackgroundErase::Yes : BackgroundErase::No, terminal.columns())
    , m_decoder_options(decoder_options(terminal, escape_timeout_ms))
    , m_decoder(m_decoder_options)
{
    m_screen.set_scroll_tracking(true);
    feed(m_terminal.take_early_input());
}

TerminalConsole::~TerminalConsole()
{
    present();
}

pc::KeyCode TerminalConsole::read_key()
{
    present();
    while (m_keys.empty())
        wait(-1, Reading::Keys);
    auto key = m_keys.front();
    m_keys.pop_front();
    return key;
}

bool TerminalConsole::key_waiting()
{
    wait(0, Reading::Keys);
    return !m_keys.empty();
}

void TerminalConsole::discard_typeahead()
{
    m_terminal.discard_input();
    m_decoder = pc::KeyDecoder(m_decoder_options);
    m_keys.clear();
}

void TerminalConsole::pause(int milliseconds)
{
    present();
    auto until = now_ms() + static_cast<uint64_t>(std::max(milliseconds, 0));
    for (auto now = now_ms(); now < until; now = now_ms())
        wait(static_cast<int>(until - now), Reading::SignalsOnly);
}

void TerminalConsole::beep()
{
    m_terminal.write("\a");
}

void TerminalConsole::present()
{
    auto scrolls = m_screen.take_scrolls();
    if (!m_terminal.big_enough()) {
        show_size_notice();
        return;
    }
    // The end cursor first: a signal may end the program as soon as the frame is out.
    m_terminal.set_end_cursor(m_screen.cursor_row(), m_screen.cursor_column());
    m_terminal.write(m_renderer.render(m_screen, scrolls));
}

void TerminalConsole::wait(int timeout_ms, Reading reading)
{
    std::array<EventClock::time_point, 2> timers;
    size_t timer_count = 0;
    if (timeout_ms >= 0)
        timers[timer_count++] = EventClock::now() + std::chrono::milliseconds(timeout_ms);
    // A lone Esc is told from a sequence by the time that follows it.
    if (auto deadline = m_decoder.deadline(); deadline && reading == Reading::Keys) {
        auto now = now_ms();
        timers[timer_count++] = EventClock::now() + std::chrono::milliseconds(*deadline > now ? *deadline - now : 0);
    }
    int const input[] = { m_terminal.input_fd() };
    auto inputs = reading == Reading::Keys ? std::span<int const>(input) : std::span<int const>();
    auto events = wait_for_event({ inputs, std::span(timers.data(), timer_count), true });
    if (events.signalled)
        handle_events();
    if (events.input_ready(0) && reading == Reading::Keys) {
        auto bytes = m_terminal.read_input();
        if (!bytes)
            m_terminal.hang_up();
        feed(*bytes);
    }
    if (reading == Reading::Keys)
        take_decoded();
}

void TerminalConsole::feed(std::string const& bytes)
{
    if (!bytes.empty())
        m_decoder.feed(bytes, now_ms());
    take_decoded();
}

void TerminalConsole::take_decoded()
{
    while (auto event = m_decoder.next(now_ms())) {
        if (event->kind == pc::DecodeEvent::Kind::Bell)
            beep();
        else if (event->kind == pc::DecodeEvent::Kind::Key)
            m_keys.push_back(event->key.code);
    }
}

void TerminalConsole::handle_events()
{
    auto events = m_terminal.take_events();
    if (!events.resized && !events.continued)
        return;
    m_terminal.update_size();
    if (m_terminal.big_enough()) {
        m_size_notice_shown = false;
        m_renderer.redraw_all(m_terminal.rows(), m_terminal.columns());
    } else if (events.continued) {
        m_size_notice_shown = false;
    }
    present();
}

// A clipped PC display would mislead, so a small terminal shows only this until it grows.
void TerminalConsole::show_size_notice()
{
    if (m_size_notice_shown)
        return;
    m_size_notice_shown = true;
    m_terminal.write("\x1b[0m\x1b[H\x1b[2JThe terminal must be at least 80 columns by 25 rows.");
    m_renderer.redraw_all(m_terminal.rows(), m_terminal.columns());
}

} // namespace host
