/*
 * Types scan codes on a machine with its BIOS and checks what a program then sees through int 16h
 * and in the BIOS data area. Scanned codes raise IRQ1 and end up as key words in the ring, as
 * shift flags or as lock lights; a call then peeks at a word or takes it, and key_bytes() gives
 * the text that came with the key just taken. Codes queued on the board, unlike those given to
 * scan(), arrive while the machine waits. Several tests put handlers of their own behind interrupt
 * vectors to observe or change what the keyboard handler does.
 */
#include "pc/key_decoder.h"
#include "pc/keyboard_layout.h"
#include "pc/machine/bios.h"
#include "pc/machine/bios_return.h"

#include "support/bios_machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace pc::machine;
using test_support::BiosMachine;

namespace {

std::string hex(uint16_t value)
{
    // Four digits, the h and the terminator take six of the eight bytes.
    char text[8];
    std::snprintf(text, sizeof text, "%04Xh", value);
    return text;
}

bool ring_empty(BiosMachine const& pc)
{
    // Equal head and tail mean empty, so a full ring has to keep one slot unused; otherwise full
    // and empty would look the same.
    return pc.bda_word(bda::keyboard_head) == pc.bda_word(bda::keyboard_tail);
}

} // namespace

TEST(BiosKeyboard, ScanCodesGiveKeyWordsAndShiftFlags)
{
    // One typed sequence and its outcome. The flags are compared after the whole sequence, so keys
    // without a break code in it still count as held.
    struct Case {
        char const* keys;
        std::vector<uint8_t> codes;
        uint8_t function; // 00h standard or 10h enhanced
        uint16_t word;
        uint8_t flags; // 0040:0017 afterwards
    };
    // A key word has the scan code in its high byte and the character in its low byte: a is 1E61h,
    // while Alt+A has no character and gives 1E00h. A break code is the make code plus 80h, so 9Eh
    // releases 1Eh. Flag bits add up: Ctrl 04h, Alt 08h and left Shift 02h give 0Eh. In the
    // Alt+keypad case the digits 6 and 5 collect to 65 = 41h, and the word 0041h appears when B8h
    // releases Alt. A held Caps Lock repeats its make code but toggles once.
    Case const cases[] = {
        { "a", { 0x1E, 0x9E }, 0x00, 0x1E61, 0x00 },
        { "Shift+a", { 0x2A, 0x1E }, 0x00, 0x1E41, 0x02 },
        { "Shift+a, Shift let go", { 0x2A, 0x1E, 0x9E, 0xAA }, 0x00, 0x1E41, 0x00 },
        { "right Shift+z", { 0x36, 0x2C }, 0x00, 0x2C5A, 0x01 },
        { "Ctrl+A", { 0x1D, 0x1E }, 0x00, 0x1E01, 0x04 },
        { "right Ctrl+A", { 0xE0, 0x1D, 0x1E }, 0x00, 0x1E01, 0x04 },
        { "Alt+A", { 0x38, 0x1E }, 0x00, 0x1E00, 0x08 },
        { "Ctrl+Alt+A", { 0x1D, 0x38, 0x1E }, 0x00, 0x1E00, 0x0C },
        { "Ctrl+Alt+Shift+A", { 0x1D, 0x38, 0x2A, 0x1E }, 0x00, 0x1E00, 0x0E },
        { "Alt+1", { 0x38, 0x02 }, 0x00, 0x7800, 0x08 },
        { "Shift+2", { 0x2A, 0x03 }, 0x00, 0x0340, 0x02 },
        { "Ctrl+Enter", { 0x1D, 0x1C }, 0x00, 0x1C0A, 0x04 },
        { "Shift+Tab", { 0x2A, 0x0F }, 0x00, 0x0F00, 0x02 },
        { "F1", { 0x3B }, 0x00, 0x3B00, 0x00 },
        { "Shift+F1", { 0x2A, 0x3B }, 0x00, 0x5400, 0x02 },
        { "F12", { 0x58 }, 0x10, 0x8600, 0x00 },
        { "keypad Left", { 0x4B }, 0x00, 0x4B00, 0x00 },
        { "grey Left", { 0xE0, 0x4B }, 0x00, 0x4B00, 0x00 },
        { "grey Left, enhanced", { 0xE0, 0x4B }, 0x10, 0x4BE0, 0x00 },
        { "grey Left in fake shifts, Num Lock on", { 0x45, 0xC5, 0xE0, 0x2A, 0xE0, 0x4B }, 0x10, 0x4BE0,
            0x20 },
        { "Ctrl+grey Up, enhanced", { 0x1D, 0xE0, 0x48 }, 0x10, 0x8DE0, 0x04 },
        { "Alt+grey Del, enhanced", { 0x38, 0xE0, 0x53 }, 0x10, 0xA300, 0x08 },
        { "keypad Enter", { 0xE0, 0x1C }, 0x00, 0x1C0D, 0x00 },
        { "keypad Enter, enhanced", { 0xE0, 0x1C }, 0x10, 0xE00D, 0x00 },
        { "keypad /, enhanced", { 0xE0, 0x35 }, 0x10, 0xE02F, 0x00 },
        { "Alt+[, enhanced", { 0x38, 0x1A }, 0x10, 0x1A00, 0x08 },
        { "Num Lock, keypad 4", { 0x45, 0xC5, 0x4B }, 0x00, 0x4B34, 0x20 },
        { "Num Lock, Shift+keypad 4", { 0x45, 0xC5, 0x2A, 0x4B }, 0x00, 0x4B00, 0x22 },
        { "Caps Lock on", { 0x3A, 0xBA, 0x1E }, 0x00, 0x1E41, 0x40 },
        { "Caps Lock with Shift", { 0x3A, 0xBA, 0x2A, 0x1E }, 0x00, 0x1E61, 0x42 },
        { "Caps Lock on a digit", { 0x3A, 0xBA, 0x02 }, 0x00, 0x0231, 0x40 },
        { "Caps Lock on and off", { 0x3A, 0xBA, 0x3A, 0xBA, 0x1E }, 0x00, 0x1E61, 0x00 },
        { "Caps Lock held, repeating", { 0x3A, 0x3A, 0x3A, 0xBA, 0x1E }, 0x00, 0x1E41, 0x40 },
        { "Alt+keypad 6 5", { 0x38, 0x4D, 0xCD, 0x4C, 0xCC, 0xB8 }, 0x00, 0x0041, 0x00 },
        { "Insert", { 0x52, 0xD2 }, 0x00, 0x5200, 0x80 },
        { "Num Lock, keypad 0", { 0x45, 0xC5, 0x52, 0xD2 }, 0x00, 0x5230, 0x20 },
    };
    for (auto const& c : cases) {
        // A new machine for each case keeps lock states and held keys from leaking into the next
        // one.
        BiosMachine pc;
        for (auto code : c.codes)
            pc.scan({ code });
        // The function number goes into AH, with AL zero.
        auto after = pc.call(0x16, static_cast<uint16_t>(c.function << 8));
        EXPECT_EQ(hex(after.ax), hex(c.word)) << c.keys;
        EXPECT_EQ(pc.bda_byte(bda::keyboard_flags), c.flags) << c.keys;
        EXPECT_TRUE(ring_empty(pc)) << c.keys << ": one key word";
        // A prefix or break code is an interrupt of its own and needs its own end of interrupt:
        // right Ctrl+A, three codes, must count three.
        EXPECT_EQ(pc.machine.end_of_interrupt_count(1), static_cast<int>(c.codes.size())) << c.keys;
    }
}

