// Test pictures made with the reference library, reference decoding, and decoding with ours.
#include "tests/jpeg/JpegFixtures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "jpeg/jpgRClr.h"

namespace tespview::jpegtest {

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

std::vector<uint8_t> encode(const Picture& picture, const EncodeOptions& o) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(picture.width);
    cinfo.image_height = static_cast<JDIMENSION>(picture.height);
    cinfo.input_components = picture.channels;
    cinfo.in_color_space =
        picture.channels == 1 ? JCS_GRAYSCALE : (picture.channels == 4 ? JCS_CMYK : JCS_RGB);
    jpeg_set_defaults(&cinfo);
    if (picture.channels == 3 && o.ids == ColourIds::Rgb)
        jpeg_set_colorspace(&cinfo, JCS_RGB);
    jpeg_set_quality(&cinfo, o.quality, o.baseline ? TRUE : FALSE);
    cinfo.write_JFIF_header = o.jfif ? TRUE : FALSE;
    cinfo.write_Adobe_marker = o.adobe ? TRUE : FALSE;
    cinfo.dct_method = JDCT_ISLOW;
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
        size_t stride = (static_cast<size_t>(bpp) * header->biWidth + 3) & ~size_t{3};
        size_t offset = r.dib.size();
        r.dib.resize(offset + stride * header->biHeight, 0);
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
                for (int c = 0; c < bpp; ++c)
                    dst[x * bpp + c] = src[x * bpp + (bpp - 1 - c)];
            }
        }
    }
    uint32_t closed = jpgClose(h);
    if (r.status == JPG_OK)
        r.status = closed;
    return r;
}

Difference compare(const Picture& a, const Picture& b) {
    Difference d;
    if (a.samples.size() != b.samples.size() || a.samples.empty()) {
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
