// The inverse DCT: pinned values, symmetry, exactness against floating point, tier agreement.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "jpeg/jpgRClr.h"
#include "jpeg/jpgRCore.h"
#include "tests/jpeg/JpegFixtures.h"

namespace tespview::jpegtest {
namespace {

using jpeg::jpgIdctFor;

std::vector<int> tiers() {
    std::vector<int> t{jpeg::kTierPortable};
    for (int i = jpeg::kTierSse2; i <= jpeg::jpgBestTier(); ++i)
        t.push_back(i);
    return t;
}

struct alignas(32) Block {
    int16_t v[64];
};

// Highest zig-zag index holding a coefficient, as the block decoder reports it.
int lastOf(const Block& b) {
    int last = 0;
    for (int k = 0; k < 64; ++k) {
        if (b.v[jpeg::kZigzag[k]] != 0)
            last = k;
    }
    return last;
}

struct Samples {
    uint8_t v[64];
    bool operator==(const Samples& o) const { return std::memcmp(v, o.v, sizeof(v)) == 0; }
};

// The tier's transform of a copy of the block, given `last`; checks that it leaves the
// coefficients zero, as the next block's decoding needs.
Samples transform(int tier, const Block& in, int last) {
    Block b = in;
    Samples s;
    jpgIdctFor(tier)(b.v, last, s.v, 8);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(b.v[i], 0) << "tier " << tier << " left a coefficient at " << i;
    return s;
}
Samples transform(int tier, const Block& in) {
    return transform(tier, in, lastOf(in));
}

TEST(IdctTest, DcOnlyBlocksGiveTheirPinnedSamples) {
    // With 8000 the 10-bit range index wraps: 1000 reads as -24, so 104 and not 255.
    const struct {
        int dc;
        int sample;
    } cases[] = {{0, 128}, {80, 138}, {-80, 118}, {8000, 104}};
    for (int tier : tiers()) {
        for (const auto& c : cases) {
            Block b{};
            b.v[0] = static_cast<int16_t>(c.dc);
            for (int last : {0, 63}) {  // the short form and the full one
                Samples s = transform(tier, b, last);
                for (int i = 0; i < 64; ++i) {
                    ASSERT_EQ(s.v[i], c.sample) << "tier " << tier << " dc " << c.dc << " at " << i;
                }
            }
        }
    }
}

TEST(IdctTest, SingleAcCoefficientKeepsRowsOrColumnsIdentical) {
    for (int tier : tiers()) {
        Block hb{};
        hb.v[1] = 60;  // row 0, column 1: every row the same
        Samples h = transform(tier, hb);
        Block vb{};
        vb.v[8] = 60;  // row 1, column 0: every column the same
        Samples v = transform(tier, vb);
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                EXPECT_EQ(h.v[r * 8 + c], h.v[c]) << "tier " << tier;
                EXPECT_EQ(v.v[r * 8 + c], v.v[r * 8]) << "tier " << tier;
            }
        }
        EXPECT_NE(h.v[0], h.v[7]);
        EXPECT_NE(v.v[0], v.v[56]);
    }
}

// cos((2x + 1) u pi / 16), scaled by C(u).
struct Basis {
    double c[8][8];
    Basis() {
        for (int x = 0; x < 8; ++x) {
            for (int u = 0; u < 8; ++u) {
                c[x][u] = std::cos((2 * x + 1) * u * M_PI / 16) * (u == 0 ? M_SQRT1_2 : 1);
            }
        }
    }
};
const Basis kBasis;

// Coefficients as a valid picture makes them: forward DCT of 8-bit samples, quantized.
void validCoefficients(std::mt19937& rng, int quant, double coef[64]) {
    std::uniform_int_distribution<int> pick(0, 255);
    std::uniform_int_distribution<int> style(0, 2);
    double px[64];
    int base = pick(rng);
    int s = style(rng);
    for (int i = 0; i < 64; ++i) {
        int x = i % 8, y = i / 8;
        double v = s == 0 ? pick(rng) : (s == 1 ? base + (x - y) * 12 : ((x + y) & 1 ? 250 : 5));
        px[i] = std::fmin(255, std::fmax(0, v)) - 128;
    }
    for (int u = 0; u < 8; ++u) {
        for (int v = 0; v < 8; ++v) {
            double sum = 0;
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x)
                    sum += px[y * 8 + x] * kBasis.c[x][v] * kBasis.c[y][u];
            }
            double f = 0.25 * sum;
            coef[u * 8 + v] = std::round(f / quant) * quant;
        }
    }
}

