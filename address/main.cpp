// The address book manager on the real terminal: the command line names the database file;
// LPT1 is where the machine setting PC_LPT1 points. The command-line work (help, version, export,
// import) runs without the screen.

#include "address/command_line.h"
#include "address/console/console.h"
#include "address/console/printer.h"
#include "address/console/service_error.h"
#include "address/console/text_file.h"
#include "address/console/text_rules.h"
#include "address/interchange/book_transfer.h"
#include "address/manager.h"
#include "host/posix_file_system.h"
#include "host/terminal_session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

constexpr int usage_exit_code = 2;

// The whole of a file to import, or of standard input for "-"; false with errno set when it
// cannot be read.
bool read_source(std::string const& name, std::string& bytes)
{
    auto whole = [&bytes](std::istream& in) {
        try {
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (std::ios_base::failure const&) {
            // A read the stream buffer could not make: a directory, a device error.
            return false;
        }
        return !in.bad();
    };
    if (name == "-")
        return whole(std::cin);
    std::error_code ignored;
    if (std::filesystem::is_directory(name, ignored)) {
        errno = EISDIR;
        return false;
    }
    std::ifstream in(name, std::ios::binary);
    return in && whole(in);
}

int run_without_screen(address::CommandLine const& line, char const* const* argv)
{
    using Action = address::CommandLine::Action;
    namespace interchange = address::interchange;
    switch (line.action) {
    case Action::Help:
        std::cout << address::usage_text();
        return 0;
    case Action::Version:
        std::cout << address::version_text();
        return 0;
    case Action::Usage:
        std::cerr << "address: " << line.problem << "\nTry 'address --help' for more.\n";
        return usage_exit_code;
    default:
        break;
    }
    host::PosixFileSystem files;
    auto const name = address::book_name(line, argv);
    if (line.action == Action::Export) {
        auto format = line.format == "vcard" ? interchange::ExportFormat::VCard : interchange::ExportFormat::Csv;
        return interchange::export_book(files, name, format, std::cout, std::cerr);
    }
    std::string bytes;
    if (!read_source(line.source, bytes)) {
        std::cerr << "address: " << line.source << ": " << std::strerror(errno) << '\n';
        return address::failure_exit_code;
    }
    auto mode = line.dry_run ? interchange::ImportMode::DryRun : interchange::ImportMode::Save;
    return interchange::import_into_book(files, { line.source, bytes }, name, mode, std::cerr);
}

} // namespace

int main(int argc, char** argv)
{
    auto const line = address::parse_command_line(argc, argv);
    if (line.action != address::CommandLine::Action::Manage)
        return run_without_screen(line, argv);
    auto typed_name = address::book_name(line, argv);
    auto session = host::TerminalSession::start("address");
    if (!session)
        return 1;
    host::PosixFileSystem files;
    address::Console console(session->screen(), session->console(), session->console());
    address::TextFile file(files);
    address::Printer printer(session->printer());
    address::Manager manager(console, file, printer, address::upper_case(typed_name), typed_name);
    int exit_code = manager.run();
    session->finish();
    // The last print job of a spooler is complete only at the end, when the screen is gone.
    if (int failure = printer.failure_at_close())
        std::fprintf(stderr, "address: the last print job failed: %s\n", address::message_text(failure).data());
    return exit_code;
}
