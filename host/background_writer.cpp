#include "host/background_writer.h"

#include "host/helper_thread.h"
#include "host/posix_calls.h"


namespace host {

namespace {

using namespace std::chrono_literals;

// Output this long after the last write is interactive: written at once, not handed over.
constexpr auto quiet_spell = 100us;
constexpr auto held_recheck = 10ms;
// Under a flood the thread is woken for batches of this much, or what came within gather_spell:
// a hand-over per few KiB costs more than the write it saves.
constexpr size_t batch_bytes = 16 * 1024;
constexpr auto gather_spell = 200us;

} // namespace

BackgroundWriter::BackgroundWriter(int fd, OutputGate gate, size_t limit)
    : m_fd(fd)
    , m_gate(gate)
    , m_limit(limit)
{
    m_thread = start_helper_thread("terminal output", [this] { run(); });
}

BackgroundWriter::~BackgroundWriter()
{
    drain();
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_work.notify_one();
    m_thread.join();
}

void BackgroundWriter::write(std::string_view bytes)
{
    if (bytes.empty())
        return;
    std::unique_lock lock(m_mutex);
    if (m_failed)
        return;
    auto const now = std::chrono::steady_clock::now();
    if (!m_busy && m_pending.empty() && now - m_last_write >= quiet_spell && m_gate.allowed()) {
        m_busy = true;
        lock.unlock();
        bool const written = write_all(m_fd, bytes);
        lock.lock();
        m_busy = false;
        m_failed = m_failed || !written;
        m_last_write = std::chrono::steady_clock::now();
        m_done.notify_all();
        return;
    }
    m_done.wait(lock, [this] { return m_pending.size() < m_limit || m_failed; });
    if (m_failed)
        return;
    bool const was_empty = m_pending.empty();
    m_pending.append(bytes);
    if ((was_empty && m_idle) || (m_gathering && m_pending.size() >= batch_bytes))
        m_work.notify_one();
}

void BackgroundWriter::drain()
{
    std::unique_lock lock(m_mutex);
    m_draining = true;
    m_work.notify_one();
    m_done.wait(lock, [this] { return (m_pending.empty() && !m_busy) || m_failed; });
    m_draining = false;
}

bool BackgroundWriter::write_out(std::string_view bytes)
{
    while (!m_gate.begin()) {
        std::unique_lock lock(m_mutex);
        if (m_stop)
            return false;
        m_work.wait_for(lock, held_recheck);
    }
    bool const written = write_all(m_fd, bytes);
    m_gate.end();
    return written;
}

void BackgroundWriter::run()
{
    std::string taken;
    std::unique_lock lock(m_mutex);
    for (;;) {
        // What came while the last batch went out goes at once: the terminal is taking in a
        // flood, and a pause here would leave it waiting.
        bool const streaming = !m_pending.empty();
        m_idle = true;
        m_work.wait(lock, [this] { return !m_pending.empty() || m_stop; });
        m_idle = false;
        if (m_pending.empty())
            return;
        if (!streaming && m_pending.size() < batch_bytes && !m_stop) {
            m_gathering = true;
            m_work.wait_for(lock, gather_spell, [this] { return m_pending.size() >= batch_bytes || m_stop || m_draining; });
            m_gathering = false;
        }
        taken.clear();
        taken.swap(m_pending);
        m_busy = true;
        // Room again for the caller while this batch goes out.
        m_done.notify_all();
        lock.unlock();
        bool const written = write_out(taken);
        lock.lock();
        m_busy = false;
        m_failed = m_failed || !written;
        m_last_write = std::chrono::steady_clock::now();
        if (m_failed)
            m_pending.clear();
        m_done.notify_all();
    }
}

} // namespace host
