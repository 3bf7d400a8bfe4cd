#include "address/console/text_file.h"

#include "address/console/number_text.h"
#include "address/console/service_error.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

namespace address {

namespace {

using pc::DosError;

constexpr uint8_t carriage_return = 13;
constexpr uint8_t line_feed = 10;
constexpr uint8_t ctrl_z = 26;
constexpr uint8_t blank = 32;
constexpr size_t max_text_length = 32767;
constexpr size_t write_buffer_bytes = 4096;

constexpr int bad_file_name_or_number = 52;
constexpr int file_not_found = 53;
constexpr int bad_file_mode = 54;
constexpr int file_already_open = 55;
constexpr int device_io_error = 57;
constexpr int disk_full = 61;
constexpr int input_past_end = 62;
constexpr int out_of_string_space = 14;

// The manager's number for each DOS code; a code not listed is 53 on open_input (the file
// "cannot be opened") and 57 everywhere else.
constexpr std::array<std::pair<DosError, int>, 17> error_numbers { {
    { DosError::FileNotFound, 53 },
    { DosError::PathNotFound, 76 },
    // The drive is the first part of the path, and C: is the only one there is.
    { DosError::InvalidDrive, 76 },
    { DosError::BadName, 64 },
    { DosError::TooManyOpenFiles, 67 },
    { DosError::CannotMakeEntry, 67 },
    { DosError::AccessDenied, 75 },
    { DosError::InvalidHandle, 52 },
    { DosError::InsufficientMemory, 7 },
    { DosError::WriteProtected, 70 },
    { DosError::SharingViolation, 70 },
    { DosError::LockViolation, 70 },
    { DosError::DriveNotReady, 71 },
    { DosError::UnknownMedia, 72 },
    { DosError::DiskFull, 61 },
    { DosError::WriteFault, 57 },
    { DosError::ReadFault, 57 },
} };

int error_number_of(DosError error, int otherwise)
{
    for (auto const& [code, number] : error_numbers) {
        if (code == error)
            return number;
    }
    return otherwise;
}

bool is_digit(uint8_t byte)
{
    return byte >= '0' && byte <= '9';
}

bool is_exponent_mark(char c)
{
    return c == 'E' || c == 'e';
}

// Collects the decimal number that an item begins with (sign, digits with an optional point,
// an optional exponent), byte by byte, ignoring whatever follows it.
class NumberPrefix {
public:
    void take(uint8_t byte)
    {
        if (m_done)
            return;
        char c = static_cast<char>(byte);
        bool digit = is_digit(byte);
        switch (m_state) {
        case State::Start:
            if (c == '+' || c == '-')
                return keep(c, State::Sign);
            [[fallthrough]];
        case State::Sign:
        case State::Whole:
            if (digit)
                return keep_mantissa_digit(c, State::Whole);
            if (c == '.')
                return keep(c, State::Fraction);
            if (m_state == State::Whole && is_exponent_mark(c))
                return start_exponent(c);
            break;
        case State::Fraction:
            if (digit)
                return keep_mantissa_digit(c, State::Fraction);
            if (m_has_digits && is_exponent_mark(c))
                return start_exponent(c);
            break;
        case State::Exponent:
            if (c == '+' || c == '-')
                return keep(c, State::ExponentSign);
            [[fallthrough]];
        case State::ExponentSign:
        case State::ExponentDigits:
            if (digit)
                return keep(c, State::ExponentDigits);
            break;
        }
        m_done = true;
    }

    float value() const
    {
        if (!m_nonzero_seen)
            return 0;
        std::string text = m_text;
        // An exponent mark with no digits after it is not part of the number.
        if (m_state == State::Exponent || m_state == State::ExponentSign)
            text.resize(m_mantissa_length);
        bool negative = text.front() == '-';
        if (text.front() == '+' || text.front() == '-')
            text.erase(0, 1);
        float value = 0;
        auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        if (result.ec == std::errc::result_out_of_range)
            value = overflows(text) ? std::numeric_limits<float>::infinity() : 0.0f;
        return negative ? -value : value;
    }

private:
    enum class State : uint8_t {
        Start,
        Sign,
        Whole,
        Fraction,
        Exponent,
        ExponentSign,
        ExponentDigits,
    };

    void keep(char c, State next)
    {
        // However long the item, the kept text stays small; a float needs far fewer digits.
        if (m_text.size() < max_kept_length)
            m_text += c;
        m_state = next;
    }

    void keep_mantissa_digit(char c, State next)
    {
        m_has_digits = true;
        // Leading zeros of the whole part carry nothing and would only fill the kept text.
        if (c == '0' && !m_nonzero_seen && next == State::Whole) {
            m_state = next;
            return;
        }
        m_nonzero_seen = m_nonzero_seen || c != '0';
        keep(c, next);
    }

    void start_exponent(char c)
    {
        m_mantissa_length = m_text.size();
        keep(c, State::Exponent);
    }

    // Whether a number outside the float range is too large (else it is too small).
    static bool overflows(std::string const& text)
    {
        auto mark = text.find_first_of("Ee");
        auto mantissa = text.substr(0, mark);
        auto point = std::min(mantissa.find('.'), mantissa.size());
        auto first_digit = mantissa.find_first_of("123456789");
        // Decimal places of the first significant digit, counted from the point.
        long magnitude = static_cast<long>(point) - static_cast<long>(first_digit);
        if (first_digit > point)
            magnitude += 1;
        if (mark != std::string::npos) {
            long exponent = 0;
            for (char c : text.substr(mark + 1)) {
                if (c >= '0' && c <= '9')
                    exponent = std::min(exponent * 10 + (c - '0'), 1000000L);
            }
            magnitude += text[mark + 1] == '-' ? -exponent : exponent;
        }
        return magnitude > 0;
    }

