// Colour and monochrome bitmap blitters into the virtual screen.
//
// Every blitter first cuts the bitmap down to the part that lies on the
// 320x200 screen and then walks only that part, row by row. A bitmap that
// lies wholly inside the screen is drawn exactly as by a walk over every
// source pixel with a test per pixel; one that sticks out never makes a
// blitter read outside its Width x Height source bytes or write outside
// the 64000 bytes of the screen, whichever routine draws it.
#include "zarnik.h"
#include "platform.h"

static const UINT kScreenWidth = 320;
static const UINT kScreenHeight = 200;

// The part of a bitmap that lands on the screen: the first source column
// and row drawn, the screen column and row they go to, and how many
// columns and rows are drawn. Columns are pixels.
typedef struct _VISIBLEPART {
    UINT SrcCol;
    UINT SrcRow;
    UINT ScrCol;
    UINT ScrRow;
    UINT Cols;
    UINT Rows;
} VISIBLEPART;

// Cuts a run of `length` pixels that starts at screen coordinate `pos` to
// the screen's [0, limit). Returns FALSE when nothing of it is on screen.
static BOOL ClipSpan(INT16 pos, DWORD length, UINT limit, UINT* pSkip, UINT* pStart, UINT* pCount) {
    UINT skip = 0;
    UINT start = (UINT)pos;
    if (pos < 0) {
        skip = (UINT)0 - (UINT)pos;  // exact even for -32768
        start = 0;
    }
    if (start >= limit || length <= skip) return FALSE;
    DWORD rest = length - skip;
    UINT room = limit - start;
    *pSkip = skip;
    *pStart = start;
    *pCount = rest < room ? (UINT)rest : room;
    return TRUE;
}

static BOOL ClipToScreen(DWORD widthPixels, UINT height, PBMPOUTINFO pBmpOut, VISIBLEPART* pPart) {
    return ClipSpan(pBmpOut->PosX, widthPixels, kScreenWidth, &pPart->SrcCol, &pPart->ScrCol, &pPart->Cols) &&
           ClipSpan(pBmpOut->PosY, height, kScreenHeight, &pPart->SrcRow, &pPart->ScrRow, &pPart->Rows);
}

static PSTR ScreenAt(UINT col, UINT row) { return libVirScreen + row * kScreenWidth + col; }

// ---- colour bitmaps ----

static void CopyOpaque(PBITMAP pBmp, const VISIBLEPART* pPart) {
    PCSTR pSrc = pBmp->Buffer + (DWORD)pPart->SrcRow * pBmp->Width + pPart->SrcCol;
    PSTR pDst = ScreenAt(pPart->ScrCol, pPart->ScrRow);
    if (pPart->Cols == kScreenWidth && pBmp->Width == kScreenWidth) {
        // Whole screen rows of a screen-wide bitmap: one contiguous block.
        FarCopy(pDst, pSrc, pPart->Rows * kScreenWidth);
        return;
    }
    for (UINT row = 0; row < pPart->Rows; row++) {
        FarCopy(pDst, pSrc, pPart->Cols);
        pSrc += pBmp->Width;
        pDst += kScreenWidth;
    }
}

static void CopyTransparent(PBITMAP pBmp, const VISIBLEPART* pPart) {
    PCSTR pSrc = pBmp->Buffer + (DWORD)pPart->SrcRow * pBmp->Width + pPart->SrcCol;
    PSTR pDst = ScreenAt(pPart->ScrCol, pPart->ScrRow);
    if (pPart->Cols == kScreenWidth && pBmp->Width == kScreenWidth) {
        FarCopyNonZero(pDst, pSrc, pPart->Rows * kScreenWidth);
        return;
    }
    FarCopyNonZeroRows(pDst, kScreenWidth, pSrc, pBmp->Width, pPart->Cols, pPart->Rows);
}

// The unclipped pair is cut to the screen as well: a bitmap inside the
// screen comes out the same, one that is not cannot corrupt memory.
void VgaBitmap(PBITMAP pBmp, PBMPOUTINFO pBmpOut) { VgaBitmapBounds(pBmp, pBmpOut); }

void VgaC_Bitmap(PBITMAP pBmp, PBMPOUTINFO pBmpOut) { VgaC_BitmapBounds(pBmp, pBmpOut); }

void VgaBitmapBounds(PBITMAP pBmp, PBMPOUTINFO pBmpOut) {
    VISIBLEPART part;
    if (ClipToScreen(pBmp->Width, pBmp->Height, pBmpOut, &part)) CopyOpaque(pBmp, &part);
}

void VgaC_BitmapBounds(PBITMAP pBmp, PBMPOUTINFO pBmpOut) {
    VISIBLEPART part;
    if (ClipToScreen(pBmp->Width, pBmp->Height, pBmpOut, &part)) CopyTransparent(pBmp, &part);
}

