/*
 * Checks how the file steps open, close, read and write, and which error numbers they leave. The
 * steps run against the fixture's in-memory disk, where a test can plant contents, refusals and
 * faults. Most read tests start from a file already open as number 1 and compare the result, the
 * position left behind and the recorded error. error_number() gives the code as recorded, while
 * last_error() gives its translated form, so the expected numbers differ between the two: 6 in one
 * is 52 in the other.
 */
#include "resident_fixture.h"

#include <gtest/gtest.h>

using namespace zendaro_test;

namespace {

// The name goes into spare variable 7, which leaves the default spare free for the test. It
// occupies 6 bytes of the text store, 4 characters and 2 more, and tests that fill the store must
// count them.
struct Opened : ResidentFixture {
    explicit Opened(std::string content)
    {
        disk["DATA"] = std::move(content);
        files.file_open(variable("DATA", 7), 1);
        EXPECT_EQ(program.error_number(), 0);
    }
};

} // namespace

TEST(LastError, TurnsDosCodesIntoTheSharedNumbers)
{
    ResidentFixture f;
    struct Case {
        int16_t recorded;
        int16_t returned;
    };
    // The first eight pairs cover the codes that are translated, and 0. The others, such as 7 and
    // 55, come back unchanged.
    constexpr Case cases[] = { { 0, 0 }, { 1, 54 }, { 2, 53 }, { 3, 76 }, { 4, 67 }, { 5, 75 }, { 6, 52 },
        { 15, 68 }, { 7, 7 }, { 14, 14 }, { 21, 21 }, { 55, 55 }, { 62, 62 } };
    for (auto const& c : cases) {
        // Each row must start without an error, since an earlier code can outlast a later one, as
        // the end of the OutLine test shows.
        f.program.clear_error();
        f.program.record_error(c.recorded);
        EXPECT_EQ(f.program.last_error(), c.returned) << c.recorded;
    }
}

TEST(FileOpen, RecordsWhatDosRefusesWithAndBadNumbers)
{
    struct Case {
        std::string name;
        int16_t file_number;
        int16_t last_error;
    };
    // File numbers run from 1 to 15, so 0, 16 and -1 are refused and 15 works. The name with a
    // zero byte is built with an explicit length, because the literal alone would end at the zero.
    Case const cases[] = {
        { "NOSUCH.DAT", 1, 53 },
        { "NODIR\\A.DAT", 1, 76 },
        { "D:A.DAT", 1, 68 },
        { "DIRECTORY", 1, 75 },
        { "DATA", 0, 52 },
        { "DATA", 16, 52 },
        { "DATA", -1, 52 },
        { std::string("DA\0TA", 5), 1, 76 },
        { "", 1, 53 }, // no name at all: DOS looks for it all the same
        { "DATA", 15, 0 },
    };
    for (auto const& c : cases) {
        ResidentFixture f;
        f.disk["DATA"] = "1\r\n";
        // A name cut at its zero byte would find this file and open it, so the expected 76 shows
        // that the name is refused whole.
        f.disk["DA"] = "";
        f.open_errors = { { "NODIR\\A.DAT", 3 }, { "D:A.DAT", 15 }, { "DIRECTORY", 5 } };
        // A stale error must not survive the open: the last row expects 0, and the others expect
        // their own code instead of 99.
        f.program.record_error(99);
        f.files.file_open(f.variable(c.name), c.file_number);
        EXPECT_EQ(f.program.last_error(), c.last_error) << c.name << " as " << c.file_number;
        EXPECT_EQ(f.files.is_open(c.file_number), c.last_error == 0);
        // A refused open must not leave a DOS handle behind.
        EXPECT_EQ(f.handles.size(), c.last_error == 0 ? 1u : 0u) << c.name;
    }
}

TEST(FileOpen, ANumberThatIsOpenStaysOpenOnItsFile)
{
    Opened f("12\r\n");
    f.disk["OTHER"] = "34\r\n";
    f.files.file_open(f.variable("OTHER"), 1);
    EXPECT_EQ(f.program.last_error(), 55);
    EXPECT_EQ(f.handles.size(), 1u);
    // 12 comes from the first file; 34 would mean that the number had been switched to OTHER.
    EXPECT_EQ(f.files.file_read_number(1), 12);
}

