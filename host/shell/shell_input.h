#pragma once

// What waits to be written to the shell: the keys and pastes the user sent, and the replies the
// terminal gives its programs (cursor and device reports). A program that asks and never reads
// must not make replies pile up: past a small backlog they are dropped, as a terminal drops what
// it cannot send. What the user sent is kept; past a larger backlog the host stops reading the
// terminal until the shell has taken some, so the user's input waits in the terminal instead.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace host {

class ShellInput {
public:
    static constexpr size_t reply_backlog = 64 * 1024;
    static constexpr size_t input_backlog = 1024 * 1024;

    // Keys and pastes: always kept.
    ShellInput& operator+=(std::string_view sent);
    // A reply: dropped (false) while reply_backlog bytes or more wait.
    bool reply(std::string_view bytes);

    bool empty() const { return m_pending.size() == m_written; }
    size_t size() const { return m_pending.size() - m_written; }
    // So much waits that the terminal is better left unread for now.
    bool full() const { return size() >= input_backlog; }

    // Writes what the shell takes now through `write_some` (which takes what it can from the
    // front of its argument and gives false once the shell is gone, when all is dropped).
    void flush(std::function<bool(std::string_view&)> const& write_some);
    void clear();

private:
    std::string m_pending;
    size_t m_written { 0 }; // the front of m_pending already written
};

} // namespace host
