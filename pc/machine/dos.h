#pragma once

// DOS on the machine: int 21h and the vectors 20h-2Fh that DOS owns, the DOS data (InDOS and the
// critical-error byte, the list of lists, the current PSP and DTA, the system file table), the
// chain of memory blocks, and programs: a program is C++ code that the loader runs with its PSP
// current, and that 4Ch or 31h end by an exception the loader catches.
//
// Every piece of DOS state is bytes in machine memory, so a process that attaches a machine that
// another one laid out constructs a Dos and carries on from what memory holds. What cannot live
// there is the host file behind an open handle: a system file table entry remembers which Dos
// opened it, and any other gets error 6 for it.

#include "pc/file_system.h"
#include "pc/machine/dos_memory.h"
#include "pc/machine/machine.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pc::machine {

// Offsets in dos_segment.
namespace dos_data {
// A machine built as DOS 2.x or 3.00 carries its keyboard-wait loop's test of the critical-error
// byte before its int 28h call here (36 80 3E lo hi 00 75 02 CD 28), which old programs search.
constexpr uint16_t idle_code = 0x0010;
constexpr uint16_t first_block = list_of_lists_offset - 2;
// The swappable data area (5D06h): critical-error byte, InDOS, then the state of the last error,
// the DTA and the current PSP.
constexpr uint16_t swappable_area = 0x0100;
constexpr uint16_t critical_error = swappable_area + 0x00; // DOS 3.00 and later
constexpr uint16_t in_dos = swappable_area + 0x01;
constexpr uint16_t critical_error_2 = swappable_area + 0x02; // DOS 2.x: the byte after InDOS
constexpr uint16_t error_locus = swappable_area + 0x03;
constexpr uint16_t extended_error = swappable_area + 0x04; // word
constexpr uint16_t error_action = swappable_area + 0x06;
constexpr uint16_t error_class = swappable_area + 0x07;
constexpr uint16_t current_dta = swappable_area + 0x0C; // far pointer
constexpr uint16_t current_psp = swappable_area + 0x10;
constexpr uint16_t return_code = swappable_area + 0x12; // 4Dh: AH how the last child ended, AL its code
// 5D06h's sizes: what DOS swaps while it is inside a call, and what always.
constexpr uint16_t swapped_in_dos = 0x0020;
constexpr uint16_t swapped_always = 0x0014;
constexpr uint16_t break_check = 0x0140;
// C: and the current directory from the root, ASCIIZ ("C:\HOME\USER"); list of lists + 16h points
// here. Longer than DOS's 67 bytes, because host paths are.
constexpr uint16_t current_directory = 0x0200;
constexpr uint16_t current_directory_size = 0x0200;
// The system file table (list of lists + 04h): a header (next table, count), then `files` entries.
constexpr uint16_t file_table = 0x0400;
constexpr uint16_t files = 20;
constexpr uint16_t file_entry_size = 16;
constexpr uint16_t devices = 0x0600; // headers of CON, CLOCK$ and the disk driver
constexpr uint16_t end = 0x0900;
} // namespace dos_data

// How a program ended, as 4Dh reports it in AH.
enum class ExitType : uint8_t {
    normal = 0,
    control_c = 1,
    critical_error = 2,
    resident = 3,
};

struct ProgramStart {
    std::string tag; // names the program's handlers (Machine::tag_program)
    std::string command_tail; // the text after the program's name, leading blank included
    // NAME=value strings; none: a copy of the parent's.
    std::vector<std::string> environment;
    // The program's full name, as the environment carries it; empty: TAG.COM in the current
    // directory.
    std::string path;
};

struct ProgramExit {
    // The program did not run: InsufficientMemory (no room), MemoryBlocksDestroyed (the chain).
    pc::DosError load_error { pc::DosError::None };
    uint16_t psp { 0 };
    uint8_t code { 0 };
    ExitType type { ExitType::normal };
    bool resident() const { return type == ExitType::resident; }
};

// Thrown through a program's code when it ends (4Ch, 31h, int 20h, 27h, a terminating int 23h
// or 24h answer); the loader of that program catches it. Not for anyone else to catch.
class ProgramEnded : public std::exception {
public:
    ProgramEnded(uint16_t psp, uint8_t code, ExitType type)
        : m_psp(psp)
        , m_code(code)
        , m_type(type)
    {
    }
    char const* what() const noexcept override { return "program ended"; }
    uint16_t psp() const { return m_psp; }
    uint8_t code() const { return m_code; }
    ExitType type() const { return m_type; }

private:
    uint16_t m_psp;
    uint8_t m_code;
    ExitType m_type;
};

