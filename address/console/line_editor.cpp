/*
 * Turns key presses into edits of one text and keeps its screen cells in step. Each turn of run()
 * places the cursor, reads a key, maps it to an action and applies it; typing and erasing change
 * m_text first and then redraw from the first changed character. m_line_rows holds the screen row
 * of each line the input covers and is corrected whenever the viewport scrolls. input_value works
 * separately, on a finished line.
 */
#include "address/console/line_editor.h"


#include <algorithm>
#include <array>

namespace address {

namespace {

using Action = LineEditor::Action;

constexpr int row_width = pc::screen_columns;
constexpr size_t tab_width = 8;

// The control codes 0-31 as typed characters; code 0 comes only with keys that have no character.
constexpr std::array<Action, 32> control_actions {
    Action::Ignore, Action::Type, Action::WordLeft, Action::Break, // 0, Ctrl-A, B, C
    Action::Type, Action::DeleteToEnd, Action::WordRight, Action::Bell, // Ctrl-D, E, F, G
    Action::Backspace, Action::Tab, Action::LineFeed, Action::Home, // Ctrl-H, I, J, K
    Action::Bell, Action::Enter, Action::End, Action::Type, // Ctrl-L, M, N, O
    Action::Type, Action::Type, Action::ToggleInsert, Action::Type, // Ctrl-P, Q, R, S
    Action::Ignore, Action::DeleteAll, Action::Type, Action::Type, // Ctrl-T (legend), U, V, W
    // Ctrl-Z ends a file's data where it stands, so a field holding one would cut the database
    // at its next load.
    Action::Type, Action::Type, Action::Bell, Action::DeleteAll, // Ctrl-X, Y, Z, Esc
    Action::Right, Action::Left, Action::Bell, Action::Bell, // Ctrl-\, ], ^, _
};

struct ExtendedKey {
    uint8_t scan;
    Action action;
};

constexpr std::array<ExtendedKey, 9> extended_actions { {
    { pc::scan_of(pc::key::left), Action::Left },
    { pc::scan_of(pc::key::right), Action::Right },
    { pc::scan_of(pc::key::ctrl_left), Action::WordLeft },
    { pc::scan_of(pc::key::ctrl_right), Action::WordRight },
    { pc::scan_of(pc::key::home), Action::Home },
    { pc::scan_of(pc::key::end), Action::End },
    { pc::scan_of(pc::key::ctrl_end), Action::DeleteToEnd },
    { pc::scan_of(pc::key::insert), Action::ToggleInsert },
    { pc::scan_of(pc::key::del), Action::Delete },
} };

bool is_function_key(uint8_t scan)
{
    return (scan >= 0x3B && scan <= 0x44) || (scan >= 0x54 && scan <= 0x71) || (scan >= 0x85 && scan <= 0x8C);
}

// Typing, Tab, Backspace and Delete keep insert mode on. ToggleInsert must stay out of this list:
// run() would switch the mode off just before apply() inverts it, so the key could never end
// insert mode.
bool switches_insert_off(Action action)
{
    switch (action) {
    case Action::Enter:
    case Action::Break:
    case Action::LineFeed:
    case Action::Left:
    case Action::Right:
    case Action::WordLeft:
    case Action::WordRight:
    case Action::Home:
    case Action::End:
    case Action::DeleteToEnd:
    case Action::DeleteAll:
        return true;
    default:
        return false;
    }
}

bool is_word_character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

} // namespace

LineEditor::Action LineEditor::action_of(pc::KeyCode key)
{
    uint8_t character = pc::character_of(key);
    uint8_t scan = pc::scan_of(key);
    // E0h with a scan code is a grey cursor key of the enhanced keyboard, not the letter alpha.
    bool extended = character == 0 || (character == 0xE0 && scan != 0);
    // Codes from 32 up are typed as they are, including those above 127.
    if (!extended)
        return character < control_actions.size() ? control_actions[character] : Action::Type;
    // A key with neither character nor scan code breaks off the input, as Ctrl-C does.
    if (scan == 0)
        return Action::Break;
    for (auto const& entry : extended_actions) {
        if (entry.scan == scan)
            return entry.action;
    }
    return is_function_key(scan) ? Action::Ignore : Action::Bell;
}

LineEditor::LineEditor(EditorConsole& console)
    : m_console(console)
    , m_shape_on_entry(console.cursor_shape())
{
    // put_cell does not make the scroll owed at start-up, so it has to happen before the first
    // cell is drawn.
    m_console.begin_output();
    m_start_column = m_console.cursor_column();
    m_line_rows.push_back(m_console.cursor_row());
}

LineEditor::~LineEditor()
{
    // Also restores the shape when a break leaves run() by the exception from end_program.
    m_console.set_cursor_shape(m_shape_on_entry);
}

std::string LineEditor::run()
{
    for (;;) {
        // Drawing cells does not move the cursor, and ensure_line may leave it on another row, so
        // it is placed again before each key.
        place_cursor();
        pc::KeyCode key = m_console.read_key();
        Action action = action_of(key);
        if (switches_insert_off(action))
            set_insert(false);
        if (apply(action, pc::character_of(key)))
            return m_text;
    }
}

bool LineEditor::apply(Action action, uint8_t character)
{
    switch (action) {
    case Action::Type:
        type(std::string(1, static_cast<char>(character)));
        return false;
    case Action::Enter:
        // The caller's line end starts from the cursor's row, so the cursor must first be on the
        // last row of the text.
        m_cursor = m_text.size();
        place_cursor();
        return true;
    case Action::Backspace:
        // At the start of the text Backspace deletes the character under the cursor, like Delete.
        if (m_cursor > 0)
            erase(--m_cursor, 1);
        else
            erase(0, 1);
        return false;
    case Action::Delete:
        erase(m_cursor, 1);
        return false;
    case Action::Left:
        m_cursor -= m_cursor > 0 ? 1 : 0;
        return false;
    case Action::Right:
        // At the end of the text the key appends a blank, so the text itself grows.
        if (m_cursor < m_text.size())
            ++m_cursor;
        else
            type(" ");
        return false;
    case Action::WordLeft:
        m_cursor = word_left();
        return false;
    case Action::WordRight:
        m_cursor = word_right();
        return false;
    case Action::Home:
        m_cursor = 0;
        return false;
    case Action::End:
        m_cursor = m_text.size();
        return false;
    case Action::DeleteToEnd:
        erase(m_cursor, m_text.size() - m_cursor);
        return false;
    case Action::DeleteAll:
        m_cursor = 0;
        erase(0, m_text.size());
        return false;
    case Action::ToggleInsert:
        set_insert(!m_insert);
        return false;
    case Action::Tab:
        // Fills up to the next multiple of 8: from position 5 it types 3 blanks, from 8 it types
        // 8. In overwrite mode they replace the characters there.
        type(std::string(tab_width - m_cursor % tab_width, ' '));
        return false;
    case Action::Break:
        m_cursor = m_text.size();
        place_cursor();
        m_console.write_characters("*Break*");
        // Console's end_program throws ProgramEnd; the return below matters only for a console
        // whose end_program comes back.
        m_console.end_program();
        return true;
    case Action::Bell:
        m_console.beep();
        return false;
    case Action::LineFeed:
    case Action::Ignore:
        return false;
    }
    return false;
}

// Inserts or overwrites at the cursor, by the mode; a key that would make the text longer than
// 255 characters is dropped whole, with the bell.
void LineEditor::type(std::string_view characters)
{
    size_t old_length = m_text.size();
    size_t new_length
        = m_insert ? old_length + characters.size() : std::max(old_length, m_cursor + characters.size());
    // With 250 characters and the cursor at the end, Tab would add 6 and reach 256, so none of its
    // blanks is typed.
    if (new_length > longest_text) {
        m_console.beep();
        return;
    }
    // Overwriting may run past the end: 5 characters at position 8 of a 10-character text replace
    // 2 and append 3. This needs m_cursor never to exceed the text's length, or the subtraction
    // would wrap.
    if (m_insert)
        m_text.insert(m_cursor, characters);
    else
        m_text.replace(m_cursor, std::min(characters.size(), old_length - m_cursor), characters);
    size_t from = m_cursor;
    m_cursor += characters.size();
    redraw(from, old_length);
}

// Leaves m_cursor alone, so callers must see that it does not end up beyond the shortened text.
void LineEditor::erase(size_t at, size_t count)
{
    if (at >= m_text.size() || count == 0)
        return;
    size_t old_length = m_text.size();
    m_text.erase(at, count);
    redraw(at, old_length);
}

void LineEditor::set_insert(bool on)
{
    m_insert = on;
    m_console.set_cursor_shape(on ? pc::CursorShape::Block : m_shape_on_entry);
}

size_t LineEditor::word_left() const
{
    // Skips back over separators, then over the word: in NEW YORK, position 8 gives 4, and 4 gives
    // 0.
    size_t at = m_cursor;
    while (at > 0 && !is_word_character(m_text[at - 1]))
        --at;
    while (at > 0 && is_word_character(m_text[at - 1]))
        --at;
    return at;
}

// With no word after the cursor, the cursor goes to the end of the text.
size_t LineEditor::word_right() const
{
    // Leaves the current word first, then the gap behind it: in NEW YORK, position 0 gives 4.
    size_t at = m_cursor;
    while (at < m_text.size() && is_word_character(m_text[at]))
        ++at;
    while (at < m_text.size() && !is_word_character(m_text[at]))
        ++at;
    return at;
}

void LineEditor::redraw(size_t from, size_t old_length)
{
    for (size_t i = from; i < m_text.size(); ++i)
        draw_cell(i, static_cast<uint8_t>(m_text[i]));
    // Blanks the cells the longer old text still covers. Erasing B from ABCD redraws C and D one
    // cell to the left and blanks the fourth cell. Shading that was typed over does not come back.
    for (size_t i = std::max(from, m_text.size()); i < old_length; ++i)
        draw_cell(i, pc::blank);
}

void LineEditor::draw_cell(size_t index, uint8_t character)
{
    size_t offset = static_cast<size_t>(m_start_column - 1) + index;
    size_t line = offset / row_width;
    ensure_line(line);
    // Read only after ensure_line, which may scroll and renumber the rows. Row 0 marks a line that
    // has left the viewport; its characters stay in m_text but are not drawn.
    int row = m_line_rows[line];
    if (row != 0)
        m_console.put_cell(row, static_cast<int>(offset % row_width) + 1, character);
}

void LineEditor::ensure_line(size_t line)
{
    while (m_line_rows.size() <= line) {
        // line_end works from the cursor's row, so the cursor must be on the last known line
        // before a new one is added.
        m_console.move_cursor(m_line_rows.back(), row_width + 1);
        if (m_console.line_end()) {
            int top = m_console.viewport_top();
            int bottom = m_console.viewport_bottom();
            for (int& row : m_line_rows) {
                // After a scroll, input that began on row 24 of viewport 1 to 24 is on row 23, and
                // the new line takes 24. Row 25 lies outside the viewport and keeps its number,
                // and a 0 stays 0.
                if (row >= top && row <= bottom)
                    row = row == top ? 0 : row - 1;
            }
        }
        m_line_rows.push_back(m_console.cursor_row());
    }
}

// The cursor right after a character in column 80 stays in column 81 of that row, as printing
// leaves it, so that the line end after Enter leaves no empty row.
void LineEditor::place_cursor()
{
    size_t offset = static_cast<size_t>(m_start_column - 1) + m_cursor;
    size_t line = offset / row_width;
    int column = static_cast<int>(offset % row_width) + 1;
    if (m_cursor == m_text.size() && column == 1 && line > 0) {
        --line;
        column = row_width + 1;
    }
    int row = m_line_rows[line];
    // A cursor on a line that has scrolled away is shown on the viewport's top row, in its true
    // column.
    m_console.move_cursor(row != 0 ? row : m_console.viewport_top(), column);
}

std::optional<std::string> input_value(std::string_view line)
{
    auto skip_blanks = [&](size_t at) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\n'))
            ++at;
        return at;
    };
    size_t at = skip_blanks(0);
    std::string value;
    // Quotes keep commas and outer blanks in the value; without a closing quote the value runs to
    // the end of the line.
    if (at < line.size() && line[at] == '"') {
        size_t close = line.find('"', at + 1);
        size_t end = close == std::string_view::npos ? line.size() : close;
        value = line.substr(at + 1, end - at - 1);
        at = close == std::string_view::npos ? line.size() : close + 1;
    } else {
        size_t comma = std::min(line.find(',', at), line.size());
        value = line.substr(at, comma - at);
        // For a value of blanks only, npos + 1 wraps to 0 and the whole value is erased.
        value.erase(value.find_last_not_of(' ') + 1);
        at = comma;
    }
    // Anything left over, such as the comma in A,B, rejects the line, and input_text asks again.
    // An empty line passes as an empty value.
    if (skip_blanks(at) != line.size())
        return std::nullopt;
    return value;
}

} // namespace address
