// The window's per-frame conversion of the 320x200 indexed frame into ARGB
// pixels beside SDL2 doing the same with its own 8-bit palette blit, and
// its widening of a row for the scaled window beside memcpy.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "compare.h"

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

// Both sides take the palette afresh every frame, as the window does.
void BM_FrameToArgb(benchmark::State& state) {
    auto frame = std::make_shared<std::vector<uint8_t>>(Frame());
    std::array<uint8_t, 768> dac = Dac();
    auto pixels = std::make_shared<std::vector<uint32_t>>(64000);
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(frame->data(), 320, 200, 8, 320, SDL_PIXELFORMAT_INDEX8);
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, 320, 200, 32, SDL_PIXELFORMAT_ARGB8888);
    auto colours = std::make_shared<std::array<SDL_Color, 256>>();
    for (int i = 0; i < 256; i++) {
        (*colours)[i] = {host::DacTo8(dac[i * 3]), host::DacTo8(dac[i * 3 + 1]), host::DacTo8(dac[i * 3 + 2]), 255};
    }
    bench::Compare(state, "frame to ARGB 320x200",
                   {bench::Timed("DacColours+FrameToArgb",
                                 [=] {
                                     uint32_t table[256];
                                     host::DacColours(dac.data(), table);
                                     host::FrameToArgb(frame->data(), table, pixels->data(), 320 * 4);
                                     benchmark::DoNotOptimize(pixels->data());
                                 }),
                    bench::Timed("SDL palette blit", [=] {
                        SDL_SetPaletteColors(source->format->palette, colours->data(), 0, 256);
                        SDL_BlitSurface(source, nullptr, target, nullptr);
                        benchmark::DoNotOptimize(target->pixels);
                    })});
    SDL_FreeSurface(target);
    SDL_FreeSurface(source);
}
BENCHMARK(BM_FrameToArgb);

// One frame row widened for the window at scale 4, beside memcpy of the
// 5120 bytes it writes.
void BM_ScaleRow(benchmark::State& state) {
    auto frame = std::make_shared<std::vector<uint8_t>>(Frame());
    auto out = std::make_shared<std::vector<uint32_t>>(320 * 8);
    auto copy = std::make_shared<std::vector<uint32_t>>(320 * 8);
    uint32_t colours[256];
    std::array<uint8_t, 768> dac = Dac();
    host::DacColours(dac.data(), colours);
    std::array<uint32_t, 256> table;
    std::copy(colours, colours + 256, table.begin());
    bench::Compare(state, "ScaleRow at scale 4",
                   {bench::Timed("ScaleRow",
                                 [=] {
                                     host::ScaleRow(frame->data(), table.data(), out->data(), 4);
                                     benchmark::DoNotOptimize(out->data());
                                 }),
                    bench::Timed("memcpy 5120 B", [=] {
                        std::memcpy(copy->data(), out->data(), 5120);
                        benchmark::DoNotOptimize(copy->data());
                    })});
}
BENCHMARK(BM_ScaleRow);

}  // namespace
