/*
 * Drives the pop-up lookup window of a resident program on a simulated PC and compares what it
 * leaves in video memory with the expected cells. A test builds a database file, starts the
 * program through `Window`, and queues the hot key, timer tick and keystrokes as a script. Checks
 * given to `board.then` take their place in that script, and `run()` plays it, so a check sees the
 * screen as it stands between two keys. Queueing order is therefore the order of events. Most
 * tests end by closing the window and comparing the screen with the copy taken before it opened.
 */
#include "zendaro_fixture.h"

#include "pc/cp437.h"

#include <gtest/gtest.h>

#include <array>

using namespace zendaro_test;

namespace {

// Just the three fields that the tests search by or vary; `database` fills in the other seven of a
// record.
struct Record {
    std::string company, last_name, first_name;
};

// Builds a file of a count line and ten lines per record. A negative `count` means the true number
// of records, so a count that disagrees with the contents can be given here, but a negative one
// has to be written by hand.
std::string database(std::vector<Record> const& records, int count = -1)
{
    std::string file = " " + std::to_string(count < 0 ? static_cast<int>(records.size()) : count) + " \r\n";
    for (auto const& r : records) {
        file += r.company + "\r\n" + r.last_name + "\r\n" + r.first_name + "\r\n";
        // Fills fields 4 to 10 with "F4" to "F10", bringing each record to ten lines; a record of
        // any other length would shift the ones after it.
        for (int i = 0; i < 7; ++i)
            file += "F" + std::to_string(i + 4) + "\r\n";
    }
    return file;
}

// zendaro resident over a screen of varied cells; the window drives the real lookup.
struct Window : ZendaroPc {
    // The file has to exist before the program starts, and `before` is taken last, once the screen
    // has its final pattern. EXPECT is used because the fatal gtest assertions cannot be used in a
    // constructor.
    explicit Window(std::string const& content = database({}), std::string const& name = "BOOK.DAT")
    {
        // A bare name such as BOOK.DAT has an empty parent path and needs no folder.
        if (auto folder = std::filesystem::path(name).parent_path(); !folder.empty())
            std::filesystem::create_directories(path(folder));
        write_file(name, content);
        fill_screen();
        EXPECT_TRUE(start(path(name)).resident());
        // The start-up wrote the banner; cover it again so every saved cell is distinct.
        fill_screen();
        before = screen_bytes();
    }

    void fill_screen()
    {
        auto video = machine.memory().bytes(0xB800, 0, 4000);
        // Cell n gets character 21h + n % 90 and attribute n % 251. The two cycles coincide again
        // only after 90 * 251 = 22590 cells, so no two of the 2000 cells are alike and a cell put
        // back in the wrong place shows up. Characters run from 21h to 7Ah, never a blank.
        for (size_t i = 0; i < 4000; i += 2) {
            video[i] = static_cast<uint8_t>(0x21 + (i / 2) % 90);
            video[i + 1] = static_cast<uint8_t>(i / 2 % 251);
        }
    }
    std::vector<uint8_t> screen_bytes() const
    {
        // 80 columns by 25 rows at two bytes a cell make 4000 bytes. The result is a copy, so
        // later writes to video memory leave it unchanged.
        auto video = machine.memory().bytes(0xB800, 0, 4000);
        return { video.begin(), video.end() };
    }
    uint16_t cursor() const { return machine.memory().word(bios_data_segment, bda::cursor_positions); }

    // The tick is queued, not delivered, so the window comes up during the next `run()`; keys and
    // checks queued after this call meet it open.
    void open() { hot_key(); board.tick(); }
    void key(char c) { type(std::string(1, c)); }
    // The counters' cells and the value column's first row as they stand.
    std::string total() const { return screen_text(17, 34, 5); }
    std::string current() const { return screen_text(17, 41, 7); }
    std::string company() const { return screen_text(6, 14, 34); }
    std::string last() const { return screen_text(7, 14, 34); }