TEST(BiosKeyboard, LockLightsAndKeysDownFollowTheFlags)
{
    BiosMachine pc;
    // Make codes only, so Caps Lock, Num Lock, right Ctrl and left Alt are all still down when the
    // state is read.
    pc.scan({ 0x3A, 0x45, 0xE0, 0x1D, 0x38 });
    // Num Lock is 02h and Caps Lock 04h; the mask drops the bits that are not lights.
    EXPECT_EQ(pc.bda_byte(bda::keyboard_leds) & 0x07, 0x06);
    auto state = pc.call(0x16, 0x1200);
    // 40h + 20h + 04h + 08h.
    EXPECT_EQ(state.al(), 0x6C); // Caps, Num, Ctrl, Alt
    EXPECT_EQ(state.ah(), 0x02 | 0x04 | 0x20 | 0x40); // left Alt, right Ctrl, Num and Caps down
    EXPECT_EQ(pc.call(0x16, 0x0200).al(), 0x6C);
    // The break of the right Ctrl needs the E0h prefix as its make did. It takes 04h from 6Ch and
    // leaves 68h, with Alt still held.
    pc.scan({ 0xE0, 0x9D });
    EXPECT_EQ(pc.call(0x16, 0x0200).al(), 0x68) << "Ctrl is up once the right Ctrl is";
}

