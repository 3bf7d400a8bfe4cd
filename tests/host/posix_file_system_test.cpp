/*
 * Exercises host::PosixFileSystem, which answers DOS-style file calls with DosError codes, against
 * real files in scratch directories. Most tests put files there with put_file, act through create,
 * write and close (wrapped in save) or open_read and read (wrapped in read_all), then compare
 * directory listings and contents taken without the class under test. A create becomes visible at
 * its name only on close, while abandon drops it, so results are checked on both sides of that
 * step. Holds are tested with a second PosixFileSystem in the same process, and process endings in
 * forked children. The journal tests point XDG_STATE_HOME at a directory of their own, so that
 * unfinished rewrites can be staged there.
 */
#include "host/posix_file_system.h"

#include "support/scratch_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

using pc::DosError;
using testing_support::file_bytes;
using testing_support::names_in;
using testing_support::put_file;
using testing_support::ScratchDirectory;
using testing_support::SmallDisk;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// The span borrows the characters of `text`, so the text must outlive the call it is passed to.
// The terminating zero of a literal is not counted: bytes_of("new") is 3 bytes.
std::span<uint8_t const> bytes_of(std::string_view text)
{
    return { reinterpret_cast<uint8_t const*>(text.data()), text.size() };
}

// Replaces the file `name` with `content` through a create.
DosError save(host::PosixFileSystem& files, std::string const& name, std::string_view content)
{
    auto created = files.create(name);
    // A refused create gives no handle, so there is nothing to close or abandon.
    if (!created.ok())
        return created.error;
    auto written = files.write(created.value, bytes_of(content));
    EXPECT_EQ(written.value, content.size());
    // The result of close is the result of the save. In the full disk test the write takes all its
    // bytes and DiskFull first shows here, so a caller that looked at the write alone would miss
    // it.
    return files.close(created.value);
}

std::string read_all(host::PosixFileSystem& files, std::string const& name)
{
    auto opened = files.open_read(name);
    EXPECT_EQ(opened.error, DosError::None) << name;
    std::string out;
    // Smaller than most contents on purpose, so that the position has to carry over from read to
    // read: the 17 bytes of "whole new content" come as 7, 7 and 3, and a fourth read returning 0
    // ends the loop.
    uint8_t buffer[7];
    for (;;) {
        auto got = files.read(opened.value, buffer);
        EXPECT_EQ(got.error, DosError::None);
        if (got.value == 0)
            break;
        out.append(reinterpret_cast<char*>(buffer), got.value);
    }
    files.close(opened.value);
    return out;
}

mode_t mode_of(std::string const& path)
{
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    // Drops the file type from st_mode and keeps the permission, set-id and sticky bits, so that
    // the result compares with a plain octal such as 0640.
    return st.st_mode & 07777;
}

// Each test gets a new fixture. Members are destroyed in reverse order, so `files` ends, with its
// handles and holds, before the directory it worked in.
class PosixFileSystemTest : public ::testing::Test {
protected:
    ScratchDirectory directory;
    host::PosixFileSystem files;
};

TEST_F(PosixFileSystemTest, FindsHostNamesIgnoringCaseAndRewritesThemUnderTheirOwnName)
{
    fs::create_directory(directory / "sub");
    put_file(directory / "sub/addr.dat", "old");
    put_file(directory / "my book.dat", "book");
    // Both the directory and the file are spelt in the wrong case, and the separator is a
    // backslash.
    EXPECT_EQ(read_all(files, directory / "SUB\\ADDR.DAT"), "old");
    // Blanks after the name are not part of it.
    EXPECT_EQ(read_all(files, directory / "MY BOOK.DAT  "), "book");
    EXPECT_EQ(save(files, directory / "SUB/ADDR.DAT", "new"), DosError::None);
    // Had the save used the name as typed, ADDR.DAT would stand here beside the old file or in its
    // place.
    EXPECT_EQ(names_in(directory / "sub"), Names { "addr.dat" });
    EXPECT_EQ(file_bytes(directory / "sub/addr.dat"), "new");
    // A name with no match is created as given.
    EXPECT_EQ(save(files, directory / "SUB/NEW.DAT", "x"), DosError::None);
    // The listing is in byte order, where capitals sort before small letters.
    EXPECT_EQ(names_in(directory / "sub"), (Names { "NEW.DAT", "addr.dat" }));
}

TEST_F(PosixFileSystemTest, RelativeNamesAreOnTheCurrentDirectory)
{
    put_file(directory / "rel.dat", "here");
    // The current directory belongs to the whole process, so it is put back before the test ends.
    // The checks in between are EXPECTs, which do not return early and skip that.
    auto previous = fs::current_path();
    fs::current_path(directory.path());
    EXPECT_EQ(read_all(files, "REL.DAT"), "here");
    // A drive letter without a separator after it means the current directory, as in DOS.
    EXPECT_EQ(read_all(files, "C:REL.DAT"), "here");
    EXPECT_EQ(save(files, "C:REL.DAT", "again"), DosError::None);
    fs::current_path(previous);
    EXPECT_EQ(file_bytes(directory / "rel.dat"), "again");
    // After the drive letter an absolute path is taken as it is, even with the current directory
    // elsewhere.
    EXPECT_EQ(read_all(files, "C:" + (directory / "REL.DAT")), "again");
}