    // The screen as the program must leave it after every closing, attributes included.
    std::vector<uint8_t> before;
};

// A value as its row should show it: blanks fill the 34 cells from column 14 to 47, so a
// comparison also catches remains of a longer value. Longer text is cut.
std::string padded(std::string text, size_t width = 34)
{
    text.resize(width, ' ');
    return text;
}

// The screen's characters as the glyphs they show.
std::string shown(Window const& w, int row, int column, int length)
{
    // Screen text holds one code page byte per cell while the expected rows are UTF-8, where a
    // border glyph takes several bytes. `length` therefore counts cells, not bytes of the result.
    return pc::cp437_to_utf8(w.screen_text(row, column, length));
}

// Entry 0 is screen row 3, so row r is entry r - 3: the company line on row 6 is entry 3 and the
// counter line on row 17 is entry 14. The 47 glyphs cover columns 2 to 48.
std::array<std::string_view, 16> const initial_window {
    "╒═════════════════════════════════════════════╕",
    "│            ZENDARO! v1.0 -                  │",
    "╞═════════════════════════════════════════════╡",
    "│ Company.: READY FOR SEARCH                  │",
    "│ Last....:                                   │",
    "│ First...:                                   │",
    "│ Address1:                                   │",
    "│ Address2:                                   │",
    "│ City....:                                   │",
    "│ State...:                                   │",
    "│ ZIP.....:                                   │",
    "│ Phone...:                                   │",
    "│ FAX.....:                                   │",
    "╞═════════════════════════════════════════════╡",
    "│ [C]o [L]ast [N]ext [E]xit   T:     C:       │",
    "╘═════════════════════════════════════════════╛",
};

} // namespace

TEST(LookupWindow, TheInitialWindowAndExitPutEveryCellBack)
{
    Window w;
    auto const cursor = w.cursor();
    w.open();
    // Runs after the tick has been handed out and before the 'n' is, when the window is drawn and
    // waits for its first key. The lambda holds references, so what it captures must live until
    // `run()` returns.
    w.board.then([&] {
        for (int row = 3; row <= 18; ++row) {
            // Rows and columns count from 1. The attribute of row 3, column 2 lies at 2 * 160 + 1
            // * 2 + 1 = 323.
            EXPECT_EQ(shown(w, row, 2, 47), initial_window[static_cast<size_t>(row - 3)]) << "row " << row;
            for (int column = 2; column <= 48; ++column)
                ASSERT_EQ(w.machine.memory().byte(0xB800, static_cast<uint16_t>((row - 1) * 160 + (column - 1) * 2 + 1)), 0x70);
        }
        auto now = w.screen_bytes();
        for (int column = 1; column <= 80; ++column) // row 2 and column 49 are saved but never written
            EXPECT_EQ(now[static_cast<size_t>(160 + (column - 1) * 2)], w.before[static_cast<size_t>(160 + (column - 1) * 2)]);
        // Offset 17 * 160 + 48 * 2 is row 18, column 49, the cell just right of the bottom corner.
        EXPECT_EQ(now[17 * 160 + 48 * 2], w.before[17 * 160 + 48 * 2]);
    });
    w.key('n'); // nothing in the initial state
    w.key('E');
    w.run();
    EXPECT_EQ(w.screen_bytes(), w.before);
    EXPECT_EQ(w.cursor(), cursor);
}

TEST(LookupWindow, CompanySearchShowsTheMatchesInFileOrder)
{
    // The search compares the start of the name and ignores case: "aBc" takes records 1 and 3,
    // passes over XYZ, and stops short of AB CORP, whose third character is a blank.
    Window w(database({ { "abc trading", "ONE", "A" }, { "XYZ", "TWO", "B" }, { "ABCD LTD", "THREE", "C" },
        { "AB CORP", "FOUR", "D" }, { "AB", "FIVE", "E" } }));
    w.open();
    w.key('c');
    w.type("aBc");
    w.enter();
    w.board.then([&] {
        EXPECT_EQ(w.company(), padded("abc trading"));
        EXPECT_EQ(w.last(), padded("ONE"));
        EXPECT_EQ(w.total().substr(0, 1), "5");
        EXPECT_EQ(w.current().substr(0, 1), "1");
    });
    w.key('x'); // ignored at a match
    w.key('N');
    w.board.then([&] {
        EXPECT_EQ(w.company(), padded("ABCD LTD"));
        // The counter gives the position in the file, not the number of matches: the second match
        // is record 3. Only the first digit is compared.
        EXPECT_EQ(w.current().substr(0, 1), "3");
    });
    w.key('n');
    // No more matches: the initial window, counters blank.
    w.board.then([&] {
        EXPECT_EQ(shown(w, 6, 2, 47), initial_window[3]);
        EXPECT_EQ(w.total(), "     ");
        EXPECT_EQ(w.current(), "       ");
    });
    // Two letters and ENTER search for "AB ": AB CORP only.
    w.key('C');
    w.type("ab");
    w.enter();
    w.board.then([&] { EXPECT_EQ(w.company(), padded("AB CORP")); });
    w.key('N');
    w.board.then([&] { EXPECT_EQ(w.company(), padded("READY FOR SEARCH")); });
    // ESC searches as ENTER does, here by last name.
    w.key('L');
    w.type("thr");
    w.board.press(scan::escape);
    w.board.then([&] { EXPECT_EQ(w.last(), padded("THREE")); });
    w.key('e');
    w.run();
    EXPECT_EQ(w.screen_bytes(), w.before);
}

