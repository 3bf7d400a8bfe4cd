/*
 * Small text helpers that share no state, two of them built on others: character_of_code leaves
 * its range check to repeated_character, and command_line_text upper-cases what command_line_name
 * builds. Arguments out of range leave as ServiceError 5.
 */
#include "address/console/text_rules.h"

#include "address/console/service_error.h"
#include "pc/cp437.h"

#include <climits>
#include <cmath>

namespace address {

namespace {
constexpr int illegal_function_call = 5;
constexpr int longest_text = 32767;

} // namespace

std::string upper_case(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string first_chars(std::string_view text, int n)
{
    if (n < 0)
        throw ServiceError(illegal_function_call);
    // A negative n has to be gone by now: cast to size_t, -1 would become a huge count and give
    // the whole text. An n beyond the length is cut by substr.
    return std::string(text.substr(0, static_cast<size_t>(n)));
}

std::string character_of_code(int code)
{
    return repeated_character(1, code);
}

std::string repeated_character(int count, int code)
{
    if (code < 0 || code > 255 || count < 0 || count > longest_text)
        throw ServiceError(illegal_function_call);
    return std::string(static_cast<size_t>(count), static_cast<char>(code));
}

std::string decimal_text(int number)
{
    // Widened first because the magnitude of INT_MIN does not fit an int.
    auto magnitude = std::llabs(static_cast<long long>(number));
    return (number < 0 ? "-" : " ") + std::to_string(magnitude);
}

int whole_number_part(float value)
{
    double whole = std::floor(static_cast<double>(value));
    // Counts never come near the limits; a value beyond them saturates instead of overflowing.
    if (std::isnan(whole))
        return 0;
    // Both limits are tested while the value is still a double, since converting one outside int's
    // range is undefined.
    if (whole <= INT_MIN)
        return INT_MIN;
    if (whole >= INT_MAX)
        return INT_MAX;
    return static_cast<int>(whole);
}

std::string command_line_name(int argc, char const* const* argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    auto first = line.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    // A blank is one byte in UTF-8, so this cut never splits a character.
    return pc::utf8_to_cp437(std::string_view(line).substr(first));
}

std::string command_line_text(int argc, char const* const* argv)
{
    return upper_case(command_line_name(argc, argv));
}

} // namespace address
