/*
 * Exports books and imports contacts in a scratch directory, then judges each run by its status,
 * its messages and the bytes of the book. run_export and run_import wrap the two calls and collect
 * what they print, so the tests differ mainly in the book they put down first and the source they
 * feed in. Holds and injected faults go with a PosixFileSystem object, so a test that needs either
 * makes its own. A refused or failed import has to leave the book byte for byte as it was.
 */
#include "address/interchange/book_transfer.h"

#include "address/address_table.h"
#include "host/posix_file_system.h"
#include "support/scratch_directory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using address::interchange::ExportFormat;
using address::interchange::export_book;
using address::interchange::import_into_book;
using address::interchange::ImportMode;
using testing_support::file_bytes;
using testing_support::put_file;
using testing_support::ScratchDirectory;

// PROJECT_SOURCE_DIR has to be a string literal, as the compiler joins it with the path that
// follows.
std::string const fixtures = PROJECT_SOURCE_DIR "/tests/address/interchange/fixtures/";

using Record = std::vector<std::string>; // the ten fields

// Builds the file a book of these records must be: the count with a blank on either side, then ten
// lines for each record.
std::string book_bytes(std::vector<Record> const& records)
{
    std::string bytes = " " + std::to_string(records.size()) + " \r\n";
    for (auto const& record : records) {
        // Guards the test's own data: a record one field short would shift the lines of all
        // records after it.
        EXPECT_EQ(record.size(), 10u);
        for (auto const& field : record)
            bytes += field + "\r\n";
    }
    return bytes;
}

// An import prints only messages, so its out stays empty.
struct Run {
    int status;
    std::string out;
    std::string messages;
};

Run run_export(std::string const& book, ExportFormat format)
{
    host::PosixFileSystem files;
    std::ostringstream out, messages;
    int status = export_book(files, book, format, out, messages);
    return { status, out.str(), messages.str() };
}

// Without a file system from the caller, the one made here lives for this single call. Pass one to
// inject faults or to see what is still held after the import returns.
Run run_import(std::string const& source_bytes, std::string const& book, ImportMode mode = ImportMode::Save,
    host::PosixFileSystem* with = nullptr)
{
    host::PosixFileSystem own;
    auto& files = with ? *with : own;
    std::ostringstream messages;
    int status = import_into_book(files, { "SOURCE", source_bytes }, book, mode, messages);
    return { status, {}, messages.str() };
}

class BookTransfer : public ::testing::Test {
protected:
    // Declared before the book, whose path is built from it: members are initialized in the order
    // of their declaration. The path alone creates no file, so each test puts its own book there.
    ScratchDirectory directory;
    std::string book = directory / "BOOK.DAT";
};

// Out and back into an empty book: the same bytes, by either format.
TEST_F(BookTransfer, ARoundTripGivesBackTheSameBytes)
{
    // A book at its capacity of 999 records, so that the way back must fill the table to the last
    // slot.
    std::string full = " 999 \r\n";
    for (int n = 0; n < 999; ++n) {
        std::string const mark = std::to_string(n);
        for (auto const& field : address::fields) {
            // The longest each field takes, with the characters the formats must escape or quote.
            std::string text = mark + ",;\\\"\x82\xB2\x01 ";
            // Pads a long field and cuts a short one. For n = 27 the text starts with 27 and the
            // special characters and is filled up with B; a field shorter than that keeps just the
            // beginning.
            text.resize(static_cast<size_t>(field.max_length), static_cast<char>('A' + n % 26));
            full += text + "\r\n";
        }
    }
    std::string const books[] = { file_bytes(PROJECT_SOURCE_DIR "/data/sample.dat"), full, " 0 \r\n" };
    for (auto const& original : books) {
        for (auto format : { ExportFormat::VCard, ExportFormat::Csv }) {
            put_file(book, original);
            auto exported = run_export(book, format);
            ASSERT_EQ(exported.status, 0) << exported.messages;
            // The copy starts with no records, so the count and the order of the records must come
            // from the exported text alone.
            auto copy = directory / "COPY.DAT";
            put_file(copy, " 0 \r\n");
            auto imported = run_import(exported.out, copy);
            EXPECT_EQ(imported.status, 0) << imported.messages;
            EXPECT_EQ(file_bytes(copy), original) << (format == ExportFormat::VCard ? "vCard" : "CSV");
            // An import says "kept as" when it had to change a text. What came out of a book must
            // fit back in without that.
            EXPECT_EQ(imported.messages.find("kept as"), std::string::npos) << imported.messages;
        }
    }
}

