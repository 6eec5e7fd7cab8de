// The BMP reader on arbitrary bytes. Each input becomes the content of an
// in-memory file that all three operations open by name. What must hold:
// no crash and no access outside the caller's memory (the sanitizers), no
// byte written beyond the Width x Height buffer that LoadBMPInfo asked for
// (it is allocated at exactly that size), no descriptor left open, and the
// results, palette and pixels that the file's bytes call for.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zarnik.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kUntouched = 0xCD;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "bmp_fuzz: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

uint32_t Get16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (Get16(p + 2) << 16); }

// The lowest free descriptor: it moves up when a call leaves one open.
int LowestFreeFd() {
    int fd = dup(0);
    close(fd);
    return fd;
}

// What the three operations must make of a file, worked out from its bytes.
struct Expected {
    BOOL pal, info, data;
    RGBPAL palette[256];
    size_t paletteEntries = 0;  // entries stored, on success or before a short read
    uint16_t width = 0, height = 0;
    Bytes pixels;  // Width x Height of the file, kUntouched where nothing lands
};

Expected Expect(const uint8_t* b, size_t n) {
    Expected e{};
    BOOL opening = 0;
    if (n < 14 || Get16(b) != 0x4D42 || n < 54) opening = 2;
    else if (Get32(b + 30) != 0 || Get16(b + 28) != 8) opening = 3;
    if (opening) {
        e.pal = e.info = e.data = opening;
        return e;
    }
    uint32_t offset = Get32(b + 10), headerSize = Get32(b + 14);
    uint32_t width = Get32(b + 18), height = Get32(b + 22);

    for (e.paletteEntries = 0; e.paletteEntries < 256 && 54 + 4 * (e.paletteEntries + 1) <= n; e.paletteEntries++) {
        const uint8_t* entry = b + 54 + 4 * e.paletteEntries;
        e.palette[e.paletteEntries] = RGBPAL{entry[2], entry[1], entry[0]};
    }
    e.pal = e.paletteEntries == 256 ? 0 : 2;

    if (height > 32767) {
        e.info = e.data = 3;
        return e;
    }
    e.info = 0;
    e.width = uint16_t(width);
    e.height = uint16_t(height);

    if (headerSize >= 0xFFFF || width >= 1000 || width * height > 0xFFFF) {
        e.data = 3;
        return e;
    }
    e.pixels.assign(size_t(width) * height, kUntouched);
    size_t stored = (width + 3) & ~3u;
    e.data = 0;
    for (size_t k = 0; k < height; k++) {
        size_t start = size_t(offset) + k * stored;
        if (stored > 0 && start + stored > n) {  // rows of width 0 read nothing
            e.data = 2;
            break;
        }
        if (width > 0) std::memcpy(&e.pixels[(height - 1 - k) * width], b + start, width);
    }
    return e;
}

// One in-memory file for the whole run, rewritten for every input.
const std::string& FileWith(const uint8_t* data, size_t size) {
    static int fd = -1;
    static std::string name;
    if (fd < 0) {
        fd = memfd_create("bmp_fuzz", 0);
        Check(fd >= 0, "memfd_create failed");
        name = "/proc/self/fd/" + std::to_string(fd);
    }
    Check(ftruncate(fd, 0) == 0, "ftruncate failed");
    Check(pwrite(fd, data, size, 0) == ssize_t(size), "pwrite failed");
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& name = FileWith(data, size);
    int freeFd = LowestFreeFd();
    Expected e = Expect(data, size);

    RGBPAL palette[256];
    std::memset(palette, kUntouched, sizeof palette);
    Check(LoadBMPPal(name.c_str(), palette) == e.pal, "LoadBMPPal: wrong result");
    for (size_t i = 0; i < 256; i++) {
        const RGBPAL& got = palette[i];
        if (i < e.paletteEntries)
            Check(got.Red == e.palette[i].Red && got.Green == e.palette[i].Green && got.Blue == e.palette[i].Blue,
                  "LoadBMPPal: wrong entry");
        else
            Check(got.Red == kUntouched && got.Green == kUntouched && got.Blue == kUntouched,
                  "LoadBMPPal: wrote an entry it did not read");
    }
    Check(LowestFreeFd() == freeFd, "LoadBMPPal left a descriptor open");

    BITMAP bmp{0xBEEF, 0xBEEF, nullptr};
    Check(LoadBMPInfo(name.c_str(), &bmp) == e.info, "LoadBMPInfo: wrong result");
    if (e.info == 0)
        Check(bmp.Width == e.width && bmp.Height == e.height && bmp.Buffer == nullptr, "LoadBMPInfo: wrong size");
    else Check(bmp.Width == 0xBEEF && bmp.Height == 0xBEEF && bmp.Buffer == nullptr, "LoadBMPInfo: wrote on failure");
    Check(LowestFreeFd() == freeFd, "LoadBMPInfo left a descriptor open");

    // Exactly the bytes a program allocates for the reported size, a 16-bit
    // product: the sanitizer's red zone right behind them catches a single
    // byte too many. Pictures beyond 64 KB must be refused, not read.
    size_t bytes = e.info == 0 ? uint16_t(bmp.Width * bmp.Height) : 0;
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
    std::memset(buffer, kUntouched, bytes);
    BITMAP target{0x1234, 0x5678, reinterpret_cast<PSTR>(buffer)};
    Check(LoadBMPData(name.c_str(), &target) == e.data, "LoadBMPData: wrong result");
    Check(target.Width == 0x1234 && target.Height == 0x5678, "LoadBMPData touched Width or Height");
    if (e.pixels.empty())
        for (size_t i = 0; i < bytes; i++) Check(buffer[i] == kUntouched, "LoadBMPData wrote without reading rows");
    else
        Check(e.pixels.size() == bytes && std::memcmp(buffer, e.pixels.data(), bytes) == 0,
              "LoadBMPData: wrong pixels");
    std::free(buffer);
    Check(LowestFreeFd() == freeFd, "LoadBMPData left a descriptor open");
    return 0;
}
