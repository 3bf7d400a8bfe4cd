#include "pc/key_decoder.h"

#include "pc/cp437.h"
#include "pc/keyboard_layout.h"

#include <algorithm>
#include <array>
#include <limits>

// Every decode step looks at the bytes from the front of the pending buffer and says how many of
// them make up the next key (or dropped sequence), or that it needs more bytes to tell. Lengths
// are always counted from the front, including any Esc prefix.

namespace pc {

namespace {

constexpr uint8_t esc = 0x1B;
constexpr uint8_t shift = shift_flag::left_shift;
constexpr uint8_t ctrl = shift_flag::ctrl;
constexpr uint8_t alt = shift_flag::alt;

struct Stroke {
    KeyCode code { 0 };
    uint8_t shift_state { 0 };
    uint8_t make_code { 0 };
    bool extended { false };
};

struct Outcome {
    enum class Kind {
        NeedMore,
        Key,
        Bell,
        Mouse,
        PixelSize,
        Focus,
        Drop,
        // Past max_sequence_bytes without an end: drop it and whatever of it is still to come.
        DropRunaway,
    };
    Kind kind { Kind::NeedMore };
    size_t length { 0 };
    Stroke stroke {};
};

Outcome need_more()
{
    return {};
}
Outcome key(size_t length, Stroke stroke)
{
    return { Outcome::Kind::Key, length, stroke };
}
Outcome bell(size_t length)
{
    return { Outcome::Kind::Bell, length, {} };
}
Outcome drop(size_t length)
{
    return { Outcome::Kind::Drop, length, {} };
}
Outcome report(Outcome::Kind kind, size_t length)
{
    return { kind, length, {} };
}

uint8_t byte_at(std::string_view in, size_t at)
{
    return static_cast<uint8_t>(in[at]);
}

// Keys without a character of their own; what the BIOS reports depends on the modifiers held.
enum class NamedKey : uint8_t {
    Up,
    Down,
    Right,
    Left,
    Home,
    End,
    Insert,
    Delete,
    PageUp,
    PageDown,
    Centre,
    Tab,
    Enter,
    Backspace,
    Escape,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12
};

// Where each named key sits on the keyboard: a terminal's cursor keys are the grey ones.
struct NamedPlace {
    NamedKey which;
    uint8_t make_code;
    bool extended;
};

constexpr NamedPlace named_places[] = {
    { NamedKey::Up, 0x48, true },
    { NamedKey::Down, 0x50, true },
    { NamedKey::Right, 0x4D, true },
    { NamedKey::Left, 0x4B, true },
    { NamedKey::Home, 0x47, true },
    { NamedKey::End, 0x4F, true },
    { NamedKey::Insert, 0x52, true },
    { NamedKey::Delete, 0x53, true },
    { NamedKey::PageUp, 0x49, true },
    { NamedKey::PageDown, 0x51, true },
    { NamedKey::Centre, 0x4C, false },
    { NamedKey::Tab, 0x0F, false },
    { NamedKey::Enter, 0x1C, false },
    { NamedKey::Backspace, 0x0E, false },
    { NamedKey::Escape, 0x01, false },
    { NamedKey::F1, 0x3B, false },
    { NamedKey::F2, 0x3C, false },
    { NamedKey::F3, 0x3D, false },
    { NamedKey::F4, 0x3E, false },
    { NamedKey::F5, 0x3F, false },
    { NamedKey::F6, 0x40, false },
    { NamedKey::F7, 0x41, false },
    { NamedKey::F8, 0x42, false },
    { NamedKey::F9, 0x43, false },
    { NamedKey::F10, 0x44, false },
    { NamedKey::F11, 0x57, false },
    { NamedKey::F12, 0x58, false },
};

static_assert(
    [] {
        for (size_t i = 0; i < std::size(named_places); ++i) {
            if (static_cast<size_t>(named_places[i].which) != i)
                return false;
        }
        return true;
    }(),
    "named_places is indexed by NamedKey");

NamedKey function_key(int number)
{
    return static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + number - 1);
}

// The key word as the layout gives it, in the standard form the programs read. A terminal's
// Shift with the keypad centre is still the centre key, not the digit 5.
Outcome named(NamedKey which, uint8_t flags, size_t length)
{
    auto const& place = named_places[static_cast<size_t>(which)];
    auto layout_flags = which == NamedKey::Centre ? static_cast<uint8_t>(flags & ~shift) : flags;
    auto word = key_word(place.make_code, place.extended, layout_flags);
    if (!word)
        return drop(length);
    return key(length, { standard_form(word->code), flags, place.make_code, place.extended });
}

Outcome printable(uint8_t character)
{
    auto typed = character_key(character);
    return key(1, { make_key(typed.make_code, character), typed.shifted ? shift : uint8_t { 0 }, typed.make_code });
}

// Alt with a character key: the character is dropped, and the digit row has codes of its own.
Outcome alt_character(uint8_t character, size_t length)
{
    auto typed = character_key(character);
    uint8_t flags = alt | (typed.shifted ? shift : 0);
    auto word = key_word(typed.make_code, false, flags);
    if (!word)
        return drop(length);
    return key(length, { standard_form(word->code), flags, typed.make_code });
}

Outcome control(uint8_t byte, KeyDecoder::Options const& options)
{
    switch (byte) {
    case 0x08:
        if (options.erase_is_ctrl_h)
            return named(NamedKey::Backspace, 0, 1);
        return key(1, { 0x2308, ctrl, 0x23 });
    case 0x09:
        return named(NamedKey::Tab, 0, 1);
    case 0x0A:
        return named(NamedKey::Enter, ctrl, 1);
    case 0x0D:
        return named(NamedKey::Enter, 0, 1);
    default: {
        auto scan = control_character_key(byte);
        return key(1, { make_key(scan, byte), ctrl, scan });
    }
    }
}

// The hot-key form: Esc then a control byte is Ctrl+Alt with that key, and Alt wins.
Outcome ctrl_alt(uint8_t control_byte)
{
    auto scan = control_character_key(control_byte);
    auto word = key_word(scan, false, ctrl | alt);
    if (!word)
        return drop(2);
    return key(2, { standard_form(word->code), ctrl | alt, scan });
}

// One UTF-8 character starting at `at`. Overlong forms, surrogates and code points past U+10FFFF
// are invalid; the bytes up to the one that shows it are dropped and that byte starts afresh.
Outcome utf8_character(std::string_view in, size_t at)
{
    auto lead = byte_at(in, at);
    size_t length = 0;
    char32_t code_point = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0Fu;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07u;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return drop(at + 1);
    }
    for (size_t i = 1; i < length; ++i) {
        if (at + i >= in.size())
            return need_more();
        auto next = byte_at(in, at + i);
        if (next < low || next > high)
            return drop(at + i);
        low = 0x80;
        high = 0xBF;
        code_point = (code_point << 6) | (next & 0x3Fu);
    }
    // Only 80h-FFh: the glyphs of 01h-1Fh would arrive as control keys (03h is Ctrl+C).
    auto code = unicode_to_cp437(code_point);
    if (!code || *code < 0x80)
        return bell(at + length);
    return key(at + length, { make_key(0, *code), 0, 0 });
}

