// The virtual screen's clear and copy, the colour and monochrome blitters,
// and SDL2's 8-bit blits for the same cases, each against memcpy or
// memset of the bytes it writes (see main.cpp for the "vs" labels).
//
// The copy of CopyVirToScr is measured without its retrace wait, which is
// emulated time: the benchmark runs the same FarCopyWords into the frame
// buffer at A000h:0000 that the routine runs after the wait.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform.h"
#include "zarnik.h"

namespace {

constexpr int kScreenBytes = 64000;

// Buffers made once and touched before any timing.
std::vector<char>& ScreenBlock() {
    static std::vector<char> block(kScreenBytes, 1);
    return block;
}

std::vector<char>& OtherBlock() {
    static std::vector<char> block(kScreenBytes, 2);
    return block;
}

// A picture of random colours, about one pixel in eight transparent.
std::vector<char> Picture(int width, int height) {
    std::mt19937 rng(77);
    std::vector<char> pixels(size_t(width) * height);
    for (char& p : pixels) p = char(rng() % 8 == 0 ? 0 : 1 + rng() % 255);
    return pixels;
}

// A sprite: a disc of random colours on colour 0.
std::vector<char> Sprite(int size) {
    std::vector<char> pixels = Picture(size, size);
    int centre = size / 2;
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            int dx = x - centre, dy = y - centre;
            if (dx * dx + dy * dy > centre * centre) pixels[size_t(y) * size + x] = 0;
        }
    }
    return pixels;
}

// ---- baselines ----

