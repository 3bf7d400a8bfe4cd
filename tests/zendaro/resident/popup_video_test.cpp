/*
 * Checks the pop-up's screen, keyboard and cursor routines and its field editor against a fixture
 * that plays the BIOS and keeps what it was asked to do. Key words are placed in the fixture's
 * queue first, one routine is called, and then raw video memory, the field's text and the recorded
 * cursor values are compared. Calls count rows and columns from 1, while BIOS cursor words count
 * from 0 with the row in the high byte, so row 6, column 14 appears as 050Dh.
 */
#include "resident_fixture.h"

#include <gtest/gtest.h>

using namespace zendaro_test;

namespace {

// A cell is one word, attribute in the high byte and character in the low one, and a row takes 160
// bytes. Row 3, column 2 is therefore at offset 2 * 160 + 2 = 322.
uint16_t cell(ResidentFixture& f, int row, int column, uint16_t segment = colour_video_segment)
{
    return f.machine.memory().word(segment, static_cast<uint16_t>((row - 1) * 160 + (column - 1) * 2));
}

uint16_t key_word(uint8_t scan, uint8_t character)
{
    return static_cast<uint16_t>(scan << 8 | character);
}

// Gives each character the same scan code, 10h, so tests using it depend on the character byte
// alone. The cast to an unsigned byte keeps characters above 7Fh from spreading sign bits into the
// scan code.
std::vector<uint16_t> typed(std::string_view text)
{
    std::vector<uint16_t> words;
    for (char c : text)
        words.push_back(key_word(0x10, static_cast<uint8_t>(c)));
    return words;
}

} // namespace

TEST(PopupVideo, WriteAtFillsConsecutiveCellsAndLeavesTheCursor)
{
    ResidentFixture f;
    std::string const text(47, '\xCD');
    // The attribute is passed as 170h and the cells show 70h: only its low byte counts. The 47
    // characters fill columns 2 to 48, and the cells on either side must stay 0.
    f.video.write_at(f.store.temporary(text), 3, 2, 0x170);
    EXPECT_EQ(cell(f, 3, 1), 0);
    for (int column = 2; column <= 48; ++column)
        EXPECT_EQ(cell(f, 3, column), 0x70CD) << column;
    EXPECT_EQ(cell(f, 3, 49), 0);
    EXPECT_EQ(f.cursor_position, 0x0500);
    EXPECT_EQ(f.machine.memory().word(program_psp, state::temporaries_busy), 0) << "the temporary is used up";

    // Past column 80 the text goes on at the start of the next row.
    f.video.write_at(f.variable("ABCDEFGHIJKLMNOPQRST"), 1, 70, 7);
    // Of the twenty letters, A to K take columns 70 to 80 and the other nine, L to T, go on in row
    // 2.
    EXPECT_EQ(cell(f, 1, 70), 0x0741);
    EXPECT_EQ(cell(f, 1, 80), 0x074B);
    for (int column = 1; column <= 9; ++column)
        EXPECT_EQ(cell(f, 2, column), 0x0700 | ('L' + column - 1)) << column;
    EXPECT_EQ(cell(f, 2, 10), 0);
}

TEST(PopupVideo, AMonochromeCrtcPortMeansB000AndTheMonochromeCursorLines)
{
    ResidentFixture f;
    f.machine.memory().set_word(bios_data_segment, bda::crtc_base, 0x03B4);
    f.video.decide_video_segment();
    EXPECT_EQ(f.video.video_segment(), monochrome_video_segment);
    EXPECT_FALSE(f.video.retrace_wait());
    f.video.write_at(f.variable("AB"), 1, 1, 0x70);
    EXPECT_EQ(cell(f, 1, 1, monochrome_video_segment), 0x7041);
    EXPECT_EQ(cell(f, 1, 1), 0);
    // Offset 160 is row 2, column 1. Saving that single cell shows that the rectangle routines
    // also follow the chosen segment.
    f.machine.memory().set_word(monochrome_video_segment, 160, 0x0758);
    f.video.save_rectangle(2, 1, 2, 1);
    EXPECT_EQ(f.machine.memory().word(buffer_segment, 0), 0x0758);

    f.keys = { key_word(0x52, 0), key_word(0x1C, 13) };
    f.video.edit_field(f.variable("ABC"), 5, 5, 0x70);
    EXPECT_EQ(f.shapes_set, (std::vector<uint16_t> { 0x0B0C, 0x050C, 0x0607 }));
}

