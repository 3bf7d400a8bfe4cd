#pragma once

// The first parallel printer, LPT1, as the manager's print items see it: a print position, a
// width of 80, every carriage return followed by a line feed.

#include "address/console/print_items.h"

#include <cstdint>
#include <string_view>

namespace pc {
class PrinterPort;
}

namespace address {

class Printer : public PrintItems<Printer> {
public:
    explicit Printer(pc::PrinterPort& port);

    // print_text, print_line, print_number, tab_to and spaces come from PrintItems.
    // Ends a printer statement whose last item had no line end; nothing is sent.
    void end_print();

    int print_position() const { return m_print_position; }

    // At the end of the run: completes what the device still holds (a spooler's last job). The
    // screen may already be given back, so a failure is kept for the program to report.
    void close();
    // The error number of a failure at close; 0 when there was none.
    int failure_at_close() const { return m_failure_at_close; }

private:
    friend class PrintItems<Printer>;
    void begin_item() { }
    int item_column() const { return m_print_position + 1; }
    void item_line_end() { line_end(); }
    void item_write(uint8_t byte) { send(byte); }

    void send(uint8_t byte);
    void line_end();
    void write_to_port(uint8_t byte);

    pc::PrinterPort& m_port;
    bool m_open { false };
    // Printable characters since the last carriage return: 0..79, or 80 while a refused automatic
    // line end is still owed.
    int m_print_position { 0 };
    int m_failure_at_close { 0 };
};

} // namespace address
