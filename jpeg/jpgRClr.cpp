// Colour tables, processor tiers, and the accelerated inverse DCT and colour conversion.
//
// Every vector tier follows the portable arithmetic bit for bit. The inverse DCT runs eight
// columns (then eight rows) at once with 16x16->32-bit multiply-adds, which are exact for
// 16-bit inputs; blocks whose first-pass values leave 16 bits take the portable row pass. The
// colour conversion uses the 14-bit fixed-point offsets, equal to the tables for every
// sample, and clamps once at the end.
#include "jpeg/jpgRClr.h"

#include <cstdlib>
#include <cstring>

#include "jpeg/jpgRCore.h"
#include "jpeg/jpgRScal.h"

#if defined(__x86_64__) || defined(__i386__)
// GCC 12 warns about the deliberately undefined registers inside its AVX-512 intrinsics.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
#define TESPVIEW_JPEG_X86 1
#endif

namespace tespview::jpeg {

namespace {

constexpr std::array<std::array<int32_t, 256>, 4> makeYccTables() {
    std::array<std::array<int32_t, 256>, 4> t{};
    for (int v = 0; v < 256; ++v) {
        int32_t x = v - 128;
        t[0][v] = (116130 * x + 32768) >> 16;
        t[1][v] = (-22554 * x + 32768) >> 16;
        t[2][v] = (-46802 * x + 32768) >> 16;
        t[3][v] = (91881 * x + 32768) >> 16;
    }
    return t;
}

constexpr std::array<uint8_t, 1280> makeClamp() {
    std::array<uint8_t, 1280> t{};
    for (int i = 0; i < 1280; ++i) {
        int v = i - 512;
        t[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    return t;
}

}  // namespace

const std::array<std::array<int32_t, 256>, 4> jpgYccTables = makeYccTables();
namespace {
constexpr std::array<uint8_t, 1280> kClampTable = makeClamp();
}  // namespace
const uint8_t* const jpgClampByte = kClampTable.data() + 512;

namespace {

// Portable line converter: four table lookups, three additions and three clamps per pixel;
// at half chroma resolution the lookups serve both pixels of a pair.
template <int Shift>
void yccLinePortable(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* dst,
                     int width) {
    const auto& t = jpgYccTables;
    const uint8_t* clamp = jpgClampByte;
    constexpr int kStep = 1 << Shift;
    int x = 0;
    for (; x + kStep <= width; x += kStep, dst += 3 * kStep) {
        int b = cb[x >> Shift];
        int r = cr[x >> Shift];
        int ob = t[0][b], og = t[1][b] + t[2][r], orr = t[3][r];
        for (int i = 0; i < kStep; ++i) {
            int yy = y[x + i];
            dst[3 * i] = clamp[yy + ob];
            dst[3 * i + 1] = clamp[yy + og];
            dst[3 * i + 2] = clamp[yy + orr];
        }
    }
    if (x < width) {
        int yy = y[x];
        int b = cb[x >> Shift];
        int r = cr[x >> Shift];
        dst[0] = clamp[yy + t[0][b]];
        dst[1] = clamp[yy + t[1][b] + t[2][r]];
        dst[2] = clamp[yy + t[3][r]];
    }
}

}  // namespace

#ifdef TESPVIEW_JPEG_X86

namespace {

#define TESPVIEW_TARGET_AVX2 __attribute__((target("avx2,bmi2")))
#define TESPVIEW_TARGET_AVX512 \
    __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2,bmi2")))

inline __m128i pairs(int16_t even, int16_t odd) {
    return _mm_set_epi16(odd, even, odd, even, odd, even, odd, even);
}

// 32-bit results for eight lanes, in two halves.
struct V32 {
    __m128i lo;
    __m128i hi;
};

// Only lanes 0..3: columns 4..7 of a block whose coefficients end early are zero.
struct V32Lo {
    __m128i lo;
};

template <class V>
inline V madd(__m128i a, __m128i b, __m128i c);
template <>
inline V32 madd<V32>(__m128i a, __m128i b, __m128i c) {
    return {_mm_madd_epi16(_mm_unpacklo_epi16(a, b), c),
            _mm_madd_epi16(_mm_unpackhi_epi16(a, b), c)};
}
template <>
inline V32Lo madd<V32Lo>(__m128i a, __m128i b, __m128i c) {
    return {_mm_madd_epi16(_mm_unpacklo_epi16(a, b), c)};
}
inline V32 add(V32 a, V32 b) {
    return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)};
}
inline V32 sub(V32 a, V32 b) {
    return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)};
}
inline V32Lo add(V32Lo a, V32Lo b) {
    return {_mm_add_epi32(a.lo, b.lo)};
}
inline V32Lo sub(V32Lo a, V32Lo b) {
    return {_mm_sub_epi32(a.lo, b.lo)};
}
inline __m128i mul2896(__m128i q) {
    // Low 32 bits of the products, even and odd lanes by unsigned 32x32->64 multiplies:
    // exact modulo 2^32, as the portable arithmetic wraps.
    const __m128i k = _mm_set1_epi32(2896);
    __m128i even = _mm_mul_epu32(q, k);
    __m128i odd = _mm_mul_epu32(_mm_srli_epi64(q, 32), k);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}
inline __m128i roundMul2896(__m128i a) {
    return mul2896(_mm_srai_epi32(_mm_add_epi32(a, _mm_set1_epi32(2048)), 12));
}
inline V32 roundMul2896(V32 a) {
    return {roundMul2896(a.lo), roundMul2896(a.hi)};
}
inline V32Lo roundMul2896(V32Lo a) {
    return {roundMul2896(a.lo)};
}

