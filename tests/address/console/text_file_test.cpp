/*
 * Drives address::TextFile through real files in a scratch directory and, where an error is hard
 * to provoke, through file systems made to fail. Reading tests put exact bytes on disk, open them
 * and compare what comes back; most go through lines_of, which uses read_line as the yardstick for
 * read_usual_lines. Errors are compared as numbers from error_number_of, where 0 means that
 * nothing failed. Writing tests look at the disk before and after close_file, since the named file
 * changes at the close, and the last tests check that a failed save leaves the old bytes.
 */
#include "address/console/text_file.h"

#include "address/console/service_error.h"
#include "host/posix_file_system.h"
#include "support/scratch_directory.h"
#include "support/service_errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using address::ServiceError;
using address::TextFile;
using testing_support::error_number_of;
using testing_support::file_bytes;
using testing_support::names_in;
using testing_support::put_file;
using testing_support::ScratchDirectory;
using testing_support::SmallDisk;

// The lines that read_usual_lines gave together, one by one; none may be left over.
std::vector<std::string_view> split_usual(TextFile::UsualLines usual)
{
    // The views point into the bytes behind `usual`, so a caller must use or copy them while those
    // bytes live.
    std::vector<std::string_view> lines;
    auto rest = usual.bytes;
    while (!rest.empty()) {
        // Each usual line carries its CR LF, the last one too, so a missing pair is a failure.
        // EXPECT is used because ASSERT cannot return from a function with a result.
        auto end = rest.find("\r\n");
        EXPECT_NE(end, std::string_view::npos);
        lines.push_back(rest.substr(0, end));
        // With no pair found, `end + 2` wraps round to 1, so `rest` still shrinks by a byte and
        // the loop ends.
        rest.remove_prefix(std::min(rest.size(), end + 2));
    }
    // The count reported beside the bytes must agree with the pairs found in them.
    EXPECT_EQ(lines.size(), usual.count);
    return lines;
}

// Gives each test an empty directory and a closed channel on a real file system.
class TextFileTest : public ::testing::Test {
protected:
    std::string database() const { return directory / "ADDR.DAT"; }

    // Every line read_line gives until the end of the file, which must fail with 62. The usual
    // lines taken a few at a time, or as many as come, the others by read_line, must give the same.
    std::vector<std::string> lines_of(std::string const& bytes)
    {
        put_file(database(), bytes);
        // A batch of 0 reads by read_line alone. Otherwise each pass takes up to `batch` usual
        // lines and then one line by read_line.
        auto read_all = [&](size_t batch) {
            file.open_input(database());
            std::vector<std::string> lines;
            // `lines` lives outside this lambda, so what was read before the error ends the loop
            // is kept for the comparison.
            int error = error_number_of([&] {
                for (;;) {
                    if (batch > 0) {
                        auto usual = split_usual(file.read_usual_lines(batch));
                        // The views are copied into strings here, before the next read.
                        lines.insert(lines.end(), usual.begin(), usual.end());
                    }
                    // This call moves the reading on when no usual line came, and its error at the
                    // end of the file is the way out of the endless loop.
                    lines.emplace_back(file.read_line());
                }
            });
            EXPECT_EQ(error, 62);
            // The channel must be closed between passes: opening it again while open fails with
            // 55.
            file.close_file();
            return lines;
        };
        auto lines = read_all(0);
        // Three at a time mixes both ways of reading closely; SIZE_MAX sets no limit on a batch.
        EXPECT_EQ(read_all(3), lines) << testing::PrintToString(bytes);
        EXPECT_EQ(read_all(SIZE_MAX), lines) << testing::PrintToString(bytes);
        return lines;
    }

    // Members are built in this order and destroyed in reverse: `file` needs `files` to exist
    // first, and it is gone before the directory is removed.
    ScratchDirectory directory;
    host::PosixFileSystem files;
    TextFile file { files };
};

