// The vCard reader over arbitrary bytes: nothing may crash, hang or read outside the data, and
// every value goes into the book within its field's length. The same bytes made into records and
// written as vCards must read back as those records.

#include "address/interchange/vcard.h"
#include "interchange_fuzz.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);
    fuzzing::check_import(address::interchange::read_vcards(bytes));
    auto const records = fuzzing::records_from(bytes);
    auto const text = address::interchange::vcard_text(records);
    fuzzing::check_round_trip(records, address::interchange::read_vcards(text));
    return 0;
}
