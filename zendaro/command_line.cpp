/*
 * Decides from the first argument alone whether the program starts. A status in the result means
 * the answer is already printed and the run is over; an empty result means start-up goes on with
 * the file name beginning at name_first.
 */
#include "zendaro/command_line.h"

#include <cstdio>
#include <string_view>

namespace zendaro {

namespace {

constexpr int usage_exit_code = 2;

constexpr char const* usage = "Usage: zendaro FILE\n"
                              "The resident lookup of the address book FILE (the rest of the command line):\n"
                              "it runs your shell on the PC's screen, and Ctrl+Alt+A opens the lookup window\n"
                              "over any program there. Started again inside that shell, it shows its banner\n"
                              "and ends; the first copy goes on answering the hot key.\n"
                              "\n"
                              "  --help      show this help and end\n"
                              "  --version   show the version and end\n"
                              "  --          the rest is FILE, even where it starts with --\n";

} // namespace

std::optional<int> answer_options(int argc, char const* const* argv, int& name_first)
{
    name_first = 1;
    // With no arguments name_first stays 1, equal to argc, so the caller joins an empty name and
    // still starts.
    if (argc < 2)
        return std::nullopt;
    std::string_view const first = argv[1];
    if (first == "--help") {
        std::fputs(usage, stdout);
        return 0;
    }
    if (first == "--version") {
        std::fputs("zendaro (ZENDARO! address book) " ADDRESS_BOOK_VERSION "\n", stdout);
        return 0;
    }
    if (first == "--") {
        name_first = 2;
        return std::nullopt;
    }
    // Tested after the bare "--", which would match too. A single dash is no option: "-BOOK.DAT"
    // is taken as a file name.
    if (first.starts_with("--")) {
        std::fprintf(stderr, "zendaro: unknown option %s\nTry 'zendaro --help' for more.\n", argv[1]);
        return usage_exit_code;
    }
    return std::nullopt;
}

} // namespace zendaro
