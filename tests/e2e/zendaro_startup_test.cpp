// Starting the resident lookup from a shell: the database file test and its messages, a name
// that installs anyway, and what is refused before anything starts.

#include "zendaro_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using e2e::Terminal;
using namespace testing_support;

// What the shell had shown before the command ran: the cursor on row 3.
constexpr std::string_view typed_command = "$ ls\r\nADDRESS.DAT\r\n";

TEST(ZendaroStartup, FileTestMessagesEndTheProgramAfterAnEmptyLine)
{
    struct Case {
        std::string name; // empty: no argument at all
        std::string message;
    };
    Case const cases[] = {
        { "nosuch.dat", ">>> ERROR! FILE NOT FOUND <<<" },
        { "nodir/ADDRESS.DAT", ">>> ERROR! PATH NOT FOUND <<<" },
        { "D:ADDRESS.DAT", ">>> ERROR! DEVICE NOT AVAILABLE <<<" },
        { "D:\\ADDRESS.DAT", ">>> ERROR! DEVICE NOT AVAILABLE <<<" },
        { "", ">>> ERROR! PATH NOT FOUND <<<" },
    };
    for (auto const& c : cases) {
        ZendaroSession session;
        put_file(session.path("ADDRESS.DAT"), " 0 \r\n");
        auto options = session.options();
        options.initial_output = typed_command;
        auto t = session.start(c.name.empty() ? std::vector<std::string> {} : std::vector<std::string> { c.name }, options);
        ASSERT_TRUE(t.wait_for_exit()) << c.name << "\n" << t.screen_text();
        EXPECT_EQ(t.exit_status(), 1) << c.name;
        EXPECT_EQ(t.row_text(3), std::string(80, ' ')) << c.name << "\n" << t.screen_text();
        EXPECT_EQ(t.text(4, 1, static_cast<int>(c.message.size()) + 1), c.message + " ")
            << c.name << "\n" << t.screen_text();
        for (int column = 1; column <= static_cast<int>(c.message.size()); ++column) {
            ASSERT_EQ(e2e::pc_attribute(t.cell(4, column)), 0x07)
                << c.name << ": the terminal's normal text, column " << column;
        }
        EXPECT_EQ(t.bells(), 1) << c.name;
        EXPECT_EQ(t.cursor_row(), 5) << c.name;
        EXPECT_EQ(t.cursor_column(), 1) << c.name;
        EXPECT_EQ(t.text(1, 1, 4), "$ ls") << c.name << ": what was above stays";
        EXPECT_TRUE(t.cooked_mode()) << c.name;
        EXPECT_TRUE(session.machines().empty()) << c.name << ": nothing left behind";
    }
}

// Standard output redirected: the start-up's lines go to the file, exactly, and the bell (the
// BIOS's) still rings on the terminal; resident, the banner is on the screen with the shell's
// prompt below it and only the line end in the file.
TEST(ZendaroStartup, TheFirstCopysLinesGoWhereStandardOutputIsRedirected)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), " 0 \r\n");
    auto failing = Terminal({ "/bin/sh", "-c", "zendaro nosuch.dat > out.txt; echo status $?" }, session.options());
    ASSERT_TRUE(failing.wait_for_exit()) << failing.screen_text();
    EXPECT_EQ(file_bytes(session.path("out.txt")), "\r\n>>> ERROR! FILE NOT FOUND <<<\r\n");
    EXPECT_EQ(failing.bells(), 1);
    EXPECT_EQ(failing.find(">>>"), std::nullopt) << failing.screen_text();
    EXPECT_TRUE(failing.find("status 1")) << failing.screen_text();

    auto resident = Terminal({ "/bin/sh", "-c", "zendaro ADDRESS.DAT > out.txt" }, session.options());
    ASSERT_TRUE(resident.wait_for([](Terminal const& s) { return at_prompt(s, 2); })) << resident.screen_text();
    EXPECT_EQ(resident.text(1, 1, 43), std::string(zendaro_banner) + " ");
    EXPECT_EQ(e2e::pc_attribute(resident.cell(1, 1)), 0x07);
    EXPECT_EQ(file_bytes(session.path("out.txt")), "\r\n");
    EXPECT_EQ(resident.bells(), 0);
    resident.type("exit\r");
    ASSERT_TRUE(resident.wait_for_exit()) << resident.screen_text();
    EXPECT_EQ(resident.exit_status(), 0);
}

