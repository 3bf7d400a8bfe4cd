#include "host/shell/read_ahead.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

using host::ReadAhead;
using namespace std::chrono_literals;

// Floods (read by the thread) and trickles after quiet spells (read by the caller again): all
// of it comes through once, in order, and the end is seen after the last byte.
TEST(ReadAhead, KeepsTheOrderAsTheReadingChangesHands)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    ::fcntl(fds[1], F_SETFL, 0);
    std::string sent;
    for (int burst = 0; burst < 12; ++burst) {
        sent += std::string(burst % 3 == 0 ? 50'000 : 7, static_cast<char>('a' + burst));
        sent += '\n';
    }
    std::thread writer([&] {
        size_t at = 0;
        for (int burst = 0; burst < 12; ++burst) {
            size_t const end = sent.find('\n', at) + 1;
            for (size_t from = at; from < end; from += 1000)
                (void)!::write(fds[1], sent.data() + from, std::min<size_t>(1000, end - from));
            at = end;
            std::this_thread::sleep_for(5ms);
        }
        ::close(fds[1]);
    });
    std::string got;
    {
        ReadAhead reader(fds[0], {}, 8192);
        ASSERT_TRUE(reader.running());
        std::array<char, 4096> buffer;
        for (;;) {
            auto piece = reader.read(buffer);
            if (!piece)
                break;
            if (piece->empty()) {
                pollfd wait { reader.ready_fd(), POLLIN, 0 };
                ASSERT_GE(::poll(&wait, 1, 2000), 1);
                continue;
            }
            got += *piece;
        }
    }
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
}

} // namespace
