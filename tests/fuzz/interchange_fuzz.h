#pragma once

// What the interchange fuzz targets share: records made from the fuzzer's bytes, and the checks
// that every field a reader gives goes into the book within its limits.

#include "address/address_table.h"
#include "address/interchange/field_text.h"
#include "address/interchange/source_record.h"

#include <cstdlib>
#include <string_view>
#include <vector>

namespace fuzzing {

// Fields as the book may hold them (no CR, no NUL, no lower case: what an import gives back as
// it was), cut from `data` at each CR.
inline std::vector<address::AddressRecord> records_from(std::string_view data)
{
    std::vector<address::AddressRecord> records;
    size_t field = 0;
    for (char c : data) {
        if (field % address::field_count == 0 && (field / address::field_count) >= records.size())
            records.emplace_back();
        auto& text = records.back().*address::fields[field % address::field_count].member;
        if (c == '\r') {
            ++field;
            continue;
        }
        if (c == '\0' || (c >= 'a' && c <= 'z'))
            continue;
        text += c;
    }
    return records;
}

// Every value of every record goes into its field within the field's length.
inline void check_import(address::interchange::SourceRecords const& read)
{
    for (auto const& record : read.records) {
        for (int field = 0; field < address::field_count; ++field) {
            auto entered = address::interchange::imported_field(field, record.values[static_cast<size_t>(field)]);
            if (entered.stored.size() > static_cast<size_t>(address::fields[static_cast<size_t>(field)].max_length))
                std::abort();
        }
    }
}

// What was written reads back as the same records, less those without any text.
inline void check_round_trip(std::vector<address::AddressRecord> const& records,
    address::interchange::SourceRecords const& read)
{
    size_t next = 0;
    for (auto const& record : records) {
        bool any = false;
        for (auto const& info : address::fields)
            any = any || !(record.*info.member).empty();
        if (next >= read.records.size())
            std::abort();
        auto const& back = read.records[next++];
        for (int field = 0; field < address::field_count; ++field) {
            auto const& info = address::fields[static_cast<size_t>(field)];
            auto stored = address::interchange::imported_field(field, back.values[static_cast<size_t>(field)]).stored;
            auto original = (record.*info.member).substr(0, static_cast<size_t>(info.max_length));
            if (any && stored != original)
                std::abort();
        }
    }
}

} // namespace fuzzing