// A copy started inside the hosted shell rings the bell before its message, redirected or not.
TEST(ZendaroStartup, ASecondCopyWhoseFileFailsRingsTheBell)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), " 0 \r\n");
    auto t = session.start({ "ADDRESS.DAT" });
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 2); })) << t.screen_text();
    t.type("zendaro nosuch.dat\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 5); })) << t.screen_text();
    EXPECT_EQ(t.text(4, 1, 30), ">>> ERROR! FILE NOT FOUND <<< ");
    EXPECT_EQ(e2e::pc_attribute(t.cell(4, 1)), 0x07);
    EXPECT_EQ(t.bells(), 1);

    t.type("zendaro nosuch.dat > out.txt\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 6); })) << t.screen_text();
    EXPECT_EQ(t.bells(), 2);
    EXPECT_EQ(file_bytes(session.path("out.txt")), "\r\n>>> ERROR! FILE NOT FOUND <<<\r\n");
    t.type("exit\r");
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
}

TEST(ZendaroStartup, ADirectoryNameInstallsAnyway)
{
    // A directory is refused by DOS with access denied, which the start-up lets through.
    ZendaroSession session;
    // The name exists but cannot be read as a file, which sets this case apart from the four
    // messages above: the banner and the prompt must still come.
    std::filesystem::create_directory(session.path("FILES"));
    auto t = session.start({ "FILES" });
    ASSERT_TRUE(t.wait_for_text(1, 1, zendaro_banner)) << t.screen_text();
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 2); })) << t.screen_text();
    EXPECT_TRUE(t.running());
    // The machine's file exists while the host runs, the counterpart of the empty list expected
    // after a refused start.
    EXPECT_EQ(session.machines().size(), 1u);
    t.type("exit\r");
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    EXPECT_EQ(t.exit_status(), 0);
}

TEST(ZendaroStartup, ANameWithBlanksIsTheWholeCommandTail)
{
    ZendaroSession session;
    // Two blanks in the file's name tell the cases apart: joined arguments give "MY FILE.DAT" with
    // one blank, while the single argument keeps both and finds the file.
    put_file(session.path("MY  FILE.DAT"), " 0 \r\n");
    // Each argument joined by one blank: "MY" and "FILE.DAT" name a file that is not there.
    auto t = session.start({ "MY", "FILE.DAT" });
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    EXPECT_TRUE(t.find(">>> ERROR! FILE NOT FOUND <<<")) << t.screen_text();

    auto quoted = session.start({ "MY  FILE.DAT" });
    EXPECT_TRUE(quoted.wait_for_text(1, 1, zendaro_banner)) << quoted.screen_text();
    EXPECT_TRUE(quoted.running());
}

TEST(ZendaroStartup, CommandLineLongerThanADosTailIsRefusedBeforeStarting)
{
    ZendaroSession session;
    auto program = e2e::built_program("zendaro");
    // The tail is a blank and the name: 125 characters of name fill its 126.
    auto longest = std::string(125, 'N');
    // Run without a terminal, an accepted length shows itself by the complaint of the next check,
    // so nothing has to be installed to test the limit.
    auto fits = run_without_terminal({ program, longest }, session.directory.path().string());
    EXPECT_EQ(fits.errors, "zendaro: the standard input and output must be a terminal.\n")
        << "a name that fits goes on to the terminal check";

    // 126 characters is one too many. In the second case each argument would fit alone, but joined
    // by a blank they make 100 + 1 + 30 = 131, so the limit has to apply to the whole tail.
    for (auto const& arguments : { std::vector<std::string> { std::string(126, 'N') },
             std::vector<std::string> { std::string(100, 'N'), std::string(30, 'M') } }) {
        // The program's path comes first because run_without_terminal executes the first element
        // and passes the whole list as argv.
        std::vector<std::string> argv { program };
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto run = run_without_terminal(argv, session.directory.path().string());
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, "zendaro: the command line is longer than the 125 characters a DOS program is given.\n");
    }

    // In a terminal too, the terminal is left untouched.
    auto t = session.start({ std::string(200, 'N') });
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    EXPECT_NE(t.exit_status(), 0);
    EXPECT_EQ(t.text(1, 1, 26), "zendaro: the command line ");
    // The message has 83 characters, so at 80 columns it ends on row 2 and row 3 must be blank.
    EXPECT_EQ(t.row_text(3), std::string(80, ' ')) << "one line, wrapped once by the terminal";
    EXPECT_EQ(t.bells(), 0);
    EXPECT_TRUE(session.machines().empty());
}

TEST(ZendaroStartup, RefusesWithoutATerminalOrWithOneSmallerThanItsWindow)
{
    ZendaroSession session;
    put_file(session.path("ADDRESS.DAT"), " 0 \r\n");
    auto run = run_without_terminal({ e2e::built_program("zendaro"), "ADDRESS.DAT" }, session.directory.path().string());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "zendaro: the standard input and output must be a terminal.\n");

    struct Size {
        int rows;
        int columns;
    };
    for (auto size : { Size { 17, 80 }, Size { 25, 47 }, Size { 12, 40 } }) {
        auto options = session.options();
        options.rows = size.rows;
        options.columns = size.columns;
        auto t = session.start({ "ADDRESS.DAT" }, options);
        ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
        EXPECT_EQ(t.exit_status(), 1);
        std::string const message = "zendaro: the terminal must be at least 48 columns by 18 rows (it is "
            + std::to_string(size.columns) + "x" + std::to_string(size.rows) + ").";
        auto shown = t.row_text(1) + t.row_text(2);
        EXPECT_EQ(shown.substr(0, message.size()), message) << t.screen_text();
        EXPECT_TRUE(t.cooked_mode());
        EXPECT_TRUE(session.machines().empty());
    }
}

} // namespace