TEST(LookupWindow, CountersAreWrittenWithoutClearing)
{
    // Records 1 to 11 are fillers, number 12 is LAST ONE and number 13 lies past the stated count
    // of 12. The match thus falls on a two-digit record number, which is needed to show what stays
    // behind when a shorter number is written over it.
    std::vector<Record> records(12, { "NOPE", "X", "Y" });
    records[11] = { "LAST ONE", "Z", "Z" };
    records.push_back({ "LAST TWO", "Z", "Z" });
    Window w(database(records, 12));
    w.open();
    w.key('C');
    w.type("LAS");
    w.enter();
    w.board.then([&] {
        EXPECT_EQ(w.total(), "12   ");
        EXPECT_EQ(w.current(), "12     ");
    });
    // A new search from the match: record 1 over the 12, which reads 12 until the count reaches 10.
    w.key('c');
    w.type("ZZZ");
    // Queued before ENTER, so it sees the counter while the letters are in the field and no scan
    // has begun.
    w.board.then([&] { EXPECT_EQ(w.current(), "12     ") << "the search field is being edited"; });
    w.enter();
    w.board.then([&] { EXPECT_EQ(w.total(), "     ") << "no match among the 12: the initial window"; });
    w.key('E');
    w.run();
    EXPECT_EQ(w.screen_bytes(), w.before);
}