TEST(BiosKeyboard, StandardFunctionsSkipEnhancedOnlyKeys)
{
    BiosMachine pc;
    pc.scan({ 0x57, 0xD7, 0x38, 0x1A, 0x9A, 0xB8, 0x1E, 0x9E }); // F11, Alt+[, a
    // The two keys ahead have no standard form, so the a must show although it was typed last.
    auto peek = pc.call(0x16, 0x0100);
    EXPECT_FALSE(peek.zero());
    EXPECT_EQ(hex(peek.ax), hex(0x1E61));
    EXPECT_EQ(hex(pc.call(0x16, 0x0000).ax), hex(0x1E61));
    // One read emptied a ring that had held three words, so the skipped keys are discarded, not
    // kept for a later enhanced read.
    EXPECT_TRUE(ring_empty(pc));

    // The first machine has lost these keys by now, so a second one shows that functions 10h and
    // 11h do deliver them.
    BiosMachine enhanced;
    enhanced.scan({ 0x57, 0xD7, 0x38, 0x1A, 0x9A, 0xB8 });
    EXPECT_EQ(hex(enhanced.call(0x16, 0x1100).ax), hex(0x8500));
    EXPECT_EQ(hex(enhanced.call(0x16, 0x1000).ax), hex(0x8500));
    EXPECT_EQ(hex(enhanced.call(0x16, 0x1000).ax), hex(0x1A00));
}

TEST(BiosKeyboard, PeekLeavesTheKeyAndReportsInZeroFlag)
{
    BiosMachine pc;
    // INT clears both IF and TF on entry, so finding them set afterwards shows that the service
    // changed only ZF in the caller's flags.
    pc.caller.flags = flag::reserved | flag::interrupt | flag::trap;
    auto empty = pc.call(0x16, 0x0100, pc.caller);
    EXPECT_TRUE(empty.zero());
    EXPECT_TRUE(empty.interrupts_enabled());
    EXPECT_TRUE(empty.flags & flag::trap) << "the caller's other flags come back";
    pc.scan({ 0x1E, 0x9E });
    // A peek that took the key would fail on the second round.
    for (int i = 0; i < 2; ++i) {
        auto peek = pc.call(0x16, 0x0100);
        EXPECT_FALSE(peek.zero());
        EXPECT_EQ(hex(peek.ax), hex(0x1E61));
    }
    EXPECT_EQ(hex(pc.call(0x16, 0x0000).ax), hex(0x1E61));
    EXPECT_TRUE(pc.call(0x16, 0x0100).zero());
}

TEST(BiosKeyboard, FullRingDropsTheKeyAndBeeps)
{
    BiosMachine pc;
    // Sixteen make codes without breaks, one more than the ring can hold.
    uint8_t const letters[]
        = { 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23 };
    // Labels the keys A to P through their bytes, so the order read back can be checked apart from
    // the key words.
    char name = 'A';
    for (auto code : letters)
        pc.scan({ code }, std::string(1, name++));
    EXPECT_EQ(pc.bells, 1);
    std::string read;
    // Function 01h sets ZF once the ring is empty. Without that check the read in the last round
    // would wait for a key.
    while (!pc.call(0x16, 0x0100).zero()) {
        pc.call(0x16, 0x0000);
        // Has to follow the read, since it answers for the key taken last.
        read += pc.bios.key_bytes();
    }
    EXPECT_EQ(read, "ABCDEFGHIJKLMNO") << "15 keys, the 16th dropped";
    // Room again, past the wrap of the ring.
    pc.scan({ 0x1E }, "x");
    EXPECT_EQ(hex(pc.call(0x16, 0x0000).ax), hex(0x1E61));
    EXPECT_EQ(pc.bios.key_bytes(), "x");
    EXPECT_EQ(pc.bells, 1);
}

TEST(BiosKeyboard, KeyBytesFollowEachKeyAndNotARingWrittenDirectly)
{
    BiosMachine pc;
    // Scanned without text, so its key bytes must come back empty, not borrowed from the a that
    // follows.
    pc.scan({ 0xE0, 0x48 });
    pc.scan({ 0x1E }, "a");
    EXPECT_EQ(hex(pc.call(0x16, 0x1000).ax), hex(0x48E0));
    EXPECT_EQ(pc.bios.key_bytes(), "");
    EXPECT_EQ(hex(pc.call(0x16, 0x1000).ax), hex(0x1E61));
    EXPECT_EQ(pc.bios.key_bytes(), "a");
    // A program stuffs the slot that held "a" two keys later: the old bytes are not its.
    pc.scan({ 0x1E }, "\x1b[A");
    EXPECT_EQ(pc.call(0x16, 0x1000).ax, 0x1E61);
    EXPECT_EQ(pc.bios.key_bytes(), "\x1b[A");
    // Function 05h puts the word in CX into the ring as if typed and answers AL = 0 when it found
    // room. The word came with no text, so key_bytes() must be empty after it is read.
    EXPECT_EQ(pc.call(0x16, 0x0500,
                    [] {
                        pc::machine::Registers r;
                        r.cx = 0x3062;
                        return r;
                    }())
                  .al(),
        0);
    EXPECT_EQ(pc.call(0x16, 0x1000).ax, 0x3062);
    EXPECT_EQ(pc.bios.key_bytes(), "");
}

