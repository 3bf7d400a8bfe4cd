/*
 * Starts the program on a freshly built machine and checks what each start-up leaves behind: its
 * output, bells, exit code, interrupt vectors and the memory blocks its PSP owns. A start that
 * fails must leave the vectors and the block chain without a trace of it, while one that stays
 * resident keeps its blocks. Start-ups that share one machine see each other's vectors, memory and
 * captured output, so those tests clear the output between starts.
 */
#include "zendaro_fixture.h"

#include "pc/machine/memory_blocks.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zendaro_test;

namespace {

std::vector<FarPointer> vectors(Machine const& machine)
{
    std::vector<FarPointer> all;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int n = 0; n < 256; ++n)
        all.push_back(machine.vector(static_cast<uint8_t>(n)));
    return all;
}

size_t blocks_owned(ZendaroPc& pc, uint16_t owner)
{
    auto walk = walk_chain(pc.machine.memory(), pc.dos.first_block(), memory_top_segment);
    size_t count = 0;
    for (auto const& block : walk.blocks)
        count += block.owner == owner;
    return count;
}

} // namespace

TEST(Startup, FileTestMessagesEndTheProgramLeavingNothing)
{
    struct Case {
        char const* name;
        std::string tail; // {dir} is the scratch directory
        std::string message;
    };
    std::vector<Case> const cases {
        { "missing file", "{dir}/NOSUCH.DAT", ">>> ERROR! FILE NOT FOUND <<<" },
        { "missing directory", "{dir}/NODIR/BOOK.DAT", ">>> ERROR! PATH NOT FOUND <<<" },
        { "another drive", "D:\\BOOK.DAT", ">>> ERROR! DEVICE NOT AVAILABLE <<<" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ZendaroPc pc;
        auto tail = c.tail;
        if (auto at = tail.find("{dir}"); at != std::string::npos)
            tail.replace(at, 5, pc.directory.path().string());
        // Taken after the machine is built and before the start, so the later comparison shows
        // only what the program changed.
        auto const before = vectors(pc.machine);
        auto exit = pc.start(tail);
        EXPECT_EQ(pc.files.output, "\r\n" + c.message + "\r\n");
        EXPECT_EQ(pc.bells, 1);
        EXPECT_EQ(exit.code, 1);
        EXPECT_FALSE(exit.resident());
        EXPECT_EQ(vectors(pc.machine), before);
        EXPECT_EQ(blocks_owned(pc, exit.psp), 0u);
    }
}

TEST(Startup, TheBannerAtTheCursorThenALineEndAndResident)
{
    ZendaroPc pc;
    pc.write_file("MY BOOK.DAT", " 0 \r\n");
    pc.machine.memory().set_word(bios_data_segment, bda::cursor_positions, 0x0A05); // row 11, column 6
    auto exit = pc.start("  " + pc.path("MY BOOK.DAT "));
    EXPECT_TRUE(exit.resident()) << "inner blanks are part of the name; DOS drops trailing ones";
    EXPECT_EQ(exit.code, 0);
    std::string const banner(zendaro::banner_text);
    EXPECT_EQ(pc.screen_text(11, 6, static_cast<int>(banner.size())), banner);
    // Rows are 160 bytes and cells two, so 10 * 160 + 5 * 2 is the cell at row 11, column 6; the
    // added 1 picks its attribute byte instead of the character.
    EXPECT_EQ(pc.machine.memory().byte(0xB800, 10 * 160 + 5 * 2 + 1), 7);
    EXPECT_EQ(pc.files.output, "\r\n");
    EXPECT_EQ(pc.bells, 0);
    EXPECT_EQ(pc.machine.vector(0x09), (FarPointer { exit.psp, 0x1009 }));
    EXPECT_EQ(pc.machine.vector(0x08), (FarPointer { exit.psp, 0x1008 }));
}

TEST(Startup, ADirectoryNameInstallsAnyway)
{
    ZendaroPc pc;
    std::filesystem::create_directory(pc.path("BOOKS"));
    auto exit = pc.start(pc.path("BOOKS"));
    EXPECT_TRUE(exit.resident());
    EXPECT_EQ(pc.files.output, "\r\n");
}

TEST(Startup, ASecondCopyPrintsItsBannerHooksNothingAndOnlyTheFirstOpens)
{
    ZendaroPc pc;
    pc.write_file("BOOK.DAT", " 0 \r\n");
    auto first = pc.start(pc.path("BOOK.DAT"));
    ASSERT_TRUE(first.resident());
    // The reference is the table with the first copy's hooks in it, since the second start must
    // add nothing to them.
    auto const hooked = vectors(pc.machine);
    pc.files.output.clear();
    auto second = pc.start(pc.path("BOOK.DAT"));
    EXPECT_TRUE(second.resident());
    EXPECT_EQ(pc.files.output, "\r\n");
    EXPECT_EQ(pc.machine.memory().word(second.psp, zendaro::resident::state::error_number), 111);
    EXPECT_EQ(vectors(pc.machine), hooked);
    EXPECT_EQ(blocks_owned(pc, first.psp), 3u) << "environment, program and screen buffer";
    EXPECT_EQ(blocks_owned(pc, second.psp), 3u);

    // The hot key is the first copy's: one window, drawn from its block.
    int opened = 0;
    pc.program.kernel().set_popup_body([&](Registers& cpu) {
        ++opened;
        EXPECT_EQ(cpu.cs, first.psp);
        pc.program.kernel().pop_down(cpu);
    });
    pc.hot_key();
    // The key only leaves a request; it takes a timer tick after it to open the window.
    pc.board.tick();
    pc.run();
    EXPECT_EQ(opened, 1);
}

TEST(Startup, CopiesUntilMemoryRunsOutEndWithTheMemoryMessage)
{
    ZendaroPc pc;
    pc.write_file("BOOK.DAT", " 0 \r\n");
    ProgramExit exit;
    int copies = 0;
    for (;; ++copies) {
        pc.files.output.clear();
        exit = pc.start(pc.path("BOOK.DAT"));
        if (!exit.resident() || exit.load_error != pc::DosError::None)
            break;
        ASSERT_LT(copies, 100);
    }
    EXPECT_GT(copies, 30);
    // When DOS cannot even load the next copy, the program never runs, so there is no message or
    // exit code of its own to check.
    if (exit.load_error == pc::DosError::None) {
        EXPECT_EQ(pc.files.output, "Unable To Allocate Memory - ending!\r\n");
        EXPECT_EQ(exit.code, 1);
        EXPECT_EQ(blocks_owned(pc, exit.psp), 0u) << "nothing more kept";
    }
}

TEST(Startup, DosRefusingToKeepTheProgramEndsWithFFh)
{
    ZendaroPc pc;
    pc.write_file("BOOK.DAT", " 0 \r\n");
    // A DOS whose keep-process call comes back.
    auto const dos = pc.machine.vector(0x21);
    pc.machine.set_rom_handler(0x0F00, [dos](Machine& m, Registers& r) {
        if (r.ah() == 0x31) {
            // Carry set and a plain return make go_resident carry on to its second call, which
            // ends the program with FFh.
            r.set_carry(true);
            return Return::far_return_2;
        }
        m.call_handler(dos, r);
        return Return::far_return_2;
    });
    pc.machine.set_vector(0x21, { rom_segment, 0x0F00 });
    auto exit = pc.start(pc.path("BOOK.DAT"));
    EXPECT_FALSE(exit.resident());
    EXPECT_EQ(exit.code, 0xFF);
}
