// The resident lookup hosting a shell in a real pseudo-terminal: the banner and the prompt below
// it, the window opened over the shell and what it finds, the screen put back cell for cell, the
// keys the shell is given, and the window over programs that keep writing.

#include "zendaro_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using e2e::Terminal;
using namespace testing_support;
using namespace std::chrono_literals;

// One record of the database: ten lines, each ended by CR LF, the fifth and the tenth empty here.
// The window shows them in this order from row 6 on, so the company is read back on row 6, the
// last name on row 7 and the city, the sixth field, on row 11.
std::string record_lines(std::string_view company, std::string_view last_name, std::string_view first_name = {},
    std::string_view city = {})
{
    std::string lines;
    std::string_view const fields[10] = { company, last_name, first_name, "1 MAIN ST", "", city, "NY", "10001",
        "555-0100", "" };
    for (auto field : fields)
        lines += std::string(field) + "\r\n";
    return lines;
}

// The number on the first line must match the records that follow. The mixed case and the near
// misses matter to the searches: "acm" finds records 1 and 3 but not Acorn, and "smi" finds 1 and
// 4.
std::string four_records()
{
    return " 4 \r\n" + record_lines("ACME CORP", "SMITH", "JOHN", "NEW YORK") + record_lines("Acorn Ltd", "Jones")
        + record_lines("acme supply", "Brown") + record_lines("BETA", "Smithers", "ANN");
}

// Twenty rows of text in many colours, wide enough to run under and past the window.
std::string coloured_rows()
{
    std::string bytes;
    for (int i = 0; i < 20; ++i) {
        // The background's number stays three ahead of the foreground's, modulo 8, so no row is
        // written in its own colour: row 0 is 30 on 43, row 5 is 35 on 40.
        bytes += "\x1b[" + std::to_string(30 + i % 8) + ";" + std::to_string(40 + (i + 3) % 8) + "m";
        if (i % 3 == 0)
            bytes += "\x1b[1m";
        // The filler runs from '!' to 'z', with no blanks, and depends on both row and column, so
        // a cell put back in the wrong place is noticed. Seventy columns reach well past column
        // 48, the window's last.
        std::string text = "row " + std::to_string(i) + " ";
        while (text.size() < 70)
            text += static_cast<char>('!' + (text.size() * 7 + static_cast<size_t>(i)) % 90);
        bytes += text + "\x1b[0m\n";
    }
    return bytes;
}

// Started with the shell at its first prompt on row 2.
Terminal start_at_prompt(ZendaroSession const& session, std::string const& database = "ADDRESS.DAT")
{
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value. A failure is
    // recorded and the terminal handed back all the same.
    auto t = session.start({ database });
    EXPECT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 2); })) << t.screen_text();
    return t;
}

::testing::AssertionResult window_in_its_colours(Terminal const& t)
{
    // Rows 3 to 18 and columns 2 to 48 are the window. Attribute 70h is the PC's black on light
    // grey, and the first cell with another one is named.
    for (int row = 3; row <= 18; ++row) {
        for (int column = 2; column <= 48; ++column) {
            if (auto attribute = e2e::pc_attribute(t.cell(row, column)); attribute != 0x70)
                return ::testing::AssertionFailure()
                    << "row " << row << ", column " << column << ": attribute " << int(attribute);
        }
    }
    return ::testing::AssertionSuccess();
}

// The screen as it was, waited for; the first difference named if it does not come.
::testing::AssertionResult restored(Snapshot const& before, Terminal& t)
{
    // The result of the wait is dropped on purpose: the comparison is made once more below, and
    // that one says which cell differs.
    t.wait_for([&before](Terminal const& s) { return static_cast<bool>(before.same_as(s)); });
    return before.same_as(t);
}

TEST(ZendaroShell, BannerIsRowOneAndThePromptIsBelowItWhereverTheCursorWas)
{
    // The banner must end up on row 1 from the top, the middle and the last row, and in a terminal
    // taller than the PC's 25 rows.
    struct Case {
        int rows;
        int cursor_row;
    };
    for (auto c : { Case { 25, 1 }, Case { 25, 12 }, Case { 25, 25 }, Case { 40, 38 } }) {
        ZendaroSession session;
        put_file(session.path("ADDRESS.DAT"), " 0 \r\n");
        auto options = session.options();
        options.rows = c.rows;
        // Leaves the cursor on the wanted row: for row 12, eleven lines are written first. They
        // must all be gone afterwards, which the blank rows checked below show.
        for (int row = 1; row < c.cursor_row; ++row)
            options.initial_output += "earlier " + std::to_string(row) + "\r\n";
        auto t = session.start({ "ADDRESS.DAT" }, options);
        ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 2); }))
            << "cursor on row " << c.cursor_row << " of " << c.rows << "\n"
            << t.screen_text();
        // The banner has 42 characters; the 43rd cell, a blank, shows that nothing is left behind
        // it.
        EXPECT_EQ(t.text(1, 1, 43), std::string(zendaro_banner) + " ");
        // Attribute 07h is the PC's normal light grey on black.
        EXPECT_EQ(e2e::pc_attribute(t.cell(1, 1)), 0x07);
        for (int row = 3; row <= 25; ++row)
            EXPECT_EQ(t.row_text(row), std::string(80, ' ')) << "row " << row << "\n" << t.screen_text();
        EXPECT_TRUE(t.cursor_visible());
    }
}

