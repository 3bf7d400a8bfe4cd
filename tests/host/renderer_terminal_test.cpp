// The renderer's bytes played into a terminal emulator must show the PC screen, cell for cell,
// whatever shortcuts they take (relative moves, colours changed in part, erased runs).

#include "host/ansi_colour.h"
#include "host/renderer.h"
#include "pc/cp437.h"
#include "pc/screen.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// A libvterm terminal the size of the PC screen, fed with the renderer's bytes. It hands libvterm
// pointers to itself and to its callbacks, so it must stay at one address once constructed.
struct Emulator {
    std::unique_ptr<VTerm, void (*)(VTerm*)> vterm { vterm_new(pc::screen_rows, pc::screen_columns), vterm_free };
    // Belongs to the terminal above and is freed with it.
    VTermScreen* screen;
    // libvterm keeps only a pointer to this table, so it has to live as long as the terminal.
    VTermScreenCallbacks callbacks {};
    std::vector<std::string> scrollback; // the lines' first characters, trailing blanks dropped
    std::vector<std::vector<VTermScreenCell>> scrollback_cells; // and whole
    Emulator()
    {
        vterm_set_utf8(vterm.get(), 1);
        screen = vterm_obtain_screen(vterm.get());
        // Without this libvterm keeps no alternate buffer, and the tests that switch screens would
        // go on drawing on the main one.
        vterm_screen_enable_altscreen(screen, 1);
        // Called for each line pushed off the top of the main screen. A C callback cannot capture,
        // so the emulator comes back through the user pointer.
        callbacks.sb_pushline = [](int width, VTermScreenCell const* cells, void* user) {
            std::string line;
            // An empty cell has 0 as its character and counts as a blank. The cast to char keeps
            // plain ASCII only; tests about other characters look at the whole cells.
            for (int column = 0; column < width; ++column)
                line += cells[column].chars[0] == 0 ? ' ' : static_cast<char>(cells[column].chars[0]);
            // For a line of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the
            // whole line is erased as it should be.
            line.erase(line.find_last_not_of(' ') + 1);
            static_cast<Emulator*>(user)->scrollback.push_back(line);
            static_cast<Emulator*>(user)->scrollback_cells.emplace_back(cells, cells + width);
            return 1;
        };
        vterm_screen_set_callbacks(screen, &callbacks, this);
        vterm_screen_reset(screen, 1);
        // As the terminal is left at start: raw mode sends line feeds as they are, autowrap off.
        vterm_input_write(vterm.get(), "\x1b[20l\x1b[?7l", 10);
    }
    // The state of the terminal carries over from call to call, so a frame is judged on top of all
    // the earlier ones, as on a real terminal.
    void play(std::string const& bytes) { vterm_input_write(vterm.get(), bytes.data(), bytes.size()); }

    // Gives the PC colour number of a terminal colour. An RGB colour gives -1, which equals no PC
    // colour, so it counts as a difference wherever an attribute was expected.
    int colour(VTermColor colour, int default_colour) const
    {
        // Tested before the kind of colour, because libvterm sets the default marks on top of an
        // indexed or RGB value. Either mark will do, as the function serves foregrounds and
        // backgrounds.
        if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour))
            return default_colour;
        // The two numberings order the colours differently: the terminal's 11 is the PC's 14,
        // bright yellow.
        return VTERM_COLOR_IS_INDEXED(&colour) ? host::pc_from_ansi_colour(colour.indexed.idx) : -1;
    }

    // What differs from `expected` at the first differing cell, or nothing.
    std::string difference(pc::Screen const& expected) const
    {
        // The PC screen counts rows and columns from 1, libvterm from 0.
        for (int row = 1; row <= pc::screen_rows; ++row) {
            for (int column = 1; column <= pc::screen_columns; ++column) {
                VTermScreenCell cell;
                vterm_screen_get_cell(screen, { row - 1, column - 1 }, &cell);
                uint8_t character = expected.character(row, column);
                uint8_t attribute = expected.attribute(row, column);
                char32_t glyph = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
                // Bytes 0 and FFh show as nothing on the PC, like the blank itself, so a space is
                // right for all three.
                char32_t wanted = character == pc::blank || character == 0 || character == 0xFF
                    ? U' '
                    : pc::cp437_to_unicode(character);
                // A blank shows no foreground, so neither that colour nor blinking is compared.
                // This leaves the renderer free to erase a run instead of writing spaces in the
                // exact attribute.
                bool blank = wanted == U' ';
                // The terminal's defaults stand for 07h, light grey on black.
                int background = colour(cell.bg, 0);
                int foreground = colour(cell.fg, 7);
                // Attribute bits 0 to 3 are the foreground, 4 to 6 the background, and bit 7 is
                // blinking: 9Fh is blinking colour 15 on 1.
                bool same = glyph == wanted && background == ((attribute >> 4) & 7)
                    && (blank || (foreground == (attribute & 0x0F) && cell.attrs.blink == ((attribute & 0x80) != 0)));
                if (!same)
                    return "row " + std::to_string(row) + " column " + std::to_string(column);
            }
        }
        // Reached only when all cells agree, so the answer "the cursor" also says that the picture
        // is right.
        VTermPos cursor;
        vterm_state_get_cursorpos(vterm_obtain_state(vterm.get()), &cursor);
        if (cursor.row + 1 != expected.cursor_row() || cursor.col + 1 != expected.cursor_column())
            return "the cursor";
        return {};
    }
};

