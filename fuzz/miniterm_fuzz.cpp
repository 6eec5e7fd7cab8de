// miniterm's receive path on arbitrary line input: bytes, framing and
// parity errors and breaks from a peer on COM1 go through the UART, the
// driver's interrupt and the ring onto the text screen, which the terminal
// renderer then writes for the host terminal.
// Input: pairs of (byte, control); control 0xFF sends the byte with a
// framing error, 0xFE with a parity error, 0xFD sends a break instead,
// 0xFC types a key on the keyboard instead (a letter, a digit, Space or
// Enter, chosen by the byte), 0xFB sends the byte 512 times over (a few of
// them take the ring past its wrap at 4096), anything else is a plain byte
// after (control & 3) idle character times.
// The first line error ends the program; without one, a break is sent last.
// What must hold: no crash and no access out of bounds; miniterm returns;
// just before the error, every byte received so far is on the screen as
// the console puts it (cells the byte stream wrote hold its bytes, the
// cursor follows them); every typed key went out on the line as its
// character, in order; and the renderer's output for that screen and for
// the final one holds nothing but its own sequences and the glyphs.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cp866.h"
#include "machine.h"
#include "comdriver.h"
#include "keynames.h"
#include "machine_input.h"
#include "serialpeer.h"
#include "terminal_render.h"
#include "terminalmodel.h"
#include "zarnik.h"

int MinitermMain(int argc, char** argv);
extern BOOL lineError;
extern WORD readPos, writePos, lastKey;
extern BYTE* recvRing;

namespace {

using fuzz::Check;

const uint64_t kMs = 1000000;
const uint64_t kCharacterNs = 11 * 1000000000ull / 9600;  // 9600 baud 8N2: 1.146 ms

// The driver's and the program's globals as at program start.
void ResetGlobals() {
    ResetComDriver();
    lineError = FALSE;
    readPos = writePos = 0;
    lastKey = 0x20;
    recvRing = nullptr;
}

// The console's output of received bytes, as far as it is determined: -1
// where the model does not know a cell (the screen before, rows that
// scrolled in).
struct Console {
    int cells[25][80];
    int row = 1, column = 0;  // gotoxy(1, 2)
    Console() { std::memset(cells, -1, sizeof cells); }
    void LineFeed() {
        if (row < 24) {
            row++;
            return;
        }
        std::memmove(cells[0], cells[1], sizeof cells[0] * 24);
        std::memset(cells[24], -1, sizeof cells[24]);
    }
    void Put(uint8_t b) {
        switch (b) {
        case 7: return;
        case 8:
            if (column > 0) column--;
            return;
        case 10: LineFeed(); return;
        case 13: column = 0; return;
        default:
            cells[row][column] = b;
            if (++column == 80) column = 0, LineFeed();
        }
    }
};

struct Snapshot {
    bool taken = false;
    uint8_t page[4000];
    int column = 0, row = 0;
};

const uint8_t* TextPage() { return reinterpret_cast<const uint8_t*>(RealPtr(0xB800, 0)); }

void TakeSnapshot(Snapshot& s) {
    std::memcpy(s.page, TextPage(), sizeof s.page);
    uint16_t cursor = pc::machine.bios().word(0x50);
    s.column = cursor & 0xFF;
    s.row = cursor >> 8;
    s.taken = true;
}

// The page through the renderer into a model terminal of 80 x 25.
void CheckRendered(const uint8_t* page, int column, int row) {
    host::TextRenderer renderer;
    fuzz::Terminal terminal(80, 25);
    terminal.Apply(renderer.render(page, column, row));
    for (int i = 0; i < 2000; i++)
        Check(terminal.cells[i].glyph == cp866::GlyphUtf8(page[2 * i]), "the terminal shows another character");
}

// A key typed at `at` and released a character time later; returns the
// byte miniterm sends for it.
uint8_t TypeKey(uint8_t choice, uint64_t at) {
    static const char* const names[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K",     "L",    "M",
                                        "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X",     "Y",    "Z",
                                        "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "Space", "Enter"};
    size_t index = choice % (sizeof names / sizeof names[0]);
    host::Key key = *host::FindKey(names[index]);
    for (bool press : {true, false}) {
        pc::machine.schedule(press ? at : at + kCharacterNs,
                             [key, press] { host::SendKey(pc::machine.keyboard(), key, press); });
    }
    if (index < 26) return static_cast<uint8_t>('a' + index);
    if (index < 36) return static_cast<uint8_t>('0' + index - 26);
    return index == 36 ? ' ' : 13;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pc::machine.reset(pc::Config{});
    ResetGlobals();
    Snapshot snapshot;
    Console console;
    std::vector<uint8_t> typed, sent;
    {
        ScriptedPeer peer(0);
        peer.modem(0, pc::kModemCts | pc::kModemDsr | pc::kModemDcd);
        uint64_t at = 20 * kMs;  // after miniterm has drawn its screen
        bool ended = false;
        for (size_t i = 0; i + 1 < size && !ended; i += 2) {
            uint8_t value = data[i], control = data[i + 1];
            uint8_t errors = control == 0xFF   ? pc::kLineFramingError
                             : control == 0xFE ? pc::kLineParityError
                             : control == 0xFD ? pc::kLineBreak
                                               : 0;
            if (errors) {
                // A quiet line first, so that everything before is shown
                // when the screen is looked at.
                at += 10 * kCharacterNs;
                pc::machine.schedule(at - 5 * kCharacterNs, [&snapshot] { TakeSnapshot(snapshot); });
                peer.send(at, errors == pc::kLineBreak ? 0 : value, errors);
                ended = true;
                break;
            }
            if (control == 0xFC) {
                // Apart enough for the polled send of the one before.
                at += 3 * kCharacterNs;
                typed.push_back(TypeKey(value, at));
                at += 3 * kCharacterNs;
                continue;
            }
            int times = control == 0xFB ? 512 : 1;
            at += (control & 3) * kCharacterNs;
            for (int k = 0; k < times; k++) {
                peer.send(at, value);
                console.Put(value);
                at += kCharacterNs;
            }
        }
        if (!ended) {
            at += 10 * kCharacterNs;
            pc::machine.schedule(at - 5 * kCharacterNs, [&snapshot] { TakeSnapshot(snapshot); });
            peer.lineBreak(at);
        }

        char name[] = "miniterm", port[] = "1";
        char* argv[] = {name, port, nullptr};
        MinitermMain(2, argv);
        sent = peer.sentBytes();
    }

    Check(snapshot.taken, "miniterm ended before the line error");
    Check(sent == typed, "the typed keys did not go out on the line as their characters");
    for (int r = 0; r < 25; r++)
        for (int x = 0; x < 80; x++)
            if (console.cells[r][x] >= 0)
                Check(snapshot.page[(r * 80 + x) * 2] == console.cells[r][x], "a received byte is not on the screen");
    Check(snapshot.column == console.column && snapshot.row == console.row, "the cursor is not after the bytes");
    CheckRendered(snapshot.page, snapshot.column, snapshot.row);
    uint16_t cursor = pc::machine.bios().word(0x50);
    CheckRendered(TextPage(), cursor & 0xFF, cursor >> 8);
    return 0;
}
