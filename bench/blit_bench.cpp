// The virtual screen's clear and copy, the colour and monochrome blitters,
// each timed beside memcpy or memset of the bytes it writes and beside
// SDL2's 8-bit blit of the same case (see compare.h).
//
// The copy of CopyVirToScr is measured without its retrace wait, which is
// emulated time: the benchmark runs the same FarCopyWords into the frame
// buffer at A000h:0000 that the routine runs after the wait.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compare.h"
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
std::vector<char> Sprite(int width, int height) {
    std::vector<char> pixels = Picture(width, height);
    int cx = width / 2, cy = height / 2;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            long dx = x - cx, dy = y - cy;
            if (dx * dx * cy * cy + dy * dy * cx * cx > long(cx) * cx * cy * cy) pixels[size_t(y) * width + x] = 0;
        }
    }
    return pixels;
}

bench::Side Memcpy(size_t bytes) {
    return bench::Timed("memcpy " + std::to_string(bytes) + " B", [bytes] {
        std::memcpy(OtherBlock().data(), ScreenBlock().data(), bytes);
        benchmark::DoNotOptimize(OtherBlock().data());
    });
}

bench::Side Memset(size_t bytes) {
    return bench::Timed("memset " + std::to_string(bytes) + " B", [bytes] {
        std::memset(OtherBlock().data(), 7, bytes);
        benchmark::DoNotOptimize(OtherBlock().data());
    });
}

// ---- the virtual screen ----

void BM_ClearScreen(benchmark::State& state) {
    SetVirScreen(ScreenBlock().data());
    bench::Compare(state, "ClearScreen", {bench::Timed("ClearScreen", [] { ClearScreen(7); }), Memset(kScreenBytes)});
}
BENCHMARK(BM_ClearScreen);

void BM_CopyVirToScrCopy(benchmark::State& state) {
    PCSTR src = ScreenBlock().data();
    bench::Compare(
        state, "CopyVirToScr's copy",
        {bench::Timed("FarCopyWords", [src] { FarCopyWords(RealPtr(0xA000, 0), src, 32000); }), Memcpy(kScreenBytes)});
}
BENCHMARK(BM_CopyVirToScrCopy);

// ---- colour blitters beside SDL2 on the same case ----

