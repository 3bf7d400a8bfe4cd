#pragma once

// What a program in the hosted shell asks of its terminal that only the real terminal can give:
// the mouse, the clipboard and the size of the text area in pixels, and the version the host
// answers for itself. The emulator notes what the program asks; the shell host passes it on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// The mouse as a program sets it with xterm's private modes: one kind of tracking (9 presses
// only, 1000 presses and releases, 1002 drags too, 1003 every move) and one encoding of the
// reports (1005 UTF-8, 1006 SGR, 1015 urxvt, 1016 SGR in pixels) at a time; 0 for none.
struct MouseModes {
    uint16_t tracking { 0 };
    uint16_t encoding { 0 };

    bool operator==(MouseModes const&) const = default;
    // DECSET (`on`) or DECRST of `mode` as xterm takes it: a reset of any tracking mode ends
    // tracking, a reset of an encoding only that encoding. False when `mode` is no mouse mode.
    bool apply(long mode, bool on);
};

// DECSET or DECRST of one private mode.
std::string dec_private_mode(int mode, bool on);

// The sequences that take a terminal whose mouse is set as `from` to `to`. A mode that goes is
// reset by its own number before the new one is set, so a terminal that keeps the modes as
// separate flags ends up the same as one that keeps one of each.
std::string mouse_mode_changes(MouseModes from, MouseModes to);

// The largest clipboard write passed on, in base64 characters.
constexpr size_t clipboard_write_limit = 1 << 20;

// An OSC 52 string as the parser gives it ("52;targets;base64") as the sequence that writes the
// real terminal's clipboard; nothing for a query ("?"), which no program gets an answer to, and
// for anything that is not a selection list and base64.
std::optional<std::string> clipboard_write(std::string_view osc);

// XTVERSION's answer: the program's name and version in DCS > | ... ST.
std::string version_report();

// A program's `CSI 14 t` (the text area in pixels), answered from the real terminal's window
// size where the system knows it, else by asking the real terminal and passing its answer on,
// scaled in both cases to the part of the terminal the PC screen covers. A terminal that never
// answers leaves the program without an answer, as it would leave it outside.
class PixelSizeQueries {
public:
    struct Geometry {
        int terminal_rows;
        int terminal_columns;
        int rows; // the PC screen's
        int columns;
    };
    struct Step {
        std::string reply; // for the program, now
        std::string to_terminal; // the question for the real terminal
    };

    Step query(int terminal_fd, Geometry geometry);
    // The terminal's `CSI 4 ; height ; width t`: the reply for the program, or nothing when no
    // question of the program's waits for it.
    std::optional<std::string> answer(std::string_view report, Geometry geometry);

private:
    int m_waiting { 0 };
};

} // namespace host
