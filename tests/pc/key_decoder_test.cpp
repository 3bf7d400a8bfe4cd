/*
 * Checks how KeyDecoder turns the bytes a terminal sends into PC key codes, bells, and mouse,
 * focus and pixel size reports. Bytes go in through feed() with a time in milliseconds, and events
 * come out of next(), which takes the current time too, so timeouts are tested with made-up times
 * and no waiting. Table tests run each case through a fresh decoder by way of decode() or codes().
 * Tests about timing or split input keep one decoder and empty it with drain(), and there the
 * times passed in must not go backwards.
 */
#include "pc/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using pc::DecodeEvent;
using pc::KeyCode;
using pc::KeyDecoder;

namespace {

// Far past the escape timeouts used here (30 and 50 ms), so a sequence fed near time 0 and still
// waiting for more bytes is settled when next() is called with it.
constexpr uint64_t long_after_ms = 10'000;

// Renders input for failure messages, since the cases are full of control bytes that would act on
// the terminal if printed raw. For example, Esc [ A becomes "1B 5B 41 ".
std::string hex(std::string_view bytes)
{
    std::string out;
    for (char c : bytes) {
        // Two hex digits, the space and the terminating null fill this exactly.
        char text[4];
        // Where char is signed, C3h without the cast would widen to FFFFFFC3, and the buffer would
        // cut that to "FFF".
        std::snprintf(text, sizeof text, "%02X ", static_cast<unsigned char>(c));
        out += text;
    }
    return out;
}

// Feeds `bytes` at once, then lets every timeout pass.
std::vector<DecodeEvent> decode(std::string_view bytes, KeyDecoder::Options options = {})
{
    // A new decoder per call keeps a pending fragment of one case from leaking into the next.
    KeyDecoder decoder(options);
    decoder.feed(bytes, 0);
    std::vector<DecodeEvent> events;
    // Relies on next() returning empty once the queue is used up; otherwise the loop would not
    // end.
    while (auto event = decoder.next(long_after_ms))
        events.push_back(*event);
    return events;
}

// Reduces decode() to key codes so a whole input can be compared with one list. An event that is
// not a key becomes 0xBE11, a value no expected list contains, so a stray bell or report fails the
// comparison instead of vanishing from it.
std::vector<KeyCode> codes(std::string_view bytes, KeyDecoder::Options options = {})
{
    std::vector<KeyCode> out;
    for (auto const& event : decode(bytes, options))
        out.push_back(event.kind == DecodeEvent::Kind::Key ? event.key.code : KeyCode { 0xBE11 });
    return out;
}

// Unlike decode(), works on the caller's decoder and time, so a test can go on feeding it and see
// what state was carried over.
std::vector<DecodeEvent> drain(KeyDecoder& decoder, uint64_t now_ms)
{
    std::vector<DecodeEvent> events;
    while (auto event = decoder.next(now_ms))
        events.push_back(*event);
    return events;
}

} // namespace

