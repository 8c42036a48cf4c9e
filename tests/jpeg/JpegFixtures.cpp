// Test pictures made with the reference library, reference decoding, and decoding with ours.
#include "tests/jpeg/JpegFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "jpeg/jpgRClr.h"

namespace tespview::jpegtest {

// Gradients and edges depend on position alone and noise on a generator started from the seed, so
// equal arguments give an identical picture. The generator steps only when a noise sample is
// drawn, in row, column, channel order.
Picture makePicture(int width, int height, int channels, Content content, uint32_t seed) {
    Picture p;
    p.width = width;
    p.height = height;
    p.channels = channels;
    p.samples.resize(static_cast<size_t>(width) * height * channels);
    uint32_t state = seed * 2654435761u + 12345;
    auto rnd = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 24;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                int v = 0;
                int gradient = (x * 255 / (width > 1 ? width - 1 : 1) + c * 60 + y * 3) & 255;
                int edges = (((x / 7) + (y / 5) + c) & 1) ? 230 : 20;
                switch (content) {
                    case Content::Gradient:
                        v = gradient;
                        break;
                    case Content::Noise:
                        v = static_cast<int>(rnd());
                        break;
                    case Content::Edges:
                        v = edges;
                        break;
                    case Content::Mixed:
                        // Integer division places the borders: at width 17 the gradient takes
                        // columns 0 to 4, the edges 5 to 10 and the noise 11 to 16.
                        v = (x < width / 3) ? gradient
                                            : (x < 2 * width / 3 ? edges : static_cast<int>(rnd()));
                        break;
                }
                p.samples[(static_cast<size_t>(y) * width + x) * channels + c] =
                    static_cast<uint8_t>(v);
            }
        }
    }
    return p;
}

// The order of the settings matters, since jpeg_set_defaults and jpeg_set_colorspace overwrite
// fields assigned before them. The default handler from jpeg_std_error ends the process on a fatal
// error, so there is no failure result to check.
std::vector<uint8_t> encode(const Picture& picture, const EncodeOptions& o) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    // With a null pointer and size 0 the library allocates and enlarges the buffer itself; this
    // function must free it after copying.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(picture.width);
    cinfo.image_height = static_cast<JDIMENSION>(picture.height);
    cinfo.input_components = picture.channels;
    cinfo.in_color_space =
        picture.channels == 1 ? JCS_GRAYSCALE : (picture.channels == 4 ? JCS_CMYK : JCS_RGB);
    jpeg_set_defaults(&cinfo);
    // Resets the component table and both marker flags, so it comes before the flags and sampling
    // factors are assigned below.
    if (picture.channels == 3 && o.ids == ColourIds::Rgb)
        jpeg_set_colorspace(&cinfo, JCS_RGB);
    jpeg_set_quality(&cinfo, o.quality, o.baseline ? TRUE : FALSE);
    cinfo.write_JFIF_header = o.jfif ? TRUE : FALSE;
    cinfo.write_Adobe_marker = o.adobe ? TRUE : FALSE;
    cinfo.dct_method = JDCT_ISLOW;
    // The defaults sample the first of three YCbCr components at 2x2, so even 1x1 has to be
    // assigned. Pictures with 1 or 4 channels keep the library's factors and ignore h0 to v1.
    if (picture.channels == 3) {
        cinfo.comp_info[0].h_samp_factor = o.h0;
        cinfo.comp_info[0].v_samp_factor = o.v0;
        for (int i = 1; i < 3; ++i) {
            cinfo.comp_info[i].h_samp_factor = o.h1;
            cinfo.comp_info[i].v_samp_factor = o.v1;
        }
    }
    cinfo.restart_interval = static_cast<unsigned>(o.restartInterval);
    if (o.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    size_t rowBytes = static_cast<size_t>(picture.width) * picture.channels;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(picture.samples.data() + cinfo.next_scanline * rowBytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> result(out, out + outSize);
    std::free(out);
    return result;
}

// jpeg_read_header fills in default settings, so ours are assigned after it and before
// jpeg_start_decompress, which acts on them and makes the output sizes final.
Picture referenceDecode(const std::vector<uint8_t>& jpeg) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    Picture p;
    p.width = static_cast<int>(cinfo.output_width);
    p.height = static_cast<int>(cinfo.output_height);
    p.channels = cinfo.output_components;
    p.samples.resize(static_cast<size_t>(p.width) * p.height * p.channels);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row =
            p.samples.data() + cinfo.output_scanline * static_cast<size_t>(p.width) * p.channels;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return p;
}

