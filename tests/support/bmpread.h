// Test support: an 8-bit BMP read independently of the library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Loads a whole BMP file into memory, then picks out size, palette and pixels by their header
// offsets, turning the rows top-down.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // top row first
    std::vector<uint8_t> rgb;     // 256 x red, green, blue
};

inline Picture ReadBmp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) {
        return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
    };
    Picture picture;
    picture.width = int(u32(18));
    picture.height = int(u32(22));
    for (int i = 0; i < 256; i++) {
        // Each entry takes four bytes, blue first, so offsets 2, 1, 0 give red, green, blue.
        for (int c : {2, 1, 0}) picture.rgb.push_back(b[54 + 4 * i + c]);
    }
    // File rows are padded to a multiple of four bytes: width 5 gives stride 8.
    size_t stride = (picture.width + 3) & ~3, data = u32(10);
    for (int y = 0; y < picture.height; y++) {
        // Picture row 0 is the last row in the file.
        size_t row = data + (picture.height - 1 - y) * stride;
        picture.pixels.insert(picture.pixels.end(), b.begin() + row, b.begin() + row + picture.width);
    }
    return picture;
}
