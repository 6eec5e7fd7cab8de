// The programs on bad picture files: every one is turned away with the
// program's message on standard output, before the display changes, and
// the program ends with status 1, a refusal
// having freed what it took (the sanitizer build runs the programs with
// leak detection, which fails the exit status).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "runprogram.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// An 8-bit picture of the given size in the layout of the bundled assets.
Bytes Picture(uint32_t width, uint32_t height) {
    uint32_t stored = (width + 3) & ~3u;
    Bytes b(1078 + size_t(stored) * height, 0);
    b[0] = 'B', b[1] = 'M';
    Put32(b, 2, uint32_t(b.size()));
    Put32(b, 10, 1078);
    Put32(b, 14, 40);
    Put32(b, 18, width);
    Put32(b, 22, height);
    Put16(b, 26, 1);
    Put16(b, 28, 8);
    for (int i = 0; i < 256; i++) b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = uint8_t(i);
    for (size_t i = 1078; i < b.size(); i++) b[i] = uint8_t(i * 7);
    return b;
}

// One way of spoiling a file: new content made from the good one, or the
// file gone, or a directory or a FIFO with no writer in its place.
struct Damage {
    enum Kind { kContent, kMissing, kDirectory, kFifo };
    const char* name;
    std::function<Bytes(const Bytes&)> make;
    Kind kind = kContent;
};

Bytes Cut(const Bytes& b, size_t length) { return Bytes(b.begin(), b.begin() + std::min(length, b.size())); }

Bytes Patched16(Bytes b, size_t at, uint32_t v) {
    Put16(b, at, v);
    return b;
}
Bytes Patched32(Bytes b, size_t at, uint32_t v) {
    Put32(b, at, v);
    return b;
}

// The damages every picture file is put through.
std::vector<Damage> CommonDamages() {
    return {
        {"missing", nullptr, Damage::kMissing},
        {"empty", [](const Bytes&) { return Bytes{}; }},
        {"cut in the file header", [](const Bytes& b) { return Cut(b, 9); }},
        {"cut in the info header", [](const Bytes& b) { return Cut(b, 30); }},
        {"cut in the palette", [](const Bytes& b) { return Cut(b, 54 + 4 * 100 + 2); }},
        {"cut before the rows", [](const Bytes& b) { return Cut(b, 1078); }},
        {"cut in the rows", [](const Bytes& b) { return Cut(b, 1078 + (b.size() - 1078) / 2 + 1); }},
        {"last byte missing", [](const Bytes& b) { return Cut(b, b.size() - 1); }},
        {"no BM signature", [](const Bytes& b) { return Patched16(b, 0, 0x4E50); }},
        {"24 bits per pixel", [](const Bytes& b) { return Patched16(b, 28, 24); }},
        {"RLE8 compressed", [](const Bytes& b) { return Patched32(b, 30, 1); }},
        {"header size 65535", [](const Bytes& b) { return Patched32(b, 14, 65535); }},
        {"a text file", [](const Bytes&) { return Bytes{'h', 'e', 'l', 'l', 'o', '\n'}; }},
        {"a directory", nullptr, Damage::kDirectory},
        {"a FIFO with no writer", nullptr, Damage::kFifo},
        {"top-down rows", [](const Bytes& b) { return Patched32(b, 22, uint32_t(-int32_t(b[22] | b[23] << 8))); }},
        {"pixel offset past the end", [](const Bytes& b) { return Patched32(b, 10, uint32_t(b.size())); }},
        {"1000 pixels wide", [](const Bytes& b) { return Patched32(b, 18, 1000); }},
    };
}

class ProgramFaults : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zarnik-faults-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The bundled pictures, all good.
    void GoodFiles() {
        for (const char* name : {"1.bmp", "2.bmp", "3.bmp", "4.bmp"}) {
            fs::remove_all(dir_ / name);
            fs::copy_file(fs::path(ZARNIK_SOURCE_DIR) / "assets" / name, dir_ / name);
        }
    }

    void Apply(const char* file, const Damage& damage) {
        fs::path path = dir_ / file;
        Bytes good = ReadFile(path);
        fs::remove_all(path);
        if (damage.kind == Damage::kDirectory) fs::create_directory(path);
        if (damage.kind == Damage::kFifo) ::mkfifo(path.c_str(), 0600);
        if (damage.kind == Damage::kContent) WriteFile(path, damage.make(good));
    }

    // Runs a program headless in the folder; a good set of files would reach
    // the frame loop, where the script's Esc ends it.
    ProgramRun Run(const char* program) {
        std::ofstream(dir_ / "esc.script") << "frame 3 key Esc\n";
        return RunProgram({std::string(ZARNIK_BINARY_DIR) + "/" + program},
                          {{"ZARNIK_DISPLAY", "headless"}, {"ZARNIK_SCRIPT", "esc.script"}}, dir_.string());
    }

    void ExpectTurnedAway(const char* program, const std::string& message, int status = 1) {
        ProgramRun run = Run(program);
        EXPECT_EQ(run.out, message);
        EXPECT_EQ(run.status, status) << run.err;
        EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
    }

    fs::path dir_;
};

