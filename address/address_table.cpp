#include "address/address_table.h"

#include "address/console/text_rules.h"

#include <cassert>
#include <cmath>
#include <utility>

namespace address {

namespace {
constexpr int shade_code = 177;
}

std::string entry_label_with_shade(int field_index)
{
    auto const& info = fields.at(static_cast<size_t>(field_index));
    return std::string(info.entry_label) + repeated_character(info.max_length, shade_code);
}

std::string entered_value(int field_index, std::string_view typed)
{
    auto const& info = fields.at(static_cast<size_t>(field_index));
    return first_chars(upper_case(typed), info.max_length);
}

AddressTable::AddressTable()
{
    for (auto& column : m_fields)
        column.resize(slot_count);
}

size_t AddressTable::slot_index(int slot)
{
    // Callers check the capacity first; a slot outside the table is a programming error.
    assert(slot >= 1 && slot < slot_count);
    return static_cast<size_t>(slot);
}

std::string const& AddressTable::field(int slot, int field_index) const
{
    return m_fields.at(static_cast<size_t>(field_index)).at(slot_index(slot));
}

void AddressTable::set_field(int slot, int field_index, std::string text)
{
    m_fields.at(static_cast<size_t>(field_index)).at(slot_index(slot)) = std::move(text);
}

AddressRecord AddressTable::record(int slot) const
{
    AddressRecord result;
    for (int i = 0; i < field_count; ++i)
        result.*fields[static_cast<size_t>(i)].member = field(slot, i);
    return result;
}

void AddressTable::set_record(int slot, AddressRecord const& record)
{
    for (int i = 0; i < field_count; ++i)
        set_field(slot, i, record.*fields[static_cast<size_t>(i)].member);
}

RecordCountFit record_count_fit(float value)
{
    if (value > static_cast<float>(AddressTable::capacity))
        return RecordCountFit::TooMany;
    if (!(value >= 0) || std::floor(value) != value)
        return RecordCountFit::NotACount;
    return RecordCountFit::Fits;
}

} // namespace address
