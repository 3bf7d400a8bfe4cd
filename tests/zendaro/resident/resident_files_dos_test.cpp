// The resident file steps as a program on the machine's DOS, over real files in a scratch
// directory: what DOS refuses, and the file position that each read step leaves (asked of DOS
// with 42h).

#include "host/posix_file_system.h"
#include "pc/dos_name.h"
#include "pc/machine/dos.h"
#include "zendaro/resident/resident_files.h"

#include "support/scratch_directory.h"
#include "support/scripted_board.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

using namespace pc::machine;
using namespace zendaro::resident;

namespace {

// Only standard output and the current directory are replaced here; opens, reads, seeks and closes
// go through PosixFileSystem to real files.
class CapturedOutput : public host::PosixFileSystem {
public:
    std::string output;
    std::string directory;
    // Reports the full count back, so DOS never sees a short write in these tests.
    pc::DosResult<size_t> write_standard_output(std::span<uint8_t const> bytes) override
    {
        output.append(bytes.begin(), bytes.end());
        return { bytes.size(), pc::DosError::None };
    }
    pc::DosResult<std::string> current_directory() override { return { directory, pc::DosError::None }; }
};

// The byte array, board and file system are declared before the machine and the DOS that are built
// over them, so they are also destroyed after them. The two optionals delay construction until the
// constructor body has set the directory.
struct OnDos {
    testing_support::ScratchDirectory scratch;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(memory_size);
    test_support::ScriptedBoard board;
    CapturedOutput files;
    std::optional<Machine> machine;
    std::optional<Dos> dos;

    OnDos()
    {
        std::filesystem::create_directory(scratch / "dir");
        // This has to be set before DOS is built over `files`. The scratch path must have a DOS
        // form, because the result is dereferenced unchecked.
        files.directory = *pc::dos_directory_name(scratch.path().string());
        machine.emplace(bytes, board);
        dos.emplace(*machine, files);
        dos->initialise();
    }

    void write(std::string const& name, std::string const& content)
    {
        // Binary mode keeps lone CRs and LFs as written. The stream is a temporary, so the file is
        // flushed and closed by the end of this statement, before DOS opens it.
        std::ofstream(scratch / name, std::ios::binary) << content;
    }

    // Runs `steps` as the resident program, with its state laid out fresh.
    void run(std::function<void(ResidentProgram const&, TextStore const&, ResidentFiles const&)> const& steps)
    {
        // The steps run inside the callback, while the program is loaded, with DS naming its
        // segment. An ASSERT that fails in the steps leaves only the steps.
        auto exit
            = dos->run_program({ std::string(program_tag), " DATA", {}, {} }, [&](Registers& registers) {
                  ResidentProgram const program(*machine, registers.ds, registers);
                  // The state must be laid out before the store and the file steps work on it.
                  program.initialise();
                  steps(program, TextStore(program), ResidentFiles(program));
              });
        ASSERT_EQ(exit.load_error, pc::DosError::None);
    }
};

// The DOS file position of file_number, from 42h with origin 1 and offset 0.
uint32_t position(ResidentProgram const& program, int16_t file_number)
{
    auto registers = program.registers();
    registers.ax = 0x4201;
    // The table has one word for each file number, starting with number 1, and holds the DOS
    // handle plus one. For file 1 the word is at offset 0, and an entry of 6 would mean handle 5.
    registers.bx = static_cast<uint16_t>(
        program.word(static_cast<uint16_t>(state::file_table + 2 * (file_number - 1))) - 1);
    registers.cx = registers.dx = 0;
    registers = program.call(0x21, registers);
    EXPECT_FALSE(registers.carry());
    // DOS returns the position as DX:AX, high word first.
    return uint32_t { registers.dx } << 16 | registers.ax;
}

std::string text(TextStore const& store, Text t)
{
    auto b = store.bytes(t);
    return { b.begin(), b.end() };
}

} // namespace

TEST(ResidentFilesOnDos, WhatDosRefusesIsRecordedAndNothingIsCreated)
{
    OnDos pc;
    struct Case {
        char const* name;
        int16_t last_error;
    };
    // These are the numbers after last_error has translated the DOS codes: 2 becomes 53, 3 becomes
    // 76, 15 becomes 68 and 5 becomes 75. DIR is the directory that OnDos creates.
    constexpr Case cases[] = {
        { "NOSUCH.DAT", 53 },
        { "NODIR\\A.DAT", 76 },
        { "D:A.DAT", 68 },
        { "DIR", 75 },
    };
    pc.run([&](ResidentProgram const& program, TextStore const& store, ResidentFiles const& files) {
        // Each row uses file number 1 again, so a refused open that kept the number would make the
        // next row report 55.
        for (auto const& c : cases) {
            store.assign(texts::database_name, c.name);
            files.file_open(texts::database_name, 1);
            EXPECT_EQ(program.last_error(), c.last_error) << c.name;
            EXPECT_FALSE(files.is_open(1));
        }
    });
    // Both spellings are checked because the host's file names may be case-sensitive.
    EXPECT_FALSE(std::filesystem::exists(pc.scratch / "NOSUCH.DAT"));
    EXPECT_FALSE(std::filesystem::exists(pc.scratch / "nosuch.dat"));
}

TEST(ResidentFilesOnDos, ReadStepsLeaveThePositionAfterWhatTheyConsumed)
{
    OnDos pc;
    // Offsets: the number field takes bytes 0 to 5, ACME and its CR LF end at 12, LAST and its
    // lone CR end at 17, and TAIL starts at 21.
    pc.write("data", " 12 \r\nACME\r\nLAST\rX\n\r\nTAIL");
    pc.run([&](ResidentProgram const& program, TextStore const& store, ResidentFiles const& files) {
        store.assign(texts::database_name, "data");
        files.file_open(texts::database_name, 1);
        ASSERT_EQ(program.error_number(), 0);
        EXPECT_EQ(files.file_read_number(1), 12);
        EXPECT_EQ(position(program, 1), 6u);
        EXPECT_EQ(text(store, files.file_read_line(1)), "ACME");
        EXPECT_EQ(position(program, 1), 12u);
        EXPECT_EQ(text(store, files.file_read_line(1)), "LAST");
        // The byte after the CR is X, not LF, so it must be left for the next read: 12 + 4 + 1 =
        // 17.
        EXPECT_EQ(position(program, 1), 17u);
        // An LF without a CR before it belongs to the line.
        EXPECT_EQ(text(store, files.file_read_line(1)), "X\n");
        // The last line has no line end, so its text is returned and the end of the data is
        // recorded as well.
        EXPECT_EQ(text(store, files.file_read_line(1)), "TAIL");
        EXPECT_EQ(program.error_number(), error::past_end);
        EXPECT_EQ(text(store, files.file_read_line(1)), "");
        EXPECT_EQ(program.last_error(), 62);
        files.file_close(1);
        EXPECT_EQ(program.error_number(), 0);
        files.file_close(1);
        EXPECT_EQ(program.last_error(), 52);
    });
}

TEST(ResidentFilesOnDos, OutLineGoesToStandardOutput)
{
    OnDos pc;
    pc.run([&](ResidentProgram const&, TextStore const& store, ResidentFiles const& files) {
        // An empty text still gives its CR LF, which is the first pair in the expected output.
        files.out_line(store.temporary(""));
        files.out_line(store.temporary(">>> ERROR! FILE NOT FOUND <<<"));
    });
    EXPECT_EQ(pc.files.output, "\r\n>>> ERROR! FILE NOT FOUND <<<\r\n");
}
