/*
 * Holds a US keyboard as constant tables of key words and answers lookups in both directions. Each
 * row gives one key's words by shift state; the rows are indexed by make code at compile time,
 * once for plain codes and once for codes after E0h. Going forwards, a make code and shift flags
 * select a row and then a column. Going backwards, a character or control code leads to the key
 * that types it. Further functions convert words between the table, ring and standard forms, or
 * expand a key into its scan codes. Nothing here changes at run time, so each result depends only
 * on the arguments.
 */
#include "pc/keyboard_layout.h"

#include <array>
#include <utility>

namespace pc {

namespace {

// Columns of a row; `enhanced` has one of these bits for each word only 10h/11h deliver.
constexpr uint8_t plain_column = 1;
constexpr uint8_t shift_column = 2;
constexpr uint8_t ctrl_column = 4;
constexpr uint8_t alt_column = 8;

// The words stand in the order plain, Shift, Ctrl, Alt, which the builders below and key_word()
// rely on. A set bit in `enhanced` refers to the word in that column alone, so one key can mix
// both sorts: Esc is enhanced-only just with Alt.
struct Row {
    uint8_t make_code;
    KeyKind kind;
    KeyCode plain, shift, ctrl, alt; // 0000h: no word
    uint8_t enhanced;
};

constexpr Row other(
    uint8_t make, KeyCode plain, KeyCode shift, KeyCode ctrl, KeyCode alt, uint8_t enhanced = 0)
{
    return { make, KeyKind::Other, plain, shift, ctrl, alt, enhanced };
}

// `lower` must be a to z, because the other characters come from it by subtraction. For q on 10h:
// 71h gives 1071h, less 20h gives 1051h with Shift, less another 40h gives 1011h with Ctrl, and
// Alt gives 1000h.
constexpr Row letter(uint8_t make, char lower)
{
    auto upper = static_cast<uint8_t>(lower - 0x20);
    return { make, KeyKind::Letter, make_key(make, static_cast<uint8_t>(lower)), make_key(make, upper),
        make_key(make, static_cast<uint8_t>(upper - 0x40)), make_key(make, 0), 0 };
}

// The Alt word is 0, so key_word() returns nothing for these keys with Alt held, and the caller
// can use keypad_digit() instead.
constexpr Row keypad(uint8_t make, KeyCode plain, KeyCode shift, KeyCode ctrl, uint8_t enhanced = 0)
{
    return { make, KeyKind::KeypadDigit, plain, shift, ctrl, 0, enhanced };
}

// Valid for numbers 1 to 10 only: each shift state has a run of ten scan codes. F1 gives 3B00h,
// 5400h, 5E00h and 6800h; F10 gives 4400h, 5D00h, 6700h and 7100h. An 11 would run into the next
// state's codes, so F11 and F12 have rows written out in full.
constexpr Row function_key(uint8_t make, uint8_t number)
{
    auto at = static_cast<uint8_t>(number - 1);
    return other(make, make_key(static_cast<uint8_t>(0x3B + at), 0),
        make_key(static_cast<uint8_t>(0x54 + at), 0), make_key(static_cast<uint8_t>(0x5E + at), 0),
        make_key(static_cast<uint8_t>(0x68 + at), 0));
}

// Make codes of scan code set 1 without a prefix. Shift and lock keys have no row.
constexpr Row plain_rows[] = {
    other(0x01, 0x011B, 0x011B, 0x011B, 0x0100, alt_column),
    other(0x02, 0x0231, 0x0221, 0, 0x7800),
    other(0x03, 0x0332, 0x0340, 0x0300, 0x7900),
    other(0x04, 0x0433, 0x0423, 0, 0x7A00),
    other(0x05, 0x0534, 0x0524, 0, 0x7B00),
    other(0x06, 0x0635, 0x0625, 0, 0x7C00),
    other(0x07, 0x0736, 0x075E, 0x071E, 0x7D00),
    other(0x08, 0x0837, 0x0826, 0, 0x7E00),
    other(0x09, 0x0938, 0x092A, 0, 0x7F00),
    other(0x0A, 0x0A39, 0x0A28, 0, 0x8000),
    other(0x0B, 0x0B30, 0x0B29, 0, 0x8100),
    other(0x0C, 0x0C2D, 0x0C5F, 0x0C1F, 0x8200),
    other(0x0D, 0x0D3D, 0x0D2B, 0, 0x8300),
    other(0x0E, 0x0E08, 0x0E08, 0x0E7F, 0x0E00, alt_column),
    other(0x0F, 0x0F09, 0x0F00, 0x9400, 0xA500, ctrl_column | alt_column),
    letter(0x10, 'q'),
    letter(0x11, 'w'),
    letter(0x12, 'e'),
    letter(0x13, 'r'),
    letter(0x14, 't'),
    letter(0x15, 'y'),
    letter(0x16, 'u'),
    letter(0x17, 'i'),
    letter(0x18, 'o'),
    letter(0x19, 'p'),
    other(0x1A, 0x1A5B, 0x1A7B, 0x1A1B, 0x1A00, alt_column),
    other(0x1B, 0x1B5D, 0x1B7D, 0x1B1D, 0x1B00, alt_column),
    other(0x1C, 0x1C0D, 0x1C0D, 0x1C0A, 0x1C00, alt_column),
    letter(0x1E, 'a'),
    letter(0x1F, 's'),
    letter(0x20, 'd'),
    letter(0x21, 'f'),
    letter(0x22, 'g'),
    letter(0x23, 'h'),
    letter(0x24, 'j'),
    letter(0x25, 'k'),
    letter(0x26, 'l'),
    other(0x27, 0x273B, 0x273A, 0, 0x2700, alt_column),
    other(0x28, 0x2827, 0x2822, 0, 0x2800, alt_column),
    other(0x29, 0x2960, 0x297E, 0, 0x2900, alt_column),
    other(0x2B, 0x2B5C, 0x2B7C, 0x2B1C, 0x2B00, alt_column),
    letter(0x2C, 'z'),
    letter(0x2D, 'x'),
    letter(0x2E, 'c'),
    letter(0x2F, 'v'),
    letter(0x30, 'b'),
    letter(0x31, 'n'),
    letter(0x32, 'm'),
    other(0x33, 0x332C, 0x333C, 0, 0x3300, alt_column),
    other(0x34, 0x342E, 0x343E, 0, 0x3400, alt_column),
    other(0x35, 0x352F, 0x353F, 0, 0x3500, alt_column),
    other(0x37, 0x372A, 0x372A, 0x9600, 0x3700, ctrl_column | alt_column),
    other(0x39, 0x3920, 0x3920, 0x3920, 0x3920),
    function_key(0x3B, 1),
    function_key(0x3C, 2),
    function_key(0x3D, 3),
    function_key(0x3E, 4),
    function_key(0x3F, 5),
    function_key(0x40, 6),
    function_key(0x41, 7),
    function_key(0x42, 8),
    function_key(0x43, 9),
    function_key(0x44, 10),
    keypad(0x47, 0x4700, 0x4737, 0x7700),
    keypad(0x48, 0x4800, 0x4838, 0x8D00, ctrl_column),
    keypad(0x49, 0x4900, 0x4939, 0x8400),
    other(0x4A, 0x4A2D, 0x4A2D, 0x8E00, 0x4A00, ctrl_column | alt_column),
    keypad(0x4B, 0x4B00, 0x4B34, 0x7300),
    keypad(0x4C, 0x4C00, 0x4C35, 0x8F00, plain_column | ctrl_column),
    keypad(0x4D, 0x4D00, 0x4D36, 0x7400),
    other(0x4E, 0x4E2B, 0x4E2B, 0x9000, 0x4E00, ctrl_column | alt_column),
    keypad(0x4F, 0x4F00, 0x4F31, 0x7500),
    keypad(0x50, 0x5000, 0x5032, 0x9100, ctrl_column),
    keypad(0x51, 0x5100, 0x5133, 0x7600),
    keypad(0x52, 0x5200, 0x5230, 0x9200, ctrl_column),
    keypad(0x53, 0x5300, 0x532E, 0x9300, ctrl_column),
    other(0x56, 0x565C, 0x567C, 0, 0),
    other(0x57, 0x8500, 0x8700, 0x8900, 0x8B00, plain_column | shift_column | ctrl_column | alt_column),
    other(0x58, 0x8600, 0x8800, 0x8A00, 0x8C00, plain_column | shift_column | ctrl_column | alt_column),
};

// Shift makes no difference to a grey key, and its Ctrl word keeps E0h as the character while the
// Alt word has 00h. Left on 4Bh gives 4BE0h, 73E0h with Ctrl and 9B00h with Alt.
constexpr Row grey(uint8_t make, uint8_t ctrl_scan, uint8_t alt_scan)
{
    auto code = make_key(make, extended_prefix);
    return other(make, code, code, make_key(ctrl_scan, extended_prefix), make_key(alt_scan, 0), alt_column);
}

// Make codes after the E0h prefix that give key words.
constexpr Row extended_rows[] = {
    other(0x1C, 0xE00D, 0xE00D, 0xE00A, 0xA600, alt_column),
    other(0x35, 0xE02F, 0xE02F, 0x9500, 0xA400, ctrl_column | alt_column),
    grey(0x47, 0x77, 0x97),
    grey(0x48, 0x8D, 0x98),
    grey(0x49, 0x84, 0x99),
    grey(0x4B, 0x73, 0x9B),
    grey(0x4D, 0x74, 0x9D),
    grey(0x4F, 0x75, 0x9F),
    grey(0x50, 0x91, 0xA0),
    grey(0x51, 0x76, 0xA1),
    grey(0x52, 0x92, 0xA2),
    grey(0x53, 0x93, 0xA3),
};

// Codes without a row stay null, which is how callers recognise a key without words. Each make
// code must be below 80h and occur once in a table, since a later row would replace an earlier
// one. The index points into `rows`, so the table must outlive it.
template <size_t N> constexpr std::array<Row const*, 0x80> index_rows(Row const (&rows)[N])
{
    std::array<Row const*, 0x80> index {};
    for (auto const& row : rows)
        index[row.make_code] = &row;
    return index;
}

constexpr auto plain_index = index_rows(plain_rows);
constexpr auto extended_index = index_rows(extended_rows);

Row const* row_of(uint8_t make_code, bool extended)
{
    // Break codes have bit 7 set and would index past the 80h entries.
    if (make_code >= 0x80)
        return nullptr;
    return extended ? extended_index[make_code] : plain_index[make_code];
}

// The main block's keys by the character they type, unshifted taking precedence.
constexpr auto character_keys = [] {
    std::array<CharacterKey, 0x7F> keys {};
    for (auto const& row : plain_rows) {
        // Stops before the keypad, which repeats characters of the main block. Without this, '-'
        // would move from 0Ch to the keypad's 4Ah, and the backslash from 2Bh to 56h.
        if (row.make_code >= 0x37 || row.kind == KeyKind::None)
            continue;
        for (auto [code, shifted] : { std::pair { row.shift, true }, std::pair { row.plain, false } }) {
            auto character = character_of(code);
            if (character >= 0x20 && character < 0x7F)
                keys[character] = { row.make_code, shifted };
        }
    }
    // The space bar's make code lies beyond the cut-off above, so it is entered by hand.
    keys[' '] = { 0x39, false };
    return keys;
}();

} // namespace

KeyKind key_kind(uint8_t make_code, bool extended)
{
    auto const* row = row_of(make_code, extended);
    return row ? row->kind : KeyKind::None;
}

std::optional<KeyWord> key_word(uint8_t make_code, bool extended, uint8_t flags)
{
    auto const* row = row_of(make_code, extended);
    if (!row)
        return std::nullopt;
    bool shifted = (flags & shift_flag::either_shift) != 0;
    // The lock inverts Shift rather than forcing it: on the A key, Caps Lock alone gives 1E41h,
    // and Caps Lock with Shift gives 1E61h again. Digits and punctuation are of another kind and
    // ignore it.
    if (row->kind == KeyKind::Letter && (flags & shift_flag::caps_lock))
        shifted = !shifted;
    if (row->kind == KeyKind::KeypadDigit && (flags & shift_flag::num_lock))
        shifted = !shifted;
    KeyCode code = row->plain;
    uint8_t column = plain_column;
    // `column` must follow the same choice as `code`, as it picks the matching bit of `enhanced`
    // at the end.
    if (flags & shift_flag::alt) {
        code = row->alt;
        column = alt_column;
    } else if (flags & shift_flag::ctrl) {
        code = row->ctrl;
        column = ctrl_column;
    } else if (shifted) {
        code = row->shift;
        column = shift_column;
    }
    // A zero in the table means no word, as for Ctrl+1, so 0000h can never be returned as a key
    // word from here.
    if (code == 0)
        return std::nullopt;
    return KeyWord { code, (row->enhanced & column) != 0 };
}

std::optional<uint8_t> keypad_digit(uint8_t make_code)
{
    // Keypad 7 8 9 / 4 5 6 / 1 2 3 / 0 from make code 47h on; FFh where a code is no digit.
    constexpr uint8_t digits[] = { 7, 8, 9, 0xFF, 4, 5, 6, 0xFF, 1, 2, 3, 0 };
    // The range is tested first, so the subtraction stays within the twelve entries. 4Bh gives
    // index 4, the digit 4; 4Ah and 4Eh, minus and plus, hold FFh.
    if (make_code < 0x47 || make_code > 0x52 || digits[make_code - 0x47] == 0xFF)
        return std::nullopt;
    return digits[make_code - 0x47];
}

// Alt+Esc, 0100h, is stored as 01F0h. F11, 8500h, needs no mark, because standard_key_code()
// rejects it by its scan byte alone.
KeyCode ring_word(KeyWord word)
{
    if (word.enhanced_only && scan_of(word.code) <= 0x84 && character_of(word.code) == 0)
        return make_key(scan_of(word.code), 0xF0);
    return word.code;
}

KeyCode enhanced_key_code(KeyCode stored)
{
    // Undoes the mark of ring_word(), so 01F0h becomes 0100h again. With scan byte 0 the F0h is a
    // real character, and 00F0h passes unchanged.
    if (character_of(stored) == 0xF0 && scan_of(stored) != 0)
        return make_key(scan_of(stored), 0);
    return stored;
}

std::optional<KeyCode> standard_key_code(KeyCode stored)
{
    auto scan = scan_of(stored);
    // Scan byte E0h is let through although it is above 84h: keypad Enter, E00Dh, does have a
    // standard form, 1C0Dh. 8400h is still accepted, 8500h is not.
    if (scan != extended_prefix && (scan > 0x84 || (character_of(stored) == 0xF0 && scan != 0)))
        return std::nullopt;
    return standard_form(stored);
}

// Unlike standard_key_code() this rejects nothing: F11 comes back as 8500h. The scan byte must be
// non-zero before E0h or F0h is cleared, or the characters 00E0h and 00F0h would be lost.
KeyCode standard_form(KeyCode code)
{
    auto scan = scan_of(code);
    auto character = character_of(code);
    if (scan == extended_prefix) // keypad Enter gives 0Dh or 0Ah, keypad / 2Fh
        return make_key(character == '/' ? 0x35 : 0x1C, character);
    if (scan != 0 && (character == extended_prefix || character == 0xF0))
        return make_key(scan, 0);
    return code;
}

// Either Shift bit is sent as left Shift. The longest stroke, a grey key with all three shift
// keys, takes 3 + 2 + 2 + 3 = 10 codes and just fills the array. Ctrl with grey Left gives 1D E0
// 4B E0 CB 9D, with `make_at` 2, past the prefix.
KeyStroke stroke_scan_codes(uint8_t make, bool extended, uint8_t shift_state)
{
    KeyStroke stroke;
    auto add = [&stroke](uint8_t code) { stroke.codes[stroke.count++] = code; };
    uint8_t held[3];
    uint8_t held_count = 0;
    if (shift_state & shift_flag::ctrl)
        held[held_count++] = make_code::ctrl;
    if (shift_state & shift_flag::alt)
        held[held_count++] = make_code::alt;
    if (shift_state & (shift_flag::left_shift | shift_flag::right_shift))
        held[held_count++] = make_code::left_shift;
    for (uint8_t i = 0; i < held_count; ++i)
        add(held[i]);
    if (extended)
        add(extended_prefix);
    stroke.make_at = stroke.count;
    add(make);
    if (extended)
        add(extended_prefix);
    add(static_cast<uint8_t>(make | break_bit));
    for (uint8_t i = held_count; i-- > 0;)
        add(static_cast<uint8_t>(held[i] | break_bit));
    return stroke;
}

CharacterKey character_key(uint8_t character)
{
    // Characters from 7Fh up lie outside the table; control characters lie inside it but have
    // empty entries, so both give make code 0.
    return character < character_keys.size() ? character_keys[character] : CharacterKey {};
}

uint8_t control_character_key(uint8_t control)
{
    if (control >= 0x01 && control <= 0x1A)
        return character_key(static_cast<uint8_t>('a' + control - 1)).make_code;
    if (control >= 0x20)
        return 0;
    // The first match in table order wins: 1Bh gives Esc rather than the [ key, and 00h gives the
    // 2 key, whose Ctrl word is 0300h. Testing the whole word against 0 keeps keys without a Ctrl
    // word from matching 00h.
    for (auto const& row : plain_rows) {
        if (row.kind == KeyKind::Other && row.ctrl != 0 && character_of(row.ctrl) == control)
            return row.make_code;
    }
    return 0;
}

} // namespace pc