// Fixes what ends a line and what belongs to its text.
TEST_F(TextFileTest, ReadsFieldLinesByteForByte)
{
    using Lines = std::vector<std::string>;
    struct Case {
        std::string bytes;
        Lines lines;
    };
    // A CR ends a line and takes a following LF with it, so "A\r\r\nB" is A, an empty line and B.
    // An LF without a CR before it is text, and a CR right after such an LF is text too:
    // "A\n\rB\rC" gives "A\n\rB" and "C". NUL bytes vanish, and 0x1A ends the file wherever it
    // stands. Commas, quotes and spaces are kept. The explicit length 6 is needed because the
    // literal would otherwise stop at its first NUL.
    Case const cases[] = {
        { "A\r\nB\r\n", { "A", "B" } },
        { "A\rB\r", { "A", "B" } },
        { "A\r\r\nB", { "A", "", "B" } },
        { "\r\n", { "" } },
        { "A\nB\r\nC", { "A\nB", "C" } },
        { "A\n\rB\rC", { "A\n\rB", "C" } },
        { std::string("A\0B\0\r\n", 6), { "AB" } },
        { "A\x1A"
          "B\r\n",
            { "A" } },
        { "A\r\x1A\nB", { "A" } },
        { "\x1A", {} },
        { "", {} },
        { "LAST", { "LAST" } },
        { " , \"q\" \r\n", { " , \"q\" " } },
        { "\xC4\xFF\r\n", { "\xC4\xFF" } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(lines_of(c.bytes), c.lines) << testing::PrintToString(c.bytes);
}

// Moves each special byte through offsets 0 to 18, so a reader that examines several bytes at once
// is tested with the byte at each of these places.
TEST_F(TextFileTest, LineEndsAndControlBytesCountAtAnyPlaceInALine)
{
    std::string const letters = "ABCDEFGHIJKLMNOPQR";
    std::string const rest = "XYZ01234567";
    // 0x19 and 0x1B are the neighbours of the end-of-file byte 0x1A; these bytes, the tab and
    // those from 0x7F up must all pass as text.
    std::string const other_bytes = "\x01\t\x19\x1B\x7F\x80\xFF";
    using Lines = std::vector<std::string>;
    for (size_t offset = 0; offset <= letters.size(); ++offset) {
        auto const head = letters.substr(0, offset);
        EXPECT_EQ(lines_of(head + '\0' + rest + "\r\n"), Lines { head + rest }) << offset;
        EXPECT_EQ(lines_of(head + '\n' + rest + "\r\n"), Lines { head + '\n' + rest }) << offset;
        // At offset 0 the CR comes first, so an empty line precedes `rest`.
        EXPECT_EQ(lines_of(head + '\r' + rest), (Lines { head, rest })) << offset;
        // At offset 0 the file ends before it has a line; later, `head` is a last line without a
        // line end.
        EXPECT_EQ(lines_of(head + '\x1A' + rest), offset == 0 ? Lines {} : Lines { head }) << offset;
        EXPECT_EQ(lines_of(head + other_bytes + rest), Lines { head + other_bytes + rest }) << offset;
    }
}

// Taken together, the usual lines are found a segment of 2,048 bytes at a time: lines of many
// lengths, with a byte that ends or breaks a line at a segment's edges or inside one, and lines
// longer than a segment.
TEST_F(TextFileTest, UsualLinesTogetherAreTheLinesOneAtATime)
{
    // The NUL is built by length, since "\0" as a plain literal would make an empty string.
    std::string const odd_bytes[]
        = { "\r", "\n", std::string(1, '\0'), "\x1A", "\t", "\r\r\n", "\n\r", "\r\n\r\n" };
    // With its CR LF a line of 2046 fills exactly one segment of 2,048 bytes; 2045 and 2047 fall a
    // byte short and a byte over, so line ends drift across the edges. A line of 5000 spans
    // several segments.
    for (size_t length : std::initializer_list<size_t> { 0, 1, 30, 63, 2045, 2046, 2047, 2048, 5000 }) {
        std::string usual;
        // At least 7000 bytes cover three whole segments and part of a fourth. The changing letter
        // makes a lost or repeated line show.
        for (size_t n = 0; usual.size() < 7000; ++n)
            usual += std::string(length, static_cast<char>('A' + n % 26)) + "\r\n";
        auto const plain = lines_of(usual);
        for (auto const& odd : odd_bytes) {
            // Positions lie on and next to the edges at 2048 and 4096, at the start, and well
            // inside a segment.
            for (size_t at :
                std::initializer_list<size_t> { 0, 1, 1000, 2046, 2047, 2048, 2049, 4095, 4096, 6500 }) {
                auto bytes = usual;
                bytes.insert(at, odd);
                // The comparison of the three ways of reading happens inside lines_of; the result
                // serves for the tab check alone. A tab between CR and LF leaves the LF as text of
                // the next line, which can change the count: with empty lines the CR after that LF
                // becomes text too.
                auto lines = lines_of(bytes);
                // A tab is text like any other, except between a CR and its LF.
                if (odd == "\t" && (at == 0 || usual[at - 1] != '\r')) {
                    EXPECT_EQ(lines.size(), plain.size()) << length << " " << at;
                }
            }
        }
    }
}

// A few at a time, the usual lines are found by the same segments when enough are asked for, and
// line by line otherwise: lines of many lengths, with a byte that ends or breaks a line in one of
// them, and the longest line there may be.
TEST_F(TextFileTest, UsualLinesInBatchesAreTheLinesOneAtATime)
{
    std::string const odd_bytes[] = { "\r", "\n", std::string(1, '\0'), "\x1A", "\t", "\r\r\n", "\n\r", "\r\n\r\n" };
    // With CR LF, lengths 30 and 62 make lines of 32 and 64 bytes; their neighbours lie just
    // beside those sizes.
    for (size_t length : std::initializer_list<size_t> { 0, 1, 2, 15, 30, 31, 32, 61, 62, 63, 64, 100 }) {
        for (auto const& odd : odd_bytes) {
            // The second, the seventh and the last of the twelve lines, so the odd byte has usual
            // lines before it, and in two cases after it.
            for (size_t odd_line : std::initializer_list<size_t> { 1, 6, 11 }) {
                std::string bytes;
                for (size_t n = 0; n < 12; ++n) {
                    std::string text(length, static_cast<char>('A' + n));
                    // For lengths 0 and 1 this is position 0, so the odd bytes open the line.
                    if (n == odd_line)
                        text.insert(length / 2, odd);
                    bytes += text + "\r\n";
                }
                // The result is not needed, as lines_of itself compares the ways of reading.
                lines_of(bytes);
            }
        }
    }
    // 32767 bytes is the longest line that can be read; one byte more fails with 14.
    std::string const longest(32767, 'x');
    std::string const usual = std::string(80, 'A') + "\r\n";
    EXPECT_EQ(lines_of(usual + longest + "\r\n" + usual).size(), 3u);
    put_file(database(), usual + usual + longest + "y\r\n");
    file.open_input(database());
    EXPECT_EQ(file.read_line().size(), 80u);
    // Three lines are asked for but one is given: the batch stops before the overlong line, and
    // the error is left to the read_line that reaches it.
    EXPECT_EQ(file.read_usual_lines(3).count, 1u);
    EXPECT_EQ(error_number_of([&] { file.read_line(); }), 14);
}

// Checks both the value and where read_number leaves the file, which the following read_line
// shows.
TEST_F(TextFileTest, ReadsTheCountLine)
{
    struct Case {
        std::string bytes;
        float value;
        std::string next_line; // what read_line gives after it
    };
    // Spaces before the number are skipped, and the item ends at a space, a comma or a line end.
    // That end is consumed with the spaces before it, so "7  ,X" leaves "X" and "7 8" leaves "8".
    // Text that is no number gives 0, and an exponent without digits is ignored. In the last case
    // the digits mean 16777217 plus a tiny fraction: 16777217 lies halfway between two floats and
    // would round to the even 16777216, but the far final 1 tips it to 16777218.
    Case const cases[] = {
        { " 7 \r\nX\r\n", 7, "X" },
        { "7\r\nX", 7, "X" },
        { "  7  \r\nX", 7, "X" },
        { "7,X\r\n", 7, "X" },
        { "7  ,X\r\n", 7, "X" },
        { "7 8\r\n", 7, "8" },
        { "abc\r\nX", 0, "X" },
        { "2.5\r\nX", 2.5f, "X" },
        { "-3\r\nX", -3, "X" },
        { "+4\r\nX", 4, "X" },
        { ".5E\r\nX", 0.5f, "X" },
        { "1E2x\r\nX", 100, "X" },
        { "007\rX", 7, "X" },
        { "1e-999\r\nX", 0, "X" },
        { "7\rX\r\n", 7, "X" },
        { std::string("0.000000000000000000000000000000000000000000000000000000001e60\r\nX"), 1000, "X" },
        { "1e+\r\nX", 1, "X" },
        // Items far longer than a float needs: every digit still counts toward the magnitude.
        { "1" + std::string(5000, '0') + "e-5000\r\nX", 1, "X" },
        { "." + std::string(5000, '0') + "1e5001\r\nX", 1, "X" },
        { "16777217" + std::string(900, '0') + "1e-901\r\nX", 16777218, "X" },
    };
    for (auto const& c : cases) {
        put_file(database(), c.bytes);
        file.open_input(database());
        EXPECT_EQ(file.read_number(), c.value) << testing::PrintToString(c.bytes);
        EXPECT_EQ(file.read_line(), c.next_line) << testing::PrintToString(c.bytes);
        file.close_file();
    }
}

// Covers a count without a CR, one too large for a float, and a file with no item at all.
TEST_F(TextFileTest, CountLineEdges)
{
    // Line feeds alone are not line ends: the count item runs to the end of the file.
    put_file(database(), "7\nA\nB\n");
    file.open_input(database());
    EXPECT_EQ(file.read_number(), 7);
    EXPECT_EQ(error_number_of([&] { file.read_line(); }), 62);
    file.close_file();

    // Overflow gives infinity and raises no error.
    put_file(database(), "1e999\r\n");
    file.open_input(database());
    EXPECT_TRUE(std::isinf(file.read_number()));
    file.close_file();

    // In the second file 0x1A comes first, so the 7 behind it is never reached and the result is
    // the same as for a file with no bytes.
    for (std::string bytes : { "", "\x1A 7 \r\n" }) {
        put_file(database(), bytes);
        file.open_input(database());
        EXPECT_EQ(error_number_of([&] { file.read_number(); }), 62) << testing::PrintToString(bytes);
        file.close_file();
    }
}

// A number is written with a space on each side, a line just as given, without added quotes.
TEST_F(TextFileTest, WritesTheFileOnlyWhenClosed)
{
    put_file(database(), "OLD\r\n");
    file.open_output(database());
    file.write_number(0);
    file.write_line("a, \"b\" ");
    file.write_line("");
    // Checked while the channel is still open: the writes so far must not have reached the named
    // file.
    EXPECT_EQ(file_bytes(database()), "OLD\r\n");
    file.close_file();
    EXPECT_EQ(file_bytes(database()), " 0 \r\na, \"b\" \r\n\r\n");
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(names_in(directory.path()), std::vector<std::string> { "ADDR.DAT" });
}

TEST_F(TextFileTest, LargeFileRoundTrips)
{
    file.open_output(database());
    file.write_number(999);
    std::string expected = " 999 \r\n";
    // 9990 lines are 999 records of ten fields, about 109,000 bytes in all.
    for (int i = 0; i < 9990; ++i) {
        auto line = "LINE " + std::to_string(i);
        file.write_line(line);
        expected += line + "\r\n";
    }
    file.close_file();
    EXPECT_EQ(file_bytes(database()), expected);
    file.open_input(database());
    EXPECT_EQ(file.read_number(), 999);
    for (int i = 0; i < 9990; ++i)
        ASSERT_EQ(file.read_line(), "LINE " + std::to_string(i));
    // One read past the last line shows that the file holds nothing more.
    EXPECT_EQ(error_number_of([&] { file.read_line(); }), 62);
}

// The inner block destroys the channel while its output is open; that must drop the written data
// and leave no new file behind.
TEST_F(TextFileTest, AnOutputNeverClosedLeavesTheFileAsItWas)
{
    put_file(database(), "OLD\r\n");
    {
        TextFile abandoned(files);
        abandoned.open_output(database());
        abandoned.write_line(std::string(10000, 'n'));
    }
    EXPECT_EQ(file_bytes(database()), "OLD\r\n");
    EXPECT_EQ(names_in(directory.path()), std::vector<std::string> { "ADDR.DAT" });
}

// Tells apart a closed channel (52), the wrong direction (54) and a channel already open (55).
TEST_F(TextFileTest, ChannelRules)
{
    // Closing a closed channel is no error, so cleanup code may call close_file at any time.
    EXPECT_EQ(error_number_of([&] { file.close_file(); }), 0);
    EXPECT_EQ(error_number_of([&] { file.read_line(); }), 52);
    EXPECT_EQ(error_number_of([&] { file.read_number(); }), 52);
    EXPECT_EQ(error_number_of([&] { file.write_line("x"); }), 52);
    EXPECT_EQ(error_number_of([&] { file.open_input(""); }), 52);
    EXPECT_EQ(error_number_of([&] { file.open_output(""); }), 52);

    put_file(database(), " 0 \r\n");
    file.open_input(database());
    EXPECT_TRUE(file.is_open());
    EXPECT_EQ(error_number_of([&] { file.write_number(1); }), 54);
    // A refused open leaves the first one in force, so the channel still has to be closed.
    EXPECT_EQ(error_number_of([&] { file.open_input(database()); }), 55);
    EXPECT_EQ(error_number_of([&] { file.open_output(database()); }), 55);
    file.close_file();

    file.open_output(database());
    // Reading from an output reports the end of the file, 62, while writing to an input gives 54.
    EXPECT_EQ(error_number_of([&] { file.read_line(); }), 62);
    EXPECT_EQ(error_number_of([&] { file.read_number(); }), 62);
    file.close_file();
    // Nothing was written between open and close, so the old contents are replaced by an empty
    // file.
    EXPECT_EQ(file_bytes(database()), "");
}

TEST_F(TextFileTest, OpenFailuresHaveTheirNumbers)
{
    std::filesystem::create_directory(directory / "SUB");
    put_file(directory / "LOCKED.DAT", "KEEP\r\n");
    std::filesystem::permissions(directory / "LOCKED.DAT", std::filesystem::perms::owner_read);
    struct Case {
        std::string name;
        int open_input;
        int open_output;
    };
    // 0 means that the open succeeds. MISSING.DAT fails for input, and then the output creates it,
    // which is why it appears in the directory listing at the end.
    Case const cases[] = {
        { directory / "MISSING.DAT", 53, 0 },
        { directory / "NODIR/X.DAT", 76, 76 },
        { directory / "SUB", 75, 75 },
        { directory / "LOCKED.DAT", 0, 75 },
        { "D:\\ADDR.DAT", 76, 76 },
        { directory / "A*B", 64, 64 },
        { directory / "A?B", 64, 64 },
        { directory / "A\"B", 64, 64 },
        { directory / "A|B", 64, 64 },
        { directory / "A<B", 64, 64 },
        { directory / "A>B", 64, 64 },
        { directory
                / "A\x01"
                  "B",
            64, 64 },
        { directory / std::string(300, 'N'), 64, 64 },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(error_number_of([&] { file.open_input(c.name); }), c.open_input) << c.name;
        // Needed after an open that succeeded, or the next one would fail with 55; after a failed
        // open it does nothing.
        file.close_file();
        EXPECT_EQ(error_number_of([&] { file.open_output(c.name); }), c.open_output) << c.name;
        file.close_file();
    }
    EXPECT_EQ(file_bytes(directory / "LOCKED.DAT"), "KEEP\r\n");
    EXPECT_EQ(names_in(directory.path()), (std::vector<std::string> { "LOCKED.DAT", "MISSING.DAT", "SUB" }));
}

TEST_F(TextFileTest, OverlongLineIsOutOfStringSpace)
{
    std::string const longest(32767, 'x');
    put_file(database(), longest + "\r\n" + longest + "y\r\n");
    file.open_input(database());
    EXPECT_EQ(file.read_line(), longest);
    EXPECT_EQ(error_number_of([&] { file.read_line(); }), 14);
    // The error does not close the channel; that stays with the caller.
    EXPECT_TRUE(file.is_open());
}

// A file system whose every call fails with one DOS code.
class FailingFileSystem : public pc::FileSystem {
public:
    explicit FailingFileSystem(pc::DosError error)
        : m_error(error)
    {
    }
    pc::DosResult<pc::FileHandle> open_read(std::string_view) override { return { -1, m_error }; }
    pc::DosResult<pc::FileHandle> create(std::string_view) override { return { -1, m_error }; }
    pc::DosResult<size_t> read(pc::FileHandle, std::span<uint8_t>) override { return { 0, m_error }; }
    pc::DosResult<size_t> write(pc::FileHandle, std::span<uint8_t const>) override { return { 0, m_error }; }
    pc::DosResult<uint32_t> seek(pc::FileHandle, int32_t, pc::SeekOrigin) override { return { 0, m_error }; }
    pc::DosError close(pc::FileHandle) override { return m_error; }
    // Has no result, so it is the one call that cannot report the error.
    void abandon(pc::FileHandle) override { }
    pc::DosError hold(std::string_view) override { return m_error; }
    pc::DosError keep_backup(std::string_view) override { return m_error; }
    pc::DosResult<size_t> write_standard_output(std::span<uint8_t const>) override { return { 0, m_error }; }

private:
    pc::DosError m_error;
};

// A file larger than one read: lines kept with their owner stay as they were read while later
// reads fill a new buffer.
TEST_F(TextFileTest, KeptLinesSurviveLaterReads)
{
    std::string bytes;
    std::vector<std::string> expected;
    // Lengths vary with `i % 40`, so line ends fall at shifting places in the 3 MiB.
    for (int i = 0; bytes.size() < 3 * 1024 * 1024; ++i) {
        expected.push_back("LINE " + std::to_string(i) + std::string(static_cast<size_t>(i % 40), 'x'));
        bytes += expected.back() + "\r\n";
    }
    put_file(database(), bytes);
    file.open_input(database());
    std::vector<std::string_view> lines;
    // Each owner keeps the buffer behind its lines alive after the channel has moved on to
    // another.
    std::vector<std::shared_ptr<void const>> owners;
    // A deque does not move its elements when it grows at the end, so views into earlier copies
    // stay valid; a vector could move them.
    std::deque<std::string> copies; // lines without a home of their own
    // The usual lines as many as come; read_line where none comes (at the end of a read).
    while (lines.size() < expected.size()) {
        // Asking for no more than are still missing keeps `lines` from growing past `expected`.
        auto usual = split_usual(file.read_usual_lines(expected.size() - lines.size()));
        if (!usual.empty())
            lines.insert(lines.end(), usual.begin(), usual.end());
        else
            lines.push_back(file.read_line());
        // The owner is asked for right after the read it belongs to, and stored once for a run of
        // lines from the same buffer. A line without an owner is copied at once, before the next
        // read.
        if (auto owner = file.line_owner(); owner && (owners.empty() || owners.back() != owner))
            owners.push_back(owner);
        else if (!owner)
            lines.back() = copies.emplace_back(lines.back());
    }
    file.close_file();
    // Proves that the file really went through several buffers; with one buffer the test would
    // show nothing.
    EXPECT_GE(owners.size(), 3u);
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(lines[i], expected[i]) << "line " << i;
}

// The two directions give the same number for each code here except GeneralFailure: 53 for input,
// 57 for output.
TEST(TextFileErrors, DosCodesBecomeTheManagersNumbers)
{
    using pc::DosError;
    struct Case {
        DosError error;
        int open_input;
        int open_output;
    };
    constexpr Case cases[] = {
        { DosError::FileNotFound, 53, 53 },
        { DosError::PathNotFound, 76, 76 },
        { DosError::InvalidDrive, 76, 76 },
        { DosError::BadName, 64, 64 },
        { DosError::TooManyOpenFiles, 67, 67 },
        { DosError::CannotMakeEntry, 67, 67 },
        { DosError::AccessDenied, 75, 75 },
        { DosError::WriteProtected, 70, 70 },
        { DosError::SharingViolation, 70, 70 },
        { DosError::LockViolation, 70, 70 },
        { DosError::DriveNotReady, 71, 71 },
        { DosError::UnknownMedia, 72, 72 },
        { DosError::InsufficientMemory, 7, 7 },
        { DosError::GeneralFailure, 53, 57 },
    };
    for (auto const& c : cases) {
        FailingFileSystem files(c.error);
        TextFile file(files);
        EXPECT_EQ(error_number_of([&] { file.open_input("X"); }), c.open_input) << static_cast<int>(c.error);
        EXPECT_EQ(error_number_of([&] { file.open_output("X"); }), c.open_output)
            << static_cast<int>(c.error);
        EXPECT_FALSE(file.is_open());
    }
}

TEST(TextFileErrors, ReadFaultKeepsTheChannelOpenForTheTrapToClose)
{
    // Opening and closing succeed, while the inherited read still fails, so the fault first
    // appears in read_line. The handle 5 stands for no real file: the read and close used here
    // ignore it.
    struct ReadFault : FailingFileSystem {
        ReadFault()
            : FailingFileSystem(pc::DosError::ReadFault)
        {
        }
        pc::DosResult<pc::FileHandle> open_read(std::string_view) override { return { 5 }; }
        pc::DosError close(pc::FileHandle) override { return pc::DosError::None; }
    } files;
    TextFile file(files);
    file.open_input("X");
    EXPECT_EQ(error_number_of([&] { file.read_line(); }), 57);
    EXPECT_TRUE(file.is_open());
    file.close_file();
    EXPECT_FALSE(file.is_open());
}

// A save that fails leaves the database file exactly as it was, with no new file beside it, and
// the channel closed, so the error trap's close_file has nothing left to do.
void expect_failed_save_leaves_file(TextFile& file, std::filesystem::path const& directory,
    std::string const& name, std::string const& before, int error_number, std::string const& what)
{
    // The whole save runs under one check, because the error may come from the open, a write or
    // the close. The table comes to about 339,000 bytes, far more than the old file.
    int error = error_number_of([&] {
        file.open_output(name);
        file.write_number(999);
        for (int i = 0; i < 9990; ++i)
            file.write_line("FIELD LINE OF A LARGE TABLE " + std::to_string(i));
        file.close_file();
    });
    EXPECT_EQ(error, error_number) << what;
    EXPECT_FALSE(file.is_open()) << what;
    EXPECT_EQ(error_number_of([&] { file.close_file(); }), 0) << what;
    EXPECT_EQ(file_bytes(name), before) << what;
    auto names = names_in(directory);
    // New files of a save have names that start with a dot, so a count of 0 means that the failed
    // save removed its own.
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](auto const& n) { return n.starts_with("."); }), 0)
        << what;
}

