// A process killed at any moment of a save leaves the database file whole: the old bytes or the
// new ones, never a mix or a truncated file. A child saves two tables in turn for ever; the
// parent kills it after a random delay that spans a few saves, so kills land in the writes, the
// flushes and the rename alike.

#include "address/console/text_file.h"

#include "host/posix_file_system.h"
#include "support/scratch_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testing_support::file_bytes;
using testing_support::names_in;
using testing_support::put_file;
using testing_support::ScratchDirectory;

struct Table {
    int records { 0 };
    std::vector<std::string> lines; // ten field lines per record
};

// Fields padded to `width` with the tag make files of any size.
Table make_table(char tag, int records, size_t width = 0)
{
    Table table { records, {} };
    for (int record = 1; record <= records; ++record) {
        for (int field = 1; field <= 10; ++field) {
            char text[40];
            std::snprintf(text, sizeof text, "%c RECORD %03d FIELD %02d", tag, record, field);
            std::string line = text;
            if (line.size() < width)
                line.append(width - line.size(), tag);
            table.lines.push_back(std::move(line));
        }
    }
    return table;
}

// The database file as a save of `table` writes it.
std::string bytes_of(Table const& table)
{
    std::string bytes = " " + std::to_string(table.records) + " \r\n";
    for (auto const& line : table.lines)
        bytes += line + "\r\n";
    return bytes;
}

void save(address::TextFile& file, std::string const& name, Table const& table)
{
    file.open_output(name);
    file.write_number(static_cast<float>(table.records));
    for (auto const& line : table.lines)
        file.write_line(line);
    file.close_file();
}

// Saves b, a, b, a, ... until killed, counting finished saves in `saves` (shared with the
// parent). Tells the parent through `ready` that the first save is about to begin.
[[noreturn]] void save_for_ever(std::string const& name, Table const& a, Table const& b,
    std::atomic<long>& saves, int ready, uid_t as_user = 0, bool hold = false)
{
    try {
        if (as_user != 0 && (setgid(as_user) != 0 || setuid(as_user) != 0))
            _exit(4);
        host::PosixFileSystem files;
        address::TextFile file(files);
        // As the manager does at start: the new files of the last killed save go.
        if (hold)
            file.hold(name);
        char byte = 1;
        if (write(ready, &byte, 1) != 1)
            _exit(3);
        for (long n = 0;; ++n) {
            save(file, name, n % 2 == 0 ? b : a);
            saves.fetch_add(1, std::memory_order_relaxed);
        }
    } catch (...) {
        _exit(2);
    }
}