// The one-dimensional kernel over eight lanes of 16-bit inputs. With Four, inputs 4..7 are
// zero: the odd and even parts each come from one pair of inputs, with the same sums.
template <bool Four, class V = V32>
inline void kernel8(const __m128i x[8], V s[8]) {
    V o0, o3, t2, u2, e0, e1, e2, e3;
    if constexpr (Four) {
        o0 = madd<V>(x[1], x[3], pairs(4017, 3406));
        o3 = madd<V>(x[1], x[3], pairs(799, -2276));
        t2 = madd<V>(x[1], x[3], pairs(799, 2276));
        u2 = madd<V>(x[1], x[3], pairs(4017, -3406));
        e0 = madd<V>(x[0], x[2], pairs(2896, 3784));
        e1 = madd<V>(x[0], x[2], pairs(2896, 1567));
        e2 = madd<V>(x[0], x[2], pairs(2896, -1567));
        e3 = madd<V>(x[0], x[2], pairs(2896, -3784));
    } else {
        V t = madd<V>(x[1], x[7], pairs(799, -4017));
        V u = madd<V>(x[1], x[7], pairs(4017, 799));
        V v = madd<V>(x[5], x[3], pairs(3406, -2276));
        V w = madd<V>(x[5], x[3], pairs(2276, 3406));
        o0 = add(u, w);
        o3 = add(t, v);
        t2 = sub(t, v);
        u2 = sub(u, w);
        V d0 = madd<V>(x[0], x[4], pairs(2896, 2896));
        V d1 = madd<V>(x[0], x[4], pairs(2896, -2896));
        V b = madd<V>(x[2], x[6], pairs(3784, 1567));
        V c = madd<V>(x[2], x[6], pairs(1567, -3784));
        e0 = add(d0, b);
        e1 = add(d1, c);
        e2 = sub(d1, c);
        e3 = sub(d0, b);
    }
    V o1 = roundMul2896(add(u2, t2));
    V o2 = roundMul2896(sub(u2, t2));
    s[0] = add(e0, o0);
    s[1] = add(e1, o1);
    s[2] = add(e2, o2);
    s[3] = add(e3, o3);
    s[4] = sub(e3, o3);
    s[5] = sub(e2, o2);
    s[6] = sub(e1, o1);
    s[7] = sub(e0, o0);
}

inline void transpose8(__m128i r[8]) {
    __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]);
    __m128i a1 = _mm_unpackhi_epi16(r[0], r[1]);
    __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]);
    __m128i a3 = _mm_unpackhi_epi16(r[2], r[3]);
    __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]);
    __m128i a5 = _mm_unpackhi_epi16(r[4], r[5]);
    __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]);
    __m128i a7 = _mm_unpackhi_epi16(r[6], r[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2);
    __m128i b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3);
    __m128i b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6);
    __m128i b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7);
    __m128i b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Samples of the second pass, x[i] holding column i of rows 0..7 as 16-bit values: packed to
// bytes (which clamps to 0..255), transposed as bytes and stored row by row.
inline void storeSamples(const __m128i x[8], uint8_t* out, int64_t stride) {
    __m128i a0 = _mm_packus_epi16(x[0], x[1]);
    __m128i a1 = _mm_packus_epi16(x[2], x[3]);
    __m128i a2 = _mm_packus_epi16(x[4], x[5]);
    __m128i a3 = _mm_packus_epi16(x[6], x[7]);
    __m128i b0 = _mm_unpacklo_epi8(a0, a1);
    __m128i b1 = _mm_unpackhi_epi8(a0, a1);
    __m128i b2 = _mm_unpacklo_epi8(a2, a3);
    __m128i b3 = _mm_unpackhi_epi8(a2, a3);
    __m128i c0 = _mm_unpacklo_epi8(b0, b1);
    __m128i c1 = _mm_unpackhi_epi8(b0, b1);
    __m128i c2 = _mm_unpacklo_epi8(b2, b3);
    __m128i c3 = _mm_unpackhi_epi8(b2, b3);
    __m128i rows[4] = {_mm_unpacklo_epi32(c0, c2), _mm_unpackhi_epi32(c0, c2),
                       _mm_unpacklo_epi32(c1, c3), _mm_unpackhi_epi32(c1, c3)};
    for (int i = 0; i < 4; ++i) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * i * stride), rows[i]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (2 * i + 1) * stride),
                         _mm_unpackhi_epi64(rows[i], rows[i]));
    }
}

// The sample of a second-pass sum: the range limit's masked index, plus 128, as 16-bit.
inline __m128i sampleOf(__m128i s) {
    __m128i v = _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(65536)), 17);
    return _mm_add_epi32(_mm_srai_epi32(_mm_slli_epi32(v, 22), 22), _mm_set1_epi32(128));
}

inline void clearCoefficients(int16_t* coef, int rows) {
    for (int i = 0; i < rows; ++i)
        _mm_store_si128(reinterpret_cast<__m128i*>(coef) + i, _mm_setzero_si128());
}

