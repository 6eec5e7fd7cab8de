// One frame of spritedemo's loop, without the wait for the retrace: the
// background copied into the virtual screen, a 32x32 sprite drawn over it,
// the virtual screen copied to the frame buffer, the frame converted to
// pixels, uploaded into a texture and presented by SDL's software renderer
// on its offscreen video driver (no display needed). Reported as a share
// of the 1/70 s that a frame lasts ("share_of_frame": 0.01 is 1 %).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "../host/frame.h"
#include "platform.h"
#include "zarnik.h"

namespace {

void BM_SpritedemoFrame(benchmark::State& state) {
    if (SDL_VideoInit("offscreen") != 0) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    SDL_Window* window = SDL_CreateWindow("bench", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                                        320, 200)
                                    : nullptr;
    if (!texture) {
        state.SkipWithError(SDL_GetError());
        SDL_VideoQuit();
        return;
    }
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
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        VgaBitmap(&back, &origin);
        VgaC_BitmapBounds(&ball, &at);
        FarCopyWords(RealPtr(0xA000, 0), libVirScreen, 32000);
        uint32_t colours[256];
        host::DacColours(dac.data(), colours);
        host::FrameToArgb(reinterpret_cast<const uint8_t*>(RealPtr(0xA000, 0)), colours, pixels.data(), 320 * 4);
        SDL_UpdateTexture(texture, nullptr, pixels.data(), 320 * 4);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        at.PosX = static_cast<INT16>((at.PosX + 1) % 300);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    libVirScreen = RealPtr(0xA000, 0);
    state.counters["share_of_frame"] = seconds / double(state.iterations()) * 70;
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_VideoQuit();
}
BENCHMARK(BM_SpritedemoFrame);

}  // namespace
