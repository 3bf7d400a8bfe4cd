// edit_field: the in-place field editor of PopupVideo. The text keeps its length; p is the
// 0-based edit position.

#include "zendaro/resident/popup_video.h"

#include <algorithm>

namespace zendaro::resident {

namespace {

struct CursorLines {
    int16_t start;
    int16_t end;
};

// Insert mode raises the start line by 6, so the cursor becomes a block.
constexpr int16_t insert_lines_higher = 6;
constexpr CursorLines colour_lines { 6, 7 };
constexpr CursorLines monochrome_lines { 11, 12 };

struct Field {
    std::span<uint8_t> text;
    int p { 0 };
    bool insert_mode { false };

    int last() const { return static_cast<int>(text.size()) - 1; }

    void delete_at_p()
    {
        std::copy(text.begin() + p + 1, text.end(), text.begin() + p);
        text.back() = ' ';
    }

    void put(uint8_t character)
    {
        if (insert_mode)
            std::copy_backward(text.begin() + p, text.end() - 1, text.end());
        text[static_cast<size_t>(p)] = character;
        if (p < last())
            ++p;
    }

    // After the last character that is not a blank, or on the last one.
    void to_end()
    {
        p = last();
        if (text[static_cast<size_t>(p)] != ' ')
            return;
        while (p > 0 && text[static_cast<size_t>(p - 1)] == ' ')
            --p;
    }

    void act(int16_t key)
    {
        switch (key) {
        case key::left:
            p = std::max(p - 1, 0);
            break;
        case key::right:
            p = std::min(p + 1, last());
            break;
        case key::home:
            p = 0;
            break;
        case key::end:
            to_end();
            break;
        case key::insert:
            insert_mode = !insert_mode;
            break;
        case key::delete_key:
            delete_at_p();
            break;
        case key::backspace:
            if (p > 0) {
                --p;
                delete_at_p();
            }
            break;
        default:
            if (key >= 32 && key <= 255)
                put(static_cast<uint8_t>(key));
            // Other extended keys and control codes are ignored.
            break;
        }
    }
};

} // namespace

int16_t PopupVideo::edit_field(Text text, int16_t row, int16_t column, int16_t attribute) const
{
    TextStore const store(*m_program);
    auto const saved = save_cursor();
    if (store.length(text) == 0) {
        restore_cursor(saved.shape, saved.position);
        return key::enter;
    }
    Field field { store.mutable_bytes(text) };
    write_at(field.text, row, column, attribute);
    CursorLines const lines
        = video_segment() == pc::machine::colour_video_segment ? colour_lines : monochrome_lines;
    for (;;) {
        move_cursor(row, static_cast<int16_t>(column + field.p));
        // The editor owns no copy of the text: each step works on the bytes in the store.
        field.text = store.mutable_bytes(text);
        write_at(field.text, row, column, attribute);
        int16_t const start
            = field.insert_mode ? static_cast<int16_t>(lines.start - insert_lines_higher) : lines.start;
        set_cursor_shape(start, lines.end);
        int16_t const key = wait_for_key();
        if (key == key::enter || key == key::escape) {
            restore_cursor(saved.shape, saved.position);
            return key;
        }
        field.text = store.mutable_bytes(text);
        if (field.text.empty()) {
            restore_cursor(saved.shape, saved.position);
            return key::enter;
        }
        field.p = std::min(field.p, field.last());
        field.act(key);
    }
}

} // namespace zendaro::resident