TEST_F(PosixFileSystemTest, OpenFailures)
{
    fs::create_directory(directory / "dir");
    // Opening a FIFO for reading blocks until a writer comes, so a file system that did not turn
    // it away would hang this test rather than fail it.
    ASSERT_EQ(mkfifo((directory / "fifo").c_str(), 0600), 0);
    put_file(directory / "file", "f");
    struct Case {
        std::string name;
        DosError open_read;
        DosError create;
    };
    // Each name goes through both calls. Only a missing file in an existing directory gets
    // different answers: reading it fails, creating it works. A regular file used as a directory
    // counts as a path not found, like a directory that is not there.
    Case const cases[] = {
        { directory / "missing", DosError::FileNotFound, DosError::None },
        { directory / "nodir/x", DosError::PathNotFound, DosError::PathNotFound },
        { directory / "file/x", DosError::PathNotFound, DosError::PathNotFound },
        { directory / "dir", DosError::AccessDenied, DosError::AccessDenied },
        { directory / "fifo", DosError::AccessDenied, DosError::AccessDenied },
        { "E:\\X", DosError::InvalidDrive, DosError::InvalidDrive },
        { directory / "a*b", DosError::BadName, DosError::BadName },
    };
    for (auto const& c : cases) {
        auto opened = files.open_read(c.name);
        EXPECT_EQ(opened.error, c.open_read) << c.name;
        if (opened.ok())
            files.close(opened.value);
        auto created = files.create(c.name);
        EXPECT_EQ(created.error, c.create) << c.name;
        // Abandoned rather than closed, so that "missing" does not come into being; the listing at
        // the end would show it.
        if (created.ok())
            files.abandon(created.value);
    }
    EXPECT_EQ(names_in(directory.path()), (Names { "dir", "fifo", "file" }));
}

TEST_F(PosixFileSystemTest, HandlesAreCheckedAndPositionsMove)
{
    put_file(directory / "f", "0123456789");
    auto opened = files.open_read(directory / "f");
    ASSERT_TRUE(opened.ok());
    // DOS programs have handles 0 to 4 open for the standard devices, so the first file gets 5.
    EXPECT_EQ(opened.value, 5);
    uint8_t buffer[4];
    EXPECT_EQ(files.read(opened.value, buffer).value, 4u);
    // The read left the position at 4, and 4 - 2 is 2. The next read takes bytes 2 to 5, hence '2'
    // in front.
    EXPECT_EQ(files.seek(opened.value, -2, pc::SeekOrigin::Current).value, 2u);
    EXPECT_EQ(files.read(opened.value, buffer).value, 4u);
    EXPECT_EQ(buffer[0], '2');
    // The end is at 10, so -1 from there is 9, the last byte.
    EXPECT_EQ(files.seek(opened.value, -1, pc::SeekOrigin::End).value, 9u);
    EXPECT_EQ(files.write(opened.value, bytes_of("x")).error, DosError::AccessDenied);
    EXPECT_EQ(files.close(opened.value), DosError::None);
    // Nothing was opened since the close, so the number cannot have been given to another file.
    EXPECT_EQ(files.read(opened.value, buffer).error, DosError::InvalidHandle);
    EXPECT_EQ(files.close(opened.value), DosError::InvalidHandle);
}

TEST_F(PosixFileSystemTest, ReplacementKeepsPermissionBitsAndTheOldFileUntilClose)
{
    auto const path = directory / "db";
    put_file(path, "old");
    // A mode that a file made under a usual umask would not get, so that it shows whether the bits
    // were carried over from the old file.
    chmod(path.c_str(), 0640);
    auto created = files.create(path);
    ASSERT_TRUE(created.ok());
    files.write(created.value, bytes_of("new"));
    // Until the close a reader of the name still gets the whole old file.
    EXPECT_EQ(file_bytes(path), "old");
    EXPECT_EQ(names_in(directory.path()).size(), 2u); // the new file waits beside it
    EXPECT_EQ(files.close(created.value), DosError::None);
    EXPECT_EQ(file_bytes(path), "new");
    EXPECT_EQ(mode_of(path), 0640u);
    EXPECT_EQ(names_in(directory.path()), Names { "db" });

    // The umask belongs to the process. It is fixed for the save, so that a file with no
    // predecessor has a known mode, 0666 without 022 giving 0644, and is then put back.
    mode_t mask = umask(022);
    EXPECT_EQ(save(files, directory / "fresh", "x"), DosError::None);
    umask(mask);
    EXPECT_EQ(mode_of(directory / "fresh"), 0644u);
}

