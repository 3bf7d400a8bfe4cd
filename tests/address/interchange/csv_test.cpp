/*
 * Checks the exchange of address records with CSV text in both directions. csv_text is compared
 * with one exact string, while read_csv runs over a table of small files whose company, last name
 * and first name are compared row by row. The reader answers with one result: problem is empty on
 * success, records holds the rows in file order, and each record tells in where which row it came
 * from.
 */
#include "address/interchange/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using address::AddressRecord;
using address::interchange::csv_text;
using address::interchange::read_csv;

TEST(CsvWriter, QuotesOnlyWhereTheFieldNeedsIt)
{
    std::vector<AddressRecord> records(2);
    // The comma and the double quotes force quoting, and inner quotes are doubled; the apostrophe
    // in O'NEIL does not.
    records[0] = { "ACME, INC", "O'NEIL", "SAY \"HI\"", "1 MAIN ST", "", "", "NY", "", "", "" };
    // Stored bytes are code page 437: 82 hex comes out as an accented e, and 01 as the smiling
    // face rather than as a control character.
    records[1] = { "CAF\x82", "", "", "", "", "", "", "", "", "\x01" };
    EXPECT_EQ(csv_text(records),
        "Company,Last Name,First Name,Address 1,Address 2,City,State,ZIP,Phone,Fax\r\n"
        "\"ACME, INC\",O'NEIL,\"SAY \"\"HI\"\"\",1 MAIN ST,,,NY,,,\r\n"
        "CAF\u00e9,,,,,,,,,\u263a\r\n");
}

TEST(CsvReader, ReadsQuotesLineEndsAndEmptyFields)
{
    struct Case {
        std::string what;
        std::string file;
        std::vector<std::vector<std::string>> rows; // company, last name, first name of each
    };
    std::string const header = "Company,Last Name,First Name\r\n";
    Case const cases[] = {
        { "plain", header + "Acme,Smith,John\r\n", { { "Acme", "Smith", "John" } } },
        { "quoted comma and quotes", header + "\"Acme, Inc\",\"O\"\"Neil\",\"\"\r\n", { { "Acme, Inc", "O\"Neil", "" } } },
        { "line end inside quotes", header + "\"Acme\r\nWest\",Smith,\n", { { "Acme\r\nWest", "Smith", "" } } },
        { "empty fields and short rows", header + ",,John\r\nAcme\r\n", { { "", "", "John" }, { "Acme", "", "" } } },
        { "line feeds alone, no last line end", "Company,Last Name\nAcme,Smith\nBeta,Jones",
            { { "Acme", "Smith", "" }, { "Beta", "Jones", "" } } },
        { "a byte-order mark and blank lines", "\xEF\xBB\xBF" + header + "\r\nAcme,Smith,John\r\n\r\n",
            { { "Acme", "Smith", "John" } } },
        { "names in any case, columns in any order", "first NAME, Surname ,ORGANIZATION\r\nJohn,Smith,Acme\r\n",
            { { "Acme", "Smith", "John" } } },
        { "semicolons", "Company;Last Name;First Name\r\nAcme, Inc;Smith;John\r\n", { { "Acme, Inc", "Smith", "John" } } },
        { "Windows-1252", header + "Caf\xE9,M\xFCller,\r\n", { { "Caf\u00e9", "M\u00fcller", "" } } },
        { "a whole name where there is no first or last", "Name,Company\r\nJohn Q. Smith,Acme\r\n",
            { { "Acme", "Smith", "John Q." } } },
    };
    for (auto const& c : cases) {
        auto read = read_csv(c.file);
        ASSERT_TRUE(read.problem.empty()) << c.what << ": " << read.problem;
        // Asserted before the loop, which indexes records by the expected rows. A blank line taken
        // for a record would show up here.
        ASSERT_EQ(read.records.size(), c.rows.size()) << c.what;
        for (size_t i = 0; i < c.rows.size(); ++i) {
            for (size_t field = 0; field < 3; ++field)
                EXPECT_EQ(read.records[i].values[field], c.rows[i][field]) << c.what << ", row " << i;
        }
    }
}

TEST(CsvReader, NumbersRowsAsTheFileDoes)
{
    // The header is row 1, and the quoted B counts as one row although it spans two lines, so C is
    // row 4 and not 5.
    auto read = read_csv("Company\r\nA\r\n\"B\r\nB\"\r\nC\r\n");
    ASSERT_EQ(read.records.size(), 3u);
    EXPECT_EQ(read.records[0].where, "row 2");
    EXPECT_EQ(read.records[2].where, "row 4");
}

TEST(CsvReader, AHeaderWithoutTheBooksFieldsIsAProblem)
{
    EXPECT_FALSE(read_csv("Email,Notes\r\na@b,c\r\n").problem.empty());
    // Empty input has no header at all and is a problem too, not a file of zero records.
    EXPECT_FALSE(read_csv("").problem.empty());
}

} // namespace
