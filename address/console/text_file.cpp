#include "address/console/text_file.h"

#include "address/console/number_text.h"
#include "address/console/service_error.h"
#include "address/console/usual_lines.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace address {

namespace {

using pc::DosError;

constexpr uint8_t carriage_return = 13;
constexpr uint8_t line_feed = 10;
constexpr uint8_t ctrl_z = 26;
constexpr uint8_t blank = 32;
constexpr size_t max_text_length = 32767;
// Few large writes: a file system flushes a file written in small pieces markedly slower.
constexpr size_t write_buffer_bytes = 64 * 1024;
// A full book is under 200 KiB and is read at once; a larger file is read in pieces of this size.
constexpr size_t largest_read_bytes = 1024 * 1024;
constexpr size_t unknown_size_read_bytes = 64 * 1024;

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

bool ends_plain_text(uint8_t byte)
{
    return byte == carriage_return || byte == line_feed || byte == 0 || byte == ctrl_z;
}

// The high bit of each byte of `word` that is below 27, as every byte that ends plain text is;
// exact up to the first such byte, which is all that is used.
constexpr uint64_t bytes_below_27(uint64_t word)
{
    constexpr uint64_t ones = 0x0101010101010101;
    constexpr uint64_t high_bits = 0x8080808080808080;
    return (word - ones * 27) & ~word & high_bits;
}

// The run from `length` on, byte by byte: a byte below 27 that does not end plain text (a tab,
// say) stopped the faster scan early.
size_t finish_plain_text(std::span<uint8_t const> bytes, size_t length)
{
    while (length < bytes.size() && !ends_plain_text(bytes[length]))
        ++length;
    return length;
}

// How many bytes from the start are plain text, which read_line may take as a run; the others
// (line ends, NUL, Ctrl-Z) it looks at one by one. Many bytes at a time up to the first control
// character: a per-byte scan was most of the cost of loading a file.
[[gnu::always_inline]] inline size_t plain_text_length(std::span<uint8_t const> bytes)
{
    size_t length = 0;
#if defined(__SSE2__)
    __m128i const limit = _mm_set1_epi8(26);
    // Thirty-two at a time: a field line of up to 30 bytes and its CR then take one step, the
    // same for every field, so the branches stay predictable.
    for (; length + 32 <= bytes.size(); length += 32) {
        auto const* at = bytes.data() + length;
        __m128i low = _mm_loadu_si128(reinterpret_cast<__m128i const*>(at));
        __m128i high = _mm_loadu_si128(reinterpret_cast<__m128i const*>(at + 16));
        auto below = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(low, limit), low)))
            | static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(high, limit), high))) << 16;
        // A byte below 27 that does not end plain text (a tab, say) is passed over.
        for (; below != 0; below &= below - 1) {
            size_t end = length + static_cast<size_t>(std::countr_zero(below));
            if (ends_plain_text(bytes[end]))
                return end;
        }
    }
    for (; length + 16 <= bytes.size(); length += 16) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<__m128i const*>(bytes.data() + length));
        auto below = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(chunk, limit), chunk)));
        if (below != 0) {
            length += static_cast<size_t>(std::countr_zero(below));
            return finish_plain_text(bytes, length);
        }
    }
#endif
    for (uint64_t word; length + sizeof word <= bytes.size(); length += sizeof word) {
        std::memcpy(&word, bytes.data() + length, sizeof word);
        if (auto below = bytes_below_27(word); below != 0) {
            if constexpr (std::endian::native == std::endian::little)
                length += static_cast<size_t>(std::countr_zero(below)) / 8;
            break;
        }
    }
    return finish_plain_text(bytes, length);
}

bool is_exponent_mark(char c)
{
    return c == 'E' || c == 'e';
}

