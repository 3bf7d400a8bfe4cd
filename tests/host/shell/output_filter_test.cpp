#include "host/shell/output_filter.h"

#include "host/shell/vterm_screen.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using host::OutputFilter;
using namespace std::string_view_literals;
using host::VtermScreen;

constexpr std::string_view not_valid = "\x1bP0$r\x1b\\";
constexpr std::string_view acute = "\xCC\x81"; // U+0301

std::string repeated(std::string_view text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

struct Filtered {
    std::string passed;
    std::string replies;
};

// `output` through one filter in pieces of `piece` bytes (0: whole).
Filtered filter(std::string_view output, size_t piece = 0)
{
    Filtered result;
    OutputFilter filter([&result](uint64_t, std::string_view reply) { result.replies += reply; });
    if (piece == 0)
        piece = output.size() + 1;
    for (size_t at = 0; at < output.size(); at += piece)
        result.passed += filter.pass(output.substr(at, piece));
    return result;
}

// The filter's output is the same however the child's output was cut up.
void expect_in_any_pieces(std::string_view output, std::string_view passed, std::string_view replies)
{
    for (size_t piece : { size_t { 0 }, size_t { 1 }, size_t { 2 }, size_t { 3 }, size_t { 7 } }) {
        auto got = filter(output, piece);
        EXPECT_EQ(got.passed, passed) << "pieces of " << piece;
        EXPECT_EQ(got.replies, replies) << "pieces of " << piece;
    }
}

TEST(OutputFilter, PassesOrdinaryOutputUnchanged)
{
    std::string const output = "plain text\r\n\x1b[1;31mred\x1b[m \x1b]0;title\x07 \x1b]2;t\x1b\\"
                               " caf\xC3\xA9 e\xCC\x81 \xE4\xB8\xAD \xF0\x9F\x98\x80 \x1b(0q\x1b(B";
    expect_in_any_pieces(output, output, "");
    // A DCS other than a request goes on whole once its start has shown it is none.
    expect_in_any_pieces("\x1bP1;2|17/ab\x1b\\", "\x1b\x18\x1bP1;2|17/ab\x1b\\", "");
    expect_in_any_pieces("\x1bPq\x07", "\x1b\x18\x1bPq\x07", "");
    OutputFilter same([](uint64_t, std::string_view) {});
    std::string const plain = "text \x1b[1;31mred\x1b[m \x1b]0;title\x07 caf\xC3\xA9 e\xCC\x81";
    EXPECT_EQ(same.pass(plain).data(), plain.data()) << "nothing copied when nothing changes";
}

TEST(OutputFilter, AnswersAStatusRequestForASettingLibvtermDoesNotReport)
{
    struct Case {
        std::string_view output;
        std::string_view passed;
    };
    // libvterm has seen the ESC before the P: a CAN ends that escape.
    Case const cases[] = {
        { "\x1bP$qzz\x1b\\", "\x1b\x18" },
        { "a\x1bP$qzz\x07" "b", "a\x1b\x18" "b" },
        // libvterm skips NUL and DEL in a string and carries out controls there.
        { "\x1bP$\0q\x7fzz\x1b\\"sv, "\x1b\x18" },
        { "\x1bP$\nq\rzz\x1b\\", "\x1b\x18\n\r" },
        { "\x1bP$q\x1b\\", "\x1b\x18" },
        { "\x1bP$qmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm\x1b\\", "\x1b\x18" },
        // An escape after ESC P's intermediates still starts the string.
        { "\x1b(P$qzz\x1b\\", "\x1b(\x18" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.output)));
        expect_in_any_pieces(std::string(c.output.data(), c.output.size()), c.passed, not_valid);
    }
}

TEST(OutputFilter, PassesTheRequestsLibvtermAnswersAsItReadsThem)
{
    for (std::string_view setting : { "m", "r", "s", " q", "\"q" }) {
        std::string const request = "\x1bP$q" + std::string(setting) + "\x1b\\";
        expect_in_any_pieces(request, "\x1b\x18" + request, "");
        expect_in_any_pieces("\x1bP$q" + std::string(setting) + "\x07", "\x1b\x18" + request, "");
    }
    expect_in_any_pieces("\x1bP$\0qm\x1b\\"sv, "\x1b\x18\x1bP$qm\x1b\\", "");
}

TEST(OutputFilter, AbandonedAndCancelledRequestsAreNotAnswered)
{
    // CAN cancels; an ESC that is not ST ends the string as libvterm ends it, and starts its own.
    expect_in_any_pieces("\x1bP$qzz\x18x", "\x1b\x18\x18x", "");
    expect_in_any_pieces("\x1bP$qzz\x1b[1mx", "\x1b\x18\x1b[1mx", "");
    // ESC P inside a string abandons it and starts the request.
    expect_in_any_pieces("\x1b]0;t\x1bP$qzz\x1b\\", "\x1b]0;t\x1b\x18", not_valid);
    expect_in_any_pieces("\x1b[1\x1bP$qzz\x1b\\", "\x1b[1\x1b\x18", not_valid);
}