struct Parameters {
    int first { -1 }; // -1: left out
    int second { -1 };
    int third { -1 };
    int count { 0 };
};

// Plain numeric parameters, at most three. Private markers and sub-parameters belong to reports
// and protocols this decoder does not speak.
std::optional<Parameters> parse_parameters(std::string_view text)
{
    Parameters parameters;
    if (text.empty())
        return parameters;
    parameters.count = 1;
    int* field = &parameters.first;
    for (char c : text) {
        if (c == ';') {
            if (parameters.count == 3)
                return std::nullopt;
            ++parameters.count;
            field = parameters.count == 2 ? &parameters.second : &parameters.third;
            continue;
        }
        if (c < '0' || c > '9')
            return std::nullopt;
        *field = std::min(std::max(*field, 0) * 10 + (c - '0'), 9999);
    }
    return parameters;
}

// A report's three numbers, none left out.
bool three_given(Parameters const& parameters)
{
    return parameters.count == 3 && parameters.first >= 0 && parameters.second >= 0 && parameters.third >= 0;
}

// xterm's modifier parameter: 1 + Shift + 2 Alt + 4 Ctrl (+ 8 Meta, taken as Alt).
std::optional<uint8_t> modifier_flags(int parameter)
{
    if (parameter == -1)
        return uint8_t { 0 };
    if (parameter < 1 || parameter > 16)
        return std::nullopt;
    int bits = parameter - 1;
    uint8_t flags = 0;
    if (bits & 1)
        flags |= shift;
    if (bits & (2 | 8))
        flags |= alt;
    if (bits & 4)
        flags |= ctrl;
    return flags;
}