TEST(PopupVideo, OnACgaEachCellWaitsForTheStartOfARetrace)
{
    ResidentFixture f;
    // With no EGA answer and the colour CRTC port, the adapter is taken for a CGA.
    f.answers_ega = false;
    f.video.decide_video_segment();
    ASSERT_TRUE(f.video.retrace_wait());
    // The status port as a CGA shows it, noting how many cells were written at each read.
    bool retrace = true;
    std::vector<std::pair<int, bool>> reads;
    f.machine.map_port(0x3DA,
        [&] {
            int written = 0;
            while (cell(f, 1, written + 1) != 0)
                ++written;
            // The flag is noted before it flips, so it matches bit 0 of the value about to be
            // returned: true goes with 09h, false with 08h. Counting the cells that are no longer
            // 0 tells which cell the read was for.
            reads.push_back({ written, retrace });
            retrace = !retrace;
            return static_cast<uint8_t>(retrace ? 0x08 : 0x09);
        },
        {});
    f.video.write_at(f.variable("ABC"), 1, 1, 7);
    ASSERT_EQ(cell(f, 1, 3), 0x0743);
    // Before cell k: the port read with k cells written, first showing the display active, then
    // the retrace.
    for (int k = 0; k < 3; ++k) {
        // The base of the reverse iterator is one past the last read for cell k, so the range
        // covers the reads made while k cells were written. The assertion that one exists also
        // guards the use of the last read below.
        auto first = std::find_if(reads.begin(), reads.end(), [k](auto const& r) { return r.first == k; });
        auto last = std::find_if(reads.rbegin(), reads.rend(), [k](auto const& r) { return r.first == k; });
        ASSERT_NE(first, reads.end()) << k;
        EXPECT_TRUE(std::any_of(first, last.base(), [](auto const& r) { return !r.second; })) << k;
        EXPECT_TRUE(last->second) << k;
    }

    // A VGA reads no status at all.
    ResidentFixture vga;
    int vga_reads = 0;
    vga.machine.map_port(0x3DA, [&] { return static_cast<uint8_t>(++vga_reads & 1); }, {});
    vga.video.write_at(vga.variable("ABC"), 1, 1, 7);
    EXPECT_FALSE(vga.video.retrace_wait());
    EXPECT_EQ(vga_reads, 0);
}

TEST(PopupVideo, AStatusPortThatNeverChangesDoesNotHang)
{
    ResidentFixture f;
    f.answers_ega = false;
    f.video.decide_video_segment();
    // A constant FFh keeps bit 0 set, so a wait for the display to become active would not end
    // unless the wait has a limit.
    f.video.write_at(f.variable("AB"), 1, 1, 7); // nothing answers on 3DAh: it reads FFh
    EXPECT_EQ(cell(f, 1, 2), 0x0742);
}

TEST(PopupVideo, SaveThenRestoreRectanglePutsBackEveryByte)
{
    ResidentFixture f;
    auto screen = f.machine.memory().bytes(colour_video_segment, 0, 4000);
    // The row term keeps rows distinct. With i * 7 alone a row differs from the next by 1120,
    // which is 96 modulo 256, so rows eight apart would be equal and a misplaced row could pass.
    for (size_t i = 0; i < screen.size(); ++i)
        screen[i] = static_cast<uint8_t>(i * 7 + i / 160);
    std::vector<uint8_t> const before(screen.begin(), screen.end());
    // Columns 2 to 49 are 48 cells, or 96 bytes a row, and rows 2 to 18 are 17 rows.
    f.video.save_rectangle(2, 2, 18, 49);
    // Rows one after the other from offset 0, 96 bytes each.
    auto buffer = f.machine.memory().bytes(buffer_segment, 0, 17 * 96 + 1);
    for (int row = 2; row <= 18; ++row) {
        for (int byte = 0; byte < 96; ++byte)
            ASSERT_EQ(buffer[static_cast<size_t>((row - 2) * 96 + byte)],
                before[static_cast<size_t>((row - 1) * 160 + 2 + byte)]);
    }
    EXPECT_EQ(buffer[17 * 96], 0) << "nothing past the rectangle's rows";
    // Covers the whole screen with 7023h, so the comparison shows both that the rectangle came
    // back and that nothing outside it was touched.
    for (int row = 1; row <= 25; ++row)
        f.video.write_at(f.store.temporary(std::string(80, '#')), static_cast<int16_t>(row), 1, 0x70);
    f.video.restore_rectangle(2, 2, 18, 49);
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            size_t const at = static_cast<size_t>((row - 1) * 160 + (column - 1) * 2);
            bool const inside = row >= 2 && row <= 18 && column >= 2 && column <= 49;
            uint16_t const expected
                = inside ? static_cast<uint16_t>(before[at] | before[at + 1] << 8) : 0x7023;
            ASSERT_EQ(cell(f, row, column), expected) << row << "," << column;
        }
    }
}

