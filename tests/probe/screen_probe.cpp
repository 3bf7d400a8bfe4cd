// Draws known cells on the real terminal the way a PC program does (no clear, cursor where the
// command line left it) and echoes each key as its hex code, so end-to-end tests and a person in
// a real terminal can check the renderer, the key decoder and the terminal restore.
// Usage: screen_probe [crash]   ('q' ends it; "crash" raises SIGSEGV once drawn)

#include "host/terminal_session.h"
#include "pc/keys.h"
#include "pc/screen.h"

#include <csignal>
#include <cstdio>
#include <string_view>

namespace {

constexpr int key_row = 20;

void put_text(pc::Screen& screen, int row, int column, std::string_view text, uint8_t attribute)
{
    for (char c : text)
        screen.put(row, column++, static_cast<uint8_t>(c), attribute);
}

void draw(pc::Screen& screen)
{
    char start[16];
    std::snprintf(start, sizeof start, "START %02d %02d", screen.cursor_row(), screen.cursor_column());
    put_text(screen, 3, 1, "PROBE", 0x1F);
    put_text(screen, 3, 7, "B", 0x9F);
    put_text(screen, 3, 9, "GREY", 0x70);
    put_text(screen, 3, 14, "YELLOW", 0x0E);
    put_text(screen, 3, 21, "RED", 0x4F);
    put_text(screen, 4, 1, "\xB1\xC4\xDB\xF9\xFA\xFE", 0x07);
    // Control codes show as their pictures; a raw 07h or 1Bh would beep or start a sequence.
    put_text(screen, 4, 10, std::string_view("\x07\x1B\x00\xFF|", 5), 0x07);
    put_text(screen, 5, 1, start, 0x07);
    put_text(screen, 11, 60, "B11", 0x07);
    put_text(screen, 12, 60, "B12", 0x07);
    screen.scroll_up(10, 12, 0x07);
    put_text(screen, 13, 1, "     ", 0x07); // blanks written over text the probe never drew
    screen.put(25, 80, '*', 0x0A); // the last cell must not scroll the terminal
    screen.set_cursor(22, 5);
}

} // namespace

int main(int argc, char** argv)
{
    bool crash = argc > 1 && std::string_view(argv[1]) == "crash";
    auto session = host::TerminalSession::start("screen_probe");
    if (!session)
        return 1;
    auto& screen = session->screen();
    auto& console = session->console();
    draw(screen);
    console.present();
    if (crash)
        std::raise(SIGSEGV);
    for (;;) {
        auto key = console.read_key();
        char text[16];
        std::snprintf(text, sizeof text, "KEY %04X", key);
        put_text(screen, key_row, 1, text, 0x07);
        if (pc::character_of(key) == 'q')
            return 0;
    }
}