TEST(RendererOnATerminal, EveryFrameShowsTheScreen)
{
    // A fixed seed, so that a failing frame comes back when the same build runs again.
    std::mt19937 random(15);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    // The last digit pairs include two blinking attributes, 9Fh and F0h, and several with a
    // coloured background, where erasing must leave the right colour behind.
    constexpr uint8_t attributes[] = { 0x07, 0x1F, 0x70, 0x9F, 0x17, 0x4E, 0x0F, 0xF0 };
    pc::Screen screen;
    screen.fill_rows(1, pc::screen_rows, pc::blank, 0x07);
    // Needed for take_scrolls below to have something to return.
    screen.set_scroll_tracking(true);
    host::Renderer renderer(screen, host::Palette::Colour, host::BackgroundErase::Yes);
    Emulator emulator;
    for (int frame = 0; frame < 300; ++frame) {
        // About one frame in five scrolls a random range of rows, so that scrolls and plain
        // changes meet in the same frame.
        if (pick(0, 4) == 0) {
            int top = pick(1, 25);
            screen.scroll_up(top, pick(top, 25), attributes[pick(0, 7)]);
        }
        for (int change = pick(1, 12); change > 0; --change) {
            int row = pick(1, 25);
            int column = pick(1, 80);
            // Keeps the run within its row: from column 80 only one cell is left.
            int length = pick(1, 81 - column);
            uint8_t attribute = attributes[pick(0, 7)];
            if (pick(0, 2) == 0)
                screen.fill_rows(row, row, pc::blank, attribute);
            for (int i = 0; i < length; ++i) {
                // Three cells in four are blanks, which makes the long runs in one colour where
                // the renderer may erase instead of write.
                uint8_t character = pick(0, 3) == 0 ? static_cast<uint8_t>(pick(33, 254)) : pc::blank;
                screen.put(row, column + i, character, attribute);
            }
        }
        screen.set_cursor(pick(1, 25), pick(1, 80));
        // Taken after the changes. The renderer gets the scrolls of the frame and the final
        // screen, not the order in which scrolls and writes came, and must arrive at that screen.
        auto scrolls = screen.take_scrolls();
        emulator.play(renderer.render(screen, scrolls));
        auto difference = emulator.difference(screen);
        // Stops at the first wrong frame, since the later ones build on what the terminal shows
        // and would fail for the same cause.
        ASSERT_EQ(difference, "") << "frame " << frame;
    }
}

// The source of characters beyond the cell bytes is asked only about the rows it names; one it
// stops naming shows its cell's own byte again, and rows without any cost no bytes.
TEST(RendererOnATerminal, GlyphsFromTheSourceComeAndGo)
{
    pc::Screen screen;
    screen.fill_rows(1, pc::screen_rows, pc::blank, 0x07);
    screen.set_cursor(1, 1);
    host::Renderer renderer(screen, host::Palette::Colour, host::BackgroundErase::Yes);
    screen.put(3, 5, '?', 0x07);
    screen.put(3, 6, 'x', 0x07);
    screen.put(9, 1, '?', 0x07);
    // Keyed from 0, so { 2, 4 } is the cell written above at row 3, column 5. The byte under both
    // characters is a question mark, which shows through when the source lets go of them.
    std::map<std::pair<int, int>, char32_t> glyphs { { { 2, 4 }, U'\u20AC' }, { { 8, 0 }, U'\u00E9' } };
    int asked_outside = 0;
    renderer.set_glyph_source(
        [&](int row, int column) -> std::optional<char32_t> {
            // Counts questions about rows that the second function says hold no glyph; the test
            // wants none of them.
            if (row != 2 && row != 8)
                ++asked_outside;
            auto found = glyphs.find({ row, column });
            return found == glyphs.end() ? std::nullopt : std::optional(found->second);
        },
        [&](int row) {
            return std::any_of(glyphs.begin(), glyphs.end(), [row](auto const& entry) { return entry.first.first == row; });
        });
    Emulator emulator;
    emulator.play(renderer.render(screen, {}));
    auto shown = [&](int row, int column) {
        VTermScreenCell cell;
        vterm_screen_get_cell(emulator.screen, { row, column }, &cell);
        return static_cast<char32_t>(cell.chars[0]);
    };
    // difference() compares with the cell bytes and would report these two cells, so they are
    // looked at one by one until the source is empty.
    EXPECT_EQ(shown(2, 4), U'\u20AC');
    EXPECT_EQ(shown(8, 0), U'\u00E9');
    EXPECT_EQ(asked_outside, 0);

    // Nothing changed, so a frame must cost no bytes even though the source is still there.
    EXPECT_EQ(renderer.render(screen, {}), "");
    // The bytes of the screen stay the same here. Only the renderer's own memory of the character
    // it drew can tell it that the cell needs drawing again.
    glyphs.erase({ 2, 4 });
    emulator.play(renderer.render(screen, {}));
    EXPECT_EQ(shown(2, 4), U'?');
    // The neighbour and the other glyph are not disturbed by the cell that changed back.
    EXPECT_EQ(shown(2, 5), U'x');
    EXPECT_EQ(shown(8, 0), U'\u00E9');
    glyphs.clear();
    emulator.play(renderer.render(screen, {}));
    EXPECT_EQ(emulator.difference(screen), "");
    EXPECT_EQ(renderer.render(screen, {}), "");
    EXPECT_EQ(asked_outside, 0);
}