// SSE2: eight lanes of 16-bit inputs, their 32-bit values in two halves.
template <bool Four>
void idctSse2(int16_t* coef, uint8_t* out, int64_t stride) {
    constexpr int kRows = Four ? 4 : 8;
    __m128i x[8];
    for (int i = 0; i < 8; ++i) {
        x[i] =
            i < kRows ? _mm_load_si128(reinterpret_cast<__m128i*>(coef) + i) : _mm_setzero_si128();
    }
    clearCoefficients(coef, kRows);
    V32 s[8];
    if constexpr (Four) {
        // Columns 4..7 are zero and stay zero through the first pass.
        V32Lo q[8];
        kernel8<true, V32Lo>(x, q);
        for (int i = 0; i < 8; ++i)
            s[i] = {q[i].lo, _mm_setzero_si128()};
    } else {
        kernel8<false>(x, s);
    }
    const __m128i r1 = _mm_set1_epi32(256);
    const __m128i bias = _mm_set1_epi32(32768);
    __m128i wide = _mm_setzero_si128();
    V32 m[8];
    for (int i = 0; i < 8; ++i) {
        m[i].lo = _mm_srai_epi32(_mm_add_epi32(s[i].lo, r1), 9);
        m[i].hi = Four ? _mm_setzero_si128() : _mm_srai_epi32(_mm_add_epi32(s[i].hi, r1), 9);
        wide = _mm_or_si128(wide, _mm_srli_epi32(_mm_add_epi32(m[i].lo, bias), 16));
        if (!Four)
            wide = _mm_or_si128(wide, _mm_srli_epi32(_mm_add_epi32(m[i].hi, bias), 16));
        x[i] = _mm_packs_epi32(m[i].lo, m[i].hi);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(wide, _mm_setzero_si128())) != 0xFFFF) {
        // First-pass values beyond 16 bits: the portable row pass.
        alignas(16) int32_t ws[64];
        for (int i = 0; i < 8; ++i) {
            _mm_store_si128(reinterpret_cast<__m128i*>(ws + 8 * i), m[i].lo);
            _mm_store_si128(reinterpret_cast<__m128i*>(ws + 8 * i + 4), m[i].hi);
        }
        jpgIdctRows(ws, out, stride);
        return;
    }
    transpose8(x);
    kernel8<Four>(x, s);
    for (int i = 0; i < 8; ++i)
        x[i] = _mm_packs_epi32(sampleOf(s[i].lo), sampleOf(s[i].hi));
    storeSamples(x, out, stride);
}

void idctSse2Any(int16_t* coef, int last, uint8_t* out, int64_t stride) {
    if (last <= kIdctFourLast) {
        idctSse2<true>(coef, out, stride);
    } else {
        idctSse2<false>(coef, out, stride);
    }
}

// AVX2: one register holds a 32-bit value for all eight lanes.
TESPVIEW_TARGET_AVX2 inline __m256i pairs8(int16_t even, int16_t odd) {
    return _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(odd)) << 16 |
                             static_cast<uint16_t>(even));
}

TESPVIEW_TARGET_AVX2 inline __m256i interleave(__m128i a, __m128i b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(a, b)),
                                   _mm_unpackhi_epi16(a, b), 1);
}

// The kernel's body at one register width W (256 or 512 bits, vector type V): pairs of
// 16-bit inputs interleaved by INTER, multiplied with constant pairs from PAIRS.
#define TESPVIEW_KERNEL_BODY(V, W, INTER, PAIRS)                                            \
    V o0, o3, t2, u2, e0, e1, e2, e3;                                                       \
    if constexpr (Four) {                                                                   \
        V x13 = INTER(x[1], x[3]);                                                          \
        V x02 = INTER(x[0], x[2]);                                                          \
        o0 = _mm##W##_madd_epi16(x13, PAIRS(4017, 3406));                                   \
        o3 = _mm##W##_madd_epi16(x13, PAIRS(799, -2276));                                   \
        t2 = _mm##W##_madd_epi16(x13, PAIRS(799, 2276));                                    \
        u2 = _mm##W##_madd_epi16(x13, PAIRS(4017, -3406));                                  \
        e0 = _mm##W##_madd_epi16(x02, PAIRS(2896, 3784));                                   \
        e1 = _mm##W##_madd_epi16(x02, PAIRS(2896, 1567));                                   \
        e2 = _mm##W##_madd_epi16(x02, PAIRS(2896, -1567));                                  \
        e3 = _mm##W##_madd_epi16(x02, PAIRS(2896, -3784));                                  \
    } else {                                                                                \
        V x17 = INTER(x[1], x[7]);                                                          \
        V x53 = INTER(x[5], x[3]);                                                          \
        V x04 = INTER(x[0], x[4]);                                                          \
        V x26 = INTER(x[2], x[6]);                                                          \
        V t = _mm##W##_madd_epi16(x17, PAIRS(799, -4017));                                  \
        V u = _mm##W##_madd_epi16(x17, PAIRS(4017, 799));                                   \
        V v = _mm##W##_madd_epi16(x53, PAIRS(3406, -2276));                                 \
        V w = _mm##W##_madd_epi16(x53, PAIRS(2276, 3406));                                  \
        o0 = _mm##W##_add_epi32(u, w);                                                      \
        o3 = _mm##W##_add_epi32(t, v);                                                      \
        t2 = _mm##W##_sub_epi32(t, v);                                                      \
        u2 = _mm##W##_sub_epi32(u, w);                                                      \
        V d0 = _mm##W##_madd_epi16(x04, PAIRS(2896, 2896));                                 \
        V d1 = _mm##W##_madd_epi16(x04, PAIRS(2896, -2896));                                \
        V b = _mm##W##_madd_epi16(x26, PAIRS(3784, 1567));                                  \
        V c = _mm##W##_madd_epi16(x26, PAIRS(1567, -3784));                                 \
        e0 = _mm##W##_add_epi32(d0, b);                                                     \
        e1 = _mm##W##_add_epi32(d1, c);                                                     \
        e2 = _mm##W##_sub_epi32(d1, c);                                                     \
        e3 = _mm##W##_sub_epi32(d0, b);                                                     \
    }                                                                                       \
    const V r = _mm##W##_set1_epi32(2048);                                                  \
    const V k2896 = _mm##W##_set1_epi32(2896);                                              \
    V o1 = _mm##W##_mullo_epi32(                                                            \
        _mm##W##_srai_epi32(_mm##W##_add_epi32(_mm##W##_add_epi32(u2, t2), r), 12), k2896); \
    V o2 = _mm##W##_mullo_epi32(                                                            \
        _mm##W##_srai_epi32(_mm##W##_add_epi32(_mm##W##_sub_epi32(u2, t2), r), 12), k2896); \
    s[0] = _mm##W##_add_epi32(e0, o0);                                                      \
    s[1] = _mm##W##_add_epi32(e1, o1);                                                      \
    s[2] = _mm##W##_add_epi32(e2, o2);                                                      \
    s[3] = _mm##W##_add_epi32(e3, o3);                                                      \
    s[4] = _mm##W##_sub_epi32(e3, o3);                                                      \
    s[5] = _mm##W##_sub_epi32(e2, o2);                                                      \
    s[6] = _mm##W##_sub_epi32(e1, o1);                                                      \
    s[7] = _mm##W##_sub_epi32(e0, o0)

