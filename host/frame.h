// The mode 13h frame as host pixels: palette indices through the DAC into
// 32-bit pixels, the conversion the window runs at every frame it draws.
#pragma once

#include <cstdint>

#include "capture.h"
#include "mouse.h"

namespace host {

// The INT 33h driver's pointer over a 320x200 frame of palette indices,
// as the screen shows it: its screen mask ANDed with and its cursor mask
// XORed into each index it covers.
inline void DrawPointer(const pc::Mouse& mouse, uint8_t* frame) {
    if (!mouse.pointerVisible()) return;
    const uint16_t* masks = mouse.pointerMasks();
    int left = mouse.pointerX() / 2 - mouse.hotSpotX();
    int top = mouse.pointerY() - mouse.hotSpotY();
    for (int r = 0; r < 16; r++) {
        int y = top + r;
        if (y < 0 || y >= 200) continue;
        for (int c = 0; c < 16; c++) {
            int x = left + c;
            if (x < 0 || x >= 320) continue;
            uint16_t bit = static_cast<uint16_t>(0x8000 >> c);
            uint8_t& index = frame[y * 320 + x];
            if (!(masks[r] & bit)) index = 0;
            if (masks[16 + r] & bit) index ^= 0xFF;
        }
    }
}

// The 256 DAC entries as ARGB8888 colours.
inline void DacColours(const uint8_t* dac, uint32_t colours[256]) {
    for (int i = 0; i < 256; i++) {
        colours[i] = 0xFF000000u | uint32_t(DacTo8(dac[i * 3])) << 16 | uint32_t(DacTo8(dac[i * 3 + 1])) << 8 |
                     DacTo8(dac[i * 3 + 2]);
    }
}

// 320x200 indices into rows of ARGB pixels `pitch` bytes apart.
inline void FrameToArgb(const uint8_t* frame, const uint32_t colours[256], void* target, int pitch) {
    for (int y = 0; y < 200; y++) {
        uint32_t* out = reinterpret_cast<uint32_t*>(static_cast<char*>(target) + y * pitch);
        const uint8_t* in = frame + y * 320;
        for (int x = 0; x < 320; x++) out[x] = colours[in[x]];
    }
}

// One row of 320 indices as 320 x `scale` pixels, each index's colour
// `scale` times over.
void ScaleRow(const uint8_t* indices, const uint32_t colours[256], uint32_t* out, int scale);

}  // namespace host
