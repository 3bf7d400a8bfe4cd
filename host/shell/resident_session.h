#pragma once

// The PC on the real terminal for the resident lookup, wired once: the first copy in a terminal
// takes it, builds the PC in a new shared mapping (the clock set from the time of day, the
// adapter the user's display shows) and hosts the user's shell on its screen once the program
// stays resident; a copy started inside that shell (PC_MACHINE names the machine) attaches to the
// same PC, holding its CPU, and runs there without the terminal.

#include "host/display_settings.h"
#include "host/posix_file_system.h"
#include "host/shell/shared_machine.h"
#include "host/shell/shell_host.h"
#include "host/terminal.h"
#include "pc/machine/board.h"
#include "pc/machine/computer.h"
#include "pc/machine/cpu_lock.h"
#include "pc/machine/dos.h"
#include "pc/machine/layout.h"
#include "pc/machine/memory.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// The adapter a new machine is built with: the monochrome one wherever the palette is, so the
// programs on the machine see the display the user sees.
pc::machine::Adapter choose_adapter(DisplayEnvironment const& environment);
pc::machine::Adapter adapter_for(Palette palette);

class ConsoleFiles;

class ResidentSession {
public:
    // Takes the terminal or the shared PC for `program_name`; when it cannot, writes the one-line
    // reason to standard error and gives nothing (the program then ends with status 1).
    static std::unique_ptr<ResidentSession> start(std::string_view program_name);
    ~ResidentSession();
    ResidentSession(ResidentSession const&) = delete;
    ResidentSession& operator=(ResidentSession const&) = delete;

    // The PC the program runs on; DOS's standard output is its console.
    pc::machine::Computer& computer() { return *m_computer; }

    // After the program's start-up: a first copy that stays resident hosts the shell until it
    // ends and gives its exit status; otherwise the terminal is given back with the cursor where
    // the BIOS left it, and the program's exit code is the status.
    int finish(pc::machine::ProgramExit const& exit);

    // The machine met a fault (its memory damaged, say by a program in the shell that wrote over
    // the machine's file): a first copy ends the shell, gives the terminal back and removes the
    // machine; a copy inside the shell lets the CPU go. Says so in one line; gives 1.
    int machine_fault(pc::machine::MachineFault const& fault);

private:
    ResidentSession() = default;
    bool start_first();
    bool start_inside(SharedMachine& shared);
    // A copy inside the shell: the CPU let go, then what it wrote to standard output written.
    void let_cpu_go();

    std::string m_program_name;
    Terminal m_terminal; // the first copy's
    std::unique_ptr<SharedMachine> m_shared;
    std::unique_ptr<ShellHost> m_shell_host; // the first copy's board
    std::unique_ptr<pc::machine::Board> m_inside_board; // a copy inside the shell: never waits
    std::optional<pc::machine::CpuGuard> m_cpu_guard; // a copy inside the shell
    std::unique_ptr<PosixFileSystem> m_files;
    ConsoleFiles* m_console { nullptr }; // the first copy's m_files
    std::unique_ptr<pc::machine::Computer> m_computer;
};

} // namespace host
