// VgaScaleBitmap beside memcpy of the bytes of the rectangle that lie on
// the screen, and SDL2's nearest-neighbour stretch of the same data on
// 8-bit surfaces.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compare.h"
#include "zarnik.h"

namespace {

struct ScaleCase {
    UINT width, height;  // the picture
    RECT rect;           // where it is drawn
};

// The screen part of each rectangle is what SDL is asked to fill and what
// the copy moves; the source part is the share of the picture shown there.
const ScaleCase kCases[] = {
    {160, 100, {0, 0, 320, 200}},      // the whole screen, twice the picture
    {160, 100, {40, 30, 137, 91}},     // 97x61, a little over half
    {160, 100, {200, 120, 420, 260}},  // 120x80 of it on the screen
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

std::vector<char>& CopyTarget() {
    static std::vector<char> block(64000, 3);
    return block;
}

void RunScale(benchmark::State& state, const char* name, ScaleCase c) {
    auto scene = std::make_shared<Scene>(c);
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(scene->picture.data(), scene->bmp.Width, scene->bmp.Height, 8,
                                                          scene->bmp.Width, SDL_PIXELFORMAT_INDEX8);
    SDL_Surface* dst = SDL_CreateRGBSurfaceWithFormatFrom(scene->screen.data(), 320, 200, 8, 320,
                                                          SDL_PIXELFORMAT_INDEX8);
    SDL_Rect from = {0, 0, int(scene->sourceColumns), int(scene->sourceRows)};
    SDL_Rect to = {scene->rect.Left, scene->rect.Top, int(scene->shownColumns), int(scene->shownRows)};
    if (!src || !dst || SDL_SoftStretch(src, &from, dst, &to) != 0) {
        state.SkipWithError(SDL_GetError());
    } else {
        size_t bytes = size_t(scene->shownColumns) * scene->shownRows;
        std::string what = std::string("VgaScaleBitmap ") + name;
        bench::Compare(state, what,
                       {bench::Timed(what,
                                     [scene] {
                                         libVirScreen = scene->screen.data();
                                         VgaScaleBitmap(&scene->rect, &scene->bmp);
                                         benchmark::DoNotOptimize(scene->screen.data());
                                     }),
                        bench::Timed("memcpy " + std::to_string(bytes) + " B",
                                     [scene, bytes] {
                                         std::memcpy(CopyTarget().data(), scene->screen.data(), bytes);
                                         benchmark::DoNotOptimize(CopyTarget().data());
                                     }),
                        bench::Timed("SDL_SoftStretch", [=] {
                            SDL_Rect f = from, t = to;
                            SDL_SoftStretch(src, &f, dst, &t);
                            benchmark::DoNotOptimize(scene->screen.data());
                        })});
    }
    SDL_FreeSurface(src);
    SDL_FreeSurface(dst);
}

}  // namespace

BENCHMARK_CAPTURE(RunScale, full, "160x100 to 320x200", kCases[0]);
BENCHMARK_CAPTURE(RunScale, small, "160x100 to 97x61", kCases[1]);
BENCHMARK_CAPTURE(RunScale, past_edges, "160x100 to 220x140, 120x80 on", kCases[2]);
