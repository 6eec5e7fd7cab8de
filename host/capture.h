// Pictures of the machine's screen as files: the mode 13h frame buffer as an
// 8-bit indexed PNG with the DAC as its palette, text page 0 as UTF-8.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "fd.h"

namespace pc {
class Machine;
}

namespace host {

// 6-bit DAC component to the 8-bit intensity a screen shows.
constexpr uint8_t DacTo8(uint8_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// Each file is written whole or not at all (under a temporary name beside
// it, then renamed); a name that exists as anything but a regular file, a
// symlink above all, is left alone and the write refused.

// A folder that files go into, opened once: each file is made through its
// descriptor, so a folder put under the same name later (the folder
// renamed, a symlink in its place) does not get them.
class CaptureFolder {
public:
    // False with `error` set when `path` is not a folder that can be opened.
    bool open(const std::filesystem::path& path, std::string& error);
    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_.get(); }

private:
    std::filesystem::path path_;
    Fd fd_;
};

// A file written as a run goes (the sound), in two halves:
// a new file beside `file` (its name in `temporary`; no Fd and `error` set
// when it cannot be made or `file` is not a regular file), and the rename
// that puts it in place (the temporary is removed when that fails).
Fd CreateBeside(const std::filesystem::path& file, std::filesystem::path& temporary, std::string& error);
bool PutInPlace(const std::filesystem::path& temporary, const std::filesystem::path& file, std::string& error);

// 320x200 pixels, one palette index each, and 768 bytes of 6-bit DAC.
// Returns false with `error` set when the file cannot be written.
bool WriteIndexedPng(const std::filesystem::path& file, const uint8_t* pixels, const uint8_t* dac, std::string& error);
// The same into an open folder, as `name`.
bool WriteIndexedPng(const CaptureFolder& folder, const std::string& name, const uint8_t* pixels, const uint8_t* dac,
                     std::string& error);
// 25 rows of 80 cells (character, attribute) as 25 lines of UTF-8.
bool WriteTextScreen(const CaptureFolder& folder, const std::string& name, const uint8_t* cells, std::string& error);

// Any bytes as file `name` in the folder, whole or not at all.
bool WriteWholeFile(const CaptureFolder& folder, const std::string& name, const std::string& bytes, std::string& error);

// "frame-000042" and the like: a prefix and six digits of the retrace number.
std::string NumberedName(const char* prefix, uint64_t number, const char* extension);

// Writes what the machine shows now: a PNG in mode 13h, text otherwise.
// Named PREFIX-NNNNNN.png or .txt; returns the path written (empty on error).
std::filesystem::path CaptureScreen(pc::Machine& machine, const CaptureFolder& folder, const char* prefix,
                                    uint64_t number, std::string& error);

}  // namespace host
