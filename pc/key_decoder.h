#pragma once

// Turns the bytes an xterm-compatible terminal sends into PC key codes. A pure parser: it is fed
// bytes and told the time, so a lone Esc is told from the start of a sequence by a timeout.

#include "pc/keys.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

struct DecodedKey {
    KeyCode code { 0 };
    // BIOS shift flags (as at 0040:0017) while the key is down: 01h/02h Shift, 04h Ctrl, 08h Alt.
    uint8_t shift_state { 0 };
    // The keyboard's make code for the key (its break code is make | 80h); 0 when it has none.
    uint8_t make_code { 0 };
    // The bytes the terminal sent for it, so they can be passed on unchanged.
    std::string bytes;
};

struct DecodeEvent {
    enum class Kind {
        Key,
        // Input that cannot become a key (a character code page 437 lacks): sound the bell.
        Bell,
    };
    Kind kind { Kind::Key };
    DecodedKey key;
};

class KeyDecoder {
public:
    struct Options {
        // The real terminal's erase character is ^H, so 08h is Backspace rather than Ctrl+H.
        bool erase_is_ctrl_h { false };
        int escape_timeout_ms { 50 };
    };

    KeyDecoder();
    explicit KeyDecoder(Options options);

    void feed(std::string_view bytes, uint64_t now_ms);
    // The next complete event; a pending Esc or partial sequence completes once its timeout has
    // passed at `now_ms`.
    std::optional<DecodeEvent> next(uint64_t now_ms);
    // The time at which a pending Esc or partial sequence completes; nothing when none waits.
    std::optional<uint64_t> deadline() const;

private:
    Options m_options;
    std::string m_pending;          // bytes fed and not yet decoded
    uint64_t m_pending_since_ms { 0 }; // when the first pending byte arrived
    std::deque<DecodeEvent> m_ready;
};

} // namespace pc
