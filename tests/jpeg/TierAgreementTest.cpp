// Every tier writes the portable tier's bytes and returns its statuses: over the benchmark's
// matrix of pictures, and over the fuzz corpus with deterministic damage, decoded in chunks.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/jpeg/JpegFixtures.h"

namespace tespview::jpegtest {
namespace {

namespace fs = std::filesystem;

TEST(TierAgreementTest, MatrixPicturesDecodeAlikeInEveryTier) {
    // The matrix at its two smaller sizes: the 3840x2160 pictures repeat the same layouts and
    // would only add time.
    std::vector<MatrixPicture> pictures = matrixPictures({{640, 480}, {1920, 1080}});
    ASSERT_EQ(pictures.size(), 48u);
    for (const MatrixPicture& p : pictures) {
        Decoded portable = decodeOurs(p.jpeg, JPG_OPTION_TIER_PORTABLE);
        ASSERT_EQ(portable.status, JPG_OK) << p.name;
        for (const TierOption& tier : availableTiers()) {
            if (tier.option == JPG_OPTION_TIER_PORTABLE)
                continue;
            Decoded ours = decodeOurs(p.jpeg, tier.option);
            ASSERT_EQ(ours.status, JPG_OK) << p.name << " " << tier.name;
            ASSERT_TRUE(ours.dib == portable.dib) << p.name << ": " << tier.name << " differs";
        }
    }
}

// Statuses of every call and every byte written, decoding 16 lines a call top-down.
struct Outcome {
    std::vector<uint32_t> statuses;
    std::vector<uint8_t> bytes;
    bool operator==(const Outcome& o) const { return statuses == o.statuses && bytes == o.bytes; }
};

Outcome decodeInChunks(const std::vector<uint8_t>& data, uint32_t option) {
    Outcome r;
    JpgDecoder* h = nullptr;
    r.statuses.push_back(jpgOpenMemory(data.data(), static_cast<int32_t>(data.size()), option, &h));
    if (h == nullptr)
        return r;
    std::vector<uint8_t> room(sizeof(BITMAPINFOHEADER) + 1024, 0);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(room.data());
    r.statuses.push_back(jpgDecodeToDib(h, 0, nullptr, header));
    if (header->biWidth > 0 && header->biWidth <= 4096 && header->biHeight > 0) {
        size_t stride = ((header->biBitCount / 8) * static_cast<size_t>(header->biWidth) + 3) & ~3u;
        header->biHeight = -header->biHeight;
        for (int calls = 0; calls < 64; ++calls) {
            std::vector<uint8_t> rows(stride * 16, 0x5A);
            uint32_t s = jpgDecodeToDib(h, 16, rows.data(), header);
            r.statuses.push_back(s);
            r.bytes.insert(r.bytes.end(), rows.begin(), rows.end());
            if (s != JPG_OK)
                break;
        }
    }
    r.statuses.push_back(jpgClose(h));
    return r;
}

TEST(TierAgreementTest, DamagedCorpusDecodesAlikeInEveryTier) {
    std::vector<std::vector<uint8_t>> seeds;
    for (const auto& entry : fs::directory_iterator(TESPVIEW_JPEG_CORPUS)) {
        std::ifstream f(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    ASSERT_GE(seeds.size(), 10u);
    std::mt19937 rng(2024);
    int inputs = 0, clean = 0;
    for (const std::vector<uint8_t>& seed : seeds) {
        for (int variant = 0; variant < 150; ++variant) {
            std::vector<uint8_t> data = seed;
            // The seed itself, then one to four bytes changed anywhere after the SOI.
            int changes = variant == 0 ? 0 : 1 + static_cast<int>(rng() % 4);
            for (int c = 0; c < changes && data.size() > 2; ++c)
                data[2 + rng() % (data.size() - 2)] = static_cast<uint8_t>(rng());
            Outcome portable = decodeInChunks(data, JPG_OPTION_TIER_PORTABLE);
            ++inputs;
            bool failed = false;
            for (uint32_t s : portable.statuses)
                failed = failed || (s != JPG_OK && s != JPG_E_END);
            clean += !failed;
            for (const TierOption& tier : availableTiers()) {
                ASSERT_TRUE(decodeInChunks(data, tier.option) == portable)
                    << tier.name << " differs on variant " << variant;
            }
        }
    }
    std::printf("%d inputs, %d decoded without an error\n", inputs, clean);
    // The damage reaches the error paths, and leaves enough pictures whole to compare rows.
    EXPECT_GT(clean, inputs / 20);
    EXPECT_LT(clean, inputs - inputs / 20);
}

}  // namespace
}  // namespace tespview::jpegtest
