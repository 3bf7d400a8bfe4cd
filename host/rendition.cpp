#include "host/rendition.h"

#include <array>

namespace host {

namespace {

// `base` is 30 for the foreground, 40 for the background, 50 for the underline's colour (which
// has no short forms). Built where it costs a few stores, then appended at once.
void append_colour(std::string& out, Colour colour, int base)
{
    std::array<char, 24> bytes; // ";58;2;255;255;255" at most
    size_t size = 0;
    auto number = [&](int n) {
        bytes[size++] = ';';
        if (n >= 100)
            bytes[size++] = static_cast<char>('0' + n / 100);
        if (n >= 10)
            bytes[size++] = static_cast<char>('0' + n / 10 % 10);
        bytes[size++] = static_cast<char>('0' + n % 10);
    };
    switch (colour.kind) {
    case Colour::terminal_default:
        if (base != 50)
            number(base + 9);
        else
            number(59);
        break;
    case Colour::indexed:
        if (base != 50 && colour.value < 8) {
            number(base + colour.value);
        } else if (base != 50 && colour.value < 16) {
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
        number(colour.value);
        number(colour.green);
        number(colour.blue);
        break;
    }
    out.append(bytes.data(), size);
}

void append_styles(std::string& out, Rendition const& r)
{
    static constexpr struct {
        Rendition::Flag flag;
        char const* sgr;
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
    for (auto const& style : styles) {
        if (r.has(style.flag))
            out += style.sgr;
    }
    static constexpr char const* underlines[] = { "", ";4", ";4:2", ";4:3", ";4:4", ";4:5" };
    out += underlines[static_cast<int>(r.underline)];
}

} // namespace

void append_rendition_sgr(std::string& out, Rendition const& rendition, bool colours)
{
    out += "\x1b[0";
    append_styles(out, rendition);
    if (colours) {
        if (rendition.foreground.kind != Colour::terminal_default)
            append_colour(out, rendition.foreground, 30);
        if (rendition.background.kind != Colour::terminal_default)
            append_colour(out, rendition.background, 40);
        if (rendition.underline != Underline::none && rendition.underline_colour.kind != Colour::terminal_default)
            append_colour(out, rendition.underline_colour, 50);
    }
    out += 'm';
}

void append_rendition_change(std::string& out, Rendition const& from, Rendition const& to, bool colours)
{
    if (from == to)
        return;
    if (from.flags != to.flags || from.underline != to.underline || !colours) {
        append_rendition_sgr(out, to, colours);
        return;
    }
    // Each colour comes with the separator before it, which the first turns into the [.
    size_t const start = out.size();
    out += '\x1b';
    if (from.foreground != to.foreground)
        append_colour(out, to.foreground, 30);
    if (from.background != to.background)
        append_colour(out, to.background, 40);
    if (from.underline_colour != to.underline_colour)
        append_colour(out, to.underline_colour, 50);
    if (out.size() == start + 1) {
        out.resize(start);
        return;
    }
    out[start + 1] = '[';
    out += 'm';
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