TEST(ZendaroWindow, SearchesByCompanyAndLastNameAndPutsBackEveryCellAndTheCursor)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), four_records());
    put_file(session.path("rows.txt"), coloured_rows());
    auto t = start_at_prompt(session);
    // The command stands on row 2 and its twenty lines on rows 3 to 22, so the next prompt is on
    // row 23.
    ASSERT_TRUE(run_command(t, "cat rows.txt", 23)) << t.screen_text();
    t.type("partly typed");
    // Two cells of prompt and twelve typed characters put the cursor in column 15. The snapshot
    // must wait for it, or the echo could still be on its way.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.cursor_column() == 15; })) << t.screen_text();
    Snapshot const before(t);
    // The text is kept besides the snapshot, to check the cells around the window while it is
    // open. Index row - 1 holds a row.
    std::vector<std::string> rows_before;
    for (int row = 1; row <= 25; ++row)
        rows_before.push_back(t.row_text(row));

    t.type(hot_key);
    ASSERT_TRUE(t.wait_for(shows_initial_window)) << t.screen_text();
    EXPECT_TRUE(window_in_its_colours(t));
    EXPECT_EQ(t.cursor_row(), 23) << "the shell's cursor stays";
    EXPECT_EQ(t.cursor_column(), 15);
    EXPECT_EQ(t.row_text(2), rows_before[1]) << "the row above the window is kept";
    // The window leaves column 1 and columns 49 to 80 alone, and both must still show the coloured
    // rows. Those are plain ASCII, so offset 48 in the string is column 49.
    for (int row = 3; row <= 18; ++row) {
        EXPECT_EQ(t.text(row, 1, 1), rows_before[static_cast<size_t>(row - 1)].substr(0, 1)) << row;
        EXPECT_EQ(t.text(row, 49, 32), rows_before[static_cast<size_t>(row - 1)].substr(48)) << row;
    }

    t.type("n"); // nothing in the initial state
    t.type("c");
    // The cursor in the company field shows that the window is reading the search text; the last
    // name's field is one row below.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.cursor_row() == 6 && s.cursor_column() == 14; }))
        << t.screen_text();
    t.type("acm\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return shown_value(s, 6) == "ACME CORP"; })) << t.screen_text();
    EXPECT_EQ(shown_value(t, 7), "SMITH");
    EXPECT_EQ(shown_value(t, 8), "JOHN");
    EXPECT_EQ(shown_value(t, 11), "NEW YORK");
    // T is the number of records and C the one shown.
    EXPECT_EQ(t.text(17, 32, 14), "T:4    C:1    ");
    EXPECT_EQ(t.cursor_row(), 23) << "the cursor goes back once the field is typed";

    // Record 2, Acorn Ltd, does not begin with "acm" and is passed over, so the count goes from 1
    // to 3.
    t.type("n");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return shown_value(s, 6) == "acme supply"; }))
        << t.screen_text();
    EXPECT_EQ(shown_value(t, 7), "Brown");
    EXPECT_EQ(t.text(17, 32, 14), "T:4    C:3    ");
    // No match is left after record 3, and the window falls back to its initial state, from which
    // another search can start.
    t.type("n");
    ASSERT_TRUE(t.wait_for(shows_initial_window)) << "the records ran out\n" << t.screen_text();

    t.type("L");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.cursor_row() == 7 && s.cursor_column() == 14; }))
        << t.screen_text();
    t.type("SmI\x1b");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return shown_value(s, 7) == "SMITH"; })) << "ESC searches too\n"
                                                                                        << t.screen_text();
    // The next last name that begins with "smi" is in record 4. Capitals work as commands just as
    // small letters do.
    t.type("N");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return shown_value(s, 7) == "Smithers"; })) << t.screen_text();
    EXPECT_EQ(shown_value(t, 6), "BETA");
    EXPECT_EQ(t.text(17, 32, 14), "T:4    C:4    ");
    EXPECT_TRUE(window_in_its_colours(t));

    t.type("x"); // ignored at a match
    t.type("E");
    EXPECT_TRUE(restored(before, t));

    // The shell has its line as it was and the keys of the window never reached it.
    t.type("\x15" "echo after\r");
    // Ctrl+U discards the line typed before the window opened, so only the echo runs. The literal
    // is split because the e of echo is a hex digit and would be taken into \x15.
    ASSERT_TRUE(t.wait_for_text(24, 1, "after")) << t.screen_text();

    // The next window starts afresh.
    t.type(hot_key);
    ASSERT_TRUE(t.wait_for(shows_initial_window)) << t.screen_text();
    t.type("e");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return !shows_window(s); })) << t.screen_text();
}

