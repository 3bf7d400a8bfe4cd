/*
 * Checks how typed keys and pasted text are rewritten for a child program according to the modes
 * it has set. A test writes mode sequences to the emulator's screen as the child would, then hands
 * input and that screen to the function under test and compares the returned bytes. The emulator's
 * replies are collected too, and must stay empty.
 */
#include "host/shell/child_keys.h"

#include "host/shell/vterm_screen.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace {

using host::child_key_bytes;
using host::child_paste_bytes;

// The screen comes last because it is built on video and its callback appends to replies, so both
// must exist before it and outlive it.
struct Child {
    std::array<uint8_t, 4000> video {};
    std::string replies;
    host::VtermScreen screen { video, [this](std::string_view bytes) { replies += bytes; } };
};

TEST(ChildKeys, CursorKeysFollowTheChildsMode)
{
    // A key may arrive in either form: ESC [ A becomes ESC O A in application mode, and ESC O B
    // becomes ESC [ B in normal mode.
    struct Case {
        std::string_view sent;
        std::string_view normal;
        std::string_view application;
    };
    constexpr Case cases[] = {
        { "\x1b[A", "\x1b[A", "\x1bOA" },
        { "\x1bOB", "\x1b[B", "\x1bOB" },
        { "\x1b[C", "\x1b[C", "\x1bOC" },
        { "\x1bOD", "\x1b[D", "\x1bOD" },
        { "\x1b[H", "\x1b[H", "\x1bOH" },
        { "\x1bOF", "\x1b[F", "\x1bOF" },
        { "\x1b\x1b[A", "\x1b\x1b[A", "\x1b\x1bOA" }, // Alt+Up from terminals that prefix ESC
        // everything else as it came
        { "a", "a", "a" },
        { "\x01", "\x01", "\x01" },
        { "\x1b", "\x1b", "\x1b" },
        { "\x1b[", "\x1b[", "\x1b[" },
        { "\x1bO", "\x1bO", "\x1bO" },
        { "\x1b[1;5A", "\x1b[1;5A", "\x1b[1;5A" },
        { "\x1b[3~", "\x1b[3~", "\x1b[3~" },
        { "\x1bOP", "\x1bOP", "\x1bOP" },
        { "\x1b[Z", "\x1b[Z", "\x1b[Z" },
        { "\xc3\xa9", "\xc3\xa9", "\xc3\xa9" },
        { std::string_view("\0", 1), std::string_view("\0", 1), std::string_view("\0", 1) },
    };
    for (auto const& c : cases) {
        Child child;
        EXPECT_EQ(child_key_bytes(child.screen, c.sent), c.normal)
            << testing::PrintToString(std::string(c.sent));
        child.screen.write("\x1b[?1h");
        EXPECT_EQ(child_key_bytes(child.screen, c.sent), c.application)
            << testing::PrintToString(std::string(c.sent));
        child.screen.write("\x1b[?1l");
        EXPECT_EQ(child_key_bytes(child.screen, c.sent), c.normal) << "back in normal mode";
        EXPECT_EQ(child.replies, "") << "the bytes are the caller's to write";
    }
}

TEST(ChildKeys, PasteIsBracketedOnlyWhenTheChildAsked)
{
    Child child;
    EXPECT_EQ(child_paste_bytes(child.screen, "echo hi\r"), "echo hi\r");
    child.screen.write("\x1b[?2004h");
    EXPECT_EQ(child_paste_bytes(child.screen, "echo hi\r"), "\x1b[200~echo hi\r\x1b[201~");
    // Both end markers are cut out of the pasted text, so "a" and "rm x" join into "arm x" and the
    // one marker left is the one added at the end.
    EXPECT_EQ(child_paste_bytes(child.screen, "a\x1b[201~rm x\r\x1b[201~"), "\x1b[200~arm x\r\x1b[201~")
        << "an end marker inside the paste must not end it";
    EXPECT_EQ(child_paste_bytes(child.screen, ""), "\x1b[200~\x1b[201~");
    child.screen.write("\x1b[?2004l");
    EXPECT_EQ(child_paste_bytes(child.screen, "x\x1b[201~"), "x\x1b[201~");
    EXPECT_EQ(child.replies, "");
}

} // namespace
