/*
 * Checks the text-mode console by driving it with scripted keys and a headless display, then
 * reading characters, attributes and the hardware cursor back from a simulated 25 by 80 screen.
 * Console and screen share that state, so a test prepares the screen, calls the console and
 * compares both sides. Rows and columns count from 1, and column 81 stands for a full row whose
 * line end is still pending. Many tests first fill the rows with letters, because an unexpected
 * scroll or a stray write then shows up as a wrong letter. Order matters at start-up: the console
 * takes its position from the screen cursor when it is built.
 */
#include "address/console/console.h"
#include "address/console/service_error.h"

#include "support/headless.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using address::Console;
using address::LineEnd;

constexpr uint8_t marked = 0x4E; // yellow on red: cells the console must leave alone

// Declaration order matters: members are built from top to bottom, and the console is constructed
// from the three above it, so it has to stay last.
struct Fixture {
    pc::Screen screen;
    testing_support::ScriptedKeys keys;
    testing_support::HeadlessDisplay display;
    Console console { screen, keys, display };

    // Every row carries its own letter, so moved and untouched rows can be told apart.
    void mark_rows()
    {
        for (int row = 1; row <= 25; ++row)
            screen.fill_rows(row, row, static_cast<uint8_t>('a' + row - 1), marked);
    }
    std::string row(int r) const { return screen.row_text(r); }
    std::string marked_row(int r) const { return std::string(80, static_cast<char>('a' + r - 1)); }
};

// Turns a rejected call into its error number and an accepted one into 0, so one EXPECT_EQ covers
// both outcomes. Exceptions of other types are not caught by this handler.
int error_of(auto&& operation)
{
    try {
        operation();
    } catch (address::ServiceError const& error) {
        return error.error_number();
    }
    return 0;
}

TEST(Console, StartsAtTheScreenCursorWithGreyOnBlackAndViewport1To24)
{
    pc::Screen screen;
    // The cursor is placed before the console is built, because construction is the moment the
    // start position is taken over.
    screen.set_cursor(7, 33);
    testing_support::ScriptedKeys keys;
    testing_support::HeadlessDisplay display;
    Console console(screen, keys, display);
    EXPECT_EQ(console.cursor_row(), 7);
    EXPECT_EQ(console.cursor_column(), 33);
    EXPECT_EQ(console.current_attribute(), 0x07);
    EXPECT_EQ(console.viewport_top(), 1);
    EXPECT_EQ(console.viewport_bottom(), 24);
}

// A cursor found on row 25 lies outside the start viewport of 1 to 24. The console reports row 24
// at once but leaves the screen as it was until something is written; then rows 1 to 24 move up by
// one and the text lands on row 24. Column 5 is kept, hence four blanks before "hi".
TEST(Console, CursorFoundOnRow25ScrollsRows1To24AtTheFirstOutput)
{
    Fixture f;
    f.mark_rows();
    f.screen.set_cursor(25, 5);
    // The fixture's own console already exists by the time the cursor moves to row 25, so a second
    // one is built on the same screen to pick up that position.
    Console console(f.screen, f.keys, f.display);
    EXPECT_EQ(console.cursor_row(), 24);
    EXPECT_EQ(f.row(1), f.marked_row(1)) << "no scroll before any output";
    EXPECT_EQ(f.screen.cursor_row(), 25);

    console.print_text("hi");
    EXPECT_EQ(f.row(1), f.marked_row(2));
    // Row 23 now shows the letter of row 24, while row 25 below must keep its own: the scroll
    // stops at the viewport bottom.
    EXPECT_EQ(f.row(23), f.marked_row(24));
    EXPECT_EQ(f.screen.text(24, 1, 7), "    hi ");
    EXPECT_EQ(f.row(25), f.marked_row(25));
    EXPECT_EQ(f.screen.cursor_row(), 24);
    console.print_text("!");
    EXPECT_EQ(f.row(1), f.marked_row(2)) << "the scroll is made once";
}