TEST(PopupVideo, CopyBlockGoesUpwardAndWrapsWithinItsSegments)
{
    ResidentFixture f;
    auto& memory = f.machine.memory();
    for (uint16_t i = 0; i < 4; ++i)
        memory.set_byte(0x5000, i, static_cast<uint8_t>('a' + i));
    // Overlapping one byte up: ascending order repeats the first byte, as REP MOVSB does.
    f.video.copy_block(0x5000, 0, 0x5000, 1, 3);
    EXPECT_EQ(memory.word(0x5000, 0), 0x6161);
    EXPECT_EQ(memory.word(0x5000, 2), 0x6161);
    // The four bytes lie across the end of the segment: two at FFFEh and two at offset 0. The
    // source offset has to wrap instead of running on into the next segment.
    memory.set_word(0x6000, 0xFFFF - 1, 0x4241);
    memory.set_word(0x6000, 0, 0x4443);
    f.video.copy_block(0x6000, 0xFFFE, 0x7000, 0x10, 4);
    EXPECT_EQ(memory.word(0x7000, 0x10), 0x4241);
    EXPECT_EQ(memory.word(0x7000, 0x12), 0x4443);
}

TEST(PopupVideo, PollKey)
{
    ResidentFixture f;
    EXPECT_EQ(f.video.poll_key(), 0);
    struct Case {
        uint16_t word;
        int16_t key;
    };
    // A nonzero low byte is returned as the character, from 1 to 255, and a zero one gives the
    // scan code negated: 3B00h becomes -59. E0h beside a scan code is still character 224, and FFh
    // must be 255, not -1.
    constexpr Case cases[] = { { 0x1E61, 97 }, { 0x3B00, -59 }, { 0x4B00, -75 }, { 0x48E0, 224 },
        { 0x011B, 27 }, { 0x00FF, 255 } };
    for (auto const& c : cases) {
        f.keys = { c.word };
        EXPECT_EQ(f.video.poll_key(), c.key) << std::hex << c.word;
        EXPECT_TRUE(f.keys.empty());
    }
    EXPECT_EQ(f.board.waits(), 0);
}

TEST(PopupVideo, WaitForKeyHaltsBetweenPolls)
{
    ResidentFixture f;
    // Each tick ends one wait. The key appears during the second wait, so the routine must poll
    // again after the first and halt once more.
    f.board.tick(2);
    f.board.on_wait([&] {
        if (f.board.waits() == 2)
            f.keys.push_back(0x1E61);
    });
    f.machine.set_vector(0x08, { rom_segment, 0x0800 });
    f.machine.set_rom_handler(0x0800, [](Machine& m, Registers&) {
        // Tells the interrupt controller that the interrupt is over. Without this the second tick
        // would be held back and the second wait would have nothing to wake it.
        m.out(0x20, 0x20);
        return Return::interrupt_return;
    });
    EXPECT_EQ(f.video.wait_for_key(), 97);
    EXPECT_EQ(f.board.waits(), 2);
}

TEST(PopupVideo, CursorServices)
{
    ResidentFixture f;
    // 18h is row 24 and 04h is column 4 counted from 0, so the routines report 25 and 5.
    f.cursor_position = 0x1804;
    EXPECT_EQ(f.video.cursor_row(), 25);
    EXPECT_EQ(f.video.cursor_column(), 5);
    f.video.move_cursor(3, 14);
    EXPECT_EQ(f.cursor_position, 0x020D);
    EXPECT_EQ(f.video.save_cursor(), (CursorState { 0x0607, 0x020D }));
    f.video.set_cursor_shape(0, 7);
    EXPECT_EQ(f.cursor_shape, 0x0007);
    f.video.restore_cursor(0x0B0C, 0x1010);
    EXPECT_EQ(f.cursor_shape, 0x0B0C);
    EXPECT_EQ(f.cursor_position, 0x1010);
    f.video.bell();
    EXPECT_EQ(f.bells, 1);
}

