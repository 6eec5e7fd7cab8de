// The identity matrix, the sine and cosine tables, and scaled bitmap drawing.
#include "zarnik.h"
#include "platform.h"
#include "dosrt.h"

float* SinBuff = 0;
float* CosBuff = 0;

static const UINT kScreenWidth = 320;
static const UINT kScreenHeight = 200;
static const UINT kTableSize = 511;

void InitMatrix(PMATRIX pMatrix) {
    pMatrix->_00 = 0.0f, pMatrix->_01 = 0.0f, pMatrix->_02 = 0.0f, pMatrix->_03 = 0.0f;
    pMatrix->_10 = 0.0f, pMatrix->_11 = 0.0f, pMatrix->_12 = 0.0f, pMatrix->_13 = 0.0f;
    pMatrix->_20 = 0.0f, pMatrix->_21 = 0.0f, pMatrix->_22 = 0.0f, pMatrix->_23 = 0.0f;
    pMatrix->_30 = 0.0f, pMatrix->_31 = 0.0f, pMatrix->_32 = 0.0f, pMatrix->_33 = 0.0f;
    pMatrix->_33 = 1.0f;
    pMatrix->_22 = 1.0f;
    pMatrix->_11 = 1.0f;
    pMatrix->_00 = 1.0f;
}

// Degrees to radians with pi taken as the double 3.14 and a float divisor,
// so the tables drift from the true values as the index grows.
void InitSinCos(void) {
    const double kPi = 3.14;
    const float kHalfTurn = 180.0f;
    for (UINT Counter = 0; Counter < kTableSize; Counter++) {
        SinBuff[Counter] = (float)sin(Counter * kPi / kHalfTurn);
        CosBuff[Counter] = (float)cos(Counter * kPi / kHalfTurn);
    }
}

// Source bytes at the columns of the table, eight destination bytes to a
// store (packed low byte first, the order of x86 memory). On DOS the
// platform's gather loads the two segments once for the row.
static void GatherRow(PSTR dst, PCBYTE src, const UINT* sourceX, UINT count) {
#ifdef ZARNIK_DOS
    FarGather(dst, src, sourceX, (WORD)count);
#else
    UINT k = 0;
    for (; k + 8 <= count; k += 8) {
        DWORD words[2];
        words[0] = src[sourceX[k]] | (DWORD)src[sourceX[k + 1]] << 8 | (DWORD)src[sourceX[k + 2]] << 16 |
                   (DWORD)src[sourceX[k + 3]] << 24;
        words[1] = src[sourceX[k + 4]] | (DWORD)src[sourceX[k + 5]] << 8 | (DWORD)src[sourceX[k + 6]] << 16 |
                   (DWORD)src[sourceX[k + 7]] << 24;
        FarCopy(dst + k, (PCSTR)words, 8);
    }
    for (; k < count; k++) dst[k] = (char)src[sourceX[k]];
#endif
}

#if defined(__GNUC__) && defined(__x86_64__)
#include <tmmintrin.h>
#define ZK_SHUFFLE_ROWS 1

// On x86-64 hosts with SSSE3, sixteen destination columns whose source
// columns lie within 32 bytes are one pair of loads and byte shuffles.
// That holds for every block when the picture is enlarged or shrunk by up
// to about half; other scales take the plain gather. A row whose width is
// not a multiple of 16 ends with a block that overlaps the one before it.
typedef struct _SHUFFLEPLAN {
    UINT Blocks;
    UINT Reach;  // source bytes from the row's start that the loads touch
    UINT Start[kScreenWidth / 16 + 1];  // first destination column of each block
    UINT Base[kScreenWidth / 16 + 1];   // and its first source column
    BYTE Low[kScreenWidth / 16 + 1][16];   // shuffle of the first 16 bytes, 0x80: take none
    BYTE High[kScreenWidth / 16 + 1][16];  // of the next 16
} SHUFFLEPLAN, *PSHUFFLEPLAN;

static BOOL PlanShuffle(const UINT* sourceX, UINT count, PSHUFFLEPLAN pPlan) {
    if (count < 16 || !__builtin_cpu_supports("ssse3")) return FALSE;
    pPlan->Blocks = (UINT)((count + 15) / 16);
    for (UINT j = 0; j < pPlan->Blocks; j++) {
        UINT start = (UINT)(j * 16 + 16 <= count ? j * 16 : count - 16);
        UINT base = sourceX[start];
        for (UINT i = 0; i < 16; i++) {
            UINT offset = (UINT)(sourceX[start + i] - base);
            if (offset >= 32) return FALSE;
            pPlan->Low[j][i] = (BYTE)(offset < 16 ? offset : 0x80);
            pPlan->High[j][i] = (BYTE)(offset >= 16 ? offset - 16 : 0x80);
        }
        pPlan->Start[j] = start;
        pPlan->Base[j] = base;
    }
    pPlan->Reach = (UINT)(pPlan->Base[pPlan->Blocks - 1] + 32);
    return TRUE;
}

