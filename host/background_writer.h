#pragma once

// A terminal's output written on a thread of its own, so that the program goes on with its work
// while the terminal takes in what it was given. Bytes keep their order; a caller waits only
// when more than `limit` bytes are still waiting. Output that comes after a quiet spell (a key's
// echo) is written at once on the caller's thread, so typing pays for no thread hand-over.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace host {

// Whether output may go to the terminal now: not while it has been given back (for a stop, or
// an ending signal), so that nothing follows the restore text.
struct OutputGate {
    // Asked before a write on the caller's thread.
    bool (*allowed)();
    // Around a write on the writer's thread: `begin` says no while output is not allowed, and a
    // write begun holds up the giving back until `end`, so the terminal never keeps half of it.
    bool (*begin)();
    void (*end)();
};

class BackgroundWriter {
public:
    // While the gate says no, the bytes wait.
    BackgroundWriter(int fd, OutputGate gate, size_t limit = 32 * 1024);
    // Writes what is waiting, then ends the thread.
    ~BackgroundWriter();
    BackgroundWriter(BackgroundWriter const&) = delete;
    BackgroundWriter& operator=(BackgroundWriter const&) = delete;

    void write(std::string_view bytes);
    // Returns once everything given has been written (or the terminal has gone).
    void drain();

private:
    void run();
    bool write_out(std::string_view bytes);

    int m_fd;
    OutputGate m_gate;
    size_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::string m_pending;
    bool m_busy { false };
    bool m_stop { false };
    bool m_failed { false };
    bool m_idle { false }; // the thread waits for work
    bool m_gathering { false }; // the thread waits for a batch to fill
    bool m_draining { false };
    std::chrono::steady_clock::time_point m_last_write {};
    std::thread m_thread;
};

} // namespace host
