/*
 * Fixes how DOS file names turn into host path components and back. A name is split and checked by
 * parse_dos_name, a component is then looked up among the entries of a host directory by
 * match_entry, and dos_directory_name goes the opposite way. The tests are tables of names and
 * results that share no state, so a case can be added without touching the others.
 */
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
    // Trailing blanks go from each component but leading ones stay, and empty components, as in
    // "/tmp//x/", are skipped. "C:ADDR.DAT" names the drive without starting at its root. The byte
    // 81h comes out as UTF-8, C3 BC.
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
    // A letter other than C is a wrong drive, but "1:X" is a bad name because a digit is no drive
    // letter. A component of blanks only is refused, unlike an empty one.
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
    // PrintToString escapes the tab and the NUL, which would be unreadable in a failure message.
    for (auto const& c : cases)
        EXPECT_EQ(pc::parse_dos_name(c.name).error, c.error) << testing::PrintToString(c.name);
    EXPECT_EQ(pc::dos_code(DosError::BadName), 3);
}

TEST(DosName, MatchesExactSpellingFirstThenTheOneEntryIgnoringCase)
{
    std::vector<std::string> const entries { "addr.dat", "Data.txt", "DATA.TXT", "data.TXT", "\xC3\xBC.dat" };
    auto entry = [&](std::string_view component) { return pc::match_entry(component, entries).entry; };
    EXPECT_EQ(entry("ADDR.DAT"), "addr.dat");
    EXPECT_EQ(entry("data.TXT"), "data.TXT");
    EXPECT_EQ(entry("\xC3\xBC.DAT"), "\xC3\xBC.dat");
    EXPECT_EQ(entry("\xC3\x9C.DAT"), std::nullopt); // only a-z have a case
    EXPECT_EQ(entry("ADDR.DA"), std::nullopt);
    EXPECT_FALSE(pc::match_entry("ADDR.DA", entries).ambiguous);
    // Three spellings of one name, none as given: none is guessed.
    auto several = pc::match_entry("DATA.txt", entries);
    EXPECT_EQ(several.entry, std::nullopt);
    EXPECT_TRUE(several.ambiguous);
}

TEST(DosName, BackupTakesTheExtensionBak)
{
    struct Case {
        std::string_view name;
        std::string_view backup;
    };
    // A dot counts only within the last component and not as its first character, so ".DAT" gains
    // a second extension. The new extension is small only where the name has no capitals:
    // "book.dat" against "Book.dat".
    constexpr Case cases[] = {
        { "BOOK.DAT", "BOOK.BAK" },
        { "BOOK", "BOOK.BAK" },
        { "BOOK.DAT  ", "BOOK.BAK" },
        { "book.dat", "book.bak" },
        { "Book.dat", "Book.BAK" },
        { "C:\\DATA.V2\\BOOK", "C:\\DATA.V2\\BOOK.BAK" },
        { "DIR/A.B.C", "DIR/A.B.BAK" },
        { "C:X.DAT", "C:X.BAK" },
        { ".DAT", ".DAT.BAK" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(pc::backup_name(c.name), c.backup) << c.name;
}

} // namespace

TEST(DosNames, HostDirectoriesSpeltForDos)
{
    EXPECT_EQ(pc::dos_directory_name("/"), "\\");
    EXPECT_EQ(pc::dos_directory_name("/home/user"), "\\home\\user");
    EXPECT_EQ(pc::dos_directory_name("/home/caf\xC3\xA9"), "\\home\\caf\x82");
    EXPECT_EQ(pc::dos_directory_name("/home/\xE2\x82\xAC"), std::nullopt); // no euro sign in 437
    EXPECT_EQ(pc::dos_directory_name("/a?b"), std::nullopt);
    // parse_dos_name drops trailing blanks, so this spelling would lead back to a different
    // directory.
    EXPECT_EQ(pc::dos_directory_name("/trailing "), std::nullopt);
    // C3h opens a two-byte UTF-8 character whose second byte is absent.
    EXPECT_EQ(pc::dos_directory_name("/bad\xC3"), std::nullopt);
}
