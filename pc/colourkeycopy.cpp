// FarCopyNonZero and FarCopyNonZeroRows, the colour-key copy of the
// sprites and of the virtual screen, with SIMD builds picked by the CPU.
//
// Source bytes that are 0 keep the destination byte; every other byte
// replaces it. Counts are host-sized here (UINT is 16-bit).
// Whole vector blocks first, then the rest of the row in
// ever smaller pieces (8, 4, then single bytes), so that no store covers
// bytes another store of the same row wrote: a load of the destination
// that overlapped an earlier store would wait for it to retire.
#include <stdint.h>
#include <string.h>

#include "platform.h"

// Eight bytes at once in a general register: a byte's top bit is set in
// `nonZero` when the byte is not 0, then spread over the whole byte.
static inline void SelectWord(PSTR pDst, PCSTR pSrc) {
    uint64_t src, dst;
    memcpy(&src, pSrc, 8);
    memcpy(&dst, pDst, 8);
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full, high = 0x8080808080808080ull;
    uint64_t nonZero = (((src & low7) + low7) | src) & high;
    uint64_t keep = (nonZero >> 7) * 0xFF;
    dst = (src & keep) | (dst & ~keep);
    memcpy(pDst, &dst, 8);
}

static inline void SelectTail(PSTR pDst, PCSTR pSrc, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) SelectWord(pDst + i, pSrc + i);
    for (; i < count; i++) {
        if (pSrc[i] != 0) pDst[i] = pSrc[i];
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>

// SSE2 is part of every x86-64: 16 bytes a step, two steps unrolled.
static inline __m128i Select16(__m128i src, __m128i dst) {
    __m128i zero = _mm_cmpeq_epi8(src, _mm_setzero_si128());
    return _mm_or_si128(src, _mm_and_si128(zero, dst));
}

static inline void SelectBlock16(PSTR pDst, PCSTR pSrc) {
    __m128i src = _mm_loadu_si128((const __m128i*)pSrc);
    __m128i dst = _mm_loadu_si128((const __m128i*)pDst);
    _mm_storeu_si128((__m128i*)pDst, Select16(src, dst));
}

__attribute__((always_inline)) static inline void CopyNonZeroSse2(PSTR pDst, PCSTR pSrc, size_t count) {
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        __m128i src0 = _mm_loadu_si128((const __m128i*)(pSrc + i));
        __m128i src1 = _mm_loadu_si128((const __m128i*)(pSrc + i + 16));
        __m128i dst0 = _mm_loadu_si128((const __m128i*)(pDst + i));
        __m128i dst1 = _mm_loadu_si128((const __m128i*)(pDst + i + 16));
        _mm_storeu_si128((__m128i*)(pDst + i), Select16(src0, dst0));
        _mm_storeu_si128((__m128i*)(pDst + i + 16), Select16(src1, dst1));
    }
    if (i + 16 <= count) {
        SelectBlock16(pDst + i, pSrc + i);
        i += 16;
    }
    SelectTail(pDst + i, pSrc + i, count - i);
}

__attribute__((target("avx2"))) static inline __m256i Select32(__m256i src, __m256i dst) {
    __m256i zero = _mm256_cmpeq_epi8(src, _mm256_setzero_si256());
    return _mm256_or_si256(src, _mm256_and_si256(zero, dst));
}

// Both blocks of a step are loaded before either is stored: a load that
// follows a store to an address 4 KB away (the source row and the
// screen row often are) waits for the store otherwise.
__attribute__((target("avx2"), always_inline)) static inline void CopyNonZeroAvx2(PSTR pDst, PCSTR pSrc, size_t count) {
    size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        __m256i src0 = _mm256_loadu_si256((const __m256i*)(pSrc + i));
        __m256i src1 = _mm256_loadu_si256((const __m256i*)(pSrc + i + 32));
        __m256i dst0 = _mm256_loadu_si256((const __m256i*)(pDst + i));
        __m256i dst1 = _mm256_loadu_si256((const __m256i*)(pDst + i + 32));
        _mm256_storeu_si256((__m256i*)(pDst + i), Select32(src0, dst0));
        _mm256_storeu_si256((__m256i*)(pDst + i + 32), Select32(src1, dst1));
    }
    if (i + 32 <= count) {
        __m256i src = _mm256_loadu_si256((const __m256i*)(pSrc + i));
        __m256i dst = _mm256_loadu_si256((const __m256i*)(pDst + i));
        _mm256_storeu_si256((__m256i*)(pDst + i), Select32(src, dst));
        i += 32;
    }
    if (i + 16 <= count) {
        SelectBlock16(pDst + i, pSrc + i);
        i += 16;
    }
    SelectTail(pDst + i, pSrc + i, count - i);
}

