#pragma once

// The manager's command line: the database file's name, the whole line as DOS gives it, unless it
// starts with one of the options for the command-line work (help, version, export, import).

#include <cstdint>
#include <string>
#include <string_view>

namespace address {

struct CommandLine {
    enum class Action : uint8_t {
        Manage, // the full-screen manager on the book
        Help,
        Version,
        Export,
        Import,
        Usage, // not a command line the program takes: `problem` says why
    };
    Action action { Action::Manage };
    std::string format; // --export's
    std::string source; // --import's
    bool dry_run { false };
    // The book's name is arguments name_first..name_end - 1, joined as the manager joins them.
    int name_first { 1 };
    int name_end { 1 };
    std::string problem;
};

// Options count only at the start, and "--" ends them, so that any name can still be given.
CommandLine parse_command_line(int argc, char const* const* argv);

// The book's name in `line`, as the manager takes a whole command line (command_line_name).
std::string book_name(CommandLine const& line, char const* const* argv);

// What --help writes: the usage lines and the options.
std::string_view usage_text();
// What --version writes.
std::string version_text();

} // namespace address
