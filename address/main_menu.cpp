/*
 * Shows the main menu and runs the chosen option, over and over. Each pass redraws the whole
 * screen, so an option need not restore it. The loop has no exit of its own: X leaves through the
 * exception exit_tail throws, and a ServiceError from an option goes up to run_trapped, after
 * which the loop is entered anew.
 */
#include "address/manager.h"

#include "address/console/console.h"
#include "address/console/text_file.h"
#include "address/console/text_rules.h"

#include <string_view>

namespace address {

namespace {

constexpr std::string_view title_bar
    = "                                  ZENDARO! V1.0                                 ";
constexpr std::string_view status_label = " DATABASE: ";
constexpr int status_fill_column = 60;
constexpr std::string_view status_fill = "                     ";

constexpr int menu_indent = 24;
// Each item follows one empty line.
constexpr std::string_view menu_items[] = {
    "[A] - ADD AN ADDRESS TO DATABASE",
    "[E] - EDIT AN EXISTING ENTRY",
    "[P] - PRINT ADDRESS DATABASE",
    "[X] - EXIT TO DOS",
};

} // namespace

void Manager::main_loop()
{
    for (;;) {
        draw_frame_and_menu();
        // The whole answer is compared, so "a" adds an address while "AB" or an empty answer just
        // draws the menu again.
        auto choice = upper_case(m_console.input_text(" "));
        if (choice == "A") {
            add_address();
        } else if (choice == "E") {
            search_and_edit();
        } else if (choice == "P") {
            print_listing();
        } else if (choice == "X") {
            m_console.set_color(7, 0);
            m_console.clear_screen();
            // exit_tail prints this message, which may still hold an earlier error notice.
            m_exit_message.clear();
            exit_tail();
        }
    }
}

void Manager::draw_frame_and_menu()
{
    m_console.set_program_line(program_line::main_loop);
    m_file.close_file();
    // Row 24 lies outside the viewport set further down, so the bars need the full screen back
    // first.
    m_console.reset_viewport();
    m_console.set_color(0, 15);
    m_console.print_line(title_bar);

    m_console.locate(24, 1);
    m_console.set_color(0, 15);
    m_console.print_text(status_label);
    m_console.print_text(m_database_name);
    m_console.tab_to(status_fill_column);
    m_console.print_line(status_fill);

    // Set only once the bars are drawn, so that the clearing below leaves row 24 alone.
    m_console.set_viewport(2, 23);
    m_console.set_color(m_text_fg, m_text_bg);
    m_console.clear_viewport();

    m_console.print_line();
    m_console.spaces(28);
    m_console.print_line("M  A  I  N    M  E  N  U");
    m_console.print_line();
    for (auto item : menu_items) {
        m_console.print_line();
        m_console.spaces(menu_indent);
        m_console.print_line(item);
    }
    m_console.print_line();
    m_console.print_line();
    m_console.print_line();
    m_console.spaces(menu_indent);
    // No line end here, so the answer main_loop reads is typed right after the prompt.
    m_console.print_text("Your Choice:");
}

} // namespace address