TEST(RendererOnATerminal, ScrollsToTheHistoryFillTheScrollbackAndNoOtherScrollDoes)
{
    pc::Screen screen;
    // Clears the row, then gives each character one of the foregrounds 1 to 7 in turn, so that
    // text landing in a wrong column also shows in its colour.
    auto write_row = [&](int row, std::string const& text) {
        screen.fill_rows(row, row, pc::blank, 0x07);
        for (size_t i = 0; i < text.size(); ++i)
            screen.put(row, static_cast<int>(i) + 1, static_cast<uint8_t>(text[i]), static_cast<uint8_t>(0x01 + i % 7));
    };
    for (int row = 1; row <= pc::screen_rows; ++row)
        write_row(row, "shown " + std::to_string(row));
    host::Renderer renderer(screen, host::Palette::Colour, host::BackgroundErase::Yes);
    renderer.redraw_all(pc::screen_rows, pc::screen_columns);
    Emulator emulator;
    emulator.play(renderer.render(screen, {}));

    // Scrolls of 3 rows and of 40 (more than a screenful) in one frame, rows changed before
    // they left; then the screen as it is after them.
    std::vector<std::string> gone;
    // These texts never stood on the screen the terminal was shown, so rows that merely scroll off
    // as drawn would put "shown 1" in the scrollback instead.
    for (int i = 1; i <= 3; ++i)
        gone.push_back("left " + std::to_string(i));
    for (int i = 1; i <= 40; ++i)
        gone.push_back("flood " + std::to_string(i));
    std::vector<uint8_t> cells;
    for (auto const& text : gone) {
        pc::Screen row;
        for (size_t i = 0; i < text.size(); ++i)
            row.put(1, static_cast<int>(i) + 1, static_cast<uint8_t>(text[i]), 0x07);
        // Only the first row of each helper screen is used. The rows lie end to end, 43 in all.
        cells.insert(cells.end(), row.bytes().begin(), row.bytes().begin() + pc::row_length_bytes);
    }
    // A zero means that the cell's own byte is shown.
    std::vector<char32_t> const glyphs(gone.size() * pc::screen_columns, 0);
    // An event is the top row, the bottom row, the number of rows and whether they go to the
    // history. The counts 3 and 40 add up to the 43 rows in `cells`.
    std::vector<pc::ScrollEvent> const scrolls { { 1, 25, 3, true }, { 1, 25, 40, true } };
    for (int row = 1; row <= pc::screen_rows; ++row)
        write_row(row, "now " + std::to_string(row));
    emulator.play(renderer.render(screen, scrolls, { cells, glyphs, {} }));
    // All 43 lines, in order, with none of the old picture among them and none twice.
    EXPECT_EQ(emulator.scrollback, gone);
    EXPECT_EQ(emulator.difference(screen), "");

    // Rows moved within the main screen, down and up, reach no scrollback.
    for (int row = 6; row <= 10; ++row)
        write_row(row, "now " + std::to_string(row - 2));
    write_row(4, "");
    write_row(5, "");
    // A negative count moves rows down. Without the last value the event does not go to the
    // history. The writes above made the screen what this move leaves: "now 4" from row 4 stands
    // in row 6.
    std::vector<pc::ScrollEvent> const moves { { 4, 10, -2 } };
    emulator.play(renderer.render(screen, moves));
    EXPECT_EQ(emulator.difference(screen), "");
    // Row 1 and rows 9 to 23 hold what a move up by 2 brings them. Rows 2 to 8 do not, because the
    // move before displaced their text, so these have to be drawn as well.
    for (int row = 1; row <= 23; ++row)
        write_row(row, "now " + std::to_string(row + 2));
    write_row(24, "");
    write_row(25, "");
    // This covers the whole main screen, where line feeds at the bottom would push two rows into
    // the scrollback. The renderer has to find another way, and the last check of the scrollback
    // proves it.
    std::vector<pc::ScrollEvent> const up { { 1, 25, 2 } };
    emulator.play(renderer.render(screen, up));
    EXPECT_EQ(emulator.difference(screen), "");
    EXPECT_EQ(emulator.scrollback, gone);

    // On the alternate screen a scroll of the top rows is a deletion of lines.
    emulator.play(renderer.switch_screen(true));
    // The alternate screen starts without the picture, so the frame has to draw it there before a
    // scroll can be tried.
    emulator.play(renderer.render(screen, {}));
    // One row further up than before: row 1 had "now 3" and gets "now 4". Row 21 becomes blank,
    // and the rows below it stay.
    for (int row = 1; row <= 20; ++row)
        write_row(row, "now " + std::to_string(row + 3));
    write_row(21, "");
    std::vector<pc::ScrollEvent> const alternate_up { { 1, 21, 1 } };
    auto const bytes = renderer.render(screen, alternate_up);
    EXPECT_NE(bytes.find("\x1b[M"), std::string::npos) << "a line deleted, not the rows drawn again";
    // Drawing twenty rows of text again would take far more than this, so the limit tells a real
    // scroll from a redraw that looks the same.
    EXPECT_LT(bytes.size(), 60u);
    emulator.play(bytes);
    EXPECT_EQ(emulator.difference(screen), "");
    emulator.play(renderer.switch_screen(false));
    // Puts the PC screen back to the text the main screen had before the switch, so that this
    // frame is judged against the picture left there.
    for (int row = 1; row <= 23; ++row)
        write_row(row, "now " + std::to_string(row + 2));
    write_row(24, "");
    write_row(25, "");
    emulator.play(renderer.render(screen, {}));
    EXPECT_EQ(emulator.difference(screen), "") << "the main screen as it was left";
    EXPECT_EQ(emulator.scrollback, gone);
}

