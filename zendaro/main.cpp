// The resident lookup on the real terminal. The first copy in a terminal builds the PC in a
// shared mapping, runs its start-up there and, once resident, hosts the user's shell on the PC's
// screen; a copy started inside that shell (PC_MACHINE names the machine) runs its start-up on
// the same PC and ends.

#include "host/display_settings.h"
#include "host/posix_file_system.h"
#include "host/pseudo_terminal.h"
#include "host/shared_machine.h"
#include "host/shell_host.h"
#include "host/terminal.h"
#include "host/terminal_sequences.h"
#include "host/terminal_session.h"
#include "pc/cp437.h"
#include "pc/machine/computer.h"
#include "pc/screen.h"
#include "zendaro/zendaro.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

using namespace pc::machine;

// PSP:0080h holds the tail's length, then the tail and its CR: 126 characters at most.
constexpr size_t longest_tail = 126;

class NoWaiting final : public Board {
public:
    // A copy inside the shell only starts up: nothing it does waits for the keyboard or timer.
    HardwareEvent next_event() override { throw Halted(); }
};

// DOS standard output of the first copy: the PC's console, the BIOS teletype on its screen.
class ConsoleFiles final : public host::PosixFileSystem {
public:
    void bind(Machine& machine, Registers const& cpu)
    {
        m_machine = &machine;
        m_cpu = cpu;
    }
    pc::DosResult<size_t> write_standard_output(std::span<uint8_t const> bytes) override
    {
        for (uint8_t byte : bytes) {
            Registers teletype = m_cpu;
            teletype.set_ah(0x0E);
            teletype.set_al(byte);
            teletype.bx = 0;
            m_machine->interrupt(0x10, teletype);
        }
        return { bytes.size(), pc::DosError::None };
    }

private:
    Machine* m_machine { nullptr };
    Registers m_cpu;
};

uint32_t ticks_since_midnight()
{
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    auto seconds = static_cast<uint64_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    return static_cast<uint32_t>(seconds * 1193182 / 65536);
}

// The PC's screen, its cursor where the BIOS keeps it.
std::unique_ptr<pc::Screen> bios_screen(Computer& computer)
{
    auto& memory = computer.machine().memory();
    auto video = memory.bytes(computer.bios().video().video_segment(), 0, pc::screen_bytes);
    auto bios_data = memory.bytes(bios_data_segment, 0, pc::bios_data_bytes);
    return std::make_unique<pc::Screen>(std::span<uint8_t, pc::screen_bytes>(video.data(), pc::screen_bytes),
        std::span<uint8_t, pc::bios_data_bytes>(bios_data.data(), pc::bios_data_bytes));
}

// `program` must outlive the machine's use of its handlers, long after the start-up.
ProgramExit run_zendaro(Computer& computer, zendaro::Zendaro& program, std::string const& tail)
{
    return computer.dos().run_program(
        { "ZENDARO", " " + tail, {}, "" }, [&program](Registers& cpu) { program.startup(cpu); });
}

int first_copy(std::string const& tail)
{
    host::Terminal terminal;
    if (auto error = terminal.start("zendaro")) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 1;
    }
    auto [cursor, scroll] = host::start_cursor(terminal.query_cursor(), terminal.rows());
    // The start-up writes at most two lines below the cursor; room is made for them first, so the
    // PC screen never scrolls under what the command line left.
    int const room = std::max(cursor.first - (pc::screen_rows - 2), 0);
    if (scroll + room > 0)
        terminal.write(host::cursor_position(terminal.rows(), 1) + std::string(static_cast<size_t>(scroll + room), '\n'));
    int const row = cursor.first - room;
    terminal.write(host::cursor_position(row, cursor.second));
    terminal.set_end_cursor(row, cursor.second);

    auto const palette = host::palette_from_environment();
    MachineOptions options;
    options.adapter = host::adapter_for(palette);
    std::unique_ptr<host::SharedMachine> shared;
    try {
        shared = host::SharedMachine::create(host::runtime_directory(), options);
    } catch (std::exception const& failure) {
        terminal.finish();
        std::fprintf(stderr, "zendaro: %s\n", failure.what());
        return 1;
    }
    ConsoleFiles files;
    host::ShellHost shell_host(terminal, palette);
    Computer computer(shared->memory(), shell_host, files, Computer::Start::new_machine,
        { options, {}, ticks_since_midnight() });
    files.bind(computer.machine(), shell_host.cpu());
    // Cells of 00h on 00h are the terminal's own: the start-up draws over what the command line
    // left, as a DOS program does.
    auto video = computer.machine().memory().bytes(computer.bios().video().video_segment(), 0, pc::screen_bytes);
    std::fill(video.begin(), video.end(), uint8_t { 0 });
    bios_screen(computer)->set_cursor(row, cursor.second);
    shell_host.attach(computer, *shared);

    zendaro::Zendaro program(computer.machine());
    auto exit = run_zendaro(computer, program, tail);
    shell_host.present();
    auto const screen = bios_screen(computer);
    int const end_row = screen->cursor_row();
    int const end_column = screen->cursor_column();
    if (!exit.resident()) {
        terminal.set_end_cursor(end_row, end_column);
        terminal.finish();
        return exit.code;
    }
    // The banner's row is the one above the cursor.
    return shell_host.run({ host::user_shell() }, shared->name(), std::max(end_row - 1, 1));
}

int second_copy(host::SharedMachine& shared, std::string const& tail)
{
    std::pair<int, int> cursor { 1, 1 };
    {
        host::Terminal terminal;
        if (auto error = terminal.start("zendaro")) {
            std::fprintf(stderr, "%s\n", error->c_str());
            return 1;
        }
        if (auto found = terminal.query_cursor())
            cursor = *found;
        terminal.set_end_cursor(cursor.first, cursor.second);
        terminal.finish();
        // What the user typed ahead came in before the report; it belongs to the shell.
        terminal.give_back_input(terminal.take_early_input());
    }
    host::PosixFileSystem files;
    NoWaiting board;
    CpuGuard cpu(shared);
    Computer computer(shared.memory(), board, files, Computer::Start::attach, { shared.options(), {}, 0 });
    bios_screen(computer)->set_cursor(std::clamp(cursor.first, 1, pc::screen_rows), std::clamp(cursor.second, 1, pc::screen_columns));
    zendaro::Zendaro program(computer.machine());
    auto exit = run_zendaro(computer, program, tail);
    if (exit.load_error != 0) {
        std::fprintf(stderr, "zendaro: there is no room left in the PC's memory for another copy.\n");
        return 1;
    }
    return exit.code;
}

} // namespace

int main(int argc, char** argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i)
        line += (i > 1 ? " " : "") + std::string(argv[i]);
    auto const tail = pc::utf8_to_cp437(line);
    if (tail.size() + 1 > longest_tail) {
        std::fprintf(stderr, "zendaro: the command line is longer than the %zu characters a DOS program is given.\n",
            longest_tail - 1);
        return 2;
    }
    try {
        if (auto shared = host::SharedMachine::attach_named_in_environment())
            return second_copy(*shared, tail);
    } catch (host::SharedMachineError const& refused) {
        std::fprintf(stderr, "zendaro: %s\n", refused.what());
        return 1;
    }
    return first_copy(tail);
}