void BM_Memset(benchmark::State& state) {
    char* dst = OtherBlock().data();
    size_t bytes = size_t(state.range(0));
    for (auto _ : state) {
        std::memset(dst, 7, bytes);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Memset)->Arg(64000)->Arg(4096)->Arg(1024);

void BM_Memcpy(benchmark::State& state) {
    char* dst = OtherBlock().data();
    const char* src = ScreenBlock().data();
    size_t bytes = size_t(state.range(0));
    for (auto _ : state) {
        std::memcpy(dst, src, bytes);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Memcpy)->Arg(64000)->Arg(4096)->Arg(1024)->Arg(5917)->Arg(9600);

// ---- the virtual screen ----

void BM_ClearScreen(benchmark::State& state) {
    SetVirScreen(ScreenBlock().data());
    for (auto _ : state) {
        ClearScreen(7);
        benchmark::ClobberMemory();
    }
    state.SetLabel("vs BM_Memset/64000");
}
BENCHMARK(BM_ClearScreen);

void BM_CopyVirToScrCopy(benchmark::State& state) {
    PCSTR src = ScreenBlock().data();
    for (auto _ : state) {
        FarCopyWords(RealPtr(0xA000, 0), src, 32000);
        benchmark::ClobberMemory();
    }
    state.SetLabel("vs BM_Memcpy/64000");
}
BENCHMARK(BM_CopyVirToScrCopy);

// ---- colour blitters and SDL2 on the same cases ----

struct ColourCase {
    int width, height;
    INT16 posX, posY;
    const char* baseline;  // memcpy of the bytes that land on screen
};

const ColourCase kFullScreen = {320, 200, 0, 0, "vs BM_Memcpy/64000"};
const ColourCase kSpriteInside = {64, 64, 100, 60, "vs BM_Memcpy/4096"};
const ColourCase kSpritePartlyOff = {64, 64, -32, 168, "vs BM_Memcpy/1024"};  // 32x32 on screen

std::vector<char> CaseSource(const ColourCase& c) {
    return c.width == 320 ? Picture(c.width, c.height) : Sprite(c.width);
}

void RunBlitter(benchmark::State& state, void (*draw)(PBITMAP, PBMPOUTINFO), ColourCase c) {
    std::vector<char> pixels = CaseSource(c);
    BITMAP bmp = {UINT(c.width), UINT(c.height), pixels.data()};
    BMPOUTINFO pos = {c.posX, c.posY};
    SetVirScreen(ScreenBlock().data());
    for (auto _ : state) {
        draw(&bmp, &pos);
        benchmark::ClobberMemory();
    }
    state.SetLabel(c.baseline);
}

BENCHMARK_CAPTURE(RunBlitter, VgaBitmap/full, VgaBitmap, kFullScreen);
BENCHMARK_CAPTURE(RunBlitter, VgaBitmapBounds/full, VgaBitmapBounds, kFullScreen);
BENCHMARK_CAPTURE(RunBlitter, VgaC_BitmapBounds/full, VgaC_BitmapBounds, kFullScreen);
BENCHMARK_CAPTURE(RunBlitter, VgaC_BitmapBounds/sprite_inside, VgaC_BitmapBounds, kSpriteInside);
BENCHMARK_CAPTURE(RunBlitter, VgaC_BitmapBounds/sprite_partly_off, VgaC_BitmapBounds, kSpritePartlyOff);

// The same picture as 8-bit surfaces sharing one palette, so that the
// blit maps every index to itself.
void RunSdlBlit(benchmark::State& state, bool colourKey, ColourCase c) {
    std::vector<char> pixels = CaseSource(c);
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormat(0, c.width, c.height, 8, SDL_PIXELFORMAT_INDEX8);
    SDL_Surface* dst = SDL_CreateRGBSurfaceWithFormat(0, 320, 200, 8, SDL_PIXELFORMAT_INDEX8);
    if (!src || !dst) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    SDL_SetSurfacePalette(src, dst->format->palette);
    for (int y = 0; y < c.height; y++) {
        std::memcpy(static_cast<char*>(src->pixels) + y * src->pitch, &pixels[size_t(y) * c.width], c.width);
    }
    if (colourKey) SDL_SetColorKey(src, SDL_TRUE, 0);
    for (auto _ : state) {
        SDL_Rect where = {c.posX, c.posY, 0, 0};
        SDL_BlitSurface(src, nullptr, dst, &where);
        benchmark::ClobberMemory();
    }
    SDL_FreeSurface(src);
    SDL_FreeSurface(dst);
    state.SetLabel(c.baseline);
}

BENCHMARK_CAPTURE(RunSdlBlit, SDL_Blit/full, false, kFullScreen);
BENCHMARK_CAPTURE(RunSdlBlit, SDL_BlitColorKey/full, true, kFullScreen);
BENCHMARK_CAPTURE(RunSdlBlit, SDL_BlitColorKey/sprite_inside, true, kSpriteInside);
BENCHMARK_CAPTURE(RunSdlBlit, SDL_BlitColorKey/sprite_partly_off, true, kSpritePartlyOff);

// ---- monochrome blitters, against memset of the pixels they cover ----

// A ring: runs of set bits and of clear bits, as in a glyph or a mask.
std::vector<char> MonoRing(int widthBytes, int height) {
    std::vector<char> bits(size_t(widthBytes) * height, 0);
    int cx = widthBytes * 4, cy = height / 2, outer = height / 2, inner = height / 4;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < widthBytes * 8; x++) {
            int d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            if (d <= outer * outer && d >= inner * inner) bits[size_t(y) * widthBytes + x / 8] |= char(0x80 >> (x % 8));
        }
    }
    return bits;
}

void RunMono(benchmark::State& state, void (*draw)(PBITMAP, PBMPOUTINFO, BYTE), int widthBytes, int height) {
    std::vector<char> bits = MonoRing(widthBytes, height);
    BITMAP bmp = {UINT(widthBytes), UINT(height), bits.data()};
    BMPOUTINFO pos = {0, 0};
    SetVirScreen(ScreenBlock().data());
    for (auto _ : state) {
        draw(&bmp, &pos, 0x2B);
        benchmark::ClobberMemory();
    }
    state.SetLabel(widthBytes * 8 * height == kScreenBytes ? "vs BM_Memset/64000" : "vs BM_Memset/4096");
}

BENCHMARK_CAPTURE(RunMono, MonoBitmap/full, MonoBitmap, 40, 200);
BENCHMARK_CAPTURE(RunMono, MonoBitmapOr/full, MonoBitmapOr, 40, 200);
BENCHMARK_CAPTURE(RunMono, MonoBitmapXor/full, MonoBitmapXor, 40, 200);
BENCHMARK_CAPTURE(RunMono, MonoBitmapAnd/full, MonoBitmapAnd, 40, 200);
BENCHMARK_CAPTURE(RunMono, MonoBitmap/sprite, MonoBitmap, 8, 64);

}  // namespace
