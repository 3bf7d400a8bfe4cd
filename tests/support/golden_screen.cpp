/*
 * Compares a screen's dump with a stored file and turns the first differing line into a place on
 * the screen. The dump is compared whole first; only a mismatch is walked line by line, and the
 * walk stops at the first difference it reports.
 */
#include "support/golden_screen.h"

#include "support/scratch_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace testing_support {

namespace {

// The 1-based place of the first character (code point) where two lines differ.
size_t first_difference(std::string const& a, std::string const& b)
{
    size_t place = 1;
    for (size_t at = 0; at < std::min(a.size(), b.size()); ++at) {
        if (a[at] != b[at])
            return place;
        if ((static_cast<unsigned char>(a[at]) & 0xC0) != 0x80 && at + 1 < a.size()
            && (static_cast<unsigned char>(a[at + 1]) & 0xC0) != 0x80)
            ++place;
    }
    return place;
}

// Where dump line `line` (1-based) differs, in screen terms.
std::string place_of(int line, std::string const& want, std::string const& got)
{
    constexpr int rows = pc::screen_rows;
    size_t at = first_difference(want, got);
    if (line <= rows)
        return "row " + std::to_string(line) + ", column " + std::to_string(at) + " (character)";
    if (line > rows + 1 && line <= 2 * rows + 1)
        return "row " + std::to_string(line - rows - 1) + ", column " + std::to_string((at + 1) / 2)
            + " (attribute)";
    return "the cursor";
}

} // namespace

void expect_golden_screen(pc::Screen const& screen, std::string const& name)
{
    auto path = std::filesystem::path(TESTS_SOURCE_DIR) / "golden" / (name + ".screen");
    auto actual = pc::dump_screen(screen);
    // Any value counts, even an empty one, and nothing is compared on such a run.
    if (std::getenv("UPDATE_GOLDEN")) {
        put_file(path, actual);
        return;
    }
    // A file that cannot be opened reads as empty, so the failure then names row 1, column 1.
    auto expected = file_bytes(path);
    if (expected == actual)
        return;
    std::istringstream want(expected), got(actual);
    std::string want_line, got_line;
    for (int line = 1;; ++line) {
        bool more_wanted = static_cast<bool>(std::getline(want, want_line));
        bool more_got = static_cast<bool>(std::getline(got, got_line));
        if (!more_wanted && !more_got)
            break;
        // A dump that has run out can leave a string equal to the other's line, such as an empty
        // one, so the flags are compared too.
        if (want_line != got_line || more_wanted != more_got) {
            ADD_FAILURE() << name << ".screen differs at " << place_of(line, want_line, got_line)
                          << "\n  expected: " << want_line << "\n  actual:   " << got_line
                          << "\n(UPDATE_GOLDEN=1 regenerates)";
            return;
        }
    }
}

} // namespace testing_support