// The pending start-up scroll must fill row 24 with attribute 07h even though other colours and
// another position were set in the meantime. The tab is the first output here: from column 14 it
// has to go to column 10 of the next row, so it triggers the scroll and then writes nine blanks on
// row 22 with attribute 9Fh.
TEST(Console, StartUpScrollFillsRow24InTheStartColoursWhateverIsSetBeforeTheFirstOutput)
{
    Fixture f;
    f.mark_rows();
    f.screen.set_cursor(25, 1);
    Console console(f.screen, f.keys, f.display);
    console.set_color(31, 9);
    console.locate(21, 14);
    console.tab_to(10);
    EXPECT_EQ(f.row(24), std::string(80, ' '));
    EXPECT_EQ(f.screen.attribute(24, 1), 0x07);
    EXPECT_EQ(f.screen.attribute(24, 80), 0x07);
    EXPECT_EQ(f.screen.attribute(22, 1), 0x9F) << "the tab's own blanks take the set colours";
}

TEST(Console, ClearViewportPaintsOnlyTheViewport)
{
    Fixture f;
    f.mark_rows();
    f.console.set_viewport(2, 23);
    f.console.set_color(15, 9);
    // Moves the cursor away from the viewport's top left, so the final check of row 2, column 1
    // proves that clearing homes it.
    f.console.locate(10, 10);
    f.console.clear_viewport();
    for (int row = 2; row <= 23; ++row) {
        EXPECT_EQ(f.row(row), std::string(80, ' ')) << row;
        EXPECT_EQ(f.screen.attribute(row, 1), 0x1F);
        EXPECT_EQ(f.screen.attribute(row, 80), 0x1F);
    }
    // The rows directly above and below the viewport, and row 25, keep their letters.
    for (int row : { 1, 24, 25 })
        EXPECT_EQ(f.row(row), f.marked_row(row));
    EXPECT_EQ(f.screen.attribute(24, 1), marked);
    EXPECT_EQ(f.console.cursor_row(), 2);
    EXPECT_EQ(f.console.cursor_column(), 1);
}

// Unlike clear_viewport, this blanks rows 1 to 25 whatever the viewport is, yet the cursor goes to
// the viewport's top row 2 and not to row 1. The colours set beforehand apply down to the last
// cell of row 25.
TEST(Console, ClearScreenBlanksAllRowsAndHomesToTheViewportTop)
{
    Fixture f;
    f.mark_rows();
    f.console.set_viewport(2, 23);
    f.console.set_color(7, 9);
    f.console.clear_screen();
    for (int row = 1; row <= 25; ++row)
        EXPECT_EQ(f.row(row), std::string(80, ' ')) << row;
    EXPECT_EQ(f.screen.attribute(25, 80), 0x17);
    EXPECT_EQ(f.console.cursor_row(), 2);
    EXPECT_EQ(f.console.cursor_column(), 1);
    f.console.print_line();
    EXPECT_EQ(f.console.cursor_row(), 3);
}

// locate accepts rows inside the viewport plus row 25, and columns 1 to 80. With viewport 2 to 23,
// rows 1 and 24 give error 5 while row 25 is accepted. Setting or resetting the viewport also
// moves the cursor to its top row.
TEST(Console, ViewportAndLocateRejectPositionsOutOfRange)
{
    Fixture f;
    f.console.set_viewport(2, 23);
    EXPECT_EQ(error_of([&] { f.console.locate(24, 1); }), 5);
    EXPECT_EQ(error_of([&] { f.console.locate(1, 1); }), 5);
    EXPECT_EQ(error_of([&] { f.console.locate(25, 1); }), 0);
    EXPECT_EQ(error_of([&] { f.console.locate(10, 0); }), 5);
    EXPECT_EQ(error_of([&] { f.console.locate(10, 81); }), 5);
    EXPECT_EQ(error_of([&] { f.console.locate(23, 80); }), 0);
    EXPECT_EQ(f.console.cursor_row(), 23);
    EXPECT_EQ(f.console.cursor_column(), 80);

    f.console.reset_viewport();
    EXPECT_EQ(f.console.cursor_row(), 1);
    // Row 24 was refused under viewport 2 to 23 and is accepted after the reset, which shows that
    // the bottom is back at 24.
    EXPECT_EQ(error_of([&] { f.console.locate(24, 1); }), 0);

    // Three ways to be invalid: top above row 1, top below bottom, bottom below row 25. A viewport
    // of a single row, even row 25, is valid.
    EXPECT_EQ(error_of([&] { f.console.set_viewport(0, 5); }), 5);
    EXPECT_EQ(error_of([&] { f.console.set_viewport(6, 5); }), 5);
    EXPECT_EQ(error_of([&] { f.console.set_viewport(1, 26); }), 5);
    EXPECT_EQ(error_of([&] { f.console.set_viewport(25, 25); }), 0);
    EXPECT_EQ(f.console.cursor_row(), 25);
}

