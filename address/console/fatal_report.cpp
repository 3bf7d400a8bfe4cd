// The report of a failure that no trap can take. It goes through the operating system's console
// output, so it keeps the colours already on the screen rather than the program's.

#include "address/console/console.h"
#include "address/console/service_error.h"

#include "pc/teletype.h"

#include <cstdio>
#include <string>

namespace address {

namespace {

constexpr int pause_before_key_ms = 300;
constexpr char const* module_field = "ADDRESS "; // 8 characters

std::string code_address(int program_line)
{
    auto offset = static_cast<unsigned>(program_line) * Console::code_bytes_per_line & 0xFFFFu;
    char text[10];
    std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>(Console::code_segment), offset);
    return text;
}

} // namespace

void Console::fatal_error_report(int error_number)
{
    begin_output();
    move_cursor(m_cursor_row, m_cursor_column);
    pc::Teletype teletype(m_screen, &m_display);
    teletype.line_end();
    teletype.write(message_text(error_number));
    teletype.write(" in line " + std::to_string(m_program_line) + " of module " + module_field
        + " at address " + code_address(m_program_line));
    teletype.line_end();
    wait_and_end();
}

void Console::wait_and_end()
{
    pc::Teletype teletype(m_screen, &m_display);
    teletype.line_end();
    teletype.write("Hit any key to return to system");
    m_keys.pause(pause_before_key_ms);
    m_keys.discard_typeahead();
    m_keys.read_key();
    teletype.line_end();
    m_cursor_row = m_screen.cursor_row();
    m_cursor_column = m_screen.cursor_column();
    // Both ways here, a failure no trap could take and a break, are an end the caller must see.
    throw ProgramEnd { 1 };
}

} // namespace address
