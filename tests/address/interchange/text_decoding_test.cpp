/*
 * Compares text conversions with tables of input bytes and expected UTF-8: quoted-printable
 * decoding followed by charset conversion, UTF-16 input, and the split of a whole name into last
 * and first.
 */
#include "address/interchange/text_decoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace address::interchange;

TEST(TextDecoding, QuotedPrintableAndCharsets)
{
    struct Case {
        std::string bytes;
        std::string charset;
        std::string utf8;
    };
    Case const cases[] = {
        { "J=C3=B6rg", "UTF-8", "J\u00f6rg" },
        { "J=c3=b6rg = 5 =", "utf-8", "J\u00f6rg = 5 =" }, // lower-case hex; a lone "=" stays
        { "Caf=E9", "ISO-8859-1", "Caf\u00e9" },
        { "Caf=E9 =80=93", "windows-1252", "Caf\u00e9 \u20ac\u201c" },
        { "=82=9A", "IBM437", "\u00e9\u00dc" },
        { "=C3=A9", "", "\u00e9" }, // no charset: UTF-8 where it is UTF-8...
        { "=E9t=E9", "", "\u00e9t\u00e9" }, // ...else Windows-1252
        { "=E9", "SHIFT_JIS", "\u00e9" }, // an unknown charset is taken the same way
    };
    // The order matters: decoding yields raw bytes, and only those can be read in a charset.
    // =82=9A becomes two bytes, which IBM437 maps to two accented letters.
    for (auto const& c : cases)
        EXPECT_EQ(text_in_charset(quoted_printable_decoded(c.bytes), c.charset), c.utf8) << c.bytes << " " << c.charset;
}

TEST(TextDecoding, Utf16FilesBecomeUtf8)
{
    // The length is given because the data holds zero bytes, where a plain literal would end.
    // After the mark, 3D D8 00 DE is the surrogate pair D83D DE00, which makes U+1F600.
    EXPECT_EQ(from_utf16(std::string("\xFF\xFE" "A\0\xE9\0=\xD8\x00\xDE", 10)), "A\u00e9\U0001F600");
    EXPECT_EQ(from_utf16(std::string("\xFE\xFF\0A\0\xE9", 6)), "A\u00e9");
    EXPECT_EQ(from_utf16(std::string("\xFF\xFE\x00\xD8", 4)), "\uFFFD"); // a surrogate alone
    EXPECT_EQ(from_utf16("plain"), "plain");
}

TEST(TextDecoding, WholeNamesAsLastAndFirst)
{
    struct Case {
        std::string name, last, first;
    };
    // A comma puts the last name first; without one the last word is the last name, so a single
    // word leaves first empty.
    Case const cases[] = {
        { "John Smith", "Smith", "John" },
        { "John Q. Public", "Public", "John Q." },
        { "Smith, John", "Smith", "John" },
        { " Cher ", "Cher", "" },
        { "", "", "" },
    };
    for (auto const& c : cases) {
        std::string last, first;
        split_full_name(c.name, last, first);
        EXPECT_EQ(last, c.last) << c.name;
        EXPECT_EQ(first, c.first) << c.name;
    }
}

} // namespace
