/*
 * Converts between a field's code page 437 bytes and UTF-8 in both directions. Outward,
 * append_field_utf8 maps a field byte by byte, and field_to_utf8 wraps it for a fresh string.
 * Inward, imported_field draws characters from Utf8Reader, passes those outside printable ASCII
 * through nearest, then cuts and upper-cases the result. Malformed UTF-8 comes out of the reader
 * as U+FFFD, which is also the signal that is_utf8 looks for.
 */
#include "address/interchange/field_text.h"

#include "address/address_table.h"
#include "address/console/text_rules.h"
#include "pc/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace address::interchange {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

// The base letters of Latin-1's and Latin Extended-A's letters, from U+00C0 on, for those that
// code page 437 lacks; '?' where a letter has no plain one.
constexpr std::string_view latin_base_letters
    = "AAAAAAACEEEEIIII"
      "DNOOOOOxOUUUUY?s"
      "aaaaaaaceeeeiiii"
      "dnooooo/ouuuuy?y"
      "AaAaAaCcCcCcCcDd"
      "DdEeEeEeEeEeGgGg"
      "GgGgHhHhIiIiIiIi"
      "Ii??JjKkkLlLlLlL"
      "lLlNnNnNnnNnOoOo"
      "Oo??RrRrRrSsSsSs"
      "SsTtTtTtUuUuUuUu"
      "UuUuWwYyYZzZzZzs";
// The table is indexed by the distance from here: U+0160 is entry A0h, the "S" that opens the
// eleventh row.
constexpr char32_t latin_first = 0xC0;

// Characters of other blocks with a near one in code page 437.
constexpr std::array<std::pair<char32_t, std::string_view>, 26> near_characters { {
    { 0x0132, "IJ" }, { 0x0133, "ij" }, { 0x0152, "OE" }, { 0x0153, "oe" },
    { 0x2010, "-" }, { 0x2011, "-" }, { 0x2012, "-" }, { 0x2013, "-" }, { 0x2014, "-" }, { 0x2015, "-" },
    { 0x2018, "'" }, { 0x2019, "'" }, { 0x201A, "'" }, { 0x201B, "'" },
    { 0x201C, "\"" }, { 0x201D, "\"" }, { 0x201E, "\"" }, { 0x201F, "\"" },
    { 0x2026, "..." }, { 0x2032, "'" }, { 0x2033, "\"" }, { 0x2212, "-" },
    { 0x2007, " " }, { 0x2009, " " }, { 0x202F, " " }, { 0x2060, "" },
} };

bool is_combining_mark(char32_t c)
{
    return (c >= 0x0300 && c <= 0x036F) || c == 0x200B || c == 0xFEFF;
}

// The code page 437 text nearest to one character; `exact` tells whether it is the character itself.
std::string nearest(char32_t c, bool& exact)
{
    exact = false;
    // This test comes before the code page lookup so that a control character becomes a blank and
    // not one of the glyphs that code page 437 shows for low codes.
    if (c < 0x20 || c == 0x7F)
        return " ";
    if (auto code = pc::unicode_to_cp437(c)) {
        exact = true;
        return std::string(1, static_cast<char>(*code));
    }
    // A mark is dropped without a "?", so a base letter followed by a combining accent arrives as
    // the plain letter; `exact` stays false and the loss is still reported.
    if (is_combining_mark(c))
        return {};
    // A "?" entry does not return here but goes on to the pairs below: U+0152 has no single base
    // letter and becomes "OE" there.
    if (c >= latin_first && c < latin_first + latin_base_letters.size()) {
        char const base = latin_base_letters[c - latin_first];
        if (base != '?')
            return std::string(1, base);
    }
    for (auto const& [character, text] : near_characters) {
        if (character == c)
            return std::string(text);
    }
    return "?";
}

} // namespace

// Must not be called at the end of the text. Each call takes at least the lead byte, so a loop
// over malformed input still ends. E2 82 AC gives 2, then 82h, then U+20AC.
char32_t Utf8Reader::next()
{
    auto byte = [this](size_t at) { return static_cast<uint8_t>(m_text[at]); };
    uint8_t lead = byte(m_position++);
    if (lead < 0x80)
        return lead;
    int length = 0;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
    } else {
        return replacement_character;
    }
    for (int i = 1; i < length; ++i) {
        // The offending byte is left unread and starts the next character: C3 41 yields U+FFFD and
        // then "A", not one lost letter.
        if (m_position >= m_text.size() || (byte(m_position) & 0xC0) != 0x80)
            return replacement_character;
        value = (value << 6) | (byte(m_position++) & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    bool const overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    if (overlong || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return replacement_character;
    return value;
}

bool is_utf8(std::string_view text)
{
    Utf8Reader reader(text);
    while (!reader.at_end()) {
        if (reader.next() == replacement_character)
            return false;
    }
    return true;
}

void append_field_utf8(std::string& out, std::string_view field)
{
    for (char byte : field) {
        auto const code = static_cast<uint8_t>(byte);
        if (code >= 0x20 && code < 0x7F)
            out += byte;
        else
            pc::append_utf8(out, pc::cp437_to_unicode(code));
    }
}

std::string field_to_utf8(std::string_view field)
{
    std::string out;
    out.reserve(field.size() + field.size() / 4);
    append_field_utf8(out, field);
    return out;
}

ImportedField imported_field(int field_index, std::string_view value)
{
    ImportedField result;
    std::string text;
    text.reserve(value.size());
    Utf8Reader reader(value);
    while (!reader.at_end()) {
        char32_t const c = reader.next();
        // Printable ASCII is itself in code page 437, and most of what comes in.
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
            continue;
        }
        bool exact = false;
        text += nearest(c, exact);
        result.changed = result.changed || !exact;
    }
    // The limit is applied after replacement, because one character may have become several bytes,
    // as U+2026 becomes three dots.
    auto const limit = static_cast<size_t>(fields.at(static_cast<size_t>(field_index)).max_length);
    if (text.size() > limit) {
        text.resize(limit);
        result.changed = true;
    }
    result.stored = upper_case(text);
    return result;
}

std::string_view field_name(int field_index)
{
    auto label = fields.at(static_cast<size_t>(field_index)).entry_label;
    // With nothing but dots, colons and blanks, find_last_not_of gives npos, npos + 1 wraps to 0
    // and the name is empty.
    auto end = label.find_last_not_of(".: ");
    return label.substr(0, end + 1);
}

} // namespace address::interchange
