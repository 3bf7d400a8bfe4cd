/*
 * Queues replies and hands back the front one once feeding reaches it; m_waiting changes under the
 * mutex, so a new reply's flag is not lost.
 */
#include "host/shell/filter_replies.h"

#include <algorithm>
#include <utility>

namespace host {

void FilterReplies::add(uint64_t position, std::string_view reply)
{
    std::lock_guard lock(m_mutex);
    m_replies.push_back({ position, std::string(reply) });
    m_waiting.store(true, std::memory_order_release);
}

std::optional<FilterReplies::Due> FilterReplies::take_due(size_t available)
{
    std::lock_guard lock(m_mutex);
    if (m_replies.empty()) {
        m_waiting.store(false, std::memory_order_relaxed);
        return std::nullopt;
    }
    auto& first = m_replies.front();
    if (first.position > m_fed + available)
        return std::nullopt;
    // With 100 fed, a reply at 120 needs 20 bytes first; one at 90 needs none.
    Due due { static_cast<size_t>(first.position - std::min(first.position, m_fed)), std::move(first.reply) };
    m_replies.pop_front();
    m_fed += due.before;
    return due;
}

} // namespace host