TEST(FileOpen, KeepsTheWholeName)
{
    ResidentFixture f;
    // The name is 155 characters: 43 for the directories, 100 for the x part and 12 for the end.
    std::string const name
        = "/home/someone/a directory with a long name/" + std::string(100, 'x') + "/ADDRESS.DAT";
    f.disk[name] = "7\r\n";
    // A decoy under the first 79 characters of the name: if the name were cut there, the open
    // would still succeed, but the number read would be 8.
    f.disk[name.substr(0, 79)] = "8\r\n";
    f.store.assign(texts::database_name, name);
    f.files.file_open(texts::database_name, 1);
    EXPECT_EQ(f.program.error_number(), 0);
    EXPECT_EQ(f.files.file_read_number(1), 7);
    EXPECT_EQ(f.text(texts::database_name), name);
}

TEST(FileClose, OfANumberThatIsNotOpenRecords6AndCallsNothing)
{
    Opened f("");
    f.files.file_close(1);
    EXPECT_EQ(f.program.error_number(), 0);
    EXPECT_TRUE(f.handles.empty());
    // Number 1 has just been closed, 2 was never opened, and 0 and 16 are out of range.
    for (int16_t number : { int16_t { 1 }, int16_t { 2 }, int16_t { 0 }, int16_t { 16 } }) {
        f.files.file_close(number);
        EXPECT_EQ(f.program.last_error(), 52) << number;
    }
    // Only the first close reached DOS; the refused ones were settled from the file table.
    EXPECT_EQ(f.dos_calls[0x3E], 1);
}

TEST(FileClose, RecordsWhatDosRefusesWithAndFreesTheNumber)
{
    Opened f("");
    f.handles.clear(); // DOS no longer knows the handle
    // DOS refuses with 6, and the number must become free all the same, or it could not be used
    // for another open.
    f.files.file_close(1);
    EXPECT_EQ(f.program.error_number(), 6);
    EXPECT_FALSE(f.files.is_open(1));
}

TEST(FileReadNumber, FieldsSeparatorsAndValues)
{
    struct Case {
        std::string content;
        int16_t value;
        uint32_t position; // where the next read starts
        int16_t error;
    };
    // Values wrap to 16 bits: 70000 - 65536 = 4464, and 65535 gives -1. A comma, a space, a CR or
    // an LF ends an unquoted field, while a comma inside quotes stays in it, so the text 12,5 is
    // passed whole and gives 12. An LF after the CR is taken too, but in "7\r\r\n" the second CR
    // is left. Byte 1Ah ends the data and is not consumed. Its literals are split because the hex
    // escape would otherwise swallow the digit after it.
    Case const cases[] = {
        { " 12 \r\nNEXT", 12, 6, 0 },
        { "12\r\n", 12, 4, 0 },
        { "2.5\r\n", 2, 5, 0 },
        { "1E+07\r\n", 1, 7, 0 },
        { "-7\r\n", -7, 4, 0 },
        { "+3\r\n", 3, 4, 0 },
        { "&H1F\r\n", 31, 6, 0 },
        { "&HFFFF\r\n", -1, 8, 0 },
        { "65535\r\n", -1, 7, 0 },
        { "32768\r\n", -32768, 7, 0 },
        { "70000\r\n", 4464, 7, 0 },
        { "abc\r\n", 0, 5, 0 },
        { "\"12,5\" ,7", 12, 8, 0 },
        { "\" -4\"\r\n", -4, 7, 0 },
        { "5,6", 5, 2, 0 },
        { "7\n8", 7, 2, 0 },
        { "7\rX", 7, 2, 0 },
        { "7\r\r\n", 7, 2, 0 },
        { " 1 2\r\n", 1, 3, 0 },
        { "9X\r\n", 9, 4, 0 },
        { "", 0, 0, 62 },
        { "12", 12, 2, 62 },
        { "12\r", 12, 3, 0 },
        { "\"12", 12, 3, 62 },
        { "\x1A"
          "5\r\n",
            0, 0, 62 },
        { "4\x1A\r\n", 4, 1, 62 },
    };
    for (auto const& c : cases) {
        Opened f(c.content);
        EXPECT_EQ(f.files.file_read_number(1), c.value) << c.content;
        // The position counts only what the field and its separator used; bytes fetched beyond
        // that must have been given back.
        EXPECT_EQ(f.position(1), c.position) << c.content;
        EXPECT_EQ(f.program.error_number(), c.error) << c.content;
    }
}

