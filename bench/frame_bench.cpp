// The window's per-frame conversion of the 320x200 indexed frame into ARGB
// pixels, against SDL2 doing the same with its own 8-bit palette blit.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "../host/frame.h"

namespace {

std::vector<uint8_t> Frame() {
    std::vector<uint8_t> frame(64000);
    for (size_t i = 0; i < frame.size(); i++) frame[i] = static_cast<uint8_t>(i * 37 + i / 320);
    return frame;
}

std::array<uint8_t, 768> Dac() {
    std::array<uint8_t, 768> dac;
    for (int i = 0; i < 768; i++) dac[i] = static_cast<uint8_t>((i * 11) & 63);
    return dac;
}

void BM_SdlPaletteBlit(benchmark::State& state) {
    std::vector<uint8_t> frame = Frame();
    std::array<uint8_t, 768> dac = Dac();
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(frame.data(), 320, 200, 8, 320, SDL_PIXELFORMAT_INDEX8);
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, 320, 200, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Color colours[256];
    for (int i = 0; i < 256; i++) {
        colours[i] = {host::DacTo8(dac[i * 3]), host::DacTo8(dac[i * 3 + 1]), host::DacTo8(dac[i * 3 + 2]), 255};
    }
    for (auto _ : state) {
        // As the window does it: the palette is taken afresh every frame.
        SDL_SetPaletteColors(source->format->palette, colours, 0, 256);
        SDL_BlitSurface(source, nullptr, target, nullptr);
        benchmark::DoNotOptimize(target->pixels);
    }
    SDL_FreeSurface(target);
    SDL_FreeSurface(source);
}
BENCHMARK(BM_SdlPaletteBlit);

void BM_FrameToArgb(benchmark::State& state) {
    std::vector<uint8_t> frame = Frame();
    std::array<uint8_t, 768> dac = Dac();
    std::vector<uint32_t> pixels(64000);
    for (auto _ : state) {
        uint32_t colours[256];
        host::DacColours(dac.data(), colours);
        host::FrameToArgb(frame.data(), colours, pixels.data(), 320 * 4);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetLabel("vs BM_SdlPaletteBlit");
}
BENCHMARK(BM_FrameToArgb);

}  // namespace