// The foreground's low four bits form the low digit, its bit 4 becomes the top bit, and the
// background keeps its low three bits. For 31 on 9 that is 80h + 10h + 0Fh = 9Fh. In the
// monochrome cases the background survives when it reduces to 7 and the foreground's low three
// bits are 0, as for 8 on 7 (78h); otherwise it is dropped, so 1 on 7 becomes 01h.
TEST(Console, SetColorAttributes)
{
    struct Case {
        int foreground;
        int background;
        uint8_t colour;
        uint8_t monochrome;
    };
    constexpr Case cases[] = {
        { 0, 15, 0x70, 0x70 },
        { 15, 0, 0x0F, 0x0F },
        { 16, 15, 0xF0, 0xF0 },
        { 15, 9, 0x1F, 0x0F },
        { 31, 9, 0x9F, 0x8F },
        { 7, 9, 0x17, 0x07 },
        { 7, 0, 0x07, 0x07 },
        { 8, 7, 0x78, 0x78 },
        { 1, 7, 0x71, 0x01 },
        { 0, 6, 0x60, 0x00 },
    };
    for (auto const& c : cases) {
        for (bool mono : { false, true }) {
            pc::Screen screen;
            testing_support::ScriptedKeys keys;
            testing_support::HeadlessDisplay display(mono);
            Console console(screen, keys, display);
            console.set_color(c.foreground, c.background);
            EXPECT_EQ(console.current_attribute(), mono ? c.monochrome : c.colour)
                << c.foreground << "," << c.background << (mono ? " mono" : "");
        }
    }
    // One step outside each limit: foreground runs from 0 to 31 and background from 0 to 15.
    Fixture f;
    for (auto colours : { std::pair { 32, 0 }, { -1, 0 }, { 0, 16 }, { 0, -1 } })
        EXPECT_EQ(error_of([&] { f.console.set_color(colours.first, colours.second); }), 5);
    EXPECT_EQ(f.console.current_attribute(), 0x07) << "a rejected colour changes nothing";
}

// Filling column 80 does not move to the next row yet. The cursor waits at column 81, so a
// print_line of exactly 80 characters advances one row instead of two. The pending wrap is made by
// the next character, which is why "z" appears at row 3, column 1.
TEST(Console, PrintWritesInTheCurrentAttributeAndLeavesColumn81AfterColumn80)
{
    Fixture f;
    f.console.set_color(15, 9);
    f.console.print_line(std::string(80, 'x'));
    EXPECT_EQ(f.console.cursor_row(), 2);
    EXPECT_EQ(f.console.cursor_column(), 1);
    EXPECT_EQ(f.screen.attribute(1, 80), 0x1F);
    EXPECT_EQ(f.row(2), std::string(80, ' '));

    f.console.print_text(std::string(80, 'y'));
    EXPECT_EQ(f.console.cursor_row(), 2);
    EXPECT_EQ(f.console.cursor_column(), 81);
    EXPECT_EQ(f.screen.cursor_row(), 2);
    EXPECT_EQ(f.screen.cursor_column(), 80) << "the hardware cursor shows column 81 at 80";
    f.console.print_text("");
    EXPECT_EQ(f.console.cursor_column(), 81) << "the empty text writes nothing";
    f.console.print_text("z");
    EXPECT_EQ(f.screen.character(3, 1), 'z');
}

