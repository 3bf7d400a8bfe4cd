/*
 * Drives the address manager's print command with scripted keys and compares what reaches the
 * printer port byte for byte. The tests write a database file, queue the keys ahead of time and
 * then call run(), which works through them until x leaves the menu. Screens taken with
 * screen_when_waiting() are requested between keystrokes but read after run() has returned. The
 * expected listings are built by hand from the shared header, so a change of one blank in the
 * layout fails here.
 */
#include "manager_fixture.h"

namespace {

using testing_support::ManagerTest;
using testing_support::record_lines;

using PrintListing = ManagerTest;

// Stands before the records in each expected listing, and alone when the database has none. It
// holds five line ends, a number the progress mark test counts on.
std::string const header
    = "     --------------------------------------------------------------------------\r\n"
      "                       >>> ADDRESS DATABASE LISTING <<<\r\n"
      "     --------------------------------------------------------------------------\r\n"
      "     COMPANY NAME                   | LAST NAME, FIRST NAME\r\n"
      "     --------------------------------------------------------------------------\r\n";

TEST_F(PrintListing, ListingBytesForNoneOneAndFiveRecords)
{
    struct Case {
        std::string file;
        std::string listing;
    };
    // The first line of the file carries the record count, so it has to agree with the five
    // records the loop appends.
    std::string five_file = " 5 \r\n";
    std::string five_lines;
    for (char n = '1'; n <= '5'; ++n) {
        five_file += record_lines(std::string("CO") + n, std::string("LAST") + n, std::string("FIRST") + n);
        // Five blanks, three characters of company and 28 blanks make 36, which puts the bar in
        // column 37.
        five_lines
            += std::string("     CO") + n + std::string(28, ' ') + "| LAST" + n + ", FIRST" + n + "\r\n";
    }
    // The form feed \x0C closes the listing even when there are no records. For ACME the padding
    // is 27, since 5 + 4 + 27 is again 36.
    Case const cases[] = {
        { " 0 \r\n", header + "\x0C" },
        { " 1 \r\n" + record_lines("ACME", "SMITH", "JOHN"),
            header + "     ACME" + std::string(27, ' ') + "| SMITH, JOHN\r\n\x0C" },
        { five_file, header + five_lines + "\x0C" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file.substr(0, 3));
        write_database(c.file);
        // The port belongs to the fixture and keeps its bytes between cases; without this the
        // second case would also see the first listing.
        port.clear_bytes();
        address::Manager fresh(console, file, printer, database_name());
        keys.type("p\r").type("y\r").type("x\r");
        EXPECT_EQ(fresh.run(), 0);
        EXPECT_EQ(port.bytes(), c.listing);
    }
}

TEST_F(PrintListing, FieldWidthsPlaceTheBar)
{
    // These fill the columns exactly: 5 + 30 + 1 puts the bar at column 37, and 5 + 30 + 3 + 15 +
    // 2 + 15 gives the 70 characters checked below.
    auto const company30 = std::string(30, 'C');
    auto const name15 = std::string(15, 'L');
    // Five blanks and 33 characters end at column 38, already past the place of the bar.
    auto const long_company = std::string(33, 'Q');
    write_database(" 3 \r\n" + record_lines(company30, name15, std::string(15, 'F')) + record_lines("")
        + record_lines(long_company, "X", "Y"));
    keys.type("p\r").type("Y\r").type("x\r");
    EXPECT_EQ(run(), 0);

    auto const full = "     " + company30 + " | " + name15 + ", " + std::string(15, 'F');
    EXPECT_EQ(full.size(), 70u);
    // find() counts from zero, so 36 means column 37.
    EXPECT_EQ(full.find('|'), 36u);
    auto const empty = std::string(36, ' ') + "| , ";
    // Past column 37 the bar part goes to column 37 of the next line.
    auto const pushed = "     " + long_company + "\r\n" + std::string(36, ' ') + "| X, Y";
    EXPECT_EQ(port.bytes(), header + full + "\r\n" + empty + "\r\n" + pushed + "\r\n\x0C");
}

// The mark for each record stands at row 12, column 16 before its line is sent.
TEST_F(PrintListing, ProgressMarkTurnsOnePerRecord)
{
    std::string bytes = " 5 \r\n";
    for (int n = 0; n < 5; ++n)
        bytes += record_lines("CO");
    write_database(bytes);
    std::vector<int> marks;
    size_t line_ends_seen = 0;
    // Samples the screen from inside the port's write, the moment at which the mark for the
    // current record is showing. The sixth line feed is the first one that belongs to a record.
    port.on_write = [&](uint8_t byte) {
        if (byte != '\n')
            return;
        // The header has five lines; each record line ends after its mark was shown.
        if (++line_ends_seen > 5)
            marks.push_back(screen.character(12, 16));
    };
    keys.type("p\r").type("y\r");
    auto const& menu = screen_when_waiting();
    keys.type("x\r");
    EXPECT_EQ(run(), 0);

    // The mark has four shapes; the fifth record is there to show that the cycle starts over at
    // 250.
    EXPECT_EQ(marks, (std::vector<int> { 250, 249, 254, 219, 250 }));
    EXPECT_EQ(menu.screen.text(16, 25, 12), "Your Choice:");
}

TEST_F(PrintListing, PrintScreenAndAnswersOtherThanYesPrintNothing)
{
    write_database(" 1 \r\n" + record_lines("ACME"));
    keys.type("p\r");
    auto const& question = screen_when_waiting();
    // Three visits to the question, answered N, nothing and YES. The last shows that the whole
    // answer must be y, not just its first letter.
    keys.type("N\r").type("p\r").type("\r").type("p\r").type("YES\r").type("x\r");
    EXPECT_EQ(run(), 0);

    EXPECT_EQ(question.screen.text(3, 20, 43), "P R I N T   D A T A B A S E   L I S T I N G");
    EXPECT_EQ(question.screen.text(6, 4, 70),
        "This option will print the entire contents of your address database to");
    EXPECT_EQ(question.screen.text(7, 4, 71),
        "LPT1.  Turn your printer on now, align the paper, and hit <<< ENTER >>>");
    EXPECT_EQ(question.screen.text(8, 1, 17), "   to continue...");
    EXPECT_EQ(question.screen.text(10, 1, 33), "   ARE YOU READY TO PRINT (Y/N): ");
    // The prompt fills columns 1 to 33, so typing starts in column 34.
    EXPECT_EQ(question.screen.cursor_column(), 34);
    // A refusal must leave the port unopened, not merely unwritten.
    EXPECT_EQ(port.opens(), 0);
    EXPECT_EQ(port.bytes(), "");
}

} // namespace
