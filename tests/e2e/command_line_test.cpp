// The programs' options, run as a shell runs them: what they write where, and their status.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

struct Result {
    int status;
    std::string out;
};

// Runs `command` through the shell, standard error into standard output when `both`.
Result run(std::string const& command, bool both = false)
{
    std::string out;
    FILE* pipe = popen((command + (both ? " 2>&1" : " 2>/dev/null") + " </dev/null").c_str(), "r");
    std::array<char, 4096> buffer {};
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        out.append(buffer.data(), n);
    int status = pclose(pipe);
    return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, out };
}

TEST(CommandLine, BothProgramsAnswerHelpAndVersionOnStandardOutput)
{
    for (std::string program : { "address", "zendaro" }) {
        auto const path = std::string(PROJECT_BINARY_DIR) + "/" + program;
        auto help = run(path + " --help");
        EXPECT_EQ(help.status, 0) << program;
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

} // namespace
