/*
 * Gathers the environment variables and the compiled terminal description that bear on the
 * display, and reduces them to a palette and a yes or no on background erase.
 * current_display_environment collects the facts and choose_palette decides from its argument
 * alone, so the decision can be tried with made-up values. Both questions about a description go
 * through read_description, which searches the disk anew on each call. A description that is
 * missing or malformed leaves the palette to the terminal's name, while one that gives no colours
 * means monochrome.
 */
#include "host/display_settings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace host {

namespace {

std::optional<std::string> environment_value(char const* name)
{
    // A variable set to nothing comes back as an empty string, not as nothing; choose_palette
    // relies on the difference for NO_COLOR.
    if (char const* value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

// The colourless terminals people still name in TERM, for when no description is installed.
bool term_looks_monochrome(std::string_view term)
{
    if (term.empty() || term == "dumb")
        return true;
    auto ends_with = [&](std::string_view suffix) {
        // The length is compared first, as the subtraction would wrap for a name shorter than the
        // suffix and substr would throw.
        return term.size() >= suffix.size() && term.substr(term.size() - suffix.size()) == suffix;
    };
    return ends_with("-mono") || ends_with("-m") || term.starts_with("vt1") || term.starts_with("vt2")
        || term.starts_with("vt52");
}

std::vector<std::string> terminfo_directories()
{
    // The order is the order of search: the user's own directories come before the system's.
    std::vector<std::string> out;
    if (auto dir = environment_value("TERMINFO"))
        out.push_back(*dir);
    if (auto home = environment_value("HOME"))
        out.push_back(*home + "/.terminfo");
    if (auto dirs = environment_value("TERMINFO_DIRS")) {
        std::string_view rest = *dirs;
        while (!rest.empty()) {
            auto colon = rest.find(':');
            auto part = rest.substr(0, colon);
            // Empty parts are skipped, so "/a::/b" gives /a and /b.
            if (!part.empty())
                out.emplace_back(part);
            rest = colon == std::string_view::npos ? std::string_view {} : rest.substr(colon + 1);
        }
    }
    for (char const* dir : { "/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/usr/lib/terminfo" })
        out.emplace_back(dir);
    return out;
}

std::optional<std::vector<uint8_t>> read_description(std::string_view term)
{
    // A slash would let the name lead out of the terminfo directories, and term[0] below needs at
    // least one character.
    if (term.empty() || term.find('/') != std::string_view::npos)
        return std::nullopt;
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(term[0]));
    for (auto const& dir : terminfo_directories()) {
        // Descriptions are filed under the first character or its hex code: "xterm" is looked for
        // in x/ and then in 78/.
        for (std::string sub : { std::string(1, term[0]), std::string(hex) }) {
            std::ifstream file(dir + '/' + sub + '/' + std::string(term), std::ios::binary);
            // The first file that opens ends the search, even if its content later proves
            // malformed.
            if (file)
                return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
        }
    }
    return std::nullopt;
}

// The compiled format: six little-endian 16-bit header numbers, the names, the booleans, then
// the numbers (16-bit, or 32-bit with the newer magic) starting on an even offset.
std::optional<int> colours_of_description(std::vector<uint8_t> const& bytes)
{
    constexpr size_t colors_index = 13;
    auto short_at = [&](size_t at) { return static_cast<int>(bytes[at] | (bytes[at + 1] << 8)); };
    if (bytes.size() < 12)
        return std::nullopt;
    int magic = short_at(0);
    if (magic != 0432 && magic != 01036)
        return std::nullopt;
    size_t number_bytes = magic == 01036 ? 4 : 2;
    auto names = static_cast<size_t>(short_at(2));
    auto booleans = static_cast<size_t>(short_at(4));
    auto numbers = static_cast<size_t>(short_at(6));
    // With 25 bytes of names and 38 of booleans this is 75, moved up to 76; number 13 then lies at
    // 102, or at 128 where numbers take 4 bytes.
    size_t at = 12 + names + booleans;
    at += at % 2;
    // A description may stop before its last numbers; this one is valid but names no colours,
    // hence 0 and not nothing.
    if (numbers <= colors_index)
        return 0;
    at += colors_index * number_bytes;
    if (at + number_bytes > bytes.size())
        return std::nullopt;
    // Held in 64 bits, so that a high half of 0xFFFF can be shifted up without overflowing.
    int64_t value = short_at(at);
    if (number_bytes == 4)
        value |= static_cast<int64_t>(short_at(at + 2)) << 16;
    // Negative (absent or cancelled) shows as the top bit set.
    bool absent = number_bytes == 4 ? (value & 0x80000000) != 0 : (value & 0x8000) != 0;
    return absent ? 0 : static_cast<int>(value);
}

// The boolean capability `bce` is number 28 of the booleans, which follow the names.
bool background_erase_of_description(std::vector<uint8_t> const& bytes)
{
    constexpr size_t bce_index = 28;
    if (bytes.size() < 12)
        return false;
    auto short_at = [&](size_t at) { return static_cast<size_t>(bytes[at] | (bytes[at + 1] << 8)); };
    int magic = static_cast<int>(short_at(0));
    if (magic != 0432 && magic != 01036)
        return false;
    size_t names = short_at(2);
    size_t booleans = short_at(4);
    size_t at = 12 + names + bce_index;
    // Without the count check, a short list of booleans would have a byte of the numbers read as
    // the flag.
    return booleans > bce_index && at < bytes.size() && bytes[at] == 1;
}

} // namespace

bool terminfo_background_erase(std::string_view term)
{
    auto description = read_description(term);
    return description && background_erase_of_description(*description);
}

bool background_erase_from_environment()
{
    auto term = environment_value("TERM");
    return term && terminfo_background_erase(*term);
}

Palette choose_palette(DisplayEnvironment const& environment)
{
    // The match is exact: any other value, "Mono" included, is passed over and the next rule
    // decides.
    if (environment.pc_display == "mono")
        return Palette::Monochrome;
    if (environment.pc_display == "colour" || environment.pc_display == "color")
        return Palette::Colour;
    if (environment.no_color && !environment.no_color->empty())
        return Palette::Monochrome;
    if (environment.terminfo_colours)
        return *environment.terminfo_colours >= 8 ? Palette::Colour : Palette::Monochrome;
    // With no TERM at all the empty name counts as monochrome.
    return term_looks_monochrome(environment.term.value_or("")) ? Palette::Monochrome : Palette::Colour;
}

std::optional<int> terminfo_colours(std::string_view term)
{
    auto description = read_description(term);
    if (!description)
        return std::nullopt;
    return colours_of_description(*description);
}

DisplayEnvironment current_display_environment()
{
    DisplayEnvironment out { environment_value("PC_DISPLAY"), environment_value("NO_COLOR"),
        environment_value("TERM"), std::nullopt };
    if (out.term)
        out.terminfo_colours = terminfo_colours(*out.term);
    return out;
}

Palette palette_from_environment()
{
    return choose_palette(current_display_environment());
}

} // namespace host
