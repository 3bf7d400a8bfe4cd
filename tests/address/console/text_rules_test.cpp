/*
 * Checks the text helpers at the ends of their ranges: letter case, prefixes, characters by code,
 * number text, rounding and the joining of command-line arguments, as well as the messages looked
 * up by error number. The calls share no state, so each expectation stands alone. Refused input
 * goes through a helper that turns a thrown ServiceError into its number, which lets a failure be
 * compared like a result.
 */
#include "address/console/service_error.h"
#include "address/console/text_rules.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

using namespace address;

// A call that throws nothing yields 0, so input that is wrongly accepted fails against the
// expected 5. An exception of another type is not caught here and reaches the test framework.
int error_of(auto&& operation)
{
    try {
        operation();
    } catch (ServiceError const& error) {
        return error.error_number();
    }
    return 0;
}

TEST(TextRules, UpperCaseChangesOnlyAsciiLetters)
{
    EXPECT_EQ(upper_case("abc xyz"), "ABC XYZ");
    // The four signs lie directly beside the letter ranges, so a bound that is off by one would
    // change one of them.
    EXPECT_EQ(upper_case("`{@[\x82\xe0\xff"), "`{@[\x82\xe0\xff");
    // The explicit length 3 keeps the bytes after the NUL, where a plain literal would end.
    EXPECT_EQ(upper_case(std::string("a\0b", 3)), std::string("A\0B", 3));
}

TEST(TextRules, FirstChars)
{
    EXPECT_EQ(first_chars("ZENDARO", 0), "");
    EXPECT_EQ(first_chars("ZENDARO", 3), "ZEN");
    EXPECT_EQ(first_chars("ZENDARO", 7), "ZENDARO");
    EXPECT_EQ(first_chars("ZENDARO", 99), "ZENDARO");
    EXPECT_EQ(error_of([] { first_chars("ZENDARO", -1); }), 5);
}

TEST(TextRules, CharacterCodesOutsideAByteAreIllegal)
{
    EXPECT_EQ(character_of_code(0), std::string(1, '\0'));
    EXPECT_EQ(character_of_code(255), "\xff");
    EXPECT_EQ(repeated_character(78, 196), std::string(78, '\xc4'));
    EXPECT_EQ(repeated_character(0, 65), "");
    EXPECT_EQ(error_of([] { character_of_code(256); }), 5);
    EXPECT_EQ(error_of([] { character_of_code(-1); }), 5);
    EXPECT_EQ(error_of([] { repeated_character(-1, 65); }), 5);
    EXPECT_EQ(error_of([] { repeated_character(32768, 65); }), 5);
}

TEST(TextRules, DecimalTextHasSignPositionAndNoTrailingBlank)
{
    EXPECT_EQ(decimal_text(70), " 70");
    EXPECT_EQ(decimal_text(0), " 0");
    EXPECT_EQ(decimal_text(-3), "-3");
    // INT_MIN has no positive int counterpart, so its digits cannot be had by negating it as an
    // int.
    EXPECT_EQ(decimal_text(INT_MIN), "-2147483648");
}

TEST(TextRules, WholeNumberPartRoundsTowardMinusInfinity)
{
    EXPECT_EQ(whole_number_part(12.5f), 12);
    // Cutting off the fraction would give 0 here; rounding down gives -1.
    EXPECT_EQ(whole_number_part(-0.5f), -1);
    EXPECT_EQ(whole_number_part(29.0f / 2), 14);
    EXPECT_EQ(whole_number_part(-7.0f), -7);
    EXPECT_EQ(whole_number_part(1e30f), INT_MAX);
}

TEST(TextRules, CommandLineText)
{
    struct Case {
        std::vector<char const*> arguments;
        std::string text;
    };
    // The program's own name adds nothing. The other arguments are joined by one blank, then
    // leading blanks go and trailing ones stay: "  my" and "file " give "MY FILE ".
    const Case cases[] = {
        { { "address" }, "" },
        { { "address", "names.dat" }, "NAMES.DAT" },
        { { "address", "  my", "file " }, "MY FILE " },
        { { "address", "", "x" }, "X" },
        // UTF-8 becomes code page 437; what it cannot hold, or what is not UTF-8, a "?".
        { { "address", "caf\xC3\xA9.dat" }, "CAF\x82.DAT" },
        { { "address", "\xC3\xA9t\xC3\xA9 \xE2\x96\x91" }, "\x82T\x82 \xB0" },
        { { "address", "\xE5\x90\x8D.dat" }, "?.DAT" },
        { { "address", "d\x82j\xe0" }, "D?J?" },
        { { "address", "\xC3" }, "?" },
        { { "address", "\xE0\x80\xAF" }, "?" }, // an overlong "/"
    };
    // The vector holds no closing null pointer, so the count alone must bound the reading.
    for (auto const& c : cases) {
        EXPECT_EQ(command_line_text(static_cast<int>(c.arguments.size()), c.arguments.data()), c.text)
            << c.text;
    }
    char const* typed[] = { "address", " Caf\xC3\xA9.dat " };
    EXPECT_EQ(command_line_name(2, typed), "Caf\x82.dat ");
}

TEST(ServiceError, MessageTexts)
{
    EXPECT_EQ(message_text(5), "Illegal function call");
    EXPECT_EQ(message_text(57), "Device I/O error");
    EXPECT_EQ(message_text(72), "Disk-media error");
    EXPECT_EQ(message_text(75), "Path/File access error");
    EXPECT_EQ(message_text(0), "Unprintable error");
    EXPECT_EQ(message_text(68), "Device unavailable");
    EXPECT_EQ(message_text(69), "Unprintable error");
    EXPECT_STREQ(ServiceError(61).what(), "Disk full");
}

} // namespace