// A code holds a scan code in the high byte and a character in the low byte: "a" is 0x1E61, scan
// code 1Eh with character 61h. Keys without a character have 00h there, such as 0x4800 for Up.
// Each case must give exactly one event that carries the complete input as its bytes.
TEST(KeyDecoder, EveryKeyDecodesToItsPcCode)
{
    struct Case {
        std::string_view bytes;
        KeyCode code;
    };
    // The null byte needs an explicit length, because a string_view made from a plain literal
    // stops at the first null. Literals such as "\x1b" "a" are split because a hex escape takes in
    // every hex digit after it. The modifier parameter is 1 plus a bit sum of Shift 1, Alt 2, Ctrl
    // 4 and Meta 8. So 1;5A is Ctrl+Up, 1;9C counts as Alt+Right, and 1;7D (Ctrl+Alt+Left) takes
    // the Alt code 0x9B00.
    constexpr Case cases[] = { // Single bytes.
        { "a", 0x1E61 }, { "A", 0x1E41 }, { "1", 0x0231 }, { "!", 0x0221 }, { " ", 0x3920 }, { "~", 0x297E },
        { "\r", 0x1C0D }, { "\n", 0x1C0A }, { "\t", 0x0F09 }, { "\x7f", 0x0E08 }, { "\x08", 0x2308 },
        { std::string_view("\0", 1), 0x0300 }, { "\x01", 0x1E01 }, { "\x03", 0x2E03 }, { "\x1a", 0x2C1A },
        { "\x1c", 0x2B1C }, { "\x1d", 0x1B1D }, { "\x1e", 0x071E }, { "\x1f", 0x0C1F },
        // The line editor's control keys.
        { "\x02", 0x3002 }, { "\x06", 0x2106 }, { "\x0b", 0x250B }, { "\x0e", 0x310E }, { "\x05", 0x1205 },
        { "\x15", 0x1615 }, { "\x12", 0x1312 }, { "\x07", 0x2207 }, { "\x0c", 0x260C }, { "\x14", 0x1414 },
        // Cursor keys, normal and application mode.
        { "\x1b[A", 0x4800 }, { "\x1b[B", 0x5000 }, { "\x1b[C", 0x4D00 }, { "\x1b[D", 0x4B00 },
        { "\x1bOA", 0x4800 }, { "\x1bOB", 0x5000 }, { "\x1bOC", 0x4D00 }, { "\x1bOD", 0x4B00 },
        { "\x1b[H", 0x4700 }, { "\x1b[F", 0x4F00 }, { "\x1bOH", 0x4700 }, { "\x1bOF", 0x4F00 },
        { "\x1b[1~", 0x4700 }, { "\x1b[4~", 0x4F00 }, { "\x1b[7~", 0x4700 }, { "\x1b[8~", 0x4F00 },
        { "\x1b[2~", 0x5200 }, { "\x1b[3~", 0x5300 }, { "\x1b[5~", 0x4900 }, { "\x1b[6~", 0x5100 },
        { "\x1b[E", 0x4C00 }, { "\x1b[G", 0x4C00 }, { "\x1bOu", 0x4C00 },
        // Function keys: xterm, linux console, rxvt.
        { "\x1bOP", 0x3B00 }, { "\x1bOQ", 0x3C00 }, { "\x1bOR", 0x3D00 }, { "\x1bOS", 0x3E00 },
        { "\x1b[[A", 0x3B00 }, { "\x1b[[B", 0x3C00 }, { "\x1b[[C", 0x3D00 }, { "\x1b[[D", 0x3E00 },
        { "\x1b[[E", 0x3F00 }, { "\x1b[11~", 0x3B00 }, { "\x1b[14~", 0x3E00 }, { "\x1b[15~", 0x3F00 },
        { "\x1b[17~", 0x4000 }, { "\x1b[18~", 0x4100 }, { "\x1b[19~", 0x4200 }, { "\x1b[20~", 0x4300 },
        { "\x1b[21~", 0x4400 }, { "\x1b[23~", 0x8500 }, { "\x1b[24~", 0x8600 }, { "\x1b[25~", 0x5600 },
        { "\x1b[34~", 0x5D00 },
        // Modified function keys.
        { "\x1b[1;2P", 0x5400 }, { "\x1b[1;5P", 0x5E00 }, { "\x1b[1;3P", 0x6800 }, { "\x1bO5R", 0x6000 },
        { "\x1bO5P", 0x5E00 }, { "\x1b[15;2~", 0x5800 }, { "\x1b[15;5~", 0x6200 }, { "\x1b[15;3~", 0x6C00 },
        { "\x1b[24;2~", 0x8800 }, { "\x1b[23;5~", 0x8900 }, { "\x1b[24;3~", 0x8C00 }, { "\x1b[11^", 0x5E00 },
        // Ctrl with cursor keys: xterm and rxvt forms.
        { "\x1b[1;5A", 0x8D00 }, { "\x1b[1;5B", 0x9100 }, { "\x1b[1;5C", 0x7400 }, { "\x1b[1;5D", 0x7300 },
        { "\x1b[1;5H", 0x7700 }, { "\x1b[1;5F", 0x7500 }, { "\x1b[5;5~", 0x8400 }, { "\x1b[6;5~", 0x7600 },
        { "\x1b[3;5~", 0x9300 }, { "\x1b[2;5~", 0x9200 }, { "\x1bOa", 0x8D00 }, { "\x1bOb", 0x9100 },
        { "\x1bOc", 0x7400 }, { "\x1bOd", 0x7300 }, { "\x1b[7^", 0x7700 }, { "\x1b[8^", 0x7500 },
        { "\x1b[5^", 0x8400 }, { "\x1b[6^", 0x7600 },
        // Shift and Alt with cursor keys.
        { "\x1b[1;2A", 0x4800 }, { "\x1b[a", 0x4800 }, { "\x1b[2$", 0x5200 }, { "\x1b[1;3A", 0x9800 },
        { "\x1b[1;3D", 0x9B00 }, { "\x1b[3;3~", 0xA300 }, { "\x1b[1;9C", 0x9D00 }, { "\x1b\x1b[A", 0x9800 },
        { "\x1b[1;7D", 0x9B00 },
        // Shift+Tab.
        { "\x1b[Z", 0x0F00 }, { "\x1b\t", 0x0F00 },
        // Esc-prefixed bytes.
        { "\x1b"
          "a",
            0x1E00 },
        { "\x1bZ", 0x2C00 },
        { "\x1b"
          "1",
            0x7800 },
        { "\x1b"
          "0",
            0x8100 },
        { "\x1b-", 0x8200 }, { "\x1b=", 0x8300 }, { "\x1b!", 0x7800 }, { "\x1b;", 0x2700 },
        { "\x1b ", 0x3920 }, { "\x1b\x1b", 0x0100 }, { "\x1b\x7f", 0x0E00 }, { "\x1b\r", 0x1C00 },
        { "\x1b\x01", 0x1E00 }, { "\x1b\x08", 0x2300 }, { "\x1b\n", 0x2400 },
        // Application keypad.
        { "\x1bOM", 0x1C0D }, { "\x1bOp", 0x5230 }, { "\x1bOq", 0x4F31 }, { "\x1bOy", 0x4939 },
        { "\x1bOk", 0x4E2B }, { "\x1bOm", 0x4A2D }, { "\x1bOj", 0x372A }, { "\x1bOn", 0x532E },
        // Characters code page 437 has in 80h-FFh.
        { "\xc3\xa9", 0x0082 }, { "\xc3\x87", 0x0080 }, { "\xe2\x96\x92", 0x00B1 },
        { "\xe2\x94\x80", 0x00C4 }, { "\xc2\xa0", 0x00FF }, { "\xce\xb1", 0x00E0 }
    };
    for (auto const& c : cases) {
        auto events = decode(c.bytes);
        // ASSERT leaves the test here, which keeps the checks below from indexing an empty vector.
        ASSERT_EQ(events.size(), 1u) << hex(c.bytes);
        EXPECT_EQ(events[0].kind, DecodeEvent::Kind::Key) << hex(c.bytes);
        EXPECT_EQ(events[0].key.code, c.code) << hex(c.bytes) << std::hex << " got " << events[0].key.code;
        EXPECT_EQ(events[0].key.bytes, c.bytes) << hex(c.bytes);
    }
}

