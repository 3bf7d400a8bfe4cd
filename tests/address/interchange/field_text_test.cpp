#include "address/interchange/field_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using address::interchange::field_to_utf8;
using address::interchange::imported_field;

constexpr int company = 0;
constexpr int state = 6;

TEST(ImportedField, StoresValuesAsTheAddScreenStoresTypedText)
{
    struct Case {
        int field;
        std::string value;
        std::string stored;
        bool changed;
    };
    Case const cases[] = {
        { company, "Acme, \"Ltd\"", "ACME, \"LTD\"", false },
        { company, "acme corporation of new england", "ACME CORPORATION OF NEW ENGLAN", true },
        { state, "texas", "TE", true },
        { state, "", "", false },
        // Code page 437 has these: they stay, and only a to z change case.
        { company, "caf\u00e9 \u00fcber \u00f1 \u00a3", "CAF\x82 \x81" "BER \xA4 \x9C", false },
        // These it lacks: the base letter, then upper case.
        { company, "\u00c1ngel \u0141\u00f3d\u017a \u0160koda", "ANGEL L\xA2" "DZ SKODA", true },
        { company, "e\u0301", "E", true }, // a combining accent is dropped
        { company, "\u201cquoted\u201d \u2013 it\u2019s\u2026", "\"QUOTED\" - IT'S...", true },
        { company, "\u00c6sir \u0152uvre", "\x92SIR OEUVRE", true },
        { company, "\u4e2d\u6587", "??", true },
        { company, "line\nbreak\ttab", "LINE BREAK TAB", true },
        { company, std::string("bad \xFF byte"), "BAD ? BYTE", true },
    };
    for (auto const& c : cases) {
        auto entered = imported_field(c.field, c.value);
        EXPECT_EQ(entered.stored, c.stored) << c.value;
        EXPECT_EQ(entered.changed, c.changed) << c.value;
    }
}

// What goes out comes back byte for byte: every byte a field can hold but the lower-case letters,
// which come back upper-cased as typed text does.
TEST(ImportedField, EveryByteOutComesBackTheSame)
{
    for (int code = 1; code < 256; ++code) {
        if (code >= 'a' && code <= 'z')
            continue;
        std::string const field(1, static_cast<char>(code));
        auto entered = imported_field(company, field_to_utf8(field));
        EXPECT_EQ(entered.stored, field) << "byte " << code;
        EXPECT_FALSE(entered.changed) << "byte " << code;
    }
}

} // namespace