TEST(OutputFilter, KeepsAFewCombiningMarksPerCharacter)
{
    auto const kept = repeated(acute, OutputFilter::kept_marks);
    expect_in_any_pieces("a" + repeated(acute, 40) + "b" + repeated(acute, 3), "a" + kept + "b" + repeated(acute, 3), "");
    // Marks after a control or a sequence still join the same character in libvterm.
    expect_in_any_pieces("a" + repeated(std::string(acute) + "\x1b[m", 20),
        "a" + repeated(std::string(acute) + "\x1b[m", OutputFilter::kept_marks) + repeated("\x1b[m", 20 - OutputFilter::kept_marks),
        "");
    // A wide base and marks of other blocks (U+20D7, U+FE20).
    expect_in_any_pieces("\xE4\xB8\xAD" + repeated("\xE2\x83\x97\xEF\xB8\xA0", 10),
        "\xE4\xB8\xAD" + repeated("\xE2\x83\x97\xEF\xB8\xA0", 2) + "\xE2\x83\x97", "");
}

TEST(OutputFilter, PassesMalformedUtf8AsReplacementCharacters)
{
    std::string const replacement = "\xEF\xBF\xBD";
    struct Case {
        std::string_view output;
        std::string passed;
    };
    Case const cases[] = {
        { "\x81x", replacement + "x" },
        { "\xC3x", replacement + "x" },
        { "\xC0\x80", replacement },
        { "\xED\xA0\x80", replacement },
        { "\xFF", replacement },
        { "\xE4\xB8\xC3\xA9", replacement + "\xC3\xA9" },
        // The marks a malformed sequence would have made are counted as marks.
        { "a\xCC\xCC\x81", "a" + replacement + std::string(acute) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.output)));
        expect_in_any_pieces(c.output, c.passed, "");
    }
    // Found wherever it falls among runs of text and of a sequence's parameters.
    for (size_t before = 0; before < 18; ++before) {
        // The bytes at the ends of each range among them.
        std::string text;
        std::string parameters = "\x1b[";
        for (size_t i = 0; i < before; ++i) {
            text += i % 2 ? '~' : ' ';
            parameters += i % 2 ? '?' : ' ';
        }
        EXPECT_EQ(filter(text + "\x81\x7f" + text).passed, text + replacement + "\x7f" + text) << before;
        EXPECT_EQ(filter(parameters + "\x81" + text).passed, parameters + "\x81" + text) << before;
        EXPECT_EQ(filter(parameters + "\x7f\x81m" + text).passed, parameters + "\x7f\x81m" + text) << before;
        EXPECT_EQ(filter(parameters + "\x7fm\x81" + text).passed, parameters + "\x7fm" + replacement + text) << before;
    }
}

TEST(OutputFilter, TellsCombiningMarksAsLibvtermDoes)
{
    for (char32_t mark : { 0x300u, 0x36Fu, 0x483u, 0x1DC0u, 0x20D0u, 0xFE20u, 0x1D167u, 0xE0100u })
        EXPECT_TRUE(OutputFilter::is_combining(mark)) << std::hex << static_cast<uint32_t>(mark);
    for (char32_t other : { 0x41u, 0x2FFu, 0x370u, 0xE9u, 0x4E2Du, 0x1F600u, 0x10FFFFu })
        EXPECT_FALSE(OutputFilter::is_combining(other)) << std::hex << static_cast<uint32_t>(other);
}

// The child's output through the filter into libvterm, as the shell host passes it.
struct Screen {
    std::array<uint8_t, VtermScreen::default_cells * 2> video {};
    std::string replies;
    VtermScreen screen { video, [this](std::string_view bytes) { replies += bytes; } };
    OutputFilter filter { [this](uint64_t, std::string_view bytes) { replies += bytes; } };

    void write(std::string_view output) { screen.write(filter.pass(output)); }
};

TEST(OutputFilter, StatusRequestsReachTheShellAnsweredEitherWay)
{
    Screen s;
    s.write("\x1bP$qzz\x1b\\");
    EXPECT_EQ(s.replies, not_valid);
    s.replies.clear();
    s.write("\x1b[4 q\x1bP$q q\x1b\\");
    EXPECT_EQ(s.replies, "\x1bP1$r4 q\x1b\\") << "libvterm's own answer";
}

TEST(OutputFilter, AFloodOfMarksLeavesOneCellWithItsFewMarks)
{
    Screen s;
    std::string const marks = repeated(acute, 4096);
    size_t passed = 0;
    s.write("a");
    for (int i = 0; i < 64; ++i) {
        auto out = s.filter.pass(marks);
        passed += out.size();
        s.screen.write(out);
    }
    EXPECT_EQ(passed, acute.size() * OutputFilter::kept_marks);
    EXPECT_EQ(s.screen.cursor_column_index(), 1);
}

} // namespace
