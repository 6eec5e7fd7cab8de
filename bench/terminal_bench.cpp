// The terminal display's frames: spritedemo's picture (the landscape of
// assets/4.bmp with the ball of 1.bmp moving one pixel a frame across and
// down) drawn into a 160 x 51 terminal, in both colour forms; and a full
// change (the whole picture differs from frame to frame). The counter
// bytes_per_frame is what the terminal is sent for each frame; the time
// is the render's, against the window's conversion of a frame to pixels.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "../host/frame.h"
#include "../host/terminal_picture.h"
#include "../tests/support/bmpread.h"

namespace {

struct Scene {
    Picture back, ball;
    std::array<uint8_t, 768> dac{};
    std::vector<uint8_t> frame = std::vector<uint8_t>(64000);

    Scene() {
        std::filesystem::path assets = std::filesystem::path(ZARNIK_SOURCE_DIR) / "assets";
        back = ReadBmp(assets / "4.bmp");
        ball = ReadBmp(assets / "1.bmp");
        for (int i = 0; i < 768; i++) dac[i] = back.rgb[i] >> 2;
    }

    // The background with the ball at (x, y); colour 0 of the ball is clear.
    void draw(int x, int y) {
        std::copy(back.pixels.begin(), back.pixels.end(), frame.begin());
        for (int r = 0; r < ball.height; r++)
            for (int c = 0; c < ball.width; c++) {
                uint8_t index = ball.pixels[r * ball.width + c];
                if (index) frame[(y + r) * 320 + x + c] = index;
            }
    }
};

void BM_TerminalSpriteFrame(benchmark::State& state) {
    Scene scene;
    host::PictureRenderer renderer(state.range(0) ? host::TerminalColours::TrueColour
                                                  : host::TerminalColours::Palette256);
    renderer.resize(160, 51);
    int step = 0;
    scene.draw(0, 0);
    renderer.render(scene.frame.data(), scene.dac.data());  // the first, full frame is not counted
    size_t bytes = 0;
    for (auto _ : state) {
        step = (step + 1) % 160;
        scene.draw(20 + step, 10 + step % 150);
        bytes += renderer.render(scene.frame.data(), scene.dac.data()).size();
    }
    state.counters["bytes_per_frame"] = benchmark::Counter(double(bytes), benchmark::Counter::kAvgIterations);
    state.SetLabel("vs BM_WindowFrameConversion");
}
BENCHMARK(BM_TerminalSpriteFrame)->ArgName("truecolour")->Arg(0)->Arg(1);

void BM_TerminalFullChange(benchmark::State& state) {
    Scene scene;
    host::PictureRenderer renderer(state.range(0) ? host::TerminalColours::TrueColour
                                                  : host::TerminalColours::Palette256);
    renderer.resize(160, 51);
    scene.draw(100, 80);
    std::array<uint8_t, 768> inverted;
    for (int i = 0; i < 768; i++) inverted[i] = 63 - scene.dac[i];
    renderer.render(scene.frame.data(), scene.dac.data());
    size_t bytes = 0;
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        bytes += renderer.render(scene.frame.data(), flip ? inverted.data() : scene.dac.data()).size();
    }
    state.counters["bytes_per_frame"] = benchmark::Counter(double(bytes), benchmark::Counter::kAvgIterations);
    state.SetLabel("vs BM_WindowFrameConversion");
}
BENCHMARK(BM_TerminalFullChange)->ArgName("truecolour")->Arg(0)->Arg(1);

// The baseline: what the window does to each frame it shows.
void BM_WindowFrameConversion(benchmark::State& state) {
    Scene scene;
    scene.draw(100, 80);
    std::vector<uint32_t> pixels(64000);
    for (auto _ : state) {
        uint32_t colours[256];
        host::DacColours(scene.dac.data(), colours);
        host::FrameToArgb(scene.frame.data(), colours, pixels.data(), 320 * 4);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_WindowFrameConversion);

}  // namespace