struct ModifiedKey {
    NamedKey which;
    uint8_t flags;
};

// `CSI n ~`. 25-34 are F13-F20, which the linux console and rxvt send for Shift+F3..F10.
std::optional<ModifiedKey> tilde_key(int number)
{
    struct Row {
        int number;
        NamedKey which;
        uint8_t flags;
    };
    constexpr Row rows[] = { { 1, NamedKey::Home, 0 }, { 2, NamedKey::Insert, 0 }, { 3, NamedKey::Delete, 0 },
        { 4, NamedKey::End, 0 }, { 5, NamedKey::PageUp, 0 }, { 6, NamedKey::PageDown, 0 },
        { 7, NamedKey::Home, 0 }, { 8, NamedKey::End, 0 }, { 11, NamedKey::F1, 0 }, { 12, NamedKey::F2, 0 },
        { 13, NamedKey::F3, 0 }, { 14, NamedKey::F4, 0 }, { 15, NamedKey::F5, 0 }, { 17, NamedKey::F6, 0 },
        { 18, NamedKey::F7, 0 }, { 19, NamedKey::F8, 0 }, { 20, NamedKey::F9, 0 }, { 21, NamedKey::F10, 0 },
        { 23, NamedKey::F11, 0 }, { 24, NamedKey::F12, 0 }, { 25, NamedKey::F3, shift },
        { 26, NamedKey::F4, shift }, { 28, NamedKey::F5, shift }, { 29, NamedKey::F6, shift },
        { 31, NamedKey::F7, shift }, { 32, NamedKey::F8, shift }, { 33, NamedKey::F9, shift },
        { 34, NamedKey::F10, shift } };
    for (auto const& row : rows) {
        if (row.number == number)
            return ModifiedKey { row.which, row.flags };
    }
    return std::nullopt;
}

// A character key with modifiers, as terminals that report every modifier send it: `CSI code;m u`
// and xterm's modifyOtherKeys `CSI 27;m;code ~`. Ctrl+Alt+A comes this way from some terminals.
Outcome modified_character(int code, int modifier, uint8_t flags, size_t length)
{
    auto modifiers = modifier_flags(modifier);
    if (!modifiers || code < 0x20 || code > 0x7E)
        return drop(length);
    auto character = static_cast<uint8_t>(code);
    flags |= *modifiers;
    if (!(flags & (ctrl | alt))) {
        auto typed = character_key(character);
        return key(length, { make_key(typed.make_code, character), typed.shifted ? shift : uint8_t { 0 }, typed.make_code });
    }
    if (character >= 'A' && character <= 'Z') {
        character = static_cast<uint8_t>(character - 'A' + 'a');
        flags |= shift;
    }
    auto typed = character_key(character);
    if (typed.shifted)
        flags |= shift;
    auto word = key_word(typed.make_code, false, flags);
    if (!word)
        return drop(length);
    return key(length, { standard_form(word->code), flags, typed.make_code });
}

// `CSI n ~` with an xterm modifier, or rxvt's `CSI n ^` (Ctrl), `CSI n $` (Shift), `CSI n @`.
Outcome numbered_key(Parameters const& parameters, char final, uint8_t flags, size_t length)
{
    if (final == '~' && parameters.first == 27 && parameters.count == 3)
        return modified_character(parameters.third, parameters.second, flags, length);
    if (parameters.count > 2)
        return drop(length);
    auto found = tilde_key(parameters.first);
    if (!found)
        return drop(length);
    uint8_t modifiers = 0;
    if (final == '~') {
        auto given = modifier_flags(parameters.second);
        if (!given)
            return drop(length);
        modifiers = *given;
    } else if (parameters.count != 1) {
        return drop(length);
    } else {
        modifiers = final == '^' ? ctrl : final == '$' ? shift : ctrl | shift;
    }
    return named(found->which, flags | found->flags | modifiers, length);
}

