// The manager's console on the real terminal: writes "Your Choice:", reads one answer with
// input_text and the one-blank prompt, and shows what it took as "VALUE [answer]". End-to-end
// tests use it to watch the line editor, "Redo from start" and Ctrl-C as a user would.
// Usage: console_probe

#include "address/console/console.h"
#include "address/console/service_error.h"
#include "host/display_settings.h"
#include "host/terminal.h"
#include "host/terminal_console.h"
#include "pc/screen.h"

#include <cstdio>
#include <string>

int main()
{
    host::Terminal terminal;
    if (auto error = terminal.start("console_probe")) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 1;
    }
    pc::Screen screen;
    screen.set_cursor(terminal.start_cursor_row(), terminal.start_cursor_column());
    host::TerminalConsole terminal_console(terminal, screen, host::palette_from_environment());
    address::Console console(screen, terminal_console, terminal_console);
    try {
        console.print_text("Your Choice:");
        std::string answer = console.input_text(" ");
        console.print_line("VALUE [" + answer + "]");
        return 0;
    } catch (address::ProgramEnd const& end) {
        return end.exit_code;
    }
}
