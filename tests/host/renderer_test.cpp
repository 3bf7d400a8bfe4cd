#include "host/renderer.h"

#include "pc/screen.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>
#include <string_view>

namespace {

using host::Palette;
using host::Renderer;

std::string render(Renderer& renderer, pc::Screen& screen)
{
    auto scrolls = screen.take_scrolls();
    return renderer.render(screen, scrolls);
}

size_t count(std::string_view text, std::string_view part)
{
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size()))
        ++found;
    return found;
}

// A renderer whose first frame (cursor position and shape) has been sent.
struct Fixture {
    pc::Screen screen;
    Renderer renderer { screen, Palette::Colour };
    Fixture()
    {
        screen.set_scroll_tracking(true);
        render(renderer, screen);
    }
    std::string frame() { return render(renderer, screen); }
};

TEST(Renderer, SendsOnlyWhatChanged)
{
    Fixture f;
    EXPECT_EQ(f.frame(), "");

    f.screen.put(3, 5, 'A', 0x07);
    f.screen.put(3, 6, 'B', 0x07);
    f.screen.put(3, 9, 'C', 0x1F);
    // Moves relative to the cursor where shorter (over two blanks in the pen, the blanks), and
    // colours changed only in what differs. The colours are left as the cell under the cursor
    // shows them, for the key typed there.
    EXPECT_EQ(f.frame(), "\x1b[3;5HAB  \x1b[97;44mC\x1b[H\x1b[37;40m");
    EXPECT_EQ(f.frame(), "");

    // Writing what is already there sends nothing but the cursor move.
    f.screen.put(3, 5, 'A', 0x07);
    f.screen.set_cursor(7, 2);
    EXPECT_EQ(f.frame(), "\x1b[7;2H");
    // An echoed character at the cursor is the character alone.
    f.screen.fill_rows(7, 7, pc::blank, 0x1F);
    f.frame();
    f.screen.put(7, 2, 'x', 0x1F);
    f.screen.set_cursor(7, 3);
    EXPECT_EQ(f.frame(), "x");
    f.screen.put(7, 3, 'y', 0x1F);
    f.screen.set_cursor(7, 4);
    EXPECT_EQ(f.frame(), "y");
}

TEST(Renderer, CellsNeverWrittenAreNeverSent)
{
    pc::Screen screen;
    screen.put(1, 1, '$', 0x07); // as if the program found this on the screen
    Renderer renderer(screen, Palette::Colour);
    auto first = render(renderer, screen);
    EXPECT_EQ(first.find('$'), std::string::npos);
    EXPECT_EQ(first, "\x1b[0;37;40m\x1b[?25h\x1b[3 q") << "no cell drawn";
}

TEST(Renderer, ColourAttributesAsSgr)
{
    struct Case {
        uint8_t attribute;
        std::string_view sgr;
    };
    constexpr Case cases[] = {
        { 0x07, "\x1b[0;37;40m" }, { 0x1F, "\x1b[0;97;44m" }, // white on blue
        { 0x9F, "\x1b[0;97;44;5m" }, // blinking
        { 0x70, "\x1b[0;30;47m" }, // black on light grey
        { 0x0E, "\x1b[0;93;40m" }, // yellow: bright brown
        { 0x08, "\x1b[0;90;40m" }, // dark grey
        { 0x4C, "\x1b[0;91;41m" }, // light red on red
        { 0x63, "\x1b[0;36;43m" }, // cyan on brown
        { 0xF9, "\x1b[0;94;47;5m" }, // light blue on light grey, blinking
        { 0x25, "\x1b[0;35;42m" }, // magenta on green
    };
    for (auto const& c : cases)
        EXPECT_EQ(host::attribute_sgr(c.attribute, Palette::Colour), c.sgr) << std::hex << int(c.attribute);
}

TEST(Renderer, MonochromeAttributes)
{
    struct Case {
        uint8_t attribute;
        std::string_view sgr;
        bool shows_glyph;
    };
    constexpr Case cases[] = {
        { 0x07, "\x1b[0m", true },
        { 0x0F, "\x1b[0;1m", true },
        { 0x01, "\x1b[0;4m", true },
        { 0x09, "\x1b[0;1;4m", true },
        { 0x70, "\x1b[0;7m", true },
        { 0xF0, "\x1b[0;5;7m", true },
        { 0x87, "\x1b[0;5m", true },
        { 0x1F, "\x1b[0;1m", true }, // colours other than these show as normal text
        { 0x00, "\x1b[0m", false },
        { 0x08, "\x1b[0m", false },
        { 0x80, "\x1b[0m", false },
        { 0x88, "\x1b[0m", false },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(host::attribute_sgr(c.attribute, Palette::Monochrome), c.sgr)
            << std::hex << int(c.attribute);
        EXPECT_EQ(host::attribute_shows_glyph(c.attribute, Palette::Monochrome), c.shows_glyph)
            << std::hex << int(c.attribute);
    }

    pc::Screen screen;
    Renderer renderer(screen, Palette::Monochrome);
    screen.put(2, 1, 'X', 0x00);
    screen.put(2, 2, 'Y', 0x70);
    auto out = render(renderer, screen);
    EXPECT_NE(out.find("\x1b[0m \x1b[7mY"), std::string::npos) << out;
}