TEST_F(PosixFileSystemTest, AbandonLeavesTheOldFile)
{
    auto const path = directory / "db";
    put_file(path, "old");
    auto created = files.create(path);
    ASSERT_TRUE(created.ok());
    files.write(created.value, bytes_of("partial"));
    // The counterpart of close: the partial new file goes and the name is never touched.
    files.abandon(created.value);
    EXPECT_EQ(file_bytes(path), "old");
    EXPECT_EQ(names_in(directory.path()), Names { "db" });
}

TEST_F(PosixFileSystemTest, ReadOnlyFileIsRefusedEvenForRoot)
{
    auto const path = directory / "db";
    put_file(path, "old");
    chmod(path.c_str(), 0444);
    // The kernel lets root write whatever the permission bits say, and replacing a file needs
    // write permission on its directory only. The refusal therefore has to come from looking at
    // the bits of the file itself.
    EXPECT_EQ(files.create(path).error, DosError::AccessDenied);
    EXPECT_EQ(file_bytes(path), "old");
    EXPECT_EQ(names_in(directory.path()), Names { "db" });
}

TEST_F(PosixFileSystemTest, SymbolicLinkKeepsPointingAtTheReplacedFile)
{
    fs::create_directory(directory / "real");
    put_file(directory / "real/db", "old");
    // A relative target counts from the directory of the link. The second link has an absolute
    // target, so the save has to follow two links of different kinds, the first of them found in
    // another case.
    fs::create_symlink("real/db", directory / "link");
    fs::create_symlink(directory / "link", directory / "link2");
    EXPECT_EQ(save(files, directory / "LINK2", "new"), DosError::None);
    // A rename onto the typed name would have put a regular file where the link was.
    EXPECT_TRUE(fs::is_symlink(directory / "link"));
    EXPECT_TRUE(fs::is_symlink(directory / "link2"));
    EXPECT_EQ(file_bytes(directory / "real/db"), "new");
    EXPECT_EQ(names_in(directory / "real"), Names { "db" });
}

