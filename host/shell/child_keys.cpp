/*
 * Encodes keys and pastes for the child by calling libvterm's keyboard functions through
 * collect_output, so the emulator's modes decide the cursor-key form and whether paste markers
 * appear. Nothing is kept between calls: a cursor sequence split over two calls goes through
 * unchanged.
 */
#include "host/shell/child_keys.h"

#include "host/shell/vterm_screen.h"

#include <optional>
#include <vterm.h>

namespace host {

namespace {

std::optional<VTermKey> cursor_key(char final)
{
    switch (final) {
    case 'A':
        return VTERM_KEY_UP;
    case 'B':
        return VTERM_KEY_DOWN;
    case 'C':
        return VTERM_KEY_RIGHT;
    case 'D':
        return VTERM_KEY_LEFT;
    case 'H':
        return VTERM_KEY_HOME;
    case 'F':
        return VTERM_KEY_END;
    default:
        return std::nullopt;
    }
}

constexpr std::string_view paste_end = "\x1b[201~";

} // namespace

std::string child_key_bytes(VtermScreen& screen, std::string_view terminal_bytes)
{
    std::string bytes;
    size_t at = 0;
    while (at < terminal_bytes.size()) {
        // All three bytes must be there, so a lone ESC is copied as it is. So is ESC [ 1 ; 5 A:
        // its third byte, 1, names no cursor key.
        if (terminal_bytes[at] == '\x1b' && at + 2 < terminal_bytes.size()
            && (terminal_bytes[at + 1] == '[' || terminal_bytes[at + 1] == 'O')) {
            if (auto key = cursor_key(terminal_bytes[at + 2])) {
                bytes += screen.collect_output(
                    [&](VTerm* vterm) { vterm_keyboard_key(vterm, *key, VTERM_MOD_NONE); });
                at += 3;
                continue;
            }
        }
        bytes.push_back(terminal_bytes[at++]);
    }
    return bytes;
}

std::string child_paste_start(VtermScreen& screen)
{
    return screen.collect_output([](VTerm* vterm) { vterm_keyboard_start_paste(vterm); });
}

std::string child_paste_end(VtermScreen& screen)
{
    return screen.collect_output([](VTerm* vterm) { vterm_keyboard_end_paste(vterm); });
}

std::string child_paste_bytes(VtermScreen& screen, std::string_view pasted)
{
    auto start = child_paste_start(screen);
    // No start marker means the child has not asked for bracketed paste, so the text goes back
    // whole, end markers included.
    if (start.empty())
        return std::string(pasted);
    std::string bytes = start;
    for (size_t found; (found = pasted.find(paste_end)) != std::string_view::npos;) {
        bytes += pasted.substr(0, found);
        pasted.remove_prefix(found + paste_end.size());
    }
    bytes += pasted;
    bytes += child_paste_end(screen);
    return bytes;
}

} // namespace host