// The modifiers and the physical key are reported apart from the code, because the code alone
// can't give them back: Ctrl+Left and Ctrl+Shift+Left are both 0x7300.
TEST(KeyDecoder, ReportsShiftStateAndMakeCodeOfTheKeyboard)
{
    struct Case {
        std::string_view bytes;
        KeyCode code;
        uint8_t shift_state;
        uint8_t make_code;
    };
    // Shift state is 02h for Shift, 04h for Ctrl and 08h for Alt, added together. In \x1b[1;6D the
    // parameter 6 less 1 is 5, Shift plus Ctrl, hence 06h. The make code is that of the key itself
    // and may differ from the code's high byte: F12 is 0x8600 but key 58h, and Alt+1 is 0x7800 but
    // key 02h. A character such as \xc3\xa9, which has no key of its own, gets make code 0.
    constexpr Case cases[] = { { "a", 0x1E61, 0x00, 0x1E }, { "A", 0x1E41, 0x02, 0x1E },
        { "?", 0x353F, 0x02, 0x35 }, { "\x03", 0x2E03, 0x04, 0x2E }, { "\r", 0x1C0D, 0x00, 0x1C },
        { "\x7f", 0x0E08, 0x00, 0x0E }, { "\x1b\x01", 0x1E00, 0x0C, 0x1E },
        { "\x1b"
          "a",
            0x1E00, 0x08, 0x1E },
        { "\x1b"
          "1",
            0x7800, 0x08, 0x02 },
        { "\x1b[1;5D", 0x7300, 0x04, 0x4B }, { "\x1b[1;6D", 0x7300, 0x06, 0x4B },
        { "\x1b[1;2A", 0x4800, 0x02, 0x48 }, { "\x1b[Z", 0x0F00, 0x02, 0x0F },
        { "\x1b[24~", 0x8600, 0x00, 0x58 }, { "\x1b[23;2~", 0x8700, 0x02, 0x57 },
        { "\x1b\x1b", 0x0100, 0x08, 0x01 }, { "\xc3\xa9", 0x0082, 0x00, 0x00 },
        // Terminals that report every modifier: Ctrl+Alt+A, Alt+A and Ctrl+A in both forms.
        { "\x1b[97;7u", 0x1E00, 0x0C, 0x1E }, { "\x1b[27;7;97~", 0x1E00, 0x0C, 0x1E },
        { "\x1b[97;3u", 0x1E00, 0x08, 0x1E }, { "\x1b[97;5u", 0x1E01, 0x04, 0x1E },
        { "\x1b[27;5;97~", 0x1E01, 0x04, 0x1E }, { "\x1b[65;8u", 0x1E00, 0x0E, 0x1E } };
    for (auto const& c : cases) {
        auto events = decode(c.bytes);
        ASSERT_EQ(events.size(), 1u) << hex(c.bytes);
        EXPECT_EQ(events[0].key.code, c.code) << hex(c.bytes);
        EXPECT_EQ(events[0].key.shift_state, c.shift_state) << hex(c.bytes);
        EXPECT_EQ(events[0].key.make_code, c.make_code) << hex(c.bytes);
    }
}

