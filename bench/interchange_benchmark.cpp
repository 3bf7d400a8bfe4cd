// The export and import of a full book (999 records, every field at its longest) against the
// manager's own read and save of it, in the same run: the read is the load that the export makes
// first, the save the one that ends an import. The export writes to memory; the import reads its
// source from memory and saves into a book that was empty, on a real disk (a save is mostly its
// flushes, which a memory file system would hide).

#include "address/address_table.h"
#include "address/console/text_file.h"
#include "address/database.h"
#include "address/interchange/book_transfer.h"
#include "host/posix_file_system.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <linux/magic.h>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/vfs.h>

namespace {

using address::interchange::ExportFormat;

constexpr int record_count = 999;

std::string const& book_bytes()
{
    static std::string const bytes = [] {
        std::string made = " " + std::to_string(record_count) + " \r\n";
        for (int record = 1; record <= record_count; ++record) {
            for (auto const& field : address::fields) {
                char number[8];
                std::snprintf(number, sizeof number, "%03d", record);
                std::string text(static_cast<size_t>(field.max_length), 'A' + static_cast<char>(record % 26));
                text.replace(0, std::min<size_t>(3, text.size()), number, std::min<size_t>(3, text.size()));
                made += text + "\r\n";
            }
        }
        return made;
    }();
    return bytes;
}

// $TMPDIR (or /tmp) unless it lives in memory, else the build directory.
std::filesystem::path scratch_parent()
{
    auto temp = std::filesystem::temp_directory_path();
    struct statfs info;
    bool memory = statfs(temp.c_str(), &info) == 0 && (info.f_type == TMPFS_MAGIC || info.f_type == RAMFS_MAGIC);
    return memory ? std::filesystem::path(BENCH_BINARY_DIR) : temp;
}

class ScratchBook {
public:
    ScratchBook()
    {
        auto pattern = (scratch_parent() / "interchange-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~ScratchBook()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchBook(ScratchBook const&) = delete;
    ScratchBook& operator=(ScratchBook const&) = delete;

    std::string name() const { return (m_path / "BOOK.DAT").string(); }
    void put(std::string const& bytes) const { std::ofstream(name(), std::ios::binary) << bytes; }

private:
    std::filesystem::path m_path;
};

std::string exported(ExportFormat format)
{
    ScratchBook book;
    book.put(book_bytes());
    host::PosixFileSystem files;
    std::ostringstream out, messages;
    if (address::interchange::export_book(files, book.name(), format, out, messages) != 0)
        throw std::runtime_error(messages.str());
    return out.str();
}

// The manager's read of the book into `table`; its count.
float read_book(address::TextFile& file, std::string const& name, address::AddressTable& table, bool& backup_first)
{
    float count = address::open_database(file, name, backup_first);
    address::read_records(file, table, static_cast<int>(count), backup_first);
    return count;
}

// One read of the book, as the manager's start and the export make it.
void ReadBook(benchmark::State& state)
{
    ScratchBook book;
    book.put(book_bytes());
    for (auto _ : state) {
        host::PosixFileSystem files;
        address::TextFile file(files);
        auto table = std::make_unique<address::AddressTable>();
        bool backup_first = false;
        read_book(file, book.name(), *table, backup_first);
        benchmark::DoNotOptimize(table->field(record_count, 9).size());
    }
}

// One save of the book, as the manager's and the import's.
void SaveBook(benchmark::State& state)
{
    ScratchBook book;
    book.put(book_bytes());
    host::PosixFileSystem files;
    address::TextFile file(files);
    auto table = std::make_unique<address::AddressTable>();
    bool backup_first = false;
    float const count = read_book(file, book.name(), *table, backup_first);
    for (auto _ : state)
        address::write_database(file, book.name(), *table, count, backup_first);
}

void Export(benchmark::State& state, ExportFormat format)
{
    ScratchBook book;
    book.put(book_bytes());
    for (auto _ : state) {
        host::PosixFileSystem files;
        std::ostringstream out, messages;
        address::interchange::export_book(files, book.name(), format, out, messages);
        benchmark::DoNotOptimize(out.str().size());
    }
}

void Import(benchmark::State& state, ExportFormat format)
{
    auto const source = exported(format);
    ScratchBook book;
    for (auto _ : state) {
        state.PauseTiming();
        book.put(" 0 \r\n");
        state.ResumeTiming();
        host::PosixFileSystem files;
        std::ostringstream messages;
        if (address::interchange::import_into_book(files, { "SOURCE", source }, book.name(),
                address::interchange::ImportMode::Save, messages)
            != 0)
            state.SkipWithError(messages.str().c_str());
    }
}

void ExportVCard(benchmark::State& state) { Export(state, ExportFormat::VCard); }
void ExportCsv(benchmark::State& state) { Export(state, ExportFormat::Csv); }
void ImportVCard(benchmark::State& state) { Import(state, ExportFormat::VCard); }
void ImportCsv(benchmark::State& state) { Import(state, ExportFormat::Csv); }

BENCHMARK(ReadBook)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveBook)->Unit(benchmark::kMillisecond);
BENCHMARK(ExportVCard)->Unit(benchmark::kMillisecond);
BENCHMARK(ExportCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(ImportVCard)->Unit(benchmark::kMillisecond);
BENCHMARK(ImportCsv)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
