#include "address/manager.h"

#include "address/console/console.h"
#include "address/console/service_error.h"
#include "address/console/text_file.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <string_view>

namespace address {

namespace {
constexpr int input_past_end = 62;
} // namespace

void Manager::load_database()
{
    m_console.set_program_line(program_line::load_database);
    // Held for the whole run, so that a second manager cannot make this one's saves lose its own.
    m_file.hold(m_file_name);
    m_file.open_input(m_file_name);
    // Set until the file is known to be read whole.
    m_backup_first = true;
    float count = 0;
    try {
        count = m_file.read_number();
    } catch (ServiceError const& error) {
        // An empty file holds nothing that a save could lose.
        if (error.error_number() == input_past_end)
            m_backup_first = false;
        throw;
    }
    switch (record_count_fit(count)) {
    case RecordCountFit::Fits:
        break;
    case RecordCountFit::TooMany:
        // Loading only part would let the next save drop the rest of the file.
        m_file.close_file();
        end_with_message("ERROR! DATABASE HAS TOO MANY RECORDS!");
    case RecordCountFit::NotACount:
        m_file.close_file();
        end_with_message("ERROR! BAD RECORD COUNT!");
    }
    m_record_count = count;
    // The fields in file order, record after record from slot 1: the usual lines as many at once
    // as come, any other through read_line. Either way kept where the file's bytes lie, rather
    // than copied.
    size_t const lines = static_cast<size_t>(record_limit()) * field_count;
    auto slot_of = [](size_t line) { return 1 + static_cast<int>(line / field_count); };
    auto field_of = [](size_t line) { return static_cast<int>(line % field_count); };
    for (size_t done = 0; done < lines;) {
        auto usual = m_file.read_usual_lines(lines - done);
        m_table.set_loaded_lines(
            slot_of(done), field_of(done), usual.bytes, usual.count, m_file.line_owner());
        done += usual.count;
        if (done < lines) {
            auto line = m_file.read_line();
            m_table.set_loaded_field(slot_of(done), field_of(done), line, m_file.line_owner());
            ++done;
        }
    }
    m_backup_first = !m_file.number_was_whole_item() || !m_file.at_end_of_input();
    m_file.close_file();
}

void Manager::save_database()
{
    m_console.set_program_line(program_line::save_database);
    // What another program put at the name is not written over unseen.
    bool replaced = m_file.held_file_replaced(m_file_name);
    if (m_backup_first || replaced) {
        m_file.keep_backup(m_file_name);
        m_backup_first = false;
    }
    m_file.open_output(m_file_name);
    m_file.write_number(m_record_count);
    int limit = record_limit();
    for (int slot = 1; slot <= limit; ++slot) {
        for (int field = 0; field < field_count; ++field)
            m_file.write_line(m_table.field(slot, field));
    }
    m_file.close_file();
    if (replaced)
        tell_of_replaced_file();
}

// Over whatever screen the save was made from; the screen, cursor and colours are put back after
// ENTER, so the option goes on as if nothing had been shown.
void Manager::tell_of_replaced_file()
{
    int const row = m_console.cursor_row();
    int const column = m_console.cursor_column();
    uint8_t const attribute = m_console.current_attribute();
    show_notice("ERROR! FILE CHANGED ELSEWHERE! KEPT AS .BAK! HIT <<< ENTER >>> TO CONTINUE...");
    m_console.set_color(m_text_fg, m_text_bg);
    for (int notice_row : { 21, 22 }) {
        m_console.locate(notice_row, 1);
        m_console.print_text(std::string(80, ' '));
    }
    m_console.set_color((attribute & 0x0F) + ((attribute & 0x80) ? 16 : 0), (attribute >> 4) & 7);
    m_console.locate(row, std::min(column, 80));
}

void Manager::append_and_save()
{
    // The add option refuses a full table before anything is typed into slot 1000.
    assert(record_limit() < AddressTable::capacity);
    m_record_count = m_record_count + 1;
    save_database();
}

} // namespace address