// A flood's lines go to the scrollback a screenful at a time, between frames: the rows that
// stay are drawn with them, so that the terminal shows the screen rather than blank rows.
TEST(RendererOnATerminal, ScrollsToTheHistoryLeaveTheScreenShownWithoutAFrame)
{
    std::vector<std::string> lines; // all the program wrote; the screen shows the last 25
    // Every third character, from the first, is yellow on blue, so colours change within the row
    // and a lost colour change would show.
    auto row_cells = [](std::string const& text) {
        pc::Screen row;
        for (size_t i = 0; i < text.size(); ++i)
            row.put(1, static_cast<int>(i) + 1, static_cast<uint8_t>(text[i]), static_cast<uint8_t>(i % 3 ? 0x07 : 0x1E));
        return std::vector<uint8_t>(row.bytes().begin(), row.bytes().begin() + pc::row_length_bytes);
    };
    pc::Screen screen;
    auto show_last = [&] {
        for (int row = 1; row <= pc::screen_rows; ++row) {
            auto const cells = row_cells(lines[lines.size() - pc::screen_rows + static_cast<size_t>(row) - 1]);
            std::copy(cells.begin(), cells.end(), screen.bytes().begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(row - 1) * pc::row_length_bytes));
        }
    };
    for (int line = 0; line < pc::screen_rows; ++line)
        lines.push_back("line " + std::to_string(lines.size()));
    show_last();
    host::Renderer renderer(screen, host::Palette::Colour, host::BackgroundErase::Yes);
    renderer.redraw_all(pc::screen_rows, pc::screen_columns);
    Emulator emulator;
    emulator.play(renderer.render(screen, {}));

    // Exactly one screenful, less than one, and more than two. With 60 some lines leave that were
    // never on the screen.
    for (int count : { 25, 7, 60 }) {
        // Taken before the new lines are added: the line in row 1 is the first to leave. For the
        // three rounds this is 0, 25 and 32.
        size_t const leaving_from = lines.size() - pc::screen_rows;
        for (int line = 0; line < count; ++line)
            lines.push_back("line " + std::to_string(lines.size()));
        std::vector<uint8_t> leaving;
        for (size_t line = leaving_from; line < leaving_from + static_cast<size_t>(count); ++line) {
            auto const cells = row_cells(lines[line]);
            leaving.insert(leaving.end(), cells.begin(), cells.end());
        }
        // Has to come before render_scrolls, which is given the screen to draw the rows that stay.
        show_last();
        std::vector<char32_t> const glyphs(static_cast<size_t>(count) * pc::screen_columns, 0);
        std::vector<pc::ScrollEvent> const scrolls { { 1, 25, count, true } };
        emulator.play(renderer.render_scrolls(scrolls, { leaving, glyphs, {} }, &screen));
        // The cursor is the frame's to place.
        auto const difference = emulator.difference(screen);
        EXPECT_TRUE(difference.empty() || difference == "the cursor") << difference << " after " << count << " lines";
        // Whatever is no longer on the screen must be in the scrollback, once each: 25, 32 and
        // then 92 lines.
        EXPECT_EQ(emulator.scrollback.size(), lines.size() - pc::screen_rows);
        // The newest scrollback line is the one directly above row 1, so none was skipped between
        // the two.
        EXPECT_EQ(emulator.scrollback.back(), lines[lines.size() - pc::screen_rows - 1]);
    }
}

} // namespace