TEST(KeyDecoder, CursorKeysAreTheGreyKeysWithTheirPrefix)
{
    struct Case {
        std::string_view bytes;
        bool extended;
    };
    // The middle keypad key (\x1b[E) and keypad 0 (\x1bOp) are not extended, though keypad 0
    // shares scan code 52h with the grey Ins.
    constexpr Case cases[] = { { "\x1b[A", true }, { "\x1b[1;5H", true }, { "\x1b[3~", true }, { "\x1b[6~", true },
        { "\x1b[E", false }, { "\x1bOp", false }, { "\r", false }, { "\x1bOP", false }, { "a", false } };
    for (auto const& c : cases) {
        auto events = decode(c.bytes);
        ASSERT_EQ(events.size(), 1u) << hex(c.bytes);
        EXPECT_EQ(events[0].key.extended, c.extended) << hex(c.bytes);
    }
}

TEST(KeyDecoder, PrintableAsciiTakesItsUsScanCode)
{
    struct Row {
        uint8_t scan;
        std::string_view characters; // unshifted, then shifted
    };
    // Both characters of a row share one scan code, as Shift changes only the low byte: "1!" gives
    // 0x0231 and 0x0221.
    constexpr Row rows[] = { { 0x02, "1!" }, { 0x03, "2@" }, { 0x04, "3#" }, { 0x05, "4$" }, { 0x06, "5%" },
        { 0x07, "6^" }, { 0x08, "7&" }, { 0x09, "8*" }, { 0x0A, "9(" }, { 0x0B, "0)" }, { 0x0C, "-_" },
        { 0x0D, "=+" }, { 0x10, "qQ" }, { 0x11, "wW" }, { 0x12, "eE" }, { 0x13, "rR" }, { 0x14, "tT" },
        { 0x15, "yY" }, { 0x16, "uU" }, { 0x17, "iI" }, { 0x18, "oO" }, { 0x19, "pP" }, { 0x1A, "[{" },
        { 0x1B, "]}" }, { 0x1E, "aA" }, { 0x1F, "sS" }, { 0x20, "dD" }, { 0x21, "fF" }, { 0x22, "gG" },
        { 0x23, "hH" }, { 0x24, "jJ" }, { 0x25, "kK" }, { 0x26, "lL" }, { 0x27, ";:" }, { 0x28, "'\"" },
        { 0x29, "`~" }, { 0x2B, "\\|" }, { 0x2C, "zZ" }, { 0x2D, "xX" }, { 0x2E, "cC" }, { 0x2F, "vV" },
        { 0x30, "bB" }, { 0x31, "nN" }, { 0x32, "mM" }, { 0x33, ",<" }, { 0x34, ".>" }, { 0x35, "/?" } };
    std::string all;
    std::vector<KeyCode> expected;
    for (auto const& row : rows) {
        for (char c : row.characters) {
            all += c;
            expected.push_back(pc::make_key(row.scan, static_cast<uint8_t>(c)));
        }
    }
    // Input and expectation are built from the same rows, so a lost row would shrink both and the
    // comparison would still pass. The count guards against that: 47 rows of two characters make
    // 94.
    ASSERT_EQ(all.size(), 94u); // every printable but the space, each once
    EXPECT_EQ(codes(all), expected);
}

