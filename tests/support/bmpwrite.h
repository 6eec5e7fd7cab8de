// Writes 8-bit uncompressed BMP files (40-byte header, bottom-up rows) for
// tests and the demo: a picture of our own making, so nothing is borrowed.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct TestPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;         // rows top to bottom
    std::array<uint8_t, 768> palette{};  // 8-bit red, green, blue
};

// A picture whose every pixel and palette entry says where it is: index
// (x + 3y) mod 256, and entry i a colour no other entry has.
inline TestPicture MakeTestPicture(int width, int height) {
    TestPicture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) picture.pixels[y * width + x] = static_cast<uint8_t>(x + 3 * y);
    }
    for (int i = 0; i < 256; i++) {
        picture.palette[i * 3] = static_cast<uint8_t>(i);
        picture.palette[i * 3 + 1] = static_cast<uint8_t>(255 - i);
        picture.palette[i * 3 + 2] = static_cast<uint8_t>((i * 7) & 0xFF);
    }
    return picture;
}

inline bool WriteBmp8(const std::string& file, const TestPicture& picture) {
    int stride = (picture.width + 3) & ~3;
    uint32_t offset = 14 + 40 + 1024;
    uint32_t size = offset + static_cast<uint32_t>(stride) * picture.height;
    std::vector<uint8_t> out;
    auto u16 = [&](uint32_t v) { out.push_back(v & 0xFF), out.push_back((v >> 8) & 0xFF); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    out.push_back('B'), out.push_back('M');
    u32(size), u32(0), u32(offset);
    u32(40), u32(picture.width), u32(picture.height), u16(1), u16(8), u32(0);
    u32(static_cast<uint32_t>(stride) * picture.height), u32(2835), u32(2835), u32(256), u32(0);
    for (int i = 0; i < 256; i++) {
        out.push_back(picture.palette[i * 3 + 2]);
        out.push_back(picture.palette[i * 3 + 1]);
        out.push_back(picture.palette[i * 3]);
        out.push_back(0);
    }
    for (int y = picture.height - 1; y >= 0; y--) {
        for (int x = 0; x < stride; x++) out.push_back(x < picture.width ? picture.pixels[y * picture.width + x] : 0);
    }
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}
