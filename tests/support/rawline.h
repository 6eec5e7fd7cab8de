// Test support: the far end of a serial line's pty, or any terminal
// device, opened as a peer program opens it: raw, no echo, no line
// discipline.
#pragma once

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

// `path` opened read-write in raw mode, with `flags` besides; -1 if it
// cannot be opened or is no terminal whose mode can be set.
inline int OpenRawLine(const std::string& path, int flags = O_NONBLOCK) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | flags);
    if (fd < 0) return -1;
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        ::close(fd);
        return -1;
    }
    ::cfmakeraw(&tio);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