template <bool Four>
TESPVIEW_TARGET_AVX2 inline void kernel8Avx2(const __m128i x[8], __m256i s[8]) {
    TESPVIEW_KERNEL_BODY(__m256i, 256, interleave, pairs8);
}

TESPVIEW_TARGET_AVX2 inline __m128i pack8(__m256i v) {
    return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

template <bool Four>
TESPVIEW_TARGET_AVX2 inline void idctAvx2Body(int16_t* coef, uint8_t* out, int64_t stride) {
    constexpr int kRows = Four ? 4 : 8;
    __m128i x[8];
    for (int i = 0; i < 8; ++i) {
        x[i] =
            i < kRows ? _mm_load_si128(reinterpret_cast<__m128i*>(coef) + i) : _mm_setzero_si128();
    }
    for (int i = 0; i < kRows / 2; ++i)
        _mm256_store_si256(reinterpret_cast<__m256i*>(coef) + i, _mm256_setzero_si256());
    __m256i s[8];
    kernel8Avx2<Four>(x, s);
    const __m256i r1 = _mm256_set1_epi32(256);
    const __m256i bias = _mm256_set1_epi32(32768);
    __m256i wide = _mm256_setzero_si256();
    for (int i = 0; i < 8; ++i) {
        s[i] = _mm256_srai_epi32(_mm256_add_epi32(s[i], r1), 9);
        wide = _mm256_or_si256(wide, _mm256_srli_epi32(_mm256_add_epi32(s[i], bias), 16));
        x[i] = pack8(s[i]);
    }
    if (!_mm256_testz_si256(wide, wide)) {
        // First-pass values beyond 16 bits: the portable row pass.
        alignas(32) int32_t ws[64];
        for (int i = 0; i < 8; ++i)
            _mm256_store_si256(reinterpret_cast<__m256i*>(ws + 8 * i), s[i]);
        jpgIdctRows(ws, out, stride);
        return;
    }
    transpose8(x);
    kernel8Avx2<Four>(x, s);
    const __m256i r2 = _mm256_set1_epi32(65536);
    const __m256i level = _mm256_set1_epi32(128);
    for (int i = 0; i < 8; ++i) {
        __m256i v = _mm256_srai_epi32(_mm256_add_epi32(s[i], r2), 17);
        x[i] = pack8(_mm256_add_epi32(_mm256_srai_epi32(_mm256_slli_epi32(v, 22), 22), level));
    }
    storeSamples(x, out, stride);
}

TESPVIEW_TARGET_AVX2 void idctAvx2(int16_t* coef, int last, uint8_t* out, int64_t stride) {
    if (last <= kIdctFourLast) {
        idctAvx2Body<true>(coef, out, stride);
    } else {
        idctAvx2Body<false>(coef, out, stride);
    }
}

TESPVIEW_TARGET_AVX512 void idctAvx512(int16_t* coef, int last, uint8_t* out, int64_t stride) {
    if (last <= kIdctFourLast) {
        idctAvx2Body<true>(coef, out, stride);
    } else {
        idctAvx2Body<false>(coef, out, stride);
    }
}

// AVX-512: two blocks at once, block A in the low and block B in the high half of each
// 256-bit row; their 32-bit values fill a 512-bit register, in 128-bit chunks of four
// columns (or rows): A 0..3, B 0..3, A 4..7, B 4..7.
TESPVIEW_TARGET_AVX512 inline __m512i pairs16(int16_t even, int16_t odd) {
    return _mm512_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(odd)) << 16 |
                             static_cast<uint16_t>(even));
}

TESPVIEW_TARGET_AVX512 inline __m512i interleave2(__m256i a, __m256i b) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_unpacklo_epi16(a, b)),
                              _mm256_unpackhi_epi16(a, b), 1);
}

template <bool Four>
TESPVIEW_TARGET_AVX512 inline void kernel16(const __m256i x[8], __m512i s[8]) {
    TESPVIEW_KERNEL_BODY(__m512i, 512, interleave2, pairs16);
}

// 32-bit values back to 16 bits with saturation, A's eight in the low half, B's in the high.
TESPVIEW_TARGET_AVX512 inline __m256i narrow16(__m512i v) {
    return _mm256_permute4x64_epi64(_mm512_cvtsepi32_epi16(v), _MM_SHUFFLE(3, 1, 2, 0));
}

