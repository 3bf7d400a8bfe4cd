/*
 * Checks the line printer against an in-memory port that records bytes and can refuse to open,
 * write or close. Text, numbers, tabs and blanks pass through one print position, which counts
 * from 0 and decides where line ends are inserted. The port opens with the first byte to send, and
 * its failures come back as service error numbers. The tests compare the exact byte stream, since
 * the line ends the printer adds itself are part of what they check.
 */
#include "address/console/printer.h"

#include "address/console/service_error.h"
#include "support/memory_printer_port.h"
#include "support/service_errors.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using address::LineEnd;
using address::Printer;
using address::ServiceError;
using pc::PrinterStatus;
using testing_support::error_number_of;
using testing_support::MemoryPrinterPort;

// Empty text and end_print have nothing to send, so they must not open the port. The two lines
// that follow share a single opening.
TEST(Printer, OpensAtItsFirstCharacterAndStaysOpen)
{
    MemoryPrinterPort port;
    Printer printer(port);
    printer.print_text("");
    printer.end_print();
    EXPECT_EQ(port.opens(), 0);
    printer.print_line("A");
    printer.print_line("B");
    EXPECT_EQ(port.opens(), 1);
    EXPECT_EQ(port.bytes(), "A\r\nB\r\n");
    printer.close();
    EXPECT_EQ(port.closes(), 1);
}

// The close comes at the end of the run, when the screen may be gone: the failure is kept for
// the program to report, never thrown.
TEST(Printer, FailureAtCloseIsKeptForTheReport)
{
    MemoryPrinterPort port;
    port.close_status = pc::PrinterStatus::WriteFault;
    Printer printer(port);
    printer.print_line("A");
    EXPECT_EQ(printer.failure_at_close(), 0);
    EXPECT_NO_THROW(printer.close());
    EXPECT_EQ(printer.failure_at_close(), 25);
}

// Closing a printer that has sent nothing must not reach the port.
TEST(Printer, NeverOpenedIsNotClosed)
{
    MemoryPrinterPort port;
    Printer(port).close();
    EXPECT_EQ(port.closes(), 0);
}

// A failed opening is not remembered: the next print tries again, so two openings are counted. The
// refused "A" is not kept for later either, which is why one "A" arrives and not two.
TEST(Printer, MissingDeviceIsUnavailableUntilItOpens)
{
    MemoryPrinterPort port;
    port.open_status = PrinterStatus::Unavailable;
    Printer printer(port);
    EXPECT_EQ(error_number_of([&] { printer.print_text("A"); }), 68);
    EXPECT_EQ(port.bytes(), "");
    port.open_status = PrinterStatus::Ready;
    printer.print_text("A");
    EXPECT_EQ(port.opens(), 2);
    EXPECT_EQ(port.bytes(), "A");
}

TEST(Printer, ConditionsBecomeErrorNumbers)
{
    struct Case {
        PrinterStatus status;
        int error_number;
    };
    constexpr Case cases[] = {
        { PrinterStatus::NotReady, 24 },
        { PrinterStatus::WriteFault, 25 },
        { PrinterStatus::OutOfPaper, 27 },
        { PrinterStatus::Unavailable, 68 },
        { PrinterStatus::OtherFailure, 57 },
    };
    for (auto const& c : cases) {
        MemoryPrinterPort port;
        // The port takes two bytes and refuses the third, so "AB" is out and the position must be
        // 2, counting what was sent and not what was asked for.
        port.fail_at_byte = 2;
        port.failure = c.status;
        Printer printer(port);
        EXPECT_EQ(error_number_of([&] { printer.print_line("ABCD"); }), c.error_number);
        // What went out before the failure stays sent.
        EXPECT_EQ(port.bytes(), "AB");
        EXPECT_EQ(printer.print_position(), 2);
    }
}

// The 80th character sends a line end at once, unlike the console, which waits for the next
// character. print_line then adds its own.
TEST(Printer, EightiethCharacterEndsTheLineAtOnce)
{
    struct Case {
        size_t length;
        std::string_view line_ends; // after the printable characters
    };
    // 79 characters and a line end make one line; 80 leave an empty line on the paper.
    constexpr Case cases[] = { { 79, "\r\n" }, { 80, "\r\n\r\n" } };
    for (auto const& c : cases) {
        MemoryPrinterPort port;
        Printer printer(port);
        std::string const line(c.length, 'x');
        printer.print_line(line);
        EXPECT_EQ(port.bytes(), line + std::string(c.line_ends)) << c.length << " characters";
        EXPECT_EQ(printer.print_position(), 0);
    }
}

