#include "host/shell/read_ahead.h"

#include "host/helper_thread.h"
#include "host/posix_calls.h"
#include "host/shell/utf8_character.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace host {

namespace {

// The least room the thread reads into; the kernel often has more waiting.
constexpr size_t read_bytes = 4096;
// The caller's reads that found at least this much, so many in a row, make a flood.
constexpr size_t big_read = 2048;
constexpr int big_reads_for_flood = 2;
// The thread gives the reading back when nothing came for this long.
constexpr int quiet_spell_ms = 2;
// Under a flood the caller is woken once this much has been read, or when the terminal has run
// dry: a wake-up per read of a few lines costs both sides more than the output it brings.
constexpr size_t wake_bytes = 4096;

void post(int fd)
{
    uint64_t const one = 1;
    ssize_t ignored = ::write(fd, &one, sizeof one);
    (void)ignored;
}

void clear(int fd)
{
    uint64_t count;
    ssize_t ignored = ::read(fd, &count, sizeof count);
    (void)ignored;
}

bool inside(std::string_view part, std::span<char const> whole)
{
    auto const at = reinterpret_cast<uintptr_t>(part.data());
    auto const start = reinterpret_cast<uintptr_t>(whole.data());
    return at >= start && at + part.size() <= start + whole.size();
}

} // namespace

ReadAhead::ReadAhead(int fd, Filter filter, size_t capacity)
    : m_fd(fd)
    , m_filter(std::move(filter))
    , m_ring(std::max(capacity, 2 * read_bytes))
{
    m_ready = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_ready < 0 || m_stop < 0)
        return;
    m_thread = start_helper_thread("shell output", [this] { run(); });
}