// Cells whose bytes are still what the source wrote show its rendition, played into a terminal
// that keeps all of it; a rendition changed under the same bytes is drawn again, and a cell
// written over shows its attribute.
TEST(RendererOnATerminal, RenditionsFromTheSourceShowWhileTheCellsHoldTheirBytes)
{
    pc::Screen screen;
    screen.fill_rows(1, pc::screen_rows, pc::blank, 0x07);
    screen.set_cursor(1, 1);
    host::Renderer renderer(screen, host::Palette::Colour);
    // One value for each cell: the byte and the attribute the source wrote in the low 16 bits, the
    // index into `table` above them. An 'a' in 07h with index 1 is 10761h.
    std::vector<uint32_t> written(pc::screen_rows * pc::screen_columns, 0);
    std::vector<host::Rendition> table(3);
    table[1].foreground = host::Colour::of_rgb(10, 20, 30);
    table[1].set(host::Rendition::italic, true);
    table[2].background = host::Colour::index(200);
    table[2].underline = host::Underline::single;
    // Builds its answer anew on each call from the vectors it refers to, so a table that has grown
    // and moved in memory is still found.
    renderer.set_rendition_source([&] { return host::CellRenditions { written, table, {}, pc::screen_columns }; });
    // Writes the screen cell and the source's record of it together, on row 2, so the two agree
    // until the test changes one of them.
    auto write = [&](int column, char c, uint8_t attribute, uint32_t id) {
        screen.put(2, column, static_cast<uint8_t>(c), attribute);
        written[static_cast<size_t>(pc::screen_columns + column - 1)]
            = static_cast<uint8_t>(c) | uint32_t { attribute } << 8 | id << 16;
    };
    write(1, 'a', 0x07, 1);
    write(2, 'b', 0x07, 2);
    write(3, 'c', 0x07, 0);
    Emulator emulator;
    emulator.play(renderer.render(screen, {}));
    auto cell = [&](int column) {
        VTermScreenCell out;
        vterm_screen_get_cell(emulator.screen, { 1, column - 1 }, &out);
        return out;
    };
    EXPECT_EQ(cell(1).chars[0], U'a');
    EXPECT_TRUE(cell(1).attrs.italic);
    // An RGB colour arrives as such and is not brought down to one of the sixteen.
    EXPECT_EQ(cell(1).fg.rgb.green, 20);
    // Kept in a variable because the macro takes the address of the colour, and cell() returns a
    // temporary.
    auto const first = cell(1);
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&first.bg));
    EXPECT_EQ(cell(2).attrs.underline, 1u);
    EXPECT_EQ(cell(2).bg.indexed.idx, 200);
    // Index 0 has no rendition, so the attribute decides: 07h gives colour 7, set as such.
    EXPECT_EQ(cell(3).fg.indexed.idx, 7);
    EXPECT_EQ(renderer.render(screen, {}), "");

    // A copy of rendition 1 without the italics, so that exactly one property differs between the
    // two.
    table.push_back(table[1]);
    table[3].set(host::Rendition::italic, false);
    // Row 2, column 1: the low half, byte and attribute, stays and the index becomes 3. The screen
    // itself does not change, so the renderer must compare renditions and not only bytes.
    written[pc::screen_columns] = (written[pc::screen_columns] & 0xFFFF) | 3u << 16;
    // The opposite case: the screen changes and the record does not. The cell no longer holds what
    // the source wrote, so index 2 must stop applying and 70h shows, background 7 with no
    // underline.
    screen.put(2, 2, 'b', 0x70);
    emulator.play(renderer.render(screen, {}));
    EXPECT_FALSE(cell(1).attrs.italic);
    EXPECT_EQ(cell(1).fg.rgb.blue, 30);
    EXPECT_EQ(cell(2).attrs.underline, 0u);
    EXPECT_EQ(cell(2).bg.indexed.idx, 7);

    // Drawn with a flood's lines where their leaving made the terminal's rows blank.
    std::vector<uint8_t> const leaving(screen.bytes().begin(), screen.bytes().end());
    std::vector<char32_t> const glyphs(pc::screen_rows * pc::screen_columns, 0);
    std::vector<pc::ScrollEvent> const screenful { { 1, 25, pc::screen_rows, true } };
    screen.fill_rows(1, pc::screen_rows, pc::blank, 0x07);
    // Records of the old text must go too, or a cell that happened to hold the same bytes again
    // would take on an old rendition.
    std::fill(written.begin(), written.end(), 0);
    write(1, 'x', 0x07, 2);
    write(2, 'y', 0x07, 2);
    write(3, 'z', 0x1E, 0);
    write(4, 'w', 0x07, 1);
    // The empty third list gives no records for the rows leaving; the renditions of the rows that
    // stay come from the source.
    emulator.play(renderer.render_scrolls(screenful, { leaving, glyphs, {} }, &screen));
    EXPECT_EQ(cell(1).chars[0], U'x');
    EXPECT_EQ(cell(2).attrs.underline, 1u);
    EXPECT_EQ(cell(2).bg.indexed.idx, 200);
    EXPECT_EQ(cell(3).chars[0], U'z');
    // 1Eh has PC foreground 14, which is 11 in the terminal's numbering.
    EXPECT_EQ(cell(3).fg.indexed.idx, 11);
    EXPECT_TRUE(cell(4).attrs.italic);
    // The letters were drawn along with the scroll. If render_scrolls did not note what it drew,
    // this frame would send them again.
    EXPECT_EQ(renderer.render(screen, {}).find_first_of("xyzw"), std::string::npos) << "nothing drawn twice";
}

