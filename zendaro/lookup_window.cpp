#include "zendaro/zendaro.h"

#include "zendaro/resident/popup_video.h"
#include "zendaro/resident/resident_files.h"
#include "zendaro/resident/text_store.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace zendaro {

using namespace resident;

namespace {

constexpr int16_t window_attribute = 0x70;
// The frame is drawn on rows 3 to 18 and columns 2 to 48, inside these bounds; anything drawn
// outside them would not be put back when the pop-up ends.
constexpr int16_t top = 2, left = 2, bottom = 18, right = 49; // the saved rectangle
constexpr int16_t window_column = 2;
// Frame, blank, nine-character label and blank take 12 cells from column 2, so values begin at 14;
// 34 cells then end at 47, just before the frame at 48.
constexpr int16_t value_column = 14;
constexpr int16_t value_width = 34;
constexpr int16_t first_value_row = 6;
constexpr int16_t command_row = 17;
// The first cell after T: in the command row, with five blanks for the digits; record_column
// follows C: in the same way.
constexpr int16_t count_column = 34;
constexpr int16_t record_column = 41;
// Has to equal the number of blanks that search puts in the edit field, since key and prefix are
// compared with each other.
constexpr int16_t prefix_length = 3;
constexpr int16_t database_file = 1;

constexpr int company = 0;
constexpr int last_name = 1;

// The longest value the manager stores in each field, which every record of its making keeps.
constexpr std::array<int16_t, 10> entry_limits { 30, 15, 15, 30, 30, 15, 2, 10, 18, 18 };
constexpr int text_header_bytes = 2;
// What the window takes from the store while a record is held: a row of blanks.
constexpr int window_reserve_bytes = value_width + text_header_bytes;

// Code page 437 frame characters.
constexpr char vertical = '\xB3';
constexpr char horizontal = '\xCD';

std::string border(char opening, char closing)
{
    return opening + std::string(45, horizontal) + closing;
}

// Pads to 46 cells and adds the frame as the 47th, the width that border gives. "Company.:" with
// "READY FOR SEARCH" takes 28 cells, so 18 blanks follow.
std::string label_row(std::string_view label, std::string_view value = {})
{
    std::string row = std::string(1, vertical) + " " + std::string(label) + " " + std::string(value);
    row.resize(46, ' ');
    return row + vertical;
}

constexpr std::array<std::string_view, 10> labels { "Company.:", "Last....:", "First...:", "Address1:",
    "Address2:", "City....:", "State...:", "ZIP.....:", "Phone...:", "FAX.....:" };

std::array<std::string, 16> window_rows()
{
    std::array<std::string, 16> rows;
    rows[0] = border('\xD5', '\xB8');
    rows[1] = label_row("           ZENDARO! v1.0 -");
    rows[2] = border('\xC6', '\xB5');
    rows[3] = label_row(labels[0], "READY FOR SEARCH");
    for (size_t field = 1; field < labels.size(); ++field)
        rows[3 + field] = label_row(labels[field]);
    rows[13] = border('\xC6', '\xB5');
    rows[14] = std::string(1, vertical) + " [C]o [L]ast [N]ext [E]xit   T:     C:       " + vertical;
    rows[15] = border('\xD4', '\xBE');
    return rows;
}

enum class Choice : uint8_t {
    company_search,
    last_name_search,
    exit,
    next, // at a match only
    none,
};

Choice choice_of(int16_t key, bool at_match)
{
    switch (key) {
    case 'C':
    case 'c':
        return Choice::company_search;
    case 'L':
    case 'l':
        return Choice::last_name_search;
    case 'E':
    case 'e':
        return Choice::exit;
    case 'N':
    case 'n':
        // Without a match on show N counts as no choice, and run keeps waiting for another key.
        return at_match ? Choice::next : Choice::none;
    default:
        return Choice::none;
    }
}

// One pop-up: the steps of the window over one program block.
class LookupWindow {
public:
    LookupWindow(ResidentProgram const& program, PopupKernel& kernel)
        : m_program(program)
        , m_kernel(kernel)
    {
    }

