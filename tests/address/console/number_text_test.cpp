/*
 * Checks how a float becomes text: a blank or minus sign, up to seven significant digits without a
 * zero before the point, and a trailing blank.
 */
#include "address/console/number_text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using address::number_text;

// Fixed notation is used while seven digits suffice: 9999999 is written out, but 1e7 takes an
// exponent. For small values the decimals count, so 1e-7 is written with seven of them, while
// 1.5e-7 would need eight and becomes 1.5E-07. Negative zero loses its sign.
TEST(NumberText, WritesSignDigitsAndTrailingBlank)
{
    struct Case {
        float value;
        std::string_view text;
    };
    const Case cases[] = {
        { 5, " 5 " },
        { 1, " 1 " },
        { 1000, " 1000 " },
        { 999, " 999 " },
        { 0, " 0 " },
        { -0.0f, " 0 " },
        { -3, "-3 " },
        { 0.5f, " .5 " },
        { -0.25f, "-.25 " },
        { 1.0f / 3, " .3333333 " },
        { 2.0f / 3, " .6666667 " },
        { 123.456f, " 123.456 " },
        { 1234567, " 1234567 " },
        { 9999999, " 9999999 " },
        { 1e7f, " 1E+07 " },
        { 12345678, " 1.234568E+07 " },
        { -12345678, "-1.234568E+07 " },
        { 1e-7f, " .0000001 " },
        { 1e-8f, " 1E-08 " },
        { 1.5e-7f, " 1.5E-07 " },
        { 0.01f, " .01 " },
        { 3.4028235e38f, " 3.402823E+38 " },
        { 1e38f, " 1E+38 " },
        { 1.4e-45f, " 1.401298E-45 " },
    };
    for (auto const& c : cases)
        EXPECT_EQ(number_text(c.value), c.text) << "value " << c.value;
}

// The eighth digit decides alone: 5 rounds up even on an exact tie, and a carry can add a digit.
TEST(NumberText, RoundsHalfUpAtTheSeventhDigit)
{
    struct Case {
        float value;
        std::string_view text;
    };
    const Case cases[] = {
        { 12345665, " 1.234567E+07 " },
        { 12345675, " 1.234568E+07 " },
        { 12345664, " 1.234566E+07 " },
        { 99999.99609375f, " 100000 " },
        { 99999992, " 9.999999E+07 " },
        { 1234.56652832031f, " 1234.567 " },
    };
    for (auto const& c : cases)
        EXPECT_EQ(number_text(c.value), c.text) << "value " << c.value;
}

} // namespace
