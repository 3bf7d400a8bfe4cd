#pragma once

// The manager's records: AddressRecord with its ten text fields, the table of those fields (labels
// and entry limits), and the in-memory AddressTable of ten parallel arrays of texts.

#include <array>
#include <cassert>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace address {

struct AddressRecord {
    std::string company;
    std::string last_name;
    std::string first_name;
    std::string address1;
    std::string address2;
    std::string city;
    std::string state;
    std::string zip;
    std::string phone;
    std::string fax;

    friend bool operator==(AddressRecord const&, AddressRecord const&) = default;
};

constexpr int field_count = 10;

// One field, in file order: its place in AddressRecord, its labels and its entry limit.
struct FieldInfo {
    std::string AddressRecord::*member;
    std::string_view entry_label; // the add screen and the edit screen's entry line
    std::string_view edit_label; // the edit screen's list, after its letter
    int max_length;
};

// The order is the order of the file's lines, the add screen's rows and the letters A to J.
inline constexpr std::array<FieldInfo, field_count> fields { {
    { &AddressRecord::company, "Company Name: ", "(A) Company Name............: ", 30 },
    { &AddressRecord::last_name, "Last Name...: ", "(B) Last Name...............: ", 15 },
    { &AddressRecord::first_name, "First Name..: ", "(C) First Name..............: ", 15 },
    { &AddressRecord::address1, "Address1....: ", "(D) Address 1...............: ", 30 },
    { &AddressRecord::address2, "Address2....: ", "(E) Address 2...............: ", 30 },
    { &AddressRecord::city, "City........: ", "(F) City....................: ", 15 },
    { &AddressRecord::state, "State.......: ", "(G) State...................: ", 2 },
    { &AddressRecord::zip, "Zip.........: ", "(H) Zip.....................: ", 10 },
    { &AddressRecord::phone, "Phone.......: ", "(I) Phone...................: ", 18 },
    { &AddressRecord::fax, "Fax.........: ", "(J) Fax.....................: ", 18 },
} };

constexpr int company_field = 0;
constexpr int last_name_field = 1;
constexpr int first_name_field = 2;

// The entry label followed by one shaded cell (code 177) for each character the field can hold.
std::string entry_label_with_shade(int field_index);

// What is stored for a typed line: its upper case, cut to the field's limit.
std::string entered_value(int field_index, std::string_view typed);

// Ten parallel arrays of 1000 slots; slot 0 is never used, so records are slots 1..999. The texts
// live in a few large pieces of memory owned by the table rather than one allocation each, and
// loaded ones stay in the file's bytes, so that a full book loads about as fast as its file can be
// read.
class AddressTable {
public:
    static constexpr int slot_count = 1000;
    static constexpr int capacity = slot_count - 1;

    AddressTable();
    AddressTable(AddressTable const&) = delete;
    AddressTable& operator=(AddressTable const&) = delete;

    // Valid until the field is set again.
    std::string_view field(int slot, int field_index) const
    {
        if (!m_unsplit.empty()) [[unlikely]]
            split_loaded_lines();
        auto const& text = m_texts[text_index(slot, field_index)];
        return { text.data, text.length };
    }
    // Keeps `count` loaded lines where they lie, in bytes that `owner` holds, as the fields from
    // `field_index` of `slot` on, in file order: `lines` holds each one's text followed by CR LF
    // (and no CR in a text), as TextFile::read_usual_lines gives them. They are told apart only
    // when a field is first asked for, so that a load costs little more than the file's read.
    void set_loaded_lines(int slot, int field_index, std::string_view lines, size_t count,
        std::shared_ptr<void const> const& owner);
    // Keeps `text` where it lies, in bytes that `owner` holds (a loaded file's), instead of a
    // copy; without an owner the text is copied as set_field does.
    void set_loaded_field(int slot, int field_index, std::string_view text, std::shared_ptr<void const> const& owner)
    {
        if (!owner || text.empty())
            return set_field(slot, field_index, text);
        auto index = text_index(slot, field_index);
        if (any_unsplit(index, 1))
            split_loaded_lines();
        keep_owner(owner);
        set_loaded_text(index, text);
    }

    void set_field(int slot, int field_index, std::string_view text)
    {
        if (!m_unsplit.empty())
            split_loaded_lines();
        auto& stored = m_texts[text_index(slot, field_index)];
        if (text.size() > stored.capacity)
            make_room(stored, text.size());
        if (!text.empty())
            std::memmove(stored.data, text.data(), text.size());
        stored.length = static_cast<uint32_t>(text.size());
    }

private:
    struct Text {
        char* data { nullptr };
        uint32_t length { 0 };
        uint32_t capacity { 0 }; // bytes at `data` that belong to this field alone
    };

    // Loaded lines not yet told apart: `count` of them in `lines`, for the texts from `first_text` on.
    struct UnsplitLines {
        size_t first_text;
        std::string_view lines;
        size_t count;
    };

    static size_t text_index(int slot, int field_index)
    {
        // Callers check the capacity first; a slot outside the table is a programming error.
        assert(slot >= 1 && slot < slot_count);
        assert(field_index >= 0 && field_index < field_count);
        return static_cast<size_t>(slot) * field_count + static_cast<size_t>(field_index);
    }
    // A text that fits where the field's old one was takes its place; a longer one is put after
    // the others, and the old bytes stay unused (a field grows only by being edited, 255 bytes
    // at most).
    void make_room(Text& stored, size_t length);
    char* storage_for(size_t length);
    bool any_unsplit(size_t first, size_t count) const;
    void split_loaded_lines() const;
    void keep_owner(std::shared_ptr<void const> const& owner);
    void set_loaded_text(size_t index, std::string_view text) const
    {
        // No capacity of its own: an edit puts its text elsewhere, never over the loaded bytes.
        m_texts[index] = { const_cast<char*>(text.data()), static_cast<uint32_t>(text.size()), 0 };
    }

    // Slot by slot, ten fields each; told apart from m_unsplit when first looked at, which
    // changes none of the fields' texts.
    mutable std::vector<Text> m_texts;
    mutable std::vector<UnsplitLines> m_unsplit;
    std::vector<std::unique_ptr<char[]>> m_pieces;
    std::vector<std::shared_ptr<void const>> m_owners; // loaded bytes that texts lie in
    char* m_free { nullptr }; // the unused rest of the last piece
    size_t m_free_length { 0 };
};

// How a count line's value fits the table: the table takes only whole numbers from 0 to 999.
enum class RecordCountFit {
    Fits,
    TooMany, // a whole number above the capacity (or too large for the number type)
    NotACount, // negative or not a whole number
};
RecordCountFit record_count_fit(float value);

} // namespace address
