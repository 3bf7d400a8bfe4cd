// The manager's database file in a real pseudo-terminal, when users and the disk do what they
// should not: two managers on one file, signals and kills during a save, files it cannot read
// whole, a full disk in a directory that takes no new file, names that differ only in case.

#include "manager_session.h"
#include "support/scratch_directory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using e2e::Terminal;
using namespace testing_support;
using Names = std::vector<std::string>;

constexpr std::string_view add_prompt = "[A]DD RECORD, [R]EDO THIS RECORD, [E]XIT TO MAIN MENU: ";
constexpr std::string_view again_prompt = "ADD ANOTHER ADDRESS (Y/N): ";

// Adds one record from the main menu and waits until it is saved.
[[nodiscard]] bool add_record(Terminal& t, std::string const& company)
{
    t.type("A\r");
    // Stops at the first screen that does not appear, so that later keys are not typed into the
    // wrong question.
    if (!enter_fields(t, { company }) || !wait_for_prompt(t, 18, add_prompt))
        return false;
    t.type("A\r");
    // This question comes after the save, so the file can be compared from here on.
    if (!wait_for_prompt(t, 19, again_prompt))
        return false;
    t.type("N\r");
    return wait_for_main_menu(t);
}

// The manager ended at start with `message` under the shell's line, in DOS colours.
::testing::AssertionResult ended_at_start_with(Terminal& t, std::string_view message)
{
    if (!t.wait_for_exit())
        return ::testing::AssertionFailure() << "still running\n" << t.screen_text();
    if (t.exit_status() != 1)
        return ::testing::AssertionFailure() << "exit status " << t.exit_status();
    ExpectedScreen screen;
    screen.fill_rows(2, 2, dos_colours);
    screen.put(3, 1, message, dos_colours);
    return screen.shown_by(t);
}

TEST(ManagerFiles, SecondManagerOnTheFileEndsAtStartAndTheFirstGoesOnSaving)
{
    ScratchDirectory directory;
    auto const one = database_file({ record("FIRST MANAGER") });
    put_file(directory / "book.dat", one);
    // The link's target is relative, so it is looked up in the directory that holds the link.
    std::filesystem::create_symlink("book.dat", directory / "link.dat");
    std::filesystem::create_directory(directory / "sub");
    auto first = start_manager(directory.path(), { "BOOK.DAT" });
    ASSERT_TRUE(wait_for_main_menu(first)) << first.screen_text();

    // Four spellings of one file: another case, the exact name, a symbolic link, and a path with
    // backslashes that goes through "sub" and back. Each must be refused, so the lock has to hold
    // for the file and not for the name typed.
    for (auto name : { "BOOK.DAT", "book.dat", "LINK.DAT", "SUB\\..\\BOOK.DAT" }) {
        auto second = start_manager(directory.path(), { name }, std::nullopt, "$ address\r\n");
        EXPECT_TRUE(ended_at_start_with(second, "ERROR! FILE ALREADY OPEN!")) << name;
    }
    // The refused managers must not have written to the file.
    EXPECT_EQ(file_bytes(directory / "book.dat"), one);

    ASSERT_TRUE(add_record(first, "saved by the first")) << first.screen_text();
    auto const two = database_file({ record("FIRST MANAGER"), record("SAVED BY THE FIRST") });
    EXPECT_EQ(file_bytes(directory / "book.dat"), two);
    {
        // A save puts a new file in the place of the old one. A lock left on the old file would
        // let this second manager in.
        auto second = start_manager(directory.path(), { "LINK.DAT" }, std::nullopt, "$ address\r\n");
        EXPECT_TRUE(ended_at_start_with(second, "ERROR! FILE ALREADY OPEN!")) << "the lock moved to the new file";
    }

    // A killed manager leaves nothing locked.
    first.send_signal(SIGKILL);
    // The kernel drops the locks of a process when it ends, so the third manager must not start
    // before that.
    ASSERT_TRUE(first.wait_for_exit());
    auto third = start_manager(directory.path(), { "BOOK.DAT" });
    ASSERT_TRUE(wait_for_main_menu(third)) << third.screen_text();
    ASSERT_TRUE(add_record(third, "third")) << third.screen_text();
    // The link and the directory are still there, and neither save left a temporary file.
    EXPECT_EQ(names_in(directory.path()), (Names { "book.dat", "link.dat", "sub" }));
}

