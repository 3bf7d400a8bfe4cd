// PopupVideo on the machine's own BIOS: the adapter checks, the CGA status port, keys that come
// as scan codes through IRQ1, and the cursor as the BIOS data area keeps it.

#include "pc/machine/bios.h"
#include "pc/machine/memory_blocks.h"
#include "zendaro/resident/popup_video.h"

#include "support/scripted_board.h"

#include <gtest/gtest.h>

#include <vector>

using namespace pc::machine;
using namespace zendaro::resident;

namespace {

constexpr uint16_t program_psp = 0x2000;

struct OnTheBios {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(memory_size);
    test_support::ScriptedBoard board;
    Machine machine;
    Bios bios { machine };
    Registers cpu;
    ResidentProgram program { machine, program_psp, cpu };
    TextStore store { program };
    PopupVideo video { program };
    int bells { 0 };
    int status_reads { 0 };

    explicit OnTheBios(Adapter adapter = Adapter::vga)
        : machine(bytes, board, { adapter })
    {
        bios.initialise();
        bios.set_bell([this] { ++bells; });
        write_block(machine.memory(), { static_cast<uint16_t>(program_psp - 1), program_psp, resident_paragraphs, true });
        cpu.ss = cpu.ds = program_psp;
        cpu.sp = stack_top;
        program.initialise();
        video.decide_video_segment();
    }

    uint16_t bda_word(uint16_t offset) const { return machine.memory().word(bios_data_segment, offset); }
    Text text(std::string_view value)
    {
        store.assign(texts::search_text, value);
        return texts::search_text;
    }
    // Make and break of each key, as the keyboard sends them while the program waits.
    void press(std::initializer_list<uint8_t> make_codes)
    {
        for (uint8_t code : make_codes)
            board.press(code);
    }
};

} // namespace

TEST(PopupVideoOnTheBios, TheAdapterDecidesTheSegmentAndTheRetraceWait)
{
    struct Case {
        Adapter adapter;
        uint16_t segment;
        bool retrace;
    };
    constexpr Case cases[] = {
        { Adapter::vga, colour_video_segment, false },
        { Adapter::cga, colour_video_segment, true },
        { Adapter::monochrome, monochrome_video_segment, false },
    };
    for (auto const& c : cases) {
        OnTheBios pc(c.adapter);
        EXPECT_EQ(pc.video.video_segment(), c.segment);
        EXPECT_EQ(pc.video.retrace_wait(), c.retrace);
        pc.video.write_at(pc.text("AB"), 25, 79, 0x70);
        EXPECT_EQ(pc.machine.memory().word(c.segment, 24 * 160 + 78 * 2), 0x7041);
        EXPECT_EQ(pc.machine.memory().word(c.segment, 24 * 160 + 79 * 2), 0x7042);
    }
}

TEST(PopupVideoOnTheBios, OnACgaEveryCellReadsTheStatusPort)
{
    OnTheBios pc(Adapter::cga);
    // Count the reads of the BIOS's own status port, passing them through.
    auto& machine = pc.machine;
    int reads = 0;
    uint8_t in_retrace = 0;
    machine.map_port(0x3DA,
        [&] {
            ++reads;
            in_retrace = in_retrace ? 0x00 : 0x09;
            return in_retrace;
        },
        {});
    std::string const text(10, 'x');
    pc.video.write_at(pc.text(text), 1, 1, 7);
    EXPECT_GE(reads, 2 * 10);
    int const per_cell = reads;

    OnTheBios vga;
    vga.machine.map_port(0x3DA,
        [&] {
            ++reads;
            return uint8_t { 0 };
        },
        {});
    vga.video.write_at(vga.text(text), 1, 1, 7);
    EXPECT_EQ(reads, per_cell) << "no reads on a VGA";
}

TEST(PopupVideoOnTheBios, PollKeyTakesWhatTheBiosHas)
{
    OnTheBios pc;
    EXPECT_EQ(pc.video.poll_key(), 0);
    pc.press({ 0x3B }); // F1
    EXPECT_EQ(pc.video.wait_for_key(), -59);
    pc.board.scan(0xE0);
    pc.board.scan(0x4B); // grey Left
    EXPECT_EQ(pc.video.wait_for_key(), -75);
    // A character typed on the terminal whose code page byte is E0h.
    pc.bios.keyboard().store(0x00E0, "\xCE\xB1");
    EXPECT_EQ(pc.video.poll_key(), 224);
    EXPECT_EQ(pc.video.poll_key(), 0);
}

TEST(PopupVideoOnTheBios, EditFieldWithTypedKeysPutsTheCursorBack)
{
    OnTheBios pc;
    pc.video.move_cursor(12, 40);
    pc.video.set_cursor_shape(2, 9);
    uint16_t const position = pc.bda_word(bda::cursor_positions);
    uint16_t const shape = pc.bda_word(bda::cursor_shape);
    // a, b, Left, Insert, x, End, ENTER
    pc.press({ 0x1E, 0x30, 0x4B, 0x52, 0x2D, 0x4F });
    std::vector<uint16_t> positions;
    pc.board.on_wait([&] { positions.push_back(pc.bda_word(bda::cursor_positions)); });
    pc.press({ 0x1C });
    Text const field = pc.text("    ");
    EXPECT_EQ(pc.video.edit_field(field, 6, 14, 0x70), 13);
    EXPECT_EQ(std::string(pc.store.bytes(field).begin(), pc.store.bytes(field).end()), "axb ");
    // The last key (ENTER) was waited for with the cursor after the text.
    EXPECT_EQ(positions.back(), 0x050D + 3);
    EXPECT_EQ(pc.bda_word(bda::cursor_positions), position);
    EXPECT_EQ(pc.bda_word(bda::cursor_shape), shape);
    EXPECT_EQ(pc.video.cursor_row(), 12);
    EXPECT_EQ(pc.video.cursor_column(), 40);
}

TEST(PopupVideoOnTheBios, TheBellSoundsAndTheCursorStays)
{
    OnTheBios pc;
    pc.video.move_cursor(3, 3);
    pc.video.bell();
    EXPECT_EQ(pc.bells, 1);
    EXPECT_EQ(pc.video.cursor_row(), 3);
    EXPECT_EQ(pc.video.cursor_column(), 3);
}
