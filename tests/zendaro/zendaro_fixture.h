#pragma once

// A whole machine (BIOS and DOS on plain memory, real files below a scratch directory) with
// zendaro started on it, and the keyboard and timer driven through a scripted board. The
// interrupted program is code outside any program with a stack of its own.

#include "host/posix_file_system.h"
#include "pc/keyboard_layout.h"
#include "pc/machine/bios.h"
#include "pc/machine/dos.h"
#include "pc/machine/machine.h"
#include "zendaro/resident/popup_kernel.h"
#include "zendaro/zendaro.h"

#include "support/scratch_directory.h"
#include "support/scripted_board.h"

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace zendaro_test {

using namespace pc::machine;
namespace ks = zendaro::resident::kernel_state;

class CapturingFiles : public host::PosixFileSystem {
public:
    std::string output;
    pc::DosResult<size_t> write_standard_output(std::span<uint8_t const> bytes) override
    {
        output.append(bytes.begin(), bytes.end());
        return { bytes.size(), pc::DosError::None };
    }
};

namespace scan {
constexpr uint8_t ctrl = 0x1D, alt = 0x38, left_shift = 0x2A, caps_lock = 0x3A, enter = 0x1C, escape = 0x01;
constexpr uint8_t a = 0x1E;
} // namespace scan

struct ZendaroPc {
    testing_support::ScratchDirectory directory;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(memory_size);
    test_support::ScriptedBoard board;
    CapturingFiles files;
    Machine machine;
    Bios bios { machine };
    Dos dos { machine, files };
    zendaro::Zendaro program { machine };
    Registers shell; // the interrupted program
    uint16_t psp { 0 };
    int bells { 0 };

    explicit ZendaroPc(MachineOptions options = {})
        : machine(bytes, board, options)
    {
        bios.initialise();
        dos.initialise();
        bios.set_bell([this] { ++bells; });
        shell.ss = 0x0300; // inside DOS's own block, away from everything
        shell.sp = 0x1000;
        shell.ds = shell.es = 0x0300;
        shell.set_interrupts_enabled(true);
    }

    std::string path(std::string const& name) const { return directory / name; }
    void write_file(std::string const& name, std::string const& content) const
    {
        std::ofstream(directory / name, std::ios::binary) << content;
    }

    // Runs the program's start-up with `tail` as its command tail.
    ProgramExit start(std::string const& tail)
    {
        auto exit = dos.run_program({ "ZENDARO", " " + tail, {}, "" },
            [this](Registers& cpu) { program.startup(cpu); });
        psp = exit.psp;
        return exit;
    }

    uint8_t state(uint16_t offset) const { return machine.memory().byte(psp, offset); }
    uint16_t state_word(uint16_t offset) const { return machine.memory().word(psp, offset); }

    // The key's make and break, with the modifiers pressed around it.
    void press(uint8_t make, bool ctrl = false, bool alt = false, bool shift = false)
    {
        if (ctrl)
            board.scan(scan::ctrl);
        if (alt)
            board.scan(scan::alt);
        if (shift)
            board.scan(scan::left_shift);
        board.press(make);
        if (shift)
            board.scan(scan::left_shift | 0x80);
        if (alt)
            board.scan(scan::alt | 0x80);
        if (ctrl)
            board.scan(scan::ctrl | 0x80);
    }
    void hot_key() { press(scan::a, true, true); }
    void type(std::string const& text)
    {
        for (char c : text) {
            auto key = pc::character_key(static_cast<uint8_t>(c));
            press(key.make_code, false, false, key.shifted);
        }
    }
    void enter() { board.press(scan::enter); }

    // Hands out the whole script to the interrupted program, which only waits.
    void run()
    {
        while (board.left() > 0)
            machine.wait_for_event(shell);
    }

    // The key words the interrupted program finds in the ring, in order (removing them).
    std::vector<uint16_t> ring()
    {
        std::vector<uint16_t> words;
        for (;;) {
            Registers question = shell;
            question.set_ah(0x11);
            machine.interrupt(0x16, question);
            if (question.zero())
                return words;
            question.set_ah(0x10);
            machine.interrupt(0x16, question);
            words.push_back(question.ax);
        }
    }

    std::string screen_text(int row, int column, int length) const
    {
        std::string text;
        for (int i = 0; i < length; ++i)
            text += static_cast<char>(machine.memory().byte(0xB800, static_cast<uint16_t>((row - 1) * 160 + (column - 1 + i) * 2)));
        return text;
    }
};

} // namespace zendaro_test
