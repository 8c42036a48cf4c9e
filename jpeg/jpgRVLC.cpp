// Entropy-coded data: bit reader, Huffman tables, block and MCU decoding, restart markers.
#include "jpeg/jpgRVLC.h"

#include <cstring>

#include "jpeg/jpgRCore.h"
#include "jpeg/jpgRWin.h"

namespace tespview::jpeg {

namespace {

// The hot path is inlined into each tier's MCU decoder, so that each is compiled for its tier.
#define TESPVIEW_HOT __attribute__((always_inline)) inline

TESPVIEW_HOT int32_t extend(uint32_t v, int s) {
    return v < (1u << (s - 1)) ? static_cast<int32_t>(v) - static_cast<int32_t>((1u << s) - 1)
                               : static_cast<int32_t>(v);
}

TESPVIEW_HOT bool hasFfByte(uint64_t w) {
    uint64_t n = ~w;
    return ((n - 0x0101010101010101ull) & ~n & 0x8080808080808080ull) != 0;
}

TESPVIEW_HOT uint64_t loadBigEndian64(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return __builtin_bswap64(w);
}

// The reader's hot state, held in locals while an MCU is decoded.
struct Bits {
    uint64_t acc;
    int count;
    const uint8_t* p;
    const uint8_t* end;
    JpgStream* s;

    explicit Bits(JpgStream& st)
        : acc(st.acc), count(st.count), p(st.data + st.pos), end(st.data + st.length), s(&st) {}
    void store() const {
        s->acc = acc;
        s->count = count;
        s->pos = p - s->data;
    }

    void padByte() {
        s->padBits += 8;
        s->endState = s->endState == 0 ? 2 : 1;
    }

    // Byte by byte, as the data demands: stuffing, markers and the end of the data.
    void fillSlow() {
        while (count <= 48) {
            if (p >= end) {
                acc |= 0xFFull << (56 - count);
                count += 8;
                padByte();
                continue;
            }
            uint32_t b = *p++;
            if (b != 0xFF) {
                acc |= static_cast<uint64_t>(b) << (56 - count);
                count += 8;
                continue;
            }
            if (p >= end) {
                acc |= 0xFFFFull << (48 - count);
                count += 16;
                padByte();
                continue;
            }
            uint32_t c = *p++;
            if (c == 0) {
                acc |= 0xFFull << (56 - count);
                count += 8;
            } else {
                acc |= (0xFF00ull | c) << (48 - count);
                count += 16;
            }
        }
    }

    // Eight bytes at once while none of them is 0xFF.
    TESPVIEW_HOT void fill() {
        if (end - p >= 8) {
            uint64_t w = loadBigEndian64(p);
            if (!hasFfByte(w)) {
                int n = (64 - count) >> 3;
                int keep = 8 * n;
                acc |= (keep == 64 ? w : (w >> (64 - keep))) << (64 - keep - count);
                p += n;
                count += keep;
                return;
            }
        }
        fillSlow();
    }