std::optional<NamedKey> csi_letter_key(char final)
{
    switch (final) {
    case 'A':
        return NamedKey::Up;
    case 'B':
        return NamedKey::Down;
    case 'C':
        return NamedKey::Right;
    case 'D':
        return NamedKey::Left;
    case 'H':
        return NamedKey::Home;
    case 'F':
        return NamedKey::End;
    case 'E':
    case 'G':
        return NamedKey::Centre;
    case 'P':
        return NamedKey::F1;
    case 'Q':
        return NamedKey::F2;
    case 'R':
        return NamedKey::F3;
    case 'S':
        return NamedKey::F4;
    case 'Z':
        return NamedKey::Tab;
    default:
        return std::nullopt;
    }
}

// A complete CSI with plain parameters `text` and final byte `final`.
Outcome csi_key(std::string_view text, char final, uint8_t flags, size_t length)
{
    auto parameters = parse_parameters(text);
    if (!parameters)
        return drop(length);
    switch (final) {
    case '~':
    case '^':
    case '$':
    case '@':
        return numbered_key(*parameters, final, flags, length);
    case 'u':
        if (parameters->count > 2)
            return drop(length);
        return modified_character(parameters->first, parameters->second, flags, length);
    case 'a':
    case 'b':
    case 'c':
    case 'd': // rxvt's Shift+arrows
        if (parameters->count != 0)
            return drop(length);
        return named(static_cast<NamedKey>(final - 'a'), flags | shift, length);
    case 'M': // urxvt's mouse report (mode 1015): button, column, row
        return three_given(*parameters) && flags == 0 ? report(Outcome::Kind::Mouse, length) : drop(length);
    case 'I': // focus in and out (mode 1004)
    case 'O':
        return parameters->count == 0 && flags == 0 ? report(Outcome::Kind::Focus, length) : drop(length);
    case 't': // the answer to `CSI 14 t`
        return three_given(*parameters) && parameters->first == 4 && flags == 0
            ? report(Outcome::Kind::PixelSize, length)
            : drop(length);
    default:
        break;
    }
    auto which = csi_letter_key(final);
    if (!which || parameters->first > 1 || parameters->count > 2)
        return drop(length);
    // xterm sends modified F3 as `CSI 1;m R`, the form of a cursor position report: the terminal
    // takes the report to a query out of the input while it waits for one, so here it is the key.
    // A report at the first row with no modifier left is still not one (`CSI 1;1 R`).
    if (final == 'R' && (parameters->count != 2 || parameters->second < 2))
        return drop(length);
    auto modifiers = modifier_flags(parameters->second);
    if (!modifiers)
        return drop(length);
    if (*which == NamedKey::Tab)
        *modifiers |= shift;
    return named(*which, flags | *modifiers, length);
}

// The linux console's F1-F5: `ESC [ [ A` .. `ESC [ [ E`.
Outcome linux_function_key(std::string_view in, size_t at, uint8_t flags)
{
    if (at >= in.size())
        return need_more();
    auto c = byte_at(in, at);
    if (c >= 'A' && c <= 'E')
        return named(function_key(c - 'A' + 1), flags, at + 1);
    return c >= 0x20 && c <= 0x7E ? drop(at + 1) : drop(at);
}