// What a restore or a sync tool does: a copy put at the name by rename. The name stays held,
// and the first save keeps the copy as the backup and says so; no edit of either is lost.
TEST(ManagerFiles, FileReplacedByRenameStaysHeldAndIsKeptAsTheBackup)
{
    ScratchDirectory directory;
    put_file(directory / "book.dat", database_file({ record("FIRST") }));
    auto first = start_manager(directory.path(), { "BOOK.DAT" });
    ASSERT_TRUE(wait_for_main_menu(first)) << first.screen_text();

    auto const restored = database_file({ record("FIRST"), record("RESTORED") });
    put_file(directory / "x", restored);
    ASSERT_EQ(rename((directory / "x").c_str(), (directory / "book.dat").c_str()), 0);
    {
        auto second = start_manager(directory.path(), { "BOOK.DAT" }, std::nullopt, "$ address\r\n");
        EXPECT_TRUE(ended_at_start_with(second, "ERROR! FILE ALREADY OPEN!"));
    }
    EXPECT_EQ(file_bytes(directory / "book.dat"), restored);

    first.type("A\r");
    ASSERT_TRUE(enter_fields(first, { "added" })) << first.screen_text();
    ASSERT_TRUE(wait_for_prompt(first, 18, add_prompt)) << first.screen_text();
    first.type("A\r");
    constexpr std::string_view notice
        = "ERROR! FILE CHANGED ELSEWHERE! KEPT AS .BAK! HIT <<< ENTER >>> TO CONTINUE...";
    ASSERT_TRUE(first.wait_for_text(22, 1, notice)) << first.screen_text();
    EXPECT_EQ(e2e::pc_attribute(first.cell(22, 1)), notice_colours);
    EXPECT_EQ(file_bytes(directory / "book.dat"), database_file({ record("FIRST"), record("ADDED") }));
    EXPECT_EQ(file_bytes(directory / "BOOK.BAK"), restored);
    // The add screen goes on as it would have: the notice's rows blank again.
    first.type("\r");
    ASSERT_TRUE(wait_for_prompt(first, 19, again_prompt)) << first.screen_text();
    EXPECT_EQ(first.text(21, 1, 80), std::string(80, ' '));
    EXPECT_EQ(first.text(22, 1, 80), std::string(80, ' '));
    EXPECT_EQ(e2e::pc_attribute(first.cell(22, 2)), text_colours);
    first.type("N\r");
    ASSERT_TRUE(wait_for_main_menu(first)) << first.screen_text();

    // The hold has moved to the saved file: the next save says nothing and keeps no backup.
    ASSERT_TRUE(add_record(first, "again")) << first.screen_text();
    EXPECT_EQ(file_bytes(directory / "book.dat"),
        database_file({ record("FIRST"), record("ADDED"), record("AGAIN") }));
    EXPECT_EQ(file_bytes(directory / "BOOK.BAK"), restored);
    {
        auto second = start_manager(directory.path(), { "BOOK.DAT" }, std::nullopt, "$ address\r\n");
        EXPECT_TRUE(ended_at_start_with(second, "ERROR! FILE ALREADY OPEN!"));
    }
    EXPECT_EQ(names_in(directory.path()), (Names { "BOOK.BAK", "book.dat" }));
}