// The port accepts 80 characters and refuses the line end that follows. That line end stays owed:
// once the port works again it goes out before the three blanks, and the position becomes 3 + 2 =
// 5.
TEST(Printer, RefusedAutomaticLineEndIsMadeBeforeTheNextCharacter)
{
    MemoryPrinterPort port;
    port.fail_at_byte = 80;
    Printer printer(port);
    std::string const line(80, 'x');
    EXPECT_EQ(error_number_of([&] { printer.print_text(line); }), 24);
    port.fail_at_byte.reset();
    printer.spaces(3);
    printer.print_text("AB");
    EXPECT_EQ(port.bytes(), line + "\r\n   AB");
    EXPECT_EQ(printer.print_position(), 5);
}

// A backspace moves the position back by one but not below 0, although both of its bytes are still
// sent at the end. A form feed leaves the position alone. A carriage return goes out with a line
// feed and resets the position, so "Z" leaves it at 1.
TEST(Printer, PositionFollowsControlCodes)
{
    MemoryPrinterPort port;
    Printer printer(port);
    printer.print_text("ABC\bD");
    EXPECT_EQ(printer.print_position(), 3);
    printer.print_text("\f");
    EXPECT_EQ(printer.print_position(), 3);
    printer.print_text("XY\rZ");
    EXPECT_EQ(printer.print_position(), 1);
    printer.print_text("\b\b");
    EXPECT_EQ(printer.print_position(), 0);
    EXPECT_EQ(port.bytes(), "ABC\bD\fXY\r\nZ\b\b");
}

// From position 50 an item of 30 reaches exactly 80 and fits; from 51 it would reach 81, so a line
// end goes first.
TEST(Printer, ItemThatDoesNotFitStartsANewLine)
{
    std::string const item(30, 'i');
    struct Case {
        int position;
        bool new_line;
    };
    constexpr Case cases[] = { { 0, false }, { 50, false }, { 51, true }, { 59, true } };
    for (auto const& c : cases) {
        MemoryPrinterPort port;
        Printer printer(port);
        printer.print_text(std::string(static_cast<size_t>(c.position), '-'));
        printer.print_text(item);
        auto expected = std::string(static_cast<size_t>(c.position), '-') + (c.new_line ? "\r\n" : "") + item;
        // An item that exactly fills the line is followed by the automatic line end.
        if (!c.new_line && c.position + 30 == 80)
            expected += "\r\n";
        EXPECT_EQ(port.bytes(), expected) << "position " << c.position;
    }
}

// At position 0 a new line would gain nothing, so no line end goes first and the item is split
// after 80 characters.
TEST(Printer, LongItemAtLineStartWraps)
{
    MemoryPrinterPort port;
    Printer printer(port);
    printer.print_text(std::string(85, 'a'));
    EXPECT_EQ(port.bytes(), std::string(80, 'a') + "\r\n" + std::string(5, 'a'));
}

// Tab targets count from 1 and positions from 0: position 13 is column 14, so tab_to(14) sends
// nothing and tab_to(12) needs a new line and 11 blanks. A target of 86 becomes 6 and a target of
// 0 becomes 1. Blanks are counted modulo 80 and may be split: three from position 78 give two, the
// automatic line end and one more.
TEST(Printer, TabToAndSpacesUseThePrintPosition)
{
    struct Case {
        int position;
        void (Printer::*item)(int);
        int argument;
        std::string sent;
    };
    Case const cases[] = {
        { 0, &Printer::tab_to, 12, std::string(11, ' ') },
        { 13, &Printer::tab_to, 12, "\r\n" + std::string(11, ' ') },
        { 13, &Printer::tab_to, 14, "" },
        { 29, &Printer::tab_to, 60, std::string(30, ' ') },
        { 5, &Printer::tab_to, 0, "\r\n" },
        { 10, &Printer::tab_to, 86, "\r\n" + std::string(5, ' ') },
        { 0, &Printer::spaces, 80, "" },
        { 0, &Printer::spaces, 85, std::string(5, ' ') },
        { 0, &Printer::spaces, -3, "" },
        { 78, &Printer::spaces, 3, "  \r\n " },
    };
    for (auto const& c : cases) {
        MemoryPrinterPort port;
        Printer printer(port);
        std::string const before(static_cast<size_t>(c.position), '-');
        printer.print_text(before);
        (printer.*c.item)(c.argument);
        EXPECT_EQ(port.bytes(), before + c.sent) << "position " << c.position << ", argument " << c.argument;
    }
}

// The trailing blank counts towards the fit: "-3" would fill the two places left after 78
// characters, but "-3 " needs three and moves to a new line.
TEST(Printer, NumbersAreItemsWithTheirBlanks)
{
    MemoryPrinterPort port;
    Printer printer(port);
    printer.print_number(1, LineEnd::No);
    printer.print_number(1000, LineEnd::Yes);
    printer.print_text(std::string(78, '-'));
    printer.print_number(-3, LineEnd::No);
    EXPECT_EQ(port.bytes(), " 1  1000 \r\n" + std::string(78, '-') + "\r\n-3 ");
}

} // namespace