TEST(FileReadLine, LineEndsAndTheEndOfTheData)
{
    struct Case {
        std::string content;
        std::string line;
        uint32_t position;
        int16_t error;
    };
    // Only a CR ends a line, with an LF right after it taken along; any other LF is part of the
    // text, as are zero bytes and outer spaces. With 255 characters the CR is byte 256, so its LF
    // lies in the next piece, and the line still ends at 255 + 2 = 257.
    Case const cases[] = {
        { "ABC\r\nDEF", "ABC", 5, 0 },
        { "ABC\rDEF", "ABC", 4, 0 },
        { "ABC\r\r\n", "ABC", 4, 0 },
        { "A\nB\r\n", "A\nB", 5, 0 },
        { "A\n\rB", "A\n", 3, 0 },
        { std::string("A\0B\r\n", 5), std::string("A\0B", 3), 5, 0 },
        { "  lead and trail  \r\n", "  lead and trail  ", 20, 0 },
        { "\r\n", "", 2, 0 },
        { "XY", "XY", 2, 62 },
        { "", "", 0, 62 },
        { "AB\x1A"
          "CD\r\n",
            "AB", 2, 62 },
        { "\x1A", "", 0, 62 },
        // A CR that ends a piece of 256 bytes: the byte after it is looked at all the same.
        { std::string(255, 'a') + "\r\nB", std::string(255, 'a'), 257, 0 },
        { std::string(255, 'a') + "\rB", std::string(255, 'a'), 256, 0 },
        { std::string(300, 'b') + "\r\n", std::string(300, 'b'), 302, 0 },
    };
    for (auto const& c : cases) {
        Opened f(c.content);
        EXPECT_EQ(f.text(f.files.file_read_line(1)), c.line) << c.content;
        EXPECT_EQ(f.position(1), c.position) << c.content;
        EXPECT_EQ(f.program.error_number(), c.error) << c.content;
    }
}

TEST(FileReadLine, ReadsARecordFileLineByLineAndAtItsEndGivesEmptyTexts)
{
    // The count line must be consumed with its CR LF, or the first field read would be an empty
    // line instead of R1F0.
    std::string content = "2\r\n";
    for (int record = 1; record <= 2; ++record) {
        for (int field = 0; field < 10; ++field)
            content += "R" + std::to_string(record) + "F" + std::to_string(field) + "\r\n";
    }
    Opened f(content);
    EXPECT_EQ(f.files.file_read_number(1), 2);
    // The third pass runs past the two records: each field is overwritten with an empty text, and
    // 62 is recorded each time.
    for (int record = 1; record <= 3; ++record) {
        for (int field = 0; field < 10; ++field) {
            f.store.assign(texts::field(field), f.files.file_read_line(1));
            std::string const expected
                = record <= 2 ? "R" + std::to_string(record) + "F" + std::to_string(field) : "";
            EXPECT_EQ(f.text(texts::field(field)), expected);
            EXPECT_EQ(f.program.error_number(), record <= 2 ? 0 : 62);
        }
    }
    // After 30 lines read and assigned, no temporary may still be held.
    EXPECT_EQ(f.machine.memory().word(program_psp, state::temporaries_busy), 0);
}

