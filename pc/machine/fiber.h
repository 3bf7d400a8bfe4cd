#pragma once

// A C++ stack of a program's own, for code that leaves by switching away rather than returning:
// the resident pop-up runs here, and its end switches back to whoever started it, abandoning
// whatever frames are left; the next start begins again at the entry on the same stack.
//
// An exception that leaves the entry is carried back and rethrown by start(), since one cannot
// unwind across the switch.

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

namespace pc::machine {

class Fiber {
public:
    static constexpr size_t default_stack_size = 256 * 1024;

    explicit Fiber(size_t stack_size = default_stack_size);
    ~Fiber();
    Fiber(Fiber const&) = delete;
    Fiber& operator=(Fiber const&) = delete;

    // Runs `entry` from the bottom of the fiber's stack until it calls leave() or returns.
    void start(std::function<void()> entry);
    // From inside the fiber: back to start()'s caller, for good. Never returns.
    [[noreturn]] void leave();

    bool running() const { return m_running; }

private:
    struct Context;
    static void trampoline();

    std::unique_ptr<Context> m_context;
    std::function<void()> m_entry;
    std::exception_ptr m_failure;
    bool m_running { false };
};

} // namespace pc::machine
