/*
 * Turns the program's arguments into a CommandLine that says which action to run and which
 * arguments name the book. parse_command_line reads leading options first, then records the
 * remaining words as an index range instead of a joined name. book_name later builds the name from
 * that range, so it needs the same argv that was parsed. Help and version return at once, and a
 * bad line comes back as the Usage action with its problem text.
 */
#include "address/command_line.h"

#include "address/console/text_rules.h"

namespace address {

namespace {

constexpr std::string_view usage = "Usage: address FILE\n"
                                   "       address --export vcard|csv FILE\n"
                                   "       address --import [--dry-run] SOURCE FILE\n"
                                   "The address book manager on the database file FILE (the rest of the command line).\n"
                                   "\n"
                                   "  --export vcard|csv   write the book FILE to standard output as vCards (3.0)\n"
                                   "                       or as CSV with a header row, both in UTF-8\n"
                                   "  --import SOURCE      add the records of SOURCE (vCards of version 2.1, 3.0 or\n"
                                   "                       4.0, or CSV with a header row; - for standard input) to\n"
                                   "                       the book FILE, each field as the add screen stores it\n"
                                   "  --dry-run            with --import: report what would change, write nothing\n"
                                   "  --help               show this help and end\n"
                                   "  --version            show the version and end\n"
                                   "  --                   the rest is FILE, even where it starts with --\n";

} // namespace

CommandLine parse_command_line(int argc, char const* const* argv)
{
    CommandLine line;
    auto usage_problem = [&line](std::string problem) {
        line.action = CommandLine::Action::Usage;
        line.problem = std::move(problem);
        return line;
    };
    int i = 1;
    bool options_ended = false;
    // Steps i onto the option's value, so the loop's own ++i then moves past it. The value is
    // taken as it stands, even if it starts with "--".
    auto option_value = [&](std::string& value) {
        if (i + 1 >= argc)
            return false;
        value = argv[++i];
        return true;
    };
    // After "--" the increment still runs before options_ended is tested, so i ends on the first
    // word of the name.
    for (; i < argc && !options_ended; ++i) {
        std::string_view const word = argv[i];
        if (!word.starts_with("--"))
            break;
        if (word == "--") {
            options_ended = true;
        } else if (word == "--help") {
            line.action = CommandLine::Action::Help;
            return line;
        } else if (word == "--version") {
            line.action = CommandLine::Action::Version;
            return line;
        } else if (word == "--export" && line.action == CommandLine::Action::Manage) {
            // Only one action is taken: a second --export or --import no longer finds Manage here
            // and ends as an unknown option.
            line.action = CommandLine::Action::Export;
            if (!option_value(line.format))
                return usage_problem("--export needs a format, vcard or csv");
            if (line.format != "vcard" && line.format != "csv")
                return usage_problem("--export writes vcard or csv, not " + line.format);
        } else if (word == "--import" && line.action == CommandLine::Action::Manage) {
            line.action = CommandLine::Action::Import;
            // The usage line's own order: --import --dry-run SOURCE FILE.
            if (i + 1 < argc && std::string_view(argv[i + 1]) == "--dry-run") {
                line.dry_run = true;
                ++i;
            }
            if (!option_value(line.source))
                return usage_problem("--import needs the file to import");
        } else if (word == "--dry-run") {
            line.dry_run = true;
        } else {
            return usage_problem("unknown option " + std::string(word));
        }
    }
    // For "address --export csv MY BOOK" the range is 3 to 5, that is argv[3] and argv[4].
    line.name_first = i;
    line.name_end = argc;
    // A dry run asked for after the names, as it often is.
    if (!options_ended && line.name_end > line.name_first && std::string_view(argv[line.name_end - 1]) == "--dry-run") {
        line.dry_run = true;
        --line.name_end;
    }
    // Checked only after the loop, because --dry-run may come before --import.
    if (line.dry_run && line.action != CommandLine::Action::Import)
        return usage_problem("--dry-run goes with --import");
    // Manage is let through with an empty range; only export and import insist on a name here.
    if (line.action != CommandLine::Action::Manage && line.name_end <= line.name_first)
        return usage_problem("the book's FILE is missing");
    return line;
}

std::string book_name(CommandLine const& line, char const* const* argv)
{
    // command_line_name skips its first argument, as it skips the program's name.
    return command_line_name(line.name_end - line.name_first + 1, argv + line.name_first - 1);
}

std::string_view usage_text()
{
    return usage;
}

std::string version_text()
{
    return std::string("address (ZENDARO! address book) ") + ADDRESS_BOOK_VERSION + "\n";
}

} // namespace address
