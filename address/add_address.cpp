/*
 * Runs the add screen in rounds until the user leaves or the table has no free slot. Each round
 * types ten fields straight into the slot after the last record and then asks what to do with
 * them. Only the answer A goes on to append_and_save; R starts another round, and other answers
 * leave without appending.
 */
#include "address/manager.h"

#include "address/console/console.h"
#include "address/console/text_rules.h"

namespace address {

namespace {

constexpr int first_entry_row = 7;
// The entry labels are 14 characters wide, so the prompt's single blank falls on the label's last
// blank and typing starts in column 15, on the first shaded cell.
constexpr int entry_prompt_column = 14;
constexpr int stored_value_column = 48;
constexpr int rule_length = 78;
constexpr int rule_code = 196;

} // namespace

void Manager::add_address()
{
    m_console.set_program_line(program_line::add_address);
    for (;;) {
        if (table_is_full()) {
            show_notice("ERROR! DATABASE IS FULL! HIT <<< ENTER >>> TO CONTINUE...");
            return;
        }
        int new_record_number = record_limit() + 1;
        enter_on_add_screen(new_record_number);
        auto answer
            = upper_case(m_console.input_text("[A]DD RECORD, [R]EDO THIS RECORD, [E]XIT TO MAIN MENU: "));
        // Nothing was appended, so the next round gets the same record number and its typing
        // replaces the ten fields.
        if (answer == "R")
            continue;
        // An empty line also leaves here, because input_text accepts it as a value.
        if (answer != "A")
            return;
        append_and_save();
        auto again_answer = upper_case(m_console.input_text("ADD ANOTHER ADDRESS (Y/N): "));
        if (again_answer != "Y")
            return;
    }
}

// The working slot after the last record must exist before anything is typed into it.
bool Manager::table_is_full() const
{
    return record_limit() >= AddressTable::capacity;
}

void Manager::enter_on_add_screen(int new_record_number)
{
    m_console.clear_viewport();
    m_console.print_line();
    m_console.spaces(14);
    m_console.print_line("A D D   A N   A D D R E S S   T O   D A T A B A S E");
    m_console.print_line();
    m_console.print_text("ENTER INFORMATION FOR RECORD");
    m_console.print_number(static_cast<float>(new_record_number), LineEnd::No);
    m_console.tab_to(stored_value_column);
    m_console.print_line("AS ENTERED");
    m_console.print_line();

    for (int field = 0; field < field_count; ++field) {
        int row = first_entry_row + field;
        m_console.print_line(entry_label_with_shade(field));
        m_console.locate(row, entry_prompt_column);
        auto typed = m_console.line_input(" ");
        m_table.set_field(new_record_number, field, entered_value(field, typed));
        // line_input has moved the cursor to a later row, so it must return before the stored text
        // is shown.
        m_console.locate(row, stored_value_column);
        m_console.print_line(m_table.field(new_record_number, field));
    }
    m_console.print_line(repeated_character(rule_length, rule_code));
}

} // namespace address