TEST_F(BookTransfer, ImportsContactsAsCommonProgramsExportThem)
{
    // Here reported lists lines that must appear among the messages, not all of them, and a line
    // may be just the beginning, as in "row 3, Last Name:".
    struct Case {
        std::string file;
        std::vector<Record> records;
        std::vector<std::string> reported;
    };
    Case const cases[] = {
        { "android.vcf",
            {
                { "B\x84" "CKEREI M\x81LLER GMBH & CO. KOM", "M\x81LLER", "J\x94RG", "HAUPTSTRA\xE1" "E 5", "", "BERLIN", "",
                    "10115", "+49 30 1234567", "+49 30 1234568" },
                { "", "", "MOM", "", "", "", "", "", "+49 171 7654321", "" },
            },
            { "card 1, Company Name: \"B\u00e4ckerei M\u00fcller GmbH & Co. Kommanditgesellschaft\" kept as "
              "\"B\u00e4CKEREI M\u00fcLLER GMBH & CO. KOM\"",
                "card 3: none of the book's fields has text, not added" } },
        { "apple.vcf",
            {
                { "APPLE INC.", "APPLESEED", "JOHN", "1 INFINITE LOOP", "BUILDING 4", "CUPERTINO", "CA", "95014",
                    "(408) 555-0100", "(408) 555-0199" },
                { "BLUE HERON BOOKBINDING", "", "", "14 QUARRY LANE", "", "MILLBROOK", "NY", "12545", "(845) 555-0142",
                    "(845) 555-0143" },
            },
            {} },
        { "google.vcf",
            {
                { "DOE CONSULTING", "DOE", "JANE", "500 OFFICE RD", "FLOOR 3", "SPRINGFIELD", "IL", "62702",
                    "+1 217-555-0101", "+1 217-555-0102" },
                { "", "DE LA RIVI\x8ARE-D", "ZO\x89", "8 RUE DE L'\x90GLISE", "", "SAINT-\x90TIENNE", "", "42000",
                    "+33 1 23 45 67 89", "" },
            },
            { "card 2, Last Name: \"de la Rivi\u00e8re-Dupont\" kept as \"DE LA RIVI\u00e8RE-D\"",
                "card 2, Address1: \"8 Rue de l\u2019\u00c9glise\" kept as \"8 RUE DE L'\u00c9GLISE\"" } },
        { "google.csv",
            {
                { "DOE CONSULTING", "DOE", "JANE", "500 OFFICE RD", "FLOOR 3", "SPRINGFIELD", "IL", "62702",
                    "+1 217-555-0101", "+1 217-555-0102" },
                { "", "M\x81LLER-L\x81" "DENSCH", "ZO\x89", "", "", "", "", "", "+49 170 1234567", "" },
            },
            { "row 3, Last Name:", "row 4: none of the book's fields has text, not added" } },
        { "outlook.csv",
            {
                { "COPPER KETTLE CATERING", "LINDQVIST", "ERIK", "88 HARBOR STREET", "", "PORTLAND", "ME", "04101",
                    "(207) 555-0110", "" },
                { "", "CA\xA4" "ETE", "ANA", "7 ELM ST", "", "SALEM", "OR", "97301", "(503) 555-0177", "" },
            },
            {} },
    };
    for (auto const& c : cases) {
        // An empty file, without even a count line, is accepted as a book with no records.
        put_file(book, "");
        auto run = run_import(file_bytes(fixtures + c.file), book);
        EXPECT_EQ(run.status, 0) << c.file << "\n" << run.messages;
        EXPECT_EQ(file_bytes(book), book_bytes(c.records)) << c.file;
        for (auto const& line : c.reported)
            EXPECT_NE(run.messages.find("address: " + line), std::string::npos) << c.file << "\n" << run.messages;
    }
}