// Byte 08h is either the Backspace key (scan code 0Eh) or Ctrl+H (scan code 23h), depending on the
// option. The choice must hold for the Esc-prefixed Alt form as well, while 7Fh stays Backspace
// either way.
TEST(KeyDecoder, EraseCharacterDecidesWhatCtrlHIs)
{
    KeyDecoder::Options erase_is_ctrl_h { .erase_is_ctrl_h = true };
    EXPECT_EQ(codes("\x08\x1b\x08", erase_is_ctrl_h), (std::vector<KeyCode> { 0x0E08, 0x0E00 }));
    EXPECT_EQ(codes("\x08\x1b\x08"), (std::vector<KeyCode> { 0x2308, 0x2300 }));
    EXPECT_EQ(codes("\x7f", erase_is_ctrl_h), (std::vector<KeyCode> { 0x0E08 }));
}

TEST(KeyDecoder, TellsLoneEscAltLetterAndFastSequenceApart)
{
    // Nothing follows the Esc, so it comes out as a key only because decode() asks long after the
    // timeout.
    EXPECT_EQ(codes("\x1b"), (std::vector<KeyCode> { pc::key::escape }));
    EXPECT_EQ(codes("\x1bx"), (std::vector<KeyCode> { 0x2D00 }));
    // The second Esc directly follows a finished sequence and must start a new one, without any
    // time passing between them.
    EXPECT_EQ(codes("\x1b[A\x1b[B"), (std::vector<KeyCode> { pc::key::up, pc::key::down }));

    // The same bytes as Alt+x, typed slowly: Esc, then x.
    KeyDecoder decoder;
    decoder.feed("\x1b", 1000);
    // 49 ms after the Esc, one short of the default timeout, it may still be the start of a
    // sequence.
    EXPECT_FALSE(decoder.next(1049));
    // Arrives exactly 50 ms after the Esc, which already counts as expired. next() was not called
    // at that moment, so the decoder has to separate the two keys by the feed times alone.
    decoder.feed("x", 1050);
    auto events = drain(decoder, 1050);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].key.code, pc::key::escape);
    EXPECT_EQ(events[0].key.bytes, "\x1b");
    EXPECT_EQ(events[1].key.code, 0x2D78);
}

