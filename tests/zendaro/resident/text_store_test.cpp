/*
 * Checks the store that keeps the program's texts, both named variables and short-lived
 * temporaries, in 512 bytes of its own block. Each text that is not empty costs two bytes more
 * than its characters, and the expected tops follow from that. The tests fill the store, punch
 * holes in it and damage it, then compare the texts, the recorded error and the top. Several also
 * compare the rest of the block before and after, to catch a write that strays.
 */
#include "resident_fixture.h"

#include <gtest/gtest.h>

using namespace zendaro_test;

namespace {

// The top counts from the start of the store: 0 when it is empty and 512 when it is full.
uint16_t store_top(ResidentFixture& f)
{
    return f.machine.memory().word(program_psp, state::store_top);
}

// Everything of the block but the store and what it keeps outside itself (the variables, its
// top) or the error number, to see that nothing else changed.
std::vector<uint8_t> outside_store(ResidentFixture& f)
{
    std::vector<uint8_t> bytes;
    for (uint16_t at = 0; at < resident_bytes; ++at) {
        // Bytes that may change are reported as 0 instead of being left out, so the remaining
        // bytes keep their offsets in the comparison.
        bool const kept_by_store = (at >= text_store && at < text_store + text_store_bytes)
            || (at >= text_slot::first && at < text_slot::end)
            || (at >= state::store_top && at < state::store_top + 6) || at == state::error_number
            || at == state::error_number + 1;
        bytes.push_back(kept_by_store ? 0 : f.machine.memory().byte(program_psp, at));
    }
    return bytes;
}

// Must run before the first snapshot. The pattern differs from byte to byte (A5h, A4h, A7h and so
// on), so a stray zero or shifted bytes would show, which they might not in cleared memory.
void fill_block_outside_store(ResidentFixture& f)
{
    auto all = f.machine.memory().bytes(
        program_psp, text_store + text_store_bytes, resident_bytes - text_store - text_store_bytes);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<uint8_t>(0xA5 ^ i);
}

} // namespace

TEST(TextStore, AssignmentCopiesAndATemporaryIsMoved)
{
    ResidentFixture f;
    f.store.assign(texts::banner, "ZENDARO! v1.0 - ");
    // 16 characters and 2 bytes make 18; the copy in the next step takes another 18.
    EXPECT_EQ(store_top(f), 18);
    f.store.assign(texts::search_text, texts::banner);
    EXPECT_EQ(store_top(f), 36);
    // Changing one byte of the copy shows that the two variables do not share storage.
    f.store.mutable_bytes(texts::search_text)[0] = 'X';
    EXPECT_EQ(f.text(texts::banner), "ZENDARO! v1.0 - ");
    EXPECT_EQ(f.text(texts::search_text), "XENDARO! v1.0 - ");

    // A temporary result takes its storage once; assigning it moves it into the variable.
    f.store.assign(texts::lookup_key, f.store.upper_text(f.store.left_text(texts::banner, 3)));
    EXPECT_EQ(f.text(texts::lookup_key), "ZEN");
    // Only the final ZEN is left, at 3 + 2 bytes; the intermediate result of left_text has been
    // used up.
    EXPECT_EQ(store_top(f), 36 + 5);
    EXPECT_EQ(f.machine.memory().word(program_psp, state::temporaries_busy), 0);

    f.store.release_text(texts::lookup_key);
    EXPECT_EQ(f.store.length(texts::lookup_key), 0);
    // Releasing the text at the top gives its bytes back at once, without compaction.
    EXPECT_EQ(store_top(f), 36);
}

TEST(TextStore, ARequestThatDoesNotFitCompactsFirst)
{
    ResidentFixture f;
    std::string const text(119, 'a');
    for (int i = 0; i < 4; ++i)
        f.store.assign(texts::field(i), text + char('0' + i));
    // Each text is 120 characters long and takes 122 bytes, 488 in all.
    EXPECT_EQ(store_top(f), 4 * 122);
    f.store.release_text(texts::field(0));
    f.store.release_text(texts::field(2));
    // 24 bytes are free at the top, and two holes of 122 lie below it.
    f.store.assign(texts::search_text, std::string(200, 'b'));
    EXPECT_EQ(f.program.error_number(), 0);
    // The 202 bytes needed exceed the 24 at the top, so the two kept texts are moved together
    // first: 244 + 202 = 446.
    EXPECT_EQ(store_top(f), 2 * 122 + 202);
    // The kept texts have been moved, so their variables must have followed them to the new place.
    for (int i : { 1, 3 })
        EXPECT_EQ(f.text(texts::field(i)), text + char('0' + i));
    EXPECT_EQ(f.text(texts::search_text), std::string(200, 'b'));
}

