#pragma once

// The operating system's console output as the BIOS teletype service writes it: characters go
// to the screen's cursor and keep the attribute already in their cell, the cursor wraps at the
// right edge, and a line feed on row 25 scrolls the whole screen. Messages that must not take
// the program's colours (fatal reports, start-up messages) are written through it.

#include "pc/key_source.h"
#include "pc/screen.h"

#include <cstdint>
#include <string_view>

namespace pc {

class Teletype {
public:
    // `display` sounds the bell for character 7; without one the bell is silent.
    explicit Teletype(Screen& screen, Display* display = nullptr);

    // Bell, backspace, carriage return and line feed act; every other code is shown.
    void write(uint8_t character);
    void write(std::string_view text);
    // Carriage return and line feed.
    void line_end();

private:
    void line_feed();

    Screen& m_screen;
    Display* m_display;
};

} // namespace pc
