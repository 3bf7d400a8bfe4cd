/*
 * Pins down the mapping between code page 437 bytes and Unicode in both directions, and the UTF-8
 * text made from either side. The first test holds the two directions together for the whole byte
 * range; the next two fix chosen glyphs and characters that must yield no byte.
 */
#include "pc/cp437.h"

#include <gtest/gtest.h>

using pc::cp437_to_unicode;
using pc::unicode_to_cp437;

TEST(Cp437, EveryCodeRoundTripsThroughUnicode)
{
    // An int counter can reach 256 and end the loop; a uint8_t would wrap from 255 to 0.
    for (int code = 0; code < 256; ++code) {
        auto byte = static_cast<uint8_t>(code);
        EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(byte)), byte) << "code " << code;
    }
}

TEST(Cp437, ShowsGlyphsForControlCodesAndTheHighHalf)
{
    struct Case {
        uint8_t code;
        char32_t code_point;
    };
    constexpr Case cases[] = { { 0x00, 0x0000 }, { 0x01, 0x263A }, { 0x03, 0x2665 }, { 0x07, 0x2022 },
        { 0x0A, 0x25D9 }, { 0x0D, 0x266A }, { 0x1B, 0x2190 }, { 0x1F, 0x25BC }, { 0x20, 0x0020 },
        { 0x7E, 0x007E }, { 0x7F, 0x2302 }, { 0x80, 0x00C7 }, { 0x82, 0x00E9 }, { 0xB1, 0x2592 },
        { 0xC4, 0x2500 }, { 0xCD, 0x2550 }, { 0xDB, 0x2588 }, { 0xE1, 0x00DF }, { 0xF9, 0x2219 },
        { 0xFA, 0x00B7 }, { 0xFE, 0x25A0 }, { 0xFF, 0x00A0 } };
    for (auto const& c : cases)
        EXPECT_EQ(cp437_to_unicode(c.code), c.code_point) << "code " << int(c.code);
}

TEST(Cp437, HasNoByteForOtherCharacters)
{
    for (char32_t code_point : { U'\u4E2D', U'\u00E3', U'\u20AC', U'\U0001F600', U'\u0080' })
        EXPECT_FALSE(unicode_to_cp437(code_point)) << std::hex << unsigned(code_point);
}

TEST(Cp437, TextAsUtf8ShowsBlanksForNulAndFf)
{
    // The length 5 keeps the NUL in the view; the bare literal would end after the A.
    EXPECT_EQ(pc::cp437_to_utf8(std::string_view("A\x00\xff\xb1\x01", 5)), "A  \u2592\u263A");

    std::string out;
    for (char32_t code_point : { U'A', U'\u00E9', U'\u2592', U'\U0001F600' })
        pc::append_utf8(out, code_point);
    EXPECT_EQ(out, "A\xc3\xa9\xe2\x96\x92\xf0\x9f\x98\x80");
}
