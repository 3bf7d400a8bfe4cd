/*
 * Turns DOS path names typed as code page 437 bytes into host path components in UTF-8, and host
 * directories back into DOS names. parse_dos_name checks the drive and the characters, then splits
 * the rest at either slash; match_entry picks the directory entry a component means when case
 * differs. dos_directory_name goes the other way and feeds its result through parse_dos_name, so a
 * name it returns, other than the bare root, leads back to the same components. Failures come back
 * as values, and no state is kept between calls.
 */
#include "pc/dos_name.h"

#include "pc/cp437.h"

#include <algorithm>

namespace pc {

namespace {

// Takes an unsigned byte because letters from 80h up would be negative in a signed char and fall
// under the 20h limit.
bool is_bad_name_character(uint8_t byte)
{
    if (byte < 0x20)
        return true;
    constexpr std::string_view bad = "\"*?<>|";
    return bad.find(static_cast<char>(byte)) != std::string_view::npos;
}

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// Bytes below 80h, 7Fh included, stay as they are; higher ones become UTF-8, so 82h (é) turns into
// C3 A9.
std::string host_spelling(std::string_view component)
{
    std::string out;
    for (char c : component) {
        auto byte = static_cast<uint8_t>(c);
        if (byte < 0x80)
            out += c;
        else
            append_utf8(out, cp437_to_unicode(byte));
    }
    return out;
}

// Folds ASCII letters alone, so bytes of a UTF-8 sequence pass unchanged and é and É stay
// different.
char fold(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

DosNameResult parse_dos_name(std::string_view name)
{
    DosNameResult result;
    if (name.size() >= 2 && name[1] == ':') {
        char drive = fold(name[0]);
        if (drive < 'A' || drive > 'Z')
            return { {}, DosError::BadName };
        if (drive != 'C')
            return { {}, DosError::InvalidDrive };
        name.remove_prefix(2);
    }
    for (char c : name) {
        if (is_bad_name_character(static_cast<uint8_t>(c)))
            return { {}, DosError::BadName };
    }
    // Looked at after the drive is gone: "C:\A" is from the root, "C:A" is not.
    result.name.from_root = !name.empty() && is_separator(name.front());
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !is_separator(name[end]))
            ++end;
        auto component = name.substr(start, end - start);
        // Blanks at the end pad a DOS name; a component of blanks alone names nothing.
        while (!component.empty() && component.back() == ' ')
            component.remove_suffix(1);
        if (!component.empty())
            result.name.components.push_back(host_spelling(component));
        else if (end - start > 0)
            return { {}, DosError::BadName };
        start = end + 1;
    }
    if (result.name.components.empty())
        return { {}, DosError::BadName };
    return result;
}

bool same_name_ignoring_case(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) { return fold(x) == fold(y); });
}

// An exact match wins at once, even after several inexact ones. With entries "Readme" and
// "README", "README" finds the second, while "readme" is ambiguous and gets no entry.
EntryMatch match_entry(std::string_view component, std::span<std::string const> entries)
{
    EntryMatch match;
    for (auto const& entry : entries) {
        if (entry == component)
            return { entry, false };
        if (!same_name_ignoring_case(entry, component))
            continue;
        if (match.entry)
            match.ambiguous = true;
        else
            match.entry = entry;
    }
    if (match.ambiguous)
        match.entry.reset();
    return match;
}

std::string backup_name(std::string_view name)
{
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    auto leaf_start = name.find_last_of("\\/:");
    leaf_start = leaf_start == std::string_view::npos ? 0 : leaf_start + 1;
    auto leaf = name.substr(leaf_start);
    auto dot = leaf.rfind('.');
    // A dot that starts the leaf is part of the stem: ".profile" becomes ".profile.bak", while
    // "C:\SRC\main.c" becomes "C:\SRC\main.bak". Case is judged on the leaf alone.
    auto stem_length = dot == std::string_view::npos || dot == 0 ? leaf.size() : dot;
    bool lower = std::ranges::any_of(leaf, [](char c) { return c >= 'a' && c <= 'z'; })
        && std::ranges::none_of(leaf, [](char c) { return c >= 'A' && c <= 'Z'; });
    return std::string(name.substr(0, leaf_start + stem_length)) + (lower ? ".bak" : ".BAK");
}

namespace {

// The code points of UTF-8 `text`, or nothing when it is not well formed.
std::optional<std::u32string> decode_utf8(std::string_view text)
{
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        auto const lead = static_cast<uint8_t>(text[i]);
        int const length = lead < 0x80 ? 1 : (lead >> 5) == 0x06 ? 2 : (lead >> 4) == 0x0E ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + static_cast<size_t>(length) > text.size())
            return std::nullopt;
        // The shift leaves the lead byte's payload bits: for C3 A9 the mask is 1Fh, giving 3, then
        // (3 << 6) | 29h = E9h.
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            auto const next = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            code = (code << 6) | (next & 0x3F);
        }
        out.push_back(code);
        i += static_cast<size_t>(length);
    }
    return out;
}

} // namespace

std::optional<std::string> dos_directory_name(std::string_view host_path)
{
    std::vector<std::string> components;
    std::string dos = "\\";
    size_t start = 0;
    while (start <= host_path.size()) {
        auto slash = host_path.find('/', start);
        auto component = host_path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        start = slash == std::string_view::npos ? host_path.size() + 1 : slash + 1;
        if (component.empty())
            continue;
        auto code_points = decode_utf8(component);
        if (!code_points)
            return std::nullopt;
        if (components.size())
            dos += '\\';
        for (char32_t code_point : *code_points) {
            auto byte = unicode_to_cp437(code_point);
            if (!byte)
                return std::nullopt;
            dos += static_cast<char>(*byte);
        }
        components.emplace_back(component);
    }
    // The root has to return here, since parse_dos_name refuses a name without components.
    if (components.empty())
        return dos;
    auto parsed = parse_dos_name(dos);
    // The round trip refuses host names that DOS spelling would change, such as one ending in a
    // blank or one holding a backslash, which would split in two.
    if (parsed.error != DosError::None || parsed.name.components != components)
        return std::nullopt;
    return dos;
}

} // namespace pc
