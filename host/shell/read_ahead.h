#pragma once

// The shell's output under a flood read on a thread of its own: the reads' cost in the kernel
// (the line discipline's copying, a few KiB a call) is paid beside the emulator's work rather
// than before it. Output that comes a little at a time (a key's echo, a prompt) is read by the
// caller as before, so that it pays for no hand-over: the thread takes over after reads that
// found a lot waiting, and gives the reading back after a quiet spell. What it read waits in a
// small ring; when that is full it stops reading, so the shell's writes wait in the kernel as
// they would for any terminal.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

namespace host {

class ReadAhead {
public:
    // `fd`: non-blocking.
    explicit ReadAhead(int fd, size_t capacity = 32 * 1024);
    ~ReadAhead();
    ReadAhead(ReadAhead const&) = delete;
    ReadAhead& operator=(ReadAhead const&) = delete;

    // False when the thread's means (event descriptors, the thread) could not be had.
    bool running() const { return m_thread.joinable(); }
    // What to wait on for output (or the terminal's end): the terminal itself while the caller
    // reads it, else a descriptor readable while the ring holds some or the thread gave back.
    int ready_fd() const { return m_threaded.load() ? m_ready : m_fd; }
    // The thread has the reading.
    bool flooding() const { return m_threaded.load(); }
    // As a non-blocking read of the terminal: what was read, empty when nothing waits, nothing
    // at all once every process has closed the terminal and all was taken.
    std::optional<std::string_view> read(std::span<char> buffer);

private:
    void run();
    size_t room() const { return m_ring.size() - m_count; }
    void signal_ready();

    int m_fd;
    int m_ready { -1 };
    int m_stop { -1 };
    std::vector<char> m_ring;
    size_t m_head { 0 };
    size_t m_count { 0 };
    int m_big_reads { 0 }; // the caller's reads in a row that found a lot waiting
    std::atomic<bool> m_threaded { false };
    bool m_signalled { false }; // m_ready has been made readable
    bool m_waiting_for_room { false };
    bool m_gone { false };
    bool m_ending { false };
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
};

} // namespace host
