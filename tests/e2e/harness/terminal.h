#pragma once

// Runs a built program in a fresh pseudo-terminal and shows the tests what a user would see: the
// bytes the program writes go through a terminal emulator (libvterm) into a grid of cells, and
// keys are typed as xterm sends them. Waits are for a screen condition with a deadline, never a
// fixed sleep. Rows and columns are 1-based.
//
// Colours are PC colours 0..15 (1 blue, 4 red, 8..15 the bright ones). Bold with an explicit
// colour 0..7 reports the bright colour (as xterm's bold colours do) and keeps `bold` set; bold
// on the default foreground stays 7. `reverse` is reported as a flag: foreground and background
// are the colours as set, not swapped (pc_attribute swaps them).

#include "pc/screen.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

struct Cell {
    char32_t glyph; // U+0020 for an erased cell and for the right half of a wide one
    std::optional<uint8_t> cp437; // the code page 437 byte of `glyph`, if it has one
    int foreground; // PC colour; the default foreground is 7
    int background; // PC colour; the default background is 0
    bool blink;
    bool bold;
    bool underline;
    bool reverse;
};

// The PC attribute byte the cell shows, reverse applied. Bit 7 is set for blink and also for a
// bright background, which is how a PC with blinking switched off shows that bit.
uint8_t pc_attribute(Cell const& cell);

struct Options {
    int rows = 25;
    int columns = 80;
    // Set or override in the program's environment; TERM is xterm-256color unless set here, and
    // COLUMNS and LINES are removed.
    std::vector<std::pair<std::string, std::string>> environment;
    std::string working_directory; // empty: the test's own
    // Bytes fed to the emulator before the program starts (a shell prompt, say). The program never
    // reads them; they only put text on the screen and move the cursor, as a shell would have.
    std::string initial_output;
};

enum class Key {
    Enter,
    Escape,
    Backspace, // 7Fh
    Tab,
    ShiftTab,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    Insert,
    Delete,
    PageUp,
    PageDown,
    CtrlLeft,
    CtrlRight,
    CtrlHome,
    CtrlEnd,
    CtrlPageUp,
    CtrlPageDown,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    CtrlC,
};

class Terminal {
public:
    // Starts argv[0] (looked up in PATH when it has no slash). A program that cannot be started
    // exits with status 127 after writing why on the screen.
    explicit Terminal(std::vector<std::string> argv, Options options = {});
    ~Terminal(); // kills the program's process group if it still runs, and reaps it
    Terminal(Terminal&&) noexcept;
    Terminal& operator=(Terminal&&) noexcept;

    // Sends raw bytes as the terminal would.
    void type(std::string_view bytes);
    // Sends a named key as xterm does, following the program's cursor-key mode. A program tells
    // a lone Escape from a key sequence by a pause, so wait for its effect before the next key.
    void press(Key key, int count = 1);

    int rows() const;
    int columns() const;
    // The glyphs of a row as UTF-8, one per cell, blanks for empty cells (a wide character's right
    // half adds nothing).
    std::string row_text(int row) const;
    std::string text(int row, int column, int length) const;
    Cell cell(int row, int column) const;
    // Where `utf8` first appears on the screen, reading rows top to bottom.
    std::optional<std::pair<int, int>> find(std::string_view utf8) const;
    int cursor_row() const;
    int cursor_column() const;
    bool cursor_visible() const;
    // Hidden, a block (the terminal's default), or an underline for the other shapes.
    pc::CursorShape cursor_shape() const;
    int bells() const;
    // The lines that scrolled off the top of the main screen, oldest first, as UTF-8 without
    // their trailing blanks (the terminal's own scrollback, as xterm keeps it).
    std::vector<std::string> scrollback() const;
    // All rows joined with '\n', for failure messages.
    std::string screen_text() const;
    // Copies the top-left 25x80 cells into `screen` as code page 437 bytes ('?' where a glyph has
    // none) and attribute bytes, with the cursor, so whole screens compare as PC screens do.
    void copy_to(pc::Screen& screen) const;

    // Reads the program's output until `condition` holds or `deadline` passes; false on timeout.
    bool wait_for(std::function<bool(Terminal const&)> condition,
        std::chrono::milliseconds deadline = std::chrono::seconds(5));
    bool wait_for_text(int row, int column, std::string_view utf8,
        std::chrono::milliseconds deadline = std::chrono::seconds(5));
    // True when the program has ended; its remaining output has then been read too.
    bool wait_for_exit(std::chrono::milliseconds deadline = std::chrono::seconds(5));
    // The exit code, 128 + signal number when a signal ended it, -1 while it runs.
    int exit_status() const;
    bool running() const;
    void send_signal(int signal); // to the program's process group
    // The program's process id (its figures are in /proc while it runs).
    int pid() const;

    // The pty now has ICANON and ECHO set, as a shell leaves it.
    bool cooked_mode() const;
    // Every byte the program has written so far.
    std::string raw_output() const;
    // Closes the terminal, as a user who closes its window does: the kernel hangs up the program.
    void hang_up();
    // Changes the window size; the kernel then sends SIGWINCH to the program.
    void resize(int rows, int columns);

private:
    bool holds_now(std::function<bool(Terminal const&)> const& condition) const;

    struct State;
    std::unique_ptr<State> m_state;
};

// The path of a program built in `binary_dir`.
std::string built_program(std::string_view binary_dir, std::string_view name);

#ifdef PROJECT_BINARY_DIR
inline std::string built_program(std::string_view name)
{
    return built_program(PROJECT_BINARY_DIR, name);
}
#endif

} // namespace e2e