TEST(ZendaroWindow, EveryFormOfTheHotKeyOpensItAndNoneReachesTheShell)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), four_records());
    auto t = start_at_prompt(session);
    t.type("cat -v\r");
    // The cursor at the start of row 3 means cat has been started and is waiting for input. From
    // here cat -v would make any stray control byte visible.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.cursor_row() == 3 && s.cursor_column() == 1; }))
        << t.screen_text();
    Snapshot const before(t);
    struct Form {
        char const* name;
        std::string_view bytes;
    };
    // The same key in three encodings. In the two longer ones 97 is the code of 'a' and 7 is one
    // plus Alt (2) and Ctrl (4).
    for (auto form : { Form { "ESC 01h", "\x1b\x01" }, Form { "CSI u", "\x1b[97;7u" },
             Form { "modifyOtherKeys", "\x1b[27;7;97~" } }) {
        t.type(form.bytes);
        ASSERT_TRUE(t.wait_for(shows_initial_window)) << form.name << "\n" << t.screen_text();
        t.type("e");
        EXPECT_TRUE(restored(before, t)) << form.name;
    }
    t.type("x\r");
    ASSERT_TRUE(t.wait_for_text(4, 1, "x ")) << t.screen_text();
    // Row 3 is the terminal's echo of what was typed. Any bytes of the hot keys that had slipped
    // through would stand before the x.
    EXPECT_EQ(t.row_text(3).substr(0, 2), "x ") << "cat was given only the x";
}

TEST(ZendaroWindow, KeysSentWithTheHotKeyBelongToTheWindowAndThoseAfterExitToTheShell)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), four_records());
    auto t = start_at_prompt(session);
    // The database's relative name is the first copy's, whatever the shell's directory later.
    ASSERT_TRUE(run_command(t, "mkdir elsewhere; cd elsewhere", 3)) << t.screen_text();
    // Taken only to show below that the screen has moved on.
    Snapshot const before(t);
    // One write, as a fast typist or a paste gives it: the search runs and ends in the window.
    t.type(std::string(hot_key) + "cBET\r" + "e" + "echo typed ahead\r");
    // The window takes the keys up to the first e, which is its Exit. The command left over is
    // then echoed on row 3, prints on row 4 and leaves the prompt on row 5.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 5); })) << t.screen_text();
    EXPECT_EQ(t.text(3, 1, 20), "$ echo typed ahead  ");
    EXPECT_EQ(t.text(4, 1, 12), "typed ahead ");
    EXPECT_EQ(t.row_text(6), std::string(80, ' ')) << "nothing of the window is left";
    EXPECT_FALSE(before.same_as(t)) << "the shell went on";

    // The search did run: stopped at its match, the window shows it.
    t.type(std::string(hot_key) + "lsmI\r");
    // The search by last name starts again from the first record, so it stops at SMITH of ACME
    // CORP, and n moves on to Smithers of BETA.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return shown_value(s, 6) == "ACME CORP"; })) << t.screen_text();
    t.type("n");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return shown_value(s, 6) == "BETA"; })) << t.screen_text();
    t.type("e");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return !shows_window(s) && at_prompt(s, 5); })) << t.screen_text();
}

TEST(ZendaroShell, KeysTypedBeforeTheShellStartsReachIt)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), " 0 \r\n");
    auto t = session.start({ "ADDRESS.DAT" });
    // Typed while the start-up still runs: zendaro reads them with its cursor query's reply.
    t.type("echo typed ahead\r");
    // The command on row 2 and its output on row 3 put the next prompt on row 4; a lost key would
    // change one of the two rows.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 4); })) << t.screen_text();
    EXPECT_EQ(t.text(2, 1, 19), "$ echo typed ahead ");
    EXPECT_EQ(t.text(3, 1, 12), "typed ahead ");
}

TEST(ZendaroShell, LongPasteReachesTheShellWhole)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), " 0 \r\n");
    auto t = start_at_prompt(session);
    t.type("cat > pasted.txt\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.cursor_row() == 3 && s.cursor_column() == 1; }))
        << t.screen_text();
    std::string pasted;
    // About 70 KB in all, far more than the 4096 bytes Linux holds for a terminal's reader, so the
    // paste can only get through in parts as cat takes it up. Each line on its own stays short,
    // which matters because the terminal collects whole lines.
    for (int line = 0; line < 1500; ++line)
        pasted += "line " + std::to_string(line) + " abcdefghijklmnopqrstuvwxyz 0123456789\r";
    t.type(pasted);
    // Ctrl+D at the start of a line is the end of input: cat closes the file and the prompt comes
    // back.
    t.type("\x04");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 25); }, std::chrono::seconds(30)))
        << t.screen_text();
    std::string expected = pasted;
    // Enter is sent as CR, and the terminal's input processing hands it to cat as LF.
    std::replace(expected.begin(), expected.end(), '\r', '\n');
    EXPECT_EQ(file_bytes(session.path("pasted.txt")), expected);
}

