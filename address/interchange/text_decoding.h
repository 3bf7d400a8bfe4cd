#pragma once

// Small text helpers of the readers: ASCII case, trimming, the byte-order mark, quoted-printable
// and the character sets that other programs write their files in.

#include <string>
#include <string_view>

namespace address::interchange {

char ascii_lower(char c);
std::string lower_ascii(std::string_view text);
std::string upper_ascii(std::string_view text);
// Without blanks and tabs at either end.
std::string trim_blanks(std::string_view text);
// Without one pair of double quotes around it.
std::string_view trim_quotes(std::string_view text);
std::string_view without_byte_order_mark(std::string_view text);
// A file as UTF-8 or in its one-byte encoding: one in UTF-16 (told by its byte-order mark, as
// some spreadsheets write "Unicode text") becomes UTF-8; any other stays as it is.
std::string from_utf16(std::string_view file);

// A whole name as last and first name: "Smith, John" and "John Smith"; one word is a last name.
void split_full_name(std::string_view name, std::string& last, std::string& first);

// "=XX" as the byte XX; a "=" that starts no pair of hex digits stays.
std::string quoted_printable_decoded(std::string_view text);
// The bytes of `text` in `charset` as UTF-8: UTF-8, ISO-8859-1, Windows-1252 and code page 437
// are known. Without a charset, or with another one, text that is not UTF-8 is taken as
// Windows-1252, the most common other encoding of contacts files.
std::string text_in_charset(std::string_view text, std::string_view charset);

} // namespace address::interchange
