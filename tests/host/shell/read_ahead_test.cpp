#include "host/shell/read_ahead.h"

#include "host/shell/output_filter.h"
#include "support/output_pipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace {

using host::OutputFilter;
using host::ReadAhead;
using testing_support::OutputPipe;
using testing_support::read_to_end;
using namespace std::chrono_literals;

// Floods (read by the thread) and trickles after quiet spells (read by the caller again): all
// of it comes through once, in order, and the end is seen after the last byte.
TEST(ReadAhead, KeepsTheOrderAsTheReadingChangesHands)
{
    OutputPipe pipe;
    ASSERT_TRUE(pipe.open());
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
                pipe.write(std::string_view(sent).substr(from, std::min<size_t>(1000, end - from)));
            at = end;
            std::this_thread::sleep_for(5ms);
        }
        pipe.close_writing();
    });
    std::string got;
    {
        ReadAhead reader(pipe.read_end(), {}, 8192);
        ASSERT_TRUE(reader.running());
        read_to_end(reader, [&got](std::string_view piece) { got += piece; });
    }
    writer.join();
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
}

// Text that the filter changes (bad bytes that grow threefold, marks too many, characters cut
// by the reads) in floods the thread filters and trickles the caller does: what comes out is what
// the filter makes of it all at once.
TEST(ReadAhead, FiltersEveryByteOnceInOrderWhicheverSideReads)
{
    OutputPipe pipe;
    ASSERT_TRUE(pipe.open());
    std::string flood;
    while (flood.size() < 40'000) {
        flood += "caf\xC3\xA9 \xE4\xB8\xAD\xF0\x9F\x98\x80 e";
        for (int mark = 0; mark < 9; ++mark)
            flood += "\xCC\x81";
        flood += std::string(flood.size() % 700, '\xFF') + "\xE4\xB8 \x81\r\n";
    }
    std::string_view const trickle = "e\xCC\x81\xCC\x81\xC3";
    std::string sent;
    for (int burst = 0; burst < 6; ++burst)
        sent += burst % 2 ? std::string_view(flood) : trickle;
    std::thread writer([&] {
        for (int burst = 0; burst < 6; ++burst) {
            pipe.write(burst % 2 ? std::string_view(flood) : trickle);
            std::this_thread::sleep_for(10ms);
        }
        pipe.close_writing();
    });
    std::string got;
    bool flooded = false;
    {
        OutputFilter filter([](uint64_t, std::string_view) {});
        ReadAhead reader(pipe.read_end(), [&filter](std::string_view bytes) { return filter.pass(bytes); }, 8192);
        ASSERT_TRUE(reader.running());
        flooded = read_to_end(reader, [&got](std::string_view piece) { got += piece; });
    }
    writer.join();
    EXPECT_TRUE(flooded);
    OutputFilter whole([](uint64_t, std::string_view) {});
    std::string const expected(whole.pass(sent));
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

} // namespace
