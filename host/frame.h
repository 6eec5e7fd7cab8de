// The mode 13h frame as host pixels: palette indices through the DAC into
// 32-bit pixels, the conversion the window runs at every frame it draws.
#pragma once

#include <cstdint>

#include "capture.h"

namespace host {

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
