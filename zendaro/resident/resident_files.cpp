#include "zendaro/resident/resident_files.h"

#include <algorithm>
#include <cstring>

namespace zendaro::resident {

namespace {

constexpr uint8_t open_function = 0x3D;
constexpr uint8_t close_function = 0x3E;
constexpr uint8_t read_function = 0x3F;
constexpr uint8_t write_function = 0x40;
constexpr uint8_t seek_function = 0x42;
constexpr uint8_t read_only_compatibility = 0x00;
constexpr uint8_t from_current = 0x01;
constexpr uint16_t standard_output = 1;
// DOS reports a name it cannot take as path not found.
constexpr int16_t bad_name = 3;

constexpr uint16_t piece_bytes = 256;
constexpr uint16_t header_bytes = 2;
constexpr uint8_t cr = 0x0D;
constexpr uint8_t lf = 0x0A;
constexpr uint8_t end_of_text = 0x1A;

} // namespace

// The bytes of a file as one step consumes them, read in pieces into one buffer of the block.
// What was read and not taken goes back to the file when the step finishes.
class ByteStream {
public:
    ByteStream(ResidentFiles const& files, uint16_t handle, uint16_t buffer, uint16_t capacity)
        : m_files(files)
        , m_handle(handle)
        , m_buffer(buffer)
        , m_capacity(capacity)
    {
    }

    // The next byte, or -1 at the end of the data (the end of the file, a Ctrl-Z, a failure).
    int peek()
    {
        if (m_index == m_count) {
            if (m_ended)
                return -1;
            m_count = m_files.read(m_handle, m_buffer, m_capacity);
            m_index = 0;
            if (m_count == 0) {
                m_ended = true;
                return -1;
            }
        }
        uint8_t const byte = m_files.m_program->byte(static_cast<uint16_t>(m_buffer + m_index));
        if (byte == end_of_text) {
            // The Ctrl-Z stays unread, so every later read ends there too.
            m_ended = true;
            return -1;
        }
        return byte;
    }
    // As peek, where the step still needs data: the end here is input past the end (62).
    int need()
    {
        int const byte = peek();
        if (byte < 0)
            m_files.m_program->record_error(error::past_end);
        return byte;
    }
    void take() { ++m_index; }

    void finish()
    {
        if (m_count > m_index)
            m_files.move_back(m_handle, static_cast<uint32_t>(m_count - m_index));
        m_count = m_index = 0;
    }

private:
    ResidentFiles const& m_files;
    uint16_t m_handle;
    uint16_t m_buffer;
    uint16_t m_capacity;
    uint16_t m_count { 0 };
    uint16_t m_index { 0 };
    bool m_ended { false };
};

namespace {

// The value of a field, formed byte by byte: blanks, a sign, decimal digits up to the first
// other byte; or "&" and one more character, then every character as a hexadecimal digit.
class NumberField {
public:
    void add(uint8_t byte)
    {
        switch (m_state) {
        case State::leading:
            if (byte == ' ')
                return;
            if (byte == '&' && m_first) {
                m_state = State::hex_prefix;
                return;
            }
            m_first = false;
            m_state = State::digits;
            if (byte == '-') {
                m_negative = true;
                return;
            }
            if (byte == '+')
                return;
            add(byte);
            return;
        case State::digits:
            if (byte >= '0' && byte <= '9')
                m_value = m_value * 10 + (byte - '0');
            else
                m_state = State::stopped;
            return;
        case State::hex_prefix:
            m_state = State::hex;
            return;
        case State::hex:
            m_value = m_value * 16 + hex_digit(byte);
            return;
        case State::stopped:
            return;
        }
    }
    // The low 16 bits of the 32-bit value, as a signed number.
    int16_t value() const
    {
        uint32_t const value = m_negative ? 0u - m_value : m_value;
        return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
    }

private:
    enum class State : uint8_t { leading, digits, hex_prefix, hex, stopped };
    // A character that is not a hexadecimal digit counts as 0.
    static uint32_t hex_digit(uint8_t byte)
    {
        if (byte >= '0' && byte <= '9')
            return byte - '0';
        if (byte >= 'A' && byte <= 'F')
            return byte - 'A' + 10u;
        if (byte >= 'a' && byte <= 'f')
            return byte - 'a' + 10u;
        return 0;
    }

