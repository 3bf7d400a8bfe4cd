#pragma once

// The shell's output on its way to libvterm, with what libvterm mishandles taken out first:
// - combining marks: libvterm keeps every mark that follows a character and walks them all again
//   for each new one, so a flood of marks costs memory and quadratic time. Only the first
//   `kept_marks` after a character are passed on; the rest are dropped.
// - a status request (DECRQSS, DCS $ q ... ST) for a setting libvterm does not report: its reply
//   for those is broken, so the filter answers "not valid" itself, as a terminal does.
// Text is passed on as well-formed UTF-8 (a malformed sequence as U+FFFD), so that the filter and
// libvterm never read a character differently; the rest goes through unchanged.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace host {

class OutputFilter {
public:
    // Marks kept after one character: as many as a libvterm cell holds beside its character.
    static constexpr int kept_marks = 5;

    // A reply to a request the filter answers, and its place: how many bytes of the filter's
    // output come before the request. libvterm answers the requests it is passed as it reads
    // them, so the replies keep the requests' order when this one goes out once libvterm has
    // been handed that many bytes.
    using Reply = std::function<void(uint64_t position, std::string_view reply)>;
    explicit OutputFilter(Reply reply);

    // What of `bytes` libvterm is to see: `bytes` itself when nothing changes, else a view of the
    // filter's own buffer, valid until the next call. Bytes that may still become part of what is
    // taken out (a partial character or request) are held until they are known.
    std::string_view pass(std::string_view bytes);

    // A code point libvterm joins to the character before it.
    static bool is_combining(char32_t code_point);

private:
    enum class State : uint8_t {
        ground,
        escape, // after ESC and any intermediates
        csi,
        string, // an OSC or a DCS other than a status request, passed on
        string_escape,
        dcs_head, // the first bytes of a DCS (held): a status request or not
        dcs_head_escape,
        request, // DCS $ q: the setting asked for (held)
        request_escape,
    };

    static size_t csi_end(uint8_t const* data, size_t size, size_t at);
    void take(uint8_t byte);
    void take_escaped(uint8_t byte, bool passed);
    void take_text(uint8_t byte);
    bool take_whole_character();
    size_t text_end(uint8_t const* data, size_t at, size_t size);
    void character_done(bool valid);
    void end_head(std::string_view terminator);
    void end_request();
    void drop();
    void insert(std::string_view inserted);
    uint64_t position() const;

    Reply m_reply;
    State m_state { State::ground };
    // Where the call is in its input; everything of the input before m_kept_from that is kept has
    // been copied into m_out once the first byte was dropped.
    std::string_view m_input;
    size_t m_at { 0 };
    size_t m_kept_from { 0 };
    bool m_changed { false };
    std::string m_out;
    uint64_t m_passed { 0 }; // by the calls before this one

    std::string m_head; // a DCS's first bytes, held
    std::string m_setting; // a status request's setting, held
    bool m_setting_too_long { false };

    std::string m_character; // the bytes of the UTF-8 character under way, held
    char32_t m_code_point { 0 };
    int m_continuations { 0 }; // still to come
    int m_marks { 0 }; // combining marks passed on since the last character
};

} // namespace host