TEST(ZendaroShell, BracketedPasteAndTheTitleAreTheShellsProgramsToAskFor)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), four_records());
    auto t = start_at_prompt(session);
    t.type("printf '\\033[?2004h\\033]2;lookup title\\007'; cat -v\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.cursor_row() == 3 && s.cursor_column() == 1; }))
        << t.screen_text();
    // The echoed command holds the sequence only as the text \033, so a real ESC in the output
    // comes from printf by way of the host.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) {
        return s.raw_output().find("\x1b[?2004h") != std::string::npos
            && s.raw_output().find("lookup title") != std::string::npos;
    })) << "passed on to the terminal";
    // The hot key's bytes inside a paste are text of the paste, not the hot key.
    t.type("\x1b[200~pasted\x1b\x01\x1b[201~\r");
    // Row 4 is what cat received: the marks around the paste are passed on, since the program
    // asked for them, and the hot key's bytes lie between them as ^[^A.
    ASSERT_TRUE(t.wait_for_text(4, 1, "^[[200~pasted^[^A^[[201~ ")) << t.screen_text();
    t.type("\x04");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 5); })) << t.screen_text();

    // A paste while the window reads keys is typed into it.
    t.type(hot_key);
    ASSERT_TRUE(t.wait_for(shows_window)) << t.screen_text();
    t.type("c");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.cursor_row() == 6 && s.cursor_column() == 14; }))
        << t.screen_text();
    // The marks around the paste must not end up in the search text, and the CR inside it ends the
    // field as Enter would.
    t.type("\x1b[200~acm\r\x1b[201~");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return shown_value(s, 6) == "ACME CORP"; })) << t.screen_text();
    t.type("e");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return !shows_window(s) && at_prompt(s, 5); })) << t.screen_text();
    t.type("exit\r");
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    auto const output = t.raw_output();
    // The last switch-off is compared with the first switch-on. No program turned the mode off
    // before the shell ended, so the host has to do it, or the user's own shell would be left with
    // it on.
    auto const off = output.rfind("\x1b[?2004l");
    ASSERT_NE(off, std::string::npos) << "switched off at the end";
    EXPECT_GT(off, output.find("\x1b[?2004h"));
}

TEST(ZendaroShell, KeysReachTheProgramAsTheTerminalSentThem)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), " 0 \r\n");
    auto t = start_at_prompt(session);
    t.type("cat -v\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.cursor_row() == 3 && s.cursor_column() == 1; }))
        << t.screen_text();
    // Ctrl+A, Alt+A, Alt+Shift+A, the four arrows, F1, F5, Shift+Up, Ctrl+Right, Delete, then a
    // character code page 437 has and one it lacks.
    t.type("\x01\x1b"
           "a\x1b"
           "A\x1b[A\x1b[B\x1b[C\x1b[D\x1bOP\x1b[15~\x1b[1;2A\x1b[1;5C\x1b[3~\xc3\xa9\xe2\x82\xac\r");
    // What cat -v makes of the input: control bytes with a caret, and bytes above 7Fh as M-
    // followed by the byte less 80h. So C3h A9h is shown as M-CM-), the first of the two UTF-8
    // characters.
    std::string const shown = "^A^[a^[A^[[A^[[B^[[C^[[D^[OP^[[15~^[[1;2A^[[1;5C^[[3~M-CM-)M-bM-^BM-,";
    ASSERT_TRUE(t.wait_for([&](Terminal const& s) { return s.text(4, 1, static_cast<int>(shown.size())) == shown; }))
        << t.screen_text();
    // The terminal's echo differs from cat's line only at the end, where it gives the two
    // characters themselves. The string is longer than 55 bytes but takes up 55 columns.
    std::string const echoed = "^A^[a^[A^[[A^[[B^[[C^[[D^[OP^[[15~^[[1;2A^[[1;5C^[[3~\xc3\xa9\xe2\x82\xac";
    EXPECT_EQ(t.text(3, 1, 55), echoed) << "the echo";
    t.type("\x04");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 5); })) << t.screen_text();
}

