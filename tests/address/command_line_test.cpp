/*
 * Feeds a table of argument lists to the command-line parser and compares the action, the dry-run
 * flag and the book's name with each row. The name is not read from the parsed line directly:
 * book_name builds it from that line and the same argv that was parsed. Each failure message
 * starts with the row's arguments, which tells the rows apart.
 */
#include "address/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using address::CommandLine;
using Action = CommandLine::Action;

TEST(CommandLine, OptionsComeFirstAndTheRestIsTheBooksName)
{
    struct Case {
        std::vector<char const*> arguments;
        Action action;
        std::string name;
        bool dry_run;
    };
    // Option reading stops at the first word of the name or at `--`, so `book.dat --help` is a
    // name of two words. --dry-run is the exception: with --import it counts before the option,
    // before its file or after the name.
    Case const cases[] = {
        { { "my", "book.dat" }, Action::Manage, "my book.dat", false },
        { {}, Action::Manage, "", false },
        { { "--help" }, Action::Help, "", false },
        { { "--version", "x" }, Action::Version, "", false },
        { { "--export", "csv", "my", "book.dat" }, Action::Export, "my book.dat", false },
        { { "--import", "a.vcf", "--dry-run", "book.dat" }, Action::Import, "book.dat", true },
        { { "--dry-run", "--import", "a.vcf", "book.dat" }, Action::Import, "book.dat", true },
        { { "--import", "--dry-run", "a.vcf", "book.dat" }, Action::Import, "book.dat", true },
        { { "--import", "a.vcf", "book.dat", "--dry-run" }, Action::Import, "book.dat", true },
        { { "--", "--help" }, Action::Manage, "--help", false },
        { { "book.dat", "--help" }, Action::Manage, "book.dat --help", false },
        { { "--export", "pdf", "book.dat" }, Action::Usage, "", false },
        { { "--export", "csv" }, Action::Usage, "", false },
        { { "--import" }, Action::Usage, "", false },
        { { "--dry-run", "book.dat" }, Action::Usage, "", false },
        { { "--frobnicate" }, Action::Usage, "", false },
    };
    for (auto const& c : cases) {
        // argv[0] is the program's own name, so the row's arguments start at index 1.
        std::vector<char const*> argv { "address" };
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        auto line = address::parse_command_line(static_cast<int>(argv.size()), argv.data());
        std::string what;
        for (auto const* argument : c.arguments)
            what += std::string(argument) + " ";
        EXPECT_EQ(line.action, c.action) << what << line.problem;
        if (c.action == Action::Usage) {
            EXPECT_FALSE(line.problem.empty()) << what;
            continue;
        }
        // `--version x` leaves a word behind that names no book.
        if (c.action != Action::Help && c.action != Action::Version) {
            EXPECT_EQ(address::book_name(line, argv.data()), c.name) << what;
        }
        EXPECT_EQ(line.dry_run, c.dry_run) << what;
    }
}

} // namespace
