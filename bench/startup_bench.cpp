// Time from starting the manager on a 999-record database to its main menu drawn in an 80x25
// pseudo-terminal, against a well-known terminal address book opening 999 contacts, in one run.
// Usage: startup_bench [ROUNDS]

#include "harness/terminal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string const scratch = "/tmp/startup_bench." + std::to_string(getpid());

void write_file(std::string const& path, std::string const& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string manager_database()
{
    std::string bytes = " 999 \r\n";
    for (int n = 1; n <= 999; ++n) {
        char record[256];
        std::snprintf(record, sizeof record,
            "COMPANY %03d\r\nPERSON%03d\r\nCONTACT\r\n%d MAIN STREET\r\n\r\nSPRINGFIELD\r\nMA\r\n01101\r\n"
            "555-%04d\r\n\r\n",
            n, n, n, n);
        bytes += record;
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

// Milliseconds from the start until `ready` holds, then the program is ended with `quit`.
double time_once(std::vector<std::string> argv, std::function<bool(e2e::Terminal const&)> ready,
    std::string const& quit)
{
    auto start = Clock::now();
    e2e::Terminal terminal(std::move(argv));
    if (!terminal.wait_for(ready, std::chrono::seconds(10))) {
        std::fprintf(stderr, "the screen never became ready:\n%s\n", terminal.screen_text().c_str());
        std::exit(1);
    }
    auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    terminal.type(quit);
    terminal.wait_for_exit(std::chrono::seconds(5));
    return elapsed;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    write_file(scratch + ".dat", manager_database());
    write_file(scratch + ".abook", other_database());
    write_file(scratch + ".rc", "");

    auto manager_ready = [](e2e::Terminal const& t) {
        return t.text(16, 25, 12) == "Your Choice:" && t.cursor_row() == 16 && t.cursor_column() == 38;
    };
    auto other_ready = [](e2e::Terminal const& t) {
        return t.row_text(1).find("0/999") != std::string::npos
            && t.row_text(23).find("Contact 019") != std::string::npos;
    };

    std::vector<double> manager, other;
    for (int round = 0; round < rounds; ++round) {
        manager.push_back(time_once({ e2e::built_program("address"), scratch + ".dat" }, manager_ready, "x\r"));
        other.push_back(time_once(
            { "abook", "--config", scratch + ".rc", "--datafile", scratch + ".abook" }, other_ready, "q"));
    }
    std::printf("start to first screen, 999 records, median of %d rounds\n", rounds);
    std::printf("  address: %8.2f ms\n", median(manager));
    std::printf("  abook:   %8.2f ms\n", median(other));
    std::printf("  ratio address/abook: %.3f\n", median(manager) / median(other));
    for (auto suffix : { ".dat", ".abook", ".rc" })
        unlink((scratch + suffix).c_str());
}