TEST(ZendaroShell, ViEditsAFileWithTheArrowKeys)
{
    std::string editor;
    // The first of these found on the machine is used. They differ in their options, so nvi is
    // started without the ones the others get.
    for (auto const* candidate : { "vi", "vim.tiny", "nvi" }) {
        if (std::system((std::string("command -v ") + candidate + " >/dev/null 2>&1").c_str()) == 0) {
            editor = candidate;
            break;
        }
    }
    if (editor.empty())
        GTEST_SKIP() << "no vi, vim.tiny or nvi installed";
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), " 0 \r\n");
    put_file(session.path("notes.txt"), "one\ntwo\nthree\n");
    auto t = start_at_prompt(session);
    // No start-up files and no swap file: only the keys change what it does.
    auto const start = editor == "nvi" ? editor + " notes.txt\r" : editor + " -u NONE -i NONE -n notes.txt\r";
    t.type(start);
    // The cursor is waited for as well as the text: the keys below count from row 1, column 1.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) {
        return s.text(1, 1, 3) == "one" && s.text(3, 1, 5) == "three" && s.cursor_row() == 1 && s.cursor_column() == 1;
    })) << t.screen_text();
    // The window over the editor's own screen, which comes back whole.
    Snapshot const editor_screen(t);
    t.type(hot_key);
    ASSERT_TRUE(t.wait_for(shows_initial_window)) << t.screen_text();
    t.type("e");
    EXPECT_TRUE(restored(editor_screen, t));

    // Two down and one up end on row 2, and two to the right on column 3, the o of "two". An arrow
    // that was lost or misread would leave the cursor elsewhere.
    t.press(e2e::Key::Down, 2);
    t.press(e2e::Key::Up);
    t.press(e2e::Key::Right, 2);
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.cursor_row() == 2 && s.cursor_column() == 3; }))
        << t.screen_text();
    t.type("iX");
    ASSERT_TRUE(t.wait_for_text(2, 1, "twXo")) << t.screen_text();
    t.press(e2e::Key::Escape);
    // Leaving insert mode moves the cursor back from column 4 to column 3. Waiting for that keeps
    // the colon from following ESC so closely that the two are read as one key.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.cursor_row() == 2 && s.cursor_column() == 3; }))
        << t.screen_text();
    t.type(":wq\r");
    // The editor's screen is gone and the shell's back: the command is still on row 2, and the
    // prompt follows on row 3.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 3); })) << t.screen_text();
    EXPECT_EQ(file_bytes(session.path("notes.txt")), "one\ntwXo\nthree\n");
    EXPECT_EQ(t.text(1, 1, 43), std::string(zendaro_banner) + " ") << "the shell's screen is back";
    EXPECT_EQ(t.text(2, 1, 2), "$ ");
}

TEST(ZendaroWindow, FreezesAFloodOfOutputThatCompletesAfterExit)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), four_records());
    auto t = start_at_prompt(session);
    t.type("yes 'flood of output' | head -n 400000; echo flood ended\r");
    // Row 10 filled means the flood is under way before the hot key is sent.
    ASSERT_TRUE(t.wait_for_text(10, 1, "flood of output")) << t.screen_text();
    t.type(hot_key);
    ASSERT_TRUE(t.wait_for(shows_initial_window, 10s)) << t.screen_text();
    EXPECT_EQ(t.find("flood ended"), std::nullopt) << "the window opened before the flood was over";

    // Nothing of the shell's is drawn while the window is up: the terminal receives nothing more.
    auto const written = t.raw_output().size();
    // Expects the wait to time out: any byte sent to the terminal within half a second would end
    // it early and fail the test.
    EXPECT_FALSE(t.wait_for([written](Terminal const& s) { return s.raw_output().size() != written; }, 500ms))
        << "the screen changed under the window";
    // The window still answers.
    t.type("c");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.cursor_row() == 6 && s.cursor_column() == 14; }))
        << t.screen_text();
    t.type("BET\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return shown_value(s, 6) == "BETA"; })) << t.screen_text();
    t.type("e");
    // The rest of the 400,000 lines still has to pass, hence the long limit.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.find("flood ended") && at_prompt(s, 25); }, 60s))
        << t.screen_text();
    // The end must be in order: the last flood line on row 23, the closing echo on row 24 and the
    // prompt on row 25.
    EXPECT_EQ(t.row_text(23).substr(0, 15), "flood of output");
    EXPECT_EQ(t.row_text(24).substr(0, 12), "flood ended ");
}

TEST(ZendaroWindow, OpensOverOutputThatNeverPausesAndCtrlCStillStopsIt)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), four_records());
    auto t = start_at_prompt(session);
    // Numbers, so that every screen differs from the one before.
    t.type("seq 999999999\r");
    // Waits until the last row is in use, so that the whole screen is scrolling.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.text(25, 1, 1) != " "; })) << t.screen_text();
    t.type(hot_key);
    ASSERT_TRUE(t.wait_for(shows_initial_window, 10s)) << t.screen_text();
    auto const written = t.raw_output().size();
    // Row 25 lies below the window, so it shows the output as it stood when the window opened, and
    // a different number there after Exit proves that seq went on.
    auto const last_line = t.row_text(25);
    EXPECT_FALSE(t.wait_for([written](Terminal const& s) { return s.raw_output().size() != written; }, 300ms))
        << "the screen changed under the window";
    t.type("e");
    ASSERT_TRUE(t.wait_for([&last_line](Terminal const& s) { return !shows_window(s) && s.row_text(25) != last_line; }, 10s))
        << "the output goes on after Exit\n"
        << t.screen_text();
    t.press(e2e::Key::CtrlC);
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 25); }, 10s)) << t.screen_text();
}

