/*
 * Starts a thread with signals blocked, then gives the caller its own mask back.
 */
#include "host/helper_thread.h"

#include <csignal>
#include <pthread.h>
#include <utility>

namespace host {

std::thread start_helper_thread(char const* name, std::function<void()> body)
{
    sigset_t all, previous;
    // A new thread inherits its creator's mask, so no signal can reach it before body runs.
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread thread([name, body = std::move(body)] {
        pthread_setname_np(pthread_self(), name);
        body();
    });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

} // namespace host
