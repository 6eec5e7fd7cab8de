#include "capture.h"

#include <png.h>

#include <cstdio>
#include <memory>

#include "cp866.h"
#include "machine.h"
#include "scripted.h"

namespace host {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// libpng reports errors by longjmp; the writer keeps no C++ objects with
// destructors alive across the calls that may jump.
bool WritePng(std::FILE* file, const uint8_t* pixels, const png_color* palette) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, 320, 200, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette, 256);
    png_write_info(png, info);
    for (int y = 0; y < 200; y++) png_write_row(png, pixels + y * 320);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WriteIndexedPng(const std::filesystem::path& file, const uint8_t* pixels, const uint8_t* dac,
                     std::string& error) {
    png_color palette[256];
    for (int i = 0; i < 256; i++) {
        palette[i].red = DacTo8(dac[i * 3]);
        palette[i].green = DacTo8(dac[i * 3 + 1]);
        palette[i].blue = DacTo8(dac[i * 3 + 2]);
    }
    File out(std::fopen(file.c_str(), "wb"));
    if (!out) {
        error = "cannot create " + file.string();
        return false;
    }
    if (!WritePng(out.get(), pixels, palette) || std::fflush(out.get()) != 0) {
        error = "cannot write the PNG " + file.string();
        return false;
    }
    return true;
}

bool WriteTextScreen(const std::filesystem::path& file, const uint8_t* cells, std::string& error) {
    std::string text;
    for (int row = 0; row < 25; row++) {
        for (int column = 0; column < 80; column++) text += cp866::GlyphUtf8(cells[(row * 80 + column) * 2]);
        text += '\n';
    }
    File out(std::fopen(file.c_str(), "wb"));
    if (!out || std::fwrite(text.data(), 1, text.size(), out.get()) != text.size() || std::fflush(out.get()) != 0) {
        error = "cannot write " + file.string();
        return false;
    }
    return true;
}

std::string NumberedName(const char* prefix, uint64_t number, const char* extension) {
    char name[64];
    std::snprintf(name, sizeof name, "%s-%06llu.%s", prefix, static_cast<unsigned long long>(number), extension);
    return name;
}

std::filesystem::path CaptureScreen(pc::Machine& machine, const std::filesystem::path& folder, const char* prefix,
                                    uint64_t number, std::string& error) {
    const uint8_t* memory = reinterpret_cast<const uint8_t*>(machine.memory());
    if (machine.vga().mode() == 0x13) {
        std::filesystem::path file = folder / NumberedName(prefix, number, "png");
        if (!WriteIndexedPng(file, memory + pc::Vga::kFrameBuffer, machine.vga().dac().data(), error)) return {};
        return file;
    }
    std::filesystem::path file = folder / NumberedName(prefix, number, "txt");
    if (!WriteTextScreen(file, memory + pc::Vga::kTextMemory, error)) return {};
    return file;
}

CaptureSink FileCapture(pc::Machine& machine, std::filesystem::path folder) {
    return [&machine, folder = std::move(folder)](uint64_t frame) {
        if (folder.empty()) return;
        std::string error;
        if (CaptureScreen(machine, folder, "frame", frame, error).empty())
            std::fprintf(stderr, "zarnik: capture of frame %llu failed: %s\n", static_cast<unsigned long long>(frame),
                         error.c_str());
    };
}

}  // namespace host