// rxvt's Shift form `CSI n $`: '$' is an intermediate byte to the grammar, but after plain digits
// and nothing else it ends the sequence.
bool rxvt_shift_final(std::string_view parameters)
{
    return !parameters.empty()
        && std::all_of(parameters.begin(), parameters.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The mouse report `CSI M` then button, column and row, each a byte of value + 32 or, in mode
// 1005, one UTF-8 character of one or two bytes; `values` is where the three start.
Outcome x10_mouse(std::string_view in, size_t values, bool utf8)
{
    size_t at = values;
    for (int value = 0; value < 3; ++value) {
        if (at >= in.size())
            return need_more();
        auto lead = byte_at(in, at++);
        if (!utf8 || lead < 0x80)
            continue;
        if (lead < 0xC2 || lead > 0xDF)
            return drop(at);
        if (at >= in.size())
            return need_more();
        if ((byte_at(in, at) & 0xC0) != 0x80)
            return drop(at);
        ++at;
    }
    return report(Outcome::Kind::Mouse, at);
}

// `CSI < button ; column ; row M` or `m`: the SGR mouse report (modes 1006 and 1016).
bool sgr_mouse(std::string_view parameters, char final)
{
    if ((final != 'M' && final != 'm') || parameters.size() < 2 || parameters[0] != '<')
        return false;
    auto values = parse_parameters(parameters.substr(1));
    return values && three_given(*values);
}

// `ESC [` (after an optional Esc prefix) ends at `start`: parameter bytes 30h-3Fh, intermediates
// 20h-2Fh, a final byte 40h-7Eh.
Outcome csi(std::string_view in, size_t start, uint8_t flags, bool mouse_utf8 = false)
{
    if (start < in.size() && in[start] == '[')
        return linux_function_key(in, start + 1, flags);
    size_t parameters_end = std::string_view::npos;
    for (size_t at = start;; ++at) {
        if (at >= KeyDecoder::max_sequence_bytes)
            return { Outcome::Kind::DropRunaway, at, {} };
        if (at >= in.size())
            return need_more();
        auto b = byte_at(in, at);
        if (b >= 0x30 && b <= 0x3F && parameters_end == std::string_view::npos)
            continue;
        if (b == '$' && parameters_end == std::string_view::npos
            && rxvt_shift_final(in.substr(start, at - start)))
            return csi_key(in.substr(start, at - start), '$', flags, at + 1);
        if (b >= 0x20 && b <= 0x3F) {
            parameters_end = std::min(parameters_end, at);
            continue;
        }
        if (b >= 0x40 && b <= 0x7E) {
            bool plain = parameters_end == std::string_view::npos;
            // Reports come without an Esc prefix; with one, their bytes are dropped as they come.
            if (b == 'M' && plain && at == start && flags == 0)
                return x10_mouse(in, at + 1, mouse_utf8);
            if (!plain)
                return drop(at + 1);
            if (flags == 0 && sgr_mouse(in.substr(start, at - start), static_cast<char>(b)))
                return report(Outcome::Kind::Mouse, at + 1);
            return csi_key(in.substr(start, at - start), static_cast<char>(b), flags, at + 1);
        }
        // A byte that cannot be part of a CSI: what came before is abandoned and this byte starts
        // afresh. A bare `ESC [` was Alt+[ typed just before it.
        return at == start ? alt_character('[', start) : drop(at);
    }
}

// Application keypad keys in SS3 form: the keypad key each final byte stands for, typing its
// character as with Num Lock on.
std::optional<Stroke> keypad_character(uint8_t final)
{
    struct Row {
        uint8_t final;
        uint8_t make_code;
        bool extended;
    };
    constexpr Row rows[] = { { 'p', 0x52, false }, { 'q', 0x4F, false }, { 'r', 0x50, false }, { 's', 0x51, false },
        { 't', 0x4B, false }, { 'u', 0x4C, false }, { 'v', 0x4D, false }, { 'w', 0x47, false }, { 'x', 0x48, false },
        { 'y', 0x49, false }, { 'j', 0x37, false }, { 'k', 0x4E, false }, { 'l', 0x33, false }, { 'm', 0x4A, false },
        { 'n', 0x53, false }, { 'o', 0x35, true }, { 'X', 0x0D, false } };
    for (auto const& row : rows) {
        if (row.final != final)
            continue;
        auto word = key_word(row.make_code, row.extended, shift_flag::num_lock);
        if (!word)
            return std::nullopt;
        return Stroke { standard_form(word->code), 0, row.make_code, row.extended };
    }
    return std::nullopt;
}

Outcome ss3_key(uint8_t final, uint8_t flags, size_t length)
{
    switch (final) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'H':
    case 'F':
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
        return named(*csi_letter_key(static_cast<char>(final)), flags, length);
    case 'E':
    case 'u':
        return named(NamedKey::Centre, flags, length);
    case 'a':
    case 'b':
    case 'c':
    case 'd': // rxvt's Ctrl+arrows
        return named(static_cast<NamedKey>(final - 'a'), flags | ctrl, length);
    case 'M':
        return named(NamedKey::Enter, flags, length);
    default:
        break;
    }
    if (auto stroke = keypad_character(final))
        return key(length, *stroke);
    return drop(length);
}

// `ESC O` takes one more byte; older xterms put a modifier first (`ESC O 5 P`, `ESC O 1;5 P`).
Outcome ss3(std::string_view in, size_t start, uint8_t flags)
{
    for (size_t at = start;; ++at) {
        if (at >= KeyDecoder::max_sequence_bytes)
            return { Outcome::Kind::DropRunaway, at, {} };
        if (at >= in.size())
            return need_more();
        auto b = byte_at(in, at);
        if (b >= 0x30 && b <= 0x3F)
            continue;
        if (b >= 0x40 && b <= 0x7E) {
            if (at == start)
                return ss3_key(b, flags, at + 1);
            auto parameters = parse_parameters(in.substr(start, at - start));
            if (!parameters || (parameters->count == 2 && parameters->first > 1))
                return drop(at + 1);
            auto modifiers = modifier_flags(parameters->count == 2 ? parameters->second : parameters->first);
            if (!modifiers)
                return drop(at + 1);
            return ss3_key(b, flags | *modifiers, at + 1);
        }
        return at == start ? alt_character('O', start) : drop(at);
    }
}

// Esc Esc: Alt+Esc, or an Alt prefix on a sequence (rxvt sends Alt+Up as `ESC ESC [ A`).
Outcome escape_escape(std::string_view in)
{
    if (in.size() < 3)
        return need_more();
    if (in[2] == '[')
        return csi(in, 3, alt);
    if (in[2] == 'O')
        return ss3(in, 3, alt);
    return named(NamedKey::Escape, alt, 2);
}

Outcome escape(std::string_view in, KeyDecoder::Options const& options)
{
    if (in.size() < 2)
        return need_more();
    auto second = byte_at(in, 1);
    switch (second) {
    case '[':
        return csi(in, 2, 0, options.mouse_utf8);
    case 'O':
        return ss3(in, 2, 0);
    case esc:
        return escape_escape(in);
    case 0x09: // the linux console's Shift+Tab
        return key(2, { key::shift_tab, shift, 0x0F });
    case 0x0D:
        return named(NamedKey::Enter, alt, 2);
    case 0x7F:
        return named(NamedKey::Backspace, alt, 2);
    case 0x08:
        if (options.erase_is_ctrl_h)
            return named(NamedKey::Backspace, alt, 2);
        break;
    default:
        break;
    }
    if (second < 0x20)
        return ctrl_alt(second);
    if (second < 0x7F)
        return alt_character(second, 2);
    // Alt with a character that has no key: nothing to deliver, so drop the pair whole.
    auto character = utf8_character(in, 1);
    if (character.kind == Outcome::Kind::NeedMore)
        return character;
    return drop(character.length);
}

Outcome decode_one(std::string_view in, KeyDecoder::Options const& options)
{
    auto first = byte_at(in, 0);
    if (first == esc)
        return escape(in, options);
    if (first < 0x20)
        return control(first, options);
    if (first < 0x7F)
        return printable(first);
    if (first == 0x7F)
        return named(NamedKey::Backspace, 0, 1);
    return utf8_character(in, 0);
}

// What a partial sequence means once nothing more has come in time. Past a bare `ESC [` or
// `ESC O` the user cannot have typed it, so a longer fragment is dropped.
Outcome expired(std::string_view in)
{
    auto rest = in;
    if (rest.size() > 2 && byte_at(rest, 0) == esc && byte_at(rest, 1) == esc)
        rest.remove_prefix(1);
    if (rest == "\x1b")
        return named(NamedKey::Escape, 0, in.size());
    if (rest == "\x1b\x1b")
        return named(NamedKey::Escape, alt, in.size());
    if (rest == "\x1b[")
        return alt_character('[', in.size());
    if (rest == "\x1bO")
        return alt_character('O', in.size());
    return drop(in.size());
}

// The event an outcome delivers; drops deliver none.
std::optional<DecodeEvent::Kind> delivered(Outcome const& outcome)
{
    if (outcome.kind == Outcome::Kind::Key)
        return DecodeEvent::Kind::Key;
    if (outcome.kind == Outcome::Kind::Bell)
        return DecodeEvent::Kind::Bell;
    if (outcome.kind == Outcome::Kind::Mouse)
        return DecodeEvent::Kind::Mouse;
    if (outcome.kind == Outcome::Kind::PixelSize)
        return DecodeEvent::Kind::PixelSize;
    if (outcome.kind == Outcome::Kind::Focus)
        return DecodeEvent::Kind::Focus;
    return std::nullopt;
}

} // namespace