// The directory refuses new files, the file itself is writable: the file is rewritten in place.
// Root may create anywhere, so the case runs in a child process as an unprivileged user.
TEST_F(PosixFileSystemTest, UnwritableDirectoryRewritesTheFileInPlace)
{
    constexpr uid_t nobody = 65534;
    auto const path = directory / "db";
    put_file(path, "old contents");
    // As root the directory and the file are given to the unprivileged user. The child must own
    // the directory to change its mode, and must be able to write the file.
    bool as_root = geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(chown(directory.path().c_str(), nobody, nobody), 0);
        ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
    }
    chmod(directory.path().c_str(), 0755);
    chmod(path.c_str(), 0644);
    // The journal of the rewrite goes to the saver's own state directory.
    ScratchDirectory state;
    if (as_root) {
        ASSERT_EQ(chown(state.path().c_str(), nobody, nobody), 0);
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user id is given up, the process may no longer change its
        // group.
        if (as_root && (setgid(nobody) != 0 || setuid(nobody) != 0))
            _exit(2);
        setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        // Taken away only now, by the directory's owner. The file stays writable, but no new file
        // can be made beside it.
        chmod(directory.path().c_str(), 0555);
        host::PosixFileSystem child_files;
        // _exit runs no destructors, so the child does not clear away the directories it shares
        // with its parent, nor does it go on with the test run. The codes are 0 for saved, 1 for a
        // failed save and 2 for privileges not dropped.
        _exit(save(child_files, path, "new") == DosError::None ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "cannot become an unprivileged user to meet a directory that refuses new files";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(file_bytes(path), "new");
    // Write permission is given back so that the directory can be emptied afterwards.
    chmod(directory.path().c_str(), 0755);
    EXPECT_EQ(names_in(directory.path()), Names { "db" });
    EXPECT_EQ(names_in(state.path() / "zendaro-address-book" / "rewrites"), Names {})
        << "the journal is gone";
}

TEST_F(PosixFileSystemTest, TypedSpellingFirstAndNoGuessBetweenTwoOthers)
{
    // The two names differ in case only, which needs a case-sensitive file system.
    put_file(directory / "book.dat", "lower");
    put_file(directory / "Book.dat", "mixed");
    EXPECT_EQ(read_all(files, directory / "book.dat"), "lower");
    EXPECT_EQ(read_all(files, directory / "Book.dat"), "mixed");
    // Two files match and neither is spelt as typed. Choosing one could read or overwrite the
    // wrong book, so reading, creating and holding are all refused.
    EXPECT_EQ(files.open_read(directory / "BOOK.DAT").error, DosError::BadName);
    EXPECT_EQ(files.create(directory / "BOOK.DAT").error, DosError::BadName);
    EXPECT_EQ(files.hold(directory / "BOOK.DAT"), DosError::BadName);
    EXPECT_EQ(save(files, directory / "book.dat", "new"), DosError::None);
    EXPECT_EQ(file_bytes(directory / "Book.dat"), "mixed");
    fs::create_directory(directory / "d");
    fs::create_directory(directory / "D");
    // The directory spelt exactly is chosen without regard to its twin, so only the file is
    // missing.
    EXPECT_EQ(files.open_read(directory / "d/X").error, DosError::FileNotFound);
    // The path is walked part by part. DIR does not exist, so the ".." after it does not cancel it
    // out.
    EXPECT_EQ(files.open_read(directory / "DIR/../d/X").error, DosError::PathNotFound);
    // Neither directory is spelt as given.
    fs::create_directory(directory / "Dd");
    fs::create_directory(directory / "dD");
    EXPECT_EQ(files.open_read(directory / "DD/X").error, DosError::BadName);
}

// A second holder of one file, by any name that reaches it, fails; a reader does not.
TEST_F(PosixFileSystemTest, HeldFileKeepsOutASecondHolderButNoReader)
{
    auto const path = directory / "book.dat";
    put_file(path, "one");
    fs::create_symlink("book.dat", directory / "link");
    ASSERT_EQ(link(path.c_str(), (directory / "hard").c_str()), 0);
    EXPECT_EQ(files.hold(directory / "BOOK.DAT"), DosError::None);
    // Holding again by the same object is no conflict.
    EXPECT_EQ(files.hold(path), DosError::None) << "held already";
    // This second holder lives in the same process, so the lock must tell two opens apart; locks
    // owned by the process, like classic fcntl ones, would let it through.
    host::PosixFileSystem other;
    for (auto name : { "BOOK.DAT", "LINK", "HARD", "./book.dat" })
        EXPECT_EQ(other.hold(directory / name), DosError::LockViolation) << name;
    EXPECT_EQ(read_all(other, path), "one");
    // A hold does not create the file it is asked for.
    EXPECT_EQ(other.hold(directory / "missing"), DosError::FileNotFound);
    EXPECT_EQ(other.hold(directory.path().string()), DosError::AccessDenied);
}

// The held file is read through the descriptor that holds it, by one reader at a time with a
// position of its own, also while a save moves the hold to the new file.
TEST_F(PosixFileSystemTest, ReadsOfTheHeldFileGoThroughItsHold)
{
    auto const path = directory / "book.dat";
    put_file(path, "0123456789");
    ASSERT_EQ(files.hold(directory / "BOOK.DAT"), DosError::None);
    auto first = files.open_read(directory / "BOOK.DAT");
    // Both readers share the one descriptor of the hold, so each handle must keep its own
    // position: moving this one to 7 leaves the other at 4.
    auto second = files.open_read(directory / "BOOK.DAT");
    ASSERT_TRUE(first.ok() && second.ok());
    uint8_t buffer[4];
    EXPECT_EQ(files.read(first.value, buffer).value, 4u);
    EXPECT_EQ(files.seek(second.value, -3, pc::SeekOrigin::End).value, 7u);
    EXPECT_EQ(files.read(second.value, buffer).value, 3u);
    EXPECT_EQ(files.seek(first.value, 0, pc::SeekOrigin::Current).value, 4u);
    // 4 - 5 would be before the start. The seek is refused and the position stays at 4, as the
    // read after the save shows.
    EXPECT_EQ(files.seek(first.value, -5, pc::SeekOrigin::Current).error, DosError::InvalidFunction);
    // The name now leads to a new file, while the two open readers still need the old one.
    EXPECT_EQ(save(files, directory / "BOOK.DAT", "new"), DosError::None);
    EXPECT_EQ(files.read(first.value, buffer).value, 4u);
    EXPECT_EQ(buffer[0], '4') << "the reader keeps the file it was reading";
    EXPECT_EQ(files.close(first.value), DosError::None);
    EXPECT_EQ(files.close(second.value), DosError::None);
    EXPECT_EQ(read_all(files, directory / "BOOK.DAT"), "new");
    host::PosixFileSystem other;
    // Closing a descriptor can drop the lock that goes with it, so closing a reader must not close
    // the descriptor of the hold.
    EXPECT_EQ(other.hold(path), DosError::LockViolation) << "the readers' ends leave the hold";
}

TEST_F(PosixFileSystemTest, HoldMovesToEachNewFileAndEndsWithTheHolder)
{
    auto const path = directory / "book.dat";
    put_file(path, "one");
    // On the heap so that the holder can be ended in the middle of the test.
    auto holder = std::make_unique<host::PosixFileSystem>();
    ASSERT_EQ(holder->hold(path), DosError::None);
    // Two saves, because the second starts from a hold that has itself been moved once.
    for (auto content : { "two", "three" }) {
        EXPECT_EQ(save(*holder, path, content), DosError::None);
        EXPECT_EQ(file_bytes(path), content);
        host::PosixFileSystem other;
        EXPECT_EQ(other.hold(path), DosError::LockViolation) << "after saving " << content;
    }
    // A held file that is removed is held again once a save puts it back.
    fs::remove(path);
    EXPECT_EQ(save(*holder, path, "four"), DosError::None);
    {
        host::PosixFileSystem other;
        EXPECT_EQ(other.hold(path), DosError::LockViolation) << "after the file came back";
    }
    // The lock is the kernel's: it goes with the holder, however that ends.
    holder.reset();
    host::PosixFileSystem other;
    EXPECT_EQ(other.hold(path), DosError::None);
}

// A lock taken on a file that a save has just replaced is on a file no longer at the name.
TEST_F(PosixFileSystemTest, HoldLockingAReplacedFileTriesTheNewOne)
{
    auto const path = directory / "book.dat";
    put_file(path, "old");
    // Opened before the rename, so this descriptor stays on the replaced file, which afterwards
    // has no name.
    int old_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old_fd, 0);
    put_file(directory / "new", "new");
    ASSERT_EQ(rename((directory / "new").c_str(), path.c_str()), 0);
    // The lock belongs to the old file and not to the name, so it must not keep a holder off the
    // file that is there now.
    ASSERT_EQ(flock(old_fd, LOCK_EX), 0) << "the replaced file is locked by someone";
    EXPECT_EQ(files.hold(path), DosError::None);
    host::PosixFileSystem other;
    EXPECT_EQ(other.hold(path), DosError::LockViolation);
    ::close(old_fd);
}

