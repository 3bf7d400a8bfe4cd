#include "pc/dos_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pc::DosError;
using Components = std::vector<std::string>;

TEST(DosName, SplitsIntoHostComponents)
{
    struct Case {
        std::string name;
        bool from_root;
        Components components;
    };
    Case const cases[] = {
        { "ADDR.DAT", false, { "ADDR.DAT" } },
        { "C:ADDR.DAT", false, { "ADDR.DAT" } },
        { "c:\\DATA\\ADDR.DAT", true, { "DATA", "ADDR.DAT" } },
        { "\\DATA/SUB\\ADDR.DAT", true, { "DATA", "SUB", "ADDR.DAT" } },
        { "/tmp//x/", true, { "tmp", "x" } },
        { "..\\ADDR.DAT", false, { "..", "ADDR.DAT" } },
        { "ADDR.DAT   ", false, { "ADDR.DAT" } },
        { "MY BOOK.DAT", false, { "MY BOOK.DAT" } },
        { "DIR  \\X", false, { "DIR", "X" } },
        { " LEAD", false, { " LEAD" } },
        { "M\x81LLER.DAT", false, { "M\xC3\xBCLLER.DAT" } },
    };
    for (auto const& c : cases) {
        auto result = pc::parse_dos_name(c.name);
        EXPECT_EQ(result.error, DosError::None) << c.name;
        EXPECT_EQ(result.name.from_root, c.from_root) << c.name;
        EXPECT_EQ(result.name.components, c.components) << c.name;
    }
}

TEST(DosName, RefusesWhatDosRefuses)
{
    struct Case {
        std::string name;
        DosError error;
    };
    Case const cases[] = {
        { "D:ADDR.DAT", DosError::InvalidDrive },
        { "a:\\X", DosError::InvalidDrive },
        { "1:X", DosError::BadName },
        { "A*.DAT", DosError::BadName },
        { "A?.DAT", DosError::BadName },
        { "A\".DAT", DosError::BadName },
        { "A<B", DosError::BadName },
        { "A>B", DosError::BadName },
        { "A|B", DosError::BadName },
        { "TAB\tX", DosError::BadName },
        { std::string("NUL\0X", 5), DosError::BadName },
        { "   ", DosError::BadName },
        { "C:", DosError::BadName },
        { "\\", DosError::BadName },
        { "DIR\\   \\X", DosError::BadName },
    };
    for (auto const& c : cases)
        EXPECT_EQ(pc::parse_dos_name(c.name).error, c.error) << testing::PrintToString(c.name);
    EXPECT_EQ(pc::dos_code(DosError::BadName), 3);
}

TEST(DosName, MatchesExactSpellingFirstThenIgnoringCase)
{
    std::vector<std::string> const entries { "addr.dat", "Data.txt", "DATA.TXT", "data.TXT", "\xC3\xBC.dat" };
    EXPECT_EQ(pc::match_entry("ADDR.DAT", entries), "addr.dat");
    EXPECT_EQ(pc::match_entry("data.TXT", entries), "data.TXT");
    EXPECT_EQ(pc::match_entry("DATA.txt", entries), "DATA.TXT"); // first in byte order
    EXPECT_EQ(pc::match_entry("\xC3\xBC.DAT", entries), "\xC3\xBC.dat");
    EXPECT_EQ(pc::match_entry("\xC3\x9C.DAT", entries), std::nullopt); // only a-z have a case
    EXPECT_EQ(pc::match_entry("ADDR.DA", entries), std::nullopt);
}

} // namespace
