#pragma once

// The shell's output under a flood read on a thread of its own: the reads' cost in the kernel
// (the line discipline's copying, a few KiB a call) is paid beside the emulator's work rather
// than before it. Output that comes a little at a time (a key's echo, a prompt) is read by the
// caller as before, so that it pays for no hand-over: the thread takes over after reads that
// found a lot waiting, and gives the reading back after a quiet spell. What it read waits in a
// small ring; when that is full it stops reading, so the shell's writes wait in the kernel as
// they would for any terminal.
//
// What is read goes through a filter on its way, on whichever side reads, so that under a flood
// its cost is paid beside the emulator's work too. The filter is one stream: every byte passes
// through it once and in order, and the hand-over between the caller and the thread is where
// one side's use of it ends and the other's begins.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

namespace host {

class ReadAhead {
public:
    // What is kept of bytes read: the bytes themselves or part of them, or a view of the
    // filter's own that stays valid until its next call. None: all is kept.
    using Filter = std::function<std::string_view(std::string_view)>;

    // `fd`: non-blocking.
    explicit ReadAhead(int fd, Filter filter = {}, size_t capacity = 32 * 1024);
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
    // As a non-blocking read of the terminal, filtered: what was kept, empty when nothing waits
    // or nothing was kept, nothing at all once every process has closed the terminal and all
    // was taken. A view into `buffer` or the filter's, valid until the next call. Where what the
    // ring holds is cut short, the cut falls between UTF-8 characters.
    std::optional<std::string_view> read(std::span<char> buffer);

private:
    void run();
    size_t room() const { return m_ring.size() - m_count; }
    void signal_ready();
    void hand_over();
    std::string_view filtered(std::string_view bytes);
    void store(std::string_view& kept);

    int m_fd;
    Filter m_filter;
    int m_ready { -1 };
    int m_stop { -1 };
    std::vector<char> m_ring;
    size_t m_head { 0 };
    size_t m_count { 0 };
    std::string_view m_pending; // kept by the thread's filter, not yet in the ring for want of room
    int m_big_reads { 0 }; // the caller's reads in a row that found a lot waiting
    bool m_hand_over_next { false }; // the caller's last read made a flood
    std::atomic<bool> m_threaded { false };
    bool m_signalled { false }; // m_ready has been made readable
    size_t m_unsignalled { 0 }; // bytes the thread read since it last made m_ready readable
    bool m_waiting_for_room { false };
    bool m_gone { false };
    bool m_ending { false };
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
};

} // namespace host
