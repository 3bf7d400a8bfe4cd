// The shell host's own work per byte and per frame, without a pseudo-terminal around it (the
// machine is shared and noisy, and this is the part the host can change): floods of several
// kinds through the emulator into video memory, in the 4 KiB pieces a slice takes, with and
// without the filter the host puts before it, and the filter alone; and a frame over a shell
// screen in which nothing changed, as after every drained read at a prompt, with the emulator's
// shadow as the renderer's glyph source; and a flood through both the emulator and the renderer.

#include "host/renderer.h"
#include "host/shell/output_filter.h"
#include "host/shell/vterm_screen.h"
#include "pc/screen.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

// 0: plain lines, 1: lines with one coloured word (as ls colours names), 2: SGR-heavy lines
// (16, 256 and true colours every few characters), 3: UTF-8 mostly beyond code page 437, 4: long
// lines that wrap.
std::string flood(int kind)
{
    static char const* const foreign[] = { "漢", "字", "か", "な", "한", "Ελ", "λη", "ки", "✓", "★", "→", "😀", "ą", "ł", "ő", "č" };
    std::string bytes;
    for (int line = 0; bytes.size() < (1u << 20); ++line) {
        std::string text = "line " + std::to_string(line) + " ";
        if (kind == 2) {
            for (int word = 0; word < 10; ++word) {
                int const n = line * 10 + word;
                switch (n % 4) {
                case 0:
                    text += "\x1b[" + std::to_string(n % 2) + ";3" + std::to_string(n % 8) + ";4" + std::to_string((n / 8) % 8) + "m";
                    break;
                case 1:
                    text += "\x1b[38;5;" + std::to_string(n % 256) + "m";
                    break;
                case 2:
                    text += "\x1b[38;2;" + std::to_string(n % 256) + ";" + std::to_string((n * 7) % 256) + ";99m";
                    break;
                default:
                    text += "\x1b[0m";
                }
                text += "word ";
            }
            bytes += text + "\x1b[0m\r\n";
            continue;
        }
        if (kind == 3) {
            for (int i = 0; i < 30; ++i)
                text += std::string(foreign[(line + i * 3) % 16]) + (i % 4 == 3 ? " " : "");
            bytes += text + "\r\n";
            continue;
        }
        size_t const length = kind == 4 ? 700 : 79;
        while (text.size() < length)
            text += static_cast<char>(text.size() % 9 == 0 ? ' ' : 'a' + text.size() % 26);
        if (kind == 1)
            bytes += "\x1b[01;34m" + text.substr(0, 20) + "\x1b[0m" + text.substr(20) + "\r\n";
        else
            bytes += text + "\r\n";
    }
    return bytes;
}

void EmulatorFlood(benchmark::State& state)
{
    auto const bytes = flood(static_cast<int>(state.range(0)));
    std::array<uint8_t, host::VtermScreen::default_cells * 2> video {};
    host::VtermScreen screen(video, [](std::string_view) {});
    for (auto _ : state) {
        for (size_t at = 0; at < bytes.size(); at += 4096)
            screen.write(std::string_view(bytes).substr(at, 4096));
        benchmark::DoNotOptimize(video.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(EmulatorFlood)->DenseRange(0, 4)->ArgName("kind");

void OutputFilterAlone(benchmark::State& state)
{
    auto const bytes = flood(static_cast<int>(state.range(0)));
    host::OutputFilter filter([](uint64_t, std::string_view) {});
    for (auto _ : state) {
        for (size_t at = 0; at < bytes.size(); at += 4096) {
            auto passed = filter.pass(std::string_view(bytes).substr(at, 4096));
            benchmark::DoNotOptimize(passed.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(OutputFilterAlone)->DenseRange(0, 4)->ArgName("kind");

void FilteredEmulatorFlood(benchmark::State& state)
{
    auto const bytes = flood(static_cast<int>(state.range(0)));
    std::array<uint8_t, host::VtermScreen::default_cells * 2> video {};
    host::VtermScreen screen(video, [](std::string_view) {});
    host::OutputFilter filter([](uint64_t, std::string_view) {});
    bool const filtered = state.range(1) != 0;
    for (auto _ : state) {
        for (size_t at = 0; at < bytes.size(); at += 4096) {
            auto piece = std::string_view(bytes).substr(at, 4096);
            screen.write(filtered ? filter.pass(piece) : piece);
        }
        benchmark::DoNotOptimize(video.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(FilteredEmulatorFlood)->ArgsProduct({ { 0, 1, 2, 3, 4 }, { 0, 1 } })->ArgNames({ "kind", "filtered" });

// The emulator and the renderer together as the shell host drives them under a flood: the rows
// taken off the top a screenful at a time, sent to the terminal's scrollback in their renditions
// with the screen they leave drawn.
void RenderedFlood(benchmark::State& state)
{
    auto const bytes = flood(static_cast<int>(state.range(0)));
    pc::Screen screen;
    screen.fill_rows(1, screen.rows(), pc::blank, pc::light_grey_on_black);
    host::VtermScreen emulator(screen.bytes(), screen.rows(), screen.columns(), [](std::string_view) {});
    host::Renderer renderer(screen, host::Palette::Colour);
    renderer.set_glyph_source([&](int row, int column) { return emulator.shadow(row, column); },
        [&](int row) { return emulator.shadow_row(row); });
    renderer.set_glyph_row_source([&](int row, std::span<char32_t> glyphs) { emulator.shadow_row(row, glyphs); });
    renderer.set_rendition_source([&] { return emulator.renditions(); });
    renderer.set_cluster_source([&](char32_t key) { return emulator.cluster(key); });
    emulator.set_scroll_tracking(true);
    renderer.render(screen, {});
    host::VtermScreen::Scrolls scrolled;
    auto const columns = static_cast<size_t>(screen.columns());
    for (auto _ : state) {
        for (size_t at = 0; at < bytes.size(); at += 4096) {
            emulator.write(std::string_view(bytes).substr(at, 4096));
            if (emulator.scrolled_rows() < static_cast<size_t>(screen.rows()))
                continue;
            emulator.take_scrolls(scrolled);
            size_t const rows = scrolled.glyphs.size() / columns;
            auto out = renderer.render_scrolls(scrolled.events,
                { std::span<uint8_t const>(scrolled.cells).first(rows * columns * 2),
                    std::span<char32_t const>(scrolled.glyphs).first(rows * columns),
                    std::span<uint32_t const>(scrolled.written).first(rows * columns) },
                &screen);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(RenderedFlood)->DenseRange(0, 4)->ArgName("kind");

void RenderUnchangedShellScreen(benchmark::State& state)
{
    pc::Screen screen;
    host::VtermScreen emulator(screen.bytes(), screen.rows(), screen.columns(), [](std::string_view) {});
    host::Renderer renderer(screen, host::Palette::Colour);
    renderer.set_glyph_source([&](int row, int column) { return emulator.shadow(row, column); },
        [&](int row) { return emulator.shadow_row(row); });
    renderer.set_rendition_source([&] { return emulator.renditions(); });
    emulator.write(flood(0).substr(0, 2000));
    renderer.render(screen, {});
    for (auto _ : state) {
        auto out = renderer.render(screen, {});
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(RenderUnchangedShellScreen);

} // namespace

BENCHMARK_MAIN();