TEST(TextStore, AnAssignmentThatDoesNotFitLeavesTheVariableEmptyWithError14)
{
    ResidentFixture f;
    fill_block_outside_store(f);
    auto const before = outside_store(f);
    f.store.assign(texts::field(0), std::string(300, 'a'));
    f.store.assign(texts::field(1), "old");
    // 302 bytes are needed, but even without the old value only 512 - 302 = 210 are free. The old
    // text is lost and not kept.
    f.store.assign(texts::field(1), std::string(300, 'b'));
    EXPECT_EQ(f.program.error_number(), error::store_full);
    EXPECT_EQ(f.store.length(texts::field(1)), 0);
    EXPECT_EQ(f.text(texts::field(0)), std::string(300, 'a'));
    // The store holds exactly what fits: 507 + 2 + 3 = 512 bytes.
    f.program.clear_error();
    // 208 characters and 2 bytes take exactly the 210 that are left.
    f.store.assign(texts::field(2), std::string(512 - 302 - 2, 'c'));
    EXPECT_EQ(f.program.error_number(), 0);
    EXPECT_EQ(store_top(f), 512);
    // The smallest text, at 3 bytes, no longer fits.
    f.store.assign(texts::field(3), "x");
    EXPECT_EQ(f.program.error_number(), error::store_full);
    // A result that cannot be held is the empty text.
    EXPECT_EQ(f.store.length(f.store.decimal_text(12)), 0);
    EXPECT_EQ(f.store.length(f.store.upper_text(texts::field(0))), 0);
    EXPECT_EQ(outside_store(f), before);
}

TEST(TextStore, CopyingAVariableIntoItselfOrAFullStoreKeepsTheSource)
{
    ResidentFixture f;
    f.store.assign(texts::field(0), std::string(400, 'a'));
    // The text takes 402 bytes and leaves 110, so making a second copy before dropping the first
    // could not work.
    f.store.assign(texts::field(0), texts::field(0));
    EXPECT_EQ(f.text(texts::field(0)), std::string(400, 'a'));
    // Here a second copy is really needed and does not fit: the target ends up empty, and the
    // source must not suffer.
    f.store.assign(texts::field(1), texts::field(0));
    EXPECT_EQ(f.program.error_number(), error::store_full);
    EXPECT_EQ(f.text(texts::field(0)), std::string(400, 'a'));
    EXPECT_EQ(f.store.length(texts::field(1)), 0);
}

TEST(TextStore, ADamagedStoreEmptiesEveryTextAndWritesNothingOutside)
{
    ResidentFixture f;
    fill_block_outside_store(f);
    f.store.assign(texts::field(0), "abc");
    f.store.assign(texts::field(1), "def");
    // Leaves a hole at the bottom, with the text of field 1 above it. Its header is at offset 5,
    // behind the 2 + 3 bytes of the first text.
    f.store.release_text(texts::field(0));
    auto const before = outside_store(f);
    // A header that names no variable, and a top beyond the store.
    f.machine.memory().set_word(program_psp, static_cast<uint16_t>(text_store + 5), 0x1234);
    f.machine.memory().set_word(program_psp, state::store_top, 0x7000);
    // At 502 bytes this fits only once the store has been emptied, so the request has to deal with
    // both damaged words.
    f.store.assign(texts::field(2), std::string(500, 'z'));
    EXPECT_EQ(f.store.length(texts::field(1)), 0);
    EXPECT_EQ(f.text(texts::field(2)), std::string(500, 'z'));
    EXPECT_EQ(outside_store(f), before);
}

