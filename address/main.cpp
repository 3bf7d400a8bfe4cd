// The address book manager on the real terminal: the command line names the database file;
// LPT1 is where the machine setting PC_LPT1 points.

#include "address/console/console.h"
#include "address/console/printer.h"
#include "address/console/service_error.h"
#include "address/console/text_file.h"
#include "address/console/text_rules.h"
#include "address/manager.h"
#include "host/posix_file_system.h"
#include "host/terminal_session.h"

#include <cstdio>

int main(int argc, char** argv)
{
    auto typed_name = address::command_line_name(argc, argv);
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