ReadAhead::~ReadAhead()
{
    if (m_thread.joinable()) {
        post(m_stop);
        {
            std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    if (m_ready >= 0)
        ::close(m_ready);
    if (m_stop >= 0)
        ::close(m_stop);
}

void ReadAhead::wake_at_once_until(std::chrono::steady_clock::time_point until)
{
    m_wake_at_once_until.store(until.time_since_epoch().count(), std::memory_order_relaxed);
}

void ReadAhead::signal_ready()
{
    m_unsignalled = 0;
    if (!m_signalled) {
        m_signalled = true;
        post(m_ready);
    }
}

std::string_view ReadAhead::filtered(std::string_view bytes)
{
    return m_filter && !bytes.empty() ? m_filter(bytes) : bytes;
}

// As much of `kept` (outside the ring) as there is room for, into the ring.
void ReadAhead::store(std::string_view& kept)
{
    size_t const size = std::min(kept.size(), room());
    size_t const tail = (m_head + m_count) % m_ring.size();
    size_t const first = std::min(size, m_ring.size() - tail);
    std::memcpy(m_ring.data() + tail, kept.data(), first);
    std::memcpy(m_ring.data(), kept.data() + first, size - first);
    m_count += size;
    kept.remove_prefix(size);
}

std::optional<std::string_view> ReadAhead::read(std::span<char> buffer)
{
    std::unique_lock lock(m_mutex);
    if (std::exchange(m_hand_over_next, false)) {
        hand_over();
        return std::string_view();
    }
    if (m_count > 0) {
        size_t taken = std::min(m_count, buffer.size());
        // The emulator is handed whole characters, as the filter passes them on.
        auto const continues = [this](size_t at) {
            return utf8_continuation(static_cast<uint8_t>(m_ring[(m_head + at) % m_ring.size()]));
        };
        for (size_t back = 0; taken < m_count && taken > 1 && back < 3 && continues(taken); ++back)
            --taken;
        size_t const first = std::min(taken, m_ring.size() - m_head);
        std::memcpy(buffer.data(), m_ring.data() + m_head, first);
        std::memcpy(buffer.data() + first, m_ring.data(), taken - first);
        m_head = (m_head + taken) % m_ring.size();
        m_count -= taken;
        // The thread goes on once half the ring is free: woken for every read, it would cost
        // more in hand-overs than it saves.
        if (m_waiting_for_room && room() >= m_ring.size() / 2)
            m_wake.notify_one();
        return std::string_view(buffer.data(), taken);
    }
    if (m_gone)
        return std::nullopt;
    if (m_threaded.load()) {
        if (m_signalled) {
            m_signalled = false;
            clear(m_ready);
        }
        return std::string_view();
    }
    lock.unlock();
    auto const got = read_some(m_fd, buffer);
    if (!got) {
        lock.lock();
        m_gone = true;
        return got;
    }
    m_big_reads = !got->empty() && got->size() >= std::min(big_read, buffer.size()) ? m_big_reads + 1 : 0;
    auto kept = filtered(*got);
    if (m_big_reads >= big_reads_for_flood) {
        // The thread's first use of the filter would overwrite what it kept here while the
        // caller still reads it: that goes into `buffer` first, or the thread takes over at the
        // next call.
        if (!inside(kept, buffer) && kept.size() <= buffer.size()) {
            std::memmove(buffer.data(), kept.data(), kept.size());
            kept = std::string_view(buffer.data(), kept.size());
        }
        m_big_reads = 0;
        lock.lock();
        if (inside(kept, buffer))
            hand_over();
        else
            m_hand_over_next = true;
    }
    return kept;
}

void ReadAhead::hand_over()
{
    m_signalled = false;
    clear(m_ready);
    m_threaded.store(true);
    m_wake.notify_one();
}

void ReadAhead::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_threaded.load() || m_ending; });
        if (m_ending)
            return;
        if (room() < std::min(m_pending.empty() ? read_bytes : m_pending.size(), read_bytes)) {
            signal_ready();
            m_waiting_for_room = true;
            m_wake.wait(lock, [this] { return room() >= m_ring.size() / 2 || m_ending; });
            m_waiting_for_room = false;
            if (m_ending)
                return;
        }
        // What the filter kept of the last read goes in before anything more is read (and the
        // filter is not used again while it holds that).
        if (!m_pending.empty()) {
            store(m_pending);
            signal_ready();
            continue;
        }
        // Straight into the ring's free space up to its end: the caller only ever takes what
        // has been counted in.
        size_t const tail = (m_head + m_count) % m_ring.size();
        size_t const space = std::min(room(), m_ring.size() - tail);
        std::span<char> const free_space(m_ring.data() + tail, space);
        lock.unlock();
        // A read first: under a flood there is nearly always something, and the wait is a
        // call more.
        auto got = read_some(m_fd, free_space);
        bool quiet = false;
        bool stopped = false;
        if (got && got->empty()) {
            if (m_unsignalled > 0) {
                std::lock_guard signalling(m_mutex);
                signal_ready();
            }
            std::array<pollfd, 2> waits { { { m_fd, POLLIN, 0 }, { m_stop, POLLIN, 0 } } };
            int const polled = ::poll(waits.data(), waits.size(), quiet_spell_ms);
            stopped = polled > 0 && waits[1].revents;
            quiet = polled == 0 || (polled < 0 && errno != EINTR);
            if (polled > 0 && !stopped)
                got = read_some(m_fd, free_space);
        }
        auto const kept = got ? filtered(*got) : std::string_view();
        lock.lock();
        if (stopped || m_ending)
            return;
        if (quiet) {
            // Quiet: the caller reads again, once it has taken what the ring holds.
            m_threaded.store(false);
            signal_ready();
            continue;
        }
        if (!got) {
            // EIO: the last process with the slave open has closed it.
            m_gone = true;
            m_threaded.store(false);
            signal_ready();
            continue;
        }
        if (got->empty())
            continue;
        if (inside(kept, free_space)) {
            if (kept.data() != free_space.data())
                std::memmove(free_space.data(), kept.data(), kept.size());
            m_count += kept.size();
        } else {
            m_pending = kept;
            store(m_pending);
        }
        // Counted even when nothing was kept: the filter may have replied, and the caller sends
        // that.
        m_unsignalled += got->size();
        if (m_unsignalled >= wake_bytes
            || std::chrono::steady_clock::now().time_since_epoch().count() < m_wake_at_once_until.load(std::memory_order_relaxed))
            signal_ready();
    }
}

} // namespace host
