// How a block's coefficients end: at position 63 without an end-of-block code, by a run of
// sixteen zeros from position 48 on, by a run past position 63. Each case is followed by a
// second block, whose coefficients prove that the first one consumed exactly its bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "jpeg/jpgRVLC.h"
#include "jpeg/jpgShare.h"

namespace tespview::jpegtest {
namespace {

// AC symbols, each with a 3-bit code (000, 001, ...): end of block, (run, size) pairs.
constexpr uint8_t kSymbols[] = {0x00, 0x01, 0x11, 0xF0, 0xE1, 0x31, 0x41, 0x02};

struct BitWriter {
    std::vector<uint8_t> bytes;
    int used = 0;
    void put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (used % 8 == 0)
                bytes.push_back(0);
            bytes.back() |= ((value >> i) & 1) << (7 - used % 8);
            ++used;
        }
    }
    // A symbol by its code, then its size bits.
    void symbol(uint8_t sym, uint32_t bits = 0) {
        int code = static_cast<int>(std::find(std::begin(kSymbols), std::end(kSymbols), sym) -
                                    std::begin(kSymbols));
        put(static_cast<uint32_t>(code), 3);
        put(bits, sym & 15);
    }
};

struct Coded {
    uint8_t symbol;
    uint32_t bits;  // size bits; for size 1, 1 is +1 and 0 is -1
};

// The coefficients the rules give for a symbol sequence (zig-zag order, DC 0), and whether
// the sequence's last symbol is the one that ended the block.
std::vector<int> expected(const std::vector<Coded>& symbols) {
    std::vector<int> zz(64, 0);
    int k = 0;
    for (const Coded& c : symbols) {
        int s = c.symbol & 15, r = c.symbol >> 4;
        if (s == 0 && r == 0)
            break;
        if (s == 0) {
            if (k >= 48)
                break;
            k += 16;
            continue;
        }
        int p = k + r + 1;
        if (p >= 64)
            break;
        // Size 2 is used with bits 2 and 3 only, which stand for themselves.
        zz[p] = s == 1 ? (c.bits ? 1 : -1) : static_cast<int>(c.bits);
        if (p >= 63)
            break;
        k = p;
    }
    return zz;
}

struct Case {
    const char* name;
    std::vector<Coded> symbols;  // every symbol is read: the rules end the block at the last
};

std::vector<Coded> ones(int n, uint8_t symbol = 0x01) {
    std::vector<Coded> v;
    for (int i = 0; i < n; ++i)
        v.push_back({symbol, static_cast<uint32_t>(i % 3 != 0)});
    return v;
}
std::vector<Coded> operator+(std::vector<Coded> a, const std::vector<Coded>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(BlockEndTest, BlocksEndWhereTheRulesSay) {
    const Coded eob{0x00, 0};
    const Case cases[] = {
        {"coefficient at 63, no end code", ones(63)},
        {"coefficient at 62, then the end code", ones(62) + std::vector<Coded>{eob}},
        {"coefficient at 61, then the end code", ones(61) + std::vector<Coded>{eob}},
        {"runs and a coefficient at 63", ones(20, 0x11) + ones(23)},
        {"size 2 values, then the end code",
         ones(5) + std::vector<Coded>{{0x02, 3}, {0x02, 2}, eob}},
        {"sixteen zeros at 48 end the block", ones(48) + std::vector<Coded>{{0xF0, 0}}},
        {"sixteen zeros at 47 reach 63; the next coefficient is dropped",
         ones(47) + std::vector<Coded>{{0xF0, 0}, {0x01, 1}}},
        {"a run past 63 drops its coefficient", ones(60) + std::vector<Coded>{{0x41, 1}}},
        {"a run to exactly 63", ones(59) + std::vector<Coded>{{0x31, 0}}},
        {"a long run mid-block", ones(3) + std::vector<Coded>{{0xE1, 1}, {0x01, 0}, eob}},
        {"end code at once", {eob}},
    };
    const std::vector<Coded> second = {{0x01, 1}, {0x11, 0}, eob};

    auto d = std::make_unique<JpgDecoder>();
    uint8_t counts[16] = {};
    counts[0] = 1;  // DC: one code "0", difference size 0
    uint8_t dcSymbol = 0;
    ASSERT_EQ(jpeg::jpgBuildHuffTable(d.get(), 0x00, counts, &dcSymbol, 1), JPG_OK);
    counts[0] = 0;
    counts[2] = sizeof(kSymbols);
    ASSERT_EQ(jpeg::jpgBuildHuffTable(d.get(), 0x10, counts, kSymbols, sizeof(kSymbols)), JPG_OK);
    jpeg::JpgComponent c{};
    for (int16_t& q : c.quant16)
        q = 1;

    for (const Case& t : cases) {
        BitWriter w;
        for (const auto* block : {&t.symbols, &second}) {
            w.put(0, 1);  // DC
            for (const Coded& s : *block)
                w.symbol(s.symbol, s.bits);
        }
        w.bytes.resize(w.bytes.size() + 16, 0);  // data beyond the two blocks
        jpeg::JpgStream stream{};
        stream.data = w.bytes.data();
        stream.length = static_cast<int64_t>(w.bytes.size());
        for (const auto* block : {&t.symbols, &second}) {
            alignas(16) int16_t coef[64] = {};
            int last = 0;
            ASSERT_EQ(jpeg::jpgDecodeBlock(stream, coef, c, d->dc[0], d->ac[0], &last), JPG_OK)
                << t.name;
            std::vector<int> want = expected(*block);
            for (int k = 0; k < 64; ++k) {
                ASSERT_EQ(coef[jpeg::kZigzag[k]], want[k])
                    << t.name << (block == &second ? ", second block" : "") << ", index " << k;
                if (want[k] != 0) {
                    EXPECT_GE(last, k) << t.name;
                }
            }
        }
    }
    for (auto*& table : d->dc)
        jpeg::jpgFreeHuffTable(table);
    for (auto*& table : d->ac)
        jpeg::jpgFreeHuffTable(table);
}

}  // namespace
}  // namespace tespview::jpegtest
