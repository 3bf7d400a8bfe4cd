// The address book manager on the real terminal: the command line names the database file;
// LPT1 is where the machine setting PC_LPT1 points.

#include "address/console/console.h"
#include "address/console/printer.h"
#include "address/console/service_error.h"
#include "address/console/text_file.h"
#include "address/console/text_rules.h"
#include "address/manager.h"
#include "host/display_settings.h"
#include "host/posix_file_system.h"
#include "host/printer_port.h"
#include "host/terminal.h"
#include "host/terminal_console.h"
#include "pc/screen.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv)
{
    auto typed_name = address::command_line_name(argc, argv);

    host::Terminal terminal;
    if (auto error = terminal.start("address")) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 1;
    }
    pc::Screen screen;
    screen.set_cursor(terminal.start_cursor_row(), terminal.start_cursor_column());
    host::TerminalConsole terminal_console(terminal, screen, host::palette_from_environment());
    host::PosixFileSystem files;
    auto port = host::make_printer_port(std::getenv("PC_LPT1"));
    if (!port)
        port = std::make_unique<host::MissingPrinterPort>();

    address::Console console(screen, terminal_console, terminal_console);
    address::TextFile file(files);
    address::Printer printer(*port);
    address::Manager manager(console, file, printer, address::upper_case(typed_name), typed_name);
    try {
        return manager.run();
    } catch (address::ProgramEnd const& end) {
        return end.exit_code;
    }
}