    [[noreturn]] void run()
    {
        uint16_t const psp = m_program.psp_segment();
        m_video.save_rectangle(top, left, bottom, right);
        m_kernel.critical_handler_on(psp);
        m_files.file_close(database_file);
        draw_window();
        Choice choice = Choice::none;
        for (;;) {
            while ((choice = choice_of(m_video.wait_for_key(), false)) == Choice::none) { }
            // A search can return the next search, which then starts without another key; none
            // leads back to the wait above.
            while (choice == Choice::company_search || choice == Choice::last_name_search)
                choice = search(choice == Choice::company_search ? company : last_name);
            if (choice == Choice::exit)
                break;
        }
        // Leaving from a match returns from search with the file still open.
        m_files.file_close(database_file);
        m_kernel.critical_handler_off(psp);
        m_video.restore_rectangle(top, left, bottom, right);
        m_kernel.pop_down(m_program.cpu());
    }

private:
    void draw_window() const
    {
        auto rows = window_rows();
        for (size_t i = 0; i < rows.size(); ++i)
            m_video.write_at(
                m_store.temporary(rows[i]), static_cast<int16_t>(3 + i), window_column, window_attribute);
    }

    void clear_values() const
    {
        std::string const blanks(value_width, ' ');
        for (int16_t row = first_value_row; row < first_value_row + text_slot::field_count; ++row)
            m_video.write_at(m_store.temporary(blanks), row, value_column, window_attribute);
    }

    void release_record() const
    {
        for (int field = 0; field < text_slot::field_count; ++field)
            m_store.release_text(texts::field(field));
    }

    // A value longer than the column keeps only what the column shows, and less when the store
    // must still hold the rest of the record at its entry lengths and the window's blanks: so a
    // line of any length in a file written by another program leaves every later field whole.
    void read_record() const
    {
        release_record();
        int later_bytes = 0;
        for (int16_t limit : entry_limits)
            later_bytes += limit + text_header_bytes;
        for (int field = 0; field < text_slot::field_count; ++field) {
            later_bytes -= entry_limits[static_cast<size_t>(field)] + text_header_bytes;
            int const room = m_store.available() - later_bytes - window_reserve_bytes - text_header_bytes;
            auto const keep = static_cast<int16_t>(std::clamp<int>(room, 0, value_width));
            m_store.assign(
                texts::field(field), m_store.left_text(m_files.file_read_line(database_file), keep));
        }
    }

    void show_record() const
    {
        for (int field = 0; field < text_slot::field_count; ++field)
            m_video.write_at(texts::field(field), static_cast<int16_t>(first_value_row + field), value_column,
                window_attribute);
    }

    void write_number(int16_t number, int16_t column) const
    {
        m_video.write_at(m_store.decimal_text(number), command_row, column, window_attribute);
    }

    // One search and the matches it shows; returns what the user chose after it (the next
    // search, Exit, or none when the records ran out and the window is back to its start).
    Choice search(int field)
    {
        m_files.file_close(database_file);
        // The file name and the search texts need the room more than the record shown.
        release_record();
        clear_values();
        m_store.assign(texts::search_text, std::string_view("   "));
        m_video.edit_field(texts::search_text, static_cast<int16_t>(first_value_row + field), value_column,
            window_attribute);
        m_store.assign(texts::lookup_key, m_store.upper_text(texts::search_text));
        m_files.file_open(texts::database_name, database_file);
        int16_t const record_count = m_files.file_read_number(database_file);
        write_number(record_count, count_column);
        // Counted wider than the record number, so a count of 32767 still ends.
        for (int32_t current_record = 1; current_record <= record_count; ++current_record) {
            write_number(static_cast<int16_t>(current_record), record_column);
            read_record();
            auto const prefix = m_store.upper_text(m_store.left_text(texts::field(field), prefix_length));
            if (!m_store.equal(prefix, texts::lookup_key))
                continue;
            clear_values();
            show_record();
            Choice choice = Choice::none;
            while ((choice = choice_of(m_video.wait_for_key(), true)) == Choice::none) { }
            if (choice != Choice::next)
                return choice;
        }
        release_record();
        draw_window();
        return Choice::none;
    }

    // Declared before the three helpers below, which are initialised from it in declaration order.
    ResidentProgram const& m_program;
    PopupKernel& m_kernel;
    TextStore m_store { m_program };
    ResidentFiles m_files { m_program };
    PopupVideo m_video { m_program };
};

} // namespace

void Zendaro::popup_entry(Registers& cpu)
{
    ResidentProgram program(m_machine, cpu.cs, cpu);
    LookupWindow(program, m_kernel).run();
}

} // namespace zendaro