TEST(ManagerFiles, NewFileThatAKilledSaveLeftIsRemovedAtTheNextStart)
{
    ScratchDirectory directory;
    put_file(directory / "book.dat", database_file({ record("KEPT") }));
    // Two leftovers with the same start but different endings, one of six characters and one of
    // seven. The first must be taken for the manager's own and removed; the second belongs to
    // someone else and must stay.
    put_file(directory / ".book.dat.k1LLed", " 9 \r\nHALF A SAVE");
    put_file(directory / ".book.dat.notours", "someone else's");
    auto t = start_manager(directory.path(), { "book.dat" });
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
    EXPECT_EQ(names_in(directory.path()), (Names { ".book.dat.notours", "book.dat" }));
}

// A database large enough that its save takes a while: 998 records of long fields.
std::string large_database()
{
    std::vector<Record> records;
    // With ten fields of over 300 characters each, this makes about 3 MB. One more record brings
    // the count to 999, the number the test below looks for.
    for (int n = 1; n <= 998; ++n) {
        Record fields;
        for (auto& field : fields)
            field = "RECORD " + std::to_string(n) + " " + std::string(300, 'x');
        records.push_back(fields);
    }
    return database_file(records);
}

// During a save the new data is in a file named after the database, with a dot before the name and
// a dot and a suffix after it.
bool has_new_file(std::filesystem::path const& directory)
{
    for (auto const& name : names_in(directory)) {
        if (name.starts_with(".BOOK.DAT."))
            return true;
    }
    return false;
}

TEST(ManagerFiles, TerminatedDuringALongSaveLeavesNoNewFile)
{
    auto const bytes = large_database();
    int caught = 0;
    // Whether the signal lands inside a save is a matter of timing, so there are up to five
    // attempts, and two that hit are enough.
    for (int attempt = 0; attempt < 5 && caught < 2; ++attempt) {
        ScratchDirectory directory;
        put_file(directory / "BOOK.DAT", bytes);
        auto t = start_manager(directory.path(), { "BOOK.DAT" });
        ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
        t.type("A\r");
        ASSERT_TRUE(enter_fields(t, { "never mind" })) << t.screen_text();
        ASSERT_TRUE(wait_for_prompt(t, 18, add_prompt)) << t.screen_text();
        t.type("A\r");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        bool seen = false;
        // Looks again without a pause, because the new file exists only for a short time.
        while (!seen && std::chrono::steady_clock::now() < deadline)
            seen = has_new_file(directory.path());
        // Sent even when no new file was seen, to end the program; such an attempt is not counted.
        t.send_signal(SIGTERM);
        ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
        if (!seen)
            continue;
        ++caught;
        EXPECT_EQ(t.exit_status(), 128 + SIGTERM);
        // The manager must restore the terminal on its way out even when a signal ends it.
        EXPECT_TRUE(t.cooked_mode());
        EXPECT_EQ(names_in(directory.path()), Names { "BOOK.DAT" });
        auto after = file_bytes(directory / "BOOK.DAT");
        // The signal may arrive before or after the new file takes the place of the old one, so
        // either the old contents or a file that starts with the new count is right.
        EXPECT_TRUE(after == bytes || after.starts_with(" 999 \r\n")) << after.size() << " bytes";
    }
    // Without this the test would pass when no attempt had tested anything.
    EXPECT_GE(caught, 1) << "no save was caught while its new file existed";
}