// Where a text item of a given length lands, from a given cursor column.
TEST(Console, FitRule)
{
    struct Case {
        int column;
        int length;
        int first_row;
        int first_column;
        int end_row;
        int end_column; // cursor after the item
    };
    constexpr Case cases[] = {
        { 60, 30, 6, 1, 6, 31 },
        { 51, 30, 5, 51, 5, 81 },
        { 1, 80, 5, 1, 5, 81 },
        { 1, 100, 5, 1, 6, 21 },
        { 81, 1, 6, 1, 6, 2 },
        { 80, 1, 5, 80, 5, 81 },
        { 80, 2, 6, 1, 6, 3 },
        { 2, 80, 6, 1, 6, 81 },
    };
    for (auto const& c : cases) {
        Fixture f;
        // locate refuses column 81, so that state is reached by writing one character in column
        // 80.
        f.console.locate(5, c.column == 81 ? 80 : c.column);
        if (c.column == 81)
            f.console.print_text("#");
        f.console.print_text(std::string(static_cast<size_t>(c.length), 'x'));
        auto where = testing::Message() << "column " << c.column << " length " << c.length;
        EXPECT_EQ(f.screen.character(c.first_row, c.first_column), 'x') << where;
        if (c.first_column > 1) {
            EXPECT_EQ(f.screen.character(c.first_row, c.first_column - 1), c.column == 81 ? '#' : ' ')
                << where;
        }
        EXPECT_EQ(f.console.cursor_row(), c.end_row) << where;
        EXPECT_EQ(f.console.cursor_column(), c.end_column) << where;
    }
}

// The sign blank and the trailing blank belong to the number's item: 1 takes three characters and
// 1000 takes six, which gives two blanks between them. They also count when deciding whether the
// item fits. Columns 76 to 80 could hold " 1000" but not its trailing blank, so the whole number
// moves to row 3.
TEST(Console, PrintNumberIsOneItemWithItsBlanks)
{
    Fixture f;
    f.console.print_number(1, LineEnd::No);
    f.console.print_number(1000, LineEnd::Yes);
    EXPECT_EQ(f.screen.text(1, 1, 10), " 1  1000  ");
    EXPECT_EQ(f.console.cursor_row(), 2);

    f.console.locate(2, 76);
    f.console.print_number(1000, LineEnd::No);
    EXPECT_EQ(f.screen.text(3, 1, 6), " 1000 ") << "six characters do not fit in five columns";
}

// Targets above 80 are taken modulo 80, with a remainder of 0 meaning column 80, and targets below
// 1 count as 1: 90 gives 10 and 160 gives 80. If the cursor is already past the result, the tab
// goes to that column on the next row, as from 14 to 12. Standing exactly on it writes nothing.
TEST(Console, TabTo)
{
    struct Case {
        int column;
        int target;
        int end_row;
        int end_column;
    };
    constexpr Case cases[] = {
        { 14, 12, 6, 12 },
        { 14, 14, 5, 14 },
        { 31, 60, 5, 60 },
        { 1, 0, 5, 1 },
        { 5, -3, 6, 1 },
        { 5, 81, 6, 1 },
        { 5, 90, 5, 10 },
        { 5, 160, 5, 80 },
        { 81, 80, 6, 80 },
    };
    for (auto const& c : cases) {
        Fixture f;
        f.mark_rows();
        f.console.set_color(7, 1);
        if (c.column == 81) {
            f.console.locate(5, 80);
            f.console.print_text("#");
        } else {
            f.console.locate(5, c.column);
        }
        f.console.tab_to(c.target);
        auto where = testing::Message() << "tab_to " << c.target << " from column " << c.column;
        EXPECT_EQ(f.console.cursor_row(), c.end_row) << where;
        EXPECT_EQ(f.console.cursor_column(), c.end_column) << where;
        // On the same row the blanks begin at the old cursor column; after a move to the next row
        // they begin at column 1.
        int first_blank = c.end_row == 5 ? std::min(c.column, 80) : 1;
        for (int column = first_blank; column < c.end_column; ++column) {
            EXPECT_EQ(f.screen.character(c.end_row, column), ' ') << where << " at " << column;
            EXPECT_EQ(f.screen.attribute(c.end_row, column), 0x17) << where << " at " << column;
        }
        // The target cell itself must keep its row letter, so the tab has to stop one cell short
        // of it.
        EXPECT_EQ(f.screen.character(c.end_row, std::min(c.end_column, 80)), 'a' + c.end_row - 1) << where;
    }
}

