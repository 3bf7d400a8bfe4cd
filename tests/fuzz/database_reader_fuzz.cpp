// The database reader over arbitrary bytes: read_number and read_line in an order taken from the
// input, over a file that hands out its bytes in pieces of a size also taken from the input, so
// that every buffer boundary is met. Nothing may crash, hang or read outside the data.

#include "address/console/service_error.h"
#include "address/console/text_file.h"
#include "pc/file_system.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size < 2)
        return 0;
    size_t piece = data[0] % 32 + 1;
    uint8_t order = data[1];
    BytesFile files({ data + 2, size - 2 }, piece);
    address::TextFile file(files);
    file.open_input("DB");
    size_t text_bytes = 0;
    for (int step = 0;; ++step) {
        try {
            if (order & (1u << (step % 8))) {
                file.read_number();
            } else {
                auto line = file.read_line();
                text_bytes += line.size();
                // A field line never holds a NUL byte and never more than was in the file.
                if (line.find('\0') != std::string::npos || text_bytes > size)
                    std::abort();
            }
        } catch (address::ServiceError const& error) {
            if (error.error_number() != 62 && error.error_number() != 14)
                std::abort();
            break;
        }
        // Each read consumes at least one byte, so the file always runs out.
        if (step > static_cast<int>(size))
            std::abort();
    }
    file.close_file();
    return 0;
}
