// Display mode, palette, vertical retrace and the virtual screen.
#include "zarnik.h"
#include "platform.h"

// Switches video modes through the BIOS, loads the palette through the DAC ports and copies the
// virtual screen to video memory. The mode last set decides how many palette entries are loaded,
// and libVirScreen is video memory itself until SetVirScreen points it elsewhere.
BYTE libDisplayMode = 0;
PSTR libVirScreen = RealPtr(0xA000, 0);

static const WORD kVideoBios = 0x10;
static const WORD kDacWriteIndex = 0x3C8;
static const WORD kDacData = 0x3C9;
static const WORD kInputStatus = 0x3DA;
static const BYTE kRetraceBit = 0x08;

void SetDisplayMode(BYTE mode) {
    libDisplayMode = mode;
    CPUREGS regs = {};
    if (mode == 0) {
        regs.ax = 0x0003;
    } else if (mode == 1) {
        regs.ax = 0x0013;
    } else {
        return;
    }
    CallInterrupt(kVideoBios, &regs);
}

void SetDisplayPal(const RGBPAL* pPal) {
    WORD count;
    if (libDisplayMode == 0) {
        count = 16 * 3;
    } else if (libDisplayMode == 1) {
        count = 256 * 3;
    } else {
        return;
    }
    WaitDisplayVrt();
    outportb(kDacWriteIndex, 0);
    const BYTE* components = (const BYTE*)pPal;  // Red, Green, Blue of entry 0, then entry 1...
    // The DAC takes 6-bit components, so 255 becomes 63, and it moves on to the next entry by
    // itself after three writes.
    for (WORD i = 0; i < count; i++) outportb(kDacData, components[i] >> 2);
}

// Returns at once when a retrace is already under way.
void WaitDisplayVrt(void) {
    while (!(inportb(kInputStatus) & kRetraceBit)) {
    }
}

BOOL GetDisplayVrt(void) { return inportb(kInputStatus) & kRetraceBit; }

void SetVirScreen(PSTR pBlock) { libVirScreen = pBlock; }

void ClearScreen(BYTE color) { FarFillWords(libVirScreen, (WORD)(color | (color << 8)), 32000); }

void CopyVirToScr_WDV(void) {
    WaitDisplayVrt();
    FarCopyWords(RealPtr(0xA000, 0), libVirScreen, 32000);
}

void CopyVirToScr(void) { CopyVirToScr_WDV(); }