TEST(TextFileSave, DiskFullLeavesTheDatabaseFileUntouched)
{
    SmallDisk disk(64);
    if (!disk.mounted())
        GTEST_SKIP() << "needs root and a tmpfs mount to fill a disk for real";
    host::PosixFileSystem files;
    TextFile file(files);
    std::string const database = disk / "ADDR.DAT";
    std::string before = " 2 \r\n";
    for (int i = 0; i < 20; ++i)
        before += "OLD RECORD FIELD " + std::to_string(i) + "\r\n";
    put_file(database, before);
    // Each filler leaves a different amount of room, so the disk runs full at different points of
    // the save. Even with a filler of 0 the table does not fit.
    for (size_t filler : std::initializer_list<size_t> { 0, 1000, 4096, 20000, 40000, 50000, 57000, 60000, 61440, 65536 }) {
        put_file(disk / "FILLER", std::string(filler, 'f'));
        expect_failed_save_leaves_file(
            file, disk.path(), database, before, 61, "filler " + std::to_string(filler));
        // Gives the space back, so the next size starts from the same free room.
        std::filesystem::remove(disk / "FILLER");
    }
}

TEST(TextFileSave, DeviceFailuresLeaveTheDatabaseFileUntouched)
{
    struct Case {
        std::string what;
        host::FileFaults faults;
        int error_number;
    };
    // The last three values are the errors for write, fsync and rename, with 0 for none; the first
    // sets how far writing gets before its error. The same cause gives the same number at either
    // step: ENOSPC is 61 from a write and from fsync.
    Case const cases[] = {
        { "write EIO at once", { 0, EIO, 0, 0 }, 57 },
        { "write EIO later", { 50000, EIO, 0, 0 }, 57 },
        { "write ENOSPC", { 70000, ENOSPC, 0, 0 }, 61 },
        { "write EROFS", { 0, EROFS, 0, 0 }, 70 },
        { "write ENXIO", { 9000, ENXIO, 0, 0 }, 71 },
        { "write EMEDIUMTYPE", { 9000, EMEDIUMTYPE, 0, 0 }, 72 },
        { "fsync EIO", { {}, 0, EIO, 0 }, 57 },
        { "fsync ENOSPC", { {}, 0, ENOSPC, 0 }, 61 },
        { "rename EIO", { {}, 0, 0, EIO }, 57 },
        { "rename EACCES", { {}, 0, 0, EACCES }, 75 },
        { "rename EXDEV", { {}, 0, 0, EXDEV }, 57 },
    };
    ScratchDirectory directory;
    std::string const database = directory / "ADDR.DAT";
    std::string const before = " 1 \r\nOLD\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n";
    // Written once for all cases: each failed save must leave these bytes, so the next case starts
    // from them again.
    put_file(database, before);
    for (auto const& c : cases) {
        // A new file system for each case keeps one case's faults out of the next.
        host::PosixFileSystem files;
        files.inject_faults(c.faults);
        TextFile file(files);
        expect_failed_save_leaves_file(file, directory.path(), database, before, c.error_number, c.what);
    }
}

} // namespace