// Newer kernels let only a privileged program put bytes into a terminal's input (TIOCSTI).
bool typed_input_can_be_given_back()
{
    // The kernel setting does not bind a privileged program.
    if (geteuid() == 0)
        return true;
    std::ifstream setting("/proc/sys/dev/tty/legacy_tiocsti");
    // Stays '1' if the file is not there, as on kernels without the setting, where giving input
    // back is allowed.
    char allowed = '1';
    setting >> allowed;
    return allowed != '0';
}

TEST(ZendaroShell, SecondCopyPrintsItsBannerAtTheCursorAndHooksNothing)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), four_records());
    auto t = start_at_prompt(session);
    ASSERT_TRUE(run_command(t, "echo first", 4)) << t.screen_text();
    // The next command, typed ahead (and echoed as it was typed), reaches the shell after it,
    // where the system lets a program put input back.
    bool const gives_back = typed_input_can_be_given_back();
    t.type(std::string("printf 'typed '; zendaro ADDRESS.DAT; echo status $?\r") + (gives_back ? "echo ahead\r" : ""));
    // Without the typed-ahead line the rows are fixed: command on 4, banner on 5, status on 6,
    // prompt on 7.
    ASSERT_TRUE(t.wait_for([gives_back](Terminal const& s) {
        if (!gives_back)
            return at_prompt(s, 7);
        // The typed-ahead command was echoed before the shell read it, so its output follows
        // straight after the prompt, as "$ ahead". Where that lands depends on when the echo came,
        // so the row is looked up and the next prompt expected one below.
        auto ahead = s.find("$ ahead ");
        return ahead && at_prompt(s, ahead->first + 1);
    })) << t.screen_text();
    auto banner = t.find("typed " + std::string(zendaro_banner) + " ");
    ASSERT_TRUE(banner) << t.screen_text();
    // The banner follows "typed " on the same row: a second copy writes at the cursor and does not
    // clear the screen or go to row 1 as the first one does.
    EXPECT_EQ(banner->second, 1);
    EXPECT_EQ(t.text(banner->first + 1, 1, 9), "status 0 ");
    EXPECT_EQ(session.machines().size(), 1u) << "the one machine";

    // A second copy whose file does not exist says so and is not kept either.
    ASSERT_TRUE(run_command(t, "clear", 1)) << t.screen_text();
    t.type("zendaro nosuch.dat; echo status $?\r");
    // From the top: the command, an empty row, the error, the status and the prompt on row 5.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 5); })) << t.screen_text();
    EXPECT_EQ(t.text(2, 1, 2), "  ");
    EXPECT_EQ(t.text(3, 1, 30), ">>> ERROR! FILE NOT FOUND <<< ");
    EXPECT_EQ(t.text(4, 1, 9), "status 1 ");

    // Only the first copy answers, once.
    Snapshot const before(t);
    t.type(hot_key);
    ASSERT_TRUE(t.wait_for(shows_initial_window)) << t.screen_text();
    t.type("e");
    EXPECT_TRUE(restored(before, t));
    // The quiet spell after Exit gives another copy, had one stayed resident, time to answer the
    // same hot key.
    EXPECT_FALSE(t.wait_for(shows_window, 300ms)) << "a second window opened";
    t.type("echo alive\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 7); })) << t.screen_text();
    EXPECT_EQ(t.text(6, 1, 6), "alive ");
}

TEST(ZendaroShell, CopiesAreKeptUntilThePcsMemoryIsFullAndTheFirstStillAnswers)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), four_records());
    auto t = start_at_prompt(session);
    // Sixty copies are more than the memory holds, so the last ones are refused. The redirection
    // covers the whole loop, and errors.txt staying empty shows that the refusal goes to standard
    // output.
    t.type("i=0; while [ $i -lt 60 ]; do zendaro ADDRESS.DAT; i=$((i+1)); done 2>errors.txt; echo loop ended\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 25); }, std::chrono::seconds(60)))
        << t.screen_text();
    EXPECT_EQ(t.text(24, 1, 11), "loop ended ");
    // The message has 35 characters and the 36th cell is blank. It stands right above the loop's
    // closing line, so the last copy was refused.
    EXPECT_EQ(t.text(23, 1, 36), "Unable To Allocate Memory - ending! ") << t.screen_text();
    EXPECT_EQ(file_bytes(session.path("errors.txt")), "");

    // Nothing more is kept: the next copy is refused the same way.
    t.type("clear; zendaro ADDRESS.DAT; echo status $?\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 3); })) << t.screen_text();
    EXPECT_EQ(t.text(1, 1, 36), "Unable To Allocate Memory - ending! ");
    EXPECT_EQ(t.text(2, 1, 9), "status 1 ");

    Snapshot const before(t);
    t.type(hot_key);
    ASSERT_TRUE(t.wait_for(shows_initial_window)) << t.screen_text();
    // A whole search, not just the window opening, shows that the first copy's own data came
    // through the refusals unharmed.
    t.type("cacm\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return shown_value(s, 6) == "ACME CORP"; })) << t.screen_text();
    t.type("e");
    EXPECT_TRUE(restored(before, t));
    t.type("exit\r");
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    // `exit` without a number passes on the status of the last command, here the echo's 0 and not
    // the refused copy's 1.
    EXPECT_EQ(t.exit_status(), 0);
}

TEST(ZendaroShell, CursorIsThePcsUnderlineAndHiddenWhenTheProgramHidesIt)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), " 0 \r\n");
    auto t = start_at_prompt(session);
    EXPECT_EQ(t.cursor_shape(), pc::CursorShape::Underline) << "the PC's lines 6-7";
    t.type("printf '\\033[?25l'\r");
    // The prompt is back on row 3 and the cursor is still hidden: the host must not show it again
    // just because the program has ended.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.text(3, 1, 2) == "$ " && !s.cursor_visible(); }))
        << t.screen_text();
    t.type("printf '\\033[?25h'\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) {
        return at_prompt(s, 4) && s.cursor_visible() && s.cursor_shape() == pc::CursorShape::Underline;
    })) << t.screen_text();
}