    State m_state { State::leading };
    bool m_first { true };
    bool m_negative { false };
    uint32_t m_value { 0 };
};

} // namespace

ResidentFiles::ResidentFiles(ResidentProgram const& program)
    : m_program(&program)
    , m_store(program)
{
}

std::optional<uint16_t> ResidentFiles::handle(int16_t file_number) const
{
    if (file_number < 1 || file_number > state::file_numbers)
        return std::nullopt;
    uint16_t const entry = m_program->word(static_cast<uint16_t>(state::file_table + 2 * (file_number - 1)));
    if (entry == 0)
        return std::nullopt;
    return static_cast<uint16_t>(entry - 1);
}

void ResidentFiles::set_handle(int16_t file_number, std::optional<uint16_t> dos_handle) const
{
    m_program->set_word(static_cast<uint16_t>(state::file_table + 2 * (file_number - 1)),
        dos_handle ? static_cast<uint16_t>(*dos_handle + 1) : uint16_t { 0 });
}

void ResidentFiles::file_open(Text name, int16_t file_number) const
{
    m_program->clear_error();
    if (file_number < 1 || file_number > state::file_numbers) {
        m_program->record_error(error::bad_file_number);
    } else if (is_open(file_number)) {
        m_program->record_error(error::already_open);
    } else {
        uint16_t const name_length = m_store.length(name);
        // The name goes to DOS as ASCIIZ in the free part of the store.
        if (m_store.free_part(static_cast<uint16_t>(name_length + 1)) < name_length + 1) {
            m_program->record_error(error::store_full);
        } else {
            auto const bytes = m_store.bytes(name);
            if (std::find(bytes.begin(), bytes.end(), uint8_t { 0 }) != bytes.end()) {
                // DOS would stop at the zero and open the file named by what comes before it.
                m_program->record_error(bad_name);
            } else {
                uint16_t const at = m_store.free_offset();
                auto target = m_program->bytes(at, name_length + 1u);
                std::copy_n(bytes.begin(), name_length, target.begin());
                target[name_length] = 0;
                auto registers = m_program->registers();
                registers.set_ah(open_function);
                registers.set_al(read_only_compatibility);
                registers.ds = m_program->psp_segment();
                registers.dx = at;
                if (auto const dos_handle = call_dos(registers))
                    set_handle(file_number, *dos_handle);
            }
        }
    }
    m_store.use_up(name);
}

void ResidentFiles::file_close(int16_t file_number) const
{
    m_program->clear_error();
    auto const dos_handle = handle(file_number);
    if (!dos_handle) {
        m_program->record_error(error::bad_file_number);
        return;
    }
    auto registers = m_program->registers();
    registers.set_ah(close_function);
    registers.bx = *dos_handle;
    call_dos(registers);
    set_handle(file_number, std::nullopt);
}

std::optional<uint16_t> ResidentFiles::call_dos(pc::machine::Registers registers) const
{
    registers = m_program->call(0x21, registers);
    if (registers.carry()) {
        m_program->record_error(static_cast<int16_t>(registers.ax));
        return std::nullopt;
    }
    return registers.ax;
}

std::optional<uint16_t> ResidentFiles::transfer(
    uint8_t function, uint16_t dos_handle, uint16_t offset, uint16_t count) const
{
    auto registers = m_program->registers();
    registers.set_ah(function);
    registers.bx = dos_handle;
    registers.cx = count;
    registers.ds = m_program->psp_segment();
    registers.dx = offset;
    return call_dos(registers);
}

uint16_t ResidentFiles::read(uint16_t dos_handle, uint16_t offset, uint16_t count) const
{
    auto const got = transfer(read_function, dos_handle, offset, count);
    if (!got)
        return 0;
    // A DOS that claims more than it was asked for is not believed past the buffer.
    return std::min(*got, count);
}

void ResidentFiles::move_back(uint16_t dos_handle, uint32_t count) const
{
    uint32_t const offset = 0u - count;
    auto registers = m_program->registers();
    registers.set_ah(seek_function);
    registers.set_al(from_current);
    registers.bx = dos_handle;
    registers.cx = static_cast<uint16_t>(offset >> 16);
    registers.dx = static_cast<uint16_t>(offset & 0xFFFF);
    call_dos(registers);
}

bool ResidentFiles::write(uint16_t dos_handle, uint16_t offset, uint16_t count) const
{
    auto const wrote = transfer(write_function, dos_handle, offset, count);
    if (!wrote)
        return false;
    if (*wrote < count) {
        m_program->record_error(error::short_write);
        return false;
    }
    return true;
}

int16_t ResidentFiles::file_read_number(int16_t file_number) const
{
    m_program->clear_error();
    auto const dos_handle = handle(file_number);
    if (!dos_handle) {
        m_program->record_error(error::bad_file_number);
        return 0;
    }
    // The field is converted as it is read, so any piece of buffer will do.
    uint16_t capacity = std::min(m_store.free_part(piece_bytes), piece_bytes);
    uint16_t buffer = m_store.free_offset();
    if (capacity < overflow_buffer_bytes) {
        buffer = overflow_buffer;
        capacity = overflow_buffer_bytes;
    }
    ByteStream stream(*this, *dos_handle, buffer, capacity);
    NumberField field;
    while (stream.need() == ' ')
        stream.take();
    if (stream.peek() == '"') {
        stream.take();
        for (int byte = stream.need(); byte >= 0 && byte != '"'; byte = stream.need()) {
            field.add(static_cast<uint8_t>(byte));
            stream.take();
        }
        if (stream.peek() == '"')
            stream.take();
    } else {
        for (int byte = stream.need(); byte >= 0 && byte != ',' && byte != cr && byte != lf && byte != ' ';
             byte = stream.need()) {
            field.add(static_cast<uint8_t>(byte));
            stream.take();
        }
    }
    while (stream.need() == ' ')
        stream.take();
    int const separator = stream.peek();
    if (separator == ',' || separator == lf) {
        stream.take();
    } else if (separator == cr) {
        stream.take();
        if (stream.peek() == lf)
            stream.take();
    }
    stream.finish();
    return field.value();
}

Text ResidentFiles::file_read_line(int16_t file_number) const
{
    m_program->clear_error();
    auto const dos_handle = handle(file_number);
    if (!dos_handle) {
        m_program->record_error(error::bad_file_number);
        return m_store.new_temporary();
    }
    Text const line = m_store.new_temporary();
    uint16_t const free = m_store.free_part(piece_bytes + header_bytes);
    // The line is read where it will stay: just above the header of its entry.
    uint16_t const data = static_cast<uint16_t>(m_store.free_offset() + header_bytes);
    uint16_t const capacity
        = line.slot != 0 && free >= header_bytes ? static_cast<uint16_t>(free - header_bytes) : 0;
    uint16_t length = 0;
    uint32_t unread = 0;
    bool ended = false;
    while (!ended) {
        bool const in_place = length < capacity;
        uint16_t const piece = in_place ? static_cast<uint16_t>(data + length) : overflow_buffer;
        uint16_t const size = in_place
            ? std::min<uint16_t>(piece_bytes, static_cast<uint16_t>(capacity - length))
            : overflow_buffer_bytes;
        uint16_t const count = read(*dos_handle, piece, size);
        if (count == 0) {
            m_program->record_error(error::past_end);
            break;
        }
        for (uint16_t i = 0; i < count; ++i) {
            uint8_t const byte = m_program->byte(static_cast<uint16_t>(piece + i));
            if (byte == end_of_text) {
                m_program->record_error(error::past_end);
                unread = count - i;
                ended = true;
                break;
            }
            if (byte == cr) {
                unread = count - i - 1u;
                if (unread > 0 && m_program->byte(static_cast<uint16_t>(piece + i + 1)) == lf) {
                    --unread;
                } else if (unread == 0) {
                    // The CR ended the piece: look at one more byte, in the CR's place.
                    uint16_t const place = static_cast<uint16_t>(piece + i);
                    if (read(*dos_handle, place, 1) == 1 && m_program->byte(place) != lf)
                        unread = 1;
                }
                ended = true;
                break;
            }
            if (in_place)
                ++length;
            else
                m_program->record_error(error::store_full);
        }
    }
    if (unread > 0)
        move_back(*dos_handle, unread);
    m_store.adopt(line, length);
    return line;
}

void ResidentFiles::out_line(Text text) const
{
    uint16_t const length = m_store.length(text);
    bool written = true;
    if (length > 0) {
        written = write(standard_output, m_store.data_offset(text), length);
    }
    if (written)
        write(standard_output, state::line_end, 2);
    m_store.use_up(text);
}

} // namespace zendaro::resident
