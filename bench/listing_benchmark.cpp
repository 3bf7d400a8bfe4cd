// The printed listing of 999 records to a file, through the manager's own print option and the
// host's file LPT1 (bytes taken one at a time, as a PC printer takes them, and written a line at a
// time), against the same bytes written with one write(2).

#include "address/console/console.h"
#include "address/console/printer.h"
#include "address/console/service_error.h"
#include "address/console/text_file.h"
#include "address/manager.h"
#include "host/posix_file_system.h"
#include "host/printer_port.h"
#include "pc/key_source.h"
#include "pc/screen.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

class ScratchFiles {
public:
    ScratchFiles()
    {
        auto pattern = (std::filesystem::temp_directory_path() / "listing-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
        std::ofstream(database(), std::ios::binary) << database_bytes();
    }
    ~ScratchFiles()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFiles(ScratchFiles const&) = delete;
    ScratchFiles& operator=(ScratchFiles const&) = delete;

    std::string database() const { return (m_path / "ADDRESS.DAT").string(); }
    std::string listing() const { return (m_path / "listing.prn").string(); }

private:
    static std::string database_bytes()
    {
        std::string bytes = " 999 \r\n";
        for (int n = 1; n <= 999; ++n) {
            char record[256];
            std::snprintf(record, sizeof record,
                "COMPANY NUMBER %03d OF THE SAMPLE\r\nLASTNAME%03d\r\nFIRSTNAME%03d\r\n%d MAIN STREET\r\n\r\n"
                "SPRINGFIELD\r\nMA\r\n01101\r\n555-%04d\r\n\r\n",
                n, n, n, n, n);
            bytes += record;
        }
        return bytes;
    }

    std::filesystem::path m_path;
};

// Answers the main menu with P and the print screen with Y for every iteration, then X. Each
// return to the menu starts the next iteration, with the listing file emptied again.
class ListingKeys : public pc::KeySource {
public:
    ListingKeys(benchmark::State& state, std::string listing)
        : m_state(state)
        , m_listing(std::move(listing))
    {
    }

    pc::KeyCode read_key() override
    {
        if (m_keys.empty()) {
            truncate(m_listing.c_str(), 0);
            type(m_state.KeepRunning() ? "P\rY\r" : "X\r");
        }
        auto key = m_keys.front();
        m_keys.pop_front();
        return key;
    }
    bool key_waiting() override { return !m_keys.empty(); }
    void discard_typeahead() override { }
    void pause(int) override { }

private:
    void type(std::string_view text)
    {
        for (char c : text)
            m_keys.push_back(c == '\r' ? pc::key::enter : pc::make_key(0, static_cast<uint8_t>(c)));
    }

    benchmark::State& m_state;
    std::string m_listing;
    std::deque<pc::KeyCode> m_keys;
};

class NoDisplay : public pc::Display {
public:
    void beep() override { }
    bool monochrome() const override { return false; }
    void present() override { }
};

// Runs the manager on the scratch database until it ends, with LPT1 going to `port`; gives the
// number of records it loaded.
float run_manager(ScratchFiles const& files, pc::KeySource& keys, host::FilePrinterPort& port)
{
    pc::Screen screen;
    NoDisplay display;
    host::PosixFileSystem file_system;
    address::Console console(screen, keys, display);
    address::TextFile file(file_system);
    address::Printer printer(port);
    address::Manager manager(console, file, printer, files.database());
    try {
        manager.run();
    } catch (address::ProgramEnd const&) {
    }
    return manager.record_count();
}

std::string file_bytes(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// The bytes of the same listing, printed once by the manager.
std::string listing_bytes()
{
    static std::string const bytes = [] {
        ScratchFiles files;
        struct Once : pc::KeySource {
            std::deque<pc::KeyCode> keys { pc::make_key(0, 'P'), pc::key::enter, pc::make_key(0, 'Y'),
                pc::key::enter, pc::make_key(0, 'X'), pc::key::enter };
            pc::KeyCode read_key() override
            {
                auto key = keys.front();
                keys.pop_front();
                return key;
            }
            bool key_waiting() override { return !keys.empty(); }
            void discard_typeahead() override { }
            void pause(int) override { }
        } keys;
        host::FilePrinterPort port(files.listing());
        run_manager(files, keys, port);
        port.close();
        return file_bytes(files.listing());
    }();
    return bytes;
}

void ManagerListingToFile(benchmark::State& state)
{
    ScratchFiles files;
    ListingKeys keys(state, files.listing());
    host::FilePrinterPort port(files.listing());
    if (run_manager(files, keys, port) != 999)
        state.SkipWithError("the database did not load");
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(listing_bytes().size()));
}
BENCHMARK(ManagerListingToFile)->Unit(benchmark::kMillisecond);

void OneWriteOfTheSameBytes(benchmark::State& state)
{
    auto const bytes = listing_bytes();
    ScratchFiles files;
    int fd = ::open(files.listing().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (auto _ : state) {
        auto written = ::pwrite(fd, bytes.data(), bytes.size(), 0);
        benchmark::DoNotOptimize(written);
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(OneWriteOfTheSameBytes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