// transpose8 on both halves at once.
TESPVIEW_TARGET_AVX512 inline void transpose8x2(__m256i r[8]) {
    __m256i a[8], b[8];
    for (int i = 0; i < 4; ++i) {
        a[2 * i] = _mm256_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
        a[2 * i + 1] = _mm256_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
    }
    for (int i = 0; i < 2; ++i) {
        b[4 * i] = _mm256_unpacklo_epi32(a[4 * i], a[4 * i + 2]);
        b[4 * i + 1] = _mm256_unpackhi_epi32(a[4 * i], a[4 * i + 2]);
        b[4 * i + 2] = _mm256_unpacklo_epi32(a[4 * i + 1], a[4 * i + 3]);
        b[4 * i + 3] = _mm256_unpackhi_epi32(a[4 * i + 1], a[4 * i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        r[2 * i] = _mm256_unpacklo_epi64(b[i], b[i + 4]);
        r[2 * i + 1] = _mm256_unpackhi_epi64(b[i], b[i + 4]);
    }
}

// storeSamples on both halves: block A's rows to a, block B's to b.
TESPVIEW_TARGET_AVX512 inline void storeSamples2(const __m256i x[8], uint8_t* a, int64_t sa,
                                                 uint8_t* b, int64_t sb) {
    __m256i p0 = _mm256_packus_epi16(x[0], x[1]);
    __m256i p1 = _mm256_packus_epi16(x[2], x[3]);
    __m256i p2 = _mm256_packus_epi16(x[4], x[5]);
    __m256i p3 = _mm256_packus_epi16(x[6], x[7]);
    __m256i b0 = _mm256_unpacklo_epi8(p0, p1);
    __m256i b1 = _mm256_unpackhi_epi8(p0, p1);
    __m256i b2 = _mm256_unpacklo_epi8(p2, p3);
    __m256i b3 = _mm256_unpackhi_epi8(p2, p3);
    __m256i c0 = _mm256_unpacklo_epi8(b0, b1);
    __m256i c1 = _mm256_unpackhi_epi8(b0, b1);
    __m256i c2 = _mm256_unpacklo_epi8(b2, b3);
    __m256i c3 = _mm256_unpackhi_epi8(b2, b3);
    __m256i rows[4] = {_mm256_unpacklo_epi32(c0, c2), _mm256_unpackhi_epi32(c0, c2),
                       _mm256_unpacklo_epi32(c1, c3), _mm256_unpackhi_epi32(c1, c3)};
    for (int i = 0; i < 4; ++i) {
        __m128i ra = _mm256_castsi256_si128(rows[i]);
        __m128i rb = _mm256_extracti128_si256(rows[i], 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(a + 2 * i * sa), ra);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(a + (2 * i + 1) * sa),
                         _mm_unpackhi_epi64(ra, ra));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(b + 2 * i * sb), rb);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(b + (2 * i + 1) * sb),
                         _mm_unpackhi_epi64(rb, rb));
    }
}

template <bool Four>
TESPVIEW_TARGET_AVX512 inline void idctPairBody(const JpgIdctJob& ja, const JpgIdctJob& jb) {
    constexpr int kRows = Four ? 4 : 8;
    __m256i x[8];
    for (int i = 0; i < 8; ++i) {
        x[i] = i < kRows ? _mm256_inserti128_si256(
                               _mm256_castsi128_si256(
                                   _mm_load_si128(reinterpret_cast<const __m128i*>(ja.coef) + i)),
                               _mm_load_si128(reinterpret_cast<const __m128i*>(jb.coef) + i), 1)
                         : _mm256_setzero_si256();
    }
    __m512i s[8];
    kernel16<Four>(x, s);
    const __m512i r1 = _mm512_set1_epi32(256);
    const __m512i bias = _mm512_set1_epi32(32768);
    __m512i wide = _mm512_setzero_si512();
    for (int i = 0; i < 8; ++i) {
        s[i] = _mm512_srai_epi32(_mm512_add_epi32(s[i], r1), 9);
        wide = _mm512_or_si512(wide, _mm512_srli_epi32(_mm512_add_epi32(s[i], bias), 16));
        x[i] = narrow16(s[i]);
    }
    if (_mm512_test_epi32_mask(wide, wide) != 0) {
        // First-pass values beyond 16 bits: each block on its own.
        idctAvx2Body<false>(ja.coef, ja.out, ja.stride);
        idctAvx2Body<false>(jb.coef, jb.out, jb.stride);
        return;
    }
    for (int i = 0; i < kRows / 2; ++i) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(ja.coef) + i, _mm256_setzero_si256());
        _mm256_store_si256(reinterpret_cast<__m256i*>(jb.coef) + i, _mm256_setzero_si256());
    }
    transpose8x2(x);
    kernel16<Four>(x, s);
    const __m512i r2 = _mm512_set1_epi32(65536);
    const __m512i level = _mm512_set1_epi32(128);
    for (int i = 0; i < 8; ++i) {
        __m512i v = _mm512_srai_epi32(_mm512_add_epi32(s[i], r2), 17);
        x[i] = narrow16(_mm512_add_epi32(_mm512_srai_epi32(_mm512_slli_epi32(v, 22), 22), level));
    }
    storeSamples2(x, ja.out, ja.stride, jb.out, jb.stride);
}

TESPVIEW_TARGET_AVX512 void idctPairAvx512(const JpgIdctJob& a, const JpgIdctJob& b) {
    if (a.last <= kIdctFourLast && b.last <= kIdctFourLast) {
        idctPairBody<true>(a, b);
    } else {
        idctPairBody<false>(a, b);
    }
}

// Converts a line `N` pixels per step; the last piece goes through a scratch area so that
// nothing past the line's last pixel is written.
#define TESPVIEW_YCC_LINE(STEP, N, HALF)                                                    \
    do {                                                                                    \
        int x = 0;                                                                          \
        for (; x + (N) <= width; x += (N))                                                  \
            STEP(y + x, cb + ((HALF) ? x / 2 : x), cr + ((HALF) ? x / 2 : x), dst + 3 * x); \
        if (x < width) {                                                                    \
            uint8_t scratch[3 * (N)];                                                       \
            STEP(y + x, cb + ((HALF) ? x / 2 : x), cr + ((HALF) ? x / 2 : x), scratch);     \
            std::memcpy(dst + 3 * x, scratch, static_cast<size_t>(3 * (width - x)));        \
        }                                                                                   \
    } while (false)

