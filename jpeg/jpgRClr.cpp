// Colour tables, processor tiers, and the accelerated inverse DCT and colour conversion.
//
// Both vector tiers follow the portable arithmetic bit for bit. The inverse DCT runs eight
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
#include <immintrin.h>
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

void jpgWriteYccPortable(JpgDecoder* d, const JpgOutput& out, int x, int count) {
    jpgWalkMcu(d, out, x, count,
               [](const int16_t* y, const int16_t* cb, const int16_t* cr, int rows, int cols,
                  uint8_t* dst, int64_t stride) {
                   const auto& t = jpgYccTables;
                   const uint8_t* clamp = jpgClampByte;
                   for (int r = 0; r < rows; ++r, dst += stride) {
                       for (int c = 0; c < cols; ++c) {
                           int i = r * 8 + c;
                           int yy = y[i];
                           int b = cb[i] & 255;
                           int rr = cr[i] & 255;
                           dst[3 * c] = clamp[yy + t[0][b]];
                           dst[3 * c + 1] = clamp[yy + t[1][b] + t[2][rr]];
                           dst[3 * c + 2] = clamp[yy + t[3][rr]];
                       }
                   }
               });
}

#ifdef TESPVIEW_JPEG_X86

namespace {

#define TESPVIEW_TARGET_AVX2 __attribute__((target("avx2")))

inline __m128i pairs(int16_t even, int16_t odd) {
    return _mm_set_epi16(odd, even, odd, even, odd, even, odd, even);
}

// 32-bit results for eight lanes, in two halves.
struct V32 {
    __m128i lo;
    __m128i hi;
};

inline V32 madd(__m128i a, __m128i b, __m128i c) {
    return {_mm_madd_epi16(_mm_unpacklo_epi16(a, b), c),
            _mm_madd_epi16(_mm_unpackhi_epi16(a, b), c)};
}
inline V32 add(V32 a, V32 b) {
    return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)};
}
inline V32 sub(V32 a, V32 b) {
    return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)};
}
inline __m128i mul2896(__m128i q) {
    // 2896 = 2048 + 512 + 256 + 64 + 16, exact modulo 2^32.
    __m128i a = _mm_add_epi32(_mm_slli_epi32(q, 11), _mm_slli_epi32(q, 9));
    __m128i b = _mm_add_epi32(_mm_slli_epi32(q, 8), _mm_slli_epi32(q, 6));
    return _mm_add_epi32(_mm_add_epi32(a, b), _mm_slli_epi32(q, 4));
}
inline V32 roundMul2896(V32 a) {
    const __m128i r = _mm_set1_epi32(2048);
    return {mul2896(_mm_srai_epi32(_mm_add_epi32(a.lo, r), 12)),
            mul2896(_mm_srai_epi32(_mm_add_epi32(a.hi, r), 12))};
}

