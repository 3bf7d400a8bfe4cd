/*
 * Drives the manager's load and save on a real database file and judges them by the bytes left on
 * disk. A typical test writes a file, loads it with the fixture's manager or a fresh one, saves,
 * and compares the whole file. The console, the file object, the printer and the scratch directory
 * belong to the fixture and are shared by the managers made in one test. That is why the file is
 * closed by hand after a load that may have thrown, before the next save.
 */
#include "manager_fixture.h"

namespace {

using testing_support::database_bytes;
using testing_support::file_bytes;
using testing_support::put_file;
using testing_support::ManagerTest;
using testing_support::record_lines;

using DatabaseFile = ManagerTest;

// The expected bytes are a blank, the digit 0, a blank, CR and LF: the count line has a blank on
// either side of the number, and with no records nothing follows it.
TEST_F(DatabaseFile, EmptyTableSavesAsCountLineAlone)
{
    manager().save_database();
    EXPECT_EQ(database(), std::string("\x20\x30\x20\x0D\x0A"));
}

// Record numbers start at 1 and field indexes at 0, so the line R7F10, the tenth of record 7, is
// field(7, 9).
TEST_F(DatabaseFile, SevenRecordsRoundTripByteForByte)
{
    std::string bytes = " 7 \r\n";
    for (int n = 1; n <= 7; ++n) {
        for (int field = 1; field <= 10; ++field)
            bytes += "R" + std::to_string(n) + "F" + std::to_string(field) + "\r\n";
    }
    write_database(bytes);
    manager().load_database();
    EXPECT_EQ(manager().record_count(), 7);
    EXPECT_EQ(manager().table().field(1, 0), "R1F1");
    EXPECT_EQ(manager().table().field(7, 9), "R7F10");
    // Emptying the file first proves that the bytes compared below come from the table and are not
    // left over from the load.
    write_database("");
    manager().save_database();
    EXPECT_EQ(database(), bytes);
}

// Files that other programs wrote load as the reading rules say; the next save writes them in
// the manager's own form.
TEST_F(DatabaseFile, LoadsLooseFilesAndSavesThemCanonically)
{
    // One text line and these nine make up the ten lines of a record.
    std::string nine_empty_lines;
    for (int i = 0; i < 9; ++i)
        nine_empty_lines += "\r\n";
    // 211 characters in lower case with a comma, quotes and a blank at the end: reading must not
    // cut, split, trim or upper-case a field.
    auto const long_field = std::string(200, 'x') + ", \"quoted\" ";
    struct Case {
        std::string_view what;
        std::string file;
        std::string saved;
    };
    // Each file must supply ten lines for its one record, however they end. In the Ctrl-Z case
    // substr(2) drops one of the nine line ends, so ONE, eight empty lines and FAX make ten, and
    // the junk behind the Ctrl-Z is not read.
    Case const cases[] = {
        { "count without blanks", "1\r\nACME\r\n" + nine_empty_lines, " 1 \r\n" + record_lines("ACME") },
        { "count with extra blanks", "   1    \r\nACME\r\n" + nine_empty_lines,
            " 1 \r\n" + record_lines("ACME") },
        { "carriage returns alone", " 1 \rACME\rSMITH\r\r\r\r\r\r\r\r\r",
            " 1 \r\n" + record_lines("ACME", "SMITH") },
        { "last line without a line end", " 1 \r\nACME\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nFAX",
            database_bytes(1, { "ACME", "", "", "", "", "", "", "", "", "FAX" }) },
        { "lines past the count", " 1 \r\n" + record_lines("ONE") + record_lines("TWO"),
            " 1 \r\n" + record_lines("ONE") },
        { "bytes after Ctrl-Z", " 1 \r\nONE" + nine_empty_lines.substr(2) + "\r\nFAX\x1A" + "junk\r\n",
            database_bytes(1, { "ONE", "", "", "", "", "", "", "", "", "FAX" }) },
        { "long lower-case field", " 1 \r\n" + record_lines(long_field),
            " 1 \r\n" + record_lines(long_field) },
        { "count without digits", "none\r\nACME\r\n", " 0 \r\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        write_database(c.file);
        // A new manager for each case, so that no record loaded by an earlier case can turn up in
        // this one's save.
        address::Manager fresh(console, file, printer, database_name());
        EXPECT_NO_THROW(fresh.load_database());
        file.close_file();
        fresh.save_database();
        EXPECT_EQ(database(), c.saved);
    }
}

// A count the table cannot hold ends the program before anything is drawn or saved.
TEST_F(DatabaseFile, CountOutsideTheTableEndsWithMessageAndKeepsTheFile)
{
    struct Case {
        std::string_view count_line;
        std::string_view message;
    };
    // A negative or fractional count is a bad one, while a whole number above 999 is too many. The
    // exponent in 1E+09 is read as part of the number; taken as a plain 1, it would load.
    Case const cases[] = {
        { "-1 ", "ERROR! BAD RECORD COUNT!" },
        { " 2.5 ", "ERROR! BAD RECORD COUNT!" },
        { " 1000 ", "ERROR! DATABASE HAS TOO MANY RECORDS!" },
        { " 1E+09 ", "ERROR! DATABASE HAS TOO MANY RECORDS!" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.count_line);
        auto bytes = std::string(c.count_line) + "\r\n" + record_lines("ACME") + record_lines("ZENITH");
        write_database(bytes);
        // Wipes the message of the case before and puts the cursor on row 1. The message then
        // belongs on row 2 and the cursor ends on row 3, with row 1 still empty.
        screen.fill_rows(1, 25, ' ', 0x07);
        screen.set_cursor(1, 1);
        address::Console fresh_console(screen, keys, display);
        address::Manager fresh(fresh_console, file, printer, database_name());
        EXPECT_EQ(fresh.run(), 1);
        EXPECT_EQ(row_text(1), "");
        EXPECT_EQ(row_text(2), c.message);
        EXPECT_EQ(screen.cursor_row(), 3);
        EXPECT_EQ(fresh.record_count(), 0);
        EXPECT_EQ(database(), bytes);
        EXPECT_FALSE(file.is_open());
    }
}

// The count promises 20 lines and the file has 11. The load throws at the missing ones but keeps
// the count of 2 and the field already read, so the save writes TWO followed by nine empty fields.
TEST_F(DatabaseFile, ShortFileKeepsItsCountAndSavesMissingRecordsEmpty)
{
    write_database(" 2 \r\n" + record_lines("ONE") + "TWO\r\n");
    try {
        manager().load_database();
        // Reached only if the load returns normally; without it a load that reports nothing would
        // pass.
        ADD_FAILURE() << "a short file loaded without an error";
    } catch (address::ServiceError const& error) {
        EXPECT_EQ(error.error_number(), 62);
    }
    file.close_file();
    EXPECT_EQ(manager().record_count(), 2);
    manager().save_database();
    EXPECT_EQ(database(), " 2 \r\n" + record_lines("ONE") + record_lines("TWO"));
}

// Nothing is entered before the append, so the slot after the last record is still empty. It is
// counted all the same, and the file gains ten empty lines.
TEST_F(DatabaseFile, AppendCountsTheWorkingSlotIn)
{
    write_database(" 1 \r\n" + record_lines("ONE"));
    manager().load_database();
    manager().append_and_save();
    EXPECT_EQ(manager().record_count(), 2);
    EXPECT_EQ(database(), " 2 \r\n" + record_lines("ONE") + record_lines(""));
}

// A save after a load that did not take the file whole keeps the old file as ADDRESS.BAK first,
// once a run; a file read whole, or one with nothing in it, is simply replaced.
TEST_F(DatabaseFile, SaveAfterALoadThatMissedPartOfTheFileKeepsItAsBackup)
{
    std::string const one = " 1 \r\n" + record_lines("ONE");
    // Cuts the line end of the tenth, empty field, so that FAX appended to it becomes the tenth
    // line. Uncut, FAX would be an eleventh line, past the count.
    auto const nine_lines = record_lines("ONE").substr(0, record_lines("ONE").size() - 2);
    std::string lf_only;
    for (char c : std::string(" 2 \r\n" + record_lines("ONE") + record_lines("TWO"))) {
        if (c != '\r')
            lf_only += c;
    }
    struct Case {
        std::string_view what;
        std::string file;
        bool backup;
    };
    // What decides is whether the file held something the load did not take. Even a single empty
    // line past the count earns a backup, but bytes behind Ctrl-Z do not, and neither does a
    // missing last line end.
    Case const cases[] = {
        { "read whole", one, false },
        { "count without blanks", "1\r\n" + record_lines("ONE"), false },
        { "last line without a line end", " 1 \r\n" + nine_lines + "FAX", false },
        { "Ctrl-Z after the last record", one + "\x1A" + "junk", false },
        { "empty", "", false },
        { "line feeds alone", lf_only, true },
        { "count not a number", "abc\r\n" + record_lines("ONE"), true },
        { "count followed by letters", "1x\r\n" + record_lines("ONE"), true },
        { "lines past the count", one + record_lines("TWO"), true },
        { "an empty line past the count", one + "\r\n", true },
        { "short", " 2 \r\n" + record_lines("ONE"), true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // A backup left by an earlier case would make the check for its existence meaningless.
        std::filesystem::remove(directory / "ADDRESS.BAK");
        write_database(c.file);
        address::Manager fresh(console, file, printer, database_name());
        try {
            // Some of these files make the load throw. The error itself is tested elsewhere; here
            // only the save that follows matters.
            fresh.load_database();
        } catch (address::ServiceError const&) {
        }
        file.close_file();
        // Appending makes the saved file differ from the loaded one, so a backup equal to c.file
        // can only be the old file. After the second save it must still be that one, not the
        // result of the first save.
        fresh.append_and_save();
        EXPECT_EQ(std::filesystem::exists(directory / "ADDRESS.BAK"), c.backup);
        if (c.backup) {
            EXPECT_EQ(file_bytes(directory / "ADDRESS.BAK"), c.file);
            fresh.save_database();
            EXPECT_EQ(file_bytes(directory / "ADDRESS.BAK"), c.file) << "kept once a run";
        }
    }
}

TEST_F(DatabaseFile, FileThatAnotherManagerHoldsEndsTheStartAndStaysAsItWas)
{
    auto const bytes = " 1 \r\n" + record_lines("THEIRS");
    write_database(bytes);
    host::PosixFileSystem other_files;
    // The hold is asked for in lower case while the file is listed as ADDRESS.DAT, and the run is
    // refused all the same. The listing at the end also shows that no backup or other file was
    // left behind.
    ASSERT_EQ(other_files.hold("address.dat"), pc::DosError::None);
    screen.fill_rows(1, 25, ' ', 0x07);
    screen.set_cursor(1, 1);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(row_text(1), "");
    EXPECT_EQ(row_text(2), "ERROR! FILE ALREADY OPEN!");
    EXPECT_EQ(manager().record_count(), 0);
    EXPECT_EQ(database(), bytes);
    EXPECT_EQ(testing_support::names_in(directory.path()), std::vector<std::string> { "ADDRESS.DAT" });
}

// The status bar shows the upper-cased name; the files are reached by the name as typed.
TEST_F(DatabaseFile, FilesAreReachedByTheNameAsTypedAndRecreatedUnderIt)
{
    // Two files that differ only in case, so that reading MIXED proves the name as typed was used
    // and not some other spelling.
    put_file(directory / "Book.dat", " 1 \r\n" + record_lines("MIXED"));
    put_file(directory / "book.dat", " 1 \r\n" + record_lines("LOWER"));
    address::Manager typed(console, file, printer, "BOOK.DAT", "Book.dat");
    typed.load_database();
    EXPECT_EQ(typed.database_name(), "BOOK.DAT");
    EXPECT_EQ(typed.table().field(1, 0), "MIXED");
    // With both gone the save has to create the file, and its name shows which spelling it used.
    std::filesystem::remove(directory / "Book.dat");
    std::filesystem::remove(directory / "book.dat");
    typed.save_database();
    EXPECT_EQ(testing_support::names_in(directory.path()), std::vector<std::string> { "Book.dat" });
}

} // namespace