KeyDecoder::KeyDecoder()
    : KeyDecoder(Options {})
{
}

KeyDecoder::KeyDecoder(Options options)
    : m_options(options)
{
    m_options.escape_timeout_ms = std::max(m_options.escape_timeout_ms, 0);
}

void KeyDecoder::feed(std::string_view bytes, uint64_t now_ms)
{
    if (bytes.empty())
        return;
    // Bytes that come after the timeout cannot continue what is pending.
    expire(now_ms);
    forget_taken();
    m_pending.append(bytes);
    m_last_byte_ms = now_ms;
    decode_pending();
}

std::optional<DecodeEvent> KeyDecoder::next(uint64_t now_ms)
{
    // One named result on every path, so it is built where the caller receives it.
    std::optional<DecodeEvent> event;
    if (waiting())
        expire(now_ms);
    if (m_ready_head == m_ready.size())
        return event;
    auto const& ready = m_ready[m_ready_head++];
    event.emplace();
    event->kind = ready.kind;
    event->key.code = ready.code;
    event->key.shift_state = ready.shift_state;
    event->key.make_code = ready.make_code;
    event->key.extended = ready.extended;
    event->key.bytes.assign(m_ready_bytes, m_ready_bytes_head, ready.bytes_length);
    m_ready_bytes_head += ready.bytes_length;
    if (m_ready_head == m_ready.size()) {
        m_ready.clear();
        m_ready_head = 0;
        m_ready_bytes.clear();
        m_ready_bytes_head = 0;
    }
    return event;
}

