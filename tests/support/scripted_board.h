#pragma once

// A board that hands out a script of hardware events and counts how often the machine waited.
// When the script runs out the machine halts, so a test that waits once too often ends instead
// of hanging.

#include "pc/machine/board.h"

#include <deque>
#include <functional>
#include <string>

namespace test_support {

class ScriptedBoard : public pc::machine::Board {
public:
    void tick(int count = 1)
    {
        for (int i = 0; i < count; ++i)
            m_events.push_back({ pc::machine::HardwareEvent::Kind::tick, 0, {} });
    }
    void scan(uint8_t code, std::string bytes = {})
    {
        m_events.push_back({ pc::machine::HardwareEvent::Kind::scan_code, code, std::move(bytes) });
    }
    // Make and break of one key.
    void press(uint8_t make_code, std::string bytes = {})
    {
        scan(make_code, std::move(bytes));
        scan(static_cast<uint8_t>(make_code | 0x80));
    }
    // Runs `action` when the machine asks for the next event (before it is handed out).
    void on_wait(std::function<void()> action) { m_on_wait = std::move(action); }
    // Runs `check` when the script reaches this point: the machine waits for the event after it.
    void then(std::function<void()> check)
    {
        m_checks.push_back({ m_handed_out + m_events.size(), std::move(check) });
    }

    pc::machine::HardwareEvent next_event() override
    {
        ++m_waits;
        if (m_on_wait)
            m_on_wait();
        while (!m_checks.empty() && m_checks.front().at == m_handed_out) {
            auto check = std::move(m_checks.front().check);
            m_checks.pop_front();
            check();
        }
        if (m_events.empty())
            throw pc::machine::Halted();
        auto event = std::move(m_events.front());
        m_events.pop_front();
        ++m_handed_out;
        return event;
    }

    int waits() const { return m_waits; }
    size_t left() const { return m_events.size(); }

private:
    std::deque<pc::machine::HardwareEvent> m_events;
    std::function<void()> m_on_wait;
    struct Check {
        size_t at; // events handed out before it runs
        std::function<void()> check;
    };
    std::deque<Check> m_checks;
    size_t m_handed_out { 0 };
    int m_waits { 0 };
};

} // namespace test_support