// The one-dimensional kernel over eight lanes of 16-bit inputs.
inline void kernel8(const __m128i x[8], V32 s[8]) {
    V32 t = madd(x[1], x[7], pairs(799, -4017));
    V32 u = madd(x[1], x[7], pairs(4017, 799));
    V32 v = madd(x[5], x[3], pairs(3406, -2276));
    V32 w = madd(x[5], x[3], pairs(2276, 3406));
    V32 o0 = add(u, w);
    V32 o3 = add(t, v);
    V32 t2 = sub(t, v);
    V32 u2 = sub(u, w);
    V32 o1 = roundMul2896(add(u2, t2));
    V32 o2 = roundMul2896(sub(u2, t2));
    V32 d0 = madd(x[0], x[4], pairs(2896, 2896));
    V32 d1 = madd(x[0], x[4], pairs(2896, -2896));
    V32 b = madd(x[2], x[6], pairs(3784, 1567));
    V32 c = madd(x[2], x[6], pairs(1567, -3784));
    V32 e0 = add(d0, b);
    V32 e1 = add(d1, c);
    V32 e2 = sub(d1, c);
    V32 e3 = sub(d0, b);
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

// SSE2: eight lanes of 16-bit inputs, their 32-bit values in two halves.
void idctSse2(int16_t* block) {
    __m128i x[8];
    for (int i = 0; i < 8; ++i)
        x[i] = _mm_load_si128(reinterpret_cast<__m128i*>(block) + i);
    V32 s[8];
    kernel8(x, s);
    const __m128i r1 = _mm_set1_epi32(256);
    const __m128i bias = _mm_set1_epi32(32768);
    __m128i wide = _mm_setzero_si128();
    V32 m[8];
    for (int i = 0; i < 8; ++i) {
        m[i].lo = _mm_srai_epi32(_mm_add_epi32(s[i].lo, r1), 9);
        m[i].hi = _mm_srai_epi32(_mm_add_epi32(s[i].hi, r1), 9);
        wide = _mm_or_si128(wide, _mm_srli_epi32(_mm_add_epi32(m[i].lo, bias), 16));
        wide = _mm_or_si128(wide, _mm_srli_epi32(_mm_add_epi32(m[i].hi, bias), 16));
        x[i] = _mm_packs_epi32(m[i].lo, m[i].hi);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(wide, _mm_setzero_si128())) != 0xFFFF) {
        alignas(16) int32_t ws[64];
        for (int i = 0; i < 8; ++i) {
            _mm_store_si128(reinterpret_cast<__m128i*>(ws + 8 * i), m[i].lo);
            _mm_store_si128(reinterpret_cast<__m128i*>(ws + 8 * i + 4), m[i].hi);
        }
        jpgIdctRows(ws, block);
        return;
    }
    transpose8(x);
    kernel8(x, s);
    const __m128i r2 = _mm_set1_epi32(65536);
    const __m128i level = _mm_set1_epi32(128);
    const __m128i top = _mm_set1_epi16(255);
    for (int i = 0; i < 8; ++i) {
        __m128i lo = _mm_srai_epi32(_mm_add_epi32(s[i].lo, r2), 17);
        __m128i hi = _mm_srai_epi32(_mm_add_epi32(s[i].hi, r2), 17);
        lo = _mm_add_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 22), 22), level);
        hi = _mm_add_epi32(_mm_srai_epi32(_mm_slli_epi32(hi, 22), 22), level);
        __m128i v = _mm_packs_epi32(lo, hi);
        x[i] = _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), top);
    }
    transpose8(x);
    for (int i = 0; i < 8; ++i)
        _mm_store_si128(reinterpret_cast<__m128i*>(block) + i, x[i]);
}

// AVX2: one register holds a 32-bit value for all eight lanes.
TESPVIEW_TARGET_AVX2 inline __m256i pairs8(int16_t even, int16_t odd) {
    return _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(odd)) << 16 |
                             static_cast<uint16_t>(even));
}

TESPVIEW_TARGET_AVX2 inline void kernel8Avx2(const __m128i x[8], __m256i s[8]) {
    __m256i x17 = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(x[1], x[7])),
                                          _mm_unpackhi_epi16(x[1], x[7]), 1);
    __m256i x53 = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(x[5], x[3])),
                                          _mm_unpackhi_epi16(x[5], x[3]), 1);
    __m256i x04 = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(x[0], x[4])),
                                          _mm_unpackhi_epi16(x[0], x[4]), 1);
    __m256i x26 = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(x[2], x[6])),
                                          _mm_unpackhi_epi16(x[2], x[6]), 1);
    __m256i t = _mm256_madd_epi16(x17, pairs8(799, -4017));
    __m256i u = _mm256_madd_epi16(x17, pairs8(4017, 799));
    __m256i v = _mm256_madd_epi16(x53, pairs8(3406, -2276));
    __m256i w = _mm256_madd_epi16(x53, pairs8(2276, 3406));
    __m256i o0 = _mm256_add_epi32(u, w);
    __m256i o3 = _mm256_add_epi32(t, v);
    __m256i t2 = _mm256_sub_epi32(t, v);
    __m256i u2 = _mm256_sub_epi32(u, w);
    const __m256i r = _mm256_set1_epi32(2048);
    const __m256i k2896 = _mm256_set1_epi32(2896);
    __m256i o1 = _mm256_mullo_epi32(
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(u2, t2), r), 12), k2896);
    __m256i o2 = _mm256_mullo_epi32(
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_sub_epi32(u2, t2), r), 12), k2896);
    __m256i d0 = _mm256_madd_epi16(x04, pairs8(2896, 2896));
    __m256i d1 = _mm256_madd_epi16(x04, pairs8(2896, -2896));
    __m256i b = _mm256_madd_epi16(x26, pairs8(3784, 1567));
    __m256i c = _mm256_madd_epi16(x26, pairs8(1567, -3784));
    __m256i e0 = _mm256_add_epi32(d0, b);
    __m256i e1 = _mm256_add_epi32(d1, c);
    __m256i e2 = _mm256_sub_epi32(d1, c);
    __m256i e3 = _mm256_sub_epi32(d0, b);
    s[0] = _mm256_add_epi32(e0, o0);
    s[1] = _mm256_add_epi32(e1, o1);
    s[2] = _mm256_add_epi32(e2, o2);
    s[3] = _mm256_add_epi32(e3, o3);
    s[4] = _mm256_sub_epi32(e3, o3);
    s[5] = _mm256_sub_epi32(e2, o2);
    s[6] = _mm256_sub_epi32(e1, o1);
    s[7] = _mm256_sub_epi32(e0, o0);
}

