// The manager's start against a well-known terminal address book's, side by side in one run,
// rounds interleaved: both open 999 records in an 80x25 pseudo-terminal. For each program: the
// time from its start to its first screen, the bytes of that screen, the bytes that echo one
// typed character at its first prompt, and its peak resident memory by then. Then the manager's
// load of the database file into its table against one read of the same file, both into memory
// the process has touched before and both into new pages, as at a start; and the first look at a
// loaded field, which tells the loaded lines apart.
// Usage: startup_bench [ROUNDS]

#include "address/console/console.h"
#include "address/console/printer.h"
#include "address/console/text_file.h"
#include "address/manager.h"
#include "harness/terminal.h"
#include "host/posix_file_system.h"
#include "host/printer_port.h"
#include "pc/key_source.h"
#include "pc/screen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A directory of its own, as a user's would be: the manager looks its file's name up in it.
std::string make_scratch()
{
    std::string pattern = "/tmp/startup_bench.XXXXXX";
    if (!mkdtemp(pattern.data()))
        std::exit(1);
    return pattern + "/book";
}
std::string const scratch = make_scratch();

void write_file(std::string const& path, std::string const& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every field at its longest, as a full book would be.
std::string manager_database()
{
    constexpr size_t lengths[] = { 30, 15, 15, 30, 30, 15, 2, 10, 18, 18 };
    constexpr char const* starts[] = { "COMPANY", "PERSON", "CONTACT", "MAIN STREET", "SUITE", "SPRINGFIELD",
        "MA", "01101", "555-", "555-" };
    std::string bytes = " 999 \r\n";
    for (int n = 1; n <= 999; ++n) {
        for (size_t field = 0; field < std::size(lengths); ++field) {
            std::string text = std::string(starts[field]) + " " + std::to_string(n) + " ";
            while (text.size() < lengths[field])
                text += static_cast<char>('A' + text.size() % 26);
            text.resize(lengths[field]);
            bytes += text + "\r\n";
        }
    }
    return bytes;
}

std::string other_database()
{
    std::string bytes = "# addressbook file\n\n[format]\nprogram=abook\nversion=0.6.1\n\n";
    for (int n = 0; n < 999; ++n) {
        char record[256];
        std::snprintf(record, sizeof record,
            "[%d]\nname=Contact %03d Person\nemail=c%03d@example.com\naddress=%d Main Street\n"
            "city=Springfield\nstate=MA\nzip=01101\nphone=555-%04d\n\n",
            n, n, n, n, n);
        bytes += record;
    }
    return bytes;
}

// The peak resident set (VmHWM) of a running process, in KiB.
double peak_resident_kib(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6);
    }
    return 0;
}

using Condition = std::function<bool(e2e::Terminal const&)>;

struct Program {
    std::vector<std::string> argv;
    Condition ready; // the first screen is drawn
    std::string open_prompt; // keys that reach a prompt that echoes typed text
    Condition at_prompt;
    Condition echoed; // the typed 'x' is shown and the cursor past it
};

struct Figures {
    double start_ms;
    double first_frame_bytes;
    double echo_bytes;
    double peak_kib;
};

void wait_or_die(e2e::Terminal& terminal, Condition const& condition, char const* what)
{
    if (!terminal.wait_for(condition, std::chrono::seconds(10))) {
        std::fprintf(stderr, "%s never came:\n%s\n", what, terminal.screen_text().c_str());
        std::exit(1);
    }
}

// Output that a program sends after the screen looks right still belongs to the same update.
size_t settled_output_size(e2e::Terminal& terminal)
{
    size_t size = terminal.raw_output().size();
    for (;;) {
        terminal.wait_for([](e2e::Terminal const&) { return false; }, std::chrono::milliseconds(30));
        size_t now = terminal.raw_output().size();
        if (now == size)
            return size;
        size = now;
    }
}

