/*
 * Checks the choice of display adapter: "mono" or a set second field gives monochrome, while
 * "colour" gives VGA even with the second field set and a dumb terminal.
 */
#include "host/shell/resident_session.h"

#include <gtest/gtest.h>

namespace {

TEST(ResidentSession, MachineAdapterFollowsThePalette)
{
    using pc::machine::Adapter;
    EXPECT_EQ(host::choose_adapter({ "mono", {}, "xterm-256color", 256 }), Adapter::monochrome);
    EXPECT_EQ(host::choose_adapter({ {}, "1", "xterm-256color", 256 }), Adapter::monochrome);
    EXPECT_EQ(host::choose_adapter({ "colour", "1", "dumb", 0 }), Adapter::vga);
    EXPECT_EQ(host::choose_adapter({ {}, {}, "xterm-256color", 256 }), Adapter::vga);
}

} // namespace
