/*
 * Prints the whole address table after a Y at the prompt, while a turning mark on the screen shows
 * progress. print_listing() drives the job: the header goes out once, then one line per record
 * from 1 up to record_limit(), then the form feed and the end of the print job. The text comes
 * from the table in memory, so the database file is not read here.
 */
#include "address/manager.h"

#include "address/console/console.h"
#include "address/console/printer.h"
#include "address/console/text_rules.h"

#include <string_view>

namespace address {

namespace {

constexpr std::string_view dashed_line
    = "     --------------------------------------------------------------------------";
constexpr std::string_view column_header = "     COMPANY NAME                   | LAST NAME, FIRST NAME";
constexpr int spinner_row = 12;
// "   PRINTING... " is 15 characters long, so column 16 is the cell just after it. The row is
// fixed too: adding or removing a line above that text would part the mark from it.
constexpr int spinner_column = 16;
// The bar in column_header is its 37th character; change the two together or the rows no longer
// line up.
constexpr int bar_column = 37;
constexpr int form_feed = 12;

// The progress mark for a step of 1..4: it turns through dot, bullet, square and block.
int spinner_mark(int spinner_step)
{
    switch (spinner_step) {
    case 1:
        return 250;
    case 2:
        return 249;
    case 3:
        return 254;
    default:
        return 219;
    }
}

} // namespace

void Manager::print_listing()
{
    m_console.set_program_line(program_line::print_listing);
    m_console.clear_viewport();
    m_console.print_line();
    m_console.spaces(19);
    m_console.print_line("P R I N T   D A T A B A S E   L I S T I N G");
    m_console.print_line();
    m_console.print_line();
    m_console.spaces(3);
    m_console.print_line("This option will print the entire contents of your address database to");
    m_console.spaces(3);
    m_console.print_line("LPT1.  Turn your printer on now, align the paper, and hit <<< ENTER >>>");
    m_console.spaces(3);
    m_console.print_line("to continue...");
    m_console.print_line();
    // Only a lone y or Y prints; even "YES" returns with nothing sent.
    if (upper_case(m_console.input_text("   ARE YOU READY TO PRINT (Y/N): ")) != "Y")
        return;
    m_console.print_line();
    m_console.print_line("   PRINTING... ");
    m_console.update_display();

    print_header();
    int spinner_step = 0;
    int limit = record_limit();
    // With a limit of 0 the loop is skipped, and the header and form feed still go out.
    for (int current_record = 1; current_record <= limit; ++current_record) {
        ++spinner_step;
        int mark = spinner_mark(spinner_step);
        // The reset comes after the mark is chosen, so steps run 1, 2, 3, 4 and record 5 starts
        // again at 1.
        if (spinner_step >= 4)
            spinner_step = 0;
        m_console.locate(spinner_row, spinner_column);
        m_console.print_line(character_of_code(mark));
        m_console.update_display();
        print_record_line(current_record);
    }
    m_printer.print_text(character_of_code(form_feed));
    m_printer.end_print();
}

void Manager::print_header()
{
    m_printer.print_line(dashed_line);
    m_printer.spaces(23);
    m_printer.print_line(">>> ADDRESS DATABASE LISTING <<<");
    m_printer.print_line(dashed_line);
    m_printer.print_line(column_header);
    m_printer.print_line(dashed_line);
}

void Manager::print_record_line(int current_record)
{
    m_printer.spaces(5);
    m_printer.print_text(m_table.field(current_record, company_field));
    m_printer.tab_to(bar_column);
    m_printer.print_text("| ");
    m_printer.print_text(m_table.field(current_record, last_name_field));
    m_printer.print_text(", ");
    m_printer.print_line(m_table.field(current_record, first_name_field));
}

} // namespace address
