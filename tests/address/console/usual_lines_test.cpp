#include "address/console/usual_lines.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using address::LineScan;
using address::segment_bytes;

// The rule byte by byte as it reads: every CR followed by an LF, every LF after the first byte
// preceded by a CR, no other byte below 27, and at least one CR.
std::optional<size_t> expected_line_ends(std::string const& bytes)
{
    size_t returns = 0;
    for (size_t at = 0; at < segment_bytes; ++at) {
        char byte = bytes[at];
        if (byte == '\r' && bytes[at + 1] != '\n')
            return std::nullopt;
        if (bytes[at + 1] == '\n' && byte != '\r')
            return std::nullopt;
        if (static_cast<unsigned char>(byte) < 27 && byte != '\r' && byte != '\n')
            return std::nullopt;
        returns += byte == '\r';
    }
    return returns > 0 ? std::optional(returns) : std::nullopt;
}

void expect_every_scan_agrees(std::string bytes, std::string const& what)
{
    bytes.resize(segment_bytes + 1, 'Z');
    auto expected = expected_line_ends(bytes);
    auto const* data = reinterpret_cast<uint8_t const*>(bytes.data());
    for (auto scan : { LineScan::Fastest, LineScan::Steps16, LineScan::Bytewise })
        EXPECT_EQ(address::usual_line_ends(data, scan), expected)
            << what << " scan " << static_cast<int>(scan);
}

// Segments that begin anywhere in a line, of lines short and as long as a segment, with a byte
// that ends, breaks or joins lines at the edges of the steps and of the segment.
TEST(UsualLines, EveryScanFollowsTheRuleAtEveryPlace)
{
    char const odd_bytes[] = { '\r', '\n', '\0', '\x1A', '\t', 'A' };
    for (size_t length : std::initializer_list<size_t> { 0, 1, 5, 30, 2046, 2047, 3000 }) {
        std::string lines;
        for (size_t n = 0; lines.size() < 3 * segment_bytes; ++n)
            lines += std::string(length, static_cast<char>('A' + n % 26)) + "\r\n";
        for (size_t start : { size_t { 0 }, size_t { 1 }, length, length + 1 }) {
            auto const segment = lines.substr(start, segment_bytes + 1);
            expect_every_scan_agrees(
                segment, "plain " + std::to_string(length) + "/" + std::to_string(start));
            for (char odd : odd_bytes) {
                for (size_t at : { size_t { 0 }, size_t { 1 }, size_t { 15 }, size_t { 16 }, size_t { 31 },
                         size_t { 32 }, segment_bytes - 2, segment_bytes - 1, segment_bytes }) {
                    auto changed = segment;
                    changed[at] = odd;
                    expect_every_scan_agrees(changed,
                        std::to_string(length) + "/" + std::to_string(start) + " byte " + std::to_string(odd)
                            + " at " + std::to_string(at));
                }
            }
        }
    }
}

TEST(UsualLines, EveryScanAgreesOnMixedBytes)
{
    std::mt19937 random(15);
    char const pieces[][3] = { "\r\n", "\r\n", "A", "AB", "\r", "\n", "\t", "\x1A" };
    for (int round = 0; round < 400; ++round) {
        std::string bytes;
        // Mostly line ends and text, with a stray byte now and then.
        std::uniform_int_distribution<size_t> pick(0, round % 2 == 0 ? 3 : 7);
        while (bytes.size() <= segment_bytes)
            bytes += pieces[pick(random)];
        expect_every_scan_agrees(bytes, "round " + std::to_string(round));
    }
}

// Lines of every length near the 64-byte blocks, the last of them past the last whole block, and
// a count that stops short of the lines there are.
TEST(UsualLines, SplitGivesEachTextInOrder)
{
    std::vector<std::string> texts;
    std::string lines;
    for (size_t length = 0; length < 140; ++length) {
        texts.push_back(std::string(length, static_cast<char>('A' + length % 26)));
        lines += texts.back() + "\r\n";
    }
    for (size_t count : { texts.size(), size_t { 70 }, size_t { 1 }, size_t { 0 } }) {
        std::vector<std::string> split;
        address::split_usual_lines(lines, count, [&](std::string_view text) { split.emplace_back(text); });
        EXPECT_EQ(split, std::vector(texts.begin(), texts.begin() + static_cast<long>(count)));
    }
}

} // namespace
