#include "host/shell/output_filter.h"

#include "host/shell/byte_run.h"
#include "host/shell/utf8_character.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

namespace host {

namespace {

constexpr uint8_t esc = 0x1B, bel = 0x07, can = 0x18, sub = 0x1A, del = 0x7F;
constexpr std::string_view replacement = "\xEF\xBF\xBD";
constexpr std::string_view not_valid_reply = "\x1bP0$r\x1b\\";
constexpr size_t longest_setting = 8;
constexpr size_t reserved_output = 16 * 1024;
// The settings libvterm reports: SGR, DECSTBM, DECSLRM, DECSCUSR, DECSCA.
constexpr std::array<std::string_view, 5> reported_settings { "m", "r", "s", " q", "\"q" };

struct Range {
    char32_t first;
    char32_t last;
};

// The marks libvterm joins to the character before them (its table, Unicode 5.0).
constexpr Range combining_ranges[] = {
    { 0x0300, 0x036F }, { 0x0483, 0x0486 }, { 0x0488, 0x0489 }, { 0x0591, 0x05BD }, { 0x05BF, 0x05BF },
    { 0x05C1, 0x05C2 }, { 0x05C4, 0x05C5 }, { 0x05C7, 0x05C7 }, { 0x0600, 0x0603 }, { 0x0610, 0x0615 },
    { 0x064B, 0x065E }, { 0x0670, 0x0670 }, { 0x06D6, 0x06E4 }, { 0x06E7, 0x06E8 }, { 0x06EA, 0x06ED },
    { 0x070F, 0x070F }, { 0x0711, 0x0711 }, { 0x0730, 0x074A }, { 0x07A6, 0x07B0 }, { 0x07EB, 0x07F3 },
    { 0x0901, 0x0902 }, { 0x093C, 0x093C }, { 0x0941, 0x0948 }, { 0x094D, 0x094D }, { 0x0951, 0x0954 },
    { 0x0962, 0x0963 }, { 0x0981, 0x0981 }, { 0x09BC, 0x09BC }, { 0x09C1, 0x09C4 }, { 0x09CD, 0x09CD },
    { 0x09E2, 0x09E3 }, { 0x0A01, 0x0A02 }, { 0x0A3C, 0x0A3C }, { 0x0A41, 0x0A42 }, { 0x0A47, 0x0A48 },
    { 0x0A4B, 0x0A4D }, { 0x0A70, 0x0A71 }, { 0x0A81, 0x0A82 }, { 0x0ABC, 0x0ABC }, { 0x0AC1, 0x0AC5 },
    { 0x0AC7, 0x0AC8 }, { 0x0ACD, 0x0ACD }, { 0x0AE2, 0x0AE3 }, { 0x0B01, 0x0B01 }, { 0x0B3C, 0x0B3C },
    { 0x0B3F, 0x0B3F }, { 0x0B41, 0x0B43 }, { 0x0B4D, 0x0B4D }, { 0x0B56, 0x0B56 }, { 0x0B82, 0x0B82 },
    { 0x0BC0, 0x0BC0 }, { 0x0BCD, 0x0BCD }, { 0x0C3E, 0x0C40 }, { 0x0C46, 0x0C48 }, { 0x0C4A, 0x0C4D },
    { 0x0C55, 0x0C56 }, { 0x0CBC, 0x0CBC }, { 0x0CBF, 0x0CBF }, { 0x0CC6, 0x0CC6 }, { 0x0CCC, 0x0CCD },
    { 0x0CE2, 0x0CE3 }, { 0x0D41, 0x0D43 }, { 0x0D4D, 0x0D4D }, { 0x0DCA, 0x0DCA }, { 0x0DD2, 0x0DD4 },
    { 0x0DD6, 0x0DD6 }, { 0x0E31, 0x0E31 }, { 0x0E34, 0x0E3A }, { 0x0E47, 0x0E4E }, { 0x0EB1, 0x0EB1 },
    { 0x0EB4, 0x0EB9 }, { 0x0EBB, 0x0EBC }, { 0x0EC8, 0x0ECD }, { 0x0F18, 0x0F19 }, { 0x0F35, 0x0F35 },
    { 0x0F37, 0x0F37 }, { 0x0F39, 0x0F39 }, { 0x0F71, 0x0F7E }, { 0x0F80, 0x0F84 }, { 0x0F86, 0x0F87 },
    { 0x0F90, 0x0F97 }, { 0x0F99, 0x0FBC }, { 0x0FC6, 0x0FC6 }, { 0x102D, 0x1030 }, { 0x1032, 0x1032 },
    { 0x1036, 0x1037 }, { 0x1039, 0x1039 }, { 0x1058, 0x1059 }, { 0x1160, 0x11FF }, { 0x135F, 0x135F },
    { 0x1712, 0x1714 }, { 0x1732, 0x1734 }, { 0x1752, 0x1753 }, { 0x1772, 0x1773 }, { 0x17B4, 0x17B5 },
    { 0x17B7, 0x17BD }, { 0x17C6, 0x17C6 }, { 0x17C9, 0x17D3 }, { 0x17DD, 0x17DD }, { 0x180B, 0x180D },
    { 0x18A9, 0x18A9 }, { 0x1920, 0x1922 }, { 0x1927, 0x1928 }, { 0x1932, 0x1932 }, { 0x1939, 0x193B },
    { 0x1A17, 0x1A18 }, { 0x1B00, 0x1B03 }, { 0x1B34, 0x1B34 }, { 0x1B36, 0x1B3A }, { 0x1B3C, 0x1B3C },
    { 0x1B42, 0x1B42 }, { 0x1B6B, 0x1B73 }, { 0x1DC0, 0x1DCA }, { 0x1DFE, 0x1DFF }, { 0x200B, 0x200F },
    { 0x202A, 0x202E }, { 0x2060, 0x2063 }, { 0x206A, 0x206F }, { 0x20D0, 0x20EF }, { 0x302A, 0x302F },
    { 0x3099, 0x309A }, { 0xA806, 0xA806 }, { 0xA80B, 0xA80B }, { 0xA825, 0xA826 }, { 0xFB1E, 0xFB1E },
    { 0xFE00, 0xFE0F }, { 0xFE20, 0xFE23 }, { 0xFEFF, 0xFEFF }, { 0xFFF9, 0xFFFB },
    { 0x10A01, 0x10A03 }, { 0x10A05, 0x10A06 }, { 0x10A0C, 0x10A0F }, { 0x10A38, 0x10A3A },
    { 0x10A3F, 0x10A3F }, { 0x1D167, 0x1D169 }, { 0x1D173, 0x1D182 }, { 0x1D185, 0x1D18B },
    { 0x1D1AA, 0x1D1AD }, { 0x1D242, 0x1D244 }, { 0xE0001, 0xE0001 }, { 0xE0020, 0xE007F },
    { 0xE0100, 0xE01EF },};

// Text beyond code page 437 is mostly in the first plane: a bit per code point there.
constexpr auto first_plane_marks = [] {
    std::array<uint64_t, 0x10000 / 64> marks {};
    for (auto const& range : combining_ranges) {
        for (char32_t c = range.first; c <= range.last && c < 0x10000; ++c)
            marks[c / 64] |= uint64_t { 1 } << (c % 64);
    }
    return marks;
}();

inline bool combining(char32_t code_point)
{
    if (code_point < combining_ranges[0].first)
        return false;
    if (code_point < 0x10000)
        return first_plane_marks[code_point / 64] >> (code_point % 64) & 1;
    auto it = std::upper_bound(std::begin(combining_ranges), std::end(combining_ranges), code_point,
        [](char32_t value, Range const& range) { return value < range.first; });
    return it != std::begin(combining_ranges) && code_point <= std::prev(it)->last;
}

// The length of the well-formed character of two to four bytes that lies whole at `at`, 0 when
// there is none there.
inline size_t whole_character(uint8_t const* data, size_t at, size_t size, char32_t& code_point)
{
    size_t const length = utf8_character(data, at, size, code_point);
    return length > 1 ? length : 0;
}

} // namespace

OutputFilter::OutputFilter(Reply reply)
    : m_reply(std::move(reply))
{
    // Room for what a read of a few KiB becomes, made where the filter is: a reading thread
    // that allocated it would take a heap of its own.
    m_out.reserve(reserved_output);
}

bool OutputFilter::is_combining(char32_t code_point)
{
    return combining(code_point);
}

std::string_view OutputFilter::pass(std::string_view bytes)
{
    m_input = bytes;
    m_kept_from = 0;
    m_changed = false;
    m_out.clear();
    auto const* data = reinterpret_cast<uint8_t const*>(bytes.data());
    size_t const size = bytes.size();
    for (m_at = 0; m_at < size; ++m_at) {
        // Text, nearly all a flood is made of, and a colour change's parameters need no more
        // than a look.
        if (m_state == State::ground && m_continuations == 0) {
            size_t const run = text_end(data, m_at, size);
            if (run > m_at) {
                m_at = run;
                if (run == size)
                    break;
            }
            // As is a whole CSI sequence, a colour change most likely: nothing in it is taken out.
            if (data[m_at] == esc) {
                if (size_t const final_byte = csi_end(data, size, m_at)) {
                    m_at = final_byte;
                    continue;
                }
            }
            // And a whole UTF-8 character, looked at where it lies.
            if (take_whole_character())
                continue;
        } else if (m_state == State::csi) {
            m_at = byte_run_end<0x20, 0x3F>(data, m_at, size);
            if (m_at == size)
                break;
        }
        take(data[m_at]);
    }
    if (!m_changed) {
        m_passed += bytes.size();
        return bytes;
    }
    m_out.append(bytes.substr(m_kept_from));
    m_passed += m_out.size();
    return m_out;
}

// Where the call's output has got to: everything kept before m_at.
uint64_t OutputFilter::position() const
{
    if (!m_changed)
        return m_passed + m_at;
    return m_passed + m_out.size() + (m_kept_from < m_at ? m_at - m_kept_from : 0);
}

// Where the CSI sequence of parameters and intermediates only that starts at `at` ends, when it
// lies whole in the input: its final byte's index, else 0.
size_t OutputFilter::csi_end(uint8_t const* data, size_t size, size_t at)
{
    if (at + 2 >= size || data[at + 1] != '[')
        return 0;
    size_t from = at + 2;
    // A colour change's parameters fit in one look.
    if (from + 16 <= size) {
        from += short_byte_run_end<0x20, 0x3F>(data + from);
        if (from < at + 2 + 16)
            return data[from] >= 0x40 && data[from] < del ? from : 0;
    }
    size_t const end = byte_run_end<0x20, 0x3F>(data, from, size);
    return end < size && data[end] >= 0x40 && data[end] < del ? end : 0;
}

// The byte at m_at is not passed on.
void OutputFilter::drop()
{
    if (m_kept_from <= m_at) {
        m_out.append(m_input.substr(m_kept_from, m_at - m_kept_from));
        m_kept_from = m_at + 1;
    }
    m_changed = true;
}

// `inserted` is passed on before the byte at m_at (in its place, when that was dropped).
void OutputFilter::insert(std::string_view inserted)
{
    if (inserted.empty())
        return;
    if (m_kept_from < m_at)
        m_out.append(m_input.substr(m_kept_from, m_at - m_kept_from));
    m_out.append(inserted);
    m_kept_from = std::max(m_kept_from, m_at);
    m_changed = true;
}

void OutputFilter::take(uint8_t byte)
{
    bool const held_string = m_state == State::dcs_head || m_state == State::request
        || m_state == State::dcs_head_escape || m_state == State::request_escape;
    // libvterm skips NUL and DEL everywhere.
    if (byte == 0 || byte == del) {
        if (held_string)
            drop();
        return;
    }
    if (byte == can || byte == sub) {
        // Whatever sequence is under way is cancelled: what was held of it goes.
        m_head.clear();
        m_setting.clear();
        m_state = State::ground;
        return;
    }
    if (byte == esc) {
        switch (m_state) {
        case State::string:
            m_state = State::string_escape;
            return;
        case State::dcs_head:
        case State::request:
            // Held with the string: what follows tells whether it ends it.
            drop();
            m_state = m_state == State::dcs_head ? State::dcs_head_escape : State::request_escape;
            return;
        default:
            // Anything else under way is abandoned, as libvterm abandons it.
            m_head.clear();
            m_setting.clear();
            m_state = State::escape;
            return;
        }
    }
    if (byte == bel && (m_state == State::string || m_state == State::dcs_head || m_state == State::request)) {
        if (m_state == State::string) {
            m_state = State::ground;
        } else if (m_state == State::dcs_head) {
            end_head("");
        } else {
            drop();
            end_request();
        }
        return;
    }
    if (byte < 0x20)
        return; // a control: libvterm carries it out wherever it comes
    switch (m_state) {
    case State::ground:
        take_text(byte);
        return;
    case State::escape:
        take_escaped(byte, true);
        return;
    case State::csi:
        if (byte >= 0x40)
            m_state = State::ground;
        return;
    case State::string:
        return;
    case State::string_escape:
        if (byte == '\\') {
            m_state = State::ground;
            return;
        }
        take_escaped(byte, true);
        return;
    case State::dcs_head:
        drop();
        m_head.push_back(static_cast<char>(byte));
        if (m_head.size() == 2) {
            if (m_head == "$q") {
                m_head.clear();
                m_setting.clear();
                m_setting_too_long = false;
                m_state = State::request;
            } else {
                insert("\x1bP" + std::exchange(m_head, {}));
                m_state = State::string;
            }
        }
        return;
    case State::dcs_head_escape:
        if (byte == '\\') {
            end_head("\x1b");
            return;
        }
        m_head.clear();
        take_escaped(byte, false);
        return;
    case State::request:
        drop();
        if (m_setting.size() < longest_setting)
            m_setting.push_back(static_cast<char>(byte));
        else
            m_setting_too_long = true;
        return;
    case State::request_escape:
        if (byte == '\\') {
            drop();
            end_request();
            return;
        }
        m_setting.clear();
        take_escaped(byte, false);
        return;
    }
}

// The byte after an ESC (and any intermediates) that libvterm has seen when `passed`, else one
// the filter held and dropped with the string it was in.
void OutputFilter::take_escaped(uint8_t byte, bool passed)
{
    if (byte == 'P') {
        // A DCS: held until its first bytes tell whether it is a status request. libvterm has
        // seen the ESC: CAN ends that escape.
        drop();
        if (passed)
            insert("\x18");
        m_head.clear();
        m_state = State::dcs_head;
        return;
    }
    if (!passed)
        insert("\x1b");
    if (byte < 0x30 || byte >= 0x7F) {
        // An intermediate, or a byte libvterm ignores there: still in the escape.
        m_state = State::escape;
        return;
    }
    m_state = byte == '[' ? State::csi : byte == ']' ? State::string : State::ground;
}

// A DCS that ended before its first two bytes could make a request: passed on whole.
void OutputFilter::end_head(std::string_view before_terminator)
{
    insert("\x1bP" + std::exchange(m_head, {}) + std::string(before_terminator));
    m_state = State::ground;
}

void OutputFilter::end_request()
{
    bool const reported = !m_setting_too_long
        && std::find(reported_settings.begin(), reported_settings.end(), m_setting) != reported_settings.end();
    if (reported) {
        // As libvterm reads it, without the controls and NULs that were inside.
        insert("\x1bP$q" + m_setting + "\x1b\\");
    } else if (m_reply) {
        m_reply(position(), not_valid_reply);
    }
    m_setting.clear();
    m_state = State::ground;
}

void OutputFilter::take_text(uint8_t byte)
{
    if (byte < 0x80) {
        if (m_continuations > 0)
            character_done(false);
        m_marks = 0;
        return;
    }
    if (byte < 0xC0) {
        if (m_continuations == 0) {
            // A continuation with no start.
            drop();
            insert(replacement);
            m_marks = 0;
            return;
        }
        drop();
        m_character.push_back(static_cast<char>(byte));
        m_code_point = (m_code_point << 6) | (byte & 0x3F);
        if (--m_continuations == 0)
            character_done(true);
        return;
    }
    if (m_continuations > 0)
        character_done(false);
    int const length = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : byte < 0xF5 ? 4 : 0;
    if (length > 0 && take_whole_character())
        return;
    drop();
    if (length == 0) {
        insert(replacement);
        m_marks = 0;
        return;
    }
    m_character.assign(1, static_cast<char>(byte));
    m_code_point = byte & (0x7F >> length);
    m_continuations = length - 1;
}

// A well-formed character that lies whole in the input at m_at, looked at where it lies: passed
// on as it is, or dropped when it is a mark too many. False when it is not one.
bool OutputFilter::take_whole_character()
{
    char32_t code_point = 0;
    size_t const length = whole_character(reinterpret_cast<uint8_t const*>(m_input.data()), m_at, m_input.size(), code_point);
    if (length == 0)
        return false;
    if (!combining(code_point)) {
        m_marks = 0;
    } else if (m_marks < kept_marks) {
        ++m_marks;
    } else {
        drop();
        m_kept_from = m_at + length;
    }
    m_at += length - 1;
    return true;
}

// Where the text from `at` ends that is passed on as it is: printable ASCII and whole
// well-formed characters, up to a mark too many.
size_t OutputFilter::text_end(uint8_t const* data, size_t at, size_t size)
{
    while (at < size) {
        if (data[at] - 0x20u < 0x5Fu) {
            at = byte_run_end<0x20, 0x7E>(data, at + 1, size);
            m_marks = 0;
            continue;
        }
        char32_t code_point = 0;
        size_t const length = whole_character(data, at, size, code_point);
        if (length == 0)
            break;
        if (!combining(code_point))
            m_marks = 0;
        else if (m_marks < kept_marks)
            ++m_marks;
        else
            break;
        at += length;
    }
    return at;
}

// The character under way is complete (or broken off, when not `valid`): passed on or dropped.
void OutputFilter::character_done(bool valid)
{
    size_t const length = m_character.size();
    static constexpr char32_t least[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (valid && (m_code_point < least[length] || m_code_point > 0x10FFFF
                     || (m_code_point >= 0xD800 && m_code_point <= 0xDFFF)))
        valid = false;
    m_continuations = 0;
    // The byte at m_at has been dropped (it is the last of the character) or is still to be
    // looked at (it broke the character off): either way the character goes in before it.
    if (!valid) {
        insert(replacement);
        m_marks = 0;
    } else if (!combining(m_code_point)) {
        m_marks = 0;
        insert(m_character);
    } else if (m_marks < kept_marks) {
        ++m_marks;
        insert(m_character);
    }
    m_character.clear();
}

} // namespace host