// The monochrome adapter shows a source's styles and none of its colours, on a row drawn where
// the terminal showed blanks as on one drawn over what it showed.
TEST(RendererOnATerminal, MonochromeShowsTheSourcesStylesWithoutItsColours)
{
    pc::Screen screen;
    screen.fill_rows(1, pc::screen_rows, pc::blank, 0x07);
    host::Renderer renderer(screen, host::Palette::Monochrome);
    std::vector<uint32_t> written(pc::screen_rows * pc::screen_columns, 0);
    std::vector<host::Rendition> table(2);
    // Both colours are set besides the italics, so that each can be seen to be left out.
    table[1].foreground = host::Colour::of_rgb(200, 0, 0);
    table[1].background = host::Colour::index(4);
    table[1].set(host::Rendition::italic, true);
    renderer.set_rendition_source([&] { return host::CellRenditions { written, table, {}, pc::screen_columns }; });
    Emulator emulator;
    emulator.play(renderer.render(screen, {}));
    std::vector<uint8_t> leaving(pc::row_length_bytes);
    std::vector<uint32_t> leaving_written(pc::screen_columns);
    for (size_t column = 0; column < pc::screen_columns; ++column) {
        // Three letters with the rendition, then blanks without. All have attribute 14h, which in
        // colour would be red on blue, so the attribute's colours must be dropped as well as the
        // source's.
        leaving[column * 2] = column < 3 ? static_cast<uint8_t>('m') : pc::blank;
        leaving[column * 2 + 1] = 0x14;
        leaving_written[column] = leaving[column * 2] | 0x1400u | (column < 3 ? 1u << 16 : 0);
    }
    std::vector<char32_t> const glyphs(pc::screen_columns, 0);
    std::vector<pc::ScrollEvent> const scrolls { { 1, 25, 1, true } };
    // The scroll by one row leaves row 25 blank on the terminal, so these cells are drawn onto
    // blanks, while the leaving row is drawn over row 1 as it was shown.
    for (int column = 1; column <= 3; ++column) {
        screen.put(25, column, 'n', 0x14);
        written[24 * pc::screen_columns + static_cast<size_t>(column - 1)] = 'n' | 0x1400u | 1u << 16;
    }
    emulator.play(renderer.render_scrolls(scrolls, { leaving, glyphs, leaving_written }, &screen));
    VTermScreenCell cell;
    vterm_screen_get_cell(emulator.screen, { 24, 0 }, &cell);
    EXPECT_EQ(cell.chars[0], U'n');
    EXPECT_TRUE(cell.attrs.italic);
    // Default colours, neither those of 14h nor those of the source.
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
    ASSERT_EQ(emulator.scrollback_cells.size(), 1u);
    auto const& scrolled = emulator.scrollback_cells[0][0];
    EXPECT_EQ(scrolled.chars[0], U'm');
    EXPECT_TRUE(scrolled.attrs.italic);
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&scrolled.fg));
}

// Once the source gives its ids anew, an id the terminal's cells were drawn with may stand for
// another rendition under the same bytes: those cells are drawn again, and a row leaving for the
// scrollback goes there in its rendition of now.
TEST(RendererOnATerminal, CellsUnderAnIdGivenAnewShowItsRenditionOfNow)
{
    pc::Screen screen;
    screen.fill_rows(1, pc::screen_rows, pc::blank, 0x07);
    host::Renderer renderer(screen, host::Palette::Colour);
    std::vector<uint32_t> written(pc::screen_rows * pc::screen_columns, 0);
    std::vector<host::Rendition> table(2);
    table[1].foreground = host::Colour::of_rgb(200, 0, 0);
    // Returned with the renditions and raised each time the table is given a new meaning.
    uint32_t generation = 0;
    renderer.set_rendition_source([&] { return host::CellRenditions { written, table, {}, pc::screen_columns, generation }; });
    // Row 1 is there to leave for the scrollback and row 25 to be looked at after a frame. Both
    // use the same index.
    for (int row : { 1, 25 }) {
        screen.put(row, 1, 'q', 0x07);
        written[static_cast<size_t>(row - 1) * pc::screen_columns] = 'q' | 0x0700u | 1u << 16;
    }
    Emulator emulator;
    emulator.play(renderer.render(screen, {}));
    // Gives -1 for a colour that is not RGB, so a cell that fell back to its attribute cannot pass
    // for one with a red value.
    auto red = [](VTermScreenCell const& cell) { return VTERM_COLOR_IS_RGB(&cell.fg) ? cell.fg.rgb.red : -1; };
    VTermScreenCell cell;
    vterm_screen_get_cell(emulator.screen, { 0, 0 }, &cell);
    ASSERT_EQ(red(cell), 200);

    // Changed in place: the index, the byte and the attribute all stay the same, so only the
    // raised number tells the renderer that its cells are out of date.
    table[1].foreground = host::Colour::of_rgb(100, 0, 0);
    ++generation;
    emulator.play(renderer.render(screen, {}));
    vterm_screen_get_cell(emulator.screen, { 24, 0 }, &cell);
    EXPECT_EQ(red(cell), 100);

    std::vector<uint8_t> const leaving(screen.bytes().begin(), screen.bytes().begin() + pc::row_length_bytes);
    std::vector<uint32_t> const leaving_written(written.begin(), written.begin() + pc::screen_columns);
    std::vector<char32_t> const glyphs(pc::screen_columns, 0);
    // Changed again with no frame in between, so the terminal still shows 100 when the row leaves.
    // The scrollback must get 50, which means drawing the row again before it goes.
    table[1].foreground = host::Colour::of_rgb(50, 0, 0);
    ++generation;
    std::vector<pc::ScrollEvent> const scrolls { { 1, 25, 1, true } };
    emulator.play(renderer.render_scrolls(scrolls, { leaving, glyphs, leaving_written }, &screen));
    ASSERT_EQ(emulator.scrollback_cells.size(), 1u);
    EXPECT_EQ(red(emulator.scrollback_cells[0][0]), 50);
}