// SSE2: floor((x * k + 8192) / 16384) for eight values given as 8x, by a high multiply:
// floor(8xk / 65536) = floor(xk / 8192), then halved rounding down after adding one.
inline __m128i offsetSse2(__m128i x8, int16_t k) {
    __m128i t = _mm_mulhi_epi16(x8, _mm_set1_epi16(k));
    return _mm_srai_epi16(_mm_add_epi16(t, _mm_set1_epi16(1)), 1);
}

// Four pixels as blue, green, red, 0 in 32-bit lanes: their twelve bytes, at the bottom.
inline __m128i squeeze(__m128i p) {
    const __m128i low = _mm_set1_epi64x(0xFFFFFF);
    const __m128i mid = _mm_set1_epi64x(0xFFFFFF000000);
    __m128i t = _mm_or_si128(_mm_and_si128(p, low), _mm_and_si128(_mm_srli_epi64(p, 8), mid));
    return _mm_or_si128(_mm_move_epi64(t),
                        _mm_slli_si128(_mm_unpackhi_epi64(t, _mm_setzero_si128()), 6));
}

// Sixteen pixels of blue, green and red bytes interleaved into 48 bytes.
inline void storeBgrSse2(__m128i b, __m128i g, __m128i r, uint8_t* dst) {
    const __m128i zero = _mm_setzero_si128();
    __m128i bg0 = _mm_unpacklo_epi8(b, g);
    __m128i bg1 = _mm_unpackhi_epi8(b, g);
    __m128i r0 = _mm_unpacklo_epi8(r, zero);
    __m128i r1 = _mm_unpackhi_epi8(r, zero);
    __m128i c0 = squeeze(_mm_unpacklo_epi16(bg0, r0));
    __m128i c1 = squeeze(_mm_unpackhi_epi16(bg0, r0));
    __m128i c2 = squeeze(_mm_unpacklo_epi16(bg1, r1));
    __m128i c3 = squeeze(_mm_unpackhi_epi16(bg1, r1));
    auto* o = reinterpret_cast<__m128i*>(dst);
    _mm_storeu_si128(o, _mm_or_si128(c0, _mm_slli_si128(c1, 12)));
    _mm_storeu_si128(o + 1, _mm_or_si128(_mm_srli_si128(c1, 4), _mm_slli_si128(c2, 8)));
    _mm_storeu_si128(o + 2, _mm_or_si128(_mm_srli_si128(c2, 8), _mm_slli_si128(c3, 4)));
}

// Sixteen pixels; Half: eight chroma samples, each colouring two pixels.
template <bool Half>
inline void yccStepSse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* dst) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i c128 = _mm_set1_epi16(128);
    __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    __m128i ylo = _mm_unpacklo_epi8(y8, zero);
    __m128i yhi = _mm_unpackhi_epi8(y8, zero);
    auto eightfold = [&](__m128i v8) { return _mm_slli_epi16(_mm_sub_epi16(v8, c128), 3); };
    __m128i ob[2], og[2], orr[2];
    if constexpr (Half) {
        __m128i cbx = eightfold(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb)), zero));
        __m128i crx = eightfold(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr)), zero));
        __m128i b = offsetSse2(cbx, 29033);
        __m128i g = _mm_add_epi16(offsetSse2(cbx, -5638), offsetSse2(crx, -11700));
        __m128i r = offsetSse2(crx, 22970);
        ob[0] = _mm_unpacklo_epi16(b, b);
        ob[1] = _mm_unpackhi_epi16(b, b);
        og[0] = _mm_unpacklo_epi16(g, g);
        og[1] = _mm_unpackhi_epi16(g, g);
        orr[0] = _mm_unpacklo_epi16(r, r);
        orr[1] = _mm_unpackhi_epi16(r, r);
    } else {
        __m128i cb8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb));
        __m128i cr8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr));
        for (int h = 0; h < 2; ++h) {
            __m128i cbx =
                eightfold(h == 0 ? _mm_unpacklo_epi8(cb8, zero) : _mm_unpackhi_epi8(cb8, zero));
            __m128i crx =
                eightfold(h == 0 ? _mm_unpacklo_epi8(cr8, zero) : _mm_unpackhi_epi8(cr8, zero));
            ob[h] = offsetSse2(cbx, 29033);
            og[h] = _mm_add_epi16(offsetSse2(cbx, -5638), offsetSse2(crx, -11700));
            orr[h] = offsetSse2(crx, 22970);
        }
    }
    __m128i b = _mm_packus_epi16(_mm_add_epi16(ylo, ob[0]), _mm_add_epi16(yhi, ob[1]));
    __m128i g = _mm_packus_epi16(_mm_add_epi16(ylo, og[0]), _mm_add_epi16(yhi, og[1]));
    __m128i r = _mm_packus_epi16(_mm_add_epi16(ylo, orr[0]), _mm_add_epi16(yhi, orr[1]));
    storeBgrSse2(b, g, r, dst);
}

void yccLineSse2Full(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* dst,
                     int width) {
    TESPVIEW_YCC_LINE(yccStepSse2<false>, 16, false);
}
void yccLineSse2Half(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* dst,
                     int width) {
    TESPVIEW_YCC_LINE(yccStepSse2<true>, 16, true);
}

