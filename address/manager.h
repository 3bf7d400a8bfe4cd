#pragma once

// The address book manager for one run: its record table, the database file name and the
// services it works through. Each operation of the program is a member; run() is the main loop
// with the single error trap.

#include "address/address_table.h"

#include <optional>
#include <string>
#include <string_view>

namespace address {

class Console;
class Printer;
class TextFile;

// The program lines that a fatal error report names: each operation of the manager is a block of
// the program, numbered as a listing would number it.
namespace program_line {
constexpr int start = 10;
constexpr int load_database = 100;
constexpr int save_database = 200;
constexpr int main_loop = 300;
constexpr int add_address = 400;
constexpr int search_and_edit = 500;
constexpr int print_listing = 600;
constexpr int error_trap = 900;
constexpr int error_trap_close_file = 970;
} // namespace program_line

// The message that the error trap ends the program with for `error_number`; nothing for a number
// after which the manager goes on.
std::optional<std::string_view> ending_message(int error_number);

// The exit status of a run that ends with an error message or the fatal error report.
constexpr int failure_exit_code = 1;

class Manager {
public:
    // `database_name` is shown; the files are reached by `file_name`, the name as typed before
    // it was upper-cased (the same when empty).
    Manager(Console& console, TextFile& file, Printer& printer, std::string database_name,
        std::string file_name = {});

    // Loads the database, runs the main menu until the program ends and gives the exit code.
    int run();

    // Fills the table from the database file; a count it cannot hold ends the program.
    void load_database();
    // Rewrites the whole database file from the table.
    void save_database();
    // Counts the working slot in as the last record, then rewrites the file.
    void append_and_save();

    AddressTable const& table() const { return m_table; }
    float record_count() const { return m_record_count; }
    std::string const& database_name() const { return m_database_name; }

private:
    void start();
    void restart_point();
    void main_loop();
    void draw_frame_and_menu();
    void run_trapped(void (Manager::*step)());
    void finish_printing();

    void add_address();
    bool table_is_full() const;
    void enter_on_add_screen(int new_record_number);

    void search_and_edit();
    void draw_edit_heading();
    bool scan_for_match(std::string_view search_type, std::string const& search_key);
    void show_match(int current_record);
    void edit_record(int current_record);
    void draw_edit_screen(int current_record);

    void print_listing();
    void print_header();
    void print_record_line(int current_record);

    void error_trap(int error_number);
    void show_notice(std::string_view message);
    void tell_of_replaced_file();
    // The end kind: a bare line end, then the message through the exit tail.
    [[noreturn]] void end_with_message(std::string message);
    [[noreturn]] void exit_tail(int exit_code = 0);

    int record_limit() const;

    Console& m_console;
    TextFile& m_file;
    Printer& m_printer;
    std::string m_database_name;
    std::string m_file_name;
    // The load did not take the file whole: the next save keeps the old file as a backup first.
    bool m_backup_first { false };
    AddressTable m_table;
    float m_record_count { 0 }; // always a whole number, 0..AddressTable::capacity
    std::string m_exit_message;
    int m_text_fg { 15 };
    int m_text_bg { 9 };
};

} // namespace address
