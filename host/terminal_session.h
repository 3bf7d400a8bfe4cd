#pragma once

// A PC on the real terminal, wired once for every program that draws over the command line (the
// manager and the test probes): the terminal taken with the manager's start rules, the PC
// screen, its keyboard and display through the renderer, and LPT1 as the machine setting
// PC_LPT1 says.
//
// The start rules: the PC display is the terminal's top 80x25 cells over whatever the command
// line left there, so nothing is cleared and the alternate screen is not used; the program's
// cursor starts where the terminal's stood (the cursor query), and on a taller terminal whose
// cursor stood below row 25 the terminal is first scrolled up until it stands on row 25.

#include "host/terminal.h"
#include "host/terminal_console.h"
#include "pc/printer_port.h"
#include "pc/screen.h"

#include <memory>
#include <string_view>
#include <utility>

namespace host {

// Where the program's cursor starts, given where the terminal's stood (nothing: no answer, which
// counts as row 1, column 1) and its height, on a PC screen of 80x25 or the size given; the rows
// the terminal must scroll up come second.
std::pair<std::pair<int, int>, int> start_cursor(std::optional<std::pair<int, int>> found, int terminal_rows,
    int screen_rows = pc::screen_rows, int screen_columns = pc::screen_columns);

class TerminalSession {
public:
    // Takes the terminal for `program_name`; when it cannot, writes the one-line reason to
    // standard error and gives nothing (the program then ends with status 1).
    static std::unique_ptr<TerminalSession> start(std::string_view program_name);
    ~TerminalSession();
    TerminalSession(TerminalSession const&) = delete;
    TerminalSession& operator=(TerminalSession const&) = delete;

    pc::Screen& screen() { return m_screen; }
    // The keyboard (pc::KeySource) and the display (pc::Display).
    TerminalConsole& console() { return *m_console; }
    pc::PrinterPort& printer() { return *m_printer; }

    // Shows the last screen and gives the terminal back, so that what is written to standard
    // error next stands below the program's output; later calls do nothing.
    void finish();

private:
    TerminalSession() = default;

    Terminal m_terminal;
    pc::Screen m_screen;
    std::unique_ptr<TerminalConsole> m_console;
    std::unique_ptr<pc::PrinterPort> m_printer;
};

} // namespace host