TEST(KeyDecoder, SequenceSplitOverFeedsWithinTimeoutDecodes)
{
    KeyDecoder decoder;
    std::string_view parts[] = { "\x1b", "[", "1;", "5", "D" };
    uint64_t now = 0;
    for (auto part : parts) {
        // Asking between the parts must neither give out the fragment nor disturb it. Each call
        // comes 40 ms after the previous part.
        EXPECT_FALSE(decoder.next(now));
        decoder.feed(part, now);
        now += 40; // each gap under the 50 ms timeout, the whole well over it
    }
    auto events = drain(decoder, now);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].key.code, pc::key::ctrl_left);
    EXPECT_EQ(events[0].key.bytes, "\x1b[1;5D");

    // A UTF-8 character cut in the middle waits for its remaining bytes just as an escape sequence
    // does.
    KeyDecoder utf8;
    utf8.feed("\xe2\x96", 0);
    utf8.feed("\x92", 10);
    EXPECT_EQ(utf8.next(10)->key.code, 0x00B1);
}

// deadline() gives the time at which a pending fragment will be settled, and is empty when nothing
// is waiting for more bytes. A key that is finished but not yet collected does not count as
// waiting.
TEST(KeyDecoder, DeadlineFollowsThePendingEsc)
{
    KeyDecoder decoder(KeyDecoder::Options { .escape_timeout_ms = 30 });
    EXPECT_FALSE(decoder.deadline());
    decoder.feed("a", 100);
    EXPECT_FALSE(decoder.deadline()) << "a complete key leaves nothing waiting";
    decoder.feed("\x1b", 200);
    EXPECT_EQ(decoder.deadline(), 230u);
    decoder.feed("[", 210);
    EXPECT_EQ(decoder.deadline(), 240u) << "the timeout runs from the latest byte";
    // This is the "a" fed at 100, still queued. It comes out first, and the pending Esc [ behind
    // it stays put until 240.
    EXPECT_EQ(decoder.next(239)->key.code, 0x1E61);
    EXPECT_FALSE(decoder.next(239));
    // The deadline itself already counts as expired, and Esc [ becomes Alt+[.
    EXPECT_EQ(decoder.next(240)->key.code, 0x1A00);
    EXPECT_FALSE(decoder.deadline());
    // The final C completes Ctrl+Right, so the deadline disappears before next() has collected the
    // key.
    decoder.feed("\x1b[1;5", 300);
    decoder.feed("C", 301);
    EXPECT_FALSE(decoder.deadline());
}

// Esc [ and Esc O are ambiguous: they begin sequences but are also what Alt+[ and Alt+O send, so
// an expired one becomes that key. Longer fragments can't be a key press and are dropped, which an
// empty list stands for.
TEST(KeyDecoder, PartialSequenceAfterTimeout)
{
    struct Case {
        std::string_view bytes;
        std::vector<KeyCode> codes;
    };
    Case const cases[] = { { "\x1b[", { 0x1A00 } }, // Alt+[
        { "\x1bO", { 0x1800 } }, // Alt+O
        { "\x1b\x1b[", { 0x1A00 } }, { "\x1b[1;", {} }, { "\x1b[[", {} }, { "\x1b[M!", {} }, { "\xc3", {} },
        { "\x1b\xc3", {} },
        // Cut short by a byte that cannot continue it: the fragment goes, the byte counts.
        { "\x1b[1;\x1b[A", { pc::key::up } }, { "\x1b[\r", { 0x1A00, pc::key::enter } },
        { "\x1bO\r", { 0x1800, pc::key::enter } },
        { "\xc3"
          "a",
            { 0x1E61 } } };
    for (auto const& c : cases)
        EXPECT_EQ(codes(c.bytes), c.codes) << hex(c.bytes);
}