TEST(FileReadLine, ALineLongerThanTheFreeStoreIsCutAndTheNextReadStartsOnTheNextLine)
{
    Opened f(std::string(300, 'L') + "\r\nNEXT\r\n");
    // Leave 50 bytes free: room for a 48-character text.
    f.store.assign(texts::field(0), std::string(512 - 6 - 2 - 50, 'f'));
    // Copies the 64 bytes just behind the store, where a line written too far would show.
    auto const after_store = [&] {
        auto b = f.machine.memory().bytes(program_psp, text_store + text_store_bytes, 64);
        return std::vector<uint8_t>(b.begin(), b.end());
    };
    auto const before = after_store();
    Text const line = f.files.file_read_line(1);
    // The store holds 512 bytes: 6 for the file name and 456 for the filler leave 50, of which 2
    // are not characters.
    EXPECT_EQ(f.text(line), std::string(48, 'L'));
    EXPECT_EQ(f.program.error_number(), error::store_full);
    // The 252 characters that did not fit are passed over together with the CR LF: 300 + 2 = 302.
    EXPECT_EQ(f.position(1), 302u);
    EXPECT_EQ(after_store(), before);
    EXPECT_EQ(f.machine.memory().word(program_psp, state::store_top), 512);
    // With the store full to its last byte, the line is empty but still passed over.
    f.store.use_up(line);
    f.store.assign(texts::field(1), std::string(48, 'g'));
    f.program.clear_error();
    EXPECT_EQ(f.text(f.files.file_read_line(1)), "");
    EXPECT_EQ(f.program.error_number(), error::store_full);
    // NEXT and its CR LF take 6 bytes: 302 + 6 = 308.
    EXPECT_EQ(f.position(1), 308u);
    EXPECT_EQ(f.files.file_read_number(1), 0);
    // The read replaces the store_full left by the line before it.
    EXPECT_EQ(f.program.error_number(), 62);
}

TEST(FileRead, ADosFailureIsRecordedAndTheStepReturnsWhatItGot)
{
    Opened f("12\r\nABC\r\n");
    // One read call fails with code 30. The fixture leaves the file position alone, so the same
    // step can be repeated and then finds the 12.
    f.read_faults = 1;
    EXPECT_EQ(f.files.file_read_number(1), 0);
    EXPECT_EQ(f.program.error_number(), 30);
    EXPECT_EQ(f.files.file_read_number(1), 12);
    EXPECT_EQ(f.program.error_number(), 0);
    f.read_faults = 1;
    EXPECT_EQ(f.text(f.files.file_read_line(1)), "");
    EXPECT_EQ(f.program.error_number(), 30);
    EXPECT_EQ(f.text(f.files.file_read_line(1)), "ABC");
    // 4 bytes for the number line and 5 for ABC with its CR LF.
    EXPECT_EQ(f.position(1), 9u);
}

TEST(FileRead, OfANumberThatIsNotOpenRecords6)
{
    ResidentFixture f;
    EXPECT_EQ(f.text(f.files.file_read_line(3)), "");
    EXPECT_EQ(f.program.last_error(), 52);
    f.program.clear_error();
    EXPECT_EQ(f.files.file_read_number(0), 0);
    EXPECT_EQ(f.program.last_error(), 52);
    // The file table alone decides this; no read call is made.
    EXPECT_EQ(f.dos_calls[0x3F], 0);
}

TEST(OutLine, WritesTheTextAndCrLfWithoutClearingTheError)
{
    ResidentFixture f;
    f.program.record_error(2);
    f.files.out_line(f.store.temporary("ZENDARO!"));
    f.files.out_line(texts::search_text);
    EXPECT_EQ(f.standard_output, "ZENDARO!\r\n\r\n");
    EXPECT_EQ(f.program.error_number(), 2);
    // The temporary was used up by out_line, and the variable printed after it was never set, so
    // nothing is left in the store.
    EXPECT_EQ(f.machine.memory().word(program_psp, state::store_top), 0);

    f.program.clear_error();
    f.output_room = 3;
    f.files.out_line(f.store.temporary("ABCDE"));
    EXPECT_EQ(f.program.error_number(), error::short_write);
    // Four calls fit two for the first line, one for the blank line and one for the write that was
    // cut to 3 of 5 bytes.
    EXPECT_EQ(f.dos_calls[0x40], 4) << "nothing more after the short write";

    f.program.clear_error();
    f.output_error = 5;
    f.files.out_line(f.store.temporary("A"));
    EXPECT_EQ(f.program.error_number(), 5);
    // A second failure must not replace the first one, so 5 stays recorded.
    f.output_error = 6;
    f.files.out_line(f.store.temporary("A"));
    EXPECT_EQ(f.program.error_number(), 5);
}