    TESPVIEW_HOT void ensure(int n) {
        if (count < n)
            fill();
    }
    TESPVIEW_HOT uint32_t peek(int n) const { return static_cast<uint32_t>(acc >> (64 - n)); }
    TESPVIEW_HOT void skip(int n) {
        acc <<= n;
        count -= n;
    }
    TESPVIEW_HOT uint32_t get(int n) {
        uint32_t v = peek(n);
        skip(n);
        return v;
    }
    // Real (not padding) bits left in the accumulator.
    int64_t realBits() const {
        uint64_t pad = s->padBits < static_cast<uint64_t>(count) ? s->padBits : count;
        return count - static_cast<int64_t>(pad);
    }
};

// Canonical search for codes longer than the fast level; -1 when the window begins no code.
TESPVIEW_HOT int slowSymbol(const JpgHuffTable* t, uint64_t acc, int from, int* length) {
    for (int l = from; l <= 16; ++l) {
        int32_t code = static_cast<int32_t>(acc >> (64 - l));
        if (code <= t->maxCode[l]) {
            *length = l;
            return t->symbols[t->valueOffset[l] + code];
        }
    }
    return -1;
}

// The DC coefficient: its difference added to the component's predictor.
TESPVIEW_HOT uint32_t decodeDc(Bits& b, int16_t* block, JpgComponent& c, const JpgHuffTable* dc) {
    b.ensure(32);
    uint32_t e = dc->fast[b.peek(kDcFastBits)];
    int len;
    int sym;
    if (e != 0) {
        len = e & 63;
        sym = static_cast<int>(e >> 8);
    } else {
        sym = slowSymbol(dc, b.acc, kDcFastBits + 1, &len);
    }
    // Sizes above 16 cannot be read; treated like a code that matches nothing.
    if (sym < 0 || sym > 16)
        return JPG_E_DCCODE;
    b.skip(len);
    if (sym != 0) {
        int32_t diff = extend(b.get(sym), sym);
        c.predictor += static_cast<uint32_t>(diff);
    }
    block[0] = static_cast<int16_t>(static_cast<int32_t>(static_cast<int16_t>(c.predictor)) *
                                    c.quant16[0]);
    return JPG_OK;
}

// The AC coefficients, k being the zig-zag index of the last one. The caller is told k, an
// upper bound of the last stored index (a run of sixteen zeros advances it too).
TESPVIEW_HOT uint32_t decodeAc(Bits& b, int16_t* block, const int16_t* q, const JpgHuffTable* ac,
                               int* lastOut) {
    uint32_t e;
    int len;
    int sym;
    const uint64_t* pairs = ac->pairs;
    auto store = [&](int at, uint64_t value) {
        block[kZigzag[at]] = static_cast<int16_t>(static_cast<int16_t>(value) * q[at]);
    };
    int k = 0;
    for (;;) {
        b.ensure(32);
        uint64_t w = pairs[b.peek(kAcFastBits)];
        if (w & 0x80) [[likely]] {
            if (w & 0x40) {
                b.skip(w & 63);
                break;  // end of block
            }
            int first = k + static_cast<int>((w >> 8) & 31);
            if (first >= 63) [[unlikely]] {
                // The block ends with the first coefficient: the second symbol is not read.
                b.skip((w >> 37) & 63);
                if (first == 63)
                    store(63, w >> 16);
                k = first;
                break;
            }
            b.skip(w & 63);
            store(first, w >> 16);
            k = first;
            if (w & 0x2000)
                break;  // end of block after the first coefficient
            k += static_cast<int>((w >> 32) & 31);
            if (k >= 63) [[unlikely]] {
                if (k == 63)
                    store(63, w >> 48);
                break;
            }
            store(k, w >> 48);
            continue;
        }
        // Codes longer than the fast level, codes whose size bits do not fit it, and runs
        // of sixteen zeros.
        e = static_cast<uint32_t>(w);
        if (e != 0) {
            len = e & 63;
            sym = static_cast<int>((e >> 8) & 0xFF);
        } else {
            sym = slowSymbol(ac, b.acc, kAcFastBits + 1, &len);
            if (sym < 0) {
                int demand = ac->fastDemand;
                return b.realBits() < demand ? JPG_E_END : JPG_E_ACCODE;
            }
        }
        b.skip(len);
        int s = sym & 15;
        int r = sym >> 4;
        if (s != 0) {
            int32_t value = extend(b.get(s), s);
            k += r + 1;
            if (k >= 63) {
                if (k == 63)
                    block[kZigzag[63]] = static_cast<int16_t>(value * q[63]);
                break;
            }
            block[kZigzag[k]] = static_cast<int16_t>(value * q[k]);
        } else if (r != 0) {
            if (k >= 48)
                break;
            k += 16;
        } else {
            break;
        }
    }
    *lastOut = k;
    return JPG_OK;
}

TESPVIEW_HOT uint32_t decodeBlock(Bits& b, int16_t* block, JpgComponent& c, const JpgHuffTable* dc,
                                  const JpgHuffTable* ac, int* lastOut) {
    uint32_t status = decodeDc(b, block, c, dc);
    if (status != JPG_OK)
        return status;
    return decodeAc(b, block, c.quant16, ac, lastOut);
}

// The samples of a block with only its DC coefficient: all equal, the value the full
// transform gives.
TESPVIEW_HOT void dcOnlyBlock(int16_t* coef, uint8_t* out, int64_t stride) {
    uint32_t x0 = static_cast<uint32_t>(static_cast<int32_t>(coef[0]));
    coef[0] = 0;
    int32_t col = static_cast<int32_t>(x0 * 2896u + 256u) >> 9;
    uint32_t s = static_cast<uint32_t>(col) * 2896u;
    uint64_t v =
        static_cast<uint8_t>(jpgRangeLimit[(static_cast<int32_t>(s + 65536u) >> 17) & 1023]);
    v *= 0x0101010101010101ull;
    for (int r = 0; r < 8; ++r)
        std::memcpy(out + r * stride, &v, 8);
}

// The AC pair level from the fast level: each window's first symbol, joined by the second
// when that one is decided by the window's remaining bits alone.
void buildPairs(JpgHuffTable* t) {
    constexpr uint32_t kMask = (1u << kAcFastBits) - 1;
    for (uint32_t w = 0; w <= kMask; ++w) {
        uint32_t e = t->fast[w];
        int s = (e >> 8) & 15;
        int r = (e >> 12) & 15;
        uint64_t n = e & 31;
        if (!(e & 0x80) || (s == 0 && r != 0)) {
            // Longer codes and runs of sixteen zeros take the search path.
            t->pairs[w] = (e & 0x80) ? (static_cast<uint64_t>(e & 0xFF00) | n) : e;
            continue;
        }
        if (s == 0) {
            t->pairs[w] = n | 0x40 | 0x80;
            continue;
        }
        uint64_t value = e >> 16;
        uint64_t entry =
            n | 0x80 | static_cast<uint64_t>(r + 1) << 8 | value << 16 | n << 37 | value << 48;
        uint32_t e2 = n < kAcFastBits ? t->fast[(w << n) & kMask] : 0;
        uint64_t n2 = e2 & 31;
        int s2 = (e2 >> 8) & 15;
        int r2 = (e2 >> 12) & 15;
        if ((e2 & 0x80) && n + n2 <= kAcFastBits) {
            if (s2 == 0 && r2 == 0) {
                entry = (entry & ~uint64_t{63}) | (n + n2) | 0x2000;
            } else if (s2 != 0) {
                entry = (entry & ~(uint64_t{63} | uint64_t{0xFFFF} << 48)) | (n + n2) |
                        static_cast<uint64_t>(r2 + 1) << 32 | static_cast<uint64_t>(e2 >> 16) << 48;
            }
        }
        t->pairs[w] = entry;
    }
}

}  // namespace

void jpgFreeHuffTable(JpgHuffTable*& table) {
    if (table != nullptr)
        jpgHeapFree(table);
    table = nullptr;
}

uint32_t jpgBuildHuffTable(JpgDecoder* d, uint32_t tc, const uint8_t counts[16],
                           const uint8_t* symbols, int total) {
    uint32_t cls = tc >> 4;
    uint32_t id = tc & 15;
    if (cls > 1 || id > 3 || total > 256)
        return JPG_E_SEGMENT;
    // The earlier table stays in place until the new one is complete: a component decoding
    // with it must never see an empty slot.
    JpgHuffTable*& slot = cls == 0 ? d->dc[id] : d->ac[id];
    auto* t = static_cast<JpgHuffTable*>(jpgHeapAlloc(sizeof(JpgHuffTable)));
    if (t == nullptr)
        return JPG_E_NOMEM;
    std::memset(t->fast, 0, sizeof(t->fast));
    std::memcpy(t->symbols, symbols, static_cast<size_t>(total));
    t->symbolCount = total;
    t->longest = 0;

    // Canonical codes; a table whose counts overflow the code space is refused.
    uint32_t code = 0;
    int index = 0;
    int levelOneMax = 0;
    bool allInLevelOne = true;
    for (int l = 1; l <= 16; ++l) {
        int n = counts[l - 1];
        t->valueOffset[l] = index - static_cast<int32_t>(code);
        t->maxCode[l] = n > 0 ? static_cast<int32_t>(code + n - 1) : -1;
        if (n > 0 && code + n > (1u << l)) {
            jpgHeapFree(t);
            return JPG_E_SEGMENT;
        }
        for (int i = 0; i < n; ++i, ++code, ++index) {
            t->longest = l;
            int sym = symbols[index];
            if (cls == 0) {
                if (l <= kDcFastBits) {
                    uint32_t first = code << (kDcFastBits - l);
                    for (uint32_t j = 0; j < (1u << (kDcFastBits - l)); ++j) {
                        t->fast[first + j] = static_cast<uint32_t>(l) | (sym << 8);
                    }
                }
                continue;
            }
            int s = sym & 15;
            if (l + s <= 11) {
                levelOneMax = l + s > levelOneMax ? l + s : levelOneMax;
            } else {
                allInLevelOne = false;
            }
            if (l > kAcFastBits)
                continue;
            uint32_t base = static_cast<uint32_t>(sym & 0xF0) << 8 | static_cast<uint32_t>(s) << 8;
            if (l + s <= kAcFastBits) {
                // Code and size bits looked up together, the value sign-extended.
                int spread = kAcFastBits - l - s;
                for (uint32_t j = 0; j < (1u << s); ++j) {
                    int32_t value = s != 0 ? extend(j, s) : 0;
                    uint32_t entry = static_cast<uint32_t>(value) << 16 | base | 0x80 |
                                     static_cast<uint32_t>(l + s);
                    uint32_t first = ((code << s) | j) << spread;
                    for (uint32_t m = 0; m < (1u << spread); ++m)
                        t->fast[first + m] = entry;
                }
            } else {
                uint32_t entry = static_cast<uint32_t>(sym) << 8 | static_cast<uint32_t>(l);
                uint32_t first = code << (kAcFastBits - l);
                for (uint32_t m = 0; m < (1u << (kAcFastBits - l)); ++m)
                    t->fast[first + m] = entry;
            }
        }
        code <<= 1;
    }
    t->maxCode[17] = 0x7FFFFFFF;
    t->fastDemand = (allInLevelOne && levelOneMax > 0) ? levelOneMax : 16;
    if (cls == 1)
        buildPairs(t);
    jpgFreeHuffTable(slot);
    slot = t;
    return JPG_OK;
}

uint32_t jpgGetBits(JpgStream& s, int n) {
    Bits b(s);
    b.ensure(n);
    uint32_t v = b.get(n);
    b.store();
    return v;
}

uint32_t jpgPeekBits(JpgStream& s, int n) {
    Bits b(s);
    b.ensure(n);
    uint32_t v = b.peek(n);
    b.store();
    return v;
}

uint32_t jpgDecodeBlock(JpgStream& s, int16_t* block, JpgComponent& c, const JpgHuffTable* dc,
                        const JpgHuffTable* ac, int* last) {
    Bits b(s);
    uint32_t status = decodeBlock(b, block, c, dc, ac, last);
    b.store();
    return status;
}

namespace {

// Blocks waiting for their inverse DCT: with a pair transform, one block waits for the next.
struct Transforms {
    JpgIdctFn one;
    JpgIdctPairFn pair;
    int16_t* spare;  // the coefficient block not holding the waiting one
    JpgIdctJob waiting{nullptr, 0, nullptr, 0};

