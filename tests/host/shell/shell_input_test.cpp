/*
 * Checks the queue of bytes waiting for a shell that reads slowly, not at all, or has gone. Keys
 * and replies share one queue, and flush hands it to a writer callback, played by SlowShell, which
 * records what it took. Replies are refused past a backlog while keys still go in. The last test
 * feeds the queue from a VtermScreen answering queries.
 */
#include "host/shell/shell_input.h"

#include "host/shell/vterm_screen.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using host::ShellInput;
using host::VtermScreen;

// A shell that takes at most `room` bytes per write.
struct SlowShell {
    size_t room { 0 };
    std::string taken;
    bool gone { false };

    // Takes from the front of the caller's view, so what is left in it still waits. False means
    // the shell has gone, not that it took nothing.
    bool operator()(std::string_view& bytes)
    {
        if (gone)
            return false;
        auto const count = std::min(room, bytes.size());
        taken.append(bytes.substr(0, count));
        bytes.remove_prefix(count);
        return true;
    }
};

TEST(ShellInput, RepliesNobodyReadsAreDroppedPastTheBacklogAndTheUsersInputIsKept)
{
    ShellInput input;
    std::string const report = "\x1b[12;40R";
    size_t kept = 0;
    for (int i = 0; i < 100'000; ++i)
        kept += input.reply(report) ? report.size() : 0;
    EXPECT_LT(input.size(), ShellInput::reply_backlog + report.size());
    EXPECT_EQ(input.size(), kept);

    input += "typed";
    EXPECT_EQ(input.size(), kept + 5) << "keys go in whatever waits";
    EXPECT_FALSE(input.reply(report));

    // Once the shell has read, replies are taken again, behind what waited.
    SlowShell shell;
    // At most 100,000 replies of 8 bytes and 5 typed ones wait, 800,005 bytes in all, so room for
    // 1,048,576 empties the queue at once.
    shell.room = 1 << 20;
    input.flush(std::ref(shell));
    EXPECT_TRUE(input.empty());
    EXPECT_EQ(shell.taken.substr(shell.taken.size() - 5), "typed");
    EXPECT_TRUE(input.reply(report));
}

TEST(ShellInput, WritesInOrderWhatAShellTakesBitByBit)
{
    ShellInput input;
    std::string sent;
    for (int i = 0; i < 1000; ++i) {
        auto piece = "key " + std::to_string(i) + ";";
        input += piece;
        sent += piece;
    }
    EXPECT_FALSE(input.full());
    SlowShell shell;
    shell.room = 7;
    while (!input.empty())
        input.flush(std::ref(shell));
    EXPECT_EQ(shell.taken, sent);

    input += std::string(ShellInput::input_backlog, 'x');
    EXPECT_TRUE(input.full());
    shell.gone = true;
    input.flush(std::ref(shell));
    EXPECT_TRUE(input.empty()) << "nothing is kept for a shell that has gone";
}

TEST(ShellInput, AFloodOfQueriesWithNoReaderHoldsNoMoreThanTheBacklog)
{
    std::array<uint8_t, VtermScreen::default_cells * 2> video {};
    ShellInput input;
    VtermScreen screen { video, [&input](std::string_view reply) { input.reply(reply); } };
    std::string queries;
    for (int i = 0; i < 4096; ++i)
        queries += "\x1b[6n\x1b[c\x1b[5n";
    for (int round = 0; round < 64; ++round)
        screen.write(queries);
    // The slack of 64 either way allows for the limit falling inside a reply.
    EXPECT_GT(input.size(), ShellInput::reply_backlog - 64);
    EXPECT_LT(input.size(), ShellInput::reply_backlog + 64);
}

} // namespace
