/*
 * Tests how the display palette is chosen and how the facts behind that choice are read from
 * compiled terminal descriptions. The choice is checked as a table of environments, without
 * touching the real one. For the reading, a helper builds small terminfo entries byte by byte,
 * which are written to a temporary directory that TERMINFO names while the lookups run. Good
 * entries, a truncated one and absent ones show that a description without colours differs from no
 * description at all.
 */
#include "host/display_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using host::DisplayEnvironment;
using host::Palette;

TEST(DisplaySettings, PaletteChoice)
{
    struct Case {
        char const* name;
        DisplayEnvironment environment;
        Palette palette;
    };
    // The last member is the description's colour count: 0 means it has no colours, while empty
    // means no description was found, and then the TERM name decides.
    Case const cases[] = {
        { "colour terminal", { {}, {}, "xterm-256color", 256 }, Palette::Colour },
        { "PC_DISPLAY=mono wins", { "mono", {}, "xterm-256color", 256 }, Palette::Monochrome },
        { "PC_DISPLAY=colour wins over NO_COLOR", { "colour", "1", "dumb", 0 }, Palette::Colour },
        { "other PC_DISPLAY values are ignored", { "vga", {}, "xterm", 8 }, Palette::Colour },
        { "NO_COLOR", { {}, "1", "xterm-256color", 256 }, Palette::Monochrome },
        { "empty NO_COLOR counts as unset", { {}, "", "xterm", 8 }, Palette::Colour },
        { "description without colours", { {}, {}, "vt220", 0 }, Palette::Monochrome },
        { "description with few colours", { {}, {}, "odd", 2 }, Palette::Monochrome },
        { "no description, dumb", { {}, {}, "dumb", {} }, Palette::Monochrome },
        { "no description, no TERM", { {}, {}, {}, {} }, Palette::Monochrome },
        { "no description, -mono name", { {}, {}, "foo-mono", {} }, Palette::Monochrome },
        { "no description, ordinary name", { {}, {}, "foo-256color", {} }, Palette::Colour },
    };
    for (auto const& c : cases)
        EXPECT_EQ(host::choose_palette(c.environment), c.palette) << c.name;
}

// A compiled terminal description with `colors` as its numeric capability 13, and `bce` (boolean
// 28) set when asked.
std::vector<uint8_t> description(bool wide_numbers, int colours, bool background_erase = false)
{
    std::string names = "probe|test terminal";
    std::vector<uint8_t> out;
    auto put16 = [&](int value) {
        out.push_back(static_cast<uint8_t>(value & 0xFF));
        out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    };
    // The octal magic numbers are 0x21E for 32-bit numbers and 0x11A for 16-bit ones; put16 stores
    // the low byte first, as the format requires.
    put16(wide_numbers ? 01036 : 0432);
    // The size counts the closing NUL: 19 characters give 20.
    put16(static_cast<int>(names.size() + 1));
    put16(29); // booleans
    put16(15); // numbers
    put16(0);
    put16(0);
    out.insert(out.end(), names.begin(), names.end());
    out.push_back(0);
    out.insert(out.end(), { 1, 0, 1 });
    out.insert(out.end(), 25, 0);
    out.push_back(background_erase ? 1 : 0);
    // Numbers must start at an even offset. Here 12 header bytes, 20 of names and 29 booleans make
    // 61, so one zero is added.
    if (out.size() % 2)
        out.push_back(0);
    for (int index = 0; index < 15; ++index) {
        // The other numbers are 80, so a reader that takes the wrong index gives a wrong count.
        int value = index == 13 ? colours : 80;
        put16(value);
        // The upper half extends the sign: -1 becomes FFFF FFFF, and 256 stays 256.
        if (wide_numbers)
            put16(value < 0 ? 0xFFFF : 0);
    }
    return out;
}

TEST(DisplaySettings, ReadsColoursFromTheTerminalDescription)
{
    // The process id keeps test runs at the same time out of each other's directory.
    auto dir = std::filesystem::temp_directory_path() / ("terminfo_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "p");
    std::filesystem::create_directories(dir / "78");
    auto write = [&](std::filesystem::path const& path, std::vector<uint8_t> const& bytes) {
        // The temporary stream closes at the end of the statement, so the entry is complete before
        // any lookup.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write(dir / "p" / "probe-16", description(false, 16));
    write(dir / "p" / "probe-wide", description(true, 256));
    write(dir / "p" / "probe-none", description(false, -1));
    write(dir / "78" / "x-hex", description(false, 8)); // directories named by the hex of the first letter
    // A valid 16-bit magic number, but the header breaks off inside its second field.
    write(dir / "p" / "probe-short", { 0x1A, 0x01, 0x04 });
    write(dir / "p" / "probe-bce", description(false, 8, true));
    ::setenv("TERMINFO", dir.c_str(), 1);

    EXPECT_EQ(host::terminfo_colours("probe-16"), 16);
    EXPECT_EQ(host::terminfo_colours("probe-wide"), 256);
    // A count of -1 marks an absent capability, which reads as 0 colours and not as a missing
    // description.
    EXPECT_EQ(host::terminfo_colours("probe-none"), 0);
    EXPECT_EQ(host::terminfo_colours("x-hex"), 8);
    EXPECT_EQ(host::terminfo_colours("probe-short"), std::nullopt);
    EXPECT_EQ(host::terminfo_colours("probe-missing-entry"), std::nullopt);
    // A name with a path in it must find nothing, though p/probe-16 exists.
    EXPECT_EQ(host::terminfo_colours("../p/probe-16"), std::nullopt);
    EXPECT_TRUE(host::terminfo_background_erase("probe-bce"));
    EXPECT_FALSE(host::terminfo_background_erase("probe-16"));
    EXPECT_FALSE(host::terminfo_background_erase("probe-short"));
    EXPECT_FALSE(host::terminfo_background_erase("probe-missing-entry"));

    ::unsetenv("TERMINFO");
    std::filesystem::remove_all(dir);
}

} // namespace
