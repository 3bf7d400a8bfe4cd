// Random terminal input in random bursts and pauses: the decoder must not crash or hang, must keep
// its pending bytes bounded, and every key it yields must be one a keyboard could have produced
// from bytes that really arrived, in order.

#include "pc/key_decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// An abort makes the fuzzer keep the input as a crash, and the rule printed first tells which
// check it broke.
void check(bool condition, char const* rule)
{
    if (condition)
        return;
    std::fprintf(stderr, "broken: %s\n", rule);
    std::abort();
}

// Reports and the bell carry no key code, so they return before the rules for keys, the first of
// which demands a code other than zero.
void check_event(pc::DecodeEvent const& event)
{
    auto const& key = event.key;
    check(!key.bytes.empty(), "every event has the bytes it came from");
    auto first = static_cast<uint8_t>(key.bytes[0]);
    if (event.kind == pc::DecodeEvent::Kind::Mouse || event.kind == pc::DecodeEvent::Kind::PixelSize) {
        check(key.bytes.size() >= 6 && key.bytes.substr(0, 2) == "\x1b[", "a report is a whole CSI sequence");
        check(key.code == 0, "a report is no key");
        return;
    }
    if (event.kind == pc::DecodeEvent::Kind::Focus) {
        check((key.bytes == "\x1b[I" || key.bytes == "\x1b[O") && key.code == 0, "a focus report is CSI I or CSI O");
        return;
    }
    if (event.kind == pc::DecodeEvent::Kind::Bell) {
        // UTF-8 characters of more than one byte start at 0xC2, since 0xC0 and 0xC1 could only
        // begin overlong forms.
        check(key.code == 0 && first >= 0xC2, "the bell is for a UTF-8 character");
        return;
    }
    check(key.code != 0, "no key is 0000h");
    // The mask leaves bits 1 to 3 free, so bit 0, the right Shift of the BIOS flags, must stay
    // clear.
    check((key.shift_state & ~0x0E) == 0, "only left Shift, Ctrl and Alt are reported");
    // A break code is the make code with bit 7 set: 0x1E pressed is 0x9E released.
    check(key.make_code < 0x80, "a make code, not a break code");
    auto scan = pc::scan_of(key.code);
    auto character = pc::character_of(key.code);
    if (scan == 0) {
        check(character >= 0x80 && key.make_code == 0 && key.shift_state == 0 && first >= 0xC2,
            "a key without a scan code is a UTF-8 character of the high half");
    } else {
        check(key.make_code != 0, "a key with a scan code has a make code");
    }
    if (key.bytes.size() == 1 && first >= 0x20 && first < 0x7F)
        check(character == first, "a printable byte types itself");
    if ((key.shift_state & pc::shift_flag::alt) != 0) {
        // 0x3920 is the space bar's scan code 39h with character 20h, the one Alt key that may
        // keep its character.
        check(first == 0x1B && (character == 0 || key.code == 0x3920),
            "Alt comes from an Esc prefix and drops the character");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    constexpr uint64_t steps_ms[] = { 0, 0, 1, 5, 20, 49, 50, 51, 100, 1000 };
    auto input = std::string_view(reinterpret_cast<char const*>(data), size);
    pc::KeyDecoder::Options options;
    if (!input.empty()) {
        options.erase_is_ctrl_h = (input[0] & 1) != 0;
        // The timeout comes out as 0 to 127 ms. Byte 0x65 gives erase_is_ctrl_h, 50 ms and no
        // mouse_utf8; bit 7 also tops the timeout, so mouse_utf8 comes with 64 ms or more.
        options.escape_timeout_ms = static_cast<uint8_t>(input[0]) >> 1;
        options.mouse_utf8 = (input[0] & 0x80) != 0;
        input.remove_prefix(1);
    }
    pc::KeyDecoder decoder(options);
    std::string fed;
    size_t matched = 0; // every event's bytes lie in `fed` after the previous event's
    uint64_t now = 0;

    auto drain = [&](uint64_t at_ms) {
        while (auto event = decoder.next(at_ms)) {
            check_event(*event);
            // The search may skip bytes that gave no event, but it can't go back before the
            // previous match.
            auto found = fed.find(event->key.bytes, matched);
            check(found != std::string::npos, "events keep the order of the bytes");
            matched = found + event->key.bytes.size();
        }
    };

    while (input.size() >= 2) {
        // One control byte: a chunk of 1-16 bytes, fed after a pause from the table.
        auto control = static_cast<uint8_t>(input[0]);
        input.remove_prefix(1);
        auto length = std::min<size_t>((control & 0x0F) + 1u, input.size());
        // Control 0x93 means a 1000 ms pause, a drain before feeding and a chunk of up to 4 bytes.
        // High nibbles 10 to 15 wrap to the table's start.
        now += steps_ms[(control >> 4) % std::size(steps_ms)];
        auto chunk = input.substr(0, length);
        input.remove_prefix(length);
        // Without this drain, new bytes reach the decoder while older ones may still be pending
        // past their timeout.
        if (control & 0x80)
            drain(now);
        // Appended before the drain below, which looks up each event's bytes here.
        fed.append(chunk);
        decoder.feed(chunk, now);
        check(decoder.pending_bytes() <= pc::KeyDecoder::max_sequence_bytes, "pending bytes stay bounded");
        if (auto deadline = decoder.deadline())
            check(*deadline >= now, "a deadline lies ahead after new bytes");
        drain(now);
    }
    // Far beyond the longest timeout of 127 ms, so a lone Esc or a cut sequence must be resolved
    // by now.
    drain(now + 1'000'000);
    check(decoder.pending_bytes() == 0 && !decoder.deadline(), "nothing waits once every timeout passed");
    return 0;
}
