#include "capture.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cp866.h"
#include "fd.h"
#include "machine.h"
#include "report.h"
#include "script_player.h"

namespace host {

namespace {

// libpng reports errors by longjmp; the writer keeps no C++ objects with
// destructors alive across the calls that may jump (`out` is the caller's).
bool EncodePng(std::string& out, const uint8_t* pixels, const png_color* palette) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    auto append = [](png_structp p, png_bytep data, png_size_t length) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), length);
    };
    png_set_write_fn(png, &out, append, nullptr);
    png_set_IHDR(png, info, 320, 200, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette, 256);
    png_write_info(png, info);
    for (int y = 0; y < 200; y++) png_write_row(png, const_cast<png_bytep>(pixels + y * 320));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::string Errno() { return std::strerror(errno); }

// Puts `bytes` in place as `name` in the folder, whole or not at all:
// they are written to a new file of their own beside it, which is then
// renamed to the name. A name that is there as something other than a
// regular file (a symlink, a folder) is left as it is.
bool Publish(const CaptureFolder& folder, const std::string& name, const std::string& bytes, std::string& error) {
    std::filesystem::path file = folder.path() / name;
    struct stat status {};
    if (::fstatat(folder.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(status.st_mode)) {
        error = file.string() + " is there already and is not a regular file; it is left as it is";
        return false;
    }
    static std::atomic<unsigned> serial{0};
    std::string temporary = name + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    Fd out(::openat(folder.fd(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out) {
        error = "cannot create " + (folder.path() / temporary).string() + ": " + Errno();
        return false;
    }
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(out.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "cannot write " + file.string() + ": " + (n < 0 ? Errno() : std::string("nothing written"));
            ::unlinkat(folder.fd(), temporary.c_str(), 0);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(out.release()) != 0 || ::renameat(folder.fd(), temporary.c_str(), folder.fd(), name.c_str()) != 0) {
        error = "cannot write " + file.string() + ": " + Errno();
        ::unlinkat(folder.fd(), temporary.c_str(), 0);
        return false;
    }
    return true;
}

}  // namespace

// A new file of its own beside `file`, to be renamed to it once whole. A
// name that is there as something other than a regular file (a symlink, a
// folder) is left as it is.
Fd CreateBeside(const std::filesystem::path& file, std::filesystem::path& temporary, std::string& error) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        error = file.string() + " is there already and is not a regular file; it is left as it is";
        return Fd();
    }
    static std::atomic<unsigned> serial{0};
    temporary = file;
    temporary += ".part-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out) error = "cannot create " + temporary.string() + ": " + Errno();
    return out;
}

bool PutInPlace(const std::filesystem::path& temporary, const std::filesystem::path& file, std::string& error) {
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        error = "cannot write " + file.string() + ": " + Errno();
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool CaptureFolder::open(const std::filesystem::path& path, std::string& error) {
    path_ = path;
    fd_.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd_) error = "cannot open the folder " + path.string() + ": " + Errno();
    return bool(fd_);
}

bool WriteIndexedPng(const CaptureFolder& folder, const std::string& name, const uint8_t* pixels, const uint8_t* dac,
                     std::string& error) {
    png_color palette[256];
    for (int i = 0; i < 256; i++) {
        palette[i].red = DacTo8(dac[i * 3]);
        palette[i].green = DacTo8(dac[i * 3 + 1]);
        palette[i].blue = DacTo8(dac[i * 3 + 2]);
    }
    std::string png;
    if (!EncodePng(png, pixels, palette)) {
        error = "cannot make the PNG " + (folder.path() / name).string();
        return false;
    }
    return Publish(folder, name, png, error);
}

bool WriteIndexedPng(const std::filesystem::path& file, const uint8_t* pixels, const uint8_t* dac, std::string& error) {
    CaptureFolder folder;
    std::filesystem::path parent = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    return folder.open(parent, error) && WriteIndexedPng(folder, file.filename().string(), pixels, dac, error);
}

bool WriteTextScreen(const CaptureFolder& folder, const std::string& name, const uint8_t* cells, std::string& error) {
    std::string text;
    for (int row = 0; row < 25; row++) {
        for (int column = 0; column < 80; column++) text += cp866::GlyphUtf8(cells[(row * 80 + column) * 2]);
        text += '\n';
    }
    return Publish(folder, name, text, error);
}

bool WriteWholeFile(const CaptureFolder& folder, const std::string& name, const std::string& bytes,
                    std::string& error) {
    return Publish(folder, name, bytes, error);
}

std::string NumberedName(const char* prefix, uint64_t number, const char* extension) {
    char name[64];
    std::snprintf(name, sizeof name, "%s-%06llu.%s", prefix, static_cast<unsigned long long>(number), extension);
    return name;
}

std::filesystem::path CaptureScreen(pc::Machine& machine, const CaptureFolder& folder, const char* prefix,
                                    uint64_t number, std::string& error) {
    const uint8_t* memory = reinterpret_cast<const uint8_t*>(machine.memory());
    if (machine.vga().mode() == pc::kGraphicsMode) {
        std::string name = NumberedName(prefix, number, "png");
        if (!WriteIndexedPng(folder, name, memory + pc::Vga::kFrameBuffer, machine.vga().dac().data(), error))
            return {};
        return folder.path() / name;
    }
    std::string name = NumberedName(prefix, number, "txt");
    if (!WriteTextScreen(folder, name, memory + pc::Vga::kTextMemory, error)) return {};
    return folder.path() / name;
}

// A capture that cannot be written ends the run: the pictures are what the
// run is for. The end's own shutdown writes no more after a failure. The
// folder is opened here, once, for the whole run.
CaptureSink FileCapture(pc::Machine& machine, std::filesystem::path path) {
    if (path.empty()) return [](uint64_t) {};
    auto folder = std::make_shared<CaptureFolder>();
    std::string openError;
    if (!folder->open(path, openError)) folder.reset();
    return [&machine, folder, openError, failed = false](uint64_t frame) mutable {
        if (failed) return;
        std::string error = openError;
        if (!folder || CaptureScreen(machine, *folder, "frame", frame, error).empty()) {
            failed = true;
            End(machine, kExitCaptureFailed, "capture of frame " + std::to_string(frame) + " failed: " + error);
        }
    };
}

}  // namespace host