// Calls jpgDecodeToDib twice: with 0 lines and no buffer to have the header filled, then for all
// lines once the header gives the buffer's size. The picture is filled even when the second call
// fails, so callers check status before using it.
Decoded decodeOurs(const std::vector<uint8_t>& jpeg, uint32_t options) {
    Decoded r;
    JpgDecoder* h = nullptr;
    r.status = jpgOpenMemory(jpeg.data(), static_cast<int32_t>(jpeg.size()), options, &h);
    if (r.status != JPG_OK)
        return r;
    r.dib.assign(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(r.dib.data());
    r.status = jpgDecodeToDib(h, 0, nullptr, header);
    if (r.status == JPG_OK) {
        int bpp = header->biBitCount / 8;
        // Bitmap rows are padded to a multiple of 4 bytes: 17 pixels of 3 bytes give (51 + 3) & ~3
        // = 52.
        size_t stride = (static_cast<size_t>(bpp) * header->biWidth + 3) & ~size_t{3};
        size_t offset = r.dib.size();
        r.dib.resize(offset + stride * header->biHeight, 0);
        // The resize may move the vector's storage, which would leave the earlier header pointer
        // dangling.
        header = reinterpret_cast<BITMAPINFOHEADER*>(r.dib.data());
        r.status = jpgDecodeToDib(h, header->biHeight, r.dib.data() + offset, header);
        r.header = *header;
        Picture& p = r.picture;
        p.width = header->biWidth;
        p.height = header->biHeight;
        p.channels = bpp;
        p.samples.resize(static_cast<size_t>(p.width) * p.height * bpp);
        for (int y = 0; y < p.height; ++y) {
            const uint8_t* src = r.dib.data() + offset + (p.height - 1 - y) * stride;
            uint8_t* dst = p.samples.data() + static_cast<size_t>(y) * p.width * bpp;
            for (int x = 0; x < p.width; ++x) {
                // Reverses the bytes of a pixel, turning blue, green, red into red, green, blue; a
                // grey pixel's single byte is copied as it is.
                for (int c = 0; c < bpp; ++c)
                    dst[x * bpp + c] = src[x * bpp + (bpp - 1 - c)];
            }
        }
    }
    // Runs after a failed decode as well, so the handle is released; its own status is reported
    // only if nothing failed earlier.
    uint32_t closed = jpgClose(h);
    if (r.status == JPG_OK)
        r.status = closed;
    return r;
}

Difference compare(const Picture& a, const Picture& b) {
    Difference d;
    if (a.samples.size() != b.samples.size() || a.samples.empty()) {
        // Differing sizes or empty pictures report 1048576, far above the 255 by which two bytes
        // can differ, so a limit on maxAbs fails. The mean stays 0 and does not show the mismatch.
        d.maxAbs = 1 << 20;
        return d;
    }
    double sum = 0;
    for (size_t i = 0; i < a.samples.size(); ++i) {
        int diff = std::abs(static_cast<int>(a.samples[i]) - static_cast<int>(b.samples[i]));
        sum += diff;
        if (diff > d.maxAbs)
            d.maxAbs = diff;
    }
    d.mean = sum / static_cast<double>(a.samples.size());
    return d;
}

namespace {

// Mixes the bits of a pixel index and keeps no state, so a pixel's noise does not depend on
// drawing order.
uint32_t hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    return x ^ (x >> 16);
}

// A scene with what photographs hold: a sky gradient, textured ground, objects with sharp
// edges, a facade of fine lines, and sensor noise everywhere.
Picture scene(int w, int h, int channels) {
    Picture p;
    p.width = w;
    p.height = h;
    p.channels = channels;
    p.samples.resize(static_cast<size_t>(w) * h * channels);
    for (int y = 0; y < h; ++y) {
        // Positions are fractions of the size, from 0 up to but not including 1, so shapes scale
        // with the picture. Later blocks overwrite earlier ones, which lets the facade cover both
        // sky and ground.
        double v = static_cast<double>(y) / h;
        for (int x = 0; x < w; ++x) {
            double u = static_cast<double>(x) / w;
            double rgb[3];
            if (v < 0.45) {
                rgb[0] = 90 + 80 * v;
                rgb[1] = 140 + 60 * v;
                rgb[2] = 220 - 40 * v;
            } else {
                // The two sine terms add at most 0.25 each way, so t stays within 0 to 1 and red
                // within 70 to 160.
                double t = 0.5 + 0.25 * std::sin(u * 90 + 7 * std::sin(v * 40)) +
                           0.25 * std::sin(v * 160 + u * 20);
                rgb[0] = 70 + 90 * t;
                rgb[1] = 100 + 70 * t;
                rgb[2] = 40 + 40 * t;
            }
            // A facade of windows: fine lines.
            if (u > 0.55 && u < 0.9 && v > 0.15 && v < 0.7) {
                bool frame = (x % 24 < 3) || (y % 20 < 3);
                double shade = frame ? 200 : 60 + 30 * std::sin(u * 13);
                rgb[0] = rgb[1] = shade;
                rgb[2] = shade + 15;
            }
            // Objects with hard edges.
            double dx = u - 0.25, dy = v - 0.6;
            if (dx * dx + dy * dy < 0.018) {
                rgb[0] = 210;
                rgb[1] = 40 + 60 * (dy + 0.13);
                rgb[2] = 50;
            }
            if (u > 0.08 && u < 0.2 && v > 0.2 && v < 0.4) {
                rgb[0] = 240;
                rgb[1] = 220;
                rgb[2] = 30;
            }
            // The low 4 bits, 0 to 15, become -7.5 to 7.5, centred on 0. The three channels of a
            // pixel share one value, so the noise alters brightness more than colour.
            double noise = static_cast<double>(hash(static_cast<uint32_t>(y * w + x)) & 15) - 7.5;
            uint8_t* out = &p.samples[(static_cast<size_t>(y) * w + x) * channels];
            if (channels == 1) {
                double g = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2] + noise;
                out[0] = static_cast<uint8_t>(std::clamp(g, 0.0, 255.0));
            } else {
                for (int c = 0; c < 3; ++c)
                    out[c] = static_cast<uint8_t>(std::clamp(rgb[c] + noise, 0.0, 255.0));
            }
        }
    }
    return p;
}

}  // namespace

