/*
 * Takes the terminal for a program and builds the screen, console and printer port around it.
 * start() gets the terminal first, since the cursor query and the scrolling need it, and only then
 * wires the rest. finish() takes down the console and then the terminal, and the destructor calls
 * it too.
 */
#include "host/terminal_session.h"

#include "host/display_settings.h"
#include "host/printer_port.h"
#include "host/terminal_sequences.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace host {

std::pair<std::pair<int, int>, int> start_cursor(
    std::optional<std::pair<int, int>> found, int terminal_rows, int screen_rows, int screen_columns)
{
    auto [row, column] = found.value_or(std::pair { 1, 1 });
    row = std::clamp(row, 1, std::max(terminal_rows, 1));
    column = std::clamp(column, 1, screen_columns);
    // Row 40 of a 50-row terminal gives a scroll of 15 and a start row of 25; row 10 gives 0 and
    // stays.
    int scroll = std::max(row - screen_rows, 0);
    return { { row - scroll, column }, scroll };
}

std::unique_ptr<TerminalSession> TerminalSession::start(std::string_view program_name)
{
    std::unique_ptr<TerminalSession> session(new TerminalSession);
    auto& terminal = session->m_terminal;
    if (auto error = terminal.start(program_name)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return nullptr;
    }
    auto [cursor, scroll] = start_cursor(terminal.query_cursor(), terminal.rows());
    // The command line then stays just above the program's first output.
    if (scroll > 0)
        terminal.write(cursor_position(terminal.rows(), 1) + std::string(static_cast<size_t>(scroll), '\n'));
    terminal.write(cursor_position(cursor.first, cursor.second));
    terminal.set_end_cursor(cursor.first, cursor.second);
    session->m_screen.set_cursor(cursor.first, cursor.second);
    session->m_console = std::make_unique<TerminalConsole>(terminal, session->m_screen, palette_from_environment());
    session->m_printer = make_printer_port(std::getenv("PC_LPT1"));
    return session;
}

TerminalSession::~TerminalSession()
{
    finish();
}

void TerminalSession::finish()
{
    // The console's destructor draws the last screen through the terminal, so it must go first;
    // console() must not be used afterwards.
    m_console.reset();
    m_terminal.finish();
}

} // namespace host