// A row a frame drew leaves for the scrollback as the rows leaving are shown there: a cell the
// PC wrote over since the emulator wrote it in 07h goes in the terminal's default colours, as
// the lines of the program's default pen do, not in the PC colours the screen showed it in.
TEST(RendererOnATerminal, ARowWrittenOverLeavesInTheColoursOfTheRowsLeaving)
{
    pc::Screen screen;
    screen.fill_rows(1, pc::screen_rows, pc::blank, 0x07);
    host::Renderer renderer(screen, host::Palette::Colour);
    std::vector<uint32_t> written(pc::screen_rows * pc::screen_columns, 0);
    std::vector<host::Rendition> table(2);
    table[1].foreground = host::Colour::of_rgb(200, 0, 0);
    renderer.set_rendition_source([&] { return host::CellRenditions { written, table, {}, pc::screen_columns }; });
    // All 80 cells, blanks included, are recorded with the red rendition. The letters run from 'b'
    // in column 1 to 'i' in column 8.
    for (int column = 1; column <= pc::screen_columns; ++column) {
        auto const character = static_cast<uint8_t>(column <= 8 ? 'a' + column : ' ');
        screen.put(1, column, character, 0x07);
        written[static_cast<size_t>(column - 1)] = character | 0x0700u | 1u << 16;
    }
    // Overwrites the 'g' on the screen only. The attribute is the same as before, so the character
    // alone tells that the record no longer applies.
    screen.put(1, 6, 'Z', 0x07);
    Emulator emulator;
    emulator.play(renderer.render(screen, {}));
    std::vector<uint8_t> const leaving(screen.bytes().begin(), screen.bytes().begin() + pc::row_length_bytes);
    std::vector<uint32_t> const leaving_written(written.begin(), written.begin() + pc::screen_columns);
    std::vector<char32_t> const glyphs(pc::screen_columns, 0);
    std::vector<pc::ScrollEvent> const scrolls { { 1, 25, 1, true } };
    emulator.play(renderer.render_scrolls(scrolls, { leaving, glyphs, leaving_written }, &screen));
    ASSERT_EQ(emulator.scrollback_cells.size(), 1u);
    auto const& cells = emulator.scrollback_cells[0];
    // The cells on both sides of the overwritten one keep their rendition, so only that cell falls
    // back. Index 5 counts from 0 and is column 6.
    EXPECT_TRUE(VTERM_COLOR_IS_RGB(&cells[4].fg));
    EXPECT_EQ(cells[5].chars[0], U'Z');
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&cells[5].fg));
    EXPECT_TRUE(VTERM_COLOR_IS_RGB(&cells[6].fg));
}

// A flood's rows that leave for the scrollback before a frame shows them go there in their own
// renditions, those on the screen and those past the first screenful alike; a row whose bytes
// were written over since goes in its attribute's colours.
TEST(RendererOnATerminal, ScrolledRowsReachTheScrollbackInTheirRenditions)
{
    pc::Screen screen;
    screen.fill_rows(1, pc::screen_rows, pc::blank, 0x07);
    host::Renderer renderer(screen, host::Palette::Colour);
    std::vector<uint32_t> written(pc::screen_rows * pc::screen_columns, 0);
    std::vector<host::Rendition> table(4); // 3: the default rendition
    table[1].foreground = host::Colour::of_rgb(10, 20, 30);
    table[2].set(host::Rendition::italic, true);
    renderer.set_rendition_source([&] { return host::CellRenditions { written, table, {}, pc::screen_columns }; });
    Emulator emulator;
    emulator.play(renderer.render(screen, {}));

    // 25 rows leave as the first screenful and 15 more after it, so both ways to the scrollback
    // are used.
    int const count = 40;
    std::vector<uint8_t> leaving(static_cast<size_t>(count) * pc::row_length_bytes);
    std::vector<uint32_t> leaving_written(static_cast<size_t>(count) * pc::screen_columns);
    for (size_t cell = 0; cell < leaving_written.size(); ++cell) {
        auto const line = cell / pc::screen_columns;
        leaving[cell * 2] = cell % pc::screen_columns < 3 ? static_cast<uint8_t>('a' + line % 26) : pc::blank;
        leaving[cell * 2 + 1] = 0x07;
        // The second cell of each row is coloured, the third italic, and the others have the
        // default rendition, blanks included.
        uint32_t const id = cell % pc::screen_columns == 1 ? 1 : cell % pc::screen_columns == 2 ? 2 : 3;
        leaving_written[cell] = leaving[cell * 2] | uint32_t { leaving[cell * 2 + 1] } << 8 | id << 16;
    }
    // Each cell takes two bytes, so offset 5 is the attribute of the third cell. The record keeps
    // 07h, and the mismatch is what cancels the italics there.
    leaving[30 * pc::row_length_bytes + 5] = 0x1E; // line 30's third cell: written over by the PC
    std::vector<char32_t> const glyphs(leaving_written.size(), 0);
    std::vector<pc::ScrollEvent> const scrolls { { 1, 25, count, true } };
    emulator.play(renderer.render_scrolls(scrolls, { leaving, glyphs, leaving_written }, &screen));
    ASSERT_EQ(emulator.scrollback_cells.size(), static_cast<size_t>(count));
    // The first and the last row of the first screenful, the first row past it and the last of
    // all. The letter names the row: row 25 has 'z' and row 39 has 'n'.
    for (size_t line : { size_t { 0 }, size_t { 24 }, size_t { 25 }, size_t { 39 } }) {
        auto const& cells = emulator.scrollback_cells[line];
        EXPECT_EQ(cells[0].chars[0], static_cast<uint32_t>('a' + line % 26)) << line;
        EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&cells[0].fg)) << line;
        EXPECT_TRUE(VTERM_COLOR_IS_RGB(&cells[1].fg)) << line;
        EXPECT_EQ(cells[1].fg.rgb.blue, 30) << line;
        EXPECT_TRUE(cells[2].attrs.italic) << line;
    }
    auto const& written_over = emulator.scrollback_cells[30];
    EXPECT_FALSE(written_over[2].attrs.italic);
    // The attribute 1Eh decides now: PC colour 14, the terminal's 11.
    EXPECT_EQ(written_over[2].fg.indexed.idx, 11);
}

