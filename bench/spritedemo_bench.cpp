// One frame of spritedemo's loop, without the wait for the retrace: the
// background copied into the virtual screen, a 32x32 sprite drawn over it,
// the virtual screen copied to the frame buffer, and the window's
// conversion of that frame to its pixels. "of_frame" is the share of the
// 14.3 ms that a frame lasts at 70 Hz.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "../host/frame.h"
#include "platform.h"
#include "zarnik.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 70;

void BM_SpritedemoFrame(benchmark::State& state) {
    std::vector<char> background(64000), sprite(32 * 32), screen(64000);
    for (size_t i = 0; i < background.size(); i++) background[i] = static_cast<char>(i / 320 + i % 7);
    for (size_t i = 0; i < sprite.size(); i++) sprite[i] = static_cast<char>((i % 32 < 4 || i / 32 < 4) ? 0 : 40 + i % 5);
    BITMAP back = {320, 200, background.data()};
    BITMAP ball = {32, 32, sprite.data()};
    BMPOUTINFO origin = {0, 0};
    BMPOUTINFO at = {150, 90};
    std::array<uint8_t, 768> dac{};
    for (int i = 0; i < 768; i++) dac[i] = static_cast<uint8_t>(i % 64);
    std::vector<uint32_t> pixels(64000);
    libVirScreen = screen.data();
    for (auto _ : state) {
        VgaBitmap(&back, &origin);
        VgaC_BitmapBounds(&ball, &at);
        FarCopyWords(RealPtr(0xA000, 0), libVirScreen, 32000);
        uint32_t colours[256];
        host::DacColours(dac.data(), colours);
        host::FrameToArgb(reinterpret_cast<const uint8_t*>(RealPtr(0xA000, 0)), colours, pixels.data(), 320 * 4);
        benchmark::DoNotOptimize(pixels.data());
        at.PosX = static_cast<INT16>((at.PosX + 1) % 300);
    }
    libVirScreen = RealPtr(0xA000, 0);
    state.counters["of_frame"] =
        benchmark::Counter(kFrameSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SpritedemoFrame);

}  // namespace
