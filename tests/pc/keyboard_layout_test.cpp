/*
 * Compares the scan codes that stroke_scan_codes yields for a keystroke with a table of expected
 * byte sequences, together with the position of the key's own make code.
 */
#include "pc/keyboard_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(KeyboardLayout, StrokeSendsHeldShiftsAroundTheKey)
{
    struct Case {
        char const* name;
        uint8_t make;
        bool extended;
        uint8_t shift_state;
        std::vector<uint8_t> codes;
        // Index in codes of the key's own make byte, after modifier presses and the 0xE0 prefix:
        // 1D 38 2A E0 precede 53 for Ctrl+Alt+Shift+grey Del, giving 4.
        uint8_t make_at;
    };
    using namespace pc::shift_flag;
    Case const cases[] = {
        { "a", 0x1E, false, 0, { 0x1E, 0x9E }, 0 },
        { "Shift+A from either Shift", 0x1E, false, right_shift, { 0x2A, 0x1E, 0x9E, 0xAA }, 1 },
        { "grey Left", 0x4B, true, 0, { 0xE0, 0x4B, 0xE0, 0xCB }, 1 },
        { "Ctrl+Alt+Shift+grey Del", 0x53, true, ctrl | alt | left_shift,
            { 0x1D, 0x38, 0x2A, 0xE0, 0x53, 0xE0, 0xD3, 0xAA, 0xB8, 0x9D }, 4 },
    };
    for (auto const& c : cases) {
        auto stroke = pc::stroke_scan_codes(c.make, c.extended, c.shift_state);
        EXPECT_EQ(std::vector<uint8_t>(stroke.codes.begin(), stroke.codes.begin() + stroke.count), c.codes) << c.name;
        EXPECT_EQ(stroke.make_at, c.make_at) << c.name;
    }
}

} // namespace
