/*
 * Finds records by the first three letters of the company or last name and lets the user correct
 * one. search_and_edit() takes the search type and key, scan_for_match() walks the table and
 * offers the hits, and an accepted one goes to edit_record(), which redraws and asks until the
 * record is confirmed or the field choice is invalid. At most one record is edited per call.
 */
#include "address/manager.h"

#include "address/console/console.h"
#include "address/console/text_rules.h"

#include <string>

namespace address {

namespace {

constexpr std::string_view edit_title = "E D I T   E X I S T I N G   R E C O R D";
constexpr int search_key_length = 3;
constexpr int progress_row = 10;
// "Searching Record #" is 18 characters long, so the number goes right after it.
constexpr int progress_column = 19;
constexpr int match_company_row = 12;
constexpr int match_contact_row = 13;
// The labels take 23 columns, which leaves one blank before the value.
constexpr int match_value_column = 25;
constexpr int entry_row = 19;
constexpr int entry_prompt_column = 14;

// The label and 33 blanks: 56 columns, wiping what an earlier match left there.
constexpr std::string_view company_line = "Company Name..........:                                 ";
constexpr std::string_view contact_line = "Contact Name..........:                                 ";

std::string search_prefix(std::string_view text)
{
    return upper_case(first_chars(text, search_key_length));
}

} // namespace

// Both the search screen and the edit screen start with the cleared text area and this title.
void Manager::draw_edit_heading()
{
    m_console.clear_viewport();
    m_console.print_line();
    m_console.spaces(20);
    m_console.print_line(edit_title);
    m_console.print_line();
    m_console.print_line();
}

void Manager::search_and_edit()
{
    m_console.set_program_line(program_line::search_and_edit);
    draw_edit_heading();
    auto search_type = upper_case(m_console.input_text("SEARCH BY [C]OMPANY OR BY [L]AST NAME.....: "));
    auto search_key = m_console.input_text("ENTER FIRST THREE LETTERS OF SEARCH STRING: ");
    search_key = search_prefix(search_key);
    m_console.print_text("SEARCHING FOR STRING......................: ");
    m_console.print_line(search_key);
    // The type is tested only after both prompts; any answer but C or L leaves without a search or
    // a message.
    if (search_type != "C" && search_type != "L")
        return;

    // True means a match was shown, not that it was edited, so declining every match also skips
    // the message below.
    if (scan_for_match(search_type, search_key))
        return;
    m_console.print_line();
    m_console.spaces(25);
    m_console.print_line("***** NO MATCHES FOUND *****");
    m_console.print_line();
    m_console.spaces(24);
    m_console.input_text("HIT <<< ENTER >>> TO CONTINUE");
}

// Offers every match in record order until one is accepted (and edited); true when any was shown.
bool Manager::scan_for_match(std::string_view search_type, std::string const& search_key)
{
    bool found_flag = false;
    m_console.print_line();
    m_console.print_line("Searching Record #");
    m_console.print_line();
    // The caller lets only "C" and "L" through, so anything but "L" here means company.
    int compared_field = search_type == "L" ? last_name_field : company_field;
    int limit = record_limit();
    for (int current_record = 1; current_record <= limit; ++current_record) {
        m_console.locate(progress_row, progress_column);
        // Each number overprints the last; as they only grow, no old digits are left behind.
        m_console.print_number(static_cast<float>(current_record), LineEnd::Yes);
        // Both sides pass through search_prefix(), so case does not matter and "smithers" finds
        // "Smith" by "SMI". A shorter key is not a wildcard: "SM" differs from "SMI" and does not
        // find "Smith".
        if (search_prefix(m_table.field(current_record, compared_field)) != search_key)
            continue;
        show_match(current_record);
        found_flag = true;
        // Any answer but Y moves on to the next match.
        if (upper_case(m_console.input_text("EDIT THIS RECORD (Y/N): ")) == "Y") {
            edit_record(current_record);
            return true;
        }
    }
    return found_flag;
}

void Manager::show_match(int current_record)
{
    m_console.locate(match_company_row, 1);
    m_console.print_line(company_line);
    m_console.locate(match_contact_row, 1);
    m_console.print_line(contact_line);
    m_console.locate(match_company_row, match_value_column);
    m_console.print_line(m_table.field(current_record, company_field));
    m_console.locate(match_contact_row, match_value_column);
    m_console.print_text(m_table.field(current_record, first_name_field));
    m_console.print_text(" ");
    m_console.print_line(m_table.field(current_record, last_name_field));
}

// Corrections go straight into the table; only a confirmed record is saved.
void Manager::edit_record(int current_record)
{
    for (;;) {
        draw_edit_screen(current_record);
        // Anything but N counts as yes, a bare Enter included, and rewrites the database file.
        if (upper_case(m_console.input_text("IS THIS RECORD CORRECT (Y/N): ")) != "N") {
            save_database();
            return;
        }
        auto letter = upper_case(m_console.input_text("EDIT WHICH FIELD (A..J).....: "));
        // The size test comes first, so an empty answer never reaches letter[0]. A wrong choice
        // leaves without saving, but corrections already made stay in the table and go out with
        // the next save.
        if (letter.size() != 1 || letter[0] < 'A' || letter[0] >= 'A' + field_count)
            return;
        // The letter becomes a zero-based field index: "C" gives 2.
        int field = letter[0] - 'A';
        m_console.print_line(entry_label_with_shade(field));
        m_console.locate(entry_row, entry_prompt_column);
        auto typed = m_console.line_input(" ");
        // The loop then redraws the record from the table, so the user confirms the stored value.
        m_table.set_field(current_record, field, entered_value(field, typed));
    }
}

void Manager::draw_edit_screen(int current_record)
{
    draw_edit_heading();
    for (int field = 0; field < field_count; ++field) {
        m_console.print_text(fields[static_cast<size_t>(field)].edit_label);
        m_console.print_line(m_table.field(current_record, field));
    }
    m_console.print_line();
}

} // namespace address
