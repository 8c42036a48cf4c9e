// Writes the fuzz target's seed corpus: tiny pictures in each layout the decoder handles.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/jpeg/JpegFixtures.h"

using namespace tespview::jpegtest;

// Encodes ten small pictures in memory and writes each one to its own file in the directory named
// by the single argument. A table pairs each file name and picture size with encoder options, and
// the loop draws the picture, encodes it and stores the bytes. The directory must already exist,
// because the output stream does not create it. The first failed write ends the run with 1 and
// leaves the earlier files in place.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_corpus DIR\n");
        return 2;
    }
    struct Seed {
        const char* name;
        int w, h, channels;
        EncodeOptions o;
    };
    EncodeOptions rgb;
    rgb.ids = ColourIds::Rgb;
    rgb.jfif = false;
    EncodeOptions wide;
    // A quality this low scales quantization steps past 255. With baseline off they keep that size
    // and need 16-bit tables.
    wide.quality = 3;
    wide.baseline = false;
    EncodeOptions progressive;
    progressive.progressive = true;
    // The odd sizes leave MCUs partly filled. At 2x2 sampling an MCU covers 16x16 pixels, so 17x17
    // takes 2x2 MCUs and a restart interval of 2 puts the marker between the two rows.
    const Seed seeds[] = {
        {"grey_9x7.jpg", 9, 7, 1, {}},
        {"grey_restart.jpg", 24, 16, 1, {.restartInterval = 1}},
        {"c444_8x8.jpg", 8, 8, 3, {}},
        {"c422_17x9.jpg", 17, 9, 3, {.h0 = 2, .v0 = 1}},
        {"c440_9x17.jpg", 9, 17, 3, {.h0 = 1, .v0 = 2}},
        {"c420_17x17_restart.jpg", 17, 17, 3, {.h0 = 2, .v0 = 2, .restartInterval = 2}},
        {"c420_chroma12.jpg", 16, 16, 3, {.h0 = 2, .v0 = 2, .h1 = 1, .v1 = 2}},
        {"rgb_ids.jpg", 8, 8, 3, rgb},
        {"sof1_wide_tables.jpg", 16, 8, 3, wide},
        {"progressive.jpg", 8, 8, 3, progressive},
    };
    for (const Seed& s : seeds) {
        auto bytes = encode(makePicture(s.w, s.h, s.channels, Content::Mixed), s.o);
        std::ofstream f(std::string(argv[1]) + "/" + s.name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
        // A failed open also sets the fail state, so this one test covers both the open and the
        // write.
        if (!f)
            return 1;
    }
    return 0;
}
