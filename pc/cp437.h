#pragma once

// Code page 437, the PC's character set: the text screen shows these 256 glyphs, and every text
// of the programs is a string of these bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

// The Unicode code point that shows byte `code` as text video memory does. The control codes
// 01h-1Fh and 7Fh give their graphic glyphs; 00h gives U+0000, which a renderer shows as a blank.
char32_t cp437_to_unicode(uint8_t code);

// The byte whose glyph is `code_point`, or nothing when code page 437 has no such character.
std::optional<uint8_t> unicode_to_cp437(char32_t code_point);

// Appends the UTF-8 form of `code_point` to `out`.
void append_utf8(std::string& out, char32_t code_point);
// Writes the UTF-8 form of `code_point` (1 to 4 bytes) at `out`: the bytes written.
size_t encode_utf8(char32_t code_point, char* out);

// The CP437 bytes of `text` as UTF-8, for dumps and messages; 00h and FFh become plain blanks.
std::string cp437_to_utf8(std::string_view text);

// UTF-8 as code page 437 bytes, as typed keys become them: a character that code page 437 lacks,
// or a byte that is not UTF-8, becomes "?".
std::string utf8_to_cp437(std::string_view text);

} // namespace pc
