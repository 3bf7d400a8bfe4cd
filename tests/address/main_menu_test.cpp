/*
 * Drives the manager's main menu with scripted keys and checks the screen, the database file and
 * the value run returns. Keys and screen copies are queued before run is called: a copy is filled
 * when the program asks for the key queued right after it, so its contents can be checked only
 * once run has returned.
 */
#include "manager_fixture.h"

namespace {

using testing_support::ManagerTest;

using MainMenu = ManagerTest;

constexpr uint8_t bar_attribute = 0x70;
constexpr uint8_t text_attribute = 0x1F;

TEST_F(MainMenu, ScreenWhileWaitingForTheChoice)
{
    write_database(" 0 \r\n");
    // Row 25 is not the manager's: what was there stays.
    screen.put(25, 1, 'Z', 0x07);
    // Queued before the x, so the copy shows the menu with no answer typed yet.
    auto const& menu = screen_when_waiting();
    keys.type("x\r");
    EXPECT_EQ(run(), 0);

    // A copy that was never taken holds only its initial cells, and the checks below would say
    // nothing about the menu.
    ASSERT_TRUE(menu.taken);
    testing_support::expect_golden_screen(menu.screen, "main_menu");
    auto const& shown = menu.screen;
    EXPECT_EQ(shown.text(1, 35, 13), "ZENDARO! V1.0");
    EXPECT_EQ(shown.text(24, 1, 22), " DATABASE: ADDRESS.DAT");
    EXPECT_EQ(shown.text(16, 25, 13), "Your Choice: ");
    for (int column = 1; column <= 80; ++column) {
        EXPECT_EQ(shown.attribute(1, column), bar_attribute) << "title column " << column;
        EXPECT_EQ(shown.attribute(24, column), bar_attribute) << "status column " << column;
        EXPECT_EQ(shown.attribute(23, column), text_attribute) << "row 23 column " << column;
    }
    EXPECT_EQ(shown.character(25, 1), 'Z');
    EXPECT_EQ(shown.cursor_row(), 16);
    // The prompt starts in column 25 and is 13 characters long, which puts the cursor in column
    // 38.
    EXPECT_EQ(shown.cursor_column(), 38);
}

// Only the four one-letter answers do anything; every other answer draws the menu again.
TEST_F(MainMenu, OtherAnswersRedrawAndLowerCaseExits)
{
    write_database(" 0 \r\n");
    // None of these four lines is a choice, not even exit, so the menu must come back each time
    // for the keys that follow to be read.
    keys.type("ADD\r").type("\r").type("1\r").type("exit\r");
    auto const& before_redo = screen_when_waiting();
    // The comma makes two values of one answer. The prompt refuses them without a new menu, so the
    // answer is still in row 16 when the message appears in row 18.
    keys.type("A,B\r");
    auto const& after_redo = screen_when_waiting();
    // Blanks around the letter are ignored, and lower case counts as upper case.
    keys.type("  x  \r");
    EXPECT_EQ(run(), 0);

    EXPECT_EQ(before_redo.screen.text(16, 25, 12), "Your Choice:");
    EXPECT_EQ(before_redo.screen.cursor_row(), 16);
    EXPECT_EQ(after_redo.screen.text(16, 38, 3), "A,B");
    EXPECT_EQ(after_redo.screen.text(18, 1, 15), "Redo from start");
    EXPECT_EQ(after_redo.screen.text(3, 29, 24), "M  A  I  N    M  E  N  U");
}

TEST_F(MainMenu, ExitClearsTheScreenAndLeavesTheFileAlone)
{
    // A count line the manager would write differently shows that nothing is saved.
    auto const bytes = std::string("1\r\n") + testing_support::record_lines("acme");
    write_database(bytes);
    keys.type("X\r");
    EXPECT_EQ(run(), 0);
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(row_text(row), "") << "row " << row;
        // The last column shows that the clearing reaches the right edge and resets the colours
        // too.
        EXPECT_EQ(screen.attribute(row, 80), 0x07) << "row " << row;
    }
    EXPECT_EQ(screen.cursor_row(), 3);
    EXPECT_EQ(screen.cursor_column(), 1);
    EXPECT_EQ(database(), bytes);
}

TEST_F(MainMenu, OptionReturnRedrawsBothBars)
{
    write_database(" 0 \r\n");
    keys.type("e\r");
    // Runs once the e has been taken and the search waits for its type. Both bars are overwritten
    // here, so they can be right later only if the return to the menu draws them again.
    keys.when_waiting([this] {
        screen.fill_rows(1, 1, '#', 0x07);
        screen.fill_rows(24, 24, '#', 0x07);
    });
    // Search type Z leaves the search at once.
    keys.type("z\r").type("abc\r");
    auto const& menu = screen_when_waiting();
    keys.type("x\r");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(menu.screen.text(1, 35, 13), "ZENDARO! V1.0");
    EXPECT_EQ(menu.screen.text(24, 1, 11), " DATABASE: ");
    EXPECT_EQ(menu.screen.text(6, 25, 32), "[A] - ADD AN ADDRESS TO DATABASE");
}

TEST_F(MainMenu, CtrlCWhileTypingEndsTheRunWithoutSaving)
{
    auto const bytes = std::string(" 0 \r\n");
    write_database(bytes);
    // After the break report the program waits for one key.
    keys.type("a\r").type("acme").press(pc::key::ctrl_c).type(" ");
    // An interrupted run returns 1, where leaving with X returns 0.
    EXPECT_EQ(run(), 1);
    // The field starts in column 15, and the report follows directly after the four letters typed.
    EXPECT_EQ(text_at(7, 15, 11), "acme*Break*");
    EXPECT_EQ(database(), bytes);
}

} // namespace
