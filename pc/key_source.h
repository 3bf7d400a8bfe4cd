#pragma once

// The keyboard and the display as the programs see them. The host puts the real terminal behind
// these; tests use scripted keys and a headless display (tests/support).

#include "pc/keys.h"

namespace pc {

class KeySource {
public:
    virtual ~KeySource() = default;
    // Waits for the next key; the display is brought up to date before the wait.
    virtual KeyCode read_key() = 0;
    virtual bool key_waiting() = 0;
    // Drops every key typed ahead.
    virtual void discard_typeahead() = 0;
    // Waits without reading keys (the display is brought up to date first).
    virtual void pause(int milliseconds) = 0;
};

class Display {
public:
    virtual ~Display() = default;
    // Sounds the bell (character 7 through the console output); screen and cursor unchanged.
    virtual void beep() = 0;
    // True on a monochrome adapter: the programs choose their colours by it.
    virtual bool monochrome() const = 0;
    // Shows the screen's cells and cursor now.
    virtual void present() = 0;
};

} // namespace pc
