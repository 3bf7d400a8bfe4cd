#include "host/shell/filter_replies.h"

#include "host/shell/output_filter.h"
#include "host/shell/read_ahead.h"
#include "host/shell/vterm_screen.h"
#include "support/output_pipe.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace {

using host::FilterReplies;
using host::OutputFilter;
using host::ReadAhead;
using host::VtermScreen;
using testing_support::OutputPipe;
using testing_support::read_to_end;
using namespace std::chrono_literals;

// A device attributes request and a status report request, which libvterm answers, around a
// status request the filter answers.
constexpr std::string_view requests = "\x1b[c\x1bP$qx\x1b\\\x1b[5n";
constexpr std::string_view not_valid = "\x1bP0$r\x1b\\";

// The shell's output as the shell host takes it: filtered, into the emulator, every reply to
// the shell.
struct Host {
    std::array<uint8_t, VtermScreen::default_cells * 2> video {};
    std::string replies;
    FilterReplies waiting;
    OutputFilter filter { [this](uint64_t position, std::string_view reply) { waiting.add(position, reply); } };
    VtermScreen screen { video, [this](std::string_view bytes) { replies += bytes; } };

    void feed(std::string_view filtered)
    {
        waiting.feed(
            filtered, [this](std::string_view bytes) { screen.write(bytes); },
            [this](std::string_view reply) { replies += reply; });
    }
};

// The replies to `requests`, in their order.
std::string answers()
{
    std::array<uint8_t, VtermScreen::default_cells * 2> video {};
    std::string libvterm;
    VtermScreen screen(video, [&libvterm](std::string_view bytes) { libvterm += bytes; });
    screen.write("\x1b[c");
    std::string const attributes = libvterm;
    libvterm.clear();
    screen.write("\x1b[5n");
    EXPECT_FALSE(attributes.empty());
    EXPECT_FALSE(libvterm.empty());
    return attributes + std::string(not_valid) + libvterm;
}

TEST(FilterReplies, GoOutInTheOrderOfTheRequestsHoweverTheOutputIsCut)
{
    // Before the later requests, the filter's output grows (U+FFFD for a bad byte) and shrinks
    // (marks too many dropped).
    std::string const marks = "e\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81";
    std::string const output
        = "text " + std::string(requests) + "\x81 more\r\n" + std::string(requests) + marks + std::string(requests);
    std::string const expected = answers() + answers() + answers();
    for (size_t piece : { output.size(), size_t { 1 }, size_t { 3 }, size_t { 11 } }) {
        Host host;
        for (size_t at = 0; at < output.size(); at += piece)
            host.feed(host.filter.pass(std::string_view(output).substr(at, piece)));
        EXPECT_EQ(host.replies, expected) << "pieces of " << piece;
    }
}

// Requests in a trickle the caller reads itself and in floods the reading thread filters: the
// replies come in order either way.
TEST(FilterReplies, GoOutInTheOrderOfTheRequestsWhicheverSideReads)
{
    OutputPipe pipe;
    ASSERT_TRUE(pipe.open());
    constexpr int bursts = 6;
    std::thread writer([&] {
        std::string const flood(40'000, 'x');
        for (int burst = 0; burst < bursts; ++burst) {
            pipe.write(burst % 2 ? flood + std::string(requests) + flood : std::string(requests));
            std::this_thread::sleep_for(10ms);
        }
        pipe.close_writing();
    });
    Host host;
    bool flooded = false;
    {
        ReadAhead reader(pipe.read_end(), [&host](std::string_view bytes) { return host.filter.pass(bytes); }, 8192);
        ASSERT_TRUE(reader.running());
        flooded = read_to_end(reader, [&host](std::string_view piece) { host.feed(piece); });
    }
    writer.join();
    EXPECT_TRUE(flooded);
    std::string expected;
    for (int burst = 0; burst < bursts; ++burst)
        expected += answers();
    EXPECT_EQ(host.replies, expected);
}

} // namespace
