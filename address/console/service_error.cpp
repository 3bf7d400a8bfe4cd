/*
 * Turns an error number into its message text through one constant table, which what() reaches
 * through the same lookup, so both give the same words.
 */
#include "address/console/service_error.h"

#include <array>
#include <utility>

namespace address {

namespace {

// Every text is a literal, so what() can hand out its data as a C string.
constexpr std::array<std::pair<int, std::string_view>, 22> messages { {
    { 5, "Illegal function call" },
    { 7, "Out of memory" },
    { 14, "Out of string space" },
    { 20, "RESUME without error" },
    { 24, "Device timeout" },
    { 25, "Device fault" },
    { 27, "Out of paper" },
    { 52, "Bad file name or number" },
    { 53, "File not found" },
    { 54, "Bad file mode" },
    { 55, "File already open" },
    { 57, "Device I/O error" },
    { 61, "Disk full" },
    { 62, "Input past end of file" },
    { 64, "Bad file name" },
    { 67, "Too many files" },
    { 68, "Device unavailable" },
    { 70, "Permission denied" },
    { 71, "Disk not ready" },
    { 72, "Disk-media error" },
    { 75, "Path/File access error" },
    { 76, "Path not found" },
} };

} // namespace

std::string_view message_text(int error_number)
{
    // Tried entry by entry, so the table needs no sorting; were a number listed twice, the first
    // text would win.
    for (auto const& [number, text] : messages) {
        if (number == error_number)
            return text;
    }
    // A number without an entry, such as 58, still gets a text.
    return "Unprintable error";
}

// The lookup allocates nothing, and the pointer stays valid after the exception is gone.
char const* ServiceError::what() const noexcept
{
    return message_text(m_error_number).data();
}

} // namespace address
