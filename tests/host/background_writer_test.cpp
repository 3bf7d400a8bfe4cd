#include "host/background_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

using host::BackgroundWriter;
using namespace std::chrono_literals;

std::atomic<bool> allowed { true };
bool output_allowed() { return allowed.load(); }
host::OutputGate const gate { output_allowed, output_allowed, [] {} };

struct Pipe {
    int read_end { -1 };
    int write_end { -1 };
    Pipe()
    {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read_end = fds[0];
        write_end = fds[1];
    }
    ~Pipe()
    {
        if (read_end >= 0)
            ::close(read_end);
        if (write_end >= 0)
            ::close(write_end);
    }
    std::string read_all()
    {
        ::close(write_end);
        write_end = -1;
        std::string got;
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(read_end, buffer, sizeof buffer)) > 0)
            got.append(buffer, static_cast<size_t>(n));
        return got;
    }
};

// Writes both on the caller's thread (after a quiet spell) and on the writer's own (under a
// flood, more than the pipe holds and more than the limit), and in the order given.
TEST(BackgroundWriter, KeepsTheOrderAcrossQuietSpellsAndFloods)
{
    Pipe pipe;
    std::string got;
    std::thread reader([&] {
        char buffer[1000];
        ssize_t n;
        while ((n = ::read(pipe.read_end, buffer, sizeof buffer)) > 0)
            got.append(buffer, static_cast<size_t>(n));
    });
    std::string expected;
    {
        BackgroundWriter writer(pipe.write_end, gate, 4096);
        for (int burst = 0; burst < 20; ++burst) {
            for (int line = 0; line < 300; ++line) {
                std::string const text = std::to_string(burst) + ":" + std::to_string(line) + "\n";
                writer.write(text);
                expected += text;
            }
            if (burst % 4 == 0)
                std::this_thread::sleep_for(3ms);
        }
    }
    ::close(pipe.write_end);
    pipe.write_end = -1;
    reader.join();
    EXPECT_EQ(got, expected);
}

TEST(BackgroundWriter, WaitsWhileOutputIsNotAllowed)
{
    Pipe pipe;
    ::fcntl(pipe.read_end, F_SETFL, O_NONBLOCK);
    {
        BackgroundWriter writer(pipe.write_end, gate);
        allowed = false;
        writer.write("first");
        writer.write("second");
        std::this_thread::sleep_for(30ms);
        char buffer[16];
        EXPECT_LT(::read(pipe.read_end, buffer, sizeof buffer), 0);
        allowed = true;
    }
    ::fcntl(pipe.read_end, F_SETFL, 0);
    EXPECT_EQ(pipe.read_all(), "firstsecond");
}

// A terminal that has gone takes nothing more; neither writing nor the end may hang on it.
TEST(BackgroundWriter, GivesUpOnAGoneTerminal)
{
    Pipe pipe;
    ::close(pipe.read_end);
    pipe.read_end = -1;
    // As on the terminal: a write to it fails rather than ending the program.
    auto const previous = std::signal(SIGPIPE, SIG_IGN);
    BackgroundWriter writer(pipe.write_end, gate, 1024);
    std::string const block(4096, 'x');
    for (int i = 0; i < 100; ++i)
        writer.write(block);
    writer.drain();
    std::signal(SIGPIPE, previous);
}

} // namespace