// A row leaving the screen with the cells and characters the terminal shows on it, but in the
// default rendition where the terminal shows another, is drawn again for the scrollback: at the
// start of the row and past the first cells alike.
TEST(RendererOnATerminal, ScrolledRowsInOtherRenditionsThanShownAreDrawnAgain)
{
    // Counted from 0: near the start of the row, in the middle of the text, and on the 'z' in
    // column 79, which stands alone after a run of blanks. A comparison that stopped early or
    // skipped past the blanks would miss one of them.
    for (int italic_column : { 3, 40, 78 }) {
        pc::Screen screen;
        screen.fill_rows(1, pc::screen_rows, pc::blank, 0x07);
        for (int column = 1; column <= 60; ++column)
            screen.put(1, column, static_cast<uint8_t>('a' + column % 26), 0x07);
        screen.put(1, 79, 'z', 0x07);
        host::Renderer renderer(screen, host::Palette::Colour);
        std::vector<uint32_t> written(pc::screen_rows * pc::screen_columns, 0);
        std::vector<host::Rendition> table(3); // 1: the default rendition
        table[2].set(host::Rendition::italic, true);
        // Every cell is recorded as it stands with index 1, the default rendition, so no cell
        // counts as written over.
        for (size_t cell = 0; cell < written.size(); ++cell)
            written[cell] = screen.bytes()[cell * 2] | uint32_t { screen.bytes()[cell * 2 + 1] } << 8 | 1u << 16;
        // Replaces the index and keeps the bytes, which makes this the one italic cell on the
        // terminal.
        written[static_cast<size_t>(italic_column)] = (written[static_cast<size_t>(italic_column)] & 0xFFFF) | 2u << 16;
        renderer.set_rendition_source([&] { return host::CellRenditions { written, table, {}, pc::screen_columns }; });
        // The same list feeds the glyph source for row 0 and the scroll below, so the lambda in
        // column 11 is the same in both and cannot be the reason for drawing the row again.
        std::vector<char32_t> row_glyphs(pc::screen_columns, 0);
        row_glyphs[10] = U'\u03BB';
        renderer.set_glyph_source([&](int row, int column) -> std::optional<char32_t> {
            if (row != 0 || row_glyphs[static_cast<size_t>(column)] == 0)
                return std::nullopt;
            return row_glyphs[static_cast<size_t>(column)];
        });
        Emulator emulator;
        emulator.play(renderer.render(screen, {}));

        // The first row leaves as it is, but in the default rendition throughout.
        std::vector<uint8_t> const leaving(screen.bytes().begin(), screen.bytes().begin() + pc::row_length_bytes);
        std::vector<uint32_t> leaving_written(written.begin(), written.begin() + pc::screen_columns);
        // The one difference between the row as shown and the row as it leaves. Bytes and
        // characters are equal, so a renderer that compared only those would let the italic cell
        // scroll away as it is.
        leaving_written[static_cast<size_t>(italic_column)] = (leaving_written[static_cast<size_t>(italic_column)] & 0xFFFF) | 1u << 16;
        std::vector<pc::ScrollEvent> const scrolls { { 1, 25, 1, true } };
        emulator.play(renderer.render_scrolls(scrolls, { leaving, row_glyphs, leaving_written }, &screen));
        ASSERT_EQ(emulator.scrollback_cells.size(), 1u);
        auto const& cells = emulator.scrollback_cells[0];
        // The row drawn again still has its character from beyond the cell bytes, not the byte
        // underneath.
        EXPECT_EQ(cells[10].chars[0], U'\u03BB');
        EXPECT_FALSE(cells[static_cast<size_t>(italic_column)].attrs.italic) << italic_column;
    }
}
