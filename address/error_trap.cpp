#include "address/manager.h"

#include "address/console/console.h"
#include "address/console/service_error.h"
#include "address/console/text_file.h"
#include "address/console/text_rules.h"

#include <string>
#include <string_view>

namespace address {

namespace {

enum class ErrorKind {
    End, // no usable database file: the program ends with the message
    Notice, // shown until ENTER, then the main menu again
};

struct ErrorMessage {
    int error_number;
    ErrorKind kind;
    std::string_view text;
};

// Tested in this order; the first equal number decides.
constexpr ErrorMessage error_messages[] = {
    { 24, ErrorKind::Notice, "ERROR! DEVICE TIMEOUT! HIT <<< ENTER >>> TO CONTINUE..." },
    { 25, ErrorKind::Notice, "ERROR! DEVICE FAULT! HIT <<< ENTER >>> TO CONTINUE..." },
    { 27, ErrorKind::Notice, "ERROR! OUT OF PAPER! HIT <<< ENTER >>> TO CONTINUE..." },
    { 52, ErrorKind::End, "ERROR! BAD FILE NAME!" },
    { 53, ErrorKind::End, "ERROR! FILE NOT FOUND!" },
    { 55, ErrorKind::End, "ERROR! FILE ALREADY OPEN!" },
    { 57, ErrorKind::Notice, "ERROR! DEVICE IO ERROR! HIT <<< ENTER >>> TO CONTINUE..." },
    { 64, ErrorKind::End, "ERROR! BAD FILE NAME!" },
    { 75, ErrorKind::End, "ERROR! PATH/FILE ACCESS ERROR!" },
    { 76, ErrorKind::End, "ERROR! PATH NOT FOUND!" },
};

ErrorMessage const* find_message(int error_number)
{
    for (auto const& message : error_messages) {
        if (message.error_number == error_number)
            return &message;
    }
    return nullptr;
}

constexpr int notice_row = 21;
constexpr int notice_start_column = 14;

} // namespace

std::optional<std::string_view> ending_message(int error_number)
{
    auto const* known = find_message(error_number);
    if (known && known->kind == ErrorKind::End)
        return known->text;
    return std::nullopt;
}

void Manager::error_trap(int error_number)
{
    m_console.set_program_line(program_line::error_trap);
    try {
        auto const* known = find_message(error_number);
        if (known && known->kind == ErrorKind::End)
            end_with_message(std::string(known->text));
        m_exit_message = known
            ? std::string(known->text)
            : "ERROR! UNKNOWN ERROR #" + decimal_text(error_number) + ", HIT <<< ENTER >>> TO CONTINUE...";
        show_notice(m_exit_message);
        m_console.set_program_line(program_line::error_trap_close_file);
        m_file.close_file();
    } catch (ServiceError const& failure) {
        // A failure inside the trap cannot be trapped again.
        try {
            m_file.close_file();
        } catch (ServiceError const&) {
        }
        m_console.fatal_error_report(failure.error_number());
    }
}

// The blinking one-line notice, centred by its length, held until ENTER: on row 21, or on row 22
// when it is too long to start at column 14.
void Manager::show_notice(std::string_view message)
{
    m_console.beep();
    m_console.set_color(31, 9);
    m_console.locate(notice_row, notice_start_column);
    int width = 80 - static_cast<int>(message.size());
    int column = whole_number_part(static_cast<float>(width) / 2);
    m_console.tab_to(column);
    m_console.print_text("");
    m_console.print_text(message);
    m_console.input_text(" ");
}

} // namespace address
