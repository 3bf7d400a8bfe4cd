#pragma once

// The line editor behind line_input and input_text: it edits a text of up to 255 characters at
// the console's cursor, echoing it in the current attribute; the echo wraps and scrolls like
// printed text. The editor keeps the screen row of each 80-column piece of its text, so it can
// redraw the text correctly after the viewport has scrolled under it.

#include "pc/keys.h"
#include "pc/screen.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace address {

// What the line editor needs of the console it edits on: the cursor and the viewport it moves
// in, line ends as printing makes them, cells in the current attribute, the keyboard and the
// end after Ctrl-C.
class EditorConsole {
public:
    // Row 1..25; column 1..81, 81 being past the right edge.
    virtual int cursor_row() const = 0;
    virtual int cursor_column() const = 0;
    virtual int viewport_top() const = 0;
    virtual int viewport_bottom() const = 0;
    // Makes what output owes before its first character (a scroll at start).
    virtual void begin_output() = 0;
    // Moves the cursor without checks; the hardware cursor follows.
    virtual void move_cursor(int row, int column) = 0;
    // A line end as printing makes it; true when it scrolled the viewport.
    virtual bool line_end() = 0;
    // Writes `character` in the current attribute at a cell; the cursor stays.
    virtual void put_cell(int row, int column, uint8_t character) = 0;
    // Writes characters at the cursor as printing does.
    virtual void write_characters(std::string_view text) = 0;
    virtual pc::CursorShape cursor_shape() const = 0;
    virtual void set_cursor_shape(pc::CursorShape shape) = 0;
    virtual pc::KeyCode read_key() = 0;
    virtual void beep() = 0;
    // Ctrl-C: "Hit any key to return to system", one key, then the program ends (ProgramEnd);
    // it does not return.
    virtual void end_program() = 0;

protected:
    ~EditorConsole() = default;
};

class LineEditor {
public:
    static constexpr size_t longest_text = 255;

    explicit LineEditor(EditorConsole& console);
    ~LineEditor();
    LineEditor(LineEditor const&) = delete;
    LineEditor& operator=(LineEditor const&) = delete;

    // Reads keys until Enter and returns the text, leaving the cursor after its end. Ctrl-C and
    // Ctrl+Break end the program instead (ProgramEnd).
    std::string run();

    enum class Action {
        Type,
        Enter,
        Backspace,
        Delete,
        Left,
        Right,
        WordLeft,
        WordRight,
        Home,
        End,
        DeleteToEnd,
        DeleteAll,
        ToggleInsert,
        Tab,
        LineFeed,
        Break,
        Bell,
        Ignore,
    };
    static Action action_of(pc::KeyCode key);

private:
    // Returns true when the key ends the input.
    bool apply(Action action, uint8_t character);
    void type(std::string_view characters);
    void erase(size_t at, size_t count);
    void set_insert(bool on);
    size_t word_left() const;
    size_t word_right() const;

    // Draws the text from `from` on, and blanks where characters up to `old_length` were.
    void redraw(size_t from, size_t old_length);
    void draw_cell(size_t index, uint8_t character);
    // Gives display line `line` a screen row, making line ends (and scrolls) as printing would.
    void ensure_line(size_t line);
    void place_cursor();

    EditorConsole& m_console;
    std::string m_text;
    size_t m_cursor { 0 }; // 0..m_text.size()
    bool m_insert { false };
    int m_start_column; // 1..81, where the text's first character goes
    std::vector<int> m_line_rows; // row of each display line of the text; 0 once scrolled away
    pc::CursorShape m_shape_on_entry; // shown again when insert mode ends
};

// The one value that input_text takes from a typed line, or nothing when the line holds more
// than one value (a comma outside quotes, or text after a closing quote).
std::optional<std::string> input_value(std::string_view line);

} // namespace address