TESPVIEW_TARGET_AVX2 inline __m128i pack8(__m256i v) {
    return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

TESPVIEW_TARGET_AVX2 void idctAvx2(int16_t* block) {
    __m128i x[8];
    for (int i = 0; i < 8; ++i)
        x[i] = _mm_load_si128(reinterpret_cast<__m128i*>(block) + i);
    __m256i s[8];
    kernel8Avx2(x, s);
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
        jpgIdctRows(ws, block);
        return;
    }
    transpose8(x);
    kernel8Avx2(x, s);
    const __m256i r2 = _mm256_set1_epi32(65536);
    const __m256i level = _mm256_set1_epi32(128);
    const __m128i top = _mm_set1_epi16(255);
    for (int i = 0; i < 8; ++i) {
        __m256i v = _mm256_srai_epi32(_mm256_add_epi32(s[i], r2), 17);
        v = _mm256_add_epi32(_mm256_srai_epi32(_mm256_slli_epi32(v, 22), 22), level);
        x[i] = _mm_min_epi16(_mm_max_epi16(pack8(v), _mm_setzero_si128()), top);
    }
    transpose8(x);
    for (int i = 0; i < 8; ++i)
        _mm_store_si128(reinterpret_cast<__m128i*>(block) + i, x[i]);
}

// One row of a component's view as eight 16-bit samples.
inline __m128i viewRow(const JpgView& v, int r) {
    const int16_t* p = v.source + (v.y0 + (r >> v.yShift)) * 8 + v.x0;
    if (v.xShift) {
        __m128i half = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        return _mm_unpacklo_epi16(half, half);
    }
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Eight pixels of one row: 14-bit offsets by multiply-add, one clamp, interleaved by unpacks.
void yccRow8Sse2(__m128i yy, __m128i cbs, __m128i crs, uint8_t* dst) {
    const __m128i c128 = _mm_set1_epi16(128);
    const __m128i one = _mm_set1_epi16(1);
    __m128i cbv = _mm_sub_epi16(cbs, c128);
    __m128i crv = _mm_sub_epi16(crs, c128);
    auto off = [&](__m128i v, int16_t k) {
        __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(v, one), pairs(k, 8192));
        __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(v, one), pairs(k, 8192));
        return _mm_packs_epi32(_mm_srai_epi32(lo, 14), _mm_srai_epi32(hi, 14));
    };
    __m128i bl = _mm_add_epi16(yy, off(cbv, 29033));
    __m128i gr = _mm_add_epi16(_mm_add_epi16(yy, off(cbv, -5638)), off(crv, -11700));
    __m128i rd = _mm_add_epi16(yy, off(crv, 22970));
    __m128i b8 = _mm_packus_epi16(bl, bl);
    __m128i g8 = _mm_packus_epi16(gr, gr);
    __m128i r8 = _mm_packus_epi16(rd, rd);
    __m128i bg = _mm_unpacklo_epi8(b8, g8);
    __m128i rz = _mm_unpacklo_epi8(r8, _mm_setzero_si128());
    __m128i p03 = _mm_unpacklo_epi16(bg, rz);
    __m128i p47 = _mm_unpackhi_epi16(bg, rz);
    uint64_t q0 = static_cast<uint64_t>(_mm_cvtsi128_si64(p03));
    uint64_t q1 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(p03, p03)));
    uint64_t q2 = static_cast<uint64_t>(_mm_cvtsi128_si64(p47));
    uint64_t q3 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(p47, p47)));
    auto six = [](uint64_t q) { return (q & 0xFFFFFFull) | ((q >> 8) & 0xFFFFFF000000ull); };
    uint64_t s0 = six(q0), s1 = six(q1), s2 = six(q2), s3 = six(q3);
    uint64_t o[3] = {s0 | (s1 << 48), (s1 >> 16) | (s2 << 32), (s2 >> 32) | (s3 << 16)};
    std::memcpy(dst, o, 24);
}

