// The database reader over arbitrary bytes: read_number and read_line in an order taken from the
// input, over a file that hands out its bytes in pieces of a size also taken from the input, so
// that every buffer boundary is met. Nothing may crash, hang or read outside the data. The usual
// lines taken together must be the lines one at a time.

#include "address/console/service_error.h"
#include "address/console/text_file.h"
#include "pc/file_system.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace {

class BytesFile : public pc::FileSystem {
public:
    BytesFile(std::span<uint8_t const> bytes, size_t piece)
        : m_bytes(bytes)
        , m_piece(piece)
    {
    }

    pc::DosResult<pc::FileHandle> open_read(std::string_view) override { return { 5 }; }
    pc::DosResult<pc::FileHandle> create(std::string_view) override
    {
        return { -1, pc::DosError::AccessDenied };
    }
    pc::DosResult<size_t> read(pc::FileHandle, std::span<uint8_t> buffer) override
    {
        size_t count = std::min({ buffer.size(), m_piece, m_bytes.size() - m_position });
        std::memcpy(buffer.data(), m_bytes.data() + m_position, count);
        m_position += count;
        return { count };
    }
    pc::DosResult<size_t> write(pc::FileHandle, std::span<uint8_t const>) override
    {
        return { 0, pc::DosError::AccessDenied };
    }
    pc::DosResult<uint32_t> seek(pc::FileHandle, int32_t, pc::SeekOrigin) override
    {
        return { 0, pc::DosError::InvalidFunction };
    }
    pc::DosError close(pc::FileHandle) override { return pc::DosError::None; }
    void abandon(pc::FileHandle) override { }
    pc::DosError hold(std::string_view) override { return pc::DosError::None; }
    pc::DosError keep_backup(std::string_view) override { return pc::DosError::AccessDenied; }
    pc::DosResult<size_t> write_standard_output(std::span<uint8_t const> bytes) override
    {
        return { bytes.size() };
    }

private:
    std::span<uint8_t const> m_bytes;
    size_t m_piece;
    size_t m_position { 0 };
};

// One read on `file`: what it gave, or the error that ended it.
template <typename Read>
auto read_or_error(Read read) -> std::variant<decltype(read()), int>
{
    try {
        return read();
    } catch (address::ServiceError const& error) {
        return error.error_number();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size < 2)
        return 0;
    // Mostly small pieces, to meet every boundary; sometimes the whole file in one read, as a
    // real file is read.
    bool whole = data[0] >= 224;
    uint8_t order = data[1];
    // Read whole, the input also comes between usual lines, so that the usual lines taken many
    // at once meet it at any offset.
    std::string bytes;
    std::string usual_lines;
    if (whole) {
        while (usual_lines.size() < 5000)
            usual_lines += std::string(30, 'U') + "\r\n";
        bytes = std::string(size % 61, 'P') + usual_lines;
    }
    bytes.append(reinterpret_cast<char const*>(data + 2), size - 2);
    bytes += usual_lines;
    std::span<uint8_t const> content(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size());
    size_t piece = whole ? bytes.size() : data[0] % 32 + 1;
    BytesFile files(content, piece);
    address::TextFile file(files);
    file.open_input("DB");
    // The same bytes again, the usual lines taken a few at a time, or as many as come.
    BytesFile batch_files(content, piece);
    address::TextFile batch_file(batch_files);
    batch_file.open_input("DB");
    size_t const batch = whole ? SIZE_MAX : 4;
    size_t text_bytes = 0;
    for (int step = 0;; ++step) {
        int error = 0;
        if (order & (1u << (step % 8))) {
            auto number = read_or_error([&] { return std::bit_cast<uint32_t>(file.read_number()); });
            if (number != read_or_error([&] { return std::bit_cast<uint32_t>(batch_file.read_number()); }))
                std::abort();
            if (auto const* failed = std::get_if<int>(&number))
                error = *failed;
        } else {
            auto read_line = [](address::TextFile& from) { return std::string(from.read_line()); };
            using LineOrError = std::variant<std::string, int>;
            auto usual = batch_file.read_usual_lines(batch);
            auto rest = usual.bytes;
            for (size_t n = 0; n < usual.count; ++n) {
                auto end = rest.find("\r\n");
                if (end == std::string_view::npos || read_or_error([&] {
                        return read_line(file);
                    }) != LineOrError(std::string(rest.substr(0, end))))
                    std::abort();
                rest.remove_prefix(end + 2);
            }
            if (!rest.empty())
                std::abort();
            auto line = read_or_error([&] { return read_line(file); });
            if (line != read_or_error([&] { return read_line(batch_file); }))
                std::abort();
            if (auto const* text = std::get_if<std::string>(&line)) {
                text_bytes += text->size();
                // A field line never holds a NUL byte and never more than was in the file.
                if (text->find('\0') != std::string::npos || text_bytes > bytes.size())
                    std::abort();
            } else {
                error = std::get<int>(line);
            }
        }
        if (error != 0) {
            if (error != 62 && error != 14)
                std::abort();
            break;
        }
        // Each read consumes at least one byte, so the file always runs out.
        if (step > static_cast<int>(bytes.size()))
            std::abort();
    }
    file.close_file();
    return 0;
}
