// The programs' options, run as a shell runs them: what they write where, and their status.

#include "manager_session.h"
#include "support/scratch_directory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

using namespace testing_support;

struct Result {
    // The exit code, or -1 when the command did not exit normally.
    int status;
    std::string out;
};

// Runs `command` through the shell, standard error into standard output when `both`.
Result run(std::string const& command, bool both = false)
{
    std::string out;
    // Input comes from /dev/null, so a program that tries to read gets end of file instead of
    // holding up the test.
    FILE* pipe = popen((command + (both ? " 2>&1" : " 2>/dev/null") + " </dev/null").c_str(), "r");
    std::array<char, 4096> buffer {};
    // Reads to the end of the output before pclose, so the command is not cut off while it still
    // writes. Appending by count keeps zero bytes.
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        out.append(buffer.data(), n);
    int status = pclose(pipe);
    // The exit code is defined only after a normal exit. A command ended by a signal gives -1,
    // which matches no expected status.
    return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, out };
}

TEST(CommandLine, BothProgramsAnswerHelpAndVersionOnStandardOutput)
{
    for (std::string program : { "address", "zendaro" }) {
        auto const path = std::string(PROJECT_BINARY_DIR) + "/" + program;
        auto help = run(path + " --help");
        EXPECT_EQ(help.status, 0) << program;
        // A search by rfind from position 0 can match only at the very start, so this tests the
        // beginning of the text.
        EXPECT_EQ(help.out.rfind("Usage: " + program + " FILE\n", 0), 0u) << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
        auto version = run(path + " --version");
        EXPECT_EQ(version.status, 0) << program;
        EXPECT_EQ(version.out, program + " (ZENDARO! address book) 1.0.0\n");
        auto unknown = run(path + " --no-such-option", true);
        EXPECT_EQ(unknown.status, 2) << program;
        EXPECT_NE(unknown.out.find("unknown option --no-such-option"), std::string::npos) << unknown.out;
    }
}

// An import is refused while a manager has the book open, and goes in once it has ended; the
// manager's screen is not disturbed.
TEST(CommandLine, AnImportIsRefusedWhileAManagerHasTheBookAndGoesInOnceItEnds)
{
    ScratchDirectory directory;
    auto const original = file_bytes(PROJECT_SOURCE_DIR "/data/sample.dat");
    // The file is created in lower case, but the manager and the import are both given BOOK.DAT.
    // Both have to find this file whatever the case, or the import would not meet the open book.
    put_file(directory / "book.dat", original);
    put_file(directory / "new.csv", "Company,Last Name\r\nAcme,Smith\r\n");
    auto const import = std::string(PROJECT_BINARY_DIR) + "/address --import " + (directory / "new.csv") + " "
        + (directory / "BOOK.DAT");

    auto manager = start_manager(directory.path(), { "BOOK.DAT" });
    // The import may start only when the manager has reached its menu; any sooner, it might get to
    // the book first.
    ASSERT_TRUE(wait_for_main_menu(manager)) << manager.screen_text();
    auto refused = run(import, true);
    EXPECT_EQ(refused.status, 1);
    // Both streams are captured, so the exact match also shows that nothing else was written.
    EXPECT_EQ(refused.out, "ERROR! FILE ALREADY OPEN!\n");
    EXPECT_EQ(file_bytes(directory / "book.dat"), original);
    EXPECT_TRUE(wait_for_main_menu(manager)) << manager.screen_text();
    manager.type("X\r");
    ASSERT_TRUE(manager.wait_for_exit()) << manager.screen_text();

    auto taken = run(import, true);
    EXPECT_EQ(taken.status, 0) << taken.out;
    EXPECT_NE(taken.out.find("1 record added"), std::string::npos) << taken.out;
    auto const book = file_bytes(directory / "book.dat");
    // The count line is six bytes long: blank, two digits, blank, CR LF.
    EXPECT_EQ(book.substr(0, 6), " 26 \r\n");
    // The count has two digits before and after, 25 and 26, so the old records keep their places
    // and the new one starts at the old size. Its values are in upper case, and each remaining
    // field is an empty line.
    EXPECT_EQ(book.substr(original.size()), "ACME\r\nSMITH\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
}

} // namespace