TEST(BiosKeyboard, ReadWaitsThroughTheBoardWithoutSpinning)
{
    BiosMachine pc;
    // The script is queued before the call, because function 00h does not return until a key is
    // there.
    pc.board.tick(3);
    pc.board.press(0x1E, "a");
    // With IF clear on entry, the service has to let interrupts in while it waits; otherwise
    // neither the ticks nor the key would be handled.
    pc.caller.set_interrupts_enabled(false);
    auto after = pc.call(0x16, 0x0000, pc.caller);
    EXPECT_EQ(hex(after.ax), hex(0x1E61));
    EXPECT_EQ(pc.board.waits(), 4) << "one wait per event: three ticks, then the key";
    EXPECT_EQ(pc.bda_word(bda::tick_count), 3);
    EXPECT_EQ(pc.board.left(), 1u) << "the break code is not needed";
    EXPECT_FALSE(after.interrupts_enabled()) << "the caller's flags come back";
    EXPECT_EQ(pc.bios.key_bytes(), "a");
}

TEST(BiosKeyboard, ControlBreakEmptiesTheRingAndCallsInt1B)
{
    BiosMachine pc;
    int breaks = 0;
    // A handler is reached in two steps: it is registered at an offset in the ROM segment, and a
    // vector is pointed at that address.
    pc.machine.set_rom_handler(0x0800, [&](Machine&, Registers&) {
        ++breaks;
        return Return::interrupt_return;
    });
    pc.machine.set_vector(0x1B, { rom_segment, 0x0800 });
    // An a is typed first so that there is something to throw away. E0h 46h with Ctrl held is
    // Ctrl+Break.
    pc.scan({ 0x1E, 0x9E, 0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D });
    EXPECT_EQ(breaks, 1);
    EXPECT_EQ(pc.bda_byte(bda::break_flag) & 0x80, 0x80);
    // The a is gone and a single zero word stands in the ring, which lets a program waiting in
    // function 00h continue.
    EXPECT_EQ(hex(pc.call(0x16, 0x0000).ax), hex(0x0000));
    EXPECT_TRUE(ring_empty(pc));
}

TEST(BiosKeyboard, PauseHoldsTheMachineUntilTheNextKey)
{
    BiosMachine pc;
    // The rest of the pause sequence, then the key that ends it (and is dropped), then its break.
    for (int code : { 0xE1, 0x9D, 0xC5, 0x1E, 0x9E })
        pc.board.scan(static_cast<uint8_t>(code));
    // The final 45h starts the hold, and scan() does not return until a key ends it. That is why
    // the codes that follow had to be on the board beforehand: E1h, 9Dh, C5h and 1Eh are used up
    // and 9Eh is left.
    pc.scan({ 0xE1, 0x1D, 0x45 });
    EXPECT_EQ(pc.board.left(), 1u);
    // Bit 08h marks the hold and must be clear once the machine goes on.
    EXPECT_EQ(pc.bda_byte(bda::keyboard_flags_2) & 0x08, 0);
    EXPECT_TRUE(ring_empty(pc));
    EXPECT_EQ(pc.bda_byte(bda::keyboard_flags), 0) << "the Ctrl of the sequence is not a Ctrl";
}

TEST(BiosKeyboard, KeyboardInterceptMayTakeOrReplaceACode)
{
    BiosMachine pc;
    // The keyboard handler offers each code in AL with AH = 4Fh and carry set. Clearing carry
    // takes the code, and a changed AL replaces it; codes not matched here go back as they came.
    // The answer lies in the flags, so it needs return_flags, as a plain interrupt return would
    // bring back the old ones.
    pc.machine.set_rom_handler(0x0800, [](Machine& machine, Registers& r) {
        if (r.ah() == 0x4F && r.al() == 0x10)
            r.set_carry(false); // q is taken
        if (r.ah() == 0x4F && r.al() == 0x11)
            r.set_al(0x12); // w becomes e
        return return_flags(machine, r);
    });
    pc.machine.set_vector(0x15, { rom_segment, 0x0800 });
    pc.scan({ 0x10, 0x90, 0x11, 0x91 });
    // 10h is swallowed and 11h turns into 12h, so the only key word is that of e, 1265h.
    EXPECT_EQ(hex(pc.call(0x16, 0x0000).ax), hex(0x1265));
    EXPECT_TRUE(ring_empty(pc));
    // A code that was taken still needs its end of interrupt, or IRQ1 would stay blocked.
    EXPECT_EQ(pc.machine.end_of_interrupt_count(1), 4);
}

