/*
 * Keeps variable-length texts in a 512-byte area of the resident block, stacked upwards from its
 * start. An entry is a header word followed by its characters; the header holds the owner's slot,
 * or a marked size once the text is given back below the top. The owner's descriptor points to the
 * characters, so the two refer to each other and compaction can move an entry and repair its
 * descriptor. New texts go in at the top, and holes are reclaimed when the top falls to them or
 * when room runs short. Results travel in temporaries, which the consuming operation releases or
 * hands over to a variable.
 */
#include "zendaro/resident/text_store.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace zendaro::resident {

namespace {

constexpr uint16_t header_bytes = 2;
// Slot offsets stay below 02A8h and entry sizes below 512, so bit 15 is free to tell a hole's size
// from an owner's slot.
constexpr uint16_t hole_mark = 0x8000;

// Gives a meaningful bit number only for a temporary: slot 0290h is (0290h - 0288h) / 4 = 2.
int temporary_index(Text text)
{
    return (text.slot - text_slot::temporaries) / text_slot::size;
}

} // namespace

TextStore::TextStore(ResidentProgram const& program)
    : m_program(&program)
{
}

// Accepts only the start of a descriptor: 0232h lies in range but is 2 bytes into a slot, so it
// fails. Compaction also uses this to check owners read from the store.
bool TextStore::valid_slot(uint16_t slot) const
{
    return slot >= text_slot::first && slot < text_slot::end
        && (slot - text_slot::first) % text_slot::size == 0;
}

bool TextStore::is_temporary(Text text) const
{
    return valid_slot(text.slot) && text.slot >= text_slot::temporaries;
}

uint16_t TextStore::top() const
{
    // A top past the end (a damaged state) counts as a full store, so nothing is written past it.
    return std::min(m_program->word(state::store_top), text_store_bytes);
}

void TextStore::set_top(uint16_t value) const
{
    m_program->set_word(state::store_top, value);
}

// An invalid slot reads as an empty text, so queries on it need no check of their own.
TextStore::Descriptor TextStore::descriptor(Text text) const
{
    if (!valid_slot(text.slot))
        return {};
    return { m_program->word(text.slot), m_program->word(static_cast<uint16_t>(text.slot + 2)) };
}

// The slot is not checked here; a wrong one would overwrite other resident state.
void TextStore::set_descriptor(Text text, Descriptor value) const
{
    m_program->set_word(text.slot, value.length);
    m_program->set_word(static_cast<uint16_t>(text.slot + 2), value.data);
}

// Checks bounds only, not that the header names this owner. The sum is 32-bit because data FFF0h
// with length 20h would wrap to 10h in 16 bits and seem to end inside the store.
bool TextStore::sound(Descriptor value) const
{
    if (value.length == 0)
        return true;
    uint32_t const end = uint32_t { value.data } + value.length;
    return value.data >= text_store + header_bytes && end <= uint32_t { text_store } + top();
}

uint16_t TextStore::length(Text text) const
{
    auto const d = descriptor(text);
    return sound(d) ? d.length : 0;
}

// The span points into the store itself, so fetch it again after anything that may compact.
std::span<uint8_t> TextStore::mutable_bytes(Text text) const
{
    auto const d = descriptor(text);
    if (d.length == 0 || !sound(d))
        return {};
    return m_program->bytes(d.data, d.length);
}

uint16_t TextStore::data_offset(Text text) const
{
    auto const d = descriptor(text);
    return d.length == 0 || !sound(d) ? uint16_t { 0 } : d.data;
}

std::span<uint8_t const> TextStore::bytes(Text text) const
{
    return mutable_bytes(text);
}

void TextStore::reset() const
{
    for (uint16_t slot = text_slot::first; slot < text_slot::end;
         slot = static_cast<uint16_t>(slot + text_slot::size))
        set_descriptor({ slot }, {});
    m_program->set_word(state::temporaries_busy, 0);
    m_program->set_word(state::store_holes, 0);
    set_top(0);
}

