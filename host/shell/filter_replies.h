#pragma once

// The output filter's replies on their way to the shell, in the order of the requests. libvterm
// answers the requests it is handed as it reads them; the filter answers its own while it reads,
// which under a flood is on the reading thread and ahead of libvterm. Each of its replies is
// held here with its place in the filter's output and sent once the emulator has been fed up to
// there: after libvterm's replies to the requests before it, before those to the requests after.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace host {

class FilterReplies {
public:
    // The filter's reply at `position` (its output's bytes before the request), on whichever
    // thread reads.
    void add(uint64_t position, std::string_view reply);

    // The filter's next `output` through `write` (to the emulator), each reply that falls due
    // on the way through `send`.
    template <typename Write, typename Send>
    void feed(std::string_view output, Write const& write, Send const& send)
    {
        while (m_waiting.load(std::memory_order_acquire)) {
            auto due = take_due(output.size());
            if (!due)
                break;
            write(output.substr(0, due->before));
            output.remove_prefix(due->before);
            send(std::string_view(due->reply));
        }
        m_fed += output.size();
        write(output);
    }

private:
    struct Waiting {
        uint64_t position;
        std::string reply;
    };
    struct Due {
        size_t before; // the output's bytes to feed first
        std::string reply;
    };
    // The first reply due within the next `available` bytes, the count fed moved to it.
    std::optional<Due> take_due(size_t available);

    std::mutex m_mutex;
    std::deque<Waiting> m_replies;
    std::atomic<bool> m_waiting { false }; // m_replies holds some
    uint64_t m_fed { 0 }; // the filter's output given to `write`
};

} // namespace host
