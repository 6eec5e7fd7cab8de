// The serial line's path from the host side to the UART, on arbitrary
// input. What must hold: no crash and no access out of bounds; PARMRK
// marking undone the same however the reads split the stream, and the
// marking of any byte sequence with errors and breaks undone to exactly
// that sequence; the backlog never past its bound; and over a live pty,
// with peers that come and go (writers that write and leave at once, a
// peer that stays open, then closes), every byte written reaches the
// program's ring, in order, and nothing else.
// Input: byte 0 chooses the split of the PARMRK stream and its parity;
// then operations [op] [length] [length bytes]: op % 3 is 0 for a writer
// that opens, writes and closes, 1 for the staying peer writing (opening
// first when it is not there), 2 for the staying peer closing.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "comdriver.h"
#include "machine.h"
#include "serial.h"
#include "terminalmodel.h"
#include "zarnik.h"

namespace {

using fuzz::Check;
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxLiveBytes = 2048;  // a fifth of a second at 115200 baud

// PARMRK as the tty layer writes it: 0xFF doubled, an error as FF 00 c, a
// break as FF 00 00.
std::vector<uint8_t> Mark(const std::vector<uint16_t>& entries) {
    std::vector<uint8_t> out;
    for (uint16_t e : entries) {
        uint8_t value = e & 0xFF, errors = e >> 8;
        if (errors & pc::kLineBreak) {
            out.insert(out.end(), {0xFF, 0x00, 0x00});
        } else if (errors) {
            out.insert(out.end(), {0xFF, 0x00, value});
        } else if (value == 0xFF) {
            out.insert(out.end(), {0xFF, 0xFF});
        } else {
            out.push_back(value);
        }
    }
    return out;
}

void CheckParmrk(const uint8_t* data, size_t size) {
    if (size == 0) return;
    bool parity = data[0] & 0x80;
    size_t split = size > 1 ? data[0] % size : 0;
    // Any stream decodes the same whole as in two reads.
    host::ParmrkDecoder whole, parts;
    std::deque<uint16_t> a, b;
    whole.feed(data, size, parity, a);
    parts.feed(data, split, parity, b);
    parts.feed(data + split, size - split, parity, b);
    Check(a == b, "the split of the reads changed what was decoded");
    // A marked sequence decodes to itself.
    std::vector<uint16_t> entries;
    uint8_t error = parity ? pc::kLineParityError : pc::kLineFramingError;
    for (size_t i = 0; i + 1 < size; i += 2) {
        switch (data[i + 1] & 3) {
        case 0: entries.push_back(data[i]); break;
        case 1: entries.push_back(0xFF); break;
        case 2: entries.push_back(static_cast<uint16_t>(error << 8 | (data[i] ? data[i] : 1))); break;
        default: entries.push_back(pc::kLineBreak << 8); break;
        }
    }
    std::vector<uint8_t> marked = Mark(entries);
    host::ParmrkDecoder decoder;
    std::deque<uint16_t> decoded;
    decoder.feed(marked.data(), marked.size(), parity, decoded);
    Check(std::vector<uint16_t>(decoded.begin(), decoded.end()) == entries, "a marked sequence decodes to another");
    // The backlog takes it whole and hands the UART only what it has room for.
    host::LineBacklog backlog;
    size_t limit = host::LineBacklog::limitFor(12);
    Check(backlog.room(limit) == limit, "an empty backlog has no room");
    backlog.take(marked.data(), std::min(marked.size(), limit), true, parity);
    Check(backlog.size() <= limit, "the backlog is past its bound");
}

BYTE ring[4096];

struct LiveLine {
    std::unique_ptr<host::SerialLine> line;
    WORD readPos = 0;

    LiveLine() {
        pc::Config config;
        config.virtualTime = false;
        pc::machine.reset(config);
        ResetComDriver();
        pc::machine.enableAsyncInterrupts();
        host::LineSetting setting;
        std::string error;
        host::ParseLineSetting("pty", setting, error);
        line = std::make_unique<host::SerialLine>(pc::machine, 0, setting);
        Check(line->open(error), "the pty line does not open");
        line->start();
        ComSetRecvBuffer(ring, sizeof ring);
        Check(ComOpenInt(0, 1, 3), "COM1 does not open");
        readPos = ComGetRecvCount();
    }

    // What reaches the ring until `count` bytes came or none for a while.
    std::vector<uint8_t> receive(size_t count) {
        std::vector<uint8_t> in;
        for (auto last = Clock::now(); in.size() <= count && Clock::now() - last < std::chrono::milliseconds(400);) {
            WORD writePos = ComGetRecvCount();
            if (writePos != readPos) last = Clock::now();
            for (; readPos != writePos; readPos = (readPos + 1) & 0xFFF) in.push_back(ring[readPos]);
            // Nothing more may come: look once more after a while.
            if (in.size() == count && Clock::now() - last > std::chrono::milliseconds(50)) break;
            usleep(500);
        }
        return in;
    }
};

int OpenPeer(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY);
    return fd;
}

void WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0) return;
        data += n;
        size -= n;
    }
}

void CheckLive(const uint8_t* data, size_t size) {
    static LiveLine live;
    const std::string& path = live.line->ptyPath();
    std::vector<uint8_t> sent;
    int staying = -1;
    for (size_t i = 1; i + 1 < size;) {
        uint8_t op = data[i] % 3;
        size_t length = std::min<size_t>(data[i + 1], size - i - 2);
        const uint8_t* bytes = data + i + 2;
        i += 2 + length;
        if (sent.size() + length > kMaxLiveBytes) break;
        if (op == 0) {
            int fd = OpenPeer(path);
            Check(fd >= 0, "the pty cannot be opened");
            WriteAll(fd, bytes, length);
            ::close(fd);
        } else if (op == 1) {
            if (staying < 0) staying = OpenPeer(path);
            Check(staying >= 0, "the pty cannot be opened");
            WriteAll(staying, bytes, length);
        } else {
            if (staying >= 0) ::close(staying);
            staying = -1;
            continue;
        }
        sent.insert(sent.end(), bytes, bytes + length);
    }
    std::vector<uint8_t> got = live.receive(sent.size());
    if (staying >= 0) ::close(staying);
    Check(got.size() >= sent.size(), "bytes a peer wrote did not reach the program");
    Check(got == sent, "the program received other bytes than the peers wrote");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckParmrk(data, size);
    CheckLive(data, size);
    return 0;
}
