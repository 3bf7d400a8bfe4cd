#include "address/console/text_rules.h"

#include "address/console/service_error.h"
#include "pc/cp437.h"

#include <climits>
#include <cmath>

namespace address {

namespace {
constexpr int illegal_function_call = 5;
constexpr int longest_text = 32767;

// The length of the UTF-8 sequence that `lead` starts and the bits it carries; 0 for a byte that
// cannot start one.
int sequence_length(uint8_t lead, char32_t& bits)
{
    if (lead >= 0xC2 && lead <= 0xDF) {
        bits = lead & 0x1Fu;
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        bits = lead & 0x0Fu;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        bits = lead & 0x07u;
        return 4;
    }
    return 0;
}

std::string code_page_437_of_utf8(std::string_view text)
{
    constexpr char not_in_code_page = '?';
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<uint8_t>(text[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        char32_t code_point = 0;
        int length = sequence_length(lead, code_point);
        int taken = 1;
        while (taken < length && i + static_cast<size_t>(taken) < text.size()
            && (static_cast<uint8_t>(text[i + static_cast<size_t>(taken)]) & 0xC0) == 0x80) {
            code_point = (code_point << 6) | (static_cast<uint8_t>(text[i + static_cast<size_t>(taken)]) & 0x3Fu);
            ++taken;
        }
        i += static_cast<size_t>(taken);
        bool well_formed = length > 0 && taken == length && code_point >= 0x80
            && !(code_point >= 0xD800 && code_point <= 0xDFFF) && code_point <= 0x10FFFF
            && !(length == 3 && code_point < 0x800) && !(length == 4 && code_point < 0x10000);
        auto byte = well_formed ? pc::unicode_to_cp437(code_point) : std::nullopt;
        out += byte ? static_cast<char>(*byte) : not_in_code_page;
    }
    return out;
}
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
    auto magnitude = std::llabs(static_cast<long long>(number));
    return (number < 0 ? "-" : " ") + std::to_string(magnitude);
}

int whole_number_part(float value)
{
    double whole = std::floor(static_cast<double>(value));
    // Counts never come near the limits; a value beyond them saturates instead of overflowing.
    if (std::isnan(whole))
        return 0;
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
    return code_page_437_of_utf8(std::string_view(line).substr(first));
}

std::string command_line_text(int argc, char const* const* argv)
{
    return upper_case(command_line_name(argc, argv));
}

} // namespace address