// Collects the decimal number that an item begins with (sign, digits with an optional point,
// an optional exponent), byte by byte, ignoring whatever follows it. However long the item, only
// its leading significant digits are kept; the others still count toward its magnitude.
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
            if (c == '+' || c == '-') {
                m_negative = c == '-';
                m_state = State::Sign;
                return;
            }
            [[fallthrough]];
        case State::Sign:
        case State::Whole:
            if (digit)
                return take_whole_digit(c);
            if (c == '.') {
                m_state = State::Fraction;
                return;
            }
            if (m_state == State::Whole && is_exponent_mark(c)) {
                m_state = State::Exponent;
                return;
            }
            break;
        case State::Fraction:
            if (digit)
                return take_fraction_digit(c);
            if (m_has_digits && is_exponent_mark(c)) {
                m_state = State::Exponent;
                return;
            }
            break;
        case State::Exponent:
            if (c == '+' || c == '-') {
                m_exponent_negative = c == '-';
                m_state = State::ExponentSign;
                return;
            }
            [[fallthrough]];
        case State::ExponentSign:
        case State::ExponentDigits:
            if (digit) {
                m_exponent = std::min(m_exponent * 10 + (c - '0'), max_exponent);
                m_state = State::ExponentDigits;
                return;
            }
            break;
        }
        m_done = true;
    }

    // The item held a number and nothing else.
    bool whole_item() const { return m_has_digits && !m_done; }

    float value() const
    {
        if (!m_nonzero_seen)
            return 0;
        std::string digits = m_digits;
        long long scale = m_scale;
        // A nonzero digit beyond the kept ones still rounds a halfway case up.
        if (m_dropped_nonzero) {
            digits += '1';
            --scale;
        }
        // An exponent mark with no digits after it is not part of the number.
        if (m_state == State::ExponentDigits)
            scale += m_exponent_negative ? -m_exponent : m_exponent;
        std::string text = digits + "e" + std::to_string(scale);
        float value = 0;
        auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        if (result.ec == std::errc::result_out_of_range) {
            bool too_large = static_cast<long long>(digits.size()) + scale > 0;
            value = too_large ? std::numeric_limits<float>::infinity() : 0.0f;
        }
        return m_negative ? -value : value;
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

    void take_whole_digit(char c)
    {
        m_has_digits = true;
        m_state = State::Whole;
        // Leading zeros carry nothing.
        if (c == '0' && !m_nonzero_seen)
            return;
        m_nonzero_seen = true;
        if (m_digits.size() < max_kept_digits)
            m_digits += c;
        else
            note_dropped(c, 1);
    }

    void take_fraction_digit(char c)
    {
        m_has_digits = true;
        if (c == '0' && !m_nonzero_seen) {
            --m_scale;
            return;
        }
        m_nonzero_seen = true;
        if (m_digits.size() < max_kept_digits) {
            m_digits += c;
            --m_scale;
        } else {
            note_dropped(c, 0);
        }
    }

    void note_dropped(char c, int scale_step)
    {
        m_scale += scale_step;
        m_dropped_nonzero = m_dropped_nonzero || c != '0';
    }

    // Far more digits than a float can tell apart, and an exponent far past its range.
    static constexpr size_t max_kept_digits = 800;
    static constexpr long long max_exponent = 1'000'000'000;
    std::string m_digits; // significant digits, without the point
    long long m_scale { 0 }; // the value is m_digits times ten to this (before the exponent)
    long long m_exponent { 0 };
    State m_state { State::Start };
    bool m_negative { false };
    bool m_exponent_negative { false };
    bool m_has_digits { false };
    bool m_nonzero_seen { false };
    bool m_dropped_nonzero { false };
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
    m_first_read = true;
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
    // The whole file's bytes are not kept for the rest of the run.
    m_buffer = nullptr;
    m_buffer_owner.reset();
    m_buffer_size = 0;
    m_read_position = m_read_length = 0;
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

// The whole file and one byte more, so that one read finds its end.
size_t TextFile::first_read_size()
{
    auto end = m_files.seek(m_handle, 0, pc::SeekOrigin::End);
    auto start = m_files.seek(m_handle, 0, pc::SeekOrigin::Start);
    if (!end.ok() || !start.ok() || start.value != 0)
        return unknown_size_read_bytes;
    return std::min<size_t>(size_t { end.value } + 1, largest_read_bytes);
}

void TextFile::fill()
{
    size_t start = 0;
    if (m_first_read) {
        m_first_read = false;
        // Not cleared first: only the bytes read are ever looked at.
        m_buffer_size = first_read_size();
        new_buffer();
    } else if (m_buffer_owner.use_count() > 1) {
        // Kept lines lie before what was read last; the room after it is free. A whole file
        // read at once leaves room for the read that finds its end.
        if (m_read_length < m_buffer_size)
            start = m_read_length;
        else
            new_buffer();
    }
    auto got = m_files.read(m_handle, std::span(m_buffer + start, m_buffer_size - start));
    if (!got.ok())
        throw ServiceError(error_number_of(got.error, device_io_error));
    m_read_position = start;
    m_read_length = start + got.value;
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
    m_number_whole = false;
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
    m_number_whole = number.whole_item();
    return number.value();
}

// The length of the usual line at the read position: plain text and CR LF, all in the buffer.
// A Ctrl-Z where the line would start ends the run at once, so that line is never the usual one.
[[gnu::always_inline]] inline std::optional<size_t> TextFile::usual_line_length() const
{
    if (m_mode != Mode::Input)
        return std::nullopt;
    std::span<uint8_t const> unread(m_buffer + m_read_position, m_read_length - m_read_position);
    size_t run = plain_text_length(unread);
    if (run <= max_text_length && run + 1 < unread.size() && unread[run] == carriage_return
        && unread[run + 1] == line_feed)
        return run;
    return std::nullopt;
}

// Whole segments of usual lines from the read position on, while they end no more than `most`
// lines; the read position moves past the last line that ends in them.
size_t TextFile::pass_usual_segments(size_t most)
{
    size_t const start = m_read_position;
    // A line that begins with an LF is not the usual kind, and its segment cannot tell.
    if (start >= m_read_length || m_buffer[start] == line_feed)
        return 0;
    size_t lines = 0;
    size_t checked = start;
    while (m_read_length - checked > segment_bytes) {
        auto line_ends = usual_line_ends(m_buffer + checked);
        if (!line_ends || *line_ends > most - lines)
            break;
        lines += *line_ends;
        checked += segment_bytes;
    }
    if (lines == 0)
        return 0;
    size_t last_return = checked - 1;
    while (m_buffer[last_return] != carriage_return)
        --last_return;
    m_read_position = last_return + 2;
    return lines;
}

TextFile::UsualLines TextFile::read_usual_lines(size_t most)
{
    if (m_mode != Mode::Input)
        return {};
    size_t const start = m_read_position;
    size_t count = 0;
    for (bool more = true; more;) {
        count += pass_usual_segments(most - count);
        // Line by line through a segment that the segments did not take: one with other bytes
        // below 27, the last of the read, or the one with the last of `most`.
        size_t const stop = m_read_position + segment_bytes;
        do {
            auto length = count < most ? usual_line_length() : std::nullopt;
            more = length.has_value();
            if (more) {
                m_read_position += *length + 2;
                ++count;
            }
        } while (more && m_read_position < stop);
    }
    if (count > 0)
        m_line_in_buffer = true;
    return { { reinterpret_cast<char const*>(m_buffer + start), m_read_position - start }, count };
}

std::string_view TextFile::read_line()
{
    if (auto length = usual_line_length()) {
        std::string_view line(reinterpret_cast<char const*>(m_buffer + m_read_position), *length);
        m_read_position += *length + 2;
        m_line_in_buffer = true;
        return line;
    }
    m_line_in_buffer = false;
    check_readable();
    if (!peek())
        throw ServiceError(input_past_end);
    m_line.clear();
    bool after_line_feed = false; // a carriage return directly after a line feed is text
    for (;;) {
        std::span<uint8_t const> unread(m_buffer + m_read_position, m_read_length - m_read_position);
        if (size_t run = plain_text_length(unread); run > 0) {
            size_t room = max_text_length - m_line.size();
            // The byte past the longest text is taken before the error, as one at a time would.
            if (run > room) {
                m_read_position += room + 1;
                throw ServiceError(out_of_string_space);
            }
            m_line.append(reinterpret_cast<char const*>(unread.data()), run);
            m_read_position += run;
            after_line_feed = false;
            continue;
        }
        auto byte = peek();
        if (!byte)
            break;
        skip_byte();
        if (*byte == carriage_return && !after_line_feed) {
            if (peek() == line_feed)
                skip_byte();
            break;
        }
        after_line_feed = *byte == line_feed;
        if (*byte == 0)
            continue;
        if (m_line.size() == max_text_length)
            throw ServiceError(out_of_string_space);
        m_line += static_cast<char>(*byte);
    }
    return m_line;
}

std::shared_ptr<void const> const& TextFile::line_owner() const
{
    static std::shared_ptr<void const> const none;
    return m_line_in_buffer ? m_buffer_owner : none;
}

void TextFile::new_buffer()
{
    // Where a page starts, as the kernel's copy of the file does: some processors copy a file
    // into memory several times slower when the two begin a few bytes apart within a page.
    constexpr std::align_val_t page { 4096 };
    std::shared_ptr<uint8_t[]> bytes(
        new (page) uint8_t[m_buffer_size], [](uint8_t* buffer) { ::operator delete[](buffer, page); });
    m_buffer = bytes.get();
    m_buffer_owner = std::move(bytes);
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
    m_pending.append(text).append("\r\n");
    if (m_pending.size() >= write_buffer_bytes)
        flush();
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

bool TextFile::at_end_of_input()
{
    check_readable();
    return !peek();
}

void TextFile::hold(std::string_view name)
{
    if (name.empty())
        throw ServiceError(bad_file_name_or_number);
    auto error = m_files.hold(name);
    if (error == DosError::LockViolation)
        throw ServiceError(file_already_open);
    if (error != DosError::None)
        throw ServiceError(error_number_of(error, file_not_found));
}

void TextFile::keep_backup(std::string_view name)
{
    if (name.empty())
        throw ServiceError(bad_file_name_or_number);
    if (auto error = m_files.keep_backup(name); error != DosError::None)
        throw ServiceError(error_number_of(error, device_io_error));
}

} // namespace address
