// Reads back an 8-bit indexed PNG: its pixels and its palette.
#pragma once

#include <png.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Reads PNG files through libpng into plain vectors, in two ways. One reader takes just 8-bit
// palette images and keeps indices and palette apart, so both can be compared exactly; the other
// has libpng convert what it finds to RGB triples. Both return false when the file cannot be
// opened or libpng reports an error.
struct IndexedPng {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    std::vector<std::array<uint8_t, 3>> palette;
};

// False when the file is missing or not an 8-bit palette PNG.
inline bool ReadIndexedPng(const std::string& file, IndexedPng& out) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back here, so one branch frees everything, whether
    // creation failed or a later read did.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    // Any other format skips the block below: the result is false and `out` keeps its old
    // contents.
    bool ok = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE && png_get_bit_depth(png, info) == 8;
    if (ok) {
        out.width = static_cast<int>(png_get_image_width(png, info));
        out.height = static_cast<int>(png_get_image_height(png, info));
        out.pixels.assign(static_cast<size_t>(out.width) * out.height, 0);
        for (int y = 0; y < out.height; y++) png_read_row(png, out.pixels.data() + y * out.width, nullptr);
        png_colorp colours;
        int count = 0;
        png_get_PLTE(png, info, &colours, &count);
        // Entries are appended, so a reused `out` must first lose its old palette.
        out.palette.clear();
        for (int i = 0; i < count; i++) out.palette.push_back({colours[i].red, colours[i].green, colours[i].blue});
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return ok;
}

struct RgbPng {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel
    std::array<uint8_t, 3> at(int x, int y) const {
        // With width 10, pixel (3, 2) is number 23 and starts at byte 69.
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

// Any PNG, as 8-bit RGB.
inline bool ReadRgbPng(const std::string& file, RgbPng& out) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    // Palette and low-depth grey images are widened, 16-bit samples cut to 8, alpha dropped and
    // grey spread over three channels.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    // Must follow the requests above and precede the rows, so that libpng delivers rows of three
    // bytes a pixel, as the buffer below expects.
    png_read_update_info(png, info);
    out.width = static_cast<int>(png_get_image_width(png, info));
    out.height = static_cast<int>(png_get_image_height(png, info));
    out.rgb.assign(static_cast<size_t>(out.width) * out.height * 3, 0);
    for (int y = 0; y < out.height; y++)
        png_read_row(png, out.rgb.data() + static_cast<size_t>(y) * out.width * 3, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}