    static constexpr size_t max_kept_length = 4096;
    std::string m_text;
    size_t m_mantissa_length { 0 };
    State m_state { State::Start };
    bool m_has_digits { false };
    bool m_nonzero_seen { false };
    bool m_done { false };
};

} // namespace

TextFile::TextFile(pc::FileSystem& files)
    : m_files(files)
{
}

TextFile::~TextFile()
{
    if (m_mode == Mode::Output)
        m_files.abandon(m_handle);
    else if (m_mode == Mode::Input)
        m_files.close(m_handle);
}

bool TextFile::is_open() const
{
    return m_mode != Mode::Closed;
}

void TextFile::open_input(std::string_view name)
{
    if (is_open())
        throw ServiceError(file_already_open);
    if (name.empty())
        throw ServiceError(bad_file_name_or_number);
    auto opened = m_files.open_read(name);
    if (!opened.ok())
        throw ServiceError(error_number_of(opened.error, file_not_found));
    m_handle = opened.value;
    m_mode = Mode::Input;
    m_read_position = 0;
    m_read_length = 0;
    m_at_end = false;
}

void TextFile::open_output(std::string_view name)
{
    if (is_open())
        throw ServiceError(file_already_open);
    if (name.empty())
        throw ServiceError(bad_file_name_or_number);
    auto opened = m_files.create(name);
    if (!opened.ok())
        throw ServiceError(error_number_of(opened.error, device_io_error));
    m_handle = opened.value;
    m_mode = Mode::Output;
    m_pending.clear();
}

void TextFile::close_file()
{
    if (m_mode == Mode::Closed)
        return;
    if (m_mode == Mode::Output)
        flush();
    auto handle = std::exchange(m_handle, -1);
    m_mode = Mode::Closed;
    if (auto error = m_files.close(handle); error != DosError::None)
        throw ServiceError(error_number_of(error, device_io_error));
}

void TextFile::check_readable() const
{
    if (m_mode == Mode::Closed)
        throw ServiceError(bad_file_name_or_number);
    if (m_mode == Mode::Output)
        throw ServiceError(input_past_end);
}

void TextFile::check_writable() const
{
    if (m_mode == Mode::Closed)
        throw ServiceError(bad_file_name_or_number);
    if (m_mode == Mode::Input)
        throw ServiceError(bad_file_mode);
}

void TextFile::fill()
{
    auto got = m_files.read(m_handle, m_buffer);
    if (!got.ok())
        throw ServiceError(error_number_of(got.error, device_io_error));
    m_read_position = 0;
    m_read_length = got.value;
    if (got.value == 0)
        m_at_end = true;
}

// The next byte without taking it; nothing at the end of the file or at a Ctrl-Z, which is
// never taken, so every later read stops there too.
std::optional<uint8_t> TextFile::peek()
{
    if (m_at_end)
        return std::nullopt;
    if (m_read_position == m_read_length)
        fill();
    if (m_at_end)
        return std::nullopt;
    uint8_t byte = m_buffer[m_read_position];
    if (byte == ctrl_z) {
        m_at_end = true;
        return std::nullopt;
    }
    return byte;
}

float TextFile::read_number()
{
    check_readable();
    if (!peek())
        throw ServiceError(input_past_end);
    while (peek() == blank)
        skip_byte();
    NumberPrefix number;
    for (auto byte = peek(); byte && *byte != blank && *byte != ',' && *byte != carriage_return;
         byte = peek()) {
        number.take(*byte);
        skip_byte();
    }
    while (peek() == blank)
        skip_byte();
    if (auto byte = peek(); byte == carriage_return) {
        skip_byte();
        if (peek() == line_feed)
            skip_byte();
    } else if (byte == ',') {
        skip_byte();
    }
    return number.value();
}

std::string TextFile::read_line()
{
    check_readable();
    if (!peek())
        throw ServiceError(input_past_end);
    std::string text;
    bool after_line_feed = false; // a carriage return directly after a line feed is text
    for (auto byte = peek(); byte; byte = peek()) {
        skip_byte();
        if (*byte == carriage_return && !after_line_feed) {
            if (peek() == line_feed)
                skip_byte();
            break;
        }
        after_line_feed = *byte == line_feed;
        if (*byte == 0)
            continue;
        if (text.size() == max_text_length)
            throw ServiceError(out_of_string_space);
        text += static_cast<char>(*byte);
    }
    return text;
}

void TextFile::write_number(float value)
{
    check_writable();
    put(number_text(value));
    put("\r\n");
}

void TextFile::write_line(std::string_view text)
{
    check_writable();
    put(text);
    put("\r\n");
}

void TextFile::put(std::string_view bytes)
{
    m_pending += bytes;
    if (m_pending.size() >= write_buffer_bytes)
        flush();
}

void TextFile::flush()
{
    if (m_pending.empty())
        return;
    std::span<uint8_t const> bytes(reinterpret_cast<uint8_t const*>(m_pending.data()), m_pending.size());
    auto written = m_files.write(m_handle, bytes);
    if (!written.ok())
        fail_output(error_number_of(written.error, device_io_error));
    if (written.value < bytes.size())
        fail_output(disk_full);
    m_pending.clear();
}

// A save that cannot complete leaves the database file as it was: the new file is dropped and
// the channel closed, so a later close_file finds nothing to write.
void TextFile::fail_output(int error_number)
{
    m_files.abandon(std::exchange(m_handle, -1));
    m_mode = Mode::Closed;
    m_pending.clear();
    throw ServiceError(error_number);
}

} // namespace address