TEST_F(BookTransfer, AppendsToTheBookAndStopsAtItsCapacity)
{
    std::string nine_empty_lines;
    for (int n = 0; n < 9; ++n)
        nine_empty_lines += "\r\n";
    // 998 empty records, which leaves room for exactly one more.
    std::string bytes = " 998 \r\n";
    for (int n = 0; n < 998 * 10; ++n)
        bytes += "\r\n";
    put_file(book, bytes);
    auto run = run_import("Company\r\nONE\r\nTWO\r\nTHREE\r\n", book);
    EXPECT_EQ(run.status, 0);
    // substr(7) drops the old count line, " 998 \r\n", so all the lines after it must be
    // unchanged. The header is row 1: ONE on row 2 takes the last slot, and rows 3 and 4 are
    // reported. The status is still 0, as a full book does not make the import fail.
    EXPECT_EQ(file_bytes(book), " 999 \r\n" + bytes.substr(7) + "ONE\r\n" + nine_empty_lines);
    EXPECT_NE(run.messages.find("row 3: the book is full at 999 records, not added"), std::string::npos) << run.messages;
    EXPECT_NE(run.messages.find("row 4: the book is full"), std::string::npos) << run.messages;
}

TEST_F(BookTransfer, ADryRunReportsAndWritesNothing)
{
    put_file(book, " 0 \r\n");
    auto run = run_import("Company\r\nacme corporation of new england\r\n", book, ImportMode::DryRun);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(file_bytes(book), " 0 \r\n");
    // The name has 31 characters and the field takes 30, so the final D is lost. A dry run must
    // report that just as a real import would.
    EXPECT_NE(run.messages.find("row 2, Company Name: \"acme corporation of new england\" kept as "
                                "\"ACME CORPORATION OF NEW ENGLAN\""),
        std::string::npos)
        << run.messages;
    EXPECT_NE(run.messages.find("1 record would be added"), std::string::npos) << run.messages;
}

// Whatever stops an import, the book is as it was and the status says so.
TEST_F(BookTransfer, ARefusedImportLeavesTheBookUntouched)
{
    std::string const original = file_bytes(PROJECT_SOURCE_DIR "/data/sample.dat");
    auto const cards = file_bytes(fixtures + "apple.vcf");
    struct Case {
        std::string what;
        std::string source;
        std::string book_bytes;
        std::string message;
    };
    // The first case has a good book and a bad source; the other two have good cards and a book
    // that cannot be loaded. The second book promises 30 lines and has one, and the third is one
    // record over the capacity.
    Case const cases[] = {
        { "a source of neither kind", "just some text\r\n", original, "its header row names none of the book's fields" },
        { "a book that is not whole", cards, " 3 \r\nONE\r\n", "cannot be read whole: Input past end of file" },
        { "a count the table cannot take", cards, " 1000 \r\n", "ERROR! DATABASE HAS TOO MANY RECORDS!" },
    };
    for (auto const& c : cases) {
        put_file(book, c.book_bytes);
        auto run = run_import(c.source, book);
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(file_bytes(book), c.book_bytes) << c.what;
        EXPECT_NE(run.messages.find(c.message), std::string::npos) << c.what << "\n" << run.messages;
    }
    // A missing book is an error and is not created, so a mistyped name leaves no new file behind.
    // Here the whole message is compared, which shows that nothing else was printed.
    auto missing = run_import(cards, directory / "NOSUCH.DAT");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.messages, "ERROR! FILE NOT FOUND!\n");
    EXPECT_FALSE(std::filesystem::exists(directory / "NOSUCH.DAT"));
}

