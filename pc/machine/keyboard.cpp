#include "pc/machine/keyboard.h"

#include "pc/keyboard_layout.h"
#include "pc/machine/bios_return.h"
#include "pc/machine/bios_storage.h"

#include <algorithm>

namespace pc::machine {

namespace {

constexpr uint16_t default_ring_start = bda::keyboard_ring;
constexpr uint16_t default_ring_end = 0x3E;

// 0040:0018, keys physically down.
namespace down {
constexpr uint8_t left_ctrl = 0x01;
constexpr uint8_t left_alt = 0x02;
constexpr uint8_t sys_req = 0x04;
constexpr uint8_t pause = 0x08;
constexpr uint8_t insert = 0x80;
} // namespace down

// 0040:0096.
namespace state {
constexpr uint8_t last_e1 = 0x01;
constexpr uint8_t last_e0 = 0x02;
constexpr uint8_t right_ctrl = 0x04;
constexpr uint8_t right_alt = 0x08;
constexpr uint8_t enhanced_keyboard = 0x10;
} // namespace state

constexpr uint8_t make_of(uint8_t code)
{
    return static_cast<uint8_t>(code & ~break_bit);
}

void end_of_interrupt(Machine& machine)
{
    machine.out(0x20, 0x20);
}

} // namespace

BiosKeyboard::BiosKeyboard(Machine& machine, std::function<void()> const& bell)
    : m_machine(machine)
    , m_bell(bell)
{
    machine.set_rom_handler(
        rom_vector_entry(0x09), [this](Machine&, Registers& r) { return keyboard_interrupt(r); });
    machine.set_rom_handler(
        rom_vector_entry(0x16), [this](Machine&, Registers& r) { return keyboard_service(r); });
}

void BiosKeyboard::initialise()
{
    auto& memory = m_machine.memory();
    memory.set_word(bios_data_segment, bda::keyboard_start, default_ring_start);
    memory.set_word(bios_data_segment, bda::keyboard_end, default_ring_end);
    memory.set_word(bios_data_segment, bda::keyboard_head, default_ring_start);
    memory.set_word(bios_data_segment, bda::keyboard_tail, default_ring_start);
    for (uint16_t offset :
        { bda::keyboard_flags, bda::keyboard_flags_2, bda::alt_keypad, bda::keyboard_leds })
        set_bda_byte(offset, 0);
    set_bda_byte(bda::keyboard_flags_3, state::enhanced_keyboard);
    auto records = memory.bytes(bios_storage::segment, bios_storage::key_records,
        (bios_storage::key_record_slots + 1) * bios_storage::key_record_size);
    std::fill(records.begin(), records.end(), uint8_t { 0 });
}

// A full ring drops the key with a short beep.
void BiosKeyboard::beep()
{
    if (m_bell)
        m_bell();
}

uint8_t BiosKeyboard::bda_byte(uint16_t offset) const
{
    return m_machine.memory().byte(bios_data_segment, offset);
}

void BiosKeyboard::set_bda_byte(uint16_t offset, uint8_t value)
{
    m_machine.memory().set_byte(bios_data_segment, offset, value);
}

// The ring's bounds from 0080h/0082h. Memory another process shares is not trusted: bounds that
// cannot be a ring fall back to the usual ones, and a head or tail outside them empties the ring.
BiosKeyboard::Ring BiosKeyboard::ring()
{
    auto& memory = m_machine.memory();
    Ring ring { memory.word(bios_data_segment, bda::keyboard_start),
        memory.word(bios_data_segment, bda::keyboard_end) };
    if ((ring.start & 1) || (ring.end & 1) || ring.start >= ring.end || ring.end - ring.start < 4)
        ring = { default_ring_start, default_ring_end };
    auto head = memory.word(bios_data_segment, bda::keyboard_head);
    auto tail = memory.word(bios_data_segment, bda::keyboard_tail);
    auto inside = [&](uint16_t at) { return !(at & 1) && at >= ring.start && at < ring.end; };
    if (!inside(head) || !inside(tail)) {
        memory.set_word(bios_data_segment, bda::keyboard_head, ring.start);
        memory.set_word(bios_data_segment, bda::keyboard_tail, ring.start);
    }
    return ring;
}

bool BiosKeyboard::store(KeyCode word, std::string_view bytes)
{
    auto& memory = m_machine.memory();
    auto bounds = ring();
    auto head = memory.word(bios_data_segment, bda::keyboard_head);
    auto tail = memory.word(bios_data_segment, bda::keyboard_tail);
    auto next = static_cast<uint16_t>(tail + 2);
    if (next == bounds.end)
        next = bounds.start;
    if (next == head)
        return false;
    memory.set_word(bios_data_segment, tail, word);
    auto slot = (tail - bounds.start) / 2;
    if (slot < bios_storage::key_record_slots)
        record_bytes(static_cast<uint16_t>(bios_storage::key_records + slot * bios_storage::key_record_size),
            word, bytes);
    memory.set_word(bios_data_segment, bda::keyboard_tail, next);
    return true;
}

// Bytes too long for a record are not kept: a reader then has none rather than a part.
void BiosKeyboard::record_bytes(uint16_t record, KeyCode word, std::string_view bytes)
{
    auto& memory = m_machine.memory();
    if (bytes.size() > bios_storage::key_record_max_bytes)
        bytes = {};
    memory.set_word(bios_storage::segment, record, word);
    memory.set_byte(
        bios_storage::segment, static_cast<uint16_t>(record + 2), static_cast<uint8_t>(bytes.size()));
    auto to = memory.bytes(bios_storage::segment, static_cast<uint16_t>(record + 3), bytes.size());
    std::copy(bytes.begin(), bytes.end(), to.begin());
}

std::optional<KeyCode> BiosKeyboard::peek()
{
    auto& memory = m_machine.memory();
    ring();
    auto head = memory.word(bios_data_segment, bda::keyboard_head);
    if (head == memory.word(bios_data_segment, bda::keyboard_tail))
        return std::nullopt;
    return memory.word(bios_data_segment, head);
}

// Removes the word at the head; its bytes become those of the key read last. A record whose word
// is not the one in the slot was left by an earlier key (a program wrote the ring itself).
std::optional<KeyCode> BiosKeyboard::take(Keep keep)
{
    auto& memory = m_machine.memory();
    auto bounds = ring();
    auto head = memory.word(bios_data_segment, bda::keyboard_head);
    if (head == memory.word(bios_data_segment, bda::keyboard_tail))
        return std::nullopt;
    KeyCode word = memory.word(bios_data_segment, head);
    std::string_view bytes;
    auto slot = (head - bounds.start) / 2;
    if (keep == Keep::Bytes && slot < bios_storage::key_record_slots) {
        auto record = static_cast<uint16_t>(bios_storage::key_records + slot * bios_storage::key_record_size);
        auto length
            = std::min<uint16_t>(memory.byte(bios_storage::segment, static_cast<uint16_t>(record + 2)),
                bios_storage::key_record_max_bytes);
        if (memory.word(bios_storage::segment, record) == word) {
            auto kept = memory.bytes(bios_storage::segment, static_cast<uint16_t>(record + 3), length);
            bytes = { reinterpret_cast<char const*>(kept.data()), kept.size() };
        }
    }
    if (keep == Keep::Bytes)
        record_bytes(bios_storage::last_key_record, word, bytes);
    auto next = static_cast<uint16_t>(head + 2);
    memory.set_word(bios_data_segment, bda::keyboard_head, next == bounds.end ? bounds.start : next);
    return word;
}

std::string_view BiosKeyboard::key_bytes() const
{
    auto const& memory = m_machine.memory();
    auto length = std::min<uint16_t>(memory.byte(bios_storage::segment, bios_storage::last_key_record + 2),
        bios_storage::key_record_max_bytes);
    auto kept = memory.bytes(bios_storage::segment, bios_storage::last_key_record + 3, length);
    return { reinterpret_cast<char const*>(kept.data()), kept.size() };
}

Return BiosKeyboard::keyboard_interrupt(Registers& registers)
{
    uint8_t code = m_machine.in(0x60);
    // The system's keyboard intercept may replace the code, or take it (carry clear).
    Registers intercept = registers;
    intercept.ax = static_cast<uint16_t>(0x4F00 | code);
    intercept.set_carry(true);
    m_machine.interrupt(0x15, intercept);
    bool sent = false;
    if (intercept.carry())
        sent = process(intercept.al(), registers);
    if (!sent)
        end_of_interrupt(m_machine);
    return Return::interrupt_return;
}

bool BiosKeyboard::process(uint8_t code, Registers& registers)
{
    uint8_t flags_3 = bda_byte(bda::keyboard_flags_3);
    if (code == extended_prefix || code == pause_prefix) {
        set_bda_byte(bda::keyboard_flags_3,
            static_cast<uint8_t>(flags_3 | (code == extended_prefix ? state::last_e0 : state::last_e1)));
        return false;
    }
    bool const extended = flags_3 & state::last_e0;
    bool const after_e1 = flags_3 & state::last_e1;
    set_bda_byte(bda::keyboard_flags_3, static_cast<uint8_t>(flags_3 & ~(state::last_e0 | state::last_e1)));
    uint8_t const make = make_of(code);
    bool const release = code & break_bit;
    if (after_e1)
        return pause_sequence(code, registers);
    // The grey keys' fake shifts keep old handlers from seeing a shifted keypad digit.
    if (extended && (make == make_code::left_shift || make == make_code::right_shift))
        return false;
    if (shift_key(make, extended, release))
        return false;
    if ((bda_byte(bda::keyboard_flags_2) & down::pause) && !release) {
        set_bda_byte(
            bda::keyboard_flags_2, static_cast<uint8_t>(bda_byte(bda::keyboard_flags_2) & ~down::pause));
        return false;
    }
    if (lock_key(make, extended, release, registers))
        return false;
    if (extended && make == make_code::print_screen)
        return !release && print_screen(registers);
    if (make == make_code::system_request) {
        system_request(release, registers);
        return false;
    }
    if (make == make_code::insert && release) {
        set_bda_byte(
            bda::keyboard_flags_2, static_cast<uint8_t>(bda_byte(bda::keyboard_flags_2) & ~down::insert));
        return false;
    }
    if (!release)
        ordinary_key(make, extended);
    return false;
}

// Shift, Ctrl and Alt: 0017h has each side merged, 0018h and 0096h the left and right keys.
bool BiosKeyboard::shift_key(uint8_t make, bool extended, bool release)
{
    auto flags = bda_byte(bda::keyboard_flags);
    auto flags_2 = bda_byte(bda::keyboard_flags_2);
    auto flags_3 = bda_byte(bda::keyboard_flags_3);
    auto set = [release](uint8_t& byte, uint8_t bit) {
        byte = static_cast<uint8_t>(release ? byte & ~bit : byte | bit);
    };
    switch (make) {
    case make_code::left_shift:
        set(flags, shift_flag::left_shift);
        break;
    case make_code::right_shift:
        set(flags, shift_flag::right_shift);
        break;
    case make_code::ctrl:
        set(extended ? flags_3 : flags_2, extended ? state::right_ctrl : down::left_ctrl);
        flags = static_cast<uint8_t>((flags & ~shift_flag::ctrl)
            | (((flags_2 & down::left_ctrl) || (flags_3 & state::right_ctrl)) ? shift_flag::ctrl : 0));
        break;
    case make_code::alt:
        set(extended ? flags_3 : flags_2, extended ? state::right_alt : down::left_alt);
        flags = static_cast<uint8_t>((flags & ~shift_flag::alt)
            | (((flags_2 & down::left_alt) || (flags_3 & state::right_alt)) ? shift_flag::alt : 0));
        break;
    default:
        return false;
    }
    set_bda_byte(bda::keyboard_flags, flags);
    set_bda_byte(bda::keyboard_flags_2, flags_2);
    set_bda_byte(bda::keyboard_flags_3, flags_3);
    // Alt let go ends a character code typed on the keypad.
    if (make == make_code::alt && release && !(flags & shift_flag::alt)) {
        if (auto character = bda_byte(bda::alt_keypad)) {
            set_bda_byte(bda::alt_keypad, 0);
            if (!store(make_key(0, character), {}))
                beep();
        }
    }
    return true;
}

// Caps, Num and Scroll Lock flip once per press: the down bit in 0018h stops the typematic
// repeats. Ctrl with Scroll Lock, and the E0h form of it, is Break.
bool BiosKeyboard::lock_key(uint8_t make, bool extended, bool release, Registers& registers)
{
    if (make == make_code::scroll_lock && (extended || (bda_byte(bda::keyboard_flags) & shift_flag::ctrl))) {
        if (!release)
            control_break(registers);
        return true;
    }
    uint8_t bit = make == make_code::caps_lock ? shift_flag::caps_lock
        : make == make_code::num_lock          ? shift_flag::num_lock
        : make == make_code::scroll_lock       ? shift_flag::scroll_lock
                                               : 0;
    if (bit == 0 || extended)
        return false;
    auto flags = bda_byte(bda::keyboard_flags);
    auto flags_2 = bda_byte(bda::keyboard_flags_2);
    if (release) {
        flags_2 = static_cast<uint8_t>(flags_2 & ~bit);
    } else if (!(flags_2 & bit)) {
        flags = static_cast<uint8_t>(flags ^ bit);
        flags_2 = static_cast<uint8_t>(flags_2 | bit);
    }
    set_bda_byte(bda::keyboard_flags, flags);
    set_bda_byte(bda::keyboard_flags_2, flags_2);
    set_bda_byte(bda::keyboard_leds,
        static_cast<uint8_t>((bda_byte(bda::keyboard_leds) & ~0x07) | ((flags >> 4) & 0x07)));
    return true;
}

void BiosKeyboard::ordinary_key(uint8_t make, bool extended)
{
    auto flags = bda_byte(bda::keyboard_flags);
    bool const ctrl_alt = (flags & shift_flag::ctrl) && (flags & shift_flag::alt);
    if (ctrl_alt && make == make_code::del) {
        // Ctrl+Alt+Del asks for a warm restart; this machine has none, so only the flag is left.
        m_machine.memory().set_word(bios_data_segment, 0x72, 0x1234);
        return;
    }
    if (!extended && (flags & shift_flag::alt)) {
        if (auto digit = keypad_digit(make)) {
            set_bda_byte(bda::alt_keypad, static_cast<uint8_t>(bda_byte(bda::alt_keypad) * 10 + *digit));
            return;
        }
    }
    auto word = key_word(make, extended, flags);
    if (!word)
        return;
    bool const shifted = (flags & shift_flag::either_shift) != 0;
    bool const num_lock = (flags & shift_flag::num_lock) != 0;
    if (make == make_code::insert && (extended || shifted == num_lock)) {
        // Insert (not the keypad 0) flips the insert state once per press, and is a key too.
        auto flags_2 = bda_byte(bda::keyboard_flags_2);
        if (!(flags_2 & down::insert)) {
            set_bda_byte(bda::keyboard_flags, static_cast<uint8_t>(flags ^ shift_flag::insert));
            set_bda_byte(bda::keyboard_flags_2, static_cast<uint8_t>(flags_2 | down::insert));
        }
    }
    if (!store(ring_word(*word), m_machine.keyboard_bytes()))
        beep();
}

// The ring is emptied, the break flag set, int 1Bh told, and the word 0000h stored.
void BiosKeyboard::control_break(Registers& registers)
{
    auto& memory = m_machine.memory();
    memory.set_word(
        bios_data_segment, bda::keyboard_head, memory.word(bios_data_segment, bda::keyboard_tail));
    set_bda_byte(bda::break_flag, static_cast<uint8_t>(bda_byte(bda::break_flag) | 0x80));
    Registers handler = registers;
    m_machine.interrupt(0x1B, handler);
    store(key::ctrl_break, m_machine.keyboard_bytes());
}

// Pause sends E1 1D 45 E1 9D C5: the Ctrl part keeps the sequence open, its 45h pauses.
bool BiosKeyboard::pause_sequence(uint8_t code, Registers& registers)
{
    if (make_of(code) == make_code::ctrl) {
        set_bda_byte(
            bda::keyboard_flags_3, static_cast<uint8_t>(bda_byte(bda::keyboard_flags_3) | state::last_e1));
        return false;
    }
    if (code != make_code::num_lock)
        return false;
    pause(registers);
    return true;
}

// The end of interrupt goes first, so the print-out can take its time.
bool BiosKeyboard::print_screen(Registers& registers)
{
    end_of_interrupt(m_machine);
    Registers print = registers;
    m_machine.interrupt(0x05, print);
    return true;
}

// SysReq tells the system once when it goes down and once when it comes up.
void BiosKeyboard::system_request(bool release, Registers& registers)
{
    auto flags_2 = bda_byte(bda::keyboard_flags_2);
    if (release == !(flags_2 & down::sys_req))
        return; // a repeat of the make, or a break without one
    set_bda_byte(bda::keyboard_flags_2,
        static_cast<uint8_t>(release ? flags_2 & ~down::sys_req : flags_2 | down::sys_req));
    Registers request = registers;
    request.ax = release ? 0x8501 : 0x8500;
    m_machine.interrupt(0x15, request);
}

// The machine stands still until the next make code, which the nested int 09h takes as the end.
void BiosKeyboard::pause(Registers& registers)
{
    set_bda_byte(bda::keyboard_flags_2, static_cast<uint8_t>(bda_byte(bda::keyboard_flags_2) | down::pause));
    end_of_interrupt(m_machine);
    while (bda_byte(bda::keyboard_flags_2) & down::pause)
        m_machine.wait_for_event(registers);
}

KeyCode BiosKeyboard::read_key(Registers& registers, bool enhanced)
{
    for (;;) {
        if (auto word = peek()) {
            auto code = enhanced ? enhanced_key_code(*word) : standard_key_code(*word);
            take(code ? Keep::Bytes : Keep::Nothing);
            if (code)
                return *code;
            continue;
        }
        // HLT with interrupts enabled: the key arrives through int 09h meanwhile.
        m_machine.wait_for_event(registers);
    }
}

Return BiosKeyboard::keyboard_service(Registers& registers)
{
    switch (registers.ah()) {
    case 0x00:
    case 0x10:
        registers.ax = read_key(registers, registers.ah() == 0x10);
        return Return::interrupt_return;
    case 0x01:
    case 0x11: {
        bool const enhanced = registers.ah() == 0x11;
        std::optional<KeyCode> code;
        while (auto word = peek()) {
            code = enhanced ? enhanced_key_code(*word) : standard_key_code(*word);
            if (code)
                break;
            take(Keep::Nothing); // the standard functions skip an enhanced-only key
        }
        if (code)
            registers.ax = *code;
        registers.set_zero(!code);
        auto how = return_flags(m_machine, registers);
        registers.set_interrupts_enabled(true);
        return how;
    }
    case 0x02:
        registers.set_al(bda_byte(bda::keyboard_flags));
        return Return::interrupt_return;
    case 0x05:
        registers.set_al(store(registers.cx, {}) ? 0 : 1);
        return Return::interrupt_return;
    case 0x12: {
        auto flags_2 = bda_byte(bda::keyboard_flags_2);
        auto flags_3 = bda_byte(bda::keyboard_flags_3);
        uint8_t high = static_cast<uint8_t>((flags_2 & (down::left_ctrl | down::left_alt))
            | (flags_3 & (state::right_ctrl | state::right_alt)) | (flags_2 & 0x70)
            | ((flags_2 & down::sys_req) ? 0x80 : 0));
        registers.set_al(bda_byte(bda::keyboard_flags));
        registers.set_ah(high);
        return Return::interrupt_return;
    }
    default:
        return Return::interrupt_return;
    }
}

} // namespace pc::machine