struct DosOptions {
    // Only for a machine built as DOS 2.x or 3.00: whether its DOS segment carries the code
    // around its int 28h call. Programs must cope with a DOS that has none.
    bool idle_code { true };
};

class Dos {
public:
    // Registers the handlers of DOS's vectors; memory is not changed.
    Dos(Machine& machine, pc::FileSystem& files);
    Dos(Dos const&) = delete;
    Dos& operator=(Dos const&) = delete;

    // Lays out DOS in a new machine: the vectors 20h-24h and 27h-2Fh, the DOS data, the command
    // interpreter's PSP and environment, the chain with the free memory up to 640 KiB, and the
    // current directory of the process that builds the machine.
    void initialise(DosOptions options = {});

    // Loads a program into the largest free block and runs `main` with its PSP current and the
    // registers a program starts with (CS = DS = ES = SS = PSP, IP = 0100h). Returning from
    // `main` ends it as int 20h would.
    ProgramExit run_program(ProgramStart const& start, std::function<void(Registers&)> const& main);

    // InDOS as the machine's owner sets it while its program is inside DOS (waiting for input).
    uint8_t in_dos() const;
    void set_in_dos(uint8_t value);
    // Where this DOS version keeps the critical-error byte (the byte before InDOS on 3.00+).
    uint16_t critical_error_offset() const;
    uint8_t critical_error() const;
    void set_critical_error(uint8_t value);
    // DOS idling in a console wait: int 28h, unless a critical error is being handled.
    void idle(Registers& registers);

    uint16_t current_psp() const;
    uint16_t first_block() const;

    // An open handle: its job file table slot and its system file table entry (dos_files.cpp).
    struct OpenEntry;
    // The current directory as DOS spells it ("C:\HOME\USER"); empty when the host's could not
    // be spelt so, and relative names then resolve against the host process's own.
    std::string current_directory() const;

private:
    struct Call;
    Return int21(Registers& registers);
    void dispatch(Call& call);
    bool counts_in_dos(uint8_t function) const;
    void break_check(Call& call);

    // dos_programs.cpp
    void lay_out_shell();
    // int 20h, 27h and 23h: the end of the current program, counted in InDOS as a DOS call.
    [[noreturn]] void terminate_call(uint8_t code, ExitType type, uint16_t keep_paragraphs);
    [[noreturn]] void end_program(uint8_t code, ExitType type, uint16_t keep_paragraphs);
    void write_psp(uint16_t psp, uint16_t parent, uint16_t environment, uint16_t top, std::string_view tail);
    BlockResult write_environment(
        uint16_t owner, std::vector<std::string> const& strings, std::string const& path);
    std::vector<std::string> environment_of(uint16_t psp) const;
    void name_block(uint16_t psp, std::string const& path);

    // dos_memory services
    void allocate(Call& call);
    void release(Call& call);
    void resize(Call& call);
    void keep(Call& call);

    // dos_files.cpp
    void lay_out_files();
    void create_file(Call& call);
    void open_file(Call& call);
    void close_file(Call& call);
    void read_file(Call& call);
    void write_file(Call& call);
    void seek_file(Call& call);
    void open_or_create(Call& call, bool create);
    enum class Transfer { Read, Write };
    // Reads or writes a disk file for `call`, again for as long as int 24h answers Retry. The
    // count to report, or nothing when the call has failed.
    std::optional<size_t> disk_transfer(
        Call& call, pc::FileHandle handle, std::span<uint8_t> bytes, Transfer transfer);
    std::optional<pc::FileHandle> host_handle(uint16_t index) const;
    pc::DosError release_entry(uint16_t index);
    void close_all(uint16_t psp);
    void inherit_handles(uint16_t parent, uint16_t child);
    std::string full_name(std::string const& name) const;

    // The open file that BX names for close, read, write or seek. A handle that names none
    // fails the call with InvalidHandle.
    std::optional<OpenEntry> open_entry(Call& call);
    // The host file behind a disk file's entry, which only the Dos that opened it has; any
    // other fails the call with InvalidHandle.
    std::optional<pc::FileHandle> host_file(Call& call, OpenEntry const& open);

    void fail(Call& call, pc::DosError error);
    void set_error(pc::DosError error);
    // Asks int 24h about a critical error met by `call`; the answer as DOS takes it.
    uint8_t critical_error_answer(Call& call, pc::DosError error, bool writing, bool may_ignore);

    Memory& memory() { return m_machine.memory(); }
    Memory const& memory() const { return m_machine.memory(); }

    Machine& m_machine;
    pc::FileSystem& m_files;
    // Marks the system file table entries that this Dos opened: their host files are its own.
    uint32_t m_instance;
};

} // namespace pc::machine