// The count is reduced modulo 80 and a negative count writes nothing, so 85 gives five blanks and
// 80 gives none. Blanks are not kept together as an item: from column 78, three go to the end of
// row 3 and two to row 4.
TEST(Console, SpacesWritesCountMod80Blanks)
{
    struct Case {
        int count;
        int blanks;
    };
    constexpr Case cases[] = { { 0, 0 }, { 5, 5 }, { 79, 79 }, { 80, 0 }, { 85, 5 }, { 160, 0 }, { -3, 0 } };
    for (auto const& c : cases) {
        Fixture f;
        f.console.locate(3, 1);
        f.console.spaces(c.count);
        EXPECT_EQ(f.console.cursor_column(), 1 + c.blanks) << c.count;
    }
    Fixture f;
    f.mark_rows();
    f.console.locate(3, 78);
    f.console.spaces(5);
    EXPECT_EQ(f.screen.text(3, 77, 4), "c   ");
    EXPECT_EQ(f.screen.text(4, 1, 3), "  d") << "blanks wrap like characters";
    EXPECT_EQ(f.console.cursor_column(), 3);
}

// A line end on row 23, the viewport bottom, moves rows 2 to 23 up by one and leaves rows 1, 24
// and 25 alone. "last" was written over row 23, so it moves to row 22 with the rest of that row's
// letters behind it, and the new bottom row takes the current attribute 1Fh.
TEST(Console, LineEndOnTheViewportBottomScrollsOnlyTheViewport)
{
    Fixture f;
    f.mark_rows();
    f.console.set_viewport(2, 23);
    f.console.set_color(15, 9);
    f.console.locate(23, 1);
    f.console.print_line("last");
    EXPECT_EQ(f.row(1), f.marked_row(1));
    EXPECT_EQ(f.row(2), f.marked_row(3));
    EXPECT_EQ(f.screen.text(22, 1, 5), "lastw");
    EXPECT_EQ(f.row(23), std::string(80, ' '));
    EXPECT_EQ(f.screen.attribute(23, 1), 0x1F);
    EXPECT_EQ(f.row(24), f.marked_row(24));
    EXPECT_EQ(f.row(25), f.marked_row(25));
    EXPECT_EQ(f.console.cursor_row(), 23);
    EXPECT_EQ(f.console.cursor_column(), 1);
}

// Row 25 can be written while outside the viewport, but a wrap from it does not scroll that row.
// "xy" fills columns 79 and 80 and leaves the line end pending; "z" then scrolls rows 2 to 23 and
// lands at the start of row 23.
TEST(Console, LineEndOnRow25OutsideTheViewportScrollsTheViewport)
{
    Fixture f;
    f.mark_rows();
    f.console.set_viewport(2, 23);
    f.console.locate(25, 79);
    f.console.print_text("xy");
    f.console.print_text("z");
    EXPECT_EQ(f.screen.text(25, 78, 3), "yxy") << "row 25 keeps what was written there";
    EXPECT_EQ(f.row(24), f.marked_row(24));
    EXPECT_EQ(f.row(22), f.marked_row(23));
    EXPECT_EQ(f.screen.text(23, 1, 2), "z ");
    EXPECT_EQ(f.row(1), f.marked_row(1));
    EXPECT_EQ(f.console.cursor_row(), 23);
    EXPECT_EQ(f.console.cursor_column(), 2);
}

TEST(Console, BeepLeavesScreenAndCursor)
{
    Fixture f;
    f.console.locate(4, 9);
    f.console.beep();
    EXPECT_EQ(f.display.beeps(), 1);
    EXPECT_EQ(f.console.cursor_row(), 4);
    EXPECT_EQ(f.console.cursor_column(), 9);
    EXPECT_EQ(f.screen.cursor_row(), 4);
    EXPECT_EQ(f.screen.cursor_column(), 9);
}

} // namespace