// What a restore or a sync tool does: another file put at the held name by rename.
TEST_F(PosixFileSystemTest, HeldNameStaysHeldWhenAnotherProgramReplacesItsFile)
{
    auto const path = directory / "book.dat";
    put_file(path, "mine");
    fs::create_symlink("book.dat", directory / "link.dat");
    auto holder = std::make_unique<host::PosixFileSystem>();
    ASSERT_EQ(holder->hold(path), DosError::None);
    EXPECT_FALSE(holder->held_file_replaced(path));

    put_file(directory / "x", "theirs");
    // The lock taken by the hold is on the file that was just replaced, which alone would leave
    // the name free to others. The loop checks that it is not, by three names.
    ASSERT_EQ(rename((directory / "x").c_str(), path.c_str()), 0);
    for (auto name : { "book.dat", "BOOK.DAT", "link.dat" }) {
        host::PosixFileSystem other;
        EXPECT_EQ(other.hold(directory / name), DosError::LockViolation) << name;
    }
    // The answer is about what the name leads to now, so it is the same through the link.
    EXPECT_TRUE(holder->held_file_replaced(path));
    EXPECT_TRUE(holder->held_file_replaced(directory / "link.dat"));

    // The save takes the name's new file's place, and the hold moves to the saved file.
    EXPECT_EQ(save(*holder, path, "saved"), DosError::None);
    EXPECT_FALSE(holder->held_file_replaced(path));
    {
        host::PosixFileSystem other;
        EXPECT_EQ(other.hold(path), DosError::LockViolation);
    }
    holder.reset();
    host::PosixFileSystem other;
    EXPECT_EQ(other.hold(path), DosError::None);
    // This holder took the file as it now is, and the replacement seen by the earlier holder is
    // not its concern.
    EXPECT_FALSE(other.held_file_replaced(path));
}

