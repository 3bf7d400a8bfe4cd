// The manager's console on the real terminal: writes "Your Choice:", reads one answer with
// input_text and the one-blank prompt, and shows what it took as "VALUE [answer]". End-to-end
// tests use it to watch the line editor, "Redo from start" and Ctrl-C as a user would.
// Usage: console_probe

#include "address/console/console.h"
#include "address/console/service_error.h"
#include "host/terminal_session.h"

#include <string>

int main()
{
    auto session = host::TerminalSession::start("console_probe");
    if (!session)
        return 1;
    address::Console console(session->screen(), session->console(), session->console());
    try {
        console.print_text("Your Choice:");
        std::string answer = console.input_text(" ");
        console.print_line("VALUE [" + answer + "]");
        return 0;
    } catch (address::ProgramEnd const& end) {
        return end.exit_code;
    }
}