TEST(ZendaroShell, AProgramsBarCursorShowsExceptWhileTheWindowEdits)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), " 0 \r\n");
    auto t = start_at_prompt(session);
    // The sequence for a blinking bar.
    t.type("printf '\\033[5 q'\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 3) && s.cursor_shape() == pc::CursorShape::Bar; }))
        << t.screen_text();
    t.type(hot_key);
    ASSERT_TRUE(t.wait_for(shows_initial_window)) << t.screen_text();
    // Editing a field brings in the PC's underline for as long as the field is being typed.
    t.type("c");
    EXPECT_TRUE(t.wait_for([](Terminal const& s) { return s.cursor_shape() == pc::CursorShape::Underline; }))
        << "the search field's own cursor";
    t.type("\r");
    t.type("e");
    // Enter leaves the field and e the window; the shape the program chose must come back with the
    // screen.
    EXPECT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 3) && s.cursor_shape() == pc::CursorShape::Bar; }));
    t.type("exit\r");
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
}

TEST(ZendaroWindow, TextWithoutACodePageByteIsShownAgainAfterTheWindow)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), " 0 \r\n");
    auto t = start_at_prompt(session);
    // The two newlines at the start put the text on row 5, among the rows the window covers; the
    // prompt then comes on row 6.
    t.type("printf '\\n\\n  caf\\303\\251 \\342\\202\\254 \\344\\270\\255\\346\\226\\207 \\316\\273x\\n'\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 6); })) << t.screen_text();
    // The Chinese characters take two columns each, which makes sixteen in all. The string
    // compared is longer in bytes.
    EXPECT_EQ(t.text(5, 1, 16), "  café € 中文 λx");
    Snapshot const before(t);
    t.type(hot_key);
    ASSERT_TRUE(t.wait_for(shows_initial_window)) << t.screen_text();
    t.type("e");
    EXPECT_TRUE(restored(before, t));
    EXPECT_EQ(t.text(5, 1, 16), "  café € 中文 λx");
}

TEST(ZendaroShell, TheShellsExitEndsTheHostWithItsStatusAndGivesTheTerminalBack)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), " 0 \r\n");
    auto t = start_at_prompt(session);
    ASSERT_EQ(session.machines().size(), 1u);
    // Leaves the cursor hidden, so that its being visible after the exit is the host's doing.
    t.type("printf '\\033[?25l'; echo hidden\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return !s.cursor_visible() && s.text(4, 1, 2) == "$ "; }))
        << t.screen_text();
    t.type("exit 7\r");
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    EXPECT_EQ(t.exit_status(), 7);
    EXPECT_TRUE(t.cooked_mode());
    EXPECT_TRUE(t.cursor_visible());
    // The exit stands on row 4. The user's own prompt goes on the row after it, not over the old
    // screen and not at the terminal's foot.
    EXPECT_EQ(t.cursor_row(), 5) << "below the last row in use";
    EXPECT_EQ(t.cursor_column(), 1);
    EXPECT_EQ(t.text(4, 1, 8), "$ exit 7");
    EXPECT_TRUE(session.machines().empty()) << "the mapping is removed";
}

TEST(ZendaroShell, ExitFromTheLastRowLeavesTheCursorOnANewLineBelowIt)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), " 0 \r\n");
    auto t = start_at_prompt(session);
    // Thirty lines scroll the screen, so the prompt is on row 25 and there is no free row below
    // it.
    ASSERT_TRUE(run_command(t, "seq 30", 25)) << t.screen_text();
    t.type("exit 3\r");
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    EXPECT_EQ(t.exit_status(), 3);
    // The screen has moved up by exactly one row to make room for the new line; the row left at
    // the bottom is blank.
    EXPECT_EQ(t.text(24, 1, 8), "$ exit 3") << t.screen_text();
    EXPECT_EQ(t.row_text(25), std::string(80, ' '));
    EXPECT_EQ(t.cursor_row(), 25);
    EXPECT_EQ(t.cursor_column(), 1);
    EXPECT_TRUE(t.cooked_mode());
}