// Slides live entries down over the holes, with read running ahead of write. With a 3-byte hole
// followed by a 4-byte text, read skips 5 bytes, the 6-byte entry moves to the start, its data
// offset goes from 0407h to 0402h and the top becomes 6. An entry that does not add up makes the
// rest impossible to walk, so the whole store is emptied.
void TextStore::compact() const
{
    uint16_t const used = top();
    uint16_t read = 0;
    uint16_t write = 0;
    while (read < used) {
        if (used - read < header_bytes) {
            reset();
            return;
        }
        uint16_t const header = m_program->word(static_cast<uint16_t>(text_store + read));
        if (header & hole_mark) {
            uint16_t const size = static_cast<uint16_t>(header & ~hole_mark);
            if (size > used - read - header_bytes) {
                reset();
                return;
            }
            read = static_cast<uint16_t>(read + header_bytes + size);
            continue;
        }
        Text const owner { header };
        auto const d = descriptor(owner);
        // The owner must point back at this entry, or the store is not what we wrote.
        if (!valid_slot(header) || d.length == 0 || d.data != text_store + read + header_bytes
            || d.length > used - read - header_bytes) {
            reset();
            return;
        }
        uint16_t const size = static_cast<uint16_t>(header_bytes + d.length);
        if (write != read) {
            auto from = m_program->bytes(static_cast<uint16_t>(text_store + read), size);
            auto to = m_program->bytes(static_cast<uint16_t>(text_store + write), size);
            // Source and target overlap when the gap is smaller than the entry, hence memmove. The
            // header moves along unchanged; only the descriptor needs the new offset.
            std::memmove(to.data(), from.data(), size);
            set_descriptor(owner, { d.length, static_cast<uint16_t>(text_store + write + header_bytes) });
        }
        read = static_cast<uint16_t>(read + size);
        write = static_cast<uint16_t>(write + size);
    }
    set_top(write);
    m_program->set_word(state::store_holes, 0);
}

// Returns the room above the top, which may still be less than wanted and must also cover the
// entry's header. Compaction here can move texts, so offsets and spans obtained earlier may be
// stale.
uint16_t TextStore::free_part(uint16_t wanted) const
{
    // The read steps ask for a whole piece every time: walk the store only when it has holes.
    if (text_store_bytes - top() < wanted && m_program->word(state::store_holes) != 0)
        compact();
    return static_cast<uint16_t>(text_store_bytes - top());
}

// The room a compaction would leave, without doing one: top 500 with 20 bytes of holes gives 12 +
// 20 = 32.
uint16_t TextStore::available() const
{
    uint32_t const room = uint32_t { text_store_bytes } - top() + m_program->word(state::store_holes);
    return static_cast<uint16_t>(std::min<uint32_t>(room, text_store_bytes));
}

// The owner must hold no storage on entry. Otherwise its old entry would still name the slot while
// the descriptor points elsewhere, and the next compaction would take that for damage and empty
// the store.
bool TextStore::allocate(Text owner, uint16_t length) const
{
    if (length == 0) {
        set_descriptor(owner, {});
        return true;
    }
    uint32_t const needed = uint32_t { length } + header_bytes;
    // Clamped before narrowing: length FFFFh needs 65537 bytes, which would otherwise turn into a
    // request for 1.
    if (free_part(static_cast<uint16_t>(std::min<uint32_t>(needed, 0xFFFF))) < needed) {
        set_descriptor(owner, {});
        m_program->record_error(error::store_full);
        return false;
    }
    // The top is read only now, since free_part may have lowered it.
    uint16_t const entry = static_cast<uint16_t>(text_store + top());
    m_program->set_word(entry, owner.slot);
    set_descriptor(owner, { length, static_cast<uint16_t>(entry + header_bytes) });
    set_top(static_cast<uint16_t>(top() + needed));
    return true;
}