TEST(IdctTest, PortableIsWithinOneOfExactTransformOnValidCoefficients) {
    std::mt19937 rng(7);
    int worst = 0;
    for (int quant : {1, 2, 5, 16}) {
        for (int n = 0; n < 3000; ++n) {
            double coef[64];
            validCoefficients(rng, quant, coef);
            Block in;
            for (int i = 0; i < 64; ++i)
                in.v[i] = static_cast<int16_t>(coef[i]);
            Samples b = transform(jpeg::kTierPortable, in);
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    double sum = 0;
                    for (int u = 0; u < 8; ++u) {
                        for (int v = 0; v < 8; ++v) {
                            sum += coef[u * 8 + v] * kBasis.c[x][v] * kBasis.c[y][u];
                        }
                    }
                    double exact = std::fmin(255, std::fmax(0, std::round(0.25 * sum + 128)));
                    int diff = std::abs(b.v[y * 8 + x] - static_cast<int>(exact));
                    worst = diff > worst ? diff : worst;
                }
            }
        }
    }
    std::printf("portable against exact transform: largest difference %d\n", worst);
    EXPECT_LE(worst, 1);
}

// Every tier, in its short form for blocks ending early and in its full form, gives the
// portable full transform's samples, for any coefficients (wrapping and wide first-pass
// values included).
TEST(IdctTest, EveryTierAndFormEqualsPortableOnAnyCoefficients) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> any(-32768, 32767);
    std::uniform_int_distribution<int> small(-600, 600);
    std::uniform_int_distribution<int> which(0, 5);
    int shortForm = 0;
    for (int n = 0; n < 20000; ++n) {
        Block in;
        int kind = which(rng);
        for (int i = 0; i < 64; ++i) {
            int v = kind == 0 || kind == 5 ? any(rng) : small(rng);
            if (kind == 2 && i > 10)
                v = 0;  // sparse, as most blocks are
            if (kind == 3 && i == 0)
                v = any(rng);
            in.v[i] = static_cast<int16_t>(v);
        }
        if (kind == 4 || kind == 5) {
            // Coefficients ending by the short form's last zig-zag index.
            for (int k = jpeg::kIdctFourLast + 1; k < 64; ++k)
                in.v[jpeg::kZigzag[k]] = 0;
        }
        int last = lastOf(in);
        shortForm += last <= jpeg::kIdctFourLast;
        Samples reference = transform(jpeg::kTierPortable, in, 63);
        for (int tier : tiers()) {
            ASSERT_EQ(transform(tier, in, last), reference) << "tier " << tier << " block " << n;
            ASSERT_EQ(transform(tier, in, 63), reference) << "tier " << tier << " block " << n;
        }
    }
    EXPECT_GT(shortForm, 5000);
}

// Tiers that transform two blocks at once give each block the portable samples, whatever
// the pair: short and full forms mixed, wide first-pass values in either block.
TEST(IdctTest, PairTransformsEqualPortableForEachBlock) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> any(-32768, 32767);
    std::uniform_int_distribution<int> small(-300, 300);
    int pairs = 0;
    for (int tier : tiers()) {
        jpeg::JpgIdctPairFn pair = jpeg::jpgIdctPairFor(tier);
        if (pair == nullptr)
            continue;
        for (int n = 0; n < 20000; ++n) {
            Block in[2];
            for (Block& b : in) {
                int kind = static_cast<int>(rng() % 4);
                for (int k = 0; k < 64; ++k) {
                    int v = kind == 3 ? any(rng) : small(rng);
                    if ((kind == 0 || kind == 3) && k > jpeg::kIdctFourLast)
                        v = 0;
                    if (kind == 1 && k > 20)
                        v = 0;
                    b.v[jpeg::kZigzag[k]] = static_cast<int16_t>(v);
                }
            }
            Block work[2] = {in[0], in[1]};
            Samples out[2];
            pair({work[0].v, lastOf(in[0]), out[0].v, 8}, {work[1].v, lastOf(in[1]), out[1].v, 8});
            for (int i = 0; i < 2; ++i) {
                ASSERT_EQ(out[i], transform(jpeg::kTierPortable, in[i], 63))
                    << "tier " << tier << " pair " << n << " block " << i;
                for (int16_t c : work[i].v)
                    ASSERT_EQ(c, 0) << "tier " << tier << " left a coefficient";
            }
            ++pairs;
        }
    }
    if (pairs == 0)
        GTEST_SKIP() << "no tier of this processor transforms blocks in pairs";
}

}  // namespace
}  // namespace tespview::jpegtest