// AVX2: sixteen pixels per step, offsets by rounding multiplies:
// (2x * k + 16384) >> 15 == (x * k + 8192) >> 14; bytes interleaved by shuffles.
template <bool Half>
TESPVIEW_TARGET_AVX2 inline void yccStepAvx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                             uint8_t* dst) {
    __m256i yy = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
    __m256i ob, og, orr;
    if constexpr (Half) {
        const __m128i c128 = _mm_set1_epi16(128);
        __m128i cbx = _mm_slli_epi16(
            _mm_sub_epi16(_mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb))),
                          c128),
            1);
        __m128i crx = _mm_slli_epi16(
            _mm_sub_epi16(_mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr))),
                          c128),
            1);
        __m128i b = _mm_mulhrs_epi16(cbx, _mm_set1_epi16(29033));
        __m128i g = _mm_add_epi16(_mm_mulhrs_epi16(cbx, _mm_set1_epi16(-5638)),
                                  _mm_mulhrs_epi16(crx, _mm_set1_epi16(-11700)));
        __m128i r = _mm_mulhrs_epi16(crx, _mm_set1_epi16(22970));
        ob = _mm256_set_m128i(_mm_unpackhi_epi16(b, b), _mm_unpacklo_epi16(b, b));
        og = _mm256_set_m128i(_mm_unpackhi_epi16(g, g), _mm_unpacklo_epi16(g, g));
        orr = _mm256_set_m128i(_mm_unpackhi_epi16(r, r), _mm_unpacklo_epi16(r, r));
    } else {
        const __m256i c128 = _mm256_set1_epi16(128);
        __m256i cbx = _mm256_slli_epi16(
            _mm256_sub_epi16(
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb))), c128),
            1);
        __m256i crx = _mm256_slli_epi16(
            _mm256_sub_epi16(
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr))), c128),
            1);
        ob = _mm256_mulhrs_epi16(cbx, _mm256_set1_epi16(29033));
        og = _mm256_add_epi16(_mm256_mulhrs_epi16(cbx, _mm256_set1_epi16(-5638)),
                              _mm256_mulhrs_epi16(crx, _mm256_set1_epi16(-11700)));
        orr = _mm256_mulhrs_epi16(crx, _mm256_set1_epi16(22970));
    }
    // Per 128-bit lane (eight pixels): blue and green bytes in one register, red in another.
    __m256i bg = _mm256_packus_epi16(_mm256_add_epi16(yy, ob), _mm256_add_epi16(yy, og));
    __m256i rr = _mm256_packus_epi16(_mm256_add_epi16(yy, orr), _mm256_add_epi16(yy, orr));
    const __m256i bgFirst =
        _mm256_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5, 0, 8, -1, 1, 9, -1,
                         2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
    const __m256i rFirst =
        _mm256_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, -1, 0, -1,
                         -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m256i bgLast =
        _mm256_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, 13, -1, 6,
                         14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i rLast =
        _mm256_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, 5, -1, -1,
                         6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    __m256i first =
        _mm256_or_si256(_mm256_shuffle_epi8(bg, bgFirst), _mm256_shuffle_epi8(rr, rFirst));
    __m256i last = _mm256_or_si256(_mm256_shuffle_epi8(bg, bgLast), _mm256_shuffle_epi8(rr, rLast));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(first));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm256_castsi256_si128(last));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 24), _mm256_extracti128_si256(first, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 40), _mm256_extracti128_si256(last, 1));
}

TESPVIEW_TARGET_AVX2 void yccLineAvx2Full(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                          uint8_t* dst, int width) {
    TESPVIEW_YCC_LINE(yccStepAvx2<false>, 16, false);
}

TESPVIEW_TARGET_AVX2 void yccLineAvx2Half(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                          uint8_t* dst, int width) {
    TESPVIEW_YCC_LINE(yccStepAvx2<true>, 16, true);
}

// AVX-512: thirty-two pixels per step with the AVX2 step's arithmetic and shuffles at twice
// the width; each 128-bit lane's 24 bytes are gathered by 64-bit permutes into 96 contiguous
// bytes. The last piece of a line is written by masked stores: nothing past its end.
alignas(64) constexpr int16_t kTwice[32] = {0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,
                                            5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
                                            11, 11, 12, 12, 13, 13, 14, 14, 15, 15};

// Chroma samples as 2 * (v - 128), sixteen or thirty-two of them.
TESPVIEW_TARGET_AVX512 inline __m256i twofold16(const uint8_t* c) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    return _mm256_slli_epi16(_mm256_sub_epi16(_mm256_cvtepu8_epi16(v), _mm256_set1_epi16(128)), 1);
}
TESPVIEW_TARGET_AVX512 inline __m512i twofold32(const uint8_t* c) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
    return _mm512_slli_epi16(_mm512_sub_epi16(_mm512_cvtepu8_epi16(v), _mm512_set1_epi16(128)), 1);
}

