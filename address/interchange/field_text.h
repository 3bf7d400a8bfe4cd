#pragma once

// The bridge between the book's code page 437 fields and the UTF-8 texts of other programs. Out,
// every byte keeps its own character, so that what comes back in is the same bytes; in, a value
// goes into a field as the add screen would store it typed.

#include <string>
#include <string_view>

namespace address::interchange {

// The field's bytes as UTF-8, each byte by the glyph the screen shows for it (so no byte of a
// field becomes a control character).
std::string field_to_utf8(std::string_view field);
// The same, appended to `out`.
void append_field_utf8(std::string& out, std::string_view field);

// A value of another program on its way into a field.
struct ImportedField {
    std::string stored; // code page 437, upper-cased, cut to the field's length
    bool changed { false }; // something besides the case was lost: a cut or a character replaced
};

// Takes the UTF-8 `value` into field `field_index` by the add screen's rules: a character that code
// page 437 lacks becomes the nearest one it has (an accented letter its base letter), else "?";
// a control character a blank; then upper case and the field's length.
ImportedField imported_field(int field_index, std::string_view value);

// The field's name for messages: its entry label less the dots and colon ("Company Name").
std::string_view field_name(int field_index);

// Decodes UTF-8 one character at a time; a byte that starts no well-formed sequence is U+FFFD.
class Utf8Reader {
public:
    explicit Utf8Reader(std::string_view text)
        : m_text(text)
    {
    }
    bool at_end() const { return m_position >= m_text.size(); }
    char32_t next();

private:
    std::string_view m_text;
    size_t m_position { 0 };
};

// Whether `text` is well-formed UTF-8 throughout.
bool is_utf8(std::string_view text);

} // namespace address::interchange
