/*
 * Checks the address table's rules directly, with no screen, keys or file. It covers which count
 * values are accepted, how typed text is cut and upper-cased, and how entry labels look. The later
 * tests set and load fields in different orders and then read them back, because text set one way
 * must survive whatever is done to its neighbours. Slots count from 1 to 999 and fields from 0 to
 * 9.
 */
#include "address/address_table.h"

#include <gtest/gtest.h>

#include <memory>

#include <limits>

namespace {

using address::RecordCountFit;

TEST(AddressTable, CountLineFitsOnlyAsWholeNumberUpToCapacity)
{
    // The value is a float, so fractions, infinity and NaN can all arrive. Converting the last two
    // to an integer is undefined in C++, so they have to be sorted out before any conversion.
    struct Case {
        float value;
        RecordCountFit fit;
    };
    Case const cases[] = {
        { 0, RecordCountFit::Fits },
        { 7, RecordCountFit::Fits },
        { 999, RecordCountFit::Fits },
        { 1000, RecordCountFit::TooMany },
        { 1200, RecordCountFit::TooMany },
        { 1e9f, RecordCountFit::TooMany },
        { std::numeric_limits<float>::infinity(), RecordCountFit::TooMany },
        { -1, RecordCountFit::NotACount },
        { 2.5f, RecordCountFit::NotACount },
        { 998.5f, RecordCountFit::NotACount },
        { -0.5f, RecordCountFit::NotACount },
        { std::numeric_limits<float>::quiet_NaN(), RecordCountFit::NotACount },
    };
    for (auto const& c : cases)
        EXPECT_EQ(address::record_count_fit(c.value), c.fit) << "value " << c.value;
}

TEST(AddressTable, EnteredValueIsUpperCasedAndCutToTheFieldLimit)
{
    struct Case {
        int field;
        std::string_view typed;
        std::string_view stored;
    };
    // The limits show in the results: 30 characters for field 0, 2 for field 6, 15 for field 5.
    // Spaces at either end are kept. The literal with \x81 is split because a hex escape takes in
    // every hex digit that follows, and the "e" would become part of it.
    Case const cases[] = {
        { 0, "acme corporation of new england", "ACME CORPORATION OF NEW ENGLAN" },
        { 6, "tx", "TX" },
        { 6, "texas", "TE" },
        { 5, "new york city and county", "NEW YORK CITY A" },
        { 1, " o'brien, \"jr\" ", " O'BRIEN, \"JR\" " },
        { 2, "", "" },
        // Only a to z change case; code page 437 letters above 127 stay.
        { 3,
            "stra\x81"
            "e 5",
            "STRA\x81"
            "E 5" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(address::entered_value(c.field, c.typed), c.stored) << "typed " << c.typed;
}

TEST(AddressTable, EntryLabelShowsOneShadedCellPerCharacter)
{
    // The label takes 14 columns and the shade is as long as the field's limit: 2 cells for the
    // state, 30 for the company.
    EXPECT_EQ(address::entry_label_with_shade(6), "State.......: \xB1\xB1");
    EXPECT_EQ(address::entry_label_with_shade(0), "Company Name: " + std::string(30, '\xB1'));
}

TEST(AddressTable, FieldsKeepTheirTextWhateverIsSetAround)
{
    address::AddressTable table;
    // Set first and checked near the end, to show that later growth elsewhere leaves the last
    // field of the last slot alone.
    table.set_field(999, 9, "555-9876");
    table.set_field(1, 0, "ACME");
    table.set_field(1, 1, std::string(5000, 'L'));
    table.set_field(1, 0, "AC");
    EXPECT_EQ(table.field(1, 0), "AC") << "shorter: in place";
    table.set_field(1, 0, "ACME TOOLS AND HARDWARE SUPPLY");
    EXPECT_EQ(table.field(1, 0), "ACME TOOLS AND HARDWARE SUPPLY") << "longer: moved";
    // The new value is cut from the field being replaced: dropping the five characters of "ACME "
    // must not spoil the text still being read.
    table.set_field(1, 0, table.field(1, 0).substr(5));
    EXPECT_EQ(table.field(1, 0), "TOOLS AND HARDWARE SUPPLY") << "from its own text";
    EXPECT_EQ(table.field(1, 1), std::string(5000, 'L'));
    EXPECT_EQ(table.field(999, 9), "555-9876");
    EXPECT_EQ(table.field(2, 0), "");
    // Nearly 30,000 more characters go in, enough to make the storage grow under the earlier
    // fields. Slot 500 gets the letter G, as 500 % 26 is 6.
    for (int slot = 1; slot <= 999; ++slot)
        table.set_field(slot, 3, std::string(30, static_cast<char>('A' + slot % 26)));
    EXPECT_EQ(table.field(500, 3), std::string(30, 'A' + 500 % 26));
    EXPECT_EQ(table.field(1, 0), "TOOLS AND HARDWARE SUPPLY");
}

TEST(AddressTable, LoadedFieldsStayInTheirBytesAndEditsGoElsewhere)
{
    // The two fields touch, with no separator between ACME and BOSTON.
    auto bytes = std::make_shared<std::string>("ACMEBOSTON");
    std::string_view const all(*bytes);
    address::AddressTable table;
    table.set_loaded_field(1, 0, all.substr(0, 4), bytes);
    table.set_loaded_field(1, 5, all.substr(4), bytes);
    table.set_loaded_field(2, 0, "COPIED", nullptr);
    // A weak pointer owns nothing, so after the reset below only the table's share can keep the
    // bytes alive.
    std::weak_ptr<std::string> watch = bytes;
    bytes.reset();
    EXPECT_FALSE(watch.expired()) << "the table keeps the bytes";
    table.set_field(1, 0, "AC");
    EXPECT_EQ(table.field(1, 0), "AC");
    EXPECT_EQ(table.field(1, 5), "BOSTON") << "an edit never writes over the loaded bytes";
    EXPECT_EQ(table.field(2, 0), "COPIED");
}

// Lines loaded together are told apart only when a field is first asked for, and a field set
// before that is never overwritten by them.
TEST(AddressTable, LoadedLinesBecomeTheirFieldsWhenLookedAt)
{
    // Four lines, and the empty one counts as a field: ACME and "" end record 1, BOSTON and MA
    // begin record 2.
    auto bytes = std::make_shared<std::string>("ACME\r\n\r\nBOSTON\r\nMA\r\n");
    address::AddressTable table;
    // The fields I and J of record 1, then A and B of record 2.
    table.set_loaded_lines(1, 8, *bytes, 4, bytes);
    // This takes the place of MA before any field has been read, so splitting the lines later must
    // leave it alone.
    table.set_loaded_field(2, 1, "COPIED", nullptr);
    table.set_loaded_field(2, 2, "C", nullptr);
    std::weak_ptr<std::string> watch = bytes;
    bytes.reset();
    EXPECT_FALSE(watch.expired()) << "the table keeps the bytes";
    EXPECT_EQ(table.field(1, 8), "ACME");
    EXPECT_EQ(table.field(1, 9), "");
    EXPECT_EQ(table.field(2, 0), "BOSTON");
    EXPECT_EQ(table.field(2, 1), "COPIED");
    EXPECT_EQ(table.field(2, 2), "C");

    auto more = std::make_shared<std::string>("X\r\nY\r\n");
    table.set_loaded_lines(3, 0, *more, 2, more);
    // The same rule for an edit: Y was loaded for this field but must not come back when reading
    // field 0 splits the lines.
    table.set_field(3, 1, "EDITED");
    EXPECT_EQ(table.field(3, 0), "X");
    EXPECT_EQ(table.field(3, 1), "EDITED");
}

} // namespace
