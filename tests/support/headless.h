#pragma once

// A keyboard that plays a script and a display with no terminal, for driving the programs'
// logic in tests.

#include "pc/key_source.h"

#include <deque>
#include <string_view>

namespace testing_support {

class ScriptedKeys : public pc::KeySource {
public:
    // Queues the characters of `text` as typed keys (Enter for '\r').
    ScriptedKeys& type(std::string_view text);
    ScriptedKeys& press(pc::KeyCode key);

    // Reading past the script is a test fault: it fails the test and ends it with an exception.
    pc::KeyCode read_key() override;
    bool key_waiting() override { return !m_keys.empty(); }
    // Every scripted key stands for a key typed later, so nothing is dropped; the calls are counted.
    void discard_typeahead() override { ++m_discards; }
    void pause(int milliseconds) override { m_paused_ms += milliseconds; }

    size_t keys_left() const { return m_keys.size(); }
    int paused_ms() const { return m_paused_ms; }
    int discards() const { return m_discards; }

private:
    std::deque<pc::KeyCode> m_keys;
    int m_paused_ms { 0 };
    int m_discards { 0 };
};

// Thrown when a test's script runs out of keys.
struct ScriptExhausted { };

class HeadlessDisplay : public pc::Display {
public:
    explicit HeadlessDisplay(bool monochrome = false)
        : m_monochrome(monochrome)
    {
    }
    void beep() override { ++m_beeps; }
    bool monochrome() const override { return m_monochrome; }
    void present() override { ++m_presents; }

    int beeps() const { return m_beeps; }

private:
    bool m_monochrome;
    int m_beeps { 0 };
    int m_presents { 0 };
};

} // namespace testing_support