TEST(ZendaroShell, ShellThatCannotStartEndsTheHostWithItsReasonLeftInView)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), " 0 \r\n");
    auto options = session.options({ { "PC_SHELL", "/nonexistent/shell" } });
    auto t = session.start({ "ADDRESS.DAT" }, options);
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    // The status shells give for a command that cannot be found.
    EXPECT_EQ(t.exit_status(), 127);
    EXPECT_EQ(t.text(1, 1, 43), std::string(zendaro_banner) + " ");
    std::string const reason = "cannot start /nonexistent/shell: No such file or directory";
    // One cell more than the reason is read, to show that nothing follows it.
    EXPECT_EQ(t.text(3, 1, static_cast<int>(reason.size()) + 1), reason + " ") << t.screen_text();
    EXPECT_EQ(t.cursor_row(), 4) << "below the reason, where the next prompt goes";
    EXPECT_EQ(t.cursor_column(), 1);
    EXPECT_TRUE(t.cooked_mode());
    EXPECT_TRUE(session.machines().empty());
}

TEST(ZendaroShell, HangUpAndTerminateEndTheHostAndRemoveItsMachineWithOrWithoutTheWindow)
{
    for (bool window : { false, true }) {
        // The status expected is the same for both signals: the host hangs its shell up in either
        // case, and passes on 128 plus SIGHUP, which is 129, even when it was itself sent SIGTERM.
        for (int signal : { SIGHUP, SIGTERM }) {
            auto const name = std::string(strsignal(signal)) + (window ? " with the window up" : "");
            ZendaroSession session;
            put_file(session.path("ADDRESS.DAT"), " 0 \r\n");
            auto t = start_at_prompt(session);
            ASSERT_EQ(session.machines().size(), 1u);
            ASSERT_TRUE(run_command(t, "echo under the window", 4)) << t.screen_text();
            // Taken before the window opens, so that it holds the cells the window will cover.
            std::string const shown = t.screen_text();
            if (window) {
                t.type(hot_key);
                ASSERT_TRUE(t.wait_for(shows_initial_window)) << t.screen_text();
            }
            ::kill(t.pid(), signal);
            ASSERT_TRUE(t.wait_for_exit()) << name << "\n" << t.screen_text();
            // The terminal is given back with the cells under the window, not the window.
            EXPECT_EQ(t.screen_text(), shown) << name;
            // The shell's status: it was hung up.
            EXPECT_EQ(t.exit_status(), 128 + SIGHUP) << name << "\n" << t.screen_text();
            EXPECT_TRUE(t.cooked_mode()) << name;
            EXPECT_TRUE(t.cursor_visible()) << name;
            EXPECT_TRUE(session.machines().empty()) << name;
        }
    }
}

TEST(ZendaroShell, MachineLeftByAKilledHostIsIgnoredByTheNextStart)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), four_records());
    // Declared outside the block, as the path must outlive the first terminal, which is gone
    // before the second starts.
    std::string machine;
    {
        auto t = start_at_prompt(session);
        ASSERT_TRUE(run_command(t, "echo \"[$PC_MACHINE]\"", 4)) << t.screen_text();
        auto line = t.row_text(3);
        // The brackets mark where the path ends in a row padded with blanks: in "[abc]" the
        // closing one is at 4, and three characters from offset 1 give abc.
        machine = line.substr(1, line.find(']') - 1);
        // Checks that a real path was read, one that begins with the session's runtime directory,
        // before the rest of the test relies on it.
        ASSERT_EQ(machine.rfind(session.runtime.path().string(), 0), 0u) << line;
        ::kill(t.pid(), SIGKILL);
        ASSERT_TRUE(t.wait_for_exit());
    }
    // SIGKILL cannot be caught, so the host had no chance to remove its machine. The test needs it
    // to be left over.
    ASSERT_TRUE(std::filesystem::exists(machine));

    // Started again from a shell that still names the old machine.
    auto t = session.start({ "ADDRESS.DAT" }, session.options({ { "PC_MACHINE", machine } }));
    // With PC_MACHINE set, this start could pass for a second copy inside a running host. The
    // banner on row 1 with a prompt below it shows that it became a host of its own.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 2); })) << t.screen_text();
    EXPECT_EQ(t.text(1, 1, 43), std::string(zendaro_banner) + " ");
    EXPECT_FALSE(std::filesystem::exists(machine)) << "the dead machine is removed";
    t.type(hot_key);
    ASSERT_TRUE(t.wait_for(shows_initial_window)) << t.screen_text();
    t.type("e");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return !shows_window(s); })) << t.screen_text();
    t.type("exit\r");
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    EXPECT_EQ(t.exit_status(), 0);
}

} // namespace