const std::string kSpriteMemory = "ОШИБКА: Нехватает памяти\n";
std::string SpriteReadError(const char* file) { return std::string("ОШИБКА: Чтение файла ") + file + "\n"; }
std::string SpriteSizeError(const char* file) {
    return std::string("ОШИБКА: Размер ") + file + " не тот, что у 1.bmp\n";
}

TEST_F(ProgramFaults, SpritedemoRunsOnTheGoodFiles) {
    GoodFiles();
    ProgramRun run = Run("spritedemo");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(ProgramFaults, SpritedemoTurnsAwayEveryDamagedPicture) {
    for (const char* file : {"1.bmp", "2.bmp", "3.bmp", "4.bmp"}) {
        for (const Damage& damage : CommonDamages()) {
            SCOPED_TRACE(std::string(file) + ": " + damage.name);
            GoodFiles();
            Apply(file, damage);
            ExpectTurnedAway("spritedemo", SpriteReadError(file));
        }
    }
}

TEST_F(ProgramFaults, SpritedemoTurnsAwayPicturesOfTheWrongSize) {
    struct Case {
        const char* file;
        uint32_t width, height;
        std::string message;
    };
    const Case cases[] = {
        {"2.bmp", 31, 32, SpriteSizeError("2.bmp")},  // not the first sprite's size
        {"2.bmp", 32, 33, SpriteSizeError("2.bmp")},
        {"3.bmp", 33, 32, SpriteSizeError("3.bmp")},
        {"3.bmp", 32, 31, SpriteSizeError("3.bmp")},
        {"4.bmp", 321, 200, SpriteReadError("4.bmp")},  // larger than the screen
        {"4.bmp", 320, 201, SpriteReadError("4.bmp")},
        {"1.bmp", 256, 256, kSpriteMemory},  // more than one 64 KB block
        {"1.bmp", 999, 66, kSpriteMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        GoodFiles();
        WriteFile(dir_ / c.file, Picture(c.width, c.height));
        // All three sprites share 1.bmp's size: keep them matched when it changes.
        if (std::string(c.file) == "1.bmp") {
            WriteFile(dir_ / "2.bmp", Picture(c.width, c.height));
            WriteFile(dir_ / "3.bmp", Picture(c.width, c.height));
        }
        ExpectTurnedAway("spritedemo", c.message);
    }
}

TEST_F(ProgramFaults, SpritedemoTakesPicturesOfOtherGoodSizes) {
    // Sprites smaller and larger than the bundled ones, a smaller background.
    GoodFiles();
    for (const char* file : {"1.bmp", "2.bmp", "3.bmp"}) WriteFile(dir_ / file, Picture(3, 200));
    WriteFile(dir_ / "4.bmp", Picture(1, 1));
    ProgramRun run = Run("spritedemo");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0) << run.err;
}

const std::string kPaletteUnreadable = "Невозможно прочитать палитру\n";

TEST_F(ProgramFaults, Zk3dmathRunsOnTheGoodPicture) {
    GoodFiles();
    ProgramRun run = Run("zk3dmath");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(ProgramFaults, Zk3dmathTurnsAwayEveryDamaged1Bmp) {
    // A palette that cannot be read has a message; a size or pixels that
    // cannot be read end the program without one.
    const char* const silent[] = {"cut before the rows", "cut in the rows", "last byte missing",
                                  "header size 65535",   "top-down rows",   "pixel offset past the end",
                                  "1000 pixels wide"};
    for (const Damage& damage : CommonDamages()) {
        SCOPED_TRACE(std::string("1.bmp: ") + damage.name);
        GoodFiles();
        Apply("1.bmp", damage);
        bool quiet = std::find(std::begin(silent), std::end(silent), std::string(damage.name)) != std::end(silent);
        ExpectTurnedAway("zk3dmath", quiet ? "" : kPaletteUnreadable);
    }
}

TEST_F(ProgramFaults, Zk3dmathTurnsAwayAPictureBeyondOneBlock) {
    for (uint32_t width : {256u, 999u}) {
        SCOPED_TRACE(width);
        GoodFiles();
        WriteFile(dir_ / "1.bmp", Picture(width, 65536 / width + 1));
        ExpectTurnedAway("zk3dmath", "Нехватает памяти\n");
    }
}

}  // namespace