TEST(EditField, KeysOfTheEditor)
{
    struct Case {
        char const* text;
        std::vector<uint16_t> keys; // ENTER is added
        char const* edited;
        int p; // where the cursor stood when ENTER was read
    };
    // Keys without a character have 0 in the low byte and are known by scan code; Backspace and
    // Tab carry the control characters 8 and 9.
    auto const left = key_word(0x4B, 0), right = key_word(0x4D, 0), home = key_word(0x47, 0),
               end = key_word(0x4F, 0), insert = key_word(0x52, 0), del = key_word(0x53, 0),
               backspace = key_word(0x0E, 8), f1 = key_word(0x3B, 0), tab = key_word(0x0F, 9);
    auto keys = [](std::initializer_list<uint16_t> list) { return std::vector<uint16_t>(list); };
    // Typing in a full field replaces the last character, and inserting pushes the last one out.
    // Deleting closes the gap and adds a blank at the end. End goes just after the last nonblank
    // character but stays within the field, so both "AB " and "ABC" give 2. In the E0h case the
    // second Insert switches back to overwriting, so y replaces the B.
    Case const cases[] = {
        { "   ", typed("abc"), "abc", 2 },
        { "   ", typed("abcd"), "abd", 2 },
        { "ABC", keys({ insert, 'X' }), "XAB", 1 },
        { "ABC", keys({ right, backspace }), "BC ", 0 },
        { "ABC", keys({ backspace }), "ABC", 0 },
        { "ABC", keys({ del }), "BC ", 0 },
        { "ABC", keys({ end, del }), "AB ", 2 },
        { "AB ", keys({ end }), "AB ", 2 },
        { "ABC", keys({ end }), "ABC", 2 },
        { "A  ", keys({ end }), "A  ", 1 },
        { "   ", keys({ end }), "   ", 0 },
        { "ABC", keys({ left, right, right, right }), "ABC", 2 },
        { "ABC", keys({ end, home }), "ABC", 0 },
        { "ABC", keys({ f1, tab, 0x1E01, 0x0100 }), "ABC", 0 },
        { "ABC", keys({ right, insert, 0xE0, insert, 'y' }), "A\xE0y", 2 },
        { "A", typed("xyz"), "z", 0 },
    };
    for (auto const& c : cases) {
        ResidentFixture f;
        f.cursor_position = 0x1700;
        f.cursor_shape = 0x2000;
        // Bare characters such as X or E0h get a scan code here, while full key words pass
        // unchanged. 0100h is not below 100h, so it stays a key without a character.
        for (uint16_t k : c.keys)
            f.keys.push_back(k < 0x100 && k != 0 ? key_word(0x10, static_cast<uint8_t>(k)) : k);
        f.keys.push_back(key_word(0x1C, 13));
        Text const field = f.variable(c.text);
        EXPECT_EQ(f.video.edit_field(field, 6, 14, 0x70), 13) << c.text;
        EXPECT_EQ(f.text(field), c.edited) << c.text;
        // The cursor as it stood when the last key, ENTER, was read: the field's start at 050Dh
        // plus the expected offset.
        EXPECT_EQ(f.cursor_at_key.back(), 0x050D + c.p) << c.text << " -> " << c.edited;
        EXPECT_EQ(f.cursor_position, 0x1700) << c.text;
        EXPECT_EQ(f.cursor_shape, 0x2000) << c.text;
        EXPECT_EQ(cell(f, 6, 14 + static_cast<int>(std::string_view(c.edited).size()) - 1) >> 8, 0x70);
    }
}

TEST(EditField, EscapeKeepsWhatWasTypedAndPutsTheCursorBack)
{
    ResidentFixture f;
    f.cursor_position = 0x0A0A;
    f.cursor_shape = 0x0E0F;
    f.keys = { key_word(0x2D, 'X'), key_word(0x15, 'Y'), key_word(0x01, 27) };
    Text const field = f.variable("   ");
    // Escape is reported as 27 but does not undo the edit, so a caller that wants the old text
    // back must keep its own copy.
    EXPECT_EQ(f.video.edit_field(field, 6, 14, 0x70), 27);
    EXPECT_EQ(f.text(field), "XY ");
    EXPECT_EQ(cell(f, 6, 14), 0x7058);
    EXPECT_EQ(cell(f, 6, 15), 0x7059);
    EXPECT_EQ(cell(f, 6, 16), 0x7020);
    EXPECT_EQ(f.cursor_position, 0x0A0A);
    EXPECT_EQ(f.cursor_shape, 0x0E0F);
    // The colour lines 6-7, and 0-7 while inserting.
    f.keys = { key_word(0x52, 0), key_word(0x1C, 13) };
    // Drops the shapes recorded by the first edit, so the list below belongs to the second alone.
    f.shapes_set.clear();
    f.video.edit_field(field, 6, 14, 0x70);
    EXPECT_EQ(f.shapes_set, (std::vector<uint16_t> { 0x0607, 0x0007, 0x0E0F }));
}

TEST(EditField, AnEmptyTextReturnsAtOnce)
{
    ResidentFixture f;
    f.keys = { key_word(0x1E, 'a') };
    // A field without room for a character returns 13, as if ENTER had been pressed. The waiting
    // key stays in the queue and no cell is drawn.
    EXPECT_EQ(f.video.edit_field(texts::search_text, 6, 14, 0x70), 13);
    EXPECT_EQ(f.keys.size(), 1u);
    EXPECT_EQ(cell(f, 6, 14), 0);
}