TEST(Renderer, GlyphsAreCodePage437AsUtf8AndNeverControlBytes)
{
    Fixture f;
    constexpr uint8_t codes[]
        = { 0xB1, 0xC4, 0xDB, 0xF9, 0xFA, 0xFE, 0x01, 0x07, 0x1B, 0x0D, 0x00, 0xFF, 0x7F };
    int column = 1;
    for (auto code : codes)
        f.screen.put(4, column++, code, 0x07);
    auto out = f.frame();
    EXPECT_NE(out.find("▒─█∙·■☺•←♪  ⌂"), std::string::npos) << out;
    for (char c : out) {
        auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 || byte == 0x1B || byte == '\r' || byte == '\n' || byte == '\b')
            << "raw control byte " << int(byte);
    }
}

// After a character beyond code page 437 the cursor is where the terminal put it only where its
// width is not in doubt; after the others the next cell is reached by its column.
TEST(Renderer, GlyphsOfSureWidthKeepTheColumn)
{
    Fixture f;
    std::u32string const row = U"\u0105\u6F22\uFFFF\U0001F600\uFFFFb\u231Ac\u03BB\u2192";
    for (int column = 1; column <= static_cast<int>(row.size()); ++column)
        f.screen.put(3, column, '?', 0x07);
    // A wide character in the terminal's last two columns.
    f.screen.put(3, 79, '?', 0x07);
    f.screen.put(3, 80, ' ', 0x07);
    f.renderer.set_glyph_source([&](int row_index, int column_index) -> std::optional<char32_t> {
        if (row_index != 2)
            return std::nullopt;
        if (column_index >= 78)
            return column_index == 78 ? U'\uAC00' : Renderer::wide_right_half;
        if (column_index >= static_cast<int>(row.size()))
            return std::nullopt;
        return row[static_cast<size_t>(column_index)] == U'\uFFFF' ? Renderer::wide_right_half : row[static_cast<size_t>(column_index)];
    });
    f.screen.set_cursor(4, 1);
    EXPECT_EQ(f.frame(), "\x1b[3H\u0105\u6F22\U0001F600\x1b[6Gb\u231A\x1b[8Gc\u03BB\u2192\x1b[68C\uAC00\r\n");
}

// A flood's rows with such characters go to the scrollback as those without do: text in the
// program's default colours where cells keep renditions, no blanks after it.
TEST(Renderer, ScrolledRowsWithGlyphsAsPlainOnes)
{
    Fixture f;
    f.renderer.set_rendition_source([] { return host::CellRenditions {}; });
    std::u32string const marked = U"e\u0301";
    f.renderer.set_cluster_source([&](char32_t) { return std::u32string_view(marked); });
    // Rows of a character of sure width, of one of doubtful width, of a wide one and of a mark.
    constexpr int lines = 61;
    std::vector<uint8_t> cells;
    std::vector<char32_t> glyphs(lines * pc::screen_columns, 0);
    constexpr char32_t kinds[] = { U'\u0105', U'\U0001F600', U'\u6F22', 0x20000001 };
    for (int line = 0; line < lines; ++line) {
        pc::Screen row;
        row.put(1, 1, '?', 0x07);
        row.put(1, 3, 'a', 0x07);
        row.put(1, 4, 'b', 0x1F);
        cells.insert(cells.end(), row.bytes().begin(), row.bytes().begin() + pc::row_length_bytes);
        auto const first = static_cast<size_t>(line * pc::screen_columns);
        glyphs[first] = kinds[line % 4];
        if (kinds[line % 4] == U'\u6F22')
            glyphs[first + 1] = Renderer::wide_right_half;
    }
    std::vector<pc::ScrollEvent> const scrolls { { 1, 25, lines, true } };
    auto const out = f.renderer.render_scrolls(scrolls, { cells, glyphs, {} });
    // Past the first screenful, drawn over rows the terminal showed before.
    auto const flood = std::string_view(out).substr(out.rfind("  "));
    EXPECT_EQ(count(flood, "\u0105 a\x1b[0;97;44mb\x1b[0m\r\n"), 9u) << out;
    EXPECT_EQ(count(flood, "\U0001F600\x1b[2G a\x1b[0;97;44mb\x1b[0m\r\n"), 9u) << out;
    EXPECT_EQ(count(flood, "\u6F22a\x1b[0;97;44mb\x1b[0m\r\n"), 9u) << out;
    EXPECT_EQ(count(flood, "e\u0301\x1b[2G a\x1b[0;97;44mb\x1b[0m\r\n"), 9u) << out;
}