TEST(KeyDecoder, DropsUnknownSequencesAndReportsWhole)
{
    // Includes well-formed sequences with no key assigned, parameters that don't fit (\x1b[1;99A),
    // replies from the terminal such as cursor position reports, and malformed mouse reports. The
    // byte cases at the end are invalid UTF-8: a stray continuation byte, an overlong form, a
    // surrogate, a value above U+10FFFF and a byte that UTF-8 does not use.
    std::string_view const unknown[] = { "\x1b[99~", "\x1b[1;5X", "\x1bOz", "\x1b[3:5~", "\x1b[1;99A",
        "\x1b[2A", "\x1b[1;2;3~", "\x1b[5a", "\x1b[22^", "\x1b[?1;2c", "\x1b[>0;95;0c", "\x1b[<0;10M",
        "\x1b[<0;10;5;1m", "\x1b[1;2M", "\x1b[;;M", "\x1b[<;1;1M", "\x1b\x1b[<0;1;1M", "\x1b[4;5t", "\x1b[8;25;80t", "\x1b[1I", "\x1b\x1b[O", "\x1b[12;40R", "\x1b[1;1R",
        "\x1b[2;5R", "\x1b[R", "\x1b[200~", "\x1b[1 q", "\x1b[1;2$y", "\x1b[ 1A", "\x1b\xc3\xa9",
        "\x1b\xe4\xb8\xad", "\x1b\x1b[99~", "\x80", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff" };
    for (auto sequence : unknown) {
        // The added x shows that dropping stops at the right byte. Ending too early would type
        // leftovers as extra keys, and ending too late would swallow the x.
        auto events = decode(std::string(sequence) + "x");
        ASSERT_EQ(events.size(), 1u) << hex(sequence);
        EXPECT_EQ(events[0].key.code, 0x2D78) << hex(sequence);
        // The dropped bytes must not be attached to the key that follows them.
        EXPECT_EQ(events[0].key.bytes, "x") << hex(sequence);
    }
}

TEST(KeyDecoder, RunawaySequenceIsDroppedWholeWithinBoundedMemory)
{
    KeyDecoder decoder;
    decoder.feed("\x1b[", 0);
    for (int i = 0; i < 1000; ++i) {
        // In total 8000 bytes go in at one and the same time, so no timeout can help; the limit
        // must hold after each piece.
        decoder.feed("1;1;1;1;", 1);
        ASSERT_LE(decoder.pending_bytes(), KeyDecoder::max_sequence_bytes);
    }
    // The A is the final byte of the runaway and goes with it. The decoder must therefore remember
    // that it is inside a sequence even after discarding its bytes, or A would be typed.
    decoder.feed("Ax", 1);
    auto events = drain(decoder, long_after_ms);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].key.code, 0x2D78);

    // A runaway that stops without its final byte does not swallow a key typed after the timeout.
    decoder.feed("\x1b[" + std::string(100, '1'), 20'000);
    // 100 ms after the last byte, past the 50 ms default, so this A is a key and not the end of
    // the sequence.
    decoder.feed("A", 20'100);
    events = drain(decoder, 30'000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].key.code, 0x1E41);
}

TEST(KeyDecoder, CharactersOutsideCodePage437RingTheBell)
{
    auto events = decode("\xe4\xb8\xad\xf0\x9f\x98\x80\xe2\x98\xba"
                         "a");
    // One bell per character, not per byte: the 11 bytes are three characters of 3, 4 and 3 bytes
    // and the letter a.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, DecodeEvent::Kind::Bell);
    EXPECT_EQ(events[0].key.bytes, "\xe4\xb8\xad");
    EXPECT_EQ(events[1].kind, DecodeEvent::Kind::Bell);
    // The glyph of 01h would arrive as Ctrl+A; a pasted ♥ must not become Ctrl+C.
    EXPECT_EQ(events[2].kind, DecodeEvent::Kind::Bell);
    EXPECT_EQ(events[3].key.code, 0x1E61);
}

TEST(KeyDecoder, KeepsTheBytesOfEachKeyInOrder)
{
    // The unknown \x1b[99~ in the middle yields no event, so its bytes are missing from the
    // expected list while the keys around it keep theirs.
    std::string_view const input = "a\x1b[1;5D\xc3\xa9\x1b\x01\x1b[99~\r";
    auto events = decode(input);
    std::vector<std::string> bytes;
    for (auto const& event : events)
        bytes.push_back(event.key.bytes);
    EXPECT_EQ(bytes, (std::vector<std::string> { "a", "\x1b[1;5D", "\xc3\xa9", "\x1b\x01", "\r" }));
}

// \x1b[1;2R could also report the cursor at row 1, column 2. Row 1 with a valid modifier is read
// as F3, whereas \x1b[1;1R and \x1b[2;5R are among the dropped sequences above.
TEST(KeyDecoder, ModifiedF3InTheFormOfACursorReportIsTheKey)
{
    // What `od -c` receives for Shift+F3 in xterm, and Ctrl, Alt and the rest.
    EXPECT_EQ(codes("\x1b[1;2R"), std::vector<KeyCode> { 0x5600 });
    // Plain F3 is 3Dh; Shift adds 19h, Ctrl 23h and Alt 2Dh, giving 56h, 60h and 6Ah.
    EXPECT_EQ(codes("\x1b[1;5R"), std::vector<KeyCode> { 0x6000 });
    EXPECT_EQ(codes("\x1b[1;3R"), std::vector<KeyCode> { 0x6A00 });
    auto events = decode("\x1b[1;2R");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].key.bytes, "\x1b[1;2R");
    EXPECT_EQ(events[0].key.make_code, 0x3D);
    EXPECT_EQ(events[0].key.shift_state, pc::shift_flag::left_shift);
}

