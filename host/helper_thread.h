#pragma once

// A thread of the program's own beside the main one, named for the tools that list threads.
// Signals stay the main thread's: its handlers give the terminal back and wake its loop.

#include <functional>
#include <thread>

namespace host {

// `name`: at most 15 characters.
std::thread start_helper_thread(char const* name, std::function<void()> body);

} // namespace host