// AVX-512BW stores only the bytes that are not 0, through a mask: the
// destination is not read at all, and the end of a row is one masked
// load and store of the bytes left.
__attribute__((target("avx512bw,bmi2"), always_inline)) static inline void CopyNonZeroAvx512(PSTR pDst, PCSTR pSrc,
                                                                                             size_t count) {
    size_t i = 0;
    for (; i + 128 <= count; i += 128) {
        __m512i src0 = _mm512_loadu_si512((const void*)(pSrc + i));
        __m512i src1 = _mm512_loadu_si512((const void*)(pSrc + i + 64));
        _mm512_mask_storeu_epi8(pDst + i, _mm512_test_epi8_mask(src0, src0), src0);
        _mm512_mask_storeu_epi8(pDst + i + 64, _mm512_test_epi8_mask(src1, src1), src1);
    }
    for (; i + 64 <= count; i += 64) {
        __m512i src = _mm512_loadu_si512((const void*)(pSrc + i));
        _mm512_mask_storeu_epi8(pDst + i, _mm512_test_epi8_mask(src, src), src);
    }
    if (i < count) {
        __mmask64 rest = _bzhi_u64(~0ull, (unsigned)(count - i));
        __m512i src = _mm512_maskz_loadu_epi8(rest, pSrc + i);
        _mm512_mask_storeu_epi8(pDst + i, _mm512_test_epi8_mask(src, src), src);
    }
}

// The rows of a block, `pitch` bytes apart on each side.
typedef void (*ROWSCOPY)(PSTR, size_t, PCSTR, size_t, size_t, size_t);

static void CopyRowsSse2(PSTR pDst, size_t dstPitch, PCSTR pSrc, size_t srcPitch, size_t cols, size_t rows) {
    for (; rows > 0; rows--, pDst += dstPitch, pSrc += srcPitch) CopyNonZeroSse2(pDst, pSrc, cols);
}

__attribute__((target("avx2"))) static void CopyRowsAvx2(PSTR pDst, size_t dstPitch, PCSTR pSrc, size_t srcPitch,
                                                         size_t cols, size_t rows) {
    for (; rows > 0; rows--, pDst += dstPitch, pSrc += srcPitch) CopyNonZeroAvx2(pDst, pSrc, cols);
}

__attribute__((target("avx512bw,bmi2"))) static void CopyRowsAvx512(PSTR pDst, size_t dstPitch, PCSTR pSrc,
                                                                    size_t srcPitch, size_t cols, size_t rows) {
    for (; rows > 0; rows--, pDst += dstPitch, pSrc += srcPitch) CopyNonZeroAvx512(pDst, pSrc, cols);
}

static void CopyRowsPlain(PSTR pDst, size_t dstPitch, PCSTR pSrc, size_t srcPitch, size_t cols, size_t rows) {
    for (; rows > 0; rows--, pDst += dstPitch, pSrc += srcPitch) SelectTail(pDst, pSrc, cols);
}

// The fastest build the CPU runs, or the one named (for the tests of each).
static ROWSCOPY PickCopyRows(const char* build) {
    __builtin_cpu_init();
    bool any = build == nullptr;
    if ((any || !strcmp(build, "avx512bw")) && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("bmi2")) {
        return CopyRowsAvx512;
    }
    if ((any || !strcmp(build, "avx2")) && __builtin_cpu_supports("avx2")) return CopyRowsAvx2;
    if (any || !strcmp(build, "sse2")) return CopyRowsSse2;
    if (!strcmp(build, "plain")) return CopyRowsPlain;
    return nullptr;
}

static ROWSCOPY rowsCopy;  // picked at the first call

void FarCopyNonZeroRows(PSTR dst, WORD dstPitch, PCSTR src, WORD srcPitch, WORD cols, WORD rows) {
    if (!rowsCopy) rowsCopy = PickCopyRows(nullptr);
    rowsCopy(dst, dstPitch, src, srcPitch, cols, rows);
}

bool pc::UseColourKeyCopy(const char* build) {
    ROWSCOPY copy = build ? PickCopyRows(build) : PickCopyRows(nullptr);
    if (copy) rowsCopy = copy;
    return copy != nullptr;
}
#else
void FarCopyNonZeroRows(PSTR dst, WORD dstPitch, PCSTR src, WORD srcPitch, WORD cols, WORD rows) {
    for (; rows > 0; rows--, dst += dstPitch, src += srcPitch) SelectTail(dst, src, cols);
}

bool pc::UseColourKeyCopy(const char* build) { return build == nullptr || !strcmp(build, "plain"); }
#endif

void FarCopyNonZero(PSTR dst, PCSTR src, WORD count) { FarCopyNonZeroRows(dst, 0, src, 0, count, 1); }
