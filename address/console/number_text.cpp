#include "address/console/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace address {

namespace {

constexpr int significant_digits = 7;
// The exact decimal expansion of any float fits in this many significant digits, so the
// rounding below sees the true next digit and never a digit printf already rounded.
constexpr int exact_digits = 120;

struct Decimal {
    std::string digits; // significant digits, no trailing zeros, at least one
    int exponent; // the first digit stands for 10^exponent
};

// Rounds |value| to 7 significant digits; a following digit of 5 or more rounds up (ties away
// from zero, unlike printf's rounding to even).
Decimal round_to_seven(float value)
{
    char buffer[exact_digits + 16];
    std::snprintf(buffer, sizeof buffer, "%.*e", exact_digits - 1, std::fabs(static_cast<double>(value)));
    std::string all;
    char const* p = buffer;
    for (; *p != 'e'; ++p) {
        if (*p != '.')
            all.push_back(*p);
    }
    int exponent = std::atoi(p + 1);

    std::string digits = all.substr(0, significant_digits);
    if (all[significant_digits] >= '5') {
        int i = significant_digits - 1;
        while (i >= 0 && digits[static_cast<size_t>(i)] == '9')
            digits[static_cast<size_t>(i--)] = '0';
        if (i < 0) {
            digits.insert(digits.begin(), '1');
            digits.pop_back();
            ++exponent;
        } else {
            ++digits[static_cast<size_t>(i)];
        }
    }
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    return { digits, exponent };
}

std::string scaled_form(Decimal const& d)
{
    std::string out(1, d.digits[0]);
    if (d.digits.size() > 1)
        out += '.' + d.digits.substr(1);
    char exponent[16];
    std::snprintf(exponent, sizeof exponent, "E%c%02d", d.exponent < 0 ? '-' : '+', std::abs(d.exponent));
    return out + exponent;
}

std::string unscaled_form(Decimal const& d)
{
    auto count = static_cast<int>(d.digits.size());
    if (d.exponent < 0)
        return '.' + std::string(static_cast<size_t>(-d.exponent - 1), '0') + d.digits;
    if (count <= d.exponent + 1)
        return d.digits + std::string(static_cast<size_t>(d.exponent + 1 - count), '0');
    auto whole = static_cast<size_t>(d.exponent + 1);
    return d.digits.substr(0, whole) + '.' + d.digits.substr(whole);
}

} // namespace

std::string number_text(float value)
{
    if (std::isnan(value))
        return " NaN ";
    std::string sign = std::signbit(value) && value != 0 ? "-" : " ";
    if (value == 0)
        return " 0 ";
    // An overflowed value shows as the largest single-precision magnitude.
    if (std::isinf(value))
        value = std::copysign(3.4028235e38f, value);

    Decimal d = round_to_seven(value);
    int places_after_point = static_cast<int>(d.digits.size()) - 1 - d.exponent;
    bool scaled = d.exponent >= significant_digits || places_after_point > significant_digits;
    return sign + (scaled ? scaled_form(d) : unscaled_form(d)) + ' ';
}

} // namespace address