std::vector<MatrixPicture> matrixPictures(const std::vector<std::pair<int, int>>& sizes,
                                          const std::string& filter) {
    std::vector<MatrixPicture> out;
    const struct {
        const char* name;
        int h0, v0;  // sampling of luminance, chroma at 1x1; 0 for grey
    } samplings[] = {{"420", 2, 2}, {"422", 2, 1}, {"444", 1, 1}, {"grey", 0, 0}};
    for (auto [w, h] : sizes) {
        // Each scene is drawn when the first name using it passes the filter, then reused for the
        // other encodings of that size.
        Picture colour, grey;
        for (const auto& s : samplings) {
            for (int quality : {50, 75, 95}) {
                for (bool restart : {false, true}) {
                    std::string name = std::to_string(w) + "x" + std::to_string(h) + "_" + s.name +
                                       "_q" + std::to_string(quality) + (restart ? "_rst" : "");
                    // A substring test: the empty filter matches all names, and _q75 also keeps
                    // those ending in _q75_rst.
                    if (name.find(filter) == std::string::npos)
                        continue;
                    bool isGrey = s.h0 == 0;
                    Picture& src = isGrey ? grey : colour;
                    if (src.samples.empty())
                        src = scene(w, h, isGrey ? 1 : 3);
                    EncodeOptions o;
                    o.quality = quality;
                    // Grey has 0 in the table; 1 replaces it so that the MCU width, 8 * h0, is not
                    // 0 in the division below. Rounding up gives 640 pixels at h0 = 2 an interval
                    // of 655 / 16 = 40 MCUs, and 17 pixels 32 / 16 = 2.
                    o.h0 = isGrey ? 1 : s.h0;
                    o.v0 = isGrey ? 1 : s.v0;
                    // One restart interval per MCU row, as camera servers send them.
                    o.restartInterval = restart ? (w + 8 * o.h0 - 1) / (8 * o.h0) : 0;
                    out.push_back({name, w, h, isGrey, encode(src, o)});
                }
            }
        }
    }
    return out;
}

// Relies on the tier constants rising in order: a tier is listed when the best one is at or above
// it, after the portable tier.
std::vector<TierOption> availableTiers() {
    std::vector<TierOption> tiers{{"portable", JPG_OPTION_TIER_PORTABLE}};
    int best = jpeg::jpgBestTier();
    if (best >= jpeg::kTierSse2)
        tiers.push_back({"sse2", JPG_OPTION_TIER_SSE2});
    if (best >= jpeg::kTierAvx2)
        tiers.push_back({"avx2", JPG_OPTION_TIER_AVX2});
    if (best >= jpeg::kTierAvx512)
        tiers.push_back({"avx512", JPG_OPTION_TIER_AVX512});
    return tiers;
}

}  // namespace tespview::jpegtest
