#pragma once

// PopupVideo: the resident program's screen and keyboard. Texts go straight into text video
// memory of the first page, cell by cell, never through the BIOS, so the interrupted program's
// cursor stays where it was; a rectangle of the screen is copied to screen_buffer and back; keys
// come from the BIOS keyboard service without waiting; and a short field is edited in place.
//
// Rows and columns are 1-based and not checked: callers keep their texts and rectangles on the
// screen. A row is as many cells as the BIOS data area's column count (0040:004A) says; past the
// last column a text goes on at column 1 of the next row.

#include "zendaro/resident/resident_program.h"
#include "zendaro/resident/text_store.h"

#include <cstdint>
#include <span>

namespace zendaro::resident {

// As the BIOS keeps them: shape = start line high, end line low; position = row - 1 high,
// column - 1 low.
struct CursorState {
    uint16_t shape { 0 };
    uint16_t position { 0 };
    friend bool operator==(CursorState, CursorState) = default;
};

namespace key {
constexpr int16_t enter = 13;
constexpr int16_t escape = 27;
constexpr int16_t backspace = 8;
constexpr int16_t left = -75;
constexpr int16_t right = -77;
constexpr int16_t home = -71;
constexpr int16_t end = -79;
constexpr int16_t insert = -82;
constexpr int16_t delete_key = -83;
} // namespace key

class PopupVideo {
public:
    explicit PopupVideo(ResidentProgram const& program);

    // Decides video_segment from the CRT controller's port in the BIOS data, and whether cells
    // wait for the retrace (a colour adapter that does not answer the EGA/VGA request).
    void decide_video_segment() const;
    uint16_t video_segment() const { return m_program->word(state::video_segment); }
    bool retrace_wait() const { return m_program->byte(state::retrace_wait) != 0; }
    void set_screen_buffer(uint16_t segment) const { m_program->set_word(state::screen_buffer, segment); }
    uint16_t screen_buffer() const { return m_program->word(state::screen_buffer); }

    // Writes the characters into consecutive cells from (row, column) in the attribute's low
    // byte; the cursor does not move. A temporary text is used up.
    void write_at(Text text, int16_t row, int16_t column, int16_t attribute) const;
    void write_at(std::span<uint8_t const> text, int16_t row, int16_t column, int16_t attribute) const;
    // Copies the cells of rows top..bottom, columns left..right into screen_buffer, one row
    // after the other from its offset 0.
    void save_rectangle(int16_t top, int16_t left, int16_t bottom, int16_t right) const;
    // Copies screen_buffer back into the same cells.
    void restore_rectangle(int16_t top, int16_t left, int16_t bottom, int16_t right) const;
    // Copies bytes in ascending order; offsets wrap within their segments as the CPU's do.
    void copy_block(uint16_t source_segment, uint16_t source_offset, uint16_t target_segment,
        uint16_t target_offset, uint16_t count) const;

    // 0 when no key is waiting, the character code of an ordinary key (1-255), or minus the scan
    // code of an extended key. Never waits.
    int16_t poll_key() const;
    // poll_key until it gives a key, halting the CPU until the next hardware event in between.
    int16_t wait_for_key() const;
    // Lets the user edit the text within its length; returns the key that ended the edit, 13
    // (ENTER) or 27 (ESC). The cursor and its shape are put back as they were. An empty text
    // has nothing to edit: 13 at once.
    int16_t edit_field(Text text, int16_t row, int16_t column, int16_t attribute) const;

    int16_t cursor_row() const;
    int16_t cursor_column() const;
    void move_cursor(int16_t row, int16_t column) const;
    CursorState save_cursor() const;
    void restore_cursor(uint16_t shape, uint16_t position) const;
    void set_cursor_shape(int16_t start_line, int16_t end_line) const;
    void bell() const;

private:
    uint16_t cell_offset(int16_t row, int16_t column) const;
    void wait_for_retrace() const;
    uint8_t active_page() const;
    pc::machine::Registers video_service(pc::machine::Registers registers) const;

    ResidentProgram const* m_program;
};

} // namespace zendaro::resident