TEST(TextFileCrash, KilledSaveLeavesOldOrNewFileWhole)
{
    ScratchDirectory directory;
    std::string const database = directory / "ADDR.DAT";
    Table const a = make_table('A', 300);
    Table const b = make_table('B', 280);
    std::string const a_bytes = bytes_of(a);
    std::string const b_bytes = bytes_of(b);

    // A few saves in this process set the delay range to the length of a save here.
    host::PosixFileSystem files;
    address::TextFile file(files);
    constexpr int timed_saves = 5;
    auto started = std::chrono::steady_clock::now();
    for (int n = 0; n < timed_saves; ++n)
        save(file, database, a);
    auto save_time = (std::chrono::steady_clock::now() - started) / timed_saves;
    ASSERT_EQ(file_bytes(database), a_bytes);
    auto save_us = std::chrono::duration_cast<std::chrono::microseconds>(save_time).count();
    std::uniform_int_distribution<long> delay_us(0, std::clamp(3 * save_us, 100L, 20'000L));

    void* shared
        = mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* saves = new (shared) std::atomic<long>(0);

    constexpr int runs = 300;
    std::mt19937 random(20240611);
    int left_a = 0;
    int left_b = 0;
    int after_finished_save = 0;
    for (int run = 0; run < runs; ++run) {
        put_file(database, a_bytes);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        saves->store(0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            save_for_ever(database, a, b, *saves, ready[1]);
        }
        close(ready[1]);
        // The child is killed and reaped before any check, so a failed one leaves no saver behind.
        char byte = 0;
        bool started_saving = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        if (started_saving)
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(started_saving && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "run " << run << ": the saving process failed on its own (status " << status << ")";

        auto bytes = file_bytes(database);
        bool whole = bytes == a_bytes || bytes == b_bytes;
        ASSERT_TRUE(whole) << "run " << run << " after " << saves->load() << " saves: " << bytes.size()
                           << " bytes, neither table";
        bytes == a_bytes ? ++left_a : ++left_b;
        after_finished_save += saves->load() > 0 ? 1 : 0;
    }
    munmap(shared, sizeof(std::atomic<long>));

    // Killed saves leave their new files behind; those are expected, but nothing else is.
    auto names = names_in(directory.path());
    size_t stray = 0;
    for (auto const& name : names) {
        if (name == "ADDR.DAT")
            continue;
        EXPECT_EQ(name.rfind(".ADDR.DAT.", 0), 0u) << name;
        ++stray;
    }
    std::printf("%d runs, save %lld us: left as table A %d, as table B %d, killed after a finished save %d, "
                "stray new files %zu\n",
        runs, static_cast<long long>(save_us), left_a, left_b, after_finished_save, stray);
}

// The files in a state directory's journal folder.
std::vector<std::string> journals_in(std::filesystem::path const& state)
{
    std::error_code ignored;
    if (!std::filesystem::exists(state / "zendaro-address-book" / "rewrites", ignored))
        return {};
    return names_in(state / "zendaro-address-book" / "rewrites");
}

// The next start after a kill, as `user`: the manager's (hold and load) or the resident lookup's
// (a reader that holds nothing). Exits 0 when what it read is one table whole, 1 when not.
[[noreturn]] void start_and_read(
    std::string const& name, bool as_manager, std::string const& a, std::string const& b, uid_t user)
{
    if (user != 0 && (setgid(user) != 0 || setuid(user) != 0))
        _exit(4);
    try {
        host::PosixFileSystem files;
        if (as_manager && files.hold(name) != pc::DosError::None)
            _exit(3);
        auto opened = files.open_read(name);
        if (!opened.ok())
            _exit(3);
        std::string bytes;
        std::array<uint8_t, 256> piece;
        for (;;) {
            auto got = files.read(opened.value, piece);
            if (!got.ok())
                _exit(3);
            if (got.value == 0)
                break;
            bytes.append(reinterpret_cast<char const*>(piece.data()), got.value);
        }
        files.close(opened.value);
        _exit(bytes == a || bytes == b ? 0 : 1);
    } catch (...) {
        _exit(2);
    }
}

// Multi-megabyte saves killed at random moments, counted: in a directory that takes new files the
// file is replaced; in one that refuses them (the file itself writable), and for a book with a
// second hard link, it is rewritten in place through a journal. Either way, after the next start
// of either program the file is whole and no journal is left. Root may write into any directory,
// so the saver there runs as an unprivileged user.
TEST(TextFileCrash, KilledMultiMegabyteSavesInEveryKindOfSave)
{
    constexpr uid_t nobody = 65534;
    constexpr int runs = 200;
    Table const a = make_table('A', 999, 300);
    Table const b = make_table('B', 990, 300);
    std::string const a_bytes = bytes_of(a);
    std::string const b_bytes = bytes_of(b);
    void* shared
        = mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* saves = new (shared) std::atomic<long>(0);
    std::mt19937 random(20261223);
    char const* const previous_state = std::getenv("XDG_STATE_HOME");
    std::string const kept_state = previous_state ? previous_state : "";

    enum class Kind { Replaced, ReadOnlyDirectory, HardLinked };
    for (Kind kind : { Kind::Replaced, Kind::ReadOnlyDirectory, Kind::HardLinked }) {
        ScratchDirectory directory;
        ScratchDirectory state;
        setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        std::string const database = directory / "ADDR.DAT";
        put_file(database, a_bytes);
        if (kind == Kind::HardLinked) {
            ASSERT_EQ(link(database.c_str(), (directory / "OTHER.DAT").c_str()), 0);
        }
        uid_t saver = 0;
        if (kind == Kind::ReadOnlyDirectory) {
            if (geteuid() == 0) {
                ASSERT_EQ(chown(directory.path().c_str(), nobody, nobody), 0);
                ASSERT_EQ(chown(database.c_str(), nobody, nobody), 0);
                ASSERT_EQ(chown(state.path().c_str(), nobody, nobody), 0);
                saver = nobody;
            }
            ASSERT_EQ(chmod(directory.path().c_str(), 0555), 0);
        }
        // One timed save, by the saver, sets the range of the delays.
        saves->store(0);
        pid_t timer = fork();
        ASSERT_GE(timer, 0);
        if (timer == 0) {
            if (saver != 0 && (setgid(saver) != 0 || setuid(saver) != 0))
                _exit(4);
            auto started = std::chrono::steady_clock::now();
            host::PosixFileSystem files;
            address::TextFile file(files);
            save(file, database, a);
            saves->store(std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - started)
                             .count());
            _exit(0);
        }
        int timer_status = 0;
        ASSERT_EQ(waitpid(timer, &timer_status, 0), timer);
        ASSERT_TRUE(WIFEXITED(timer_status) && WEXITSTATUS(timer_status) == 0);
        long const save_us = saves->load();
        std::uniform_int_distribution<long> delay_us(0, std::clamp(3 * save_us / 2, 100L, 500'000L));

        int damaged = 0;
        int torn_reads = 0;
        int journals_finished = 0;
        int journals_left = 0;
        for (int run = 0; run < runs; ++run) {
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            saves->store(0);
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(ready[0]);
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                save_for_ever(database, a, b, *saves, ready[1], saver, true);
            }
            close(ready[1]);
            char byte = 0;
            bool started_saving = read(ready[0], &byte, 1) == 1;
            close(ready[0]);
            if (started_saving)
                std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
            kill(child, SIGKILL);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(started_saving && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                << "run " << run << ": the saving process failed on its own (status " << status << ")";

            auto left = journals_in(state.path());
            bool journal_after_kill
                = std::ranges::any_of(left, [](auto const& name) { return !name.ends_with(".new"); });
            // The next start, the manager's and the resident lookup's in turn.
            pid_t next = fork();
            ASSERT_GE(next, 0);
            if (next == 0)
                start_and_read(database, run % 2 == 0, a_bytes, b_bytes, saver);
            int next_status = 0;
            ASSERT_EQ(waitpid(next, &next_status, 0), next);
            ASSERT_TRUE(WIFEXITED(next_status) && WEXITSTATUS(next_status) <= 1)
                << "run " << run << ": the next start failed (status " << next_status << ")";
            torn_reads += WEXITSTATUS(next_status);
            bool journal_now = std::ranges::any_of(
                journals_in(state.path()), [](auto const& name) { return !name.ends_with(".new"); });
            journals_left += journal_now ? 1 : 0;
            journals_finished += journal_after_kill && !journal_now ? 1 : 0;
            // Each run starts from what the last one left, once that is whole.
            auto bytes = file_bytes(database);
            if (bytes != a_bytes && bytes != b_bytes) {
                ++damaged;
                put_file(database, a_bytes);
            }
        }
        char const* kind_name = kind == Kind::Replaced ? "normal directory"
            : kind == Kind::ReadOnlyDirectory          ? "read-only directory"
                                                       : "hard-linked book";
        std::printf("%s: %d SIGKILLs during saves of %zu bytes (one save %ld us): %d files damaged, %d torn "
                    "reads at the next start, %d journals finished by it, %d left\n",
            kind_name, runs, a_bytes.size(), save_us, damaged, torn_reads, journals_finished, journals_left);
        EXPECT_EQ(damaged, 0) << kind_name;
        EXPECT_EQ(torn_reads, 0) << kind_name;
        EXPECT_EQ(journals_left, 0) << kind_name;
        if (kind != Kind::Replaced) {
            EXPECT_GT(journals_finished, 0) << kind_name << ": no kill landed in a rewrite";
        }
        chmod(directory.path().c_str(), 0755);
    }
    if (previous_state)
        setenv("XDG_STATE_HOME", kept_state.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
    munmap(shared, sizeof(std::atomic<long>));
}

} // namespace