// ---- monochrome bitmaps: bit 7 of a byte is its leftmost pixel ----

enum MONOOP { MONO_SET, MONO_OR, MONO_XOR, MONO_AND };

// For each byte of bits, the pixels of its eight bits as byte masks (0xFF
// where the bit is set), pixel 0 (bit 7) in the lowest byte: the low double
// word holds pixels 0-3, the high one 4-7, in the order of x86 memory.
typedef struct _BITMASKS {
    DWORD Low[256];
    DWORD High[256];
} BITMASKS;

static constexpr BITMASKS MakeBitMasks() {
    BITMASKS masks = {};
    for (UINT bits = 0; bits < 256; bits++) {
        for (UINT pixel = 0; pixel < 4; pixel++) {
            if (bits & (0x80 >> pixel)) masks.Low[bits] |= (DWORD)0xFF << (8 * pixel);
            if (bits & (0x08 >> pixel)) masks.High[bits] |= (DWORD)0xFF << (8 * pixel);
        }
    }
    return masks;
}

static constexpr BITMASKS kBitMasks = MakeBitMasks();

// Four pixels take the colour where the mask has 0xFF, by the operation.
template <MONOOP Op>
static DWORD Combine(DWORD pixels, DWORD colors, DWORD mask) {
    if (Op == MONO_SET) return (pixels & ~mask) | (colors & mask);
    if (Op == MONO_OR) return pixels | (colors & mask);
    if (Op == MONO_XOR) return pixels ^ (colors & mask);
    return pixels & (colors | ~mask);
}

// One row of the visible part: `count` pixels from source pixel `firstCol`.
// The walk works on near copies of the screen row and of the source bytes
// the row's pixels use, eight pixels to a byte of bits: the far memory is
// met by three block moves a row rather than by an access per pixel.
template <MONOOP Op>
static void DrawMonoRow(PSTR pDst, PCSTR pRow, UINT firstCol, UINT count, BYTE color) {
    DWORD pixels[kScreenWidth / 4 + 2];
    BYTE source[kScreenWidth / 8 + 2];
    UINT firstByte = firstCol >> 3;
    UINT sourceBytes = (UINT)(((firstCol + count - 1) >> 3) - firstByte + 1);
    UINT shift = firstCol & 7;
    FarCopy((PSTR)(char*)pixels, pDst, (WORD)count);
    FarCopy((PSTR)(char*)source, pRow + firstByte, (WORD)sourceBytes);
    source[sourceBytes] = 0;
    DWORD colors = color * 0x01010101u;
    UINT groups = (count + 7) / 8;
    for (UINT g = 0; g < groups; g++) {
        BYTE bits = (BYTE)(source[g] << shift | source[g + 1] >> (8 - shift));
        if (g == groups - 1 && (count & 7)) bits &= (BYTE)(0xFF << (8 - (count & 7)));
        pixels[2 * g] = Combine<Op>(pixels[2 * g], colors, kBitMasks.Low[bits]);
        pixels[2 * g + 1] = Combine<Op>(pixels[2 * g + 1], colors, kBitMasks.High[bits]);
    }
    FarCopy(pDst, (PCSTR)(const char*)pixels, (WORD)count);
}

template <MONOOP Op>
static void DrawMono(PBITMAP pBmp, PBMPOUTINFO pBmpOut, BYTE color) {
    VISIBLEPART part;
    if (!ClipToScreen((DWORD)pBmp->Width * 8, pBmp->Height, pBmpOut, &part)) return;
    PCSTR pRow = pBmp->Buffer + (DWORD)part.SrcRow * pBmp->Width;
    PSTR pDst = ScreenAt(part.ScrCol, part.ScrRow);
    for (UINT row = 0; row < part.Rows; row++) {
        DrawMonoRow<Op>(pDst, pRow, part.SrcCol, part.Cols, color);
        pRow += pBmp->Width;
        pDst += kScreenWidth;
    }
}

void MonoBitmap(PBITMAP pBmp, PBMPOUTINFO pBmpOut, BYTE Color) { DrawMono<MONO_SET>(pBmp, pBmpOut, Color); }

void MonoBitmapOr(PBITMAP pBmp, PBMPOUTINFO pBmpOut, BYTE Color) { DrawMono<MONO_OR>(pBmp, pBmpOut, Color); }

void MonoBitmapXor(PBITMAP pBmp, PBMPOUTINFO pBmpOut, BYTE Color) { DrawMono<MONO_XOR>(pBmp, pBmpOut, Color); }

void MonoBitmapAnd(PBITMAP pBmp, PBMPOUTINFO pBmpOut, BYTE Color) { DrawMono<MONO_AND>(pBmp, pBmpOut, Color); }
