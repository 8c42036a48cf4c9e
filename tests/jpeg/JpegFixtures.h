// Test pictures made with the reference library, reference decoding, and decoding with ours.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tespview/jpeg.h"

namespace tespview::jpegtest {

// Interleaved 8-bit samples, top-down, 1 or 3 channels (RGB order).
struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> samples;
};

enum class Content { Gradient, Noise, Edges, Mixed };

Picture makePicture(int width, int height, int channels, Content content, uint32_t seed = 1);

enum class ColourIds { YCbCr, Rgb };

struct EncodeOptions {
    int quality = 75;
    int h0 = 1, v0 = 1;  // sampling of the first component; the others get h1, v1
    int h1 = 1, v1 = 1;
    int restartInterval = 0;  // in MCUs
    bool jfif = true;
    bool adobe = false;
    ColourIds ids = ColourIds::YCbCr;  // Rgb: ids 'R','G','B', no colour transform
    bool baseline = true;              // false allows 16-bit tables (SOF1)
    bool progressive = false;
};

std::vector<uint8_t> encode(const Picture& picture, const EncodeOptions& options);

// Reference decode: accurate integer DCT, upsampling by replication; top-down samples.
Picture referenceDecode(const std::vector<uint8_t>& jpeg);

// Our decode of the whole picture at once, returned top-down in the picture's channel order
// (grey, or RGB). status receives the first failing status.
struct Decoded {
    uint32_t status = JPG_OK;
    BITMAPINFOHEADER header{};
    std::vector<uint8_t> dib;  // header, colour table room, rows as the decoder wrote them
    Picture picture;
};
Decoded decodeOurs(const std::vector<uint8_t>& jpeg, uint32_t options = 0);

struct Difference {
    int maxAbs = 0;
    double mean = 0;
};
Difference compare(const Picture& a, const Picture& b);

// The benchmark's matrix: a synthetic scene with detail at each size, encoded in four
// samplings (4:2:0, 4:2:2, 4:4:4, grey), at quality 50, 75 and 95, without and with restart
// markers (one interval per MCU row). Names like "640x480_420_q75_rst"; only those containing
// filter are made.
struct MatrixPicture {
    std::string name;
    int width, height;
    bool grey;
    std::vector<uint8_t> jpeg;
};
std::vector<MatrixPicture> matrixPictures(const std::vector<std::pair<int, int>>& sizes,
                                          const std::string& filter = "");

// Tier options that this processor can run, with names.
struct TierOption {
    const char* name;
    uint32_t option;
};
std::vector<TierOption> availableTiers();

}  // namespace tespview::jpegtest