TEST(TextStore, DecimalText)
{
    ResidentFixture f;
    struct Case {
        int16_t n;
        char const* text;
    };
    // -32768 is the edge case: its positive counterpart does not fit in 16 bits.
    constexpr Case cases[]
        = { { 0, "0" }, { 12, "12" }, { -7, "-7" }, { 32767, "32767" }, { -32768, "-32768" } };
    for (auto const& c : cases) {
        Text const t = f.store.decimal_text(c.n);
        EXPECT_EQ(f.text(t), c.text) << c.n;
        f.store.release_text(t);
    }
    // Each temporary was released inside the loop, so nothing may remain.
    EXPECT_EQ(store_top(f), 0);
}

TEST(TextStore, UpperAndLeftText)
{
    ResidentFixture f;
    // Holds the neighbours of the letter ranges, ` and { around a to z and @ and [ around A to Z,
    // as well as bytes above 7Fh. Only a to z may change.
    Text const word = f.variable("az AZ 09 {`@[ \x81\xE1\xFF");
    EXPECT_EQ(f.text(f.store.upper_text(word)), "AZ AZ 09 {`@[ \x81\xE1\xFF");
    EXPECT_EQ(f.text(word), "az AZ 09 {`@[ \x81\xE1\xFF");

    Text const ab = f.variable("AB", 1);
    struct Case {
        Text text;
        int16_t n;
        char const* left;
    };
    // A count beyond the length gives the whole text, and zero or a negative count gives the empty
    // one.
    Case const cases[] = { { ab, 3, "AB" }, { ab, 2, "AB" }, { ab, 1, "A" }, { ab, 0, "" }, { ab, -1, "" },
        { word, 3, "az " } };
    for (auto const& c : cases) {
        Text const t = f.store.left_text(c.text, c.n);
        EXPECT_EQ(f.text(t), c.left) << c.n;
        f.store.release_text(t);
    }
}

TEST(TextStore, EqualityNeedsTheSameLengthAndUsesUpTemporaries)
{
    ResidentFixture f;
    Text const ab = f.variable("AB");
    Text const abc = f.variable("ABC", 1);
    Text const abc_lower = f.variable("abc", 2);
    uint16_t const top = store_top(f);
    // Tried both ways round, because comparing only over the length of one side would find AB
    // equal to the start of ABC.
    EXPECT_FALSE(f.store.equal(ab, abc));
    EXPECT_FALSE(f.store.equal(abc, ab));
    EXPECT_FALSE(f.store.equal(abc, abc_lower));
    EXPECT_TRUE(f.store.equal(f.store.upper_text(abc_lower), abc));
    EXPECT_TRUE(f.store.equal(f.store.left_text(abc, 2), f.store.temporary("AB")));
    EXPECT_TRUE(f.store.equal(f.store.temporary(""), f.store.left_text(ab, 0)));
    // The comparisons created temporaries, yet the top is back where it was: `equal` uses up its
    // operands when they are temporaries and leaves variables alone.
    EXPECT_EQ(store_top(f), top);
    EXPECT_EQ(f.machine.memory().word(program_psp, state::temporaries_busy), 0);
}

TEST(TextStore, TemporariesHeldPastThePoolAreEmpty)
{
    ResidentFixture f;
    std::vector<Text> held;
    // Takes each slot of the pool and keeps it, since nothing uses the results up.
    for (int i = 0; i < text_slot::temporary_count; ++i)
        held.push_back(f.store.decimal_text(static_cast<int16_t>(i)));
    EXPECT_EQ(f.program.error_number(), 0);
    Text const extra = f.store.decimal_text(99);
    // Running out of temporary slots is recorded with the same code as running out of bytes.
    EXPECT_EQ(f.program.error_number(), error::store_full);
    EXPECT_EQ(f.store.length(extra), 0);
    f.store.assign(texts::search_text, extra);
    EXPECT_EQ(f.store.length(texts::search_text), 0);
    // The refused request must not have reused a slot that is still held.
    for (int i = 0; i < text_slot::temporary_count; ++i)
        EXPECT_EQ(f.text(held[static_cast<size_t>(i)]), std::to_string(i));
    // One released slot is enough for the next result, even though the earlier error is still
    // recorded.
    f.store.release_text(held[0]);
    EXPECT_EQ(f.text(f.store.decimal_text(7)), "7");
}