// The same pixels with rounding multiplies and byte shuffles.
TESPVIEW_TARGET_AVX2 void yccRow8Avx2(__m128i yy, __m128i cbs, __m128i crs, uint8_t* dst) {
    const __m128i c128 = _mm_set1_epi16(128);
    __m128i cb2 = _mm_slli_epi16(_mm_sub_epi16(cbs, c128), 1);
    __m128i cr2 = _mm_slli_epi16(_mm_sub_epi16(crs, c128), 1);
    // (2x * k + 16384) >> 15 == (x * k + 8192) >> 14
    __m128i bl = _mm_add_epi16(yy, _mm_mulhrs_epi16(cb2, _mm_set1_epi16(29033)));
    __m128i gr = _mm_add_epi16(_mm_add_epi16(yy, _mm_mulhrs_epi16(cb2, _mm_set1_epi16(-5638))),
                               _mm_mulhrs_epi16(cr2, _mm_set1_epi16(-11700)));
    __m128i rd = _mm_add_epi16(yy, _mm_mulhrs_epi16(cr2, _mm_set1_epi16(22970)));
    __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(bl, bl), _mm_packus_epi16(gr, gr));
    __m128i r8 = _mm_packus_epi16(rd, rd);
    const __m128i bgFirst = _mm_setr_epi8(0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10);
    const __m128i rFirst = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m128i bgLast =
        _mm_setr_epi8(11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i rLast =
        _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    __m128i first = _mm_or_si128(_mm_shuffle_epi8(bg, bgFirst), _mm_shuffle_epi8(r8, rFirst));
    __m128i last = _mm_or_si128(_mm_shuffle_epi8(bg, bgLast), _mm_shuffle_epi8(r8, rLast));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), first);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), last);
}

// Converts the MCU straight from the views: subsampled chroma is repeated in registers.
#define TESPVIEW_YCC_WRITER_BODY(ROW8)                                               \
    int hv = d->hv;                                                                  \
    int linesLeft = out.lines;                                                       \
    for (int band = 0; band < d->vmax && linesLeft > 0; ++band, linesLeft -= 8) {    \
        int rows = linesLeft < 8 ? linesLeft : 8;                                    \
        int pixelsLeft = count;                                                      \
        uint8_t* line = out.row + static_cast<int64_t>(band) * 8 * out.stride;       \
        for (int col = 0; col < d->hmax && pixelsLeft > 0; ++col, pixelsLeft -= 8) { \
            int cols = pixelsLeft < 8 ? pixelsLeft : 8;                              \
            int n = band * d->hmax + col;                                            \
            const JpgView& vy = d->views[n];                                         \
            const JpgView& vb = d->views[hv + n];                                    \
            const JpgView& vr = d->views[2 * hv + n];                                \
            uint8_t* dst = line + static_cast<int64_t>(x + 8 * col) * 3;             \
            for (int r = 0; r < rows; ++r, dst += out.stride) {                      \
                if (cols == 8) {                                                     \
                    ROW8(viewRow(vy, r), viewRow(vb, r), viewRow(vr, r), dst);       \
                } else {                                                             \
                    uint8_t scratch[24];                                             \
                    ROW8(viewRow(vy, r), viewRow(vb, r), viewRow(vr, r), scratch);   \
                    std::memcpy(dst, scratch, static_cast<size_t>(3 * cols));        \
                }                                                                    \
            }                                                                        \
        }                                                                            \
    }