// The first save after a load that did not read the file whole keeps the old file as BOOK.BAK.
TEST(ManagerFiles, FilesNotReadWholeAreKeptAsBackupByTheFirstSave)
{
    // 500 records of ten lines each, the last line being an empty fax. The count has its usual
    // blanks, but the lines end in LF where the manager writes CR LF.
    std::string line_feeds_only = " 500 \n";
    for (int n = 1; n <= 500; ++n) {
        line_feeds_only += "COMPANY " + std::to_string(n)
            + "\nLASTNAME\nFIRST\n123 MAIN STREET\nSUITE 400\nSPRINGFIELD\nIL\n62701\n(217) 555-0100\n\n";
    }
    struct Case {
        std::string_view what;
        std::string file;
        std::string_view notice; // shown at the start, or empty
        std::string_view record_number;
    };
    // In the first case the 500 records are loaded despite the notice, so the next one is number
    // 501. In the second, `substr(5)` cuts off the count line " 1 \r\n" and "abc" takes its place;
    // nothing is loaded and no notice appears, so the next record is number 1.
    Case const cases[] = {
        { "line feeds alone", line_feeds_only, "ERROR! UNKNOWN ERROR # 14, HIT <<< ENTER >>> TO CONTINUE...", "501" },
        { "a count that is no number", "abc\r\n" + database_file({ record("LOST?") }).substr(5), {}, "1" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory directory;
        put_file(directory / "BOOK.DAT", c.file);
        auto t = start_manager(directory.path(), { "BOOK.DAT" });
        if (!c.notice.empty()) {
            ASSERT_TRUE(t.wait_for_text(22, 10, c.notice)) << t.screen_text();
            t.type("\r");
        }
        ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
        t.type("A\r");
        ASSERT_TRUE(t.wait_for_text(5, 1, "ENTER INFORMATION FOR RECORD " + std::string(c.record_number)))
            << t.screen_text();
        ASSERT_TRUE(enter_fields(t, { "added" })) << t.screen_text();
        ASSERT_TRUE(wait_for_prompt(t, 18, add_prompt)) << t.screen_text();
        t.type("A\r");
        ASSERT_TRUE(wait_for_prompt(t, 19, again_prompt)) << t.screen_text();
        EXPECT_EQ(names_in(directory.path()), (Names { "BOOK.BAK", "BOOK.DAT" }));
        // The backup must match the old file byte for byte, since the new one holds only what was
        // loaded.
        EXPECT_EQ(file_bytes(directory / "BOOK.BAK"), c.file);
        EXPECT_NE(file_bytes(directory / "BOOK.DAT"), c.file);
        t.type("N\rX\r");
        ASSERT_TRUE(t.wait_for_exit()) << t.screen_text();
    }
}

// Takes every free block of the file system at `path` with one file.
void fill_disk(std::string const& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A failed assertion returns from this function only; the calling test goes on.
    ASSERT_GE(fd, 0) << path;
    std::string block(4096, 'F');
    while (::write(fd, block.data(), block.size()) > 0) { }
    // A whole block may fail while a few bytes still fit, so the rest is filled one byte at a
    // time.
    while (::write(fd, block.data(), 1) == 1) { }
    ::close(fd);
}

// In a directory that takes no new file the database is rewritten in place; a full disk is found
// before anything of it is overwritten. Root may write into any directory, so the manager runs as
// an unprivileged user there.
TEST(ManagerFiles, FullDiskInADirectoryThatTakesNoNewFileLeavesTheFileAsItWas)
{
    constexpr uid_t nobody = 65534;
    SmallDisk disk(256);
    if (!disk.mounted())
        GTEST_SKIP() << "needs root and permission to mount a tmpfs";
    constexpr char const* setpriv = "/usr/bin/setpriv";
    if (access(setpriv, X_OK) != 0)
        GTEST_SKIP() << "needs setpriv to run the manager as an unprivileged user";
    auto const directory = disk.path() / "ro";
    std::filesystem::create_directory(directory);
    // Exactly two pages, so that any record more needs a page the disk does not have.
    auto full_page = record("A FULL PAGE");
    full_page[1] = std::string(8192 - database_file({ full_page }).size(), 'P');
    auto const bytes = database_file({ full_page });
    ASSERT_EQ(bytes.size(), 8192u);
    auto const path = (directory / "BOOK.DAT").string();
    put_file(path, bytes);
    ASSERT_EQ(chown(directory.c_str(), nobody, nobody), 0);
    ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
    ASSERT_EQ(chmod(directory.c_str(), 0555), 0);
    fill_disk(disk / "FILLER");

    // The journal of a rewrite in place goes to the user's own state directory, on another disk.
    ScratchDirectory state;
    ASSERT_EQ(chown(state.path().c_str(), nobody, nobody), 0);

    e2e::Options options;
    options.working_directory = directory.string();
    options.environment.emplace_back("XDG_STATE_HOME", state.path().string());
    unsetenv("PC_LPT1");
    Terminal t({ setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", e2e::built_program("address"),
                   "BOOK.DAT" },
        options);
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
    t.type("A\r");
    ASSERT_TRUE(enter_fields(t, { "does not fit" })) << t.screen_text();
    ASSERT_TRUE(wait_for_prompt(t, 18, add_prompt)) << t.screen_text();
    t.type("A\r");
    ASSERT_TRUE(t.wait_for_text(22, 10, "ERROR! UNKNOWN ERROR # 61, HIT <<< ENTER >>> TO CONTINUE..."))
        << t.screen_text();
    EXPECT_EQ(file_bytes(path), bytes);

    std::filesystem::remove(disk / "FILLER");
    t.type("\r");
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
    ASSERT_TRUE(add_record(t, "fits now")) << t.screen_text();
    EXPECT_EQ(file_bytes(path), database_file({ full_page, record("DOES NOT FIT"), record("FITS NOW") }));
    EXPECT_EQ(names_in(directory), Names { "BOOK.DAT" });
}

TEST(ManagerFiles, TypedSpellingOpensFirstAndTwoOthersAreABadName)
{
    ScratchDirectory directory;
    auto const lower = database_file({ record("LOWER") });
    auto const mixed = database_file({ record("MIXED") });
    put_file(directory / "book.dat", lower);
    put_file(directory / "Book.dat", mixed);
    {
        // Both files match when case is ignored; the exact spelling decides for "book.dat", and
        // the other file must stay untouched.
        auto t = start_manager(directory.path(), { "book.dat" });
        ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
        EXPECT_EQ(t.text(24, 1, 20), " DATABASE: BOOK.DAT ");
        ASSERT_TRUE(add_record(t, "to the lower")) << t.screen_text();
        EXPECT_EQ(file_bytes(directory / "book.dat"), database_file({ record("LOWER"), record("TO THE LOWER") }));
        EXPECT_EQ(file_bytes(directory / "Book.dat"), mixed);
    }
    // "BOOK.DAT" is the exact name of neither file and matches both without regard to case, so the
    // manager refuses to choose.
    auto t = start_manager(directory.path(), { "BOOK.DAT" }, std::nullopt, "$ address\r\n");
    EXPECT_TRUE(ended_at_start_with(t, "ERROR! BAD FILE NAME!"));
    EXPECT_EQ(file_bytes(directory / "Book.dat"), mixed);
}

TEST(ManagerFiles, NameTypedInUtf8OpensTheFileAndShowsInCodePage437)
{
    ScratchDirectory directory;
    put_file(directory / "caf\xC3\xA9.dat", database_file({ record("CAFE") }));
    auto t = start_manager(directory.path(), { "caf\xC3\xA9.dat" });
    ASSERT_TRUE(wait_for_main_menu(t)) << t.screen_text();
    // The letters a to z are shown in upper case while the é stays as it is.
    EXPECT_EQ(t.text(24, 1, 20), " DATABASE: CAF\xC3\xA9.DAT ");
    // The label takes columns 1 to 11 and "CAF" 12 to 14, so the é is in column 15; 82h is its
    // code page 437 byte.
    EXPECT_EQ(t.cell(24, 15).cp437, 0x82);
    ASSERT_TRUE(add_record(t, "au lait")) << t.screen_text();
    EXPECT_EQ(file_bytes(directory / "caf\xC3\xA9.dat"), database_file({ record("CAFE"), record("AU LAIT") }));
    // The save must go to the name as typed in UTF-8 and not create a second file under a
    // converted one.
    EXPECT_EQ(names_in(directory.path()), Names { "caf\xC3\xA9.dat" });

    auto missing = start_manager(directory.path(), { "\xE5\x90\x8D.dat" }, std::nullopt, "$ address\r\n");
    EXPECT_TRUE(ended_at_start_with(missing, "ERROR! BAD FILE NAME!")) << "a character code page 437 lacks";
}

} // namespace
