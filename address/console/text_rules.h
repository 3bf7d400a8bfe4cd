#pragma once

// The manager's rules for texts: byte strings in code page 437 where only a to z have a case.

#include <string>
#include <string_view>

namespace address {

// a to z become A to Z; every other byte, 128-255 included, stays.
std::string upper_case(std::string_view text);
// The first n characters (the whole text when n is at or above its length); n < 0 is error 5.
std::string first_chars(std::string_view text, int n);
// A text of one character of `code`; a code outside 0..255 is error 5.
std::string character_of_code(int code);
// `count` copies of the character of `code` (78 and 196 make the add screen's rule).
std::string repeated_character(int count, int code);
// The decimal text of a whole number: blank or "-", then the digits, no trailing blank (" 70").
std::string decimal_text(int number);
// The whole-number part, rounding toward minus infinity (12.5 gives 12, -0.5 gives -1).
int whole_number_part(float value);
// The command line as typed: the program's arguments joined by one blank, leading blanks dropped,
// trailing blanks kept, UTF-8 turned into code page 437 as typed keys are. A character that code
// page 437 lacks, or a byte that is not UTF-8, becomes "?", which no file name may hold.
std::string command_line_name(int argc, char const* const* argv);
// The command-line text: command_line_name with a to z upper-cased.
std::string command_line_text(int argc, char const* const* argv);

} // namespace address