    // Transforms the block at job.coef (or keeps it waiting); returns the block to decode
    // the next one into.
    TESPVIEW_HOT int16_t* run(const JpgIdctJob& job) {
        if (pair == nullptr) {
            one(job.coef, job.last, job.out, job.stride);
            return job.coef;
        }
        if (waiting.coef == nullptr) {
            waiting = job;
            return spare;
        }
        pair(waiting, job);
        spare = waiting.coef;
        waiting.coef = nullptr;
        return job.coef;
    }
    void flush() {
        if (waiting.coef != nullptr) {
            one(waiting.coef, waiting.last, waiting.out, waiting.stride);
            spare = waiting.coef;
            waiting.coef = nullptr;
        }
    }
};

// Decodes every MCU of the current MCU row: each block is decoded, transformed and its
// samples stored into its component's plane, the reader's state held in registers.
TESPVIEW_HOT uint32_t decodeRowBody(JpgDecoder* d) {
    Bits b(d->stream);
    Transforms idct{d->idct, d->idctPair, d->coef + 64};
    int16_t* coef = d->coef;
    d->rowColumns = 0;
    uint32_t status = JPG_OK;
    for (int64_t m = 0; m < d->mcusPerRow && status == JPG_OK; ++m) {
        if (d->stopState == kEoi) {
            status = JPG_E_END;
            break;
        }
        for (int ci = 0; ci < d->nf && status == JPG_OK; ++ci) {
            JpgComponent& c = d->comp[ci];
            const JpgHuffTable* dc = d->dc[c.dcTable];
            const JpgHuffTable* ac = d->ac[c.acTable];
            int h = c.sampling >> 4;
            int64_t stride = d->planeStride[ci];
            uint8_t* base = d->plane[ci] + m * 8 * h;
            for (int i = 0; i < c.blocks; ++i) {
                int last = 0;
                status = decodeBlock(b, coef, c, dc, ac, &last);
                if (status != JPG_OK) {
                    std::memset(coef, 0, 64 * sizeof(int16_t));
                    break;
                }
                uint8_t* out = base + (i / h) * 8 * stride + (i % h) * 8;
                if (last == 0) {
                    dcOnlyBlock(coef, out, stride);
                } else {
                    coef = idct.run({coef, last, out, stride});
                }
            }
        }
        if (status != JPG_OK)
            break;
        d->rowColumns += d->mcuWidth;
        if (--d->mcusLeft == 0) {
            d->stopState = kEoi;
        } else if (++d->restartCounter == d->restartInterval) {
            b.store();
            jpgRestart(d);
            b = Bits(d->stream);
        }
    }
    // Both blocks are zero again, whichever the next row starts with.
    idct.flush();
    b.store();
    return status;
}

uint32_t decodeRowDefault(JpgDecoder* d) {
    return decodeRowBody(d);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2,bmi2"))) uint32_t decodeRowAvx2(JpgDecoder* d) {
    return decodeRowBody(d);
}
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2,bmi2"))) uint32_t decodeRowAvx512(
    JpgDecoder* d) {
    return decodeRowBody(d);
}
#endif

}  // namespace

