// A BMP load as a program makes it (LoadBMPPal, LoadBMPInfo, LoadBMPData
// of one 8-bit file) beside SDL_LoadBMP of the same file, from a tmpfs
// folder when there is one, at sizes from 16x16 to 320x200.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "compare.h"
#include "zarnik.h"

namespace {

// Low byte first, the order BMP headers use, whatever the host's own byte order.
void Put16(std::vector<uint8_t>& out, unsigned v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); }
void Put32(std::vector<uint8_t>& out, unsigned v) { Put16(out, v & 0xFFFF), Put16(out, v >> 16); }

// An 8-bit bottom-up BMP of `width` x `height` with a full palette.
std::string WriteBmp(int width, int height) {
    std::filesystem::path folder = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    // The process id and the size keep simultaneous runs and the different cases from sharing a
    // file.
    std::string path = (folder / ("zarnik-bench-" + std::to_string(::getpid()) + "-" + std::to_string(width) + "x" +
                                  std::to_string(height) + ".bmp"))
                           .string();
    // BMP rows are padded to a multiple of four bytes: a width of 17 would store 20, while 16
    // stays 16.
    int stored = (width + 3) & ~3;
    std::vector<uint8_t> bytes = {'B', 'M'};
    // Pixels start after 54 bytes of headers and 256 four-byte palette entries, at 1078; a 16x16
    // file is 1334 bytes long.
    Put32(bytes, 54 + 1024 + stored * height), Put32(bytes, 0), Put32(bytes, 54 + 1024);
    Put32(bytes, 40), Put32(bytes, width), Put32(bytes, height), Put16(bytes, 1), Put16(bytes, 8);
    Put32(bytes, 0), Put32(bytes, stored * height), Put32(bytes, 2835), Put32(bytes, 2835), Put32(bytes, 256),
        Put32(bytes, 0);
    // Entries are stored blue, green, red, reserved, so entry 1 becomes the bytes 3, 2, 1, 0.
    for (int i = 0; i < 256; i++) Put32(bytes, unsigned(i * 0x010203));
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < stored; x++) bytes.push_back(uint8_t(x * 3 + y));
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    return path;
}

void RunLoad(benchmark::State& state) {
    int width = int(state.range(0)), height = int(state.range(1));
    std::string path = WriteBmp(width, height);
    // Allocated outside the timed work and shared, so copies of the closure fill the same buffer.
    auto pixels = std::make_shared<std::vector<char>>(size_t(width) * height);
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    bench::Compare(state, "BMP load " + size,
                   {bench::Timed("LoadBMPPal+Info+Data",
                                 [path, pixels] {
                                     RGBPAL pal[256];
                                     BITMAP bmp{};
                                     // A zero return counts as success, and a failure skips the
                                     // loads after it.
                                     bool ok = !LoadBMPPal(path.c_str(), pal) && !LoadBMPInfo(path.c_str(), &bmp);
                                     // Set after LoadBMPInfo has had bmp, so LoadBMPData receives
                                     // this buffer whatever that call left there.
                                     bmp.Buffer = pixels->data();
                                     ok = ok && !LoadBMPData(path.c_str(), &bmp);
                                     benchmark::DoNotOptimize(ok);
                                 }),
                    bench::Timed("SDL_LoadBMP", [path] {
                        SDL_Surface* surface = SDL_LoadBMP(path.c_str());
                        benchmark::DoNotOptimize(surface);
                        // Each call makes a new surface, so the baseline's time includes
                        // allocating and freeing it.
                        SDL_FreeSurface(surface);
                    })});
    // Only after Compare, whose batches reopen the file on every call; a repeated run writes it
    // again.
    std::filesystem::remove(path);
}
BENCHMARK(RunLoad)->Args({16, 16})->Args({64, 64})->Args({128, 128})->Args({320, 200});

}  // namespace
