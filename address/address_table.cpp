/*
 * Holds each field as a pointer and a length, into either pieces the table allocates or the bytes
 * of a loaded file. Loaded lines are first noted as whole runs in m_unsplit and split into texts
 * when a field is read or set. Pieces and owners are only added, so the pointers stay valid for
 * the table's life.
 */
#include "address/address_table.h"

#include "address/console/text_rules.h"
#include "address/console/usual_lines.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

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

namespace {
// Pieces of this size hold the short texts; a longer text gets a piece of its own.
constexpr size_t piece_length = 64 * 1024;
constexpr size_t own_piece_length = piece_length / 8;
} // namespace

AddressTable::AddressTable()
    : m_texts(static_cast<size_t>(slot_count) * field_count)
{
}

char* AddressTable::storage_for(size_t length)
{
    // A text over 8192 bytes leaves m_free alone, so the shared piece goes on serving short texts.
    // At most 8191 bytes are therefore given up when a new shared piece starts.
    if (length > own_piece_length) {
        m_pieces.push_back(std::make_unique_for_overwrite<char[]>(length));
        return m_pieces.back().get();
    }
    if (length > m_free_length) {
        m_pieces.push_back(std::make_unique_for_overwrite<char[]>(piece_length));
        m_free = m_pieces.back().get();
        m_free_length = piece_length;
    }
    char* out = m_free;
    m_free += length;
    m_free_length -= length;
    return out;
}

void AddressTable::make_room(Text& stored, size_t length)
{
    // The old bytes are neither copied nor freed, so set_field can still read a text that lies in
    // this same field.
    stored.data = storage_for(length);
    stored.capacity = static_cast<uint32_t>(length);
}

void AddressTable::keep_owner(std::shared_ptr<void const> const& owner)
{
    if (m_owners.empty() || m_owners.back().get() != owner.get())
        m_owners.push_back(owner);
}

void AddressTable::set_loaded_lines(
    int slot, int field_index, std::string_view lines, size_t count, std::shared_ptr<void const> const& owner)
{
    // This comes before text_index, which asserts that the slot exists.
    if (count == 0)
        return;
    auto first = text_index(slot, field_index);
    assert(first + count <= m_texts.size());
    if (any_unsplit(first, count))
        split_loaded_lines();
    keep_owner(owner);
    m_unsplit.push_back({ first, lines, count });
}

bool AddressTable::any_unsplit(size_t first, size_t count) const
{
    // Both ranges exclude their end: runs of ten from 10 and from 20 do not overlap.
    return std::ranges::any_of(m_unsplit, [&](UnsplitLines const& run) {
        return run.first_text < first + count && first < run.first_text + run.count;
    });
}

void AddressTable::split_loaded_lines() const
{
    for (auto const& run : m_unsplit) {
        size_t index = run.first_text;
        split_usual_lines(
            run.lines, run.count, [&](std::string_view text) { set_loaded_text(index++, text); });
    }
    m_unsplit.clear();
}

RecordCountFit record_count_fit(float value)
{
    if (value > static_cast<float>(AddressTable::capacity))
        return RecordCountFit::TooMany;
    // Written as a negated test so that NaN lands here. 12.5 does too, but 999.5 was already
    // TooMany.
    if (!(value >= 0) || std::floor(value) != value)
        return RecordCountFit::NotACount;
    return RecordCountFit::Fits;
}

} // namespace address
