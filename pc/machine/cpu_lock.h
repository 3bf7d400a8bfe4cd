#pragma once

// The machine has one CPU. When its memory is shared by several processes, whichever runs machine
// code holds this lock for as long as it does, and lets it go while it waits. A process killed
// while holding it does not block the others: the next taker is told, because the memory may have
// been left half-updated. A machine in plain memory of one process uses the lock that does nothing.

#include <chrono>
#include <cstdint>
#include <optional>

namespace pc::machine {

enum class CpuTaken : uint8_t {
    cleanly,
    from_dead_holder, // the previous holder ended while it held the CPU
};

class CpuLock {
public:
    virtual ~CpuLock() = default;
    // Waits until the CPU is free and takes it. Taking it twice in one process is a fault.
    virtual CpuTaken lock() = 0;
    // As lock(), but gives up after `limit`: nothing when the CPU was still busy. A process that
    // must keep serving others meanwhile waits in steps of this.
    virtual std::optional<CpuTaken> lock_within(std::chrono::milliseconds limit)
    {
        (void)limit;
        return lock();
    }
    virtual void unlock() = 0;
    // How many processes are waiting for the CPU: a holder that takes it back at once after
    // every wait lets them go first, since the lock itself hands it on to nobody in turn. A
    // process killed while it waited stays counted.
    virtual uint32_t waiting() const { return 0; }
};

class UnsharedCpu final : public CpuLock {
public:
    CpuTaken lock() override { return CpuTaken::cleanly; }
    void unlock() override { }
};

// Holds the CPU for a scope.
class CpuGuard {
public:
    explicit CpuGuard(CpuLock& lock)
        : m_lock(lock)
        , m_taken(lock.lock())
    {
    }
    ~CpuGuard() { m_lock.unlock(); }
    CpuGuard(CpuGuard const&) = delete;
    CpuGuard& operator=(CpuGuard const&) = delete;

    CpuTaken taken() const { return m_taken; }

private:
    CpuLock& m_lock;
    CpuTaken m_taken;
};

} // namespace pc::machine
