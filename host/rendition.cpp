/*
 * Builds the terminal escape sequences (SGR) that set text styles and colours for a Rendition,
 * either whole or as the step from one rendition to another. A whole sequence starts with a reset
 * and then names what differs from the defaults, so it holds whatever the pen showed before. A
 * change may leave the reset out and is right only if the terminal's pen really shows `from`. Both
 * are written by Sgr straight into a caller's buffer of rendition_sgr_room bytes. The append
 * functions lend a stack buffer for that, and the string-returning ones build on them.
 */
#include "host/rendition.h"

#include <array>
#include <cstring>
#include <string_view>

namespace host {

namespace {

// An SGR built where it costs a few stores, in room the caller made for the longest: a flood's
// rows change the pen word after word.
class Sgr {
public:
    // Nothing here checks bounds: the buffer must have rendition_sgr_room bytes. ESC is in place
    // from the start, which is why m_size begins at 1.
    explicit Sgr(char* bytes)
        : m_bytes(bytes)
    {
        m_bytes[0] = '\x1b';
    }
    // A parameter with the separator before it; below 256, which all are here. Four bytes are
    // stored whatever its length, so that no branch waits on its digits.
    void number(int n)
    {
        auto const& entry = numbers[static_cast<size_t>(n)];
        // Only `length` of the four bytes count. The next write covers the rest, so up to three
        // bytes past the final text may be touched.
        std::memcpy(m_bytes + m_size, entry.bytes.data(), 4);
        m_size += entry.length;
    }
    void text(std::string_view bytes)
    {
        std::memcpy(m_bytes + m_size, bytes.data(), bytes.size());
        m_size += bytes.size();
    }
    void colour(Colour colour, int base);
    size_t size() const { return m_size; }
    // Returns the full length, ESC and m included. No terminating zero is written.
    size_t finish()
    {
        m_bytes[m_size++] = 'm';
        return m_size;
    }
    char& operator[](size_t at) { return m_bytes[at]; }

private:
    struct Number {
        std::array<char, 4> bytes;
        uint8_t length;
    };
    static constexpr std::array<Number, 256> numbers = [] {
        std::array<Number, 256> out {};
        for (int n = 0; n < 256; ++n) {
            auto& entry = out[static_cast<size_t>(n)];
            size_t size = 0;
            entry.bytes[size++] = ';';
            if (n >= 100)
                entry.bytes[size++] = static_cast<char>('0' + n / 100);
            // Tests n, not the digit, so that an inner zero stays: 105 gives ;105 with length 4,
            // while 7 gives ;7 with length 2.
            if (n >= 10)
                entry.bytes[size++] = static_cast<char>('0' + n / 10 % 10);
            entry.bytes[size++] = static_cast<char>('0' + n % 10);
            entry.length = static_cast<uint8_t>(size);
        }
        return out;
    }();
    char* m_bytes;
    size_t m_size { 1 };
};
// The longest, every style and three colours by value, has 76 bytes; a number stores four.
static_assert(rendition_sgr_room >= 76 + 4);

// `base` is 30 for the foreground, 40 for the background, 50 for the underline's colour (which
// has no short forms).
void Sgr::colour(Colour colour, int base)
{
    switch (colour.kind) {
    case Colour::terminal_default:
        // Reached only from put_rendition_change, since a whole sequence leaves default colours to
        // its reset.
        number(base != 50 ? base + 9 : 59);
        break;
    case Colour::numbered:
        // Keeps the long form even below 16, where an indexed colour takes a short one.
        number(base + 8);
        number(5);
        number(colour.value);
        break;
    case Colour::indexed:
        if (base != 50 && colour.value < 8) {
            number(base + colour.value);
        } else if (base != 50 && colour.value < 16) {
            // The bright eight start at 90 and 100: index 9 gives 30 + 60 + 9 - 8 = 91 as a
            // foreground and 101 as a background.
            number(base + 60 + colour.value - 8);
        } else {
            number(base + 8);
            number(5);
            number(colour.value);
        }
        break;
    case Colour::rgb:
        number(base + 8);
        number(2);
        // For rgb, `value` holds the first component, red.
        number(colour.value);
        number(colour.green);
        number(colour.blue);
        break;
    }
}

void append_styles(Sgr& sgr, Rendition const& r)
{
    static constexpr struct {
        Rendition::Flag flag;
        std::string_view sgr;
    } styles[] = {
        { Rendition::bold, ";1" },
        { Rendition::dim, ";2" },
        { Rendition::italic, ";3" },
        { Rendition::blink, ";5" },
        { Rendition::inverse, ";7" },
        { Rendition::invisible, ";8" },
        { Rendition::strike, ";9" },
        { Rendition::overline, ";53" },
    };
    if (r.flags != 0) {
        for (auto const& style : styles) {
            if (r.has(style.flag))
                sgr.text(style.sgr);
        }
    }
    // Indexed by the enumerator's value, so the order here must follow Underline's, with none
    // first.
    static constexpr std::string_view underlines[] = { "", ";4", ";4:2", ";4:3", ";4:4", ";4:5" };
    sgr.text(underlines[static_cast<int>(r.underline)]);
}

void build_rendition_sgr(Sgr& sgr, Rendition const& rendition, bool colours)
{
    // The 0 clears all styles and colours, so nothing below has to switch anything off.
    sgr.text("[0");
    append_styles(sgr, rendition);
    if (colours) {
        if (rendition.foreground.kind != Colour::terminal_default)
            sgr.colour(rendition.foreground, 30);
        if (rendition.background.kind != Colour::terminal_default)
            sgr.colour(rendition.background, 40);
        if (rendition.underline != Underline::none && rendition.underline_colour.kind != Colour::terminal_default)
            sgr.colour(rendition.underline_colour, 50);
    }
}

} // namespace

size_t put_rendition_sgr(char* to, Rendition const& rendition, bool colours)
{
    Sgr sgr(to);
    build_rendition_sgr(sgr, rendition, colours);
    return sgr.finish();
}

size_t put_rendition_change(char* to, Rendition const& from, Rendition const& rendition, bool colours)
{
    if (from == rendition)
        return 0;
    // A style that goes away is dropped by the reset rather than by a code of its own: from bold
    // on indexed colour 1 to that colour alone gives ESC[0;31m. Colours must then be sent again,
    // as the reset took them too.
    if (from.flags != rendition.flags || from.underline != rendition.underline || !colours)
        return put_rendition_sgr(to, rendition, colours);
    // Each colour comes with the separator before it, which the first turns into the [.
    Sgr sgr(to);
    if (from.foreground != rendition.foreground)
        sgr.colour(rendition.foreground, 30);
    if (from.background != rendition.background)
        sgr.colour(rendition.background, 40);
    if (from.underline_colour != rendition.underline_colour)
        sgr.colour(rendition.underline_colour, 50);
    if (sgr.size() == 1)
        return 0;
    // Index 1 holds the first colour's separator. A foreground going from index 1 to 9 is built as
    // ESC;91 and becomes ESC[91m.
    sgr[1] = '[';
    return sgr.finish();
}

void append_rendition_sgr(std::string& out, Rendition const& rendition, bool colours)
{
    std::array<char, rendition_sgr_room> bytes;
    out.append(bytes.data(), put_rendition_sgr(bytes.data(), rendition, colours));
}

void append_rendition_change(std::string& out, Rendition const& from, Rendition const& to, bool colours)
{
    std::array<char, rendition_sgr_room> bytes;
    // A result of 0 appends nothing, so equal renditions leave `out` as it was. The array needs no
    // initialising, because only the bytes counted are read.
    out.append(bytes.data(), put_rendition_change(bytes.data(), from, to, colours));
}

std::string rendition_sgr(Rendition const& rendition, bool colours)
{
    std::string out;
    append_rendition_sgr(out, rendition, colours);
    return out;
}

std::string rendition_change(Rendition const& from, Rendition const& to, bool colours)
{
    std::string out;
    append_rendition_change(out, from, to, colours);
    return out;
}

} // namespace host
