// The lookup window's search of a full database file (999 records, every field at its longest,
// no match, so every record is read), on the machine, against reading the same file's bytes with
// 256-byte DOS reads on the same machine.

#include "host/posix_file_system.h"
#include "pc/keyboard_layout.h"
#include "pc/machine/computer.h"
#include "zendaro/zendaro.h"

#include "support/scripted_board.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace pc::machine;

// Every field is made of M's, so the search for "ZZZ" can match nothing and has to go through all
// the records. The file is 7 + 999 * 203 = 202804 bytes long.
std::string full_database()
{
    constexpr int lengths[] = { 30, 15, 15, 30, 30, 15, 2, 10, 18, 18 };
    std::string file = " 999 \r\n";
    for (int record = 0; record < 999; ++record) {
        for (int length : lengths)
            file += std::string(static_cast<size_t>(length), 'M') + "\r\n";
    }
    return file;
}

// The member order matters: computer is built on bytes, board and files, and program on computer's
// machine, so each must exist before the next.
struct Bench {
    std::string path = (std::filesystem::temp_directory_path() / "lookup-bench.dat").string();
    std::vector<uint8_t> bytes = std::vector<uint8_t>(memory_size);
    test_support::ScriptedBoard board;
    host::PosixFileSystem files;
    Computer computer { bytes, board, files, Computer::Start::new_machine };
    zendaro::Zendaro program { computer.machine() };
    Registers shell;

    Bench()
    {
        // The file has to be there before the program starts, since its path is passed on the
        // command line.
        std::ofstream(path, std::ios::binary) << full_database();
        auto exit = computer.dos().run_program({ "ZENDARO", " " + path, {}, "" },
            [this](Registers& cpu) { program.startup(cpu); });
        if (!exit.resident())
            std::fprintf(stderr, "zendaro did not stay resident\n");
        // Registers for the calls made from outside the program. The stack grows down from
        // 0300:1000, below the name at 2000 and the buffer at 3000 that read_file() uses in the
        // same segment.
        shell.ss = shell.ds = shell.es = 0x0300;
        shell.sp = 0x1000;
        shell.set_interrupts_enabled(true);
    }
    ~Bench() { std::filesystem::remove(path); }

    void key(char c)
    {
        auto k = pc::character_key(static_cast<uint8_t>(c));
        if (k.shifted)
            board.scan(0x2A);
        board.press(k.make_code);
        // A release is the key's code with the top bit set: 0x2A + 0x80 = 0xAA.
        if (k.shifted)
            board.scan(0xAA);
    }
    // One pop-up: the hot key, a company search that reads every record, Exit.
    void search()
    {
        // 0x1D and 0x38 are held down while 0x1E is pressed, then released in reverse order as
        // 0xB8 and 0x9D.
        board.scan(0x1D);
        board.scan(0x38);
        board.press(0x1E);
        board.scan(0xB8);
        board.scan(0x9D);
        board.tick();
        key('c');
        for (char c : std::string("ZZZ"))
            key(c);
        board.press(0x1C);
        key('e');
        // All the input is queued beforehand; the machine then runs until the board has none left.
        while (board.left() > 0)
            computer.machine().wait_for_event(shell);
    }
    // The file's bytes through DOS, 256 at a time.
    size_t read_file()
    {
        auto& machine = computer.machine();
        auto name = machine.memory().bytes(0x0300, 0x2000, path.size() + 1);
        std::copy(path.begin(), path.end(), name.begin());
        // DOS takes the file name as a zero-terminated string at DS:DX, here 0300:2000.
        name[path.size()] = 0;
        Registers r = shell;
        r.ax = 0x3D00;
        r.dx = 0x2000;
        machine.interrupt(0x21, r);
        uint16_t const handle = r.ax;
        size_t total = 0;
        for (;;) {
            // Each call starts from a clean copy, because the previous one left its results in r.
            r = shell;
            r.set_ah(0x3F);
            r.bx = handle;
            r.cx = 256;
            r.dx = 0x3000;
            machine.interrupt(0x21, r);
            // Carry means an error and a count of 0 the end of the file. Here 792 full reads and
            // one of 52 bytes come before the 0.
            if (r.carry() || r.ax == 0)
                break;
            total += r.ax;
        }
        r = shell;
        r.set_ah(0x3E);
        r.bx = handle;
        machine.interrupt(0x21, r);
        return total;
    }
};

void search_999_records(benchmark::State& state)
{
    Bench bench;
    for (auto _ : state)
        bench.search();
}
BENCHMARK(search_999_records)->Unit(benchmark::kMillisecond);

void read_with_dos_256(benchmark::State& state)
{
    Bench bench;
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.read_file());
}
BENCHMARK(read_with_dos_256)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
