// The scaled drawing of a picture into a rectangle of a 320x200 screen,
// exactly as its steps read, in 16-bit unsigned arithmetic.
#pragma once

#include <cstdint>

#include "zarnik.h"

// Picks each target pixel's source by nearest lower position, stepping in 1/64ths of a source
// pixel: 200 columns into 320 give a step of 200 * 64 / 320 = 40. The step is added before
// sampling, so at equal sizes (step 64) the first column shows source column 1 and the last stays
// unpainted. Passing the source's width ends the row, passing its height the whole drawing. Sizes
// from 1024 up wrap in the multiplication by 64.
inline void ModelScale(const RECT& rect, uint16_t width, uint16_t height, const uint8_t* pixels, uint8_t* screen) {
    if (uint16_t(rect.Right - rect.Left) == 0) return;
    if (uint16_t(rect.Bottom - rect.Top) == 0) return;
    uint16_t K_X = uint16_t(uint16_t(width * 64) / uint16_t(rect.Right - rect.Left));
    uint16_t K_Y = uint16_t(uint16_t(height * 64) / uint16_t(rect.Bottom - rect.Top));
    uint16_t Y_Param = 0;
    for (uint16_t CounterY = rect.Top; CounterY < rect.Bottom; CounterY++) {
        uint16_t X_Param = 0;
        Y_Param = uint16_t(Y_Param + K_Y);
        uint16_t Y1_Param = uint16_t(Y_Param >> 6);
        for (uint16_t CounterX = rect.Left; CounterX < rect.Right; CounterX++) {
            X_Param = uint16_t(X_Param + K_X);
            uint16_t X1_Param = uint16_t(X_Param >> 6);
            if (CounterX >= 320 || CounterY >= 200) break;
            if (X1_Param >= width) break;
            if (Y1_Param >= height) return;
            uint16_t from = uint16_t(uint16_t(Y1_Param * width) + X1_Param);
            screen[uint16_t(CounterY * 320) + CounterX] = pixels[from];
        }
    }
}
