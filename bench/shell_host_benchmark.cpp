// The shell host's own work per byte and per frame, without a pseudo-terminal around it (the
// machine is shared and noisy, and this is the part the host can change): a flood of plain
// lines and one of coloured lines through the emulator into video memory, in the 4 KiB pieces a
// slice takes; and a frame over a shell screen in which nothing changed, as after every drained
// read at a prompt, with the emulator's shadow as the renderer's glyph source.

#include "host/renderer.h"
#include "host/shell/vterm_screen.h"
#include "pc/screen.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

std::string flood(bool coloured)
{
    std::string bytes;
    for (int line = 0; bytes.size() < (1u << 20); ++line) {
        std::string text = "line " + std::to_string(line) + " ";
        while (text.size() < 79)
            text += static_cast<char>('a' + text.size() % 26);
        if (coloured)
            bytes += "\x1b[01;34m" + text.substr(0, 20) + "\x1b[0m" + text.substr(20) + "\r\n";
        else
            bytes += text + "\r\n";
    }
    return bytes;
}

void EmulatorFlood(benchmark::State& state)
{
    auto const bytes = flood(state.range(0) != 0);
    std::array<uint8_t, host::VtermScreen::default_cells * 2> video {};
    host::VtermScreen screen(video, [](std::string_view) {});
    for (auto _ : state) {
        for (size_t at = 0; at < bytes.size(); at += 4096)
            screen.write(std::string_view(bytes).substr(at, 4096));
        benchmark::DoNotOptimize(video.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(EmulatorFlood)->Arg(0)->Arg(1)->ArgName("coloured");

void RenderUnchangedShellScreen(benchmark::State& state)
{
    pc::Screen screen;
    host::VtermScreen emulator(screen.bytes(), screen.rows(), screen.columns(), [](std::string_view) {});
    host::Renderer renderer(screen, host::Palette::Colour);
    renderer.set_glyph_source([&](int row, int column) { return emulator.shadow(row, column); },
        [&](int row) { return emulator.shadow_row(row); });
    renderer.set_rendition_source([&] { return emulator.renditions(); });
    emulator.write(flood(false).substr(0, 2000));
    renderer.render(screen, {});
    for (auto _ : state) {
        auto out = renderer.render(screen, {});
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(RenderUnchangedShellScreen);

} // namespace

BENCHMARK_MAIN();