JpgRowFn jpgRowDecoderFor(int tier) {
#if defined(__x86_64__) || defined(__i386__)
    if (tier == kTierAvx512)
        return decodeRowAvx512;
    if (tier == kTierAvx2)
        return decodeRowAvx2;
#endif
    (void)tier;
    return decodeRowDefault;
}

void jpgRestart(JpgDecoder* d) {
    JpgStream& s = d->stream;
    for (;;) {
        Bits b(s);
        int k = b.count & 7;
        b.ensure(k + 16);
        uint32_t marker = (b.peek(k + 8) & 0xFF);
        if (marker == 0xFF)
            marker = b.peek(k + 16) & 0xFFFF;
        if (marker < 0xFFC0) {
            b.store();
            return;
        }
        if (marker >= 0xFFD0 && marker <= 0xFFD7) {
            b.skip(k + 16);
            b.store();
            for (int i = 0; i < d->nf; ++i)
                d->comp[i].predictor = 0;
            d->restartCounter = 0;
            continue;
        }
        if (marker == kEoi) {
            b.store();
            d->stopState = kEoi;
            return;
        }
        if (marker == 0xFFDC) {
            b.skip(k + 16);
            b.store();
            uint32_t field = jpgHeaderBits(s, 16);
            if (field != 4)
                return;
            uint32_t height = jpgHeaderBits(s, 16);
            d->segmentLength = 2;
            d->segmentConsumed = 2;
            if (d->height == 0)
                d->height = height;
            continue;
        }
        b.store();
        jpgReadScanHeader(d);
        return;
    }
}

}  // namespace tespview::jpeg
