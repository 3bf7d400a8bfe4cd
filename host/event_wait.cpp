/*
 * Packs the caller's descriptors, then the signal descriptor, into one poll call whose timeout
 * comes from the earliest timer, and turns the result into flags.
 */
#include "host/event_wait.h"

#include "host/terminal_signals.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <poll.h>

namespace host {

namespace {
constexpr size_t most_inputs = 32;
}

Events wait_for_event(EventSet const& set)
{
    std::array<pollfd, most_inputs + 1> fds {};
    size_t count = 0;
    for (int fd : set.inputs.first(std::min(set.inputs.size(), most_inputs)))
        fds[count++] = { fd, POLLIN, 0 };
    // Inputs fill slots 0 to signal_slot - 1, so slot i is also bit i; count exceeds signal_slot
    // only when the signal descriptor was added.
    size_t const signal_slot = count;
    int const signal_fd = terminal_signals::event_fd();
    if (set.signals && signal_fd >= 0)
        fds[count++] = { signal_fd, POLLIN, 0 };

    std::optional<EventClock::time_point> due;
    if (!set.timers.empty())
        due = *std::min_element(set.timers.begin(), set.timers.end());
    if (count == 0 && !due)
        return {};

    Events events;
    for (;;) {
        int timeout_ms = -1;
        if (due) {
            // Taken afresh after each EINTR, so interruptions do not lengthen the wait. Rounding
            // up makes 0.4 ms left a timeout of 1, not 0, and a past timer clamps to 0.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - EventClock::now()).count();
            timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
        }
        int ready = ::poll(fds.data(), static_cast<nfds_t>(count), timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            events.timer_due = due.has_value();
            return events;
        }
        break;
    }
    for (size_t i = 0; i < signal_slot; ++i) {
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
            events.ready_inputs |= uint32_t { 1 } << i;
    }
    events.signalled = signal_slot < count && (fds[signal_slot].revents & POLLIN);
    events.timer_due = due && EventClock::now() >= *due;
    return events;
}

} // namespace host
