#include "host/shell/resident_session.h"

#include "host/shell/pseudo_terminal.h"
#include "host/terminal_sequences.h"
#include "host/terminal_session.h"
#include "pc/machine/video.h"
#include "pc/screen.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>

namespace host {

namespace {

using namespace pc::machine;

class NoWaiting final : public Board {
public:
    // A copy inside the shell only starts up: nothing it does waits for the keyboard or timer.
    HardwareEvent next_event() override { throw Halted(); }
};

// DOS standard output of the first copy: the PC's console, the BIOS teletype on its screen.
class ConsoleFiles final : public PosixFileSystem {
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
    auto const& video = computer.bios().video();
    auto page = memory.bytes(video.video_segment(), 0, largest_text_page);
    auto bios_data = memory.bytes(bios_data_segment, 0, pc::bios_data_bytes);
    return std::make_unique<pc::Screen>(page, video.rows(), video.columns(), bios_data);
}

} // namespace

pc::machine::Adapter adapter_for(Palette palette)
{
    return palette == Palette::Monochrome ? pc::machine::Adapter::monochrome : pc::machine::Adapter::vga;
}

pc::machine::Adapter choose_adapter(DisplayEnvironment const& environment)
{
    return adapter_for(choose_palette(environment));
}

std::unique_ptr<ResidentSession> ResidentSession::start(std::string_view program_name)
{
    std::unique_ptr<ResidentSession> session(new ResidentSession);
    session->m_program_name = program_name;
    try {
        session->m_shared = SharedMachine::attach_named_in_environment();
    } catch (SharedMachineError const& refused) {
        std::fprintf(stderr, "%s: %s\n", session->m_program_name.c_str(), refused.what());
        return nullptr;
    }
    bool const started = session->m_shared ? session->start_inside(*session->m_shared) : session->start_first();
    if (!started)
        return nullptr;
    return session;
}

ResidentSession::~ResidentSession() = default;

bool ResidentSession::start_first()
{
    if (auto error = m_terminal.start(m_program_name, least_terminal_rows, least_terminal_columns)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return false;
    }
    auto const [pc_rows, pc_columns] = pc_screen_size(m_terminal.rows(), m_terminal.columns());
    auto [cursor, scroll] = start_cursor(m_terminal.query_cursor(), m_terminal.rows(), pc_rows, pc_columns);
    // The start-up writes at most two lines below the cursor; room is made for them first, so the
    // PC screen never scrolls under what the command line left.
    int const room = std::max(cursor.first - (pc_rows - 2), 0);
    if (scroll + room > 0)
        m_terminal.write(cursor_position(m_terminal.rows(), 1) + std::string(static_cast<size_t>(scroll + room), '\n'));
    int const row = cursor.first - room;
    m_terminal.write(cursor_position(row, cursor.second));
    m_terminal.set_end_cursor(row, cursor.second);

    auto const palette = palette_from_environment();
    MachineOptions options;
    options.adapter = adapter_for(palette);
    try {
        m_shared = SharedMachine::create(runtime_directory(), options);
    } catch (std::exception const& failure) {
        m_terminal.finish();
        std::fprintf(stderr, "%s: %s\n", m_program_name.c_str(), failure.what());
        return false;
    }
    auto files = std::make_unique<ConsoleFiles>();
    m_shell_host = std::make_unique<ShellHost>(m_terminal, palette);
    m_computer = std::make_unique<Computer>(m_shared->memory(), *m_shell_host, *files, Computer::Start::new_machine,
        ComputerOptions { options, {}, ticks_since_midnight() });
    files->bind(m_computer->machine(), m_shell_host->cpu());
    m_files = std::move(files);
    m_computer->bios().video().set_text_size(pc_rows, pc_columns);
    // Cells of 00h on 00h are the terminal's own: the start-up draws over what the command line
    // left, as a DOS program does.
    auto video = m_computer->machine().memory().bytes(m_computer->bios().video().video_segment(), 0, largest_text_page);
    std::fill(video.begin(), video.end(), uint8_t { 0 });
    bios_screen(*m_computer)->set_cursor(row, cursor.second);
    m_shell_host->attach(*m_computer, *m_shared);
    return true;
}

bool ResidentSession::start_inside(SharedMachine& shared)
{
    std::pair<int, int> cursor { 1, 1 };
    {
        Terminal terminal;
        if (auto error = terminal.start(m_program_name, least_terminal_rows, least_terminal_columns)) {
            std::fprintf(stderr, "%s\n", error->c_str());
            return false;
        }
        if (auto found = terminal.query_cursor())
            cursor = *found;
        terminal.set_end_cursor(cursor.first, cursor.second);
        terminal.finish();
        // What the user typed ahead came in before the report; it belongs to the shell.
        terminal.give_back_input(terminal.take_early_input());
    }
    m_files = std::make_unique<PosixFileSystem>();
    m_inside_board = std::make_unique<NoWaiting>();
    m_cpu_guard.emplace(shared);
    m_computer = std::make_unique<Computer>(
        shared.memory(), *m_inside_board, *m_files, Computer::Start::attach, ComputerOptions { shared.options(), {}, 0 });
    bios_screen(*m_computer)->set_cursor(cursor.first, cursor.second);
    return true;
}

int ResidentSession::finish(ProgramExit const& exit)
{
    if (!m_shell_host) {
        if (exit.load_error != 0) {
            std::fprintf(stderr, "%s: there is no room left in the PC's memory for another copy.\n", m_program_name.c_str());
            return 1;
        }
        return exit.code;
    }
    m_shell_host->present();
    auto const screen = bios_screen(*m_computer);
    int const end_row = screen->cursor_row();
    int const end_column = screen->cursor_column();
    if (!exit.resident()) {
        m_terminal.set_end_cursor(end_row, end_column);
        m_terminal.finish();
        return exit.code;
    }
    // The banner's row is the one above the cursor.
    return m_shell_host->run({ user_shell() }, m_shared->name(), std::max(end_row - 1, 1));
}

} // namespace host
