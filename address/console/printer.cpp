#include "address/console/printer.h"

#include "address/console/service_error.h"
#include "pc/printer_port.h"

#include <algorithm>

namespace address {

namespace {

constexpr int printer_width = 80;
constexpr uint8_t backspace = 8;
constexpr uint8_t line_feed = 10;
constexpr uint8_t carriage_return = 13;
constexpr uint8_t blank = 32;

int error_number_of(pc::PrinterStatus status)
{
    switch (status) {
    case pc::PrinterStatus::Ready:
        return 0;
    case pc::PrinterStatus::NotReady:
        return 24;
    case pc::PrinterStatus::WriteFault:
        return 25;
    case pc::PrinterStatus::OutOfPaper:
        return 27;
    case pc::PrinterStatus::Unavailable:
        return 68;
    case pc::PrinterStatus::OtherFailure:
        return 57;
    }
    return 57;
}

void raise_on_failure(pc::PrinterStatus status)
{
    if (status != pc::PrinterStatus::Ready)
        throw ServiceError(error_number_of(status));
}

} // namespace

Printer::Printer(pc::PrinterPort& port)
    : m_port(port)
{
}

void Printer::write_to_port(uint8_t byte)
{
    // The device is opened by the first character and then stays open.
    if (!m_open) {
        raise_on_failure(m_port.open());
        m_open = true;
    }
    raise_on_failure(m_port.write(byte));
}

void Printer::send(uint8_t byte)
{
    // An automatic line end that the printer refused is made before the next character.
    if (byte >= blank && m_print_position >= printer_width)
        send(carriage_return);
    write_to_port(byte);
    if (byte == carriage_return) {
        m_print_position = 0;
        write_to_port(line_feed);
    } else if (byte == backspace) {
        m_print_position = std::max(0, m_print_position - 1);
    } else if (byte >= blank) {
        // The 80th character ends the line at once, so a line end after it leaves an empty line.
        if (++m_print_position == printer_width)
            send(carriage_return);
    }
}

void Printer::line_end()
{
    send(carriage_return);
}

void Printer::end_print()
{
}

void Printer::close()
{
    if (!m_open)
        return;
    m_open = false;
    m_print_position = 0;
    m_failure_at_close = error_number_of(m_port.close());
}

} // namespace address