// The journals of these tests in a state directory of their own.
class RewriteJournalTest : public PosixFileSystemTest {
protected:
    // `files` belongs to the base class and is constructed before the variable is set, so these
    // tests rely on the journal's place being worked out when it is needed and not at
    // construction.
    RewriteJournalTest()
    {
        // Copied into a string at once, since the pointer from getenv need not stay valid after
        // setenv.
        if (char const* previous = std::getenv("XDG_STATE_HOME"))
            m_previous = previous;
        setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    }
    ~RewriteJournalTest() override
    {
        // A variable that was not set is removed again, which is not the same as setting it to
        // nothing.
        if (m_previous)
            setenv("XDG_STATE_HOME", m_previous->c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
    }

    // The journal of a rewrite of `path` to `content`, as a rewrite killed after writing it
    // leaves it.
    std::string journal_of(std::string const& path, std::string_view content)
    {
        // The journal is found by device and inode, so it belongs to the file itself and not to
        // one of its names. Only the journal is written here; the file keeps its content, which
        // the test chooses as the torn state.
        struct stat st;
        EXPECT_EQ(stat(path.c_str(), &st), 0);
        auto journal = host::journal_path(st.st_dev, st.st_ino);
        EXPECT_TRUE(journal.has_value());
        EXPECT_EQ(host::write_journal(*journal, st.st_dev, st.st_ino, path, content), DosError::None);
        return *journal;
    }

    Names journals() const { return names_in(state.path() / "zendaro-address-book" / "rewrites"); }

    ScratchDirectory state;

private:
    std::optional<std::string> m_previous;
};

TEST_F(RewriteJournalTest, RewriteInPlaceLeavesNoJournal)
{
    auto const path = directory / "book.dat";
    put_file(path, "old content");
    // A second hard link forces the rewrite in place, since a new file at the name would leave
    // other.dat with the old content.
    ASSERT_EQ(link(path.c_str(), (directory / "other.dat").c_str()), 0);
    EXPECT_EQ(save(files, path, "new"), DosError::None);
    EXPECT_EQ(file_bytes(directory / "other.dat"), "new");
    EXPECT_EQ(journals(), Names {});
}

// A rewrite cut short: whoever opens the book next finishes it, the manager's hold as well as a
// reader; a reader that may not finish it (a rewrite still under way) reads the journal instead.
TEST_F(RewriteJournalTest, UnfinishedRewriteIsFinishedByTheNextOpenOrReadFromItsJournal)
{
    auto const path = directory / "book.dat";
    put_file(path, "torn new cont");
    auto journal = journal_of(path, "whole new content");

    int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // Start and length are zero, which covers the whole file to its end. The process id must be
    // zero for this kind of lock, and the empty initialiser sees to that too.
    struct flock lock { };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // An open file description lock conflicts with other opens even in the same process, so it can
    // play the part of another program still writing.
    ASSERT_EQ(fcntl(writer, F_OFD_SETLK, &lock), 0) << "a rewrite under way";
    EXPECT_EQ(read_all(files, path), "whole new content");
    EXPECT_EQ(file_bytes(path), "torn new cont") << "left to the rewrite";
    ::close(writer);

    // The lock went with the descriptor, so this reader may finish the rewrite: the content goes
    // into the file and the journal is removed.
    EXPECT_EQ(read_all(files, path), "whole new content");
    EXPECT_EQ(file_bytes(path), "whole new content");
    EXPECT_EQ(journals(), Names {});

    // Killed after a reader's open: its first read finishes the rewrite.
    ASSERT_EQ(link(path.c_str(), (directory / "other.dat").c_str()), 0);
    auto opened = files.open_read(path);
    ASSERT_TRUE(opened.ok());
    // The reader already has its handle, so a check for a journal at open only would return "half"
    // here.
    put_file(path, "half");
    journal_of(path, "after the open");
    uint8_t buffer[64];
    auto got = files.read(opened.value, buffer);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got.value), "after the open");
    files.close(opened.value);
    EXPECT_EQ(journals(), Names {});

    // The manager's start.
    journal_of(path, "held");
    host::PosixFileSystem manager;
    ASSERT_EQ(manager.hold(path), DosError::None);
    EXPECT_EQ(file_bytes(path), "held");
    EXPECT_EQ(read_all(manager, path), "held");
    EXPECT_EQ(journals(), Names {});
}

// Only a whole journal of this book is ever written into it.
TEST_F(RewriteJournalTest, JournalThatIsNotWholeIsDroppedAndTheBookReadAsItIs)
{
    auto const path = directory / "book.dat";
    put_file(path, "the book");
    auto journal = journal_of(path, "a journal cut short");
    // Kept from the one whole journal, because each pass overwrites it and then sees it removed.
    auto bytes = file_bytes(journal);
    for (auto broken :
        { bytes.substr(0, bytes.size() - 1), bytes.substr(0, 20), std::string("not one at all") }) {
        put_file(journal, broken);
        EXPECT_EQ(read_all(files, path), "the book");
        EXPECT_EQ(journals(), Names {});
    }
}

TEST_F(PosixFileSystemTest, HolderRemovesTheNewFilesThatAKilledSaveLeft)
{
    auto const path = directory / "book.dat";
    put_file(path, "db");
    // What counts as left over is a dot, the name of the book, a dot and exactly six letters or
    // digits.
    Names const stale { ".book.dat.a1B2c3", ".book.dat.ZZZZZZ" };
    // Each misses the pattern in one way: three characters, seven, a hyphen among the six, the
    // name of another file, and text before the first dot.
    Names kept { ".book.dat.abc", ".book.dat.abcdefg", ".book.dat.ab-cde", ".other.dat.a1B2c3", "book.dat",
        "x.book.dat.a1B2c3" };
    // More entries than one read of the directory returns.
    for (int n = 0; n < 300; ++n)
        kept.push_back("letter to a customer " + std::to_string(n) + ".txt");
    for (auto const& name : stale)
        put_file(directory / name, "partial");
    for (auto const& name : kept) {
        // The book is in the list because it must survive, but it has its content already.
        if (name != "book.dat")
            put_file(directory / name, "someone's");
    }
    // This name and the next fit the pattern, but they are a directory and a link. Only regular
    // files are removed.
    fs::create_directory(directory / ".book.dat.dir123");
    fs::create_symlink("book.dat", directory / ".book.dat.lnk123");
    host::PosixFileSystem other;
    ASSERT_EQ(other.hold(path), DosError::None);
    // Only the holder cleans up: another manager's save may be under way.
    EXPECT_EQ(files.hold(path), DosError::LockViolation);
    auto expected = kept;
    expected.insert(expected.end(), { ".book.dat.dir123", ".book.dat.lnk123" });
    // Sorted to match the order of names_in.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(directory.path()), expected);
}

