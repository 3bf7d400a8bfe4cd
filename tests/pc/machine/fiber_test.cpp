/*
 * Checks how control comes back from a callable run by Fiber::start(): through leave(), a plain
 * return or an escaping exception. The tests start one Fiber repeatedly, so anything a round left
 * behind would spoil the next. Variables captured by reference carry the results out of the
 * callable.
 */
#include "pc/machine/fiber.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using pc::machine::Fiber;

namespace {

int depth(int n)
{
    // Takes 64 bytes a level, so depth(100), which is 101 frames deep, needs over 6 KB of stack
    // inside the fiber.
    volatile char pad[64] = {};
    return n == 0 ? pad[0] : depth(n - 1) + 1;
}

} // namespace

TEST(Fiber, LeaveAbandonsTheFramesAndTheNextStartBeginsAgain)
{
    Fiber fiber;
    std::string trace;
    void* first_frame = nullptr;
    for (int round = 0; round < 3; ++round) {
        fiber.start([&] {
            int here = 0;
            if (!first_frame)
                first_frame = &here;
            EXPECT_EQ(&here, first_frame) << "each start uses the stack from the same place";
            EXPECT_TRUE(fiber.running());
            depth(100);
            trace += "in ";
            fiber.leave();
            // Appended only if leave() returned here, so its absence from the trace shows that the
            // frames were dropped.
            trace += "never ";
        });
        trace += "out ";
    }
    EXPECT_EQ(trace, "in out in out in out ");
    EXPECT_FALSE(fiber.running());
}

TEST(Fiber, AnExceptionInsideComesOutOfStart)
{
    Fiber fiber;
    EXPECT_THROW(fiber.start([] { throw std::runtime_error("inside"); }), std::runtime_error);
    // The fiber is usable again after a failure, and a plain return also comes back.
    bool ran = false;
    fiber.start([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(Fiber, ExceptionsThrownAndCaughtInsideStayInside)
{
    Fiber fiber;
    int caught = 0;
    for (int round = 0; round < 50; ++round) {
        fiber.start([&] {
            try {
                throw std::runtime_error("x");
            } catch (std::exception const&) {
                ++caught;
            }
            // Called after the catch block has closed, so no exception is still being handled when
            // the frames go.
            fiber.leave();
        });
    }
    EXPECT_EQ(caught, 50);
}
