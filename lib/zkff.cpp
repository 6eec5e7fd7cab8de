// 8-bit uncompressed BMP files: palette, size and pixels.
#include "zarnik.h"
#include "dosrt.h"
#include "platform.h"

static const WORD kFileHeaderSize = 14;
static const WORD kInfoHeaderSize = 40;
static const WORD kPaletteEntries = 256;
static const WORD kSignature = 0x4D42;  // "BM"
static const WORD kMaxWidth = 1000;     // the row buffer holds the widest stored row, 999 padded to 1000
static const DWORD kMaxHeight = 32767;
static const DWORD kMaxHeaderSize = 0xFFFF;
static const DWORD kMaxPictureBytes = 0xFFFF;  // a picture is one block of at most 64 KB

enum { kOk = 0, kCannotOpen = 1, kBadRead = 2, kUnsupported = 3 };

static BYTE libRowBuffer[kMaxWidth];

// The fields of the two headers that the reader uses.
typedef struct _BMPHEADER {
    DWORD DataOffset;
    DWORD HeaderSize;
    DWORD Width;
    DWORD Height;
    WORD BitsPerPixel;
    DWORD Compression;
} BMPHEADER;

static WORD GetWord(const BYTE* pBytes) { return (WORD)(pBytes[0] | ((WORD)pBytes[1] << 8)); }

static DWORD GetDword(const BYTE* pBytes) { return (DWORD)GetWord(pBytes) | ((DWORD)GetWord(pBytes + 2) << 16); }

// A read counts only when it delivers every byte asked for: a file that
// ends early is as damaged as one that reports an error.
static BOOL ReadAll(int file, void* pDest, WORD count) {
    int got = (int)read(file, pDest, count);
    return got >= 0 && (WORD)got == count;
}

static BOOL CloseWith(int file, BOOL result) {
    close(file);
    return result;
}

// Where files can be FIFOs, one with no writer would hold a plain open
// until a writer comes: the open does not wait, the reads do (and a FIFO
// with no writer reads as empty).
static int OpenForReading(PCSTR fileName) {
#ifdef O_NONBLOCK
    int file = open(fileName, O_RDONLY | O_BINARY | O_NONBLOCK);
    if (file >= 0) fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK);
    return file;
#else
    return open(fileName, O_RDONLY | O_BINARY);
#endif
}

// Opens the file and reads and checks both headers. On 0 the file is open
// at offset 54; on any other result it is closed (or was never opened).
static BOOL OpenBMP(PCSTR fileName, int* pFile, BMPHEADER* pHeader) {
    int file = OpenForReading(fileName);
    if (file < 0) return kCannotOpen;

    BYTE fileHeader[kFileHeaderSize];
    if (!ReadAll(file, fileHeader, kFileHeaderSize)) return CloseWith(file, kBadRead);
    if (GetWord(fileHeader) != kSignature) return CloseWith(file, kBadRead);

    BYTE infoHeader[kInfoHeaderSize];
    if (!ReadAll(file, infoHeader, kInfoHeaderSize)) return CloseWith(file, kBadRead);
    pHeader->DataOffset = GetDword(fileHeader + 10);
    pHeader->HeaderSize = GetDword(infoHeader + 0);
    pHeader->Width = GetDword(infoHeader + 4);
    pHeader->Height = GetDword(infoHeader + 8);
    pHeader->BitsPerPixel = GetWord(infoHeader + 14);
    pHeader->Compression = GetDword(infoHeader + 16);
    if (pHeader->Compression != 0 || pHeader->BitsPerPixel != 8) return CloseWith(file, kUnsupported);

    *pFile = file;
    return kOk;
}

BOOL LoadBMPPal(PCSTR fileName, RGBPAL* pPal) {
    int file;
    BMPHEADER header;
    BOOL result = OpenBMP(fileName, &file, &header);
    if (result != kOk) return result;

    for (WORD i = 0; i < kPaletteEntries; i++) {
        BYTE entry[4];  // blue, green, red, reserved
        if (!ReadAll(file, entry, 4)) return CloseWith(file, kBadRead);
        pPal[i].Red = entry[2];
        pPal[i].Green = entry[1];
        pPal[i].Blue = entry[0];
    }
    return CloseWith(file, kOk);
}

// Negative heights (top-down files) read as unsigned land here too.
static BOOL HeightTooLarge(const BMPHEADER* pHeader) { return pHeader->Height > kMaxHeight; }

BOOL LoadBMPInfo(PCSTR fileName, PBITMAP pBmp) {
    int file;
    BMPHEADER header;
    BOOL result = OpenBMP(fileName, &file, &header);
    if (result != kOk) return result;
    if (HeightTooLarge(&header)) return CloseWith(file, kUnsupported);

    pBmp->Width = (UINT)(header.Width & 0xFFFF);
    pBmp->Height = (UINT)(header.Height & 0xFFFF);
    return CloseWith(file, kOk);
}

static BOOL PixelsUnsupported(const BMPHEADER* pHeader) {
    if (pHeader->HeaderSize >= kMaxHeaderSize) return TRUE;
    if (pHeader->Width >= kMaxWidth) return TRUE;
    if (HeightTooLarge(pHeader)) return TRUE;
    return pHeader->Width * pHeader->Height > kMaxPictureBytes;
}

BOOL LoadBMPData(PCSTR fileName, PBITMAP pBmp) {
    int file;
    BMPHEADER header;
    BOOL result = OpenBMP(fileName, &file, &header);
    if (result != kOk) return result;

    // A seek that fails would leave the file at offset 54 and the rows
    // would come from the palette: it fails like a read.
    BOOL seekFailed = lseek(file, (long)header.DataOffset, SEEK_SET) != (long)header.DataOffset;
    if (PixelsUnsupported(&header)) return CloseWith(file, kUnsupported);
    if (seekFailed) return CloseWith(file, kBadRead);

    // Both fit 16 bits now: width < 1000, width x height <= 65535.
    WORD width = (WORD)header.Width;
    WORD height = (WORD)header.Height;
    WORD storedRow = (WORD)((width + 3) & ~3);
    WORD rowOffset = height > 0 ? (WORD)((WORD)(height - 1) * width) : 0;
    for (WORD row = 0; row < height; row++) {
        if (!ReadAll(file, libRowBuffer, storedRow)) return CloseWith(file, kBadRead);
        FarCopy(pBmp->Buffer + rowOffset, (PCSTR)libRowBuffer, width);
        rowOffset = (WORD)(rowOffset - width);
    }
    return CloseWith(file, kOk);
}