// The new file of a save in progress is gone when an ending signal kills the program.
TEST_F(PosixFileSystemTest, EndingSignalDuringASaveRemovesTheNewFile)
{
    auto const path = directory / "book.dat";
    put_file(path, "old");
    for (int signal : { SIGTERM, SIGHUP, SIGINT }) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // As a program started from a terminal finds it, whatever this test was started from
            // (nohup, or a shell's background job, ignores some of them).
            std::signal(signal, SIG_DFL);
            host::PosixFileSystem child_files;
            auto created = child_files.create(path);
            if (!created.ok())
                _exit(1);
            // By now the new file stands beside the old one with part of the content, and only the
            // signal handling can still remove it.
            child_files.write(created.value, bytes_of("half"));
            raise(signal);
            // Reached only if the signal did not end the child, which the check for WIFSIGNALED
            // then reports.
            _exit(2);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // Removing the file must not swallow the signal: the parent still sees a death by that
        // very signal and not an ordinary exit.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
        EXPECT_EQ(names_in(directory.path()), Names { "book.dat" }) << signal;
        EXPECT_EQ(file_bytes(path), "old");
    }
    // Once the save is over, the signals are as they were.
    EXPECT_EQ(save(files, path, "new"), DosError::None);
    struct sigaction action { };
    // With a null new action this only reads the present one.
    sigaction(SIGTERM, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}

TEST_F(PosixFileSystemTest, BackupIsACopyBesideTheFileReplacedEachTime)
{
    fs::create_directory(directory / "sub");
    auto const path = directory / "sub/book.dat";
    put_file(path, "first");
    chmod(path.c_str(), 0640);
    // The backup takes its name in capitals with the extension BAK, whatever the case of the book.
    EXPECT_EQ(files.keep_backup(directory / "SUB/BOOK.DAT"), DosError::None);
    EXPECT_EQ(names_in(directory / "sub"), (Names { "BOOK.BAK", "book.dat" }));
    EXPECT_EQ(file_bytes(directory / "sub/BOOK.BAK"), "first");
    EXPECT_EQ(mode_of(directory / "sub/BOOK.BAK"), 0640u);
    struct stat database, backup;
    stat(path.c_str(), &database);
    stat((directory / "sub/BOOK.BAK").c_str(), &backup);
    EXPECT_NE(database.st_ino, backup.st_ino) << "a copy: a link would be rewritten with the file";
    EXPECT_EQ(database.st_nlink, 1u);

    put_file(path, "second");
    EXPECT_EQ(files.keep_backup(directory / "sub/book.dat"), DosError::None);
    EXPECT_EQ(names_in(directory / "sub"), (Names { "BOOK.BAK", "book.dat" })) << "the old backup replaced";
    EXPECT_EQ(file_bytes(directory / "sub/BOOK.BAK"), "second");
    EXPECT_EQ(files.keep_backup(directory / "sub/missing.dat"), DosError::FileNotFound);
    put_file(directory / "sub/x.bak", "itself");
    // The backup of x.bak would be X.BAK, which ignoring case is the file itself, so it is refused
    // rather than copied onto itself.
    EXPECT_EQ(files.keep_backup(directory / "sub/x.bak"), DosError::CannotMakeEntry);

    // Through a link the backup stands beside the file reached, named after it.
    fs::create_symlink("sub/book.dat", directory / "LINK.DAT");
    put_file(path, "third");
    EXPECT_EQ(files.keep_backup(directory / "LINK.DAT"), DosError::None);
    EXPECT_EQ(names_in(directory / "sub"), (Names { "BOOK.BAK", "book.dat", "x.bak" }));
    EXPECT_EQ(file_bytes(directory / "sub/BOOK.BAK"), "third");
    EXPECT_EQ(names_in(directory.path()), (Names { "LINK.DAT", "sub" }));
    EXPECT_TRUE(fs::is_symlink(directory / "LINK.DAT"));
}

