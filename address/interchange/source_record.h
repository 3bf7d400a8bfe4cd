#pragma once

// A record as another program's file gives it, before it goes into the book: the ten fields in
// file order as UTF-8 texts, and where it came from for the messages.

#include "address/address_table.h"

#include <array>
#include <string>
#include <vector>

namespace address::interchange {

struct SourceRecord {
    std::string where; // "card 3", "row 4"
    std::array<std::string, field_count> values;
};

// What a reader made of a file: its records, or why it could take none.
struct SourceRecords {
    std::vector<SourceRecord> records;
    std::string problem; // empty when the file was read
};

} // namespace address::interchange
