// The two halves of the real terminal. Rendering: the bytes and time to bring the terminal up to
// date after one cell of the manager's main menu changed, against a full repaint of the same
// screen. Decoding: a large paste fed in the 4 KiB pieces read() hands over, all events drained.

#include "host/renderer.h"
#include "pc/key_decoder.h"
#include "pc/screen.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr uint8_t title_attribute = 0x70;
constexpr uint8_t text_attribute = 0x1F;

void put_text(pc::Screen& screen, int row, int column, std::string_view text, uint8_t attribute)
{
    for (char c : text)
        screen.put(row, column++, static_cast<uint8_t>(c), attribute);
}

// The manager's main menu: a title bar, the menu in white on blue, a status bar and the DOS row.
void draw_main_menu(pc::Screen& screen)
{
    screen.fill_rows(1, 1, pc::blank, title_attribute);
    screen.fill_rows(2, 23, pc::blank, text_attribute);
    screen.fill_rows(24, 24, pc::blank, title_attribute);
    screen.fill_rows(25, 25, pc::blank, pc::light_grey_on_black);
    put_text(screen, 1, 35, "ZENDARO! V1.0", title_attribute);
    put_text(screen, 3, 29, "M  A  I  N    M  E  N  U", text_attribute);
    put_text(screen, 6, 25, "[A] - ADD AN ADDRESS TO DATABASE", text_attribute);
    put_text(screen, 8, 25, "[E] - EDIT AN EXISTING ENTRY", text_attribute);
    put_text(screen, 10, 25, "[P] - PRINT ADDRESS DATABASE", text_attribute);
    put_text(screen, 12, 25, "[X] - EXIT TO DOS", text_attribute);
    put_text(screen, 16, 25, "Your Choice:", text_attribute);
    put_text(screen, 24, 2, "DATABASE: ADDRESS.DAT", title_attribute);
    screen.set_cursor(16, 38);
}

// A renderer whose terminal already shows the main menu, as after the program's first frame.
struct MenuOnTerminal {
    MenuOnTerminal()
        : renderer(screen, host::Palette::Colour)
    {
        draw_main_menu(screen);
        renderer.render(screen, {});
    }

    pc::Screen screen;
    host::Renderer renderer;
};

size_t full_repaint_bytes()
{
    MenuOnTerminal terminal;
    terminal.renderer.redraw_all(pc::screen_rows, pc::screen_columns);
    return terminal.renderer.render(terminal.screen, {}).size();
}

// The user types a choice: one cell changes between renders.
void RenderOneCellChanged(benchmark::State& state)
{
    MenuOnTerminal terminal;
    size_t bytes = 0;
    bool toggle = false;
    for (auto _ : state) {
        toggle = !toggle;
        terminal.screen.put(16, 38, toggle ? 'A' : 'E', text_attribute);
        auto out = terminal.renderer.render(terminal.screen, {});
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    auto full = full_repaint_bytes();
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["full_repaint_bytes"] = static_cast<double>(full);
    state.counters["full_over_one_cell"] = static_cast<double>(full) / static_cast<double>(bytes);
}
BENCHMARK(RenderOneCellChanged);

// The same screen drawn whole, as after the terminal was resized or the program resumed.
void RenderFullRepaint(benchmark::State& state)
{
    MenuOnTerminal terminal;
    size_t bytes = 0;
    for (auto _ : state) {
        terminal.renderer.redraw_all(pc::screen_rows, pc::screen_columns);
        auto out = terminal.renderer.render(terminal.screen, {});
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(RenderFullRepaint);

constexpr size_t paste_bytes = 1 << 20;
constexpr size_t read_chunk_bytes = 4096;

std::string plain_paste()
{
    constexpr std::string_view line
        = "Sample Company, 42 Main Street, Springfield MA 01101 (555) 0123-4567\n";
    std::string out;
    while (out.size() < paste_bytes)
        out += line;
    out.resize(paste_bytes);
    return out;
}

// Text with accented letters and shade blocks (UTF-8 that maps into code page 437) and, now and
// then, the sequences of an arrow key, F1 and Ctrl+Right.
std::string mixed_paste()
{
    constexpr std::string_view lines[] = {
        "Caf\xC3\xA9 de la Gare, 12 rue \xC3\xA9tienne Marcel, 75002 Paris\r\n",
        "\xE2\x96\x92\xE2\x96\x92 Notes: call before noon, ask for Ren\xC3\xA9\t(ext. 14)\n",
        "Sample Company, 42 Main Street, Springfield MA 01101 (555) 0123-4567\n",
        "\x1b[A\x1bOP\x1b[1;5CMore text after the keys.\n",
    };
    std::string out;
    for (size_t n = 0; out.size() < paste_bytes; ++n)
        out += lines[n % 7 == 6 ? 3 : n % 3];
    return out;
}

void decode_paste(benchmark::State& state, std::string const& paste)
{
    size_t keys = 0;
    for (auto _ : state) {
        pc::KeyDecoder decoder;
        uint64_t now_ms = 1000;
        for (size_t at = 0; at < paste.size(); at += read_chunk_bytes) {
            decoder.feed(std::string_view(paste).substr(at, read_chunk_bytes), now_ms);
            while (auto event = decoder.next(now_ms))
                ++keys;
        }
        while (auto event = decoder.next(now_ms + 1000))
            ++keys;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(paste.size()));
    state.counters["keys_per_second"]
        = benchmark::Counter(static_cast<double>(keys), benchmark::Counter::kIsRate);
}

void DecodePlainAsciiPaste(benchmark::State& state)
{
    static auto const paste = plain_paste();
    decode_paste(state, paste);
}
BENCHMARK(DecodePlainAsciiPaste)->Unit(benchmark::kMillisecond);

void DecodeMixedPaste(benchmark::State& state)
{
    static auto const paste = mixed_paste();
    decode_paste(state, paste);
}
BENCHMARK(DecodeMixedPaste)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
