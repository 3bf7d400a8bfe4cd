#pragma once

// Turns the bytes an xterm-compatible terminal sends into PC key codes. A pure parser: it is fed
// bytes and told the time, so a lone Esc is told from the start of a sequence by a timeout.
//
// Each key also carries the shift state and make code the keyboard would have produced (taken
// from the US layout the machine's BIOS uses) and the exact bytes the terminal sent, so a resident
// session can synthesise make/break codes or pass the bytes on. Mouse reports and the window-size
// report and focus reports come out whole as events of their own, since they are no keys;
// sequences it does not know (and other reports such as the cursor position) are dropped whole.

#include "pc/keys.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

struct DecodedKey {
    KeyCode code { 0 };
    // BIOS shift flags (as at 0040:0017) while the key is down: 01h/02h Shift, 04h Ctrl, 08h Alt.
    uint8_t shift_state { 0 };
    // The keyboard's make code for the key (its break code is make | 80h); 0 when it has none.
    uint8_t make_code { 0 };
    // The keyboard sends E0h before the make and break codes (the grey keys).
    bool extended { false };
    // The bytes the terminal sent for it, so they can be passed on unchanged.
    std::string bytes;
};

struct DecodeEvent {
    enum class Kind {
        Key,
        // Input that cannot become a key (a character code page 437 lacks): sound the bell.
        Bell,
        // A mouse report in any of xterm's encodings, in `key.bytes`.
        Mouse,
        // The text area's size in pixels (`CSI 4 ; height ; width t`), in `key.bytes`.
        PixelSize,
        // The terminal gained (`CSI I`) or lost (`CSI O`) the focus, in `key.bytes`.
        Focus,
    };
    Kind kind { Kind::Key };
    DecodedKey key;
};

class KeyDecoder {
public:
    struct Options {
        // The real terminal's erase character is ^H, so 08h is Backspace rather than Ctrl+H.
        bool erase_is_ctrl_h { false };
        // How long the byte after an Esc may take before the Esc counts as the key alone.
        int escape_timeout_ms { 50 };
        // The terminal sends mouse reports with UTF-8 coordinates (mode 1005): each of the
        // three values after `CSI M` is one character of one or two bytes.
        bool mouse_utf8 { false };
    };

    // A sequence that grows past this many bytes is runaway input and is dropped whole.
    static constexpr size_t max_sequence_bytes = 32;

    KeyDecoder();
    explicit KeyDecoder(Options options);

    void feed(std::string_view bytes, uint64_t now_ms);
    // The next complete event; a pending Esc or partial sequence completes once its timeout has
    // passed at `now_ms`.
    std::optional<DecodeEvent> next(uint64_t now_ms);
    // The time at which a pending Esc or partial sequence completes; nothing when none waits.
    std::optional<uint64_t> deadline() const;

    // What the terminal was told about mouse reports (see Options::mouse_utf8).
    void set_mouse_utf8(bool on) { m_options.mouse_utf8 = on; }

    // Bytes held back as the start of a sequence; never more than max_sequence_bytes.
    size_t pending_bytes() const { return m_pending.size(); }

private:
    // An event not yet taken. Its bytes follow those of the events before it in m_ready_bytes, so
    // a paste of many keys costs no allocation per key.
    struct ReadyEvent {
        DecodeEvent::Kind kind { DecodeEvent::Kind::Key };
        KeyCode code { 0 };
        uint8_t shift_state { 0 };
        uint8_t make_code { 0 };
        bool extended { false };
        uint32_t bytes_length { 0 };
    };

    void decode_pending();
    void push_ready(ReadyEvent event, std::string_view bytes);
    void forget_taken();
    void discard_runaway(size_t& at);
    void expire(uint64_t now_ms);
    bool waiting() const { return !m_pending.empty() || m_discarding; }

    Options m_options;
    std::string m_pending; // the incomplete start of a sequence; all before it is decoded
    uint64_t m_last_byte_ms { 0 }; // when bytes last arrived: the timeout runs from here
    bool m_discarding { false }; // inside a runaway sequence: drop bytes up to its final byte
    std::vector<ReadyEvent> m_ready; // from m_ready_head on, not yet taken
    size_t m_ready_head { 0 };
    std::string m_ready_bytes; // from m_ready_bytes_head on, the bytes of the events not yet taken
    size_t m_ready_bytes_head { 0 };
};

} // namespace pc