template <bool Half>
TESPVIEW_TARGET_AVX512 inline void yccStepAvx512(const uint8_t* y, const uint8_t* cb,
                                                 const uint8_t* cr, uint8_t* dst, int pixels) {
    __m512i yy = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y)));
    __m512i ob, og, orr;
    if constexpr (Half) {
        __m256i cbx = twofold16(cb);
        __m256i crx = twofold16(cr);
        __m256i b = _mm256_mulhrs_epi16(cbx, _mm256_set1_epi16(29033));
        __m256i g = _mm256_add_epi16(_mm256_mulhrs_epi16(cbx, _mm256_set1_epi16(-5638)),
                                     _mm256_mulhrs_epi16(crx, _mm256_set1_epi16(-11700)));
        __m256i r = _mm256_mulhrs_epi16(crx, _mm256_set1_epi16(22970));
        const __m512i twice = _mm512_load_si512(kTwice);
        ob = _mm512_permutexvar_epi16(twice, _mm512_castsi256_si512(b));
        og = _mm512_permutexvar_epi16(twice, _mm512_castsi256_si512(g));
        orr = _mm512_permutexvar_epi16(twice, _mm512_castsi256_si512(r));
    } else {
        __m512i cbx = twofold32(cb);
        __m512i crx = twofold32(cr);
        ob = _mm512_mulhrs_epi16(cbx, _mm512_set1_epi16(29033));
        og = _mm512_add_epi16(_mm512_mulhrs_epi16(cbx, _mm512_set1_epi16(-5638)),
                              _mm512_mulhrs_epi16(crx, _mm512_set1_epi16(-11700)));
        orr = _mm512_mulhrs_epi16(crx, _mm512_set1_epi16(22970));
    }
    __m512i bg = _mm512_packus_epi16(_mm512_add_epi16(yy, ob), _mm512_add_epi16(yy, og));
    __m512i rr = _mm512_packus_epi16(_mm512_add_epi16(yy, orr), _mm512_add_epi16(yy, orr));
    const __m512i bgFirst = _mm512_broadcast_i32x4(
        _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5));
    const __m512i rFirst = _mm512_broadcast_i32x4(
        _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1));
    const __m512i bgLast = _mm512_broadcast_i32x4(
        _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m512i rLast = _mm512_broadcast_i32x4(
        _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1));
    __m512i first =
        _mm512_or_si512(_mm512_shuffle_epi8(bg, bgFirst), _mm512_shuffle_epi8(rr, rFirst));
    __m512i last = _mm512_or_si512(_mm512_shuffle_epi8(bg, bgLast), _mm512_shuffle_epi8(rr, rLast));
    // Lane k's bytes are qwords 2k, 2k + 1 of first and qword 2k of last.
    __m512i lo = _mm512_permutex2var_epi64(first, _mm512_setr_epi64(0, 1, 8, 2, 3, 10, 4, 5), last);
    __m512i hi =
        _mm512_permutex2var_epi64(first, _mm512_setr_epi64(12, 6, 7, 14, 0, 0, 0, 0), last);
    if (pixels == 32) {
        _mm512_storeu_si512(dst, lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 64), _mm512_castsi512_si256(hi));
        return;
    }
    int bytes = 3 * pixels;
    __mmask64 all = ~__mmask64{0};
    _mm512_mask_storeu_epi8(dst, bytes >= 64 ? all : (__mmask64{1} << bytes) - 1, lo);
    if (bytes > 64)
        _mm512_mask_storeu_epi8(dst + 64, (__mmask64{1} << (bytes - 64)) - 1, hi);
}

template <bool Half>
TESPVIEW_TARGET_AVX512 void yccLineAvx512(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                          uint8_t* dst, int width) {
    for (int x = 0; x < width; x += 32) {
        int n = width - x < 32 ? width - x : 32;
        yccStepAvx512<Half>(y + x, cb + (Half ? x / 2 : x), cr + (Half ? x / 2 : x), dst + 3 * x,
                            n);
    }
}

}  // namespace

#endif  // TESPVIEW_JPEG_X86

int jpgBestTier() {
#ifdef TESPVIEW_JPEG_X86
    static const int best = [] {
        __builtin_cpu_init();
        bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
        if (avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")) {
            return static_cast<int>(kTierAvx512);
        }
        if (avx2)
            return static_cast<int>(kTierAvx2);
        if (__builtin_cpu_supports("sse2"))
            return static_cast<int>(kTierSse2);
        return static_cast<int>(kTierPortable);
    }();
    return best;
#else
    return kTierPortable;
#endif
}

namespace {
int lowered(int tier) {
    return tier < jpgBestTier() ? tier : jpgBestTier();
}

struct TierName {
    const char* name;
    int tier;
    uint32_t option;
};
constexpr TierName kTierNames[] = {{"portable", kTierPortable, JPG_OPTION_TIER_PORTABLE},
                                   {"sse2", kTierSse2, JPG_OPTION_TIER_SSE2},
                                   {"avx2", kTierAvx2, JPG_OPTION_TIER_AVX2},
                                   {"avx512", kTierAvx512, JPG_OPTION_TIER_AVX512}};
}  // namespace

int jpgProcessTier() {
    static const int tier = [] {
        const char* env = std::getenv("TESPVIEW_JPEG_TIER");
        for (const TierName& t : kTierNames) {
            if (env != nullptr && std::strcmp(env, t.name) == 0)
                return lowered(t.tier);
        }
        return jpgBestTier();
    }();
    return tier;
}

int jpgTierFor(uint32_t options) {
    // The lowest tier asked for wins.
    for (const TierName& t : kTierNames) {
        if (options & t.option)
            return lowered(t.tier);
    }
    return jpgProcessTier();
}

const char* jpgTierName(int tier) {
    for (const TierName& t : kTierNames) {
        if (t.tier == tier)
            return t.name;
    }
    return "portable";
}

JpgIdctFn jpgIdctFor(int tier) {
#ifdef TESPVIEW_JPEG_X86
    if (tier == kTierAvx512)
        return idctAvx512;
    if (tier == kTierAvx2)
        return idctAvx2;
    if (tier == kTierSse2)
        return idctSse2Any;
#endif
    (void)tier;
    return jpgIdctPortable;
}

JpgIdctPairFn jpgIdctPairFor(int tier) {
#ifdef TESPVIEW_JPEG_X86
    if (tier == kTierAvx512)
        return idctPairAvx512;
#endif
    (void)tier;
    return nullptr;
}

JpgLineFn jpgYccLineFor(int tier, bool half) {
#ifdef TESPVIEW_JPEG_X86
    if (tier == kTierAvx512)
        return half ? yccLineAvx512<true> : yccLineAvx512<false>;
    if (tier == kTierAvx2)
        return half ? yccLineAvx2Half : yccLineAvx2Full;
    if (tier == kTierSse2)
        return half ? yccLineSse2Half : yccLineSse2Full;
#endif
    (void)tier;
    return half ? yccLinePortable<1> : yccLinePortable<0>;
}

}  // namespace tespview::jpeg
