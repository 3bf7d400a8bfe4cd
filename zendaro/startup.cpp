#include "zendaro/zendaro.h"

#include "zendaro/resident/popup_video.h"
#include "zendaro/resident/resident_files.h"
#include "zendaro/resident/text_store.h"

#include <array>
#include <string>
#include <utility>

namespace zendaro {

using namespace resident;

namespace {

constexpr uint16_t screen_buffer_bytes = 1632;
constexpr int16_t banner_attribute = 7;
// A start that ends with one of its messages is a failure the caller, a script say, must see.
constexpr uint8_t failed_start_code = 1;

constexpr std::array<std::pair<int16_t, std::string_view>, 4> start_messages { {
    { 53, ">>> ERROR! FILE NOT FOUND <<<" },
    { 55, ">>> ERROR! FILE ALREADY OPEN <<<" },
    { 76, ">>> ERROR! PATH NOT FOUND <<<" },
    { 68, ">>> ERROR! DEVICE NOT AVAILABLE <<<" },
} };

[[noreturn]] void end_program(ResidentProgram const& program, uint8_t code)
{
    auto registers = program.registers();
    registers.set_ah(0x4C);
    registers.set_al(code);
    program.call(0x21, registers);
    throw pc::machine::MachineFault("DOS returned from the end of the program");
}

// The command tail less its leading blanks and tabs; everything else stays, inner and trailing
// blanks included.
std::string command_tail(ResidentProgram const& program)
{
    auto length = std::min<uint16_t>(program.byte(pc::machine::psp::tail), pc::machine::psp::longest_tail);
    auto tail = program.bytes(pc::machine::psp::tail_text, length);
    size_t start = 0;
    while (start < tail.size() && (tail[start] == ' ' || tail[start] == '\t'))
        ++start;
    return std::string(tail.begin() + static_cast<std::ptrdiff_t>(start), tail.end());
}

} // namespace

Zendaro::Zendaro(Machine& machine)
    : m_machine(machine)
    , m_kernel(machine)
{
    // The handler captures this, so the object must stay at its address while the kernel can run
    // pop-ups.
    m_kernel.set_popup_body([this](Registers& cpu) { popup_entry(cpu); });
}

void Zendaro::startup(Registers& cpu)
{
    uint16_t const psp = cpu.cs;
    cpu.ss = psp;
    cpu.sp = stack_top;
    cpu.ds = psp;
    ResidentProgram program(m_machine, psp, cpu);
    program.initialise();
    TextStore store(program);
    ResidentFiles files(program);
    PopupVideo video(program);
    m_kernel.locate_dos_flags(psp);

    auto dos = program.registers();
    dos.set_ah(0x4A);
    dos.es = psp;
    dos.bx = resident_paragraphs;
    program.call(0x21, dos);

    program.clear_error();
    dos = program.registers();
    dos.set_ah(0x48);
    dos.bx = screen_buffer_bytes / 16 + 1;
    auto answer = program.call(0x21, dos);
    if (answer.carry()) {
        program.record_error(error::memory_not_available);
        files.out_line(store.temporary("Unable To Allocate Memory - ending!"));
        end_program(program, failed_start_code);
    }
    video.set_screen_buffer(answer.ax);

    video.decide_video_segment();
    store.assign(texts::banner, banner_text);
    store.assign(texts::database_name, command_tail(program));

    files.file_open(texts::database_name, 1);
    auto const opened = program.last_error();
    for (auto const& [number, message] : start_messages) {
        if (opened == number) {
            files.out_line(store.temporary(""));
            video.bell();
            files.out_line(store.temporary(message));
            files.file_close(1);
            end_program(program, failed_start_code);
        }
    }
    files.file_close(1);

    video.write_at(texts::banner, video.cursor_row(), video.cursor_column(), banner_attribute);
    auto banner = store.bytes(texts::banner);
    std::string const identification(banner.begin(), banner.end());
    auto const installed = m_kernel.install_popup(psp, resident::hot_key, identification);
    program.clear_error();
    program.record_error(static_cast<int16_t>(installed));
    files.out_line(store.temporary(""));
    m_kernel.go_resident(psp, identification);
}

} // namespace zendaro