// Links other than the name saved keep seeing the file: it is rewritten in place.
TEST_F(PosixFileSystemTest, FileWithOtherHardLinksIsRewrittenInPlace)
{
    auto const path = directory / "book.dat";
    put_file(path, "a longer old content");
    ASSERT_EQ(link(path.c_str(), (directory / "other").c_str()), 0);
    ASSERT_EQ(files.hold(path), DosError::None);
    // From 20 bytes to 3: the file must also be cut, or the old tail would follow the new content.
    // The next save grows it to 24.
    EXPECT_EQ(save(files, path, "new"), DosError::None);
    EXPECT_EQ(file_bytes(directory / "other"), "new");
    EXPECT_EQ(save(files, path, "grown beyond the old end"), DosError::None);
    EXPECT_EQ(file_bytes(directory / "other"), "grown beyond the old end");
    EXPECT_EQ(names_in(directory.path()), (Names { "book.dat", "other" }));
    host::PosixFileSystem other;
    // Rewriting in place keeps the same file, so the hold still covers its other name.
    EXPECT_EQ(other.hold(directory / "other"), DosError::LockViolation);
}

TEST_F(PosixFileSystemTest, ReplacementKeepsExtendedAttributes)
{
    auto const path = directory / "book.dat";
    put_file(path, "old");
    // The value is stored as 4 bytes without a terminating zero; the zeroed buffer below supplies
    // it for the string comparison.
    if (setxattr(path.c_str(), "user.origin", "kept", 4, 0) != 0)
        GTEST_SKIP() << "no user extended attributes on " << directory.path();
    EXPECT_EQ(save(files, path, "new"), DosError::None);
    char value[16] = {};
    EXPECT_EQ(getxattr(path.c_str(), "user.origin", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
}

// The room for a rewrite in place is taken before anything is overwritten: a full disk leaves the
// file exactly as it was.
TEST(PosixFileSystemInPlace, FullDiskLeavesTheFileAsItWas)
{
    SmallDisk disk(64);
    if (!disk.mounted())
        GTEST_SKIP() << "needs root and permission to mount a tmpfs";
    auto const path = disk / "book.dat";
    std::string const old_content(10000, 'o');
    put_file(path, old_content);
    {
        // Every block but a few taken.
        std::string filler(40 * 1024, 'F');
        // With this and the old content on the disk, the 61440 bytes of the big save cannot fit,
        // while a few bytes more still can.
        put_file(disk / "filler", filler);
    }
    host::PosixFileSystem files;
    host::FileFaults faults;
    // Makes the new file beside the old one fail, so that the save turns to rewriting in place.
    faults.temp_file_errno = EACCES; // as in a directory that refuses new files
    files.inject_faults(faults);
    std::string const too_big(60 * 1024, 'n');
    // The old content is still whole afterwards, so the shortage must have been met before the
    // first byte was overwritten.
    EXPECT_EQ(save(files, path, too_big), DosError::DiskFull);
    EXPECT_EQ(file_bytes(path), old_content);
    EXPECT_EQ(save(files, path, "fits"), DosError::None);
    EXPECT_EQ(file_bytes(path), "fits");

    // Where the file system cannot take room ahead, the growth is written first.
    faults.allocate_errno = EOPNOTSUPP;
    files.inject_faults(faults);
    // The save before left only "fits", so the long content is put back for the second round.
    put_file(path, old_content);
    EXPECT_EQ(save(files, path, too_big), DosError::DiskFull);
    EXPECT_EQ(file_bytes(path), old_content);
    // Grows the file from 10000 to 10005 bytes, which the room that is left allows, so this way of
    // growing is also seen to succeed.
    EXPECT_EQ(save(files, path, old_content + "grown"), DosError::None);
    EXPECT_EQ(file_bytes(path), old_content + "grown");
    EXPECT_EQ(names_in(disk.path()), (Names { "book.dat", "filler" }));
}

TEST_F(PosixFileSystemTest, InjectedFaultsDropTheNewFile)
{
    auto const path = directory / "db";
    put_file(path, "old");
    host::FileFaults faults;
    // Of the six bytes "abcdef" two are accepted, and ENOSPC stops the rest.
    faults.write_fails_after_bytes = 2;
    faults.write_errno = ENOSPC;
    files.inject_faults(faults);
    auto created = files.create(path);
    ASSERT_TRUE(created.ok());
    auto written = files.write(created.value, bytes_of("abcdef"));
    // Disk full is a short write with no error, as DOS reports it.
    EXPECT_EQ(written.error, DosError::None);
    EXPECT_EQ(written.value, 2u);
    files.abandon(created.value);

    // The values go by position and follow the order of the fields in FileFaults, so a field added
    // or moved there would put EIO somewhere else. The earlier write limit is lifted by the same
    // call.
    files.inject_faults({ {}, 0, 0, EIO, 0, 0 });
    EXPECT_EQ(save(files, path, "new"), DosError::WriteFault);
    EXPECT_EQ(file_bytes(path), "old");
    EXPECT_EQ(names_in(directory.path()), Names { "db" });
}

} // namespace
