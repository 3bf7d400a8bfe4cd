#include "host/shell/shell_input.h"

namespace host {

ShellInput& ShellInput::operator+=(std::string_view sent)
{
    m_pending.append(sent);
    return *this;
}

bool ShellInput::reply(std::string_view bytes)
{
    if (size() >= reply_backlog)
        return false;
    m_pending.append(bytes);
    return true;
}

void ShellInput::flush(std::function<bool(std::string_view&)> const& write_some)
{
    if (empty())
        return;
    std::string_view pending = std::string_view(m_pending).substr(m_written);
    if (!write_some(pending)) {
        clear();
        return;
    }
    m_written = m_pending.size() - pending.size();
    // The written front is given back once it is most of the buffer, not on every write.
    if (m_written == m_pending.size() || m_written >= m_pending.size() / 2) {
        m_pending.erase(0, m_written);
        m_written = 0;
    }
}

void ShellInput::clear()
{
    m_pending.clear();
    m_written = 0;
}

} // namespace host
