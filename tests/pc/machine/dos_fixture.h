#pragma once

// A machine with DOS on plain memory, its files real ones below a scratch directory.

#include "host/posix_file_system.h"
#include "pc/machine/dos.h"
#include "pc/machine/machine.h"

#include "support/scripted_board.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dos_test {

using namespace pc::machine;

// Host files, with the standard output and the current directory under the test's control and
// read and write faults on cue.
class TestFiles : public host::PosixFileSystem {
public:
    std::string output;
    std::string directory = "\\";
    int read_faults { 0 }; // reads that fail with a read fault before they work again
    int write_faults { 0 }; // writes that fail with a write fault before they work again
    size_t write_fault_taken { 0 }; // what such a write reports the disk took before it failed
    std::function<void()> on_open;

    pc::DosResult<size_t> write_standard_output(std::span<uint8_t const> bytes) override
    {
        output.append(bytes.begin(), bytes.end());
        return { bytes.size(), pc::DosError::None };
    }
    pc::DosResult<std::string> current_directory() override { return { directory, pc::DosError::None }; }
    pc::DosResult<pc::FileHandle> open_read(std::string_view name) override
    {
        if (on_open)
            on_open();
        return PosixFileSystem::open_read(name);
    }
    pc::DosResult<size_t> read(pc::FileHandle handle, std::span<uint8_t> buffer) override
    {
        if (read_faults > 0) {
            --read_faults;
            return { 0, pc::DosError::ReadFault };
        }
        return PosixFileSystem::read(handle, buffer);
    }
    pc::DosResult<size_t> write(pc::FileHandle handle, std::span<uint8_t const> bytes) override
    {
        if (write_faults > 0) {
            --write_faults;
            return { write_fault_taken, pc::DosError::WriteFault };
        }
        return PosixFileSystem::write(handle, bytes);
    }
};

// Where test calls keep their stack and data: inside DOS's own block, away from everything.
constexpr uint16_t scratch_segment = 0x0300;

struct Pc {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(memory_size);
    test_support::ScriptedBoard board;
    TestFiles files;
    std::optional<Machine> machine;
    std::optional<Dos> dos;

    explicit Pc(MachineOptions options = {}, DosOptions dos_options = {}, std::string directory = "\\")
    {
        files.directory = std::move(directory);
        machine.emplace(bytes, board, options);
        dos.emplace(*machine, files);
        dos->initialise(dos_options);
    }

    Memory& memory() { return machine->memory(); }

    // Registers of code outside any program, with a stack of its own.
    static Registers outside()
    {
        Registers registers;
        registers.ss = scratch_segment;
        registers.sp = 0x1000;
        registers.ds = registers.es = scratch_segment;
        return registers;
    }

    Registers call(Registers registers)
    {
        machine->interrupt(0x21, registers);
        return registers;
    }
    Registers call(uint16_t ax, Registers registers = outside())
    {
        registers.ax = ax;
        return call(registers);
    }

    // An ASCIIZ string at scratch_segment:0000, for the name functions.
    Registers name(std::string const& text, Registers registers = outside())
    {
        for (size_t i = 0; i < text.size(); ++i)
            memory().set_byte(scratch_segment, static_cast<uint16_t>(i), static_cast<uint8_t>(text[i]));
        memory().set_byte(scratch_segment, static_cast<uint16_t>(text.size()), 0);
        registers.ds = scratch_segment;
        registers.dx = 0;
        return registers;
    }
};

} // namespace dos_test
