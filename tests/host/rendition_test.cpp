#include "host/rendition.h"

#include <gtest/gtest.h>

#include <string>

using host::Colour;
using host::Rendition;

namespace {

Rendition coloured(Colour foreground, Colour background = {})
{
    Rendition r;
    r.foreground = foreground;
    r.background = background;
    return r;
}

} // namespace

// A colour keeps the form its program named it in: xterm brightens red named by 31 for bold, but
// not red named by 38;5;1.
TEST(Rendition, ColoursAreSpeltAsTheProgramNamedThem)
{
    struct {
        Rendition rendition;
        std::string sgr;
    } const cases[] = {
        { coloured(Colour::index(1)), "\x1b[0;31m" },
        { coloured(Colour::by_number(1)), "\x1b[0;38;5;1m" },
        { coloured(Colour::index(9), Colour::index(12)), "\x1b[0;91;104m" },
        { coloured(Colour::by_number(9), Colour::by_number(4)), "\x1b[0;38;5;9;48;5;4m" },
        { coloured(Colour::by_number(200)), "\x1b[0;38;5;200m" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(host::rendition_sgr(c.rendition), c.sgr);
    EXPECT_TRUE(Colour::by_number(200) == Colour::index(200));
    EXPECT_FALSE(Colour::by_number(1) == Colour::index(1));
}
