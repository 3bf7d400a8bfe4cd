/*
 * Checks the sequences passed between the child's terminal modes and the real terminal. Mouse
 * changes and clipboard writes are plain functions from input to sequence. Pixel size queries keep
 * state: query notes that an answer is due, and answer uses that up while scaling the terminal's
 * reply.
 */
#include "host/shell/terminal_modes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using host::MouseModes;
using host::PixelSizeQueries;

TEST(TerminalModes, MouseChangesResetWhatGoesBeforeSettingWhatComes)
{
    struct Case {
        MouseModes from;
        MouseModes to;
        std::string_view sequences;
    };
    // Tracking is reset before its encoding and set after it, and a half that stays the same is
    // left out: 9/1015 to 9/1016 sends only the two encoding changes. Zero means none.
    Case const cases[] = {
        { {}, { 1000, 0 }, "\x1b[?1000h" },
        { {}, { 1002, 1006 }, "\x1b[?1006h\x1b[?1002h" },
        { { 1002, 1006 }, {}, "\x1b[?1002l\x1b[?1006l" },
        { { 1000, 1005 }, { 1003, 1006 }, "\x1b[?1000l\x1b[?1005l\x1b[?1006h\x1b[?1003h" },
        { { 9, 1015 }, { 9, 1016 }, "\x1b[?1015l\x1b[?1016h" },
        { { 1000, 1006 }, { 1000, 1006 }, "" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(host::mouse_mode_changes(c.from, c.to), c.sequences)
            << c.from.tracking << "/" << c.from.encoding << " to " << c.to.tracking << "/" << c.to.encoding;
    }
}

TEST(TerminalModes, OnlyWellFormedClipboardWritesGoOn)
{
    EXPECT_EQ(host::clipboard_write("52;c;aGVsbG8="), "\x1b]52;c;aGVsbG8=\x1b\\");
    EXPECT_EQ(host::clipboard_write("52;;aGk="), "\x1b]52;;aGk=\x1b\\"); // the default selection
    EXPECT_EQ(host::clipboard_write("52;ps0;"), "\x1b]52;ps0;\x1b\\"); // empty: clears it
    // Each breaks one rule: a query, a missing data field, control characters in the data, an
    // unknown selection, an extra field, another command number.
    for (std::string_view refused : { "52;c;?", "52;c", "52;c;aGk\x07", "52;c;a\x1b]0;x", "52;x;aGk=",
             "52;c;aGk=;more", "53;c;aGk=" })
        EXPECT_EQ(host::clipboard_write(refused), std::nullopt) << testing::PrintToString(std::string(refused));
    EXPECT_EQ(host::clipboard_write("52;c;" + std::string(host::clipboard_write_limit + 1, 'A')), std::nullopt);
}

TEST(TerminalModes, PixelSizeAnswersArePassedOnInTheOrderAsked)
{
    // Not a terminal: the real one is asked, and its answer is scaled to the PC screen's share.
    int const not_a_terminal = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(not_a_terminal, 0);
    PixelSizeQueries queries;
    PixelSizeQueries::Geometry const geometry { 50, 160, 25, 80 };
    EXPECT_EQ(queries.answer("\x1b[4;800;1280t", geometry), std::nullopt) << "nobody asked";
    auto step = queries.query(not_a_terminal, geometry);
    EXPECT_EQ(step.reply, "");
    EXPECT_EQ(step.to_terminal, "\x1b[14t");
    // Height scales by 25/50 rows and width by 80/160 columns, so 800 by 1280 becomes 400 by 640.
    EXPECT_EQ(queries.answer("\x1b[4;800;1280t", geometry), "\x1b[4;400;640t");
    // The one query has had its answer, so a second is not passed on.
    EXPECT_EQ(queries.answer("\x1b[4;800;1280t", geometry), std::nullopt);
    // With equal geometries the scale is 1 and the numbers come back unchanged.
    queries.query(not_a_terminal, { 25, 80, 25, 80 });
    EXPECT_EQ(queries.answer("\x1b[4;400;640t", { 25, 80, 25, 80 }), "\x1b[4;400;640t");
    ::close(not_a_terminal);
}

} // namespace
