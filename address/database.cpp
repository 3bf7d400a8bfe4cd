#include "address/database.h"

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

float open_database(TextFile& file, std::string_view name, bool& backup_first)
{
    file.open_input(name);
    // Set until the file is known to be read whole.
    backup_first = true;
    try {
        return file.read_number();
    } catch (ServiceError const& error) {
        // An empty file holds nothing that a save could lose.
        if (error.error_number() == input_past_end)
            backup_first = false;
        throw;
    }
}

void read_records(TextFile& file, AddressTable& table, int record_limit, bool& backup_first)
{
    // The fields in file order, record after record from slot 1: the usual lines as many at once
    // as come, any other through read_line. Either way kept where the file's bytes lie, rather
    // than copied.
    size_t const lines = static_cast<size_t>(record_limit) * field_count;
    auto slot_of = [](size_t line) { return 1 + static_cast<int>(line / field_count); };
    auto field_of = [](size_t line) { return static_cast<int>(line % field_count); };
    for (size_t done = 0; done < lines;) {
        auto usual = file.read_usual_lines(lines - done);
        table.set_loaded_lines(slot_of(done), field_of(done), usual.bytes, usual.count, file.line_owner());
        done += usual.count;
        if (done < lines) {
            auto line = file.read_line();
            table.set_loaded_field(slot_of(done), field_of(done), line, file.line_owner());
            ++done;
        }
    }
    backup_first = !file.number_was_whole_item() || !file.at_end_of_input();
    file.close_file();
}

void write_database(
    TextFile& file, std::string_view name, AddressTable const& table, float record_count, bool& backup_first)
{
    if (backup_first) {
        file.keep_backup(name);
        backup_first = false;
    }
    file.open_output(name);
    file.write_number(record_count);
    int const limit = static_cast<int>(record_count);
    for (int slot = 1; slot <= limit; ++slot) {
        for (int field = 0; field < field_count; ++field)
            file.write_line(table.field(slot, field));
    }
    file.close_file();
}

std::string_view record_count_message(RecordCountFit fit)
{
    // Loading only part would let the next save drop the rest of the file.
    if (fit == RecordCountFit::TooMany)
        return "ERROR! DATABASE HAS TOO MANY RECORDS!";
    return "ERROR! BAD RECORD COUNT!";
}

void Manager::load_database()
{
    m_console.set_program_line(program_line::load_database);
    // Held for the whole run, so that a second manager cannot make this one's saves lose its own.
    m_file.hold(m_file_name);
    float const count = open_database(m_file, m_file_name, m_backup_first);
    if (auto fit = record_count_fit(count); fit != RecordCountFit::Fits) {
        m_file.close_file();
        end_with_message(std::string(record_count_message(fit)));
    }
    m_record_count = count;
    read_records(m_file, m_table, record_limit(), m_backup_first);
}

void Manager::save_database()
{
    m_console.set_program_line(program_line::save_database);
    // What another program put at the name is not written over unseen.
    bool const replaced = m_file.held_file_replaced(m_file_name);
    m_backup_first = m_backup_first || replaced;
    write_database(m_file, m_file_name, m_table, static_cast<float>(record_limit()), m_backup_first);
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
