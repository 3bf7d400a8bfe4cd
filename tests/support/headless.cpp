/*
 * Queues scripted keys and hands them out in the order they were added.
 */
#include "support/headless.h"

#include <gtest/gtest.h>

namespace testing_support {

ScriptedKeys& ScriptedKeys::type(std::string_view text)
{
    for (char c : text) {
        auto byte = static_cast<uint8_t>(c);
        m_keys.push_back(byte == '\r' ? pc::key::enter : pc::make_key(0, byte));
    }
    return *this;
}

ScriptedKeys& ScriptedKeys::press(pc::KeyCode key)
{
    m_keys.push_back(key);
    return *this;
}

pc::KeyCode ScriptedKeys::read_key()
{
    if (m_keys.empty()) {
        ADD_FAILURE() << "the program asked for a key after the script ended";
        // ADD_FAILURE only records the failure and lets the code run on; the throw stops a program
        // that would keep asking for keys.
        throw ScriptExhausted {};
    }
    auto key = m_keys.front();
    m_keys.pop_front();
    return key;
}

} // namespace testing_support
