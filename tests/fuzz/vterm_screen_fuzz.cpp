// Random child output in random pieces, through the filter the shell host puts before libvterm,
// to two screens: one that stores runs of plain text itself and one that leaves every character
// to libvterm. After each piece both must show the same cells, renditions, shadow characters and
// cursor, and neither may write outside its screen.

#include "host/shell/output_filter.h"
#include "host/shell/vterm_screen.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using host::VtermScreen;

void check(bool condition, char const* rule)
{
    if (condition)
        return;
    std::fprintf(stderr, "broken: %s\n", rule);
    std::abort();
}

struct Screen {
    std::array<uint8_t, VtermScreen::default_cells * 2> video {};
    VtermScreen screen;

    explicit Screen(VtermScreen::PlainText plain_text)
        : screen(video, [](std::string_view) {}, plain_text)
    {
    }
};

void check_same(Screen const& direct, Screen const& emulated)
{
    check(direct.video == emulated.video, "the same bytes in video memory");
    check(direct.screen.cursor_row_index() == emulated.screen.cursor_row_index()
            && direct.screen.cursor_column_index() == emulated.screen.cursor_column_index(),
        "the same cursor");
    for (int row = 0; row < direct.screen.rows(); ++row) {
        for (int column = 0; column < direct.screen.columns(); ++column)
            check(direct.screen.rendition(row, column) == emulated.screen.rendition(row, column), "the same renditions");
    }
    for (int row = 0; row < direct.screen.rows(); ++row) {
        check(direct.screen.shadow_row(row) == emulated.screen.shadow_row(row), "the same rows with shadow characters");
        if (!direct.screen.shadow_row(row))
            continue;
        for (int column = 0; column < direct.screen.columns(); ++column)
            check(direct.screen.shadow(row, column) == emulated.screen.shadow(row, column),
                "the same shadow characters");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    Screen direct(VtermScreen::PlainText::direct);
    Screen emulated(VtermScreen::PlainText::through_emulator);
    host::OutputFilter filter([](uint64_t, std::string_view) {});
    // Each piece is a length byte and up to that many bytes of output, in which SOH (a control
    // that libvterm ignores) stands for a run of plain text long enough to be stored directly.
    size_t at = 0;
    std::string piece;
    while (at < size) {
        size_t length = std::min<size_t>(data[at], size - at - 1);
        ++at;
        piece.clear();
        for (size_t i = 0; i < length; ++i, ++at) {
            if (data[at] == 0x02) {
                // STX likewise for a run of UTF-8 text, with characters code page 437 lacks, wide
                // ones and emoji.
                static constexpr std::string_view characters[] = { "\xc3\xa9", "\xd0\xb6", "\xce\xa9", "\xe2\x94\x80",
                    "\xe2\x86\x92", "\xe2\x88\x91", "\xe2\x82\xac", "\xc5\x93", "\xe2\x80\x94", "a", "\xe6\xbc\xa2", "\xed\x95\x9c",
                    "\xf0\x9f\x98\x80", "\xf0\x9f\x8e\x89" };
                for (size_t k = 0; k < 30 + at % 64; ++k)
                    piece.append(characters[(at + k * 7) % std::size(characters)]);
                continue;
            }
            if (data[at] != 0x01) {
                piece.push_back(static_cast<char>(data[at]));
                continue;
            }
            for (size_t k = 0; k < 40 + at % 64; ++k)
                piece.push_back(static_cast<char>(' ' + (at + k * 7) % 95));
        }
        auto const passed = filter.pass(piece);
        direct.screen.write(passed);
        emulated.screen.write(passed);
        check_same(direct, emulated);
    }
    return 0;
}
