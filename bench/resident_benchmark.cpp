// The resident lookup's services on a whole machine: a full scan of a database file of 999
// records (the count line, then ten file_read_line per record, each record's fields assigned as
// the window does) through the machine's DOS on the host's files, against reading the same file
// with one read; and drawing the window (save_rectangle, 16 rows written with write_at,
// restore_rectangle) on a VGA and on a CGA, whose cells wait for the retrace.

#include "host/posix_file_system.h"
#include "pc/dos_name.h"
#include "pc/machine/bios.h"
#include "pc/machine/dos.h"
#include "zendaro/resident/popup_video.h"
#include "zendaro/resident/resident_files.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace pc::machine;
using namespace zendaro::resident;

namespace {

// The generator, the scan's check and the items counted per iteration share this number, so the
// file and what is expected of it change together.
constexpr int record_count = 999;
// One length for each of a record's ten fields. The scan's loop to 10 and its check that field 9
// is 18 long both rest on this list.
constexpr size_t field_lengths[] = { 30, 15, 15, 30, 30, 15, 2, 10, 18, 18 };

// There is no hardware behind this board, so asking it for an event throws Halted instead of
// waiting for one that cannot come.
class NoBoard : public Board {
public:
    HardwareEvent next_event() override { throw Halted(); }
};

// Reports `directory` as the current directory instead of the process's own, so the bare name
// ADDRESS.DAT can lead to the generated file. It has to be set before DOS is asked for a file.
class BenchFiles : public host::PosixFileSystem {
public:
    std::string directory;
    pc::DosResult<std::string> current_directory() override { return { directory, pc::DosError::None }; }
};

std::filesystem::path database_file()
{
    // The initialiser of a static local runs once, so the first call writes the file and later
    // calls only return its path. The process id in the directory's name keeps runs at the same
    // time apart.
    static std::filesystem::path const path = [] {
        auto directory
            = std::filesystem::temp_directory_path() / ("resident-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(directory);
        std::string bytes = " " + std::to_string(record_count) + " \r\n";
        for (int record = 1; record <= record_count; ++record) {
            // Each field is one letter repeated to its full length, 'A' for field 0 up to 'J' for
            // field 9. A record is 183 characters and ten line ends of two bytes, 203 bytes in
            // all.
            for (size_t field = 0; field < std::size(field_lengths); ++field)
                bytes += std::string(field_lengths[field], static_cast<char>('A' + field)) + "\r\n";
        }
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before anyone gets its path.
        std::ofstream(directory / "ADDRESS.DAT", std::ios::binary) << bytes;
        return directory / "ADDRESS.DAT";
    }();
    return path;
}

// The optionals let the constructor set the directory first and then build machine, BIOS and DOS
// in that order. Members are destroyed in reverse, so DOS goes before the machine and the files it
// was given; keep the declarations in this order.
struct WholeMachine {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(memory_size);
    NoBoard board;
    BenchFiles files;
    std::optional<Machine> machine;
    std::optional<Bios> bios;
    std::optional<Dos> dos;

    explicit WholeMachine(Adapter adapter = Adapter::vga)
    {
        files.directory = *pc::dos_directory_name(database_file().parent_path().string());
        machine.emplace(bytes, board, MachineOptions { adapter });
        bios.emplace(*machine);
        dos.emplace(*machine, files);
        bios->initialise();
        dos->initialise();
    }

    // Runs `steps` as the body of a program that DOS has started, with the resident program
    // already initialised on the data segment DOS gave it. The command tail begins with a space,
    // as DOS passes it.
    template <typename Steps> void run(Steps const& steps)
    {
        dos->run_program({ std::string(program_tag), " ADDRESS.DAT", {}, {} }, [&](Registers& registers) {
            ResidentProgram const program(*machine, registers.ds, registers);
            program.initialise();
            steps(program);
        });
    }
};

void BM_ScanOfTheDatabaseFile(benchmark::State& state)
{
    WholeMachine pc;
    pc.run([&](ResidentProgram const& program) {
        TextStore const store(program);
        ResidentFiles const files(program);
        store.assign(texts::database_name, "ADDRESS.DAT");
        // Only the loop is timed: opening, reading and closing count, while starting the machine
        // and assigning the name do not.
        for (auto _ : state) {
            files.file_open(texts::database_name, 1);
            int16_t const count = files.file_read_number(1);
            for (int16_t record = 1; record <= count; ++record) {
                for (int field = 0; field < 10; ++field)
                    store.assign(texts::field(field), files.file_read_line(1));
            }
            files.file_close(1);
            // Field 9 still holds the last line read for it, 18 characters long. A wrong count or
            // length marks the run as failed, so that a scan that read little is not taken for a
            // fast one.
            if (count != record_count || store.length(texts::field(9)) != 18)
                state.SkipWithError("the scan did not read the whole file");
        }
    });
    state.SetItemsProcessed(state.iterations() * record_count);
}

void BM_ScanFloorOneRead(benchmark::State& state)
{
    for (auto _ : state) {
        std::FILE* file = std::fopen(database_file().c_str(), "rb");
        std::string bytes(200000, '\0');
        size_t const read = std::fread(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        size_t lines = 0;
        // Comparing i + 1 with `read` keeps the look at the next byte inside what was read, and an
        // empty read gives no rounds, where read - 1 would wrap around.
        for (size_t i = 0; i + 1 < read; ++i)
            lines += bytes[i] == '\r' && bytes[i + 1] == '\n';
        // Without a use of the count the compiler could drop the loop that makes it.
        benchmark::DoNotOptimize(lines);
    }
    state.SetItemsProcessed(state.iterations() * record_count);
}

void draw_window(benchmark::State& state, Adapter adapter)
{
    WholeMachine pc(adapter);
    pc.run([&](ResidentProgram const& program) {
        TextStore const store(program);
        PopupVideo const video(program);
        video.decide_video_segment();
        video.set_screen_buffer(0x9000);
        // 0xCD is the double horizontal line of code page 437. From column 2, 47 of them end at
        // column 48.
        std::string const row(47, '\xCD');
        for (auto _ : state) {
            video.save_rectangle(2, 2, 18, 49);
            // Rows 3 to 18 make the 16 rows. The text is handed to the store again for each row,
            // so that cost is timed too.
            for (int16_t r = 3; r <= 18; ++r)
                video.write_at(store.temporary(row), r, 2, 0x70);
            video.restore_rectangle(2, 2, 18, 49);
        }
    });
}

void BM_DrawTheWindowVga(benchmark::State& state)
{
    draw_window(state, Adapter::vga);
}

void BM_DrawTheWindowCga(benchmark::State& state)
{
    draw_window(state, Adapter::cga);
}

} // namespace

BENCHMARK(BM_ScanOfTheDatabaseFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanFloorOneRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawTheWindowVga)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawTheWindowCga)->Unit(benchmark::kMicrosecond);

// Written out instead of BENCHMARK_MAIN because the scratch directory has to go after the last
// benchmark. If none of those chosen needed the file, database_file() writes it here just before
// it is removed.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(database_file().parent_path());
    return 0;
}
