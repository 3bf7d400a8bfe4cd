#include "host/shell/read_ahead.h"

#include "host/shell/output_filter.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

using host::OutputFilter;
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

// Text that the filter changes (bad bytes that grow threefold, marks too many, characters cut
// by the reads) in floods the thread filters and trickles the caller does: what comes out is what
// the filter makes of it all at once.
TEST(ReadAhead, FiltersEveryByteOnceInOrderWhicheverSideReads)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    ::fcntl(fds[1], F_SETFL, 0);
    std::string flood;
    while (flood.size() < 40'000) {
        flood += "caf\xC3\xA9 \xE4\xB8\xAD\xF0\x9F\x98\x80 e";
        for (int mark = 0; mark < 9; ++mark)
            flood += "\xCC\x81";
        flood += std::string(flood.size() % 700, '\xFF') + "\xE4\xB8 \x81\r\n";
    }
    std::string sent;
    for (int burst = 0; burst < 6; ++burst)
        sent += burst % 2 ? flood : "e\xCC\x81\xCC\x81\xC3";
    std::thread writer([&] {
        for (int burst = 0; burst < 6; ++burst) {
            std::string_view const piece = burst % 2 ? std::string_view(flood) : "e\xCC\x81\xCC\x81\xC3";
            (void)!::write(fds[1], piece.data(), piece.size());
            std::this_thread::sleep_for(10ms);
        }
        ::close(fds[1]);
    });
    std::string got;
    bool flooded = false;
    {
        OutputFilter filter([](uint64_t, std::string_view) {});
        ReadAhead reader(fds[0], [&filter](std::string_view bytes) { return filter.pass(bytes); }, 8192);
        ASSERT_TRUE(reader.running());
        std::array<char, 4096> buffer;
        for (;;) {
            auto piece = reader.read(buffer);
            flooded = flooded || reader.flooding();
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
    EXPECT_TRUE(flooded);
    OutputFilter whole([](uint64_t, std::string_view) {});
    std::string const expected(whole.pass(sent));
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

} // namespace
