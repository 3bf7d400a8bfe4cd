// The resident lookup on the real terminal. The first copy in a terminal builds the PC in a
// shared mapping, runs its start-up there and, once resident, hosts the user's shell on the PC's
// screen; a copy started inside that shell (PC_MACHINE names the machine) runs its start-up on
// the same PC and ends.

#include "host/shell/resident_session.h"
#include "pc/cp437.h"
#include "pc/machine/layout.h"
#include "pc/machine/memory.h"
#include "zendaro/command_line.h"
#include "zendaro/zendaro.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    int name_first = 1;
    if (auto status = zendaro::answer_options(argc, argv, name_first))
        return *status;
    std::string line;
    for (int i = name_first; i < argc; ++i)
        line += (i > name_first ? " " : "") + std::string(argv[i]);
    auto const tail = pc::utf8_to_cp437(line);
    // The tail the program is given starts with the blank after its name.
    if (tail.size() + 1 > pc::machine::psp::longest_tail) {
        std::fprintf(stderr,
            "zendaro: the command line is longer than the %d characters a DOS program is given.\n",
            pc::machine::psp::longest_tail - 1);
        return 2;
    }
    auto session = host::ResidentSession::start("zendaro");
    if (!session)
        return 1;
    // The program's handlers are called until the session ends, long after its start-up.
    zendaro::Zendaro program(session->computer().machine());
    try {
        auto exit = session->computer().dos().run_program(
            { "ZENDARO", " " + tail, {}, "" }, [&program](pc::machine::Registers& cpu) { program.startup(cpu); });
        return session->finish(exit);
    } catch (pc::machine::MachineFault const& fault) {
        return session->machine_fault(fault);
    }
}
