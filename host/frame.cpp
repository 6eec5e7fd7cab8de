#include "frame.h"

namespace host {

namespace {

// Each colour written `Scale` times over; with the factor known the
// compiler writes a pixel's copies as one vector store.
template <int Scale>
void Widen(const uint8_t* indices, const uint32_t colours[256], uint32_t* out) {
    for (int x = 0; x < 320; x++, out += Scale) {
        uint32_t colour = colours[indices[x]];
        for (int k = 0; k < Scale; k++) out[k] = colour;
    }
}

}  // namespace

void ScaleRow(const uint8_t* indices, const uint32_t colours[256], uint32_t* out, int scale) {
    switch (scale) {
    case 1: Widen<1>(indices, colours, out); return;
    case 2: Widen<2>(indices, colours, out); return;
    case 3: Widen<3>(indices, colours, out); return;
    case 4: Widen<4>(indices, colours, out); return;
    case 8: Widen<8>(indices, colours, out); return;
    default:
        for (int x = 0; x < 320; x++) {
            uint32_t colour = colours[indices[x]];
            for (int k = 0; k < scale; k++) *out++ = colour;
        }
    }
}

}  // namespace host