__attribute__((target("ssse3"))) static void ShuffleRow(PSTR dst, const BYTE* src, const SHUFFLEPLAN* pPlan) {
    for (UINT j = 0; j < pPlan->Blocks; j++) {
        const BYTE* from = src + pPlan->Base[j];
        __m128i low = _mm_loadu_si128((const __m128i*)from);
        __m128i high = _mm_loadu_si128((const __m128i*)(from + 16));
        __m128i bytes = _mm_or_si128(_mm_shuffle_epi8(low, _mm_loadu_si128((const __m128i*)pPlan->Low[j])),
                                     _mm_shuffle_epi8(high, _mm_loadu_si128((const __m128i*)pPlan->High[j])));
        _mm_storeu_si128((__m128i*)(dst + pPlan->Start[j]), bytes);
    }
}
#endif

// Each destination pixel reads the source pixel at the truncated fixed-point
// position (6 fraction bits), the step added before use. A row ends at the
// screen's right edge or at the first column past the bitmap's right edge;
// the call ends at the first row past its bottom edge.
//
// Every row meets the same columns, so the source columns of the row are
// found once per call, in the same 16-bit arithmetic; the rows then only
// gather through that table, and a row that reads the same source row as the
// one above it is a copy of it.
void VgaScaleBitmap(PRECT pRect, PBITMAP pBmp) {
    UINT columns = (UINT)(pRect->Right - pRect->Left);
    if (columns == 0) return;
    UINT rows = (UINT)(pRect->Bottom - pRect->Top);
    if (rows == 0) return;
    UINT width = pBmp->Width;
    UINT height = pBmp->Height;
    UINT K_X = (UINT)((UINT)(width * 64) / columns);
    UINT K_Y = (UINT)((UINT)(height * 64) / rows);

    UINT sourceX[kScreenWidth];
    UINT count = 0;
    UINT X_Param = 0;
    for (UINT CounterX = pRect->Left; CounterX < pRect->Right && CounterX < kScreenWidth; CounterX++) {
        X_Param = (UINT)(X_Param + K_X);
        UINT X1_Param = (UINT)(X_Param >> 6);
        if (X1_Param >= width) break;
        sourceX[count++] = X1_Param;
    }
    // With no column to draw, every row ends before it reaches the test
    // that would end the call: nothing is drawn.
    if (count == 0) return;

    PSTR screen = libVirScreen;
    PCSTR buffer = pBmp->Buffer;
    UINT lastX = sourceX[count - 1];
#ifdef ZK_SHUFFLE_ROWS
    SHUFFLEPLAN plan;
    BOOL shuffle = PlanShuffle(sourceX, count, &plan);
    DWORD bufferBytes = (DWORD)width * height;  // the loads stay inside the picture
    if (bufferBytes > 0x10000) bufferBytes = 0x10000;
#endif
    PSTR previous = 0;
    UINT previousY1 = 0;
    UINT Y_Param = 0;
    // Rows from the screen's bottom edge on are all skipped: the loop stops there.
    for (UINT CounterY = pRect->Top; CounterY < pRect->Bottom && CounterY < kScreenHeight; CounterY++) {
        Y_Param = (UINT)(Y_Param + K_Y);
        UINT Y1_Param = (UINT)(Y_Param >> 6);
        if (Y1_Param >= height) return;
        PSTR dst = screen + (UINT)(CounterY * kScreenWidth) + pRect->Left;
        if (previous != 0 && Y1_Param == previousY1) {
            FarCopy(dst, previous, count);
        } else {
            UINT rowStart = (UINT)(Y1_Param * width);
            PCBYTE src = (PCBYTE)buffer + rowStart;
#ifdef ZK_SHUFFLE_ROWS
            if (shuffle && (DWORD)rowStart + plan.Reach <= bufferBytes) {
                ShuffleRow(dst, src, &plan);
            } else
#endif
            if ((DWORD)rowStart + lastX <= 0xFFFF) {
                GatherRow(dst, src, sourceX, count);
            } else {
                // The 16-bit source index wraps inside this row.
                for (UINT k = 0; k < count; k++) dst[k] = buffer[(UINT)(rowStart + sourceX[k])];
            }
        }
        previous = dst;
        previousY1 = Y1_Param;
    }
}
