#pragma once

// The one wait of host/: until a descriptor has input, a signal event arrives (the self-pipe of
// terminal_signals) or the earliest timer is due, whichever comes first. Every loop that waits
// (the manager's keyboard, the cursor query, later the shell host) goes through it, so none can
// forget the signals.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace host {

using EventClock = std::chrono::steady_clock;

struct EventSet {
    std::span<int const> inputs; // at most 32 descriptors, watched for input or hang-up
    std::span<EventClock::time_point const> timers; // empty: no time limit
    bool signals { true };
};

struct Events {
    uint32_t ready_inputs { 0 }; // bit i: inputs[i] is readable, hung up or in error
    bool signalled { false }; // a signal event is waiting (terminal_signals' event_fd)
    bool timer_due { false }; // the earliest timer has come

    bool input_ready(size_t index) const { return (ready_inputs >> index) & 1; }
};

// Waits for the next event of `set`; with nothing to wait for and no timer it returns at once.
Events wait_for_event(EventSet const& set);

} // namespace host
