// VgaScaleBitmap against SDL2's nearest-neighbour stretch on 8-bit surfaces
// and against a plain copy of the bytes the draw writes, on the same data.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "zarnik.h"

namespace {

struct ScaleCase {
    const char* name;
    UINT width, height;  // the picture
    RECT rect;           // where it is drawn
};

// The screen part of each rectangle is what SDL is asked to fill and what
// the copy moves; the source part is the share of the picture shown there.
const ScaleCase kCases[] = {
    {"full", 160, 100, {0, 0, 320, 200}},
    {"small", 160, 100, {40, 30, 137, 91}},
    {"past_edges", 160, 100, {200, 120, 420, 260}},
};

struct Scene {
    std::vector<char> picture;
    std::vector<char> screen = std::vector<char>(64000);
    BITMAP bmp{};
    RECT rect{};
    UINT shownColumns = 0, shownRows = 0;  // of the rectangle, on the screen
    UINT sourceColumns = 0, sourceRows = 0;

    explicit Scene(const ScaleCase& c) : picture(c.width * c.height), rect(c.rect) {
        for (size_t i = 0; i < picture.size(); i++) picture[i] = char((i * 7 + i / c.width * 3) & 0xFF);
        bmp = {c.width, c.height, picture.data()};
        shownColumns = (c.rect.Right < 320 ? c.rect.Right : 320) - c.rect.Left;
        shownRows = (c.rect.Bottom < 200 ? c.rect.Bottom : 200) - c.rect.Top;
        sourceColumns = c.width * shownColumns / (c.rect.Right - c.rect.Left);
        sourceRows = c.height * shownRows / (c.rect.Bottom - c.rect.Top);
    }
};

void BM_Scale_Zarnik(benchmark::State& state) {
    Scene scene(kCases[state.range(0)]);
    libVirScreen = scene.screen.data();
    for (auto _ : state) {
        VgaScaleBitmap(&scene.rect, &scene.bmp);
        benchmark::DoNotOptimize(scene.screen.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(kCases[state.range(0)].name);
}

void BM_Scale_SdlSoftStretch(benchmark::State& state) {
    Scene scene(kCases[state.range(0)]);
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(scene.picture.data(), scene.bmp.Width, scene.bmp.Height, 8,
                                                          scene.bmp.Width, SDL_PIXELFORMAT_INDEX8);
    SDL_Surface* dst = SDL_CreateRGBSurfaceWithFormatFrom(scene.screen.data(), 320, 200, 8, 320, SDL_PIXELFORMAT_INDEX8);
    SDL_Rect from = {0, 0, int(scene.sourceColumns), int(scene.sourceRows)};
    SDL_Rect to = {scene.rect.Left, scene.rect.Top, int(scene.shownColumns), int(scene.shownRows)};
    if (!src || !dst || SDL_SoftStretch(src, &from, dst, &to) != 0) {
        state.SkipWithError(SDL_GetError());
    } else {
        for (auto _ : state) {
            SDL_SoftStretch(src, &from, dst, &to);
            benchmark::DoNotOptimize(scene.screen.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetLabel(kCases[state.range(0)].name);
    SDL_FreeSurface(src);
    SDL_FreeSurface(dst);
}

// The baseline: one copy of as many bytes as the draw puts on the screen.
void BM_Scale_Memcpy(benchmark::State& state) {
    Scene scene(kCases[state.range(0)]);
    size_t bytes = size_t(scene.shownColumns) * scene.shownRows;
    std::vector<char> from(bytes, 3);
    for (auto _ : state) {
        std::memcpy(scene.screen.data(), from.data(), bytes);
        benchmark::DoNotOptimize(scene.screen.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(kCases[state.range(0)].name);
}

}  // namespace

BENCHMARK(BM_Scale_Memcpy)->DenseRange(0, 2);
BENCHMARK(BM_Scale_Zarnik)->DenseRange(0, 2);
BENCHMARK(BM_Scale_SdlSoftStretch)->DenseRange(0, 2);
