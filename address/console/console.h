#pragma once

// The manager's screen and keyboard: a cursor with colours and a text viewport over the PC
// screen, print items with their column rules, and the line editor behind line_input and
// input_text. Failures raise ServiceError; Ctrl-C in the editor ends the program (ProgramEnd).
//
// The fatal error report names a program line and a code address. The manager tells the console
// which of its statements is running (set_program_line); the code address is derived from that
// line: a fixed code segment (code_segment) and an offset of 16 bytes per line, so the same line
// always reports the same address.

#include "address/console/line_editor.h"
#include "address/console/print_items.h"
#include "pc/key_source.h"
#include "pc/screen.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace address {

class Console final : private EditorConsole, public PrintItems<Console> {
public:
    // Starts with the cursor where the screen's cursor is, colours 7 on 0, viewport rows 1..24.
    Console(pc::Screen& screen, pc::KeySource& keys, pc::Display& display);

    static constexpr uint16_t code_segment = 0x1000;
    static constexpr uint16_t code_bytes_per_line = 16;

    void clear_screen();
    void clear_viewport();
    void set_viewport(int top, int bottom);
    void reset_viewport();
    void locate(int row, int column);
    void set_color(int foreground, int background);

    // print_text, print_line, print_number, tab_to and spaces come from PrintItems.

    std::string line_input(std::string_view prompt);
    std::string input_text(std::string_view prompt);
    void beep() override;
    // Shows the screen now. Output held back until the next key wait would stay unseen while a
    // slow device (the printer) keeps the program busy.
    void update_display() { m_display.present(); }

    // Writes the report of a failure that no trap could take through the console output, waits
    // for a key and ends the program (throws ProgramEnd with exit code 1).
    [[noreturn]] void fatal_error_report(int error_number);

    // The program line that a fatal error report names; 0 until the manager sets one.
    void set_program_line(int line) { m_program_line = line; }

    int cursor_row() const override { return m_cursor_row; }
    int cursor_column() const override { return m_cursor_column; }
    uint8_t current_attribute() const { return m_attribute; }
    int viewport_top() const override { return m_viewport_top; }
    int viewport_bottom() const override { return m_viewport_bottom; }

private:
    friend class PrintItems<Console>;
    void begin_item() { begin_output(); }
    int item_column() const { return m_cursor_column; }
    void item_line_end() { line_end(); }
    void item_write(uint8_t character) { write_character(character); }

    // Makes the scroll owed to a start-up cursor on row 25; every writing operation calls it first.
    void begin_output() override;
    // Writes one character at the cursor; column 81 makes a line end first.
    void write_character(uint8_t character);
    void write_characters(std::string_view text) override;
    bool line_end() override;
    void move_cursor(int row, int column) override;
    void put_cell(int row, int column, uint8_t character) override;
    pc::CursorShape cursor_shape() const override { return m_screen.cursor_shape(); }
    void set_cursor_shape(pc::CursorShape shape) override { m_screen.set_cursor_shape(shape); }
    pc::KeyCode read_key() override { return m_keys.read_key(); }
    // The end of the fatal error report: "Hit any key to return to system", one key, ProgramEnd.
    // Ctrl-C in the line editor ends the program the same way.
    [[noreturn]] void wait_and_end();
    void end_program() override { wait_and_end(); }

    pc::Screen& m_screen;
    pc::KeySource& m_keys;
    pc::Display& m_display;
    int m_cursor_row { 1 }; // 1..25
    int m_cursor_column { 1 }; // 1..81; 81 only right after a write in column 80
    uint8_t m_attribute { 0x07 };
    int m_viewport_top { 1 };
    int m_viewport_bottom { 24 };
    int m_program_line { 0 };
    bool m_scroll_before_first_output { false }; // the cursor was found on row 25
};

} // namespace address