// clang-format off
void writeYccSse2(JpgDecoder* d, const JpgOutput& out, int x, int count) {
    TESPVIEW_YCC_WRITER_BODY(yccRow8Sse2)
}

TESPVIEW_TARGET_AVX2 void writeYccAvx2(JpgDecoder* d, const JpgOutput& out, int x, int count) {
    TESPVIEW_YCC_WRITER_BODY(yccRow8Avx2)
}
// clang-format on

// Grey rows of eight samples: one saturating pack and one store.
void writeGreySse2(JpgDecoder* d, const JpgOutput& out, int x, int count) {
    int linesLeft = out.lines;
    for (int band = 0; band < d->vmax && linesLeft > 0; ++band, linesLeft -= 8) {
        int rows = linesLeft < 8 ? linesLeft : 8;
        int pixelsLeft = count;
        uint8_t* line = out.row + static_cast<int64_t>(band) * 8 * out.stride;
        for (int col = 0; col < d->hmax && pixelsLeft > 0; ++col, pixelsLeft -= 8) {
            int cols = pixelsLeft < 8 ? pixelsLeft : 8;
            const int16_t* y = d->views[band * d->hmax + col].source;
            uint8_t* dst = line + x + 8 * col;
            for (int r = 0; r < rows; ++r, dst += out.stride) {
                __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(y + 8 * r));
                __m128i b = _mm_packus_epi16(v, v);
                if (cols == 8) {
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), b);
                } else {
                    uint8_t scratch[8];
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(scratch), b);
                    std::memcpy(dst, scratch, static_cast<size_t>(cols));
                }
            }
        }
    }
}

}  // namespace

#endif  // TESPVIEW_JPEG_X86

int jpgBestTier() {
#ifdef TESPVIEW_JPEG_X86
    static const int best = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2"))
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
}  // namespace

int jpgProcessTier() {
    static const int tier = [] {
        const char* env = std::getenv("TESPVIEW_JPEG_TIER");
        if (env != nullptr) {
            if (std::strcmp(env, "portable") == 0)
                return static_cast<int>(kTierPortable);
            if (std::strcmp(env, "sse2") == 0)
                return lowered(kTierSse2);
            if (std::strcmp(env, "avx2") == 0)
                return lowered(kTierAvx2);
        }
        return jpgBestTier();
    }();
    return tier;
}

int jpgTierFor(uint32_t options) {
    if (options & JPG_OPTION_TIER_PORTABLE)
        return kTierPortable;
    if (options & JPG_OPTION_TIER_SSE2)
        return lowered(kTierSse2);
    if (options & JPG_OPTION_TIER_AVX2)
        return lowered(kTierAvx2);
    return jpgProcessTier();
}

const char* jpgTierName(int tier) {
    switch (tier) {
        case kTierSse2:
            return "sse2";
        case kTierAvx2:
            return "avx2";
        default:
            return "portable";
    }
}

JpgIdctFn jpgIdctFor(int tier) {
#ifdef TESPVIEW_JPEG_X86
    if (tier == kTierAvx2)
        return idctAvx2;
    if (tier == kTierSse2)
        return idctSse2;
#endif
    (void)tier;
    return jpgIdct8x8;
}

JpgWriteFn jpgGreyWriterFor(int tier) {
#ifdef TESPVIEW_JPEG_X86
    if (tier != kTierPortable)
        return writeGreySse2;
#endif
    (void)tier;
    return nullptr;
}

JpgWriteFn jpgYccWriterFor(int tier) {
#ifdef TESPVIEW_JPEG_X86
    if (tier == kTierAvx2)
        return writeYccAvx2;
    if (tier == kTierSse2)
        return writeYccSse2;
#endif
    (void)tier;
    return jpgWriteYccPortable;
}

}  // namespace tespview::jpeg