// The decoder's make code, E0h prefix and shift state, typed on the machine's keyboard, read back
// as the very key the decoder gave: both take the one layout.
TEST(BiosKeyboard, DecodedTerminalKeysTypeTheSameKeyWords)
{
    // Split literals where a letter or digit follows \x1b, so it is not read as more hex digits.
    char const* const inputs[] = { "a", "A", "?", "~", " ", "\x03", "\x08", "\r", "\n", "\t", "\x7f",
        "\x1b[A", "\x1b[1;5D", "\x1b[1;2A", "\x1b[1;3A", "\x1b[3~", "\x1b[5;5~", "\x1b[Z", "\x1b\x01",
        "\x1b"
        "a",
        "\x1b"
        "1",
        "\x1b[11~", "\x1b[1;2P", "\x1b[24;5~", "\x1b\x1b", "\x1b[E" };
    for (auto const* input : inputs) {
        pc::KeyDecoder decoder;
        decoder.feed(input, 0);
        auto event = decoder.next(1000);
        ASSERT_TRUE(event) << input;
        auto const& key = event->key;
        BiosMachine pc;
        // Built in the order a keyboard sends them: held shift keys first, then E0h directly
        // before the make code it belongs to. Ctrl with an extended 4Bh becomes 1Dh, E0h, 4Bh.
        std::vector<uint8_t> codes;
        if (key.shift_state & pc::shift_flag::left_shift)
            codes.push_back(0x2A);
        if (key.shift_state & pc::shift_flag::ctrl)
            codes.push_back(0x1D);
        if (key.shift_state & pc::shift_flag::alt)
            codes.push_back(0x38);
        if (key.extended)
            codes.push_back(0xE0);
        codes.push_back(key.make_code);
        // The text goes with the make code alone, so prefixes and shift keys carry none.
        for (auto code : codes)
            pc.scan({ code }, code == key.make_code ? key.bytes : std::string {});
        // Read with the enhanced function, because function 00h would discard keys that have no
        // standard form and then wait. standard_form() afterwards brings the word to the form
        // compared with the decoder's.
        auto read = pc.call(0x16, 0x1000);
        EXPECT_EQ(hex(pc::standard_form(read.ax)), hex(key.code)) << "input " << input + 1;
        EXPECT_EQ(pc.bios.key_bytes(), key.bytes);
    }
}

TEST(BiosKeyboard, PrintScreenAndSysReqCallTheirServices)
{
    BiosMachine pc;
    int prints = 0;
    bool ended_first = false;
    std::vector<uint16_t> requests;
    pc.machine.set_rom_handler(0x0800, [&](Machine& machine, Registers&) {
        ++prints;
        // Noted inside the handler, since IRQ1 has ended in any case by the time scan() returns.
        ended_first = !machine.irq_in_service(1);
        return Return::interrupt_return;
    });
    // Int 15h serves two purposes here: AH = 4Fh offers a scan code, and AH = 85h reports SysReq.
    // Only the second is recorded.
    pc.machine.set_rom_handler(0x0808, [&](Machine& machine, Registers& r) {
        if (r.ah() == 0x85)
            requests.push_back(r.ax);
        r.set_carry(true); // the keyboard intercept keeps every code
        return return_flags(machine, r);
    });
    pc.machine.set_vector(0x05, { rom_segment, 0x0800 });
    pc.machine.set_vector(0x15, { rom_segment, 0x0808 });
    // Print Screen arrives wrapped in the fake shifts E0h 2Ah and E0h AAh. Only the make code E0h
    // 37h may call int 05h, and the fake shifts must leave no Shift flag behind.
    pc.scan({ 0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xB7, 0xE0, 0xAA });
    EXPECT_EQ(prints, 1);
    EXPECT_TRUE(ended_first) << "the interrupt is ended before the print-out";
    // Press, repeat and release: AL is 0 for the press and 1 for the release.
    pc.scan({ 0x54, 0x54, 0xD4 });
    EXPECT_EQ(requests, (std::vector<uint16_t> { 0x8500, 0x8501 })) << "a repeat is not told again";
    EXPECT_TRUE(ring_empty(pc));
    EXPECT_EQ(pc.bda_byte(bda::keyboard_flags), 0);
}
