// Decoded pictures against the reference decoder, for every tier, and tiers against each other.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/jpeg/JpegFixtures.h"

namespace tespview::jpegtest {
namespace {

// Decodes each encoded picture with the reference decoder and with every available tier, bounds
// the difference from the reference, and requires the other tiers to match the portable bitmap
// exactly. cases() supplies the parameters, and each entry becomes a named test of its own. The
// parameterized test encodes once and then walks availableTiers(), which has to yield the portable
// tier first because its bitmap is what later tiers are held against. A separate test checks that
// the wide-table options really produce the stream form they are meant to exercise.
struct Case {
    const char* name;
    int width, height, channels;
    Content content;
    EncodeOptions options;
};

// With the chroma factors left at 1x1, sampled(2, 2) gives 4:2:0, sampled(2, 1) gives 4:2:2 and
// sampled(1, 2) gives 4:4:0.
EncodeOptions sampled(int h0, int v0, int h1 = 1, int v1 = 1, int quality = 75) {
    EncodeOptions o;
    o.h0 = h0;
    o.v0 = v0;
    o.h1 = h1;
    o.v1 = v1;
    o.quality = quality;
    return o;
}

// The options come in by value, so a set shared between cases, such as grey, keeps its own restart
// setting.
EncodeOptions withRestart(EncodeOptions o, int interval) {
    o.restartInterval = interval;
    return o;
}

// Sizes sit around block edges on purpose: 17x17 reaches one sample past a 16x16 MCU, so its right
// and bottom MCUs are almost entirely padding, and 1x1 is nearly nothing else. The large pictures
// give the mean difference enough samples to be meaningful.
std::vector<Case> cases() {
    EncodeOptions rgbIds;
    rgbIds.ids = ColourIds::Rgb;
    // A JFIF header implies YCbCr, so it is left out to let the component ids decide the colour
    // space.
    rgbIds.jfif = false;
    EncodeOptions rgbIds420 = rgbIds;  // replicated components without a colour transform
    rgbIds420.h0 = rgbIds420.v0 = 2;
    EncodeOptions rgbIds440 = rgbIds;
    rgbIds440.v0 = 2;
    EncodeOptions rgbAdobe = rgbIds;
    rgbAdobe.adobe = true;
    EncodeOptions yccAdobe;
    yccAdobe.jfif = false;
    // With JFIF off, the Adobe segment is what announces the colour transform here.
    yccAdobe.adobe = true;
    EncodeOptions wide = sampled(2, 2, 1, 1, 3);
    wide.baseline = false;  // 16-bit tables, extended sequential frame
    EncodeOptions grey;
    return {
        {"grey_1x1", 1, 1, 1, Content::Gradient, grey},
        {"grey_17x17", 17, 17, 1, Content::Mixed, grey},
        {"grey_640x480_q90", 640, 480, 1, Content::Mixed, sampled(1, 1, 1, 1, 90)},
        {"c444_8x8", 8, 8, 3, Content::Noise, sampled(1, 1)},
        {"c444_17x17", 17, 17, 3, Content::Mixed, sampled(1, 1)},
        {"c422_17x17", 17, 17, 3, Content::Mixed, sampled(2, 1)},
        {"c440_17x17", 17, 17, 3, Content::Mixed, sampled(1, 2)},
        {"c420_1x1", 1, 1, 3, Content::Gradient, sampled(2, 2)},
        {"c420_17x17", 17, 17, 3, Content::Mixed, sampled(2, 2)},
        {"c420_chroma12", 33, 31, 3, Content::Mixed, sampled(2, 2, 1, 2)},
        {"c420_chroma21", 31, 33, 3, Content::Mixed, sampled(2, 2, 2, 1)},
        {"c420_640x480", 640, 480, 3, Content::Mixed, sampled(2, 2)},
        {"c422_640x480_q90", 640, 480, 3, Content::Mixed, sampled(2, 1, 1, 1, 90)},
        {"c444_640x480_q100", 640, 480, 3, Content::Noise, sampled(1, 1, 1, 1, 100)},
        {"c420_1920x1080", 1920, 1080, 3, Content::Mixed, sampled(2, 2)},
        {"restart_1", 64, 48, 3, Content::Mixed, withRestart(sampled(2, 2), 1)},
        {"restart_7", 100, 75, 3, Content::Noise, withRestart(sampled(2, 1), 7)},
        {"grey_restart_3", 50, 50, 1, Content::Edges, withRestart(grey, 3)},
        {"rgb_ids", 40, 30, 3, Content::Mixed, rgbIds},
        {"rgb_ids_420", 40, 30, 3, Content::Mixed, rgbIds420},
        {"rgb_ids_440", 40, 30, 3, Content::Mixed, rgbIds440},
        {"rgb_adobe_transform0", 40, 30, 3, Content::Mixed, rgbAdobe},
        {"ycc_adobe_transform1", 40, 30, 3, Content::Mixed, yccAdobe},
        {"wide_tables_sof1", 64, 64, 3, Content::Noise, wide},
    };
}

class ReferenceTest : public ::testing::TestWithParam<Case> {};

// Largest per-sample difference from the reference decoder that the two arithmetics explain:
// its transform's constants and roundings differ from ours by up to 2 in a sample, and a
// chroma difference grows by up to 1.772 in blue and 1.402 in red. Measured: 3, mean <= 0.29
// (noise content); the mean is checked only where it averages over enough samples.
constexpr int kMaxDifference = 3;
constexpr double kMaxMean = 0.35;

TEST_P(ReferenceTest, MatchesReferenceAndTiersAgree) {
    const Case& c = GetParam();
    Picture source = makePicture(c.width, c.height, c.channels, c.content);
    std::vector<uint8_t> jpeg = encode(source, c.options);
    Picture reference = referenceDecode(jpeg);
    Decoded portable;
    for (const TierOption& tier : availableTiers()) {
        Decoded ours = decodeOurs(jpeg, tier.option);
        // Stops the case at once on a failed decode, since the size and sample checks below need a
        // delivered picture.
        ASSERT_EQ(ours.status, JPG_OK) << tier.name << ": " << jpgStatusName(ours.status);
        ASSERT_EQ(ours.picture.width, c.width);
        ASSERT_EQ(ours.picture.height, c.height);
        Difference d = compare(ours.picture, reference);
        std::printf("%-22s %-8s max %d mean %.4f\n", c.name, tier.name, d.maxAbs, d.mean);
        EXPECT_LE(d.maxAbs, kMaxDifference) << tier.name;
        // A 17x17 colour picture has 17 * 17 * 3 = 867 samples and is exempt from the mean limit;
        // a 40x30 one has 3600 and is held to it.
        if (reference.samples.size() >= 1000) {
            EXPECT_LE(d.mean, kMaxMean) << tier.name;
        }
        // The portable bitmap is kept for the following iterations. A tier met before it would be
        // compared with an empty bitmap and fail.
        if (tier.option == JPG_OPTION_TIER_PORTABLE) {
            portable = std::move(ours);
        } else {
            EXPECT_EQ(ours.dib, portable.dib) << tier.name << " differs from portable";
        }
    }
}

// The extended-sequential case really carries an SOF1 frame and 16-bit tables.
TEST(ReferenceFixtureTest, WideTablesCaseIsExtendedSequential) {
    EncodeOptions o;
    o.quality = 3;
    o.baseline = false;
    std::vector<uint8_t> b = encode(makePicture(16, 16, 3, Content::Noise), o);
    bool sof1 = false, wideTable = false;
    // A plain byte search is enough here: inside scan data the encoder puts 00 after each FF data
    // byte, so neither marker pair can arise there. The bound keeps b[i + 4] in range.
    for (size_t i = 0; i + 4 < b.size(); ++i) {
        if (b[i] != 0xFF)
            continue;
        sof1 = sof1 || b[i + 1] == 0xC1;
        // Two length bytes follow FF DB, then a byte whose high half is the table precision: 0x10
        // >> 4 is 1, meaning 16-bit entries.
        wideTable = wideTable || (b[i + 1] == 0xDB && (b[i + 4] >> 4) == 1);
    }
    EXPECT_TRUE(sof1);
    EXPECT_TRUE(wideTable);
}

INSTANTIATE_TEST_SUITE_P(Pictures, ReferenceTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tespview::jpegtest
