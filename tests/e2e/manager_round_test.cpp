// One whole session as a new user has it from the README: the sample database, two new
// addresses, a correction, a printed listing, and the correction still there in the next run.

#include "manager_session.h"
#include "support/scratch_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using e2e::Terminal;
using namespace testing_support;

// One manager run adds two records to a copy of the sample database, edits the first of them and
// prints everything; a second run then looks the edit up again. The steps depend on one another:
// record numbers, the final count and the listing's length all follow from the 25 records at the
// start. Keys go in lower case while the expected screens and files are in upper case, so the
// conversion is tested along the way.
constexpr std::string_view add_prompt = "[A]DD RECORD, [R]EDO THIS RECORD, [E]XIT TO MAIN MENU: ";
constexpr std::string_view correct_prompt = "IS THIS RECORD CORRECT (Y/N): ";

// The record lines of a database file, without its count line.
std::string record_lines(std::string const& database)
{
    // For " 25 \r\n" the line break is found at 4 and the copy starts at 6. The text must contain
    // a count line.
    return database.substr(database.find("\r\n") + 2);
}

size_t count_of(std::string const& text, std::string_view part)
{
    size_t count = 0;
    // Matches do not overlap, because the search resumes after the whole part; the part must
    // therefore not be empty, or the search would never advance.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST(ManagerRound, SampleDatabaseAddFindCorrectPrintAndFindAgain)
{
    ScratchDirectory directory;
    auto const sample = file_bytes(std::filesystem::path(PROJECT_SOURCE_DIR) / "data" / "sample.dat");
    ASSERT_TRUE(sample.starts_with(" 25 \r\n"));
    put_file(directory / "book.dat", sample);
    // The relative printer name is resolved in the manager's working directory, which is why the
    // listing is later read from the scratch directory.
    auto t = start_manager(directory.path(), { "book.dat" }, "listing.txt");
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
    EXPECT_EQ(t.text(24, 1, 20), " DATABASE: BOOK.DAT ");

    t.type("a\r");
    ASSERT_TRUE(t.wait_for_text(5, 1, "ENTER INFORMATION FOR RECORD 26 ")) << t.screen_text();
    ASSERT_TRUE(enter_fields(t,
        { "zimmer & daughters", "zimmerman", "ruth", "5 elm st", "", "salem", "ma", "01970", "(978) 555-0123",
            "" }))
        << t.screen_text();
    ASSERT_TRUE(wait_for_prompt(t, 18, add_prompt)) << t.screen_text();
    // The first answer adds the record and the second asks for another; answering n after the next
    // record returns to the main menu.
    t.type("a\ry\r");
    ASSERT_TRUE(t.wait_for_text(5, 1, "ENTER INFORMATION FOR RECORD 27 ")) << t.screen_text();
    // Only eight values are given; the remaining two, phone and fax, are empty strings, entered as
    // a bare Enter.
    ASSERT_TRUE(
        enter_fields(t, { "quarry view inn", "ulrich", "hans", "1 quarry rd", "", "barre", "vt", "05641" }))
        << t.screen_text();
    ASSERT_TRUE(wait_for_prompt(t, 18, add_prompt)) << t.screen_text();
    t.type("a\rn\r");
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();

    t.type("e\rl\rzim\r");
    ASSERT_TRUE(wait_for_prompt(t, 14, "EDIT THIS RECORD (Y/N): ")) << t.screen_text();
    EXPECT_EQ(t.text(10, 1, 22), "Searching Record # 26 ");
    EXPECT_EQ(t.text(13, 25, 14), "RUTH ZIMMERMAN");
    // Accepts the record for editing, says it is not correct, picks field F, the city, and types
    // its new value.
    t.type("y\rn\rf\rmarblehead\r");
    ASSERT_TRUE(t.wait_for_text(11, 31, "MARBLEHEAD ")) << t.screen_text();
    ASSERT_TRUE(wait_for_prompt(t, 17, correct_prompt)) << t.screen_text();
    t.type("y\r");
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();

    t.type("p\r");
    ASSERT_TRUE(wait_for_prompt(t, 10, "   ARE YOU READY TO PRINT (Y/N): ")) << t.screen_text();
    t.type("y\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_main_menu(s) && s.text(10, 1, 6) == "      "; }))
        << t.screen_text();
    t.type("x\r");
    ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    EXPECT_EQ(t.exit_status(), 0);

    Record const corrected { "ZIMMER & DAUGHTERS", "ZIMMERMAN", "RUTH", "5 ELM ST", "", "MARBLEHEAD", "MA",
        "01970", "(978) 555-0123", "" };
    Record const second { "QUARRY VIEW INN", "ULRICH", "HANS", "1 QUARRY RD", "", "BARRE", "VT", "05641" };
    // database_file puts its own count of 2 in front of the new records, so record_lines strips it
    // before they are joined to the sample's unchanged lines under the new count.
    auto const expected
        = " 27 \r\n" + record_lines(sample) + record_lines(database_file({ corrected, second }));
    EXPECT_EQ(file_bytes(directory / "book.dat"), expected);

    auto listing = file_bytes(directory / "listing.txt");
    // Five header lines and one for each of the 27 records; the form feed has no line break after
    // it.
    EXPECT_EQ(count_of(listing, "\r\n"), 5u + 27u);
    EXPECT_TRUE(listing.ends_with("     ZIMMER & DAUGHTERS             | ZIMMERMAN, RUTH\r\n"
                                  "     QUARRY VIEW INN                | ULRICH, HANS\r\n\f"))
        << listing;
    EXPECT_EQ(count_of(listing, "\f"), 1u);

    auto again = start_manager(directory.path(), { "book.dat" });
    ASSERT_TRUE(wait_for_main_menu(again)) << again.screen_text();
    again.type("E\rL\rzimmerman\r");
    ASSERT_TRUE(wait_for_prompt(again, 14, "EDIT THIS RECORD (Y/N): ")) << again.screen_text();
    again.type("Y\r");
    ASSERT_TRUE(wait_for_prompt(again, 17, correct_prompt)) << again.screen_text();
    EXPECT_EQ(again.text(11, 1, 40), "(F) City....................: MARBLEHEAD");
    // N asks for a change, the bare Enter picks no field, and X leaves from the menu, so the file
    // must stay as the first run saved it.
    again.type("N\r\rX\r");
    ASSERT_TRUE(again.wait_for_exit()) << again.screen_text();
    EXPECT_EQ(file_bytes(directory / "book.dat"), expected);
}

} // namespace
