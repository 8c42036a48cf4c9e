// `tespview decode`: decodes a JPEG file with the project's decoder and writes it as a BMP file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BmpFile.h"
#include "Command.h"
#include "tespview/jpeg.h"

namespace tespview::tool {

namespace {

// Bounds on what one picture may make the tool read and allocate.
constexpr std::streamoff kMaxJpegBytes = 256 << 20;
constexpr size_t kMaxBitmapBytes = size_t{1} << 30;

uint32_t tierOption(const std::string& name, bool* ok) {
    *ok = true;
    if (name == "portable")
        return JPG_OPTION_TIER_PORTABLE;
    if (name == "sse2")
        return JPG_OPTION_TIER_SSE2;
    if (name == "avx2")
        return JPG_OPTION_TIER_AVX2;
    *ok = false;
    return 0;
}

// Decodes the picture into one packed bitmap: header, colour table (grey only) and rows.
uint32_t decodeToPackedDib(const std::vector<uint8_t>& jpeg, uint32_t options,
                           std::vector<uint8_t>& dib) {
    if (jpeg.size() > 0x7FFFFFFF)
        return JPG_E_PARAM;
    JpgDecoder* h = nullptr;
    uint32_t status = jpgOpenMemory(jpeg.data(), static_cast<int32_t>(jpeg.size()), options, &h);
    if (status != JPG_OK)
        return status;
    std::vector<uint8_t> headerRoom(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(headerRoom.data());
    status = jpgDecodeToDib(h, 0, nullptr, header);
    if (status == JPG_OK) {
        size_t stride =
            ((header->biBitCount / 8) * static_cast<size_t>(header->biWidth) + 3) & ~size_t{3};
        size_t lines = header->biHeight > 0 ? static_cast<size_t>(header->biHeight) : 0;
        // A frame header can declare up to 65535 x 65535: refuse what would take gigabytes.
        if (stride * lines > kMaxBitmapBytes) {
            jpgClose(h);
            return JPG_E_NOMEM;
        }
        std::vector<uint8_t> rows(stride * lines);
        status = jpgDecodeToDib(h, header->biHeight, rows.data(), header);
        if (status == JPG_OK) {
            size_t table = header->biBitCount == 8 ? 256 * sizeof(RGBQUAD) : 0;
            dib.assign(headerRoom.begin(),
                       headerRoom.begin() + static_cast<long>(sizeof(BITMAPINFOHEADER) + table));
            dib.insert(dib.end(), rows.begin(), rows.end());
        }
    }
    uint32_t closed = jpgClose(h);
    return status != JPG_OK ? status : closed;
}

int runDecode(const Args& args) {
    std::string in, out;
    uint32_t options = 0;
    bool usage = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--tier" && i + 1 < args.size()) {
            bool ok;
            options = tierOption(args[++i], &ok);
            if (!ok) {
                std::fprintf(stderr, "tespview decode: unknown tier \"%s\"\n", args[i].c_str());
                return 2;
            }
        } else if (in.empty()) {
            in = args[i];
        } else if (out.empty()) {
            out = args[i];
        } else {
            usage = true;
        }
    }
    if (usage || in.empty() || out.empty()) {
        std::fprintf(stderr, "usage: tespview decode IN.jpg OUT.bmp [--tier portable|sse2|avx2]\n");
        return 2;
    }
    std::error_code error;
    std::ifstream file;
    if (std::filesystem::is_regular_file(in, error))
        file.open(in, std::ios::binary | std::ios::ate);
    const std::streamoff length = file ? static_cast<std::streamoff>(file.tellg()) : -1;
    if (length < 0 || length > kMaxJpegBytes) {
        std::fprintf(stderr, "tespview decode: cannot read %s%s\n", in.c_str(),
                     length > kMaxJpegBytes ? " (larger than 256 MiB)" : "");
        return 1;
    }
    std::vector<uint8_t> jpeg(static_cast<size_t>(length));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(jpeg.data()), length)) {
        std::fprintf(stderr, "tespview decode: cannot read %s\n", in.c_str());
        return 1;
    }
    std::vector<uint8_t> dib;
    uint32_t status = decodeToPackedDib(jpeg, options, dib);
    if (status != JPG_OK) {
        std::fprintf(stderr, "tespview decode: %s\n", jpgStatusName(status));
        return 1;
    }
    if (!writeBmpFile(out, dib)) {
        std::fprintf(stderr, "tespview decode: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

TESPVIEW_COMMAND("decode", "IN.jpg OUT.bmp [--tier portable|sse2|avx2]",
                 "decode a JPEG picture with the built-in decoder into a BMP file", runDecode);

}  // namespace tespview::tool
