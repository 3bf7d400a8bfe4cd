#include "host/shell/resident_session.h"

#include "host/shell/pseudo_terminal.h"
#include "host/terminal_sequences.h"
#include "host/terminal_session.h"
#include "pc/machine/video.h"
#include "pc/screen.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>

namespace host {

namespace {

using namespace pc::machine;

// How long a copy inside the shell waits for the host's answer to its cursor question.
constexpr std::chrono::milliseconds host_reply_timeout { 10000 };

class NoWaiting final : public Board {
public:
    // A copy inside the shell only starts up: nothing it does waits for the keyboard or timer.
    HardwareEvent next_event() override { throw Halted(); }
};

// The bell of a copy inside the shell: on the terminal, wherever its standard output goes.
void ring_terminal_bell()
{
    int const fd = ::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return;
    char const bell = '\a';
    [[maybe_unused]] auto const wrote = ::write(fd, &bell, 1);
    ::close(fd);
}

bool output_is_terminal()
{
    return ::isatty(STDOUT_FILENO) != 0;
}

// DOS standard output of a copy inside the shell: kept while it holds the CPU and written once it
// has let it go. Its output is the pseudo-terminal only the first copy drains, and the first copy
// waits for the CPU to drain it: a write that blocked under the lock would hold both for good.
class DeferredOutputFiles final : public PosixFileSystem {
public:
    pc::DosResult<size_t> write_standard_output(std::span<uint8_t const> bytes) override
    {
        m_held.append(bytes.begin(), bytes.end());
        return { bytes.size(), pc::DosError::None };
    }
    // The speaker is the terminal's too: its bell is held with the output, in its place when the
    // output is the terminal, else rung on the terminal once the output is written.
    void hold_bell()
    {
        if (output_is_terminal())
            m_held.push_back('\a');
        else
            ++m_bells;
    }
    void write_held()
    {
        if (!m_held.empty())
            PosixFileSystem::write_standard_output(std::span(reinterpret_cast<uint8_t const*>(m_held.data()), m_held.size()));
        m_held.clear();
        for (; m_bells > 0; --m_bells)
            ring_terminal_bell();
    }

private:
    std::string m_held;
    int m_bells { 0 };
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

// DOS standard output of the first copy: the PC's console, the BIOS teletype on its screen, while
// standard output is the terminal; redirected, the file or pipe it names.
class ConsoleFiles final : public PosixFileSystem {
public:
    void bind(Machine& machine, uint16_t video_segment, Registers const& cpu)
    {
        m_machine = &machine;
        m_video_segment = video_segment;
        m_cpu = cpu;
    }
    bool on_screen() const { return m_on_screen; }

    pc::DosResult<size_t> write_standard_output(std::span<uint8_t const> bytes) override
    {
        if (!m_on_screen)
            return PosixFileSystem::write_standard_output(bytes);
        write_on_screen({ reinterpret_cast<char const*>(bytes.data()), bytes.size() });
        return { bytes.size(), pc::DosError::None };
    }

    // Through the BIOS teletype, wherever standard output goes.
    void write_on_screen(std::string_view bytes)
    {
        for (char byte : bytes) {
            take_terminal_cell();
            Registers teletype = m_cpu;
            teletype.set_ah(0x0E);
            teletype.set_al(static_cast<uint8_t>(byte));
            teletype.bx = 0;
            m_machine->interrupt(0x10, teletype);
        }
    }

private:
    // The teletype keeps the attribute of the cell it writes. A cell that is still the terminal's
    // own (00h on 00h) stands for what a PC's screen starts with, a blank in the normal 07h, and
    // the character written there takes that.
    void take_terminal_cell()
    {
        auto& memory = m_machine->memory();
        uint16_t const cursor = memory.word(bios_data_segment, pc::bda::cursor_positions);
        unsigned const columns = memory.word(bios_data_segment, pc::bda::screen_columns);
        auto const cell = ((cursor >> 8) * columns + (cursor & 0xFFu)) * 2;
        if (cell < largest_text_page && memory.word(m_video_segment, static_cast<uint16_t>(cell)) == 0)
            memory.set_byte(m_video_segment, static_cast<uint16_t>(cell + 1), pc::light_grey_on_black);
    }

    Machine* m_machine { nullptr };
    uint16_t m_video_segment { colour_video_segment };
    Registers m_cpu;
    bool m_on_screen { output_is_terminal() };
};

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
    files->bind(m_computer->machine(), m_computer->bios().video().video_segment(), m_shell_host->cpu());
    m_console = files.get();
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
        // The host always answers, once it has read the output written before the question:
        // under a flood that takes longer than a terminal's answer, and a reply that came after
        // this copy had ended would be typed into the shell.
        if (auto found = terminal.query_cursor(host_reply_timeout))
            cursor = *found;
        terminal.set_end_cursor(cursor.first, cursor.second);
        terminal.finish();
        // What the user typed ahead came in before the report; it belongs to the shell.
        terminal.give_back_input(terminal.take_early_input());
    }
    auto files = std::make_unique<DeferredOutputFiles>();
    auto* held = files.get();
    m_files = std::move(files);
    m_inside_board = std::make_unique<NoWaiting>();
    m_cpu_guard.emplace(shared);
    m_computer = std::make_unique<Computer>(
        shared.memory(), *m_inside_board, *m_files, Computer::Start::attach, ComputerOptions { shared.options(), {}, 0 });
    m_computer->bios().set_bell([held] { held->hold_bell(); });
    bios_screen(*m_computer)->set_cursor(cursor.first, cursor.second);
    return true;
}

void ResidentSession::let_cpu_go()
{
    m_cpu_guard.reset();
    if (auto* deferred = dynamic_cast<DeferredOutputFiles*>(m_files.get()))
        deferred->write_held();
}

int ResidentSession::machine_fault(pc::machine::MachineFault const& fault)
{
    if (m_shell_host) {
        m_shell_host->abandon();
        m_shared->remove();
        std::fprintf(stderr, "%s: the PC's memory has been damaged (%s); the shell has been ended.\n",
            m_program_name.c_str(), fault.what());
    } else {
        m_terminal.finish();
        let_cpu_go();
        std::fprintf(stderr, "%s: the PC's memory has been damaged (%s).\n", m_program_name.c_str(), fault.what());
    }
    return 1;
}

int ResidentSession::finish(ProgramExit const& exit)
{
    if (!m_shell_host) {
        let_cpu_go();
        if (exit.load_error != pc::DosError::None) {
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
    // With standard output redirected, the start-up's line end went there: the shell's prompt
    // still starts below the banner, as after the line end a DOS prompt begins with.
    if (!m_console->on_screen())
        m_console->write_on_screen("\r\n");
    // The banner's row is the one above the cursor.
    return m_shell_host->run({ user_shell() }, m_shared->name(), std::max(end_row - 1, 1));
}

} // namespace host
