// One frame of spritedemo's work without the wait for the retrace, as
// bench/spritedemo_bench.cpp times it natively: the background copied into
// the virtual screen, a 32x32 sprite drawn over it, the virtual screen
// copied to the frame buffer and converted to pixels through the palette.
// Built natively and for the page by scripts/bench-web, which compares the
// two; prints the fastest of ROUNDS rounds of FRAMES frames, in ns a frame.
//   frame_work [ROUNDS [FRAMES]]
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "frame.h"
#include "platform.h"
#include "zarnik.h"

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    int frames = argc > 2 ? std::atoi(argv[2]) : 2000;
    std::vector<char> background(64000), sprite(32 * 32), screen(64000);
    for (size_t i = 0; i < background.size(); i++) background[i] = static_cast<char>(i / 320 + i % 7);
    for (size_t i = 0; i < sprite.size(); i++)
        sprite[i] = static_cast<char>((i % 32 < 4 || i / 32 < 4) ? 0 : 40 + i % 5);
    BITMAP back = {320, 200, background.data()};
    BITMAP ball = {32, 32, sprite.data()};
    BMPOUTINFO origin = {0, 0};
    BMPOUTINFO at = {150, 90};
    std::array<uint8_t, 768> dac{};
    for (int i = 0; i < 768; i++) dac[i] = static_cast<uint8_t>(i % 64);
    std::vector<uint32_t> pixels(64000);
    libVirScreen = screen.data();
    double best = 1e30;
    uint32_t check = 0;
    for (int round = 0; round < rounds; round++) {
        auto start = std::chrono::steady_clock::now();
        for (int frame = 0; frame < frames; frame++) {
            VgaBitmap(&back, &origin);
            VgaC_BitmapBounds(&ball, &at);
            FarCopyWords(RealPtr(0xA000, 0), libVirScreen, 32000);
            uint32_t colours[256];
            host::DacColours(dac.data(), colours);
            host::FrameToArgb(reinterpret_cast<const uint8_t*>(RealPtr(0xA000, 0)), colours, pixels.data(), 320 * 4);
            check += pixels[frame % 64000];
            at.PosX = static_cast<INT16>((at.PosX + 1) % 300);
        }
        std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
        if (spent.count() / frames < best) best = spent.count() / frames;
    }
    libVirScreen = RealPtr(0xA000, 0);
    std::printf("frame_work %.0f ns (check %u)\n", best, check);
    return 0;
}