// The last entry simply lowers the top; one further down becomes a hole. With texts of 3 and 4
// bytes, freeing the first writes 8003h and counts 5 bytes of holes; freeing the second lowers the
// top to 5, and the hole below it then takes it to 0.
void TextStore::free_storage(Text text) const
{
    auto const d = descriptor(text);
    if (!valid_slot(text.slot))
        return;
    set_descriptor(text, {});
    if (d.length == 0 || !sound(d))
        return;
    uint16_t const entry = static_cast<uint16_t>(d.data - header_bytes);
    if (d.data + d.length == text_store + top()) {
        set_top(static_cast<uint16_t>(entry - text_store));
        drop_holes_at_top();
    } else {
        m_program->set_word(entry, static_cast<uint16_t>(hole_mark | d.length));
        uint16_t const holes = m_program->word(state::store_holes);
        m_program->set_word(
            state::store_holes, static_cast<uint16_t>(std::min(holes + header_bytes + d.length, 0xFFFF)));
    }
}

// Holes that the top has come down to are free space above the texts, whatever order the texts
// were given back in.
void TextStore::drop_holes_at_top() const
{
    uint16_t const holes = m_program->word(state::store_holes);
    if (holes == 0)
        return;
    uint16_t const used = top();
    uint16_t at = 0;
    uint16_t live_end = 0;
    uint16_t holes_below = 0;
    while (at < used) {
        if (used - at < header_bytes)
            return;
        uint16_t const header = m_program->word(static_cast<uint16_t>(text_store + at));
        uint16_t const size = header & hole_mark ? static_cast<uint16_t>(header & ~hole_mark)
                                                 : descriptor(Text { header }).length;
        // An entry that overruns the top ends the walk with nothing changed; compaction deals with
        // it later.
        if (size > used - at - header_bytes)
            return;
        at = static_cast<uint16_t>(at + header_bytes + size);
        if (header & hole_mark) {
            holes_below = static_cast<uint16_t>(holes_below + header_bytes + size);
        } else {
            // A live text above them keeps the earlier holes in place, so only holes after the
            // last live entry count.
            live_end = at;
            holes_below = 0;
        }
    }
    set_top(live_end);
    m_program->set_word(
        state::store_holes, static_cast<uint16_t>(holes > holes_below ? holes - holes_below : 0));
}

void TextStore::set_temporary_busy(Text text, bool busy) const
{
    uint16_t const bit = static_cast<uint16_t>(1u << temporary_index(text));
    uint16_t const busy_bits = m_program->word(state::temporaries_busy);
    m_program->set_word(
        state::temporaries_busy, static_cast<uint16_t>(busy ? busy_bits | bit : busy_bits & ~bit));
}

void TextStore::release_text(Text text) const
{
    free_storage(text);
    if (is_temporary(text))
        set_temporary_busy(text, false);
}

// Variables are left alone, so an operation can call this on its arguments without knowing which
// kind it was given.
void TextStore::use_up(Text text) const
{
    if (is_temporary(text))
        release_text(text);
}

Text TextStore::new_temporary() const
{
    uint16_t const busy_bits = m_program->word(state::temporaries_busy);
    for (int index = 0; index < text_slot::temporary_count; ++index) {
        if (!(busy_bits & (1u << index))) {
            Text const text { static_cast<uint16_t>(text_slot::temporaries + text_slot::size * index) };
            set_descriptor(text, {});
            set_temporary_busy(text, true);
            return text;
        }
    }
    m_program->record_error(error::store_full);
    return {};
}

// Takes over characters already written just above where the header goes, as file_read_line does.
// Nothing may allocate, free or compact between that write and this call, or the header would land
// elsewhere.
void TextStore::adopt(Text temporary, uint16_t length) const
{
    if (!valid_slot(temporary.slot) || length == 0)
        return;
    uint16_t const entry = free_offset();
    if (length > text_store_bytes - top() - header_bytes)
        return;
    m_program->set_word(entry, temporary.slot);
    set_descriptor(temporary, { length, static_cast<uint16_t>(entry + header_bytes) });
    set_top(static_cast<uint16_t>(top() + header_bytes + length));
}

