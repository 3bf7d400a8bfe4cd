// Saving and loading a full database file (999 records, every field at its longest) through
// TextFile on the host's files, each against its floor in the same run: the same bytes written
// to a new file with one write, a flush and a rename (and the directory flushed), and the same
// file read with one read and split at CR LF. The scratch directory is on a real disk: a save's
// cost is mostly the flushes, which a memory file system would hide.

#include "address/console/text_file.h"
#include "host/posix_file_system.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <linux/magic.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int record_count = 999;
// The ten lengths add up to 183; with a CR LF after each field a record takes 203 bytes, so 999
// records and the 7-byte count line make a file of 202804 bytes.
constexpr size_t field_lengths[] = { 30, 15, 15, 30, 30, 15, 2, 10, 18, 18 };

// The 9990 field lines in file order, record by record, built on the first call and then shared.
// Callers keep references to the vector, which stays valid for the whole run.
std::vector<std::string> const& table_lines()
{
    static std::vector<std::string> const lines = [] {
        std::vector<std::string> made;
        for (int record = 1; record <= record_count; ++record) {
            for (size_t field = 0; field < std::size(field_lengths); ++field) {
                char number[8];
                std::snprintf(number, sizeof number, "%03d", record);
                std::string text(field_lengths[field], static_cast<char>('A' + field));
                // The number overwrites the start of the field, and the same minimum on both sides
                // keeps the length unchanged. Record 123 gets "123" and 27 letters A in its first
                // field, but only "12" in the two-character one.
                text.replace(0, std::min<size_t>(3, text.size()), number, std::min<size_t>(3, text.size()));
                made.push_back(std::move(text));
            }
        }
        return made;
    }();
    return lines;
}

std::string const& file_bytes()
{
    static std::string const bytes = [] {
        // The count has a space on each side, " 999 " for this book. SaveThroughTextFile compares
        // its result with these bytes, so they must match what write_number puts out.
        std::string made = " " + std::to_string(record_count) + " \r\n";
        for (auto const& line : table_lines())
            made += line + "\r\n";
        return made;
    }();
    return bytes;
}

bool is_memory_file_system(std::filesystem::path const& path)
{
    struct statfs info;
    // `info` is read only when statfs succeeded; a path that cannot be examined counts as not in
    // memory.
    return statfs(path.c_str(), &info) == 0 && (info.f_type == TMPFS_MAGIC || info.f_type == RAMFS_MAGIC);
}

std::string file_system_name(std::filesystem::path const& path)
{
    struct statfs info;
    if (statfs(path.c_str(), &info) != 0)
        return "unknown";
    switch (info.f_type) {
    // ext2, ext3 and ext4 share one magic number, so they cannot be told apart here.
    case EXT4_SUPER_MAGIC:
        return "ext2/3/4";
    case XFS_SUPER_MAGIC:
        return "xfs";
    case BTRFS_SUPER_MAGIC:
        return "btrfs";
    case TMPFS_MAGIC:
        return "tmpfs";
    case OVERLAYFS_SUPER_MAGIC:
        return "overlayfs";
    default: {
        char hex[24];
        // An unlisted type is shown as its number: at most "0x", 16 digits and the terminating
        // null, 19 characters, which fit in the buffer.
        std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(info.f_type));
        return hex;
    }
    }
}

// $TMPDIR (or /tmp) unless it lives in memory, else the build directory.
std::filesystem::path scratch_parent()
{
    auto temp = std::filesystem::temp_directory_path();
    return is_memory_file_system(temp) ? std::filesystem::path(BENCH_BINARY_DIR) : temp;
}

