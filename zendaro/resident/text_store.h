#pragma once

// text_store: the 512 bytes that hold every text of the resident program, and the text
// operations. A text takes its length plus 2 bytes: a header word, then the characters. The
// header names the variable that owns the text (so compaction can move it and tell its owner),
// or, for storage given back, holds 8000h plus the length of the hole.
//
// A Text names a variable slot of the resident state (resident_layout.h). Results of the
// operations are temporaries, which the next operation that takes them uses up: assigning one
// moves it into the variable, and anything else that reads one (equality, another operation,
// write_at) releases it afterwards. So nothing is left behind in the store by a chain such as
// equal(upper_text(left_text(company, 3)), lookup_key).
//
// A request that does not fit first compacts the store; if it still does not fit, error 14 is
// recorded and the text that was asked for is empty (an assignment leaves its variable empty).
// Nothing is ever written outside the store, whatever its header words hold.

#include "zendaro/resident/resident_program.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace zendaro::resident {

struct Text {
    // Offset of the variable's slot from the PSP; 0 is the empty text that no assignment changes.
    uint16_t slot { 0 };
    friend bool operator==(Text, Text) = default;
};

namespace texts {
constexpr Text banner { text_slot::banner };
constexpr Text database_name { text_slot::database_name };
constexpr Text search_text { text_slot::search_text };
constexpr Text lookup_key { text_slot::lookup_key };
// index 0 (company) to 9 (fax)
constexpr Text field(int index)
{
    return { static_cast<uint16_t>(text_slot::fields + text_slot::size * index) };
}
constexpr Text spare(int index)
{
    return { static_cast<uint16_t>(text_slot::spare + text_slot::size * index) };
}
} // namespace texts

class TextStore {
public:
    explicit TextStore(ResidentProgram const& program);

    uint16_t length(Text text) const;
    // The characters in machine memory, valid until the next operation on the store.
    std::span<uint8_t const> bytes(Text text) const;
    std::span<uint8_t> mutable_bytes(Text text) const;
    // Offset from the PSP of the first character (for a DOS call), 0 for an empty text.
    uint16_t data_offset(Text text) const;

    // Copies bytes from outside the store into the variable.
    void assign(Text to, std::string_view bytes) const;
    // Copies a variable's text; a temporary is moved instead.
    void assign(Text to, Text from) const;
    // Gives the variable's storage back and leaves it empty.
    void release_text(Text text) const;
    // A temporary copy of a fixed text.
    Text temporary(std::string_view bytes) const;
    // Releases the text if it is a temporary (what every operation does with its arguments).
    void use_up(Text text) const;
    bool is_temporary(Text text) const;

    // The digits of n, "-" before them when it is negative.
    Text decimal_text(int16_t n) const;
    // The first n characters, or the whole text when it is shorter.
    Text left_text(Text text, int16_t n) const;
    // a to z become A to Z; every other character stays.
    Text upper_text(Text text) const;
    // Same length and same characters.
    bool equal(Text a, Text b) const;

    // Moves the live texts together at the start of the store.
    void compact() const;
    // Bytes above the texts, after compacting when fewer than `wanted` are free there.
    uint16_t free_part(uint16_t wanted) const;
    // Bytes a request could have: the free part and what compaction would add to it.
    uint16_t available() const;
    // Offset from the PSP of the first byte of the free part.
    uint16_t free_offset() const { return static_cast<uint16_t>(text_store + top()); }
    // A temporary slot with no text in it yet, or the empty Text (and error 14) when all are held.
    Text new_temporary() const;
    // Makes the `length` bytes that a reader put at free_offset() + 2 the text of `temporary`.
    void adopt(Text temporary, uint16_t length) const;

private:
    struct Descriptor {
        uint16_t length { 0 };
        uint16_t data { 0 };
    };
    Descriptor descriptor(Text text) const;
    void set_descriptor(Text text, Descriptor value) const;
    bool sound(Descriptor value) const;
    bool valid_slot(uint16_t slot) const;
    uint16_t top() const;
    void set_top(uint16_t value) const;
    // Storage for `length` characters owned by `owner`; false (store full, error 14) when it does
    // not fit even after compaction.
    bool allocate(Text owner, uint16_t length) const;
    void free_storage(Text text) const;
    void drop_holes_at_top() const;
    void set_temporary_busy(Text text, bool busy) const;
    // Every text empty: what a damaged store becomes.
    void reset() const;
    Text copy_to_temporary(Text from, uint16_t length) const;
    bool shorten_at_top(Text text, uint16_t count) const;

    ResidentProgram const* m_program;
};

} // namespace zendaro::resident