struct SurfaceDeleter {
    void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

struct ColourCase {
    const char* name;
    int width, height;
    INT16 posX, posY;
};

// Visible bytes of a case: what lands on the 320x200 screen.
size_t VisibleBytes(const ColourCase& c) {
    int left = std::max<int>(c.posX, 0), right = std::min<int>(c.posX + c.width, 320);
    int top = std::max<int>(c.posY, 0), bottom = std::min<int>(c.posY + c.height, 200);
    return size_t(std::max(right - left, 0)) * std::max(bottom - top, 0);
}

// The same picture as 8-bit surfaces sharing one palette, so that the
// blit maps every index to itself.
struct SdlCase {
    Surface src, dst;
    SdlCase(const std::vector<char>& pixels, const ColourCase& c, bool colourKey)
        : src(SDL_CreateRGBSurfaceWithFormat(0, c.width, c.height, 8, SDL_PIXELFORMAT_INDEX8)),
          dst(SDL_CreateRGBSurfaceWithFormat(0, 320, 200, 8, SDL_PIXELFORMAT_INDEX8)) {
        SDL_SetSurfacePalette(src.get(), dst->format->palette);
        for (int y = 0; y < c.height; y++) {
            std::memcpy(static_cast<char*>(src->pixels) + y * src->pitch, &pixels[size_t(y) * c.width], c.width);
        }
        if (colourKey) SDL_SetColorKey(src.get(), SDL_TRUE, 0);
    }
};

void RunBlitter(benchmark::State& state, bool transparent, ColourCase c) {
    auto pixels = std::make_shared<std::vector<char>>(c.width == 320 ? Picture(c.width, c.height)
                                                                     : Sprite(c.width, c.height));
    auto sdl = std::make_shared<SdlCase>(*pixels, c, transparent);
    BITMAP bmp = {UINT(c.width), UINT(c.height), pixels->data()};
    BMPOUTINFO pos = {c.posX, c.posY};
    SetVirScreen(ScreenBlock().data());
    auto draw = transparent ? VgaC_BitmapBounds : VgaBitmapBounds;
    std::string what = std::string(transparent ? "VgaC_BitmapBounds " : "VgaBitmapBounds ") + c.name;
    bench::Compare(state, what,
                   {bench::Timed(what, [=, keep = pixels]() mutable { draw(&bmp, &pos); }), Memcpy(VisibleBytes(c)),
                    bench::Timed(transparent ? "SDL colour-key blit" : "SDL blit", [sdl, c] {
                        SDL_Rect where = {c.posX, c.posY, 0, 0};
                        SDL_BlitSurface(sdl->src.get(), nullptr, sdl->dst.get(), &where);
                    })});
}

const ColourCase kFull = {"320x200", 320, 200, 0, 0};
const ColourCase kSprite = {"64x64 inside", 64, 64, 100, 60};
const ColourCase kSpriteOff = {"64x64 at (276,160), 44x40 on", 64, 64, 276, 160};
const ColourCase kSpriteOffLeft = {"64x64 at (-32,168), 32x32 on", 64, 64, -32, 168};
const ColourCase k16 = {"16x16", 16, 16, 100, 60};
const ColourCase k256 = {"256x200", 256, 200, 32, 0};

BENCHMARK_CAPTURE(RunBlitter, opaque_full, false, kFull);
BENCHMARK_CAPTURE(RunBlitter, opaque_16x16, false, k16);
BENCHMARK_CAPTURE(RunBlitter, opaque_64x64, false, kSprite);
BENCHMARK_CAPTURE(RunBlitter, opaque_256x200, false, k256);
BENCHMARK_CAPTURE(RunBlitter, transparent_full, true, kFull);
BENCHMARK_CAPTURE(RunBlitter, transparent_16x16, true, k16);
BENCHMARK_CAPTURE(RunBlitter, transparent_64x64, true, kSprite);
BENCHMARK_CAPTURE(RunBlitter, transparent_64x64_off_right, true, kSpriteOff);
BENCHMARK_CAPTURE(RunBlitter, transparent_64x64_off_left, true, kSpriteOffLeft);
BENCHMARK_CAPTURE(RunBlitter, transparent_256x200, true, k256);

// ---- monochrome blitters, beside memset of the pixels they cover ----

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

void RunMono(benchmark::State& state, void (*draw)(PBITMAP, PBMPOUTINFO, BYTE), const char* name, int widthBytes,
             int height) {
    auto bits = std::make_shared<std::vector<char>>(MonoRing(widthBytes, height));
    BITMAP bmp = {UINT(widthBytes), UINT(height), bits->data()};
    BMPOUTINFO pos = {0, 0};
    SetVirScreen(ScreenBlock().data());
    std::string what = std::string(name) + " " + std::to_string(widthBytes * 8) + "x" + std::to_string(height);
    bench::Compare(state, what,
                   {bench::Timed(what, [=, keep = bits]() mutable { draw(&bmp, &pos, 0x2B); }),
                    Memset(size_t(widthBytes) * 8 * height)});
}

// The names' slash is not a division.
// clang-format off
BENCHMARK_CAPTURE(RunMono, MonoBitmap/full, MonoBitmap, "MonoBitmap", 40, 200);
BENCHMARK_CAPTURE(RunMono, MonoBitmapOr/full, MonoBitmapOr, "MonoBitmapOr", 40, 200);
BENCHMARK_CAPTURE(RunMono, MonoBitmapXor/full, MonoBitmapXor, "MonoBitmapXor", 40, 200);
BENCHMARK_CAPTURE(RunMono, MonoBitmapAnd/full, MonoBitmapAnd, "MonoBitmapAnd", 40, 200);
BENCHMARK_CAPTURE(RunMono, MonoBitmap/sprite, MonoBitmap, "MonoBitmap", 8, 64);
// clang-format on

}  // namespace