TEST(Renderer, ScrollMovesTheTerminalAndTheShadow)
{
    pc::Screen screen;
    screen.put(11, 1, 'X', 0x07); // drawn before the renderer took its shadow
    screen.put(12, 1, 'Y', 0x07);
    screen.set_scroll_tracking(true);
    Renderer renderer(screen, Palette::Colour);
    render(renderer, screen);

    screen.scroll_up(10, 12, 0x07);
    // The terminal moves X and Y itself; no cell needs sending.
    EXPECT_EQ(render(renderer, screen), "\x1b[0m\x1b[10;12r\x1b[12H\n\x1b[r\x1b[H\x1b[0;37;40m");

    screen.scroll_up(10, 12, 0x07);
    screen.scroll_up(10, 12, 0x1F); // the last line scrolled in is blue
    auto out = render(renderer, screen);
    EXPECT_EQ(out.rfind("\x1b[0m\x1b[10;12r\x1b[12H\n\n\x1b[r", 0), 0u) << out;
    EXPECT_NE(out.find("\x1b[12H\x1b[0;97;44m" + std::string(80, ' ')), std::string::npos) << out;
    EXPECT_EQ(count(out, " "), 80u) << "only row 12 is drawn";
}

TEST(Renderer, OneRowBandIsErasedNotScrolled)
{
    Fixture f;
    f.screen.scroll_up(5, 5, 0x07);
    EXPECT_EQ(f.frame(), "\x1b[0m\x1b[5H\x1b[80X\x1b[H\x1b[0;37;40m");
}

TEST(Renderer, RedrawAllSendsEveryCellAndClearsOutside)
{
    Fixture f;
    f.screen.put(25, 80, 'Z', 0x4F);
    f.frame();
    f.renderer.redraw_all(30, 100);
    f.screen.scroll_up(1, 24, 0x07); // superseded by the redraw
    auto out = f.frame();
    EXPECT_EQ(out.rfind("\x1b[?7l\x1b[0m", 0), 0u);
    EXPECT_EQ(count(out, "r\x1b"), 0u) << "no scroll region";
    EXPECT_EQ(count(out, "\x1b[K"), 25u);
    EXPECT_NE(out.find("\x1b[26H\x1b[J"), std::string::npos);
    auto cells = out.substr(0, out.find("\x1b[?25h"));
    EXPECT_EQ(count(cells, " ") + count(cells, "Z"), 2000u);
    EXPECT_NE(out.find("\x1b[97;41mZ"), std::string::npos);
    // The cursor's shape is sent again too: the terminal may have been reset meanwhile.
    EXPECT_NE(out.find("\x1b[?25h\x1b[3 q"), std::string::npos);
    EXPECT_EQ(f.frame(), "");
}

TEST(Renderer, ASmallerTerminalShowsWhatFitsAndNeverScrolls)
{
    Fixture f;
    for (int row = 1; row <= 25; ++row)
        f.screen.put(row, 1, static_cast<uint8_t>('A' + row - 1), 0x07);
    f.screen.set_cursor(25, 80);
    f.renderer.redraw_all(20, 60);
    auto out = f.frame();
    EXPECT_NE(out.find('T'), std::string::npos) << "row 20 is drawn";
    EXPECT_EQ(out.find('U'), std::string::npos) << "row 21 waits for the terminal to grow";
    EXPECT_EQ(count(out, "\n"), 19u) << "no line feed from the bottom row";
    f.renderer.redraw_all(25, 80);
    EXPECT_NE(f.frame().find('Y'), std::string::npos);
}

TEST(Renderer, CursorPositionAndShape)
{
    pc::Screen screen;
    Renderer renderer(screen, Palette::Colour);
    screen.set_cursor(25, 80);
    EXPECT_EQ(render(renderer, screen), "\x1b[25;80H\x1b[0;37;40m\x1b[?25h\x1b[3 q");
    screen.set_cursor_shape(pc::CursorShape::Block);
    EXPECT_EQ(render(renderer, screen), "\x1b[1 q");
    screen.set_cursor_shape(pc::CursorShape::Hidden);
    screen.set_cursor(1, 1);
    EXPECT_EQ(render(renderer, screen), "\x1b[?25l");
    screen.set_cursor_shape(pc::CursorShape::Underline);
    EXPECT_EQ(render(renderer, screen), "\x1b[H\x1b[?25h\x1b[3 q");
}

} // namespace