TEST(LookupWindow, FilesThatGiveNoScan)
{
    struct Case {
        char const* name;
        std::function<void(Window&)> prepare;
    };
    // Each case spoils the file after the program has gone resident with a good one, so the search
    // itself has to cope with what it finds.
    std::vector<Case> const cases {
        { "count of 0", [](Window& w) { w.write_file("BOOK.DAT", database({ { "ABC", "A", "B" } }, 0)); } },
        { "no file", [](Window& w) { std::filesystem::remove(w.path("BOOK.DAT")); } },
        { "unreadable", [](Window& w) {
             std::filesystem::remove(w.path("BOOK.DAT"));
             std::filesystem::create_directory(w.path("BOOK.DAT"));
         } },
        { "negative count", [](Window& w) { w.write_file("BOOK.DAT", " -3 \r\nABC\r\n"); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Window w(database({ { "ABC", "A", "B" } }));
        c.prepare(w);
        w.open();
        w.key('C');
        w.type("ABC");
        w.enter();
        // A blank record counter tells a scan that never began from one that read ABC and rejected
        // it; the company line alone would look the same.
        w.board.then([&] {
            EXPECT_EQ(w.company(), padded("READY FOR SEARCH"));
            EXPECT_EQ(w.current(), "       ") << "no record read";
        });
        w.key('E');
        w.run();
        EXPECT_EQ(w.screen_bytes(), w.before);
    }
}

TEST(LookupWindow, ShortFilesCountToTheirCountAndEnd)
{
    // The file holds one record while its count line promises 4 or 32767. The real record must
    // still be found, and the next search must come back at the end of the file.
    for (int count : { 4, 32767 }) {
        SCOPED_TRACE(count);
        Window w(database({ { "ABC", "A", "B" } }, count));
        w.open();
        w.key('C');
        w.type("ABC");
        w.enter();
        w.board.then([&] { EXPECT_EQ(w.current().substr(0, 1), "1"); });
        w.key('N');
        w.board.then([&] { EXPECT_EQ(w.company(), padded("READY FOR SEARCH")) << "the scan ended"; });
        w.key('E');
        w.run();
    }
}

TEST(LookupWindow, LongValuesStopAtTheValueColumn)
{
    // The company is 43 characters long, of which "ABC" and 31 W's fit. The last name is read over
    // 35 cells, so the last of them is the border in column 48.
    std::string const forty(40, 'W');
    Window w(database({ { "ABC" + forty, forty, "B" } }));
    w.open();
    w.key('C');
    w.type("ABC");
    w.enter();
    w.board.then([&] {
        EXPECT_EQ(w.company(), ("ABC" + forty).substr(0, 34));
        EXPECT_EQ(shown(w, 7, 14, 35), forty.substr(0, 34) + "│") << "the border stays";
    });
    w.key('E');
    w.run();
    EXPECT_EQ(w.screen_bytes(), w.before);
}

TEST(LookupWindow, ExitAtAMatchAndTheNextPopUpStartsAfresh)
{
    Window w(database({ { "ABC", "A", "B" } }));
    w.open();
    w.key('C');
    w.type("ABC");
    w.enter();
    w.key('E'); // at the match: closes at once
    w.run();
    EXPECT_EQ(w.screen_bytes(), w.before);
    // The second opening uses the same program and the same `before`, which still holds because
    // the first closing put the screen back. A match or counter kept from the first time would
    // show here.
    w.open();
    w.board.then([&] {
        EXPECT_EQ(w.company(), padded("READY FOR SEARCH"));
        EXPECT_EQ(w.total(), "     ");
    });
    w.key('E');
    w.run();
    EXPECT_EQ(w.screen_bytes(), w.before);
}

TEST(LookupWindow, TypedAheadKeysReachTheProgramAfterExit)
{
    for (bool idle_path : { false, true }) {
        SCOPED_TRACE(idle_path ? "idle path" : "timer path");
        Window w(database({ { "ABC", "A", "B" } }));
        w.type("ls"); // typed ahead, not yet read by the program
        w.run();
        w.hot_key();
        w.run();
        if (idle_path) {
            // With the in-DOS flag set, the window is opened from the DOS idle interrupt 28h
            // instead of the tick. The 'E' is queued first because the window reads it inside the
            // `interrupt` call; with an empty script the board would halt the machine.
            w.dos.set_in_dos(1);
            w.key('E');
            Registers call = w.shell;
            w.machine.interrupt(0x28, call);
        } else {
            w.board.tick();
            w.key('E');
            w.run();
        }
        // Both keys are still in the BIOS buffer in typing order, scan code in the high byte:
        // 266Ch is 'l' and 1F73h is 's'. The 'E' that closed the window is not among them.
        EXPECT_EQ(w.ring(), (std::vector<uint16_t> { 0x266C, 0x1F73 }));
        EXPECT_EQ(w.screen_bytes(), w.before);
    }
}

// Lines far longer than the value column, in a file that another program wrote: each keeps the
// characters the window shows, and every field and record after it is read where it lies,
// whatever the length of the database name and whatever the window searched before.
TEST(LookupWindow, LinesLongerThanTheStoreKeepTheirRecordsInPlace)
{
    struct Case {
        size_t company_length;
        size_t city_length;
    };
    // City is the sixth line of the record, so a second long line follows after four short ones.
    // Length 0 makes it an empty line, which must still count as a field.
    constexpr Case cases[] = { { 300, 300 }, { 418, 40 }, { 420, 420 }, { 424, 0 }, { 600, 35 }, { 2000, 2000 } };
    for (auto const& c : cases) {
        for (size_t name_length : { size_t { 0 }, size_t { 114 }, size_t { 125 } }) {
            for (bool first_search : { true, false }) {
                SCOPED_TRACE(std::to_string(c.company_length) + "-character company, "
                    + std::to_string(c.city_length) + "-character city, name of " + std::to_string(name_length)
                    + (first_search ? ", first search" : ", after another search"));
                std::string const company = "LONG" + std::string(c.company_length - 4, 'Q');
                std::string const city = std::string(c.city_length, 'C');
                // Every field that is checked has its own text, so a piece of a long line taken
                // for the next field would show as a wrong value.
                std::string const file = " 2 \r\n" + company + "\r\nLASTONE\r\nF1\r\nA1\r\nA2\r\n" + city
                    + "\r\nST\r\nZIP\r\nPH\r\nFX\r\nNEXT CORP\r\nLASTTWO\r\nF2\r\nB1\r\nB2\r\nCITY2\r\nS2\r\nZ2\r\nP2\r\nX2\r\n";
                // The database in a folder whose name makes the whole name as long as asked.
                std::string name = "BOOK.DAT";
                if (name_length != 0) {
                    size_t const scratch = (std::filesystem::temp_directory_path() / "scratch-XXXXXX/").string().size();
                    // With a scratch path of 20 characters and 114 asked for, the folder gets 114
                    // - 20 - 8 - 1 = 85 letters. The temp path must be short enough for this
                    // unsigned subtraction not to go below zero.
                    name = std::string(name_length - scratch - name.size() - 1, 'd') + "/" + name;
                }
                Window w(file, name);
                ASSERT_TRUE(name_length == 0 || w.path(name).size() == name_length);
                w.open();
                // No last name begins with NON, so this search reads through both records and
                // returns to the initial window, leaving whatever it stored behind for the next
                // one.
                if (!first_search) {
                    w.key('L');
                    w.type("NON");
                    w.enter();
                }
                w.key('C');
                w.type("NEX");
                w.enter();
                // Reaching record 2 means having passed both long lines. X2 is its tenth and last
                // field, so the fields between were counted correctly too.
                w.board.then([&] {
                    EXPECT_EQ(w.company(), padded("NEXT CORP"));
                    EXPECT_EQ(w.last(), padded("LASTTWO"));
                    EXPECT_EQ(w.screen_text(15, 14, 34), padded("X2"));
                    EXPECT_EQ(w.current(), "2      ");
                });
                w.key('C');
                w.type("lon");
                w.enter();
                w.board.then([&] {
                    EXPECT_EQ(w.company(), company.substr(0, 34));
                    EXPECT_EQ(w.last(), padded("LASTONE"));
                    EXPECT_EQ(w.screen_text(11, 14, 34), padded(city.substr(0, 34)));
                    // Reads one cell past the value, where B3h is the border glyph, to show that
                    // the long city on the row above did not spill into this one.
                    EXPECT_EQ(w.screen_text(12, 14, 35), padded("ST") + "\xB3");
                    EXPECT_EQ(w.current(), "1      ");
                });
                w.key('N');
                w.board.then([&] { EXPECT_EQ(w.company(), padded("READY FOR SEARCH")); });
                // LASTONE and LASTTWO both match, so 'n' has to carry on from the record with the
                // long lines to the one after it.
                w.key('L');
                w.type("LAS");
                w.enter();
                w.board.then([&] { EXPECT_EQ(w.last(), padded("LASTONE")); });
                w.key('n');
                w.board.then([&] {
                    EXPECT_EQ(w.company(), padded("NEXT CORP"));
                    EXPECT_EQ(w.current(), "2      ");
                });
                w.key('E');
                w.run();
                EXPECT_EQ(w.screen_bytes(), w.before);
            }
        }
    }
}
// With the longest database name and every field of a record too long, the store cannot hold
// 34 characters of each: the first fields keep that many, every later one at least what the
// manager would store in it, and the search goes on as ever.
TEST(LookupWindow, ARecordOfLongLinesUnderTheLongestNameKeepsEachFieldsEntryLength)
{
    size_t const scratch = (std::filesystem::temp_directory_path() / "scratch-XXXXXX/").string().size();
    // "/BOOK.DAT" takes 9 characters, which makes the full path 125 long.
    std::string const name = std::string(125 - scratch - 9, 'd') + "/BOOK.DAT";
    std::string file = " 2 \r\n";
    for (char first = 'A'; first <= 'J'; ++first)
        file += first + std::string(99, 'x') + "\r\n";
    file += "NEXT CORP\r\nLASTTWO\r\nF2\r\nB1\r\nB2\r\nCITY2\r\nS2\r\nZ2\r\nP2\r\nX2\r\n";
    Window w(file, name);
    w.open();
    w.key('C');
    w.type("axx");
    w.enter();
    w.board.then([&] {
        // Lower bounds for the ten fields in file order. They add up to 183 characters, against
        // 340 if every field kept 34.
        constexpr size_t entry_limits[] = { 30, 15, 15, 30, 30, 15, 2, 10, 18, 18 };
        for (int field = 0; field < 10; ++field) {
            auto const value = w.screen_text(6 + field, 14, 34);
            // Counts the characters up to the last one that is not blank; the file's long lines
            // contain no blanks, so this is how much of the line was kept.
            auto const kept = value.find_last_not_of(' ') + 1;
            EXPECT_GE(kept, entry_limits[field]) << "field " << field;
            // What was kept must be an unbroken start of the field's own line: field 6 begins with
            // 'G', then x's, then blanks to the end of the row. Text from a neighbouring field
            // would break the pattern.
            EXPECT_EQ(value, padded(static_cast<char>('A' + field) + std::string(kept - 1, 'x'))) << "field " << field;
        }
        EXPECT_EQ(w.company(), "A" + std::string(33, 'x'));
        EXPECT_EQ(w.current(), "1      ");
    });
    w.key('N');
    // NEXT CORP does not begin with AXX, so the scan ends, and the whole bottom line is compared
    // to show both counters blank again.
    w.board.then([&] { EXPECT_EQ(shown(w, 17, 2, 47), initial_window[14]); });
    w.key('C');
    w.type("NEX");
    w.enter();
    w.board.then([&] {
        EXPECT_EQ(w.company(), padded("NEXT CORP"));
        EXPECT_EQ(w.screen_text(15, 14, 34), padded("X2"));
        EXPECT_EQ(w.current(), "2      ");
    });
    w.key('E');
    w.run();
    EXPECT_EQ(w.screen_bytes(), w.before);
}
