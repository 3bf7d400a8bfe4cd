#pragma once

// The PC keyboard and display on the real terminal: keys are the terminal's bytes through the
// key decoder, the display is the screen through the renderer. Waiting for a key or pausing
// first brings the terminal up to date; a resize or a return from a stop redraws everything.

#include "host/renderer.h"
#include "host/terminal.h"
#include "pc/key_decoder.h"
#include "pc/key_source.h"
#include "pc/screen.h"

#include <cstdint>
#include <deque>
#include <optional>

namespace host {

class TerminalConsole final : public pc::KeySource, public pc::Display {
public:
    // `terminal` must have been started; `screen` holds what the program draws, and starts as
    // cells of 00h on 00h that stand for what the command line left (construct before drawing).
    TerminalConsole(Terminal& terminal, pc::Screen& screen, Palette palette, int escape_timeout_ms = 50);
    // Shows the last screen, so the terminal is left showing what the program left.
    ~TerminalConsole() override;
    TerminalConsole(TerminalConsole const&) = delete;
    TerminalConsole& operator=(TerminalConsole const&) = delete;

    pc::KeyCode read_key() override;
    bool key_waiting() override;
    void discard_typeahead() override;
    void pause(int milliseconds) override;

    void beep() override;
    bool monochrome() const override { return m_renderer.palette() == Palette::Monochrome; }
    void present() override;

private:
    enum class Reading {
        Keys,
        SignalsOnly,
    };

    // Waits up to `timeout_ms` (-1: no limit) for input or a signal event and handles it.
    void wait(int timeout_ms, Reading reading);
    void feed(std::string const& bytes);
    void take_decoded();
    void handle_events();
    void show_size_notice();

    Terminal& m_terminal;
    pc::Screen& m_screen;
    Renderer m_renderer;
    pc::KeyDecoder::Options m_decoder_options;
    pc::KeyDecoder m_decoder;
    std::deque<pc::KeyCode> m_keys; // decoded, not yet read
    bool m_size_notice_shown { false };
};

} // namespace host
