/*
 * Builds and checks the escape sequences by which a hosted program's mouse, clipboard, version and
 * pixel size requests reach the real terminal or get their reply. Most of it turns arguments into
 * strings; only the pixel size queries keep state, a count of questions sent on. A query is
 * answered at once from the window size, or else hands back a question for the terminal, whose
 * later report goes through the answer step and uses up one of that count.
 */
#include "host/shell/terminal_modes.h"

#include <algorithm>
#include <charconv>
#include <sys/ioctl.h>

#ifndef PROGRAM_VERSION
// Must be a string literal: version_report joins it to its neighbours at compile time.
#define PROGRAM_VERSION "1.0.0"
#endif

namespace host {

namespace {

bool base64(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'
        || c == '=';
}

std::string pixel_size_reply(long height, long width)
{
    return "\x1b[4;" + std::to_string(height) + ";" + std::to_string(width) + "t";
}

long scaled(long pixels, int part, int whole)
{
    // Multiplies before dividing, so only the final result is cut: 480 pixels with 24 of 25 rows
    // give 460. A whole of zero, or a part that fills it, leaves the pixels as they are.
    return whole > 0 && part < whole ? pixels * part / whole : pixels;
}

} // namespace

std::string dec_private_mode(int mode, bool on)
{
    return "\x1b[?" + std::to_string(mode) + (on ? "h" : "l");
}

bool MouseModes::apply(long mode, bool on)
{
    switch (mode) {
    case 9:
    case 1000:
    case 1002:
    case 1003:
        tracking = on ? static_cast<uint16_t>(mode) : 0;
        return true;
    case 1005:
    case 1006:
    case 1015:
    case 1016:
        if (on)
            encoding = static_cast<uint16_t>(mode);
        else if (encoding == mode)
            encoding = 0;
        return true;
    default:
        return false;
    }
}

std::string mouse_mode_changes(MouseModes from, MouseModes to)
{
    std::string out;
    // Tracking goes off first and comes on last, so the encoding changes while no mouse reports
    // are being sent. From 1000 to 1003 with 1006 kept, only the reset of 1000 and the set of 1003
    // go out.
    if (from.tracking != to.tracking && from.tracking != 0)
        out += dec_private_mode(from.tracking, false);
    if (from.encoding != to.encoding) {
        if (from.encoding != 0)
            out += dec_private_mode(from.encoding, false);
        if (to.encoding != 0)
            out += dec_private_mode(to.encoding, true);
    }
    if (from.tracking != to.tracking && to.tracking != 0)
        out += dec_private_mode(to.tracking, true);
    return out;
}

std::optional<std::string> clipboard_write(std::string_view osc)
{
    constexpr std::string_view prefix = "52;";
    if (osc.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    osc.remove_prefix(prefix.size());
    auto separator = osc.find(';');
    if (separator == std::string_view::npos)
        return std::nullopt;
    auto targets = osc.substr(0, separator);
    auto data = osc.substr(separator + 1);
    // Only what the terminal reads as a selection list and base64 may reach it.
    if (!std::all_of(targets.begin(), targets.end(), [](char c) {
            return c == 'c' || c == 'p' || c == 'q' || c == 's' || (c >= '0' && c <= '7');
        }))
        return std::nullopt;
    // The size is tested first, so an oversized write is refused without being scanned. A query's
    // "?" fails here, as it is outside the alphabet.
    if (data.size() > clipboard_write_limit || !std::all_of(data.begin(), data.end(), base64))
        return std::nullopt;
    std::string write = "\x1b]52;";
    write.append(targets).append(";").append(data).append("\x1b\\");
    return write;
}

std::string version_report()
{
    return "\x1bP>|zendaro " PROGRAM_VERSION "\x1b\\";
}

PixelSizeQueries::Step PixelSizeQueries::query(int terminal_fd, Geometry geometry)
{
    winsize size {};
    if (::ioctl(terminal_fd, TIOCGWINSZ, &size) == 0 && size.ws_xpixel > 0 && size.ws_ypixel > 0) {
        return { pixel_size_reply(scaled(size.ws_ypixel, geometry.rows, geometry.terminal_rows),
                     scaled(size.ws_xpixel, geometry.columns, geometry.terminal_columns)),
            {} };
    }
    // The answers come back in the order asked; a terminal that never answers leaves a few waiting.
    m_waiting = std::min(m_waiting + 1, 16);
    return { {}, "\x1b[14t" };
}

std::optional<std::string> PixelSizeQueries::answer(std::string_view report, Geometry geometry)
{
    if (m_waiting == 0 || report.size() < 4)
        return std::nullopt;
    // Counted off before parsing, so a malformed report still uses up its question.
    --m_waiting;
    // `CSI 4 ; height ; width t`, as the decoder let it through.
    long values[3] = {};
    // Skips the two-byte introducer and stops before the final letter; the length check above
    // keeps this range valid.
    auto at = report.data() + 2;
    auto end = report.data() + report.size() - 1;
    for (long& value : values) {
        auto [next, error] = std::from_chars(at, end, value);
        // A missing number ends here too, since from_chars fails on an empty range.
        if (error != std::errc {})
            return std::nullopt;
        at = next < end ? next + 1 : next;
    }
    return pixel_size_reply(scaled(values[1], geometry.rows, geometry.terminal_rows),
        scaled(values[2], geometry.columns, geometry.terminal_columns));
}

} // namespace host