Figures measure_once(Program const& program)
{
    auto start = Clock::now();
    e2e::Terminal terminal(program.argv);
    wait_or_die(terminal, program.ready, "the first screen");
    Figures figures {};
    figures.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    figures.first_frame_bytes = static_cast<double>(settled_output_size(terminal));
    terminal.type(program.open_prompt);
    wait_or_die(terminal, program.at_prompt, "the prompt");
    auto before = settled_output_size(terminal);
    terminal.type("x");
    wait_or_die(terminal, program.echoed, "the echo");
    figures.echo_bytes = static_cast<double>(settled_output_size(terminal) - before);
    figures.peak_kib = peak_resident_kib(terminal.pid());
    return figures; // the harness ends the program
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

class NoKeys final : public pc::KeySource, public pc::Display {
public:
    pc::KeyCode read_key() override { std::abort(); }
    bool key_waiting() override { return false; }
    void discard_typeahead() override { }
    void pause(int) override { }
    void beep() override { }
    bool monochrome() const override { return false; }
    void present() override { }
};

// Microseconds for the manager's load of `path` into a fresh table, and for the first look at a
// field after it.
double time_load(std::string const& path, double* first_look = nullptr)
{
    pc::Screen screen;
    NoKeys keys;
    address::Console console(screen, keys, keys);
    host::PosixFileSystem files;
    address::TextFile file(files);
    host::MissingPrinterPort port;
    address::Printer printer(port);
    address::Manager manager(console, file, printer, path);
    auto start = Clock::now();
    manager.load_database();
    auto elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (manager.record_count() != 999) {
        std::fprintf(stderr, "the load found %g records\n", static_cast<double>(manager.record_count()));
        std::exit(1);
    }
    start = Clock::now();
    bool last_field = manager.table().field(999, 9).starts_with("555- 999 ");
    if (first_look)
        *first_look = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (!last_field)
        std::exit(1);
    return elapsed;
}

// Microseconds for one read of the whole file into memory.
double time_read(std::string const& path)
{
    auto start = Clock::now();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    fstat(fd, &st);
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    auto got = ::read(fd, bytes.data(), bytes.size());
    ::close(fd);
    auto elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (got != st.st_size)
        std::exit(1);
    return elapsed;
}

void report(char const* what, char const* unit, std::vector<double> const& ours, std::vector<double> const& theirs)
{
    double a = median(ours);
    double b = median(theirs);
    std::printf("  %-22s address %10.2f %-4s abook %10.2f %-4s ratio %.3f\n", what, a, unit, b, unit, a / b);
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    rounds = std::max(rounds, 1);
    auto const database = scratch + ".dat";
    write_file(database, manager_database());
    write_file(scratch + ".abook", other_database());
    write_file(scratch + ".rc", "");

    Program manager {
        { e2e::built_program("address"), database },
        [](e2e::Terminal const& t) {
            return t.text(16, 25, 12) == "Your Choice:" && t.cursor_row() == 16 && t.cursor_column() == 38;
        },
        "",
        [](e2e::Terminal const&) { return true; },
        [](e2e::Terminal const& t) { return t.text(16, 38, 1) == "x" && t.cursor_column() == 39; },
    };
    Program other {
        { "abook", "--config", scratch + ".rc", "--datafile", scratch + ".abook" },
        [](e2e::Terminal const& t) {
            return t.row_text(1).find("0/999") != std::string::npos
                && t.row_text(23).find("Contact 019") != std::string::npos;
        },
        "a",
        [](e2e::Terminal const& t) { return t.text(25, 1, 5) == "Name:" && t.cursor_column() == 7; },
        [](e2e::Terminal const& t) { return t.text(25, 7, 1) == "x" && t.cursor_column() == 8; },
    };

    std::vector<Figures> ours, theirs;
    std::vector<double> loads, reads, fresh_loads, fresh_reads, first_looks;
    for (int round = 0; round < rounds; ++round) {
        ours.push_back(measure_once(manager));
        theirs.push_back(measure_once(other));
        for (int n = 0; n < 10; ++n) {
            loads.push_back(time_load(database, &first_looks.emplace_back()));
            reads.push_back(time_read(database));
        }
        // As at a start, the file's bytes go to pages not touched before: what the allocator
        // kept from the rounds above is given back first, for both alike.
        for (int n = 0; n < 10; ++n) {
            malloc_trim(0);
            fresh_loads.push_back(time_load(database));
            malloc_trim(0);
            fresh_reads.push_back(time_read(database));
        }
    }
    auto column = [](std::vector<Figures> const& all, double Figures::*field) {
        std::vector<double> out;
        for (auto const& f : all)
            out.push_back(f.*field);
        return out;
    };
    std::printf("999 records in an 80x25 pseudo-terminal, medians of %d interleaved rounds\n", rounds);
    report("start to first screen", "ms", column(ours, &Figures::start_ms), column(theirs, &Figures::start_ms));
    report("first screen", "B", column(ours, &Figures::first_frame_bytes), column(theirs, &Figures::first_frame_bytes));
    report("one echoed character", "B", column(ours, &Figures::echo_bytes), column(theirs, &Figures::echo_bytes));
    report("peak resident", "KiB", column(ours, &Figures::peak_kib), column(theirs, &Figures::peak_kib));
    double load = median(loads);
    double read = median(reads);
    std::printf("  %-22s load %10.1f us   one read %10.1f us   ratio %.3f\n", "database file", load, read, load / read);
    load = median(fresh_loads);
    read = median(fresh_reads);
    std::printf("  %-22s load %10.1f us   one read %10.1f us   ratio %.3f\n", "  into new pages", load, read, load / read);
    std::printf(
        "  %-22s      %10.1f us once, after the load\n", "first look at a field", median(first_looks));
    for (auto suffix : { ".dat", ".abook", ".rc" })
        unlink((scratch + suffix).c_str());
    rmdir(scratch.substr(0, scratch.rfind('/')).c_str());
}