// The old value goes first so its room can be reused; if the new one does not fit, the text ends
// up empty. The bytes must come from outside the store, which may be compacted before they are
// copied.
void TextStore::assign(Text to, std::string_view bytes) const
{
    if (!valid_slot(to.slot))
        return;
    free_storage(to);
    // Tested before the size is narrowed to 16 bits, where 65537 would pass as 1.
    if (bytes.size() > text_store_bytes) {
        m_program->record_error(error::store_full);
        return;
    }
    if (allocate(to, static_cast<uint16_t>(bytes.size())) && !bytes.empty())
        std::memcpy(mutable_bytes(to).data(), bytes.data(), bytes.size());
}

void TextStore::assign(Text to, Text from) const
{
    if (to == from || !valid_slot(to.slot))
        return;
    free_storage(to);
    if (is_temporary(from)) {
        auto const d = descriptor(from);
        if (d.length != 0 && sound(d)) {
            // A temporary's entry changes owner without copying, so this needs no free room. The
            // temporary's descriptor is then cleared directly, because free_storage would give
            // back the characters the target now owns.
            m_program->set_word(static_cast<uint16_t>(d.data - header_bytes), to.slot);
            set_descriptor(to, d);
        }
        set_descriptor(from, {});
        set_temporary_busy(from, false);
        return;
    }
    // Compaction may move the source while room is made: find it again afterwards.
    if (allocate(to, length(from)) && length(from) != 0) {
        auto source = bytes(from);
        std::memmove(mutable_bytes(to).data(), source.data(), source.size());
    }
}

Text TextStore::temporary(std::string_view bytes) const
{
    Text const text = new_temporary();
    assign(text, bytes);
    return text;
}

// Uses up the source only after the copy, and also when no room was found, in which case the
// result is empty. Spans are taken after allocate because it may move the source.
Text TextStore::copy_to_temporary(Text from, uint16_t count) const
{
    Text const result = new_temporary();
    if (valid_slot(result.slot) && allocate(result, count) && count != 0) {
        auto source = bytes(from);
        auto target = mutable_bytes(result);
        std::memmove(target.data(), source.data(), std::min(source.size(), target.size()));
    }
    use_up(from);
    return result;
}

Text TextStore::decimal_text(int16_t n) const
{
    // The longest value, -32768, takes 6 characters, and to_chars adds no terminator.
    char digits[8];
    auto const end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    return temporary({ digits, static_cast<size_t>(end - digits) });
}

// A variable is always copied and keeps its value; a temporary is returned as it is or shortened
// in place where possible. A count of 0 must not be shortened in place, since an empty text owns
// no entry.
Text TextStore::left_text(Text text, int16_t n) const
{
    uint16_t const count = n <= 0 ? uint16_t { 0 } : std::min(length(text), static_cast<uint16_t>(n));
    if (is_temporary(text) && count == length(text))
        return text;
    if (is_temporary(text) && count != 0 && shorten_at_top(text, count))
        return text;
    return copy_to_temporary(text, count);
}

// A temporary that ends the store, such as a line just read, gives its tail back in place: a
// long line cut to its first characters never needs room for a second copy.
bool TextStore::shorten_at_top(Text text, uint16_t count) const
{
    auto const d = descriptor(text);
    if (d.length == 0 || !sound(d) || d.data + d.length != text_store + top())
        return false;
    set_descriptor(text, { count, d.data });
    // Ten characters at 0402h cut to 3 bring the top from 12 down to 5, header included.
    set_top(static_cast<uint16_t>(d.data + count - text_store));
    return true;
}

// Changes a temporary in place but works on a copy of a variable. Bytes outside a to z stay as
// they are.
Text TextStore::upper_text(Text text) const
{
    Text const result = is_temporary(text) ? text : copy_to_temporary(text, length(text));
    for (auto& c : mutable_bytes(result)) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<uint8_t>(c - 'a' + 'A');
    }
    return result;
}

// Compares byte for byte, so case matters, and does so before either argument is released.
bool TextStore::equal(Text a, Text b) const
{
    auto const x = bytes(a);
    auto const y = bytes(b);
    bool const same = x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
    use_up(a);
    if (b != a)
        use_up(b);
    return same;
}

} // namespace zendaro::resident
