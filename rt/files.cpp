// The run time's file calls as the library makes them (open, read, lseek,
// close), served from a buffer: a file opened for reading is read ahead
// in blocks, 4 KB at first (a BMP's headers and palette), then 64 KB, so
// a BMP load of many small reads costs a few system calls. The position
// is the run time's own; blocks are read at it with pread. A file that
// cannot be read at an offset (a pipe) is read as it comes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "dosrt.h"

namespace {

constexpr size_t kFirstBlock = 4096;
constexpr size_t kBlock = 65536;

struct BufferedFile {
    int fd = -1;
    bool stream = false;    // a pipe or a terminal: read as it comes
    off_t position = 0;     // where the next read starts
    off_t blockStart = 0;   // file offset of block[0]
    size_t blockBytes = 0;  // bytes of the file in block
    size_t capacity = 0;
    std::unique_ptr<char[]> block;
};

std::array<BufferedFile, 16> files;

BufferedFile* Find(int fd) {
    if (fd < 0) return nullptr;
    for (BufferedFile& file : files) {
        if (file.fd == fd) return &file;
    }
    return nullptr;
}

// Reads the block at the file's position; false on an error.
bool Refill(BufferedFile& file) {
    size_t want = file.capacity == 0 ? kFirstBlock : kBlock;
    if (file.capacity < want) {
        file.block.reset(new char[want]);
        file.capacity = want;
    }
    ssize_t got;
    do {
        got = ::pread(file.fd, file.block.get(), want, file.position);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && errno == ESPIPE && file.position == 0) {
        file.stream = true;
        return true;
    }
    if (got < 0) return false;
    file.blockStart = file.position;
    file.blockBytes = static_cast<size_t>(got);
    return true;
}

}  // namespace

int DosOpen(PCSTR name, int flags) {
    int fd = ::open(name, flags);
    if (fd < 0 || (flags & O_ACCMODE) != O_RDONLY) return fd;
    for (BufferedFile& file : files) {
        if (file.fd < 0) {
            file = BufferedFile{};
            file.fd = fd;
            break;
        }
    }
    return fd;  // with every slot taken, unbuffered
}

int DosRead(int fd, void* dest, WORD count) {
    BufferedFile* file = Find(fd);
    if (!file || file->stream) return static_cast<int>(::read(fd, dest, count));
    char* out = static_cast<char*>(dest);
    size_t done = 0;
    while (done < count) {
        off_t into = file->position - file->blockStart;
        if (into >= 0 && static_cast<size_t>(into) < file->blockBytes) {
            size_t n = std::min<size_t>(count - done, file->blockBytes - static_cast<size_t>(into));
            std::memcpy(out + done, file->block.get() + into, n);
            done += n;
            file->position += static_cast<off_t>(n);
            continue;
        }
        if (!Refill(*file)) return done > 0 ? static_cast<int>(done) : -1;
        if (file->stream) return static_cast<int>(done + ::read(fd, out + done, count - done));
        if (file->blockBytes == 0) break;  // the end of the file
    }
    return static_cast<int>(done);
}

long DosSeek(int fd, long offset, int whence) {
    BufferedFile* file = Find(fd);
    if (!file || file->stream) return static_cast<long>(::lseek(fd, offset, whence));
    off_t base = 0;
    if (whence == SEEK_CUR) {
        base = file->position;
    } else if (whence == SEEK_END) {
        struct stat info;
        if (::fstat(fd, &info) != 0) return -1;
        base = info.st_size;
    } else if (whence != SEEK_SET) {
        errno = EINVAL;
        return -1;
    }
    if (offset < 0 && base < -offset) {
        errno = EINVAL;
        return -1;
    }
    file->position = base + offset;
    return static_cast<long>(file->position);
}

int DosClose(int fd) {
    if (BufferedFile* file = Find(fd)) *file = BufferedFile{};
    return ::close(fd);
}