std::optional<uint64_t> KeyDecoder::deadline() const
{
    if (!waiting())
        return std::nullopt;
    auto timeout = static_cast<uint64_t>(m_options.escape_timeout_ms);
    if (m_last_byte_ms > std::numeric_limits<uint64_t>::max() - timeout)
        return std::numeric_limits<uint64_t>::max();
    return m_last_byte_ms + timeout;
}

void KeyDecoder::decode_pending()
{
    std::string_view pending = m_pending;
    size_t at = 0;
    while (at < pending.size()) {
        if (m_discarding) {
            discard_runaway(at);
            continue;
        }
        auto outcome = decode_one(pending.substr(at), m_options);
        if (outcome.kind == Outcome::Kind::NeedMore)
            break;
        if (outcome.kind == Outcome::Kind::DropRunaway)
            m_discarding = true;
        if (auto kind = delivered(outcome))
            push_ready({ *kind, outcome.stroke.code, outcome.stroke.shift_state, outcome.stroke.make_code,
                           outcome.stroke.extended },
                pending.substr(at, outcome.length));
        at += outcome.length;
    }
    m_pending.erase(0, at);
}

// Inside a runaway sequence: its parameter and intermediate bytes go, its final byte ends it, and
// any other byte ends it and is decoded afresh.
void KeyDecoder::discard_runaway(size_t& at)
{
    auto b = static_cast<uint8_t>(m_pending[at]);
    if (b < 0x20 || b > 0x7E) {
        m_discarding = false;
        return;
    }
    ++at;
    if (b >= 0x40)
        m_discarding = false;
}

void KeyDecoder::expire(uint64_t now_ms)
{
    auto due = deadline();
    if (!due || now_ms < *due)
        return;
    m_discarding = false;
    if (m_pending.empty())
        return;
    auto outcome = expired(m_pending);
    if (auto kind = delivered(outcome))
        push_ready({ *kind, outcome.stroke.code, outcome.stroke.shift_state, outcome.stroke.make_code,
                       outcome.stroke.extended },
            m_pending);
    m_pending.clear();
}

void KeyDecoder::push_ready(ReadyEvent event, std::string_view bytes)
{
    event.bytes_length = static_cast<uint32_t>(bytes.size());
    m_ready.push_back(event);
    m_ready_bytes.append(bytes);
}

// For a reader that never drains the queue: once more than half of it has been taken, the taken
// part goes, so the queue stays within twice what waits.
void KeyDecoder::forget_taken()
{
    if (m_ready_head == 0 || m_ready_head * 2 < m_ready.size())
        return;
    m_ready.erase(m_ready.begin(), m_ready.begin() + static_cast<std::ptrdiff_t>(m_ready_head));
    m_ready_head = 0;
    m_ready_bytes.erase(0, m_ready_bytes_head);
    m_ready_bytes_head = 0;
}

} // namespace pc