class ScratchFiles {
public:
    ScratchFiles()
    {
        auto pattern = (scratch_parent() / "database-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, so `pattern` has to be a writable string and holds
        // the real directory name only after this call.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~ScratchFiles()
    {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // A copy would remove the same directory a second time, possibly while the other object still
    // uses it.
    ScratchFiles(ScratchFiles const&) = delete;
    ScratchFiles& operator=(ScratchFiles const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    std::string database() const { return (m_path / "ADDRESS.DAT").string(); }

private:
    std::filesystem::path m_path;
};

void put_whole(std::string const& path, std::string_view bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A short write counts as a failure too, so a benchmark never starts from a truncated book.
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot write " + path);
    ::close(fd);
}

std::string read_whole(std::string const& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        throw std::runtime_error("cannot read " + path);
    // The buffer takes its size from fstat so that one read can fetch the whole file; afterwards
    // it is cut to what arrived, and to nothing if the read failed.
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    auto got = ::read(fd, bytes.data(), bytes.size());
    ::close(fd);
    bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return bytes;
}

// One complete save, in the order that file_bytes() lays the file out: the count, then every field
// line. The close belongs to the save and so is timed with it.
void save_through_text_file(address::TextFile& file, std::string const& name)
{
    file.open_output(name);
    file.write_number(static_cast<float>(record_count));
    for (auto const& line : table_lines())
        file.write_line(line);
    file.close_file();
}

// Call this after the timing loop, when the iteration count is final. Each iteration counts as one
// book, whatever else a save writes, so the rates of all the benchmarks here compare directly.
void set_bytes_processed(benchmark::State& state)
{
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file_bytes().size()));
}

void SaveThroughTextFile(benchmark::State& state)
{
    // Declared first and so destroyed last: the directory goes only after the file objects below
    // are gone.
    ScratchFiles files;
    host::PosixFileSystem file_system;
    address::TextFile file(file_system);
    // This untimed save proves the output and leaves a book behind, so each timed save replaces an
    // existing file, as the rename in the floor does.
    save_through_text_file(file, files.database());
    if (read_whole(files.database()) != file_bytes())
        state.SkipWithError("the saved file differs from the expected bytes");
    for (auto _ : state)
        save_through_text_file(file, files.database());
    set_bytes_processed(state);
}
BENCHMARK(SaveThroughTextFile)->Unit(benchmark::kMicrosecond);

// A book with a second hard link is rewritten in place, through its journal.
void SaveInPlaceThroughTextFile(benchmark::State& state)
{
    ScratchFiles files;
    // The book must exist before it can be given its second name.
    put_whole(files.database(), file_bytes());
    auto const other = (files.path() / "OTHER.DAT").string();
    if (::link(files.database().c_str(), other.c_str()) != 0)
        state.SkipWithError("cannot link the book");
    host::PosixFileSystem file_system;
    address::TextFile file(file_system);
    save_through_text_file(file, files.database());
    if (read_whole(other) != file_bytes())
        state.SkipWithError("the book was not rewritten in place");
    for (auto _ : state)
        save_through_text_file(file, files.database());
    set_bytes_processed(state);
}
BENCHMARK(SaveInPlaceThroughTextFile)->Unit(benchmark::kMicrosecond);

void SaveFloorOneWriteFlushRename(benchmark::State& state)
{
    ScratchFiles files;
    auto const& bytes = file_bytes();
    auto const database = files.database();
    auto const temp = (files.path() / ".ADDRESS.DAT.new").string();
    auto const directory = files.path().string();
    put_whole(database, bytes);
    for (auto _ : state) {
        // O_EXCL demands that the temporary name be free; the rename at the end of each turn frees
        // it for the next.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        auto written = ::write(fd, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(written);
        // The contents are flushed before the rename, so that the book's name never leads to data
        // not yet on disk. Flushing the directory afterwards makes the rename itself last.
        fsync(fd);
        ::close(fd);
        ::rename(temp.c_str(), database.c_str());
        int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        fsync(dir);
        ::close(dir);
    }
    set_bytes_processed(state);
}
BENCHMARK(SaveFloorOneWriteFlushRename)->Unit(benchmark::kMicrosecond);

void LoadThroughTextFile(benchmark::State& state)
{
    ScratchFiles files;
    put_whole(files.database(), file_bytes());
    host::PosixFileSystem file_system;
    address::TextFile file(file_system);
    auto const& expected = table_lines();
    file.open_input(files.database());
    bool same = file.read_number() == static_cast<float>(record_count);
    // After the first difference `same` stays false and the short circuit stops further reads.
    for (auto const& line : expected)
        same = same && file.read_line() == line;
    file.close_file();
    if (!same)
        state.SkipWithError("the loaded lines differ from the saved ones");
    for (auto _ : state) {
        file.open_input(files.database());
        auto count = file.read_number();
        benchmark::DoNotOptimize(count);
        // The loop reads exactly the 9990 lines checked above and makes no test for the end of the
        // file.
        for (size_t n = 0; n < expected.size(); ++n) {
            auto line = file.read_line();
            benchmark::DoNotOptimize(line);
        }
        file.close_file();
    }
    set_bytes_processed(state);
}
BENCHMARK(LoadThroughTextFile)->Unit(benchmark::kMicrosecond);

void LoadFloorOneReadSplit(benchmark::State& state)
{
    ScratchFiles files;
    put_whole(files.database(), file_bytes());
    for (auto _ : state) {
        auto bytes = read_whole(files.database());
        std::string_view rest(bytes);
        while (!rest.empty()) {
            auto end = rest.find("\r\n");
            // Copying each line into its own string puts the cost of making the lines into the
            // floor as well.
            std::string line(rest.substr(0, end));
            benchmark::DoNotOptimize(line);
            // Skips the line and its CR LF: for the count line `end` is 5 and 7 bytes go. Without
            // a CR LF the remainder is the last line, and dropping it all ends the loop.
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
        }
    }
    set_bytes_processed(state);
}
BENCHMARK(LoadFloorOneReadSplit)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    auto parent = scratch_parent();
    benchmark::AddCustomContext("scratch directory", parent.string() + " (" + file_system_name(parent) + ")");
    // The disk's speed drifts over seconds, so each benchmark runs in short turns interleaved with
    // its floor's and the medians are compared. Flags given on the command line come later and win.
    std::vector<char*> args { argv[0] };
    // Initialize takes pointers to writable characters, hence arrays instead of literals. `args`
    // only points at them, so they must live as long as it does.
    char repetitions[] = "--benchmark_repetitions=12";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    char turn[] = "--benchmark_min_time=0.2";
    args.insert(args.end(), { repetitions, interleave, aggregates, turn });
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    // Initialize removes the flags it knows and lowers `count`; whatever remains besides the
    // program name is unrecognized and ends the run before any benchmark starts.
    benchmark::Initialize(&count, args.data());
    argc = count;
    argv = args.data();
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