TEST_F(BookTransfer, ABookAManagerHoldsIsRefused)
{
    std::string const original = file_bytes(PROJECT_SOURCE_DIR "/data/sample.dat");
    put_file(book, original);
    // Plays the part of a running manager and must outlive the loop, as the hold is meant to last
    // through both imports. A dry run is refused too, although it would write nothing.
    host::PosixFileSystem manager;
    ASSERT_EQ(manager.hold(book), pc::DosError::None);
    for (auto mode : { ImportMode::Save, ImportMode::DryRun }) {
        auto run = run_import(file_bytes(fixtures + "apple.vcf"), book, mode);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.messages, "ERROR! FILE ALREADY OPEN!\n");
        EXPECT_EQ(file_bytes(book), original);
    }
    // A reader is never kept out: the export still works.
    EXPECT_EQ(run_export(book, ExportFormat::Csv).status, 0);
}

TEST_F(BookTransfer, KeepsTheBooksModeAndItsHoldWhileSaving)
{
    put_file(book, " 0 \r\n");
    ASSERT_EQ(chmod(book.c_str(), 0640), 0);
    // Made here and not inside run_import, so that it is still alive when the hold is checked
    // below.
    host::PosixFileSystem files;
    auto run = run_import(file_bytes(fixtures + "apple.vcf"), book, ImportMode::Save, &files);
    EXPECT_EQ(run.status, 0) << run.messages;
    struct stat st {};
    ASSERT_EQ(stat(book.c_str(), &st), 0);
    // The mask leaves out the bits for the file type. A save that put a new file in place with
    // default permissions would lose the 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Held by the import still, across its save, until its program ends.
    host::PosixFileSystem another;
    // A second file system is refused, so the hold covers the book as it is after the save, not
    // just the file that was there before.
    EXPECT_EQ(another.hold(book), pc::DosError::LockViolation);
}

TEST_F(BookTransfer, AFullDiskLeavesTheBookAsItWas)
{
    auto const cards = file_bytes(fixtures + "google.vcf");
    std::string const original = file_bytes(PROJECT_SOURCE_DIR "/data/sample.dat");
    {
        put_file(book, original);
        host::PosixFileSystem files;
        // Simulates the full disk: writing stops after 100 bytes with ENOSPC, on any machine and
        // without special rights.
        files.inject_faults({ .write_fails_after_bytes = 100, .write_errno = ENOSPC });
        auto run = run_import(cards, book, ImportMode::Save, &files);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.messages.find("was not saved and is as it was: Disk full"), std::string::npos) << run.messages;
        EXPECT_EQ(file_bytes(book), original);
    }
    // The same failure on a real small disk. Where it cannot be mounted the test is skipped from
    // here on, after the injected fault above has already been checked.
    testing_support::SmallDisk disk(64);
    if (!disk.mounted())
        GTEST_SKIP() << "a small tmpfs needs root";
    auto const small_book = disk / "BOOK.DAT";
    put_file(small_book, original);
    // Room for the book, not for the book with the new records.
    put_file(disk / "FILLER", std::string(56 * 1024, 'f'));
    // Each row becomes ten lines of more than 50 bytes in all, so the 200 of them add over 10,000
    // bytes to the book, more than the filler leaves free.
    std::string many = "Company,Last Name,First Name,Address 1\r\n";
    for (int i = 0; i < 200; ++i)
        many += "COMPANY " + std::to_string(i) + ",LAST,FIRST,SOME STREET OR OTHER\r\n";
    auto run = run_import(many, small_book);
    EXPECT_EQ(run.status, 1) << run.messages;
    EXPECT_NE(run.messages.find("Disk full"), std::string::npos) << run.messages;
    EXPECT_EQ(file_bytes(small_book), original);
}

} // namespace