TEST(KeyDecoder, MouseFocusAndPixelSizeReportsComeOutWhole)
{
    struct Case {
        std::string_view bytes;
        DecodeEvent::Kind kind;
        bool utf8;
    };
    // A report that starts with \x1b[M has no final byte; it ends after three more values. With
    // mouse_utf8 set a value may take two bytes: \xc3\x80 is 192, which is column 160 plus the
    // offset of 32. Without it \xff is a complete value by itself, so the decoder needs the option
    // to know where the report ends.
    Case const cases[] = {
        { "\x1b[M !!", DecodeEvent::Kind::Mouse, false }, // X10 and normal tracking
        { "\x1b[M#\xff\xff", DecodeEvent::Kind::Mouse, false }, // coordinates past 95 are bytes past 7Fh
        { "\x1b[M \xc3\x80!", DecodeEvent::Kind::Mouse, true }, // mode 1005: column 160 in UTF-8
        { "\x1b[M`!!", DecodeEvent::Kind::Mouse, true }, // the wheel, one byte each below 80h
        { "\x1b[<0;10;5M", DecodeEvent::Kind::Mouse, false }, // SGR press
        { "\x1b[<0;10;5m", DecodeEvent::Kind::Mouse, false }, // and release
        { "\x1b[<64;1200;800M", DecodeEvent::Kind::Mouse, false }, // SGR in pixels
        { "\x1b[32;10;5M", DecodeEvent::Kind::Mouse, false }, // urxvt
        { "\x1b[4;400;640t", DecodeEvent::Kind::PixelSize, false },
        { "\x1b[I", DecodeEvent::Kind::Focus, false },
        { "\x1b[O", DecodeEvent::Kind::Focus, false },
    };
    for (auto const& c : cases) {
        KeyDecoder::Options options;
        options.mouse_utf8 = c.utf8;
        // Whole at once, and byte by byte as a slow link delivers it, then a key after it.
        for (bool byte_by_byte : { false, true }) {
            KeyDecoder decoder(options);
            std::string const input = std::string(c.bytes) + "x";
            if (byte_by_byte) {
                // The index serves as the time, so the bytes come 1 ms apart, well within the
                // timeout.
                for (size_t i = 0; i < input.size(); ++i)
                    decoder.feed(input.substr(i, 1), i);
            } else {
                decoder.feed(input, 0);
            }
            auto events = drain(decoder, long_after_ms);
            // One report and one key: a report measured wrongly would leak bytes as keys or take
            // the x with it.
            ASSERT_EQ(events.size(), 2u) << hex(c.bytes);
            EXPECT_EQ(events[0].kind, c.kind) << hex(c.bytes);
            EXPECT_EQ(events[0].key.bytes, c.bytes) << hex(c.bytes);
            EXPECT_EQ(events[1].key.code, 0x2D78) << hex(c.bytes);
        }
    }
    // A report cut short by the link going quiet is dropped whole, not typed.
    KeyDecoder decoder;
    // Only two of the three values arrive. The space and the ! would be ordinary keys if the
    // fragment were given out byte by byte.
    decoder.feed("\x1b[M !", 0);
    EXPECT_TRUE(drain(decoder, long_after_ms).empty());
}
