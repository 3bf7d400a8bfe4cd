/*
 * Turns the bytes of a contacts file into UTF-8 and supplies the string helpers used along the
 * way. from_utf16 works on a whole file and is steered by its byte-order mark, while
 * text_in_charset works on one value and is steered by the charset named for it. Quoted-printable
 * decoding yields raw bytes, so it has to run before text_in_charset. The case helpers change
 * ASCII letters and leave other bytes alone, which keeps multi-byte characters intact.
 */
#include "address/interchange/text_decoding.h"

#include "address/interchange/field_text.h"
#include "pc/cp437.h"

#include <array>

namespace address::interchange {

namespace {

// Windows-1252 in 80h-9Fh; the five codes it leaves out are U+FFFD.
constexpr std::array<char16_t, 32> windows_1252_high { {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
} };

// Gives -1 for a character that is no hex digit, which quoted_printable_decoded uses to leave a
// stray "=" alone.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

enum class Charset {
    Utf8,
    Windows1252,
    Cp437,
    Unknown,
};

// No name at all counts as UTF-8. That is no promise about the bytes: text_in_charset still checks
// them, just as it does for an unknown name.
Charset charset_of(std::string_view name)
{
    auto n = lower_ascii(trim_quotes(name));
    if (n.empty() || n == "utf-8" || n == "utf8" || n == "us-ascii" || n == "ascii")
        return Charset::Utf8;
    if (n == "iso-8859-1" || n == "iso8859-1" || n == "latin1" || n == "latin-1" || n == "iso_8859-1")
        return Charset::Windows1252; // as the files that name it are, mostly
    if (n == "windows-1252" || n == "cp1252")
        return Charset::Windows1252;
    if (n == "ibm437" || n == "cp437" || n == "ibm-437")
        return Charset::Cp437;
    return Charset::Unknown;
}

// Bytes below 80h are kept as ASCII even for code page 437, because its glyph mapping would turn
// line ends into symbols. For Windows-1252 only 80h-9Fh needs the table, since from A0h on the
// byte equals its code point: 93h becomes U+201C, E9h stays U+00E9.
std::string single_byte_text(std::string_view text, Charset charset)
{
    std::string out;
    for (char c : text) {
        auto byte = static_cast<uint8_t>(c);
        char32_t code_point = byte;
        if (charset == Charset::Cp437)
            code_point = byte < 0x80 ? byte : pc::cp437_to_unicode(byte);
        else if (charset == Charset::Windows1252 && byte >= 0x80 && byte < 0xA0)
            code_point = windows_1252_high[byte - 0x80];
        pc::append_utf8(out, code_point);
    }
    return out;
}

} // namespace

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower_ascii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

std::string upper_ascii(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string trim_blanks(std::string_view text)
{
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

std::string_view trim_quotes(std::string_view text)
{
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

std::string_view without_byte_order_mark(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    return text;
}

void split_full_name(std::string_view name, std::string& last, std::string& first)
{
    // A comma decides before any blank does, and only the first one splits: "Smith, John, Jr"
    // gives the first name "John, Jr".
    if (auto comma = name.find(','); comma != std::string_view::npos) {
        last = trim_blanks(name.substr(0, comma));
        first = trim_blanks(name.substr(comma + 1));
        return;
    }
    auto trimmed = trim_blanks(name);
    // The last blank separates the names, so "Mary Ann Smith" gives "Mary Ann" and "Smith".
    // Trimming beforehand keeps a trailing blank from being that separator. With a single word
    // `first` is left as the caller had it.
    auto space = trimmed.rfind(' ');
    if (space == std::string::npos) {
        last = trimmed;
        return;
    }
    first = trim_blanks(std::string_view(trimmed).substr(0, space));
    last = trimmed.substr(space + 1);
}

std::string from_utf16(std::string_view file)
{
    bool const little = file.starts_with("\xFF\xFE");
    if (!little && !file.starts_with("\xFE\xFF"))
        return std::string(file);
    auto unit = [&](size_t at) {
        auto first = static_cast<uint8_t>(file[at]);
        auto second = static_cast<uint8_t>(file[at + 1]);
        return static_cast<char32_t>(little ? first | (second << 8) : (first << 8) | second);
    };
    std::string out;
    out.reserve(file.size());
    // Starts behind the two-byte mark; an odd byte at the end is ignored.
    for (size_t at = 2; at + 1 < file.size(); at += 2) {
        char32_t c = unit(at);
        if (c >= 0xD800 && c <= 0xDBFF && at + 3 < file.size()) {
            char32_t low = unit(at + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Joins a surrogate pair: D83D DE00 gives 10000h + F400h + 200h = U+1F600. The
                // extra step of 2 skips the low half, and a half without its partner becomes
                // U+FFFD below.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                at += 2;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        pc::append_utf8(out, c);
    }
    return out;
}

std::string quoted_printable_decoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string text_in_charset(std::string_view text, std::string_view charset)
{
    auto known = charset_of(charset);
    switch (known) {
    case Charset::Windows1252:
    case Charset::Cp437:
        return single_byte_text(text, known);
    case Charset::Utf8:
    case Charset::Unknown:
        break;
    }
    // Reached for a declared UTF-8 too, so a wrong label does not spoil the text: bytes that fail
    // the check are read as Windows-1252.
    if (is_utf8(text))
        return std::string(text);
    return single_byte_text(text, Charset::Windows1252);
}

} // namespace address::interchange
