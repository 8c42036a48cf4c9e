// `tespview decode`: decodes a JPEG file with the project's decoder and writes it as a BMP file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BmpFile.h"
#include "Command.h"
#include "ExitStatus.h"
#include "tespview/jpeg.h"

namespace tespview::tool {

namespace {

// Bounds on what one picture may make the tool read and allocate.
constexpr std::streamoff kMaxJpegBytes = 256 << 20;
// Bounds the pixel rows alone, without header and colour table. The shift is done in size_t so
// that it matches the type of the product it is compared with.
constexpr size_t kMaxBitmapBytes = size_t{1} << 30;

// Success is reported through ok because the returned 0 cannot tell: runDecode also passes 0 as
// the options when no tier was asked for.
uint32_t tierOption(const std::string& name, bool* ok) {
    *ok = true;
    if (name == "portable")
        return JPG_OPTION_TIER_PORTABLE;
    if (name == "sse2")
        return JPG_OPTION_TIER_SSE2;
    if (name == "avx2")
        return JPG_OPTION_TIER_AVX2;
    if (name == "avx512")
        return JPG_OPTION_TIER_AVX512;
    *ok = false;
    return 0;
}

// What a decoder status means, in words.
std::string decodeFailure(uint32_t status) {
    // Several statuses share one sentence; runDecode prints the status name beside it, so the
    // exact cause is still visible. A status without a case here, such as JPG_E_PARAM, gets the
    // general words.
    switch (status) {
        case JPG_E_FORMAT:
        case JPG_E_MARKER:
        case JPG_E_SEGMENT:
            return "not a JPEG picture, or a damaged one";
        case JPG_E_UNSUPPORTED:
            return "a kind of JPEG this decoder does not read";
        case JPG_E_END:
        case JPG_E_READ:
            return "the picture's data ends too soon";
        case JPG_E_DCCODE:
        case JPG_E_ACCODE:
            return "the picture's coded data is damaged";
        case JPG_E_NOMEM:
            return "not enough memory for a picture this large";
        default:
            return "the decoder failed";
    }
}

// Decodes the picture into one packed bitmap: header, colour table (grey only) and rows.
uint32_t decodeToPackedDib(const std::vector<uint8_t>& jpeg, uint32_t options,
                           std::vector<uint8_t>& dib) {
    // The decoder takes the length as int32_t, so a larger size must be refused before the cast.
    // Input from readInput stays well below this.
    if (jpeg.size() > 0x7FFFFFFF)
        return JPG_E_PARAM;
    JpgDecoder* h = nullptr;
    uint32_t status = jpgOpenMemory(jpeg.data(), static_cast<int32_t>(jpeg.size()), options, &h);
    if (status != JPG_OK)
        return status;
    // The bit count is not known yet, so there is room for the largest case, a header followed by
    // 256 colour entries.
    std::vector<uint8_t> headerRoom(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(headerRoom.data());
    // Two passes: this call has no row buffer and fills in the header, whose width, height and bit
    // count then give the size of the buffer for the second call.
    status = jpgDecodeToDib(h, 0, nullptr, header);
    if (status == JPG_OK) {
        // Rows are padded to a multiple of 4 bytes: at 24 bits a width of 5 gives 15 bytes, plus 3
        // is 18, rounded down to 16.
        size_t stride =
            ((header->biBitCount / 8) * static_cast<size_t>(header->biWidth) + 3) & ~size_t{3};
        // A height of zero or below counts as no lines; cast directly, a negative one would become
        // a huge size_t.
        size_t lines = header->biHeight > 0 ? static_cast<size_t>(header->biHeight) : 0;
        // A frame header can declare up to 65535 x 65535: refuse what would take gigabytes.
        if (stride * lines > kMaxBitmapBytes) {
            // The decoder is open from here on, so this early return has to close it itself.
            jpgClose(h);
            return JPG_E_NOMEM;
        }
        std::vector<uint8_t> rows(stride * lines);
        status = jpgDecodeToDib(h, header->biHeight, rows.data(), header);
        if (status == JPG_OK) {
            // The colour table is kept for 8-bit pictures alone. At 24 bits the rows follow the
            // header directly, and the unused table room is cut off.
            size_t table = header->biBitCount == 8 ? 256 * sizeof(RGBQUAD) : 0;
            dib.assign(headerRoom.begin(),
                       headerRoom.begin() + static_cast<long>(sizeof(BITMAPINFOHEADER) + table));
            dib.insert(dib.end(), rows.begin(), rows.end());
        }
    }
    uint32_t closed = jpgClose(h);
    // A decoding error takes precedence; a failure to close is reported only when the decoding
    // itself went well.
    return status != JPG_OK ? status : closed;
}

// The whole input file, or standard input for "-", bounded; false when it cannot be read or
// is larger than the bound.
bool readInput(const std::string& in, std::vector<uint8_t>& jpeg, std::string& why) {
    if (in == "-") {
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
            // Checked before the append, so the vector never grows past the bound: exactly 256 MiB
            // is accepted, one byte more is refused.
            if (jpeg.size() + n > static_cast<std::size_t>(kMaxJpegBytes)) {
                why = " (larger than 256 MiB)";
                return false;
            }
            jpeg.insert(jpeg.end(), buffer, buffer + n);
        }
        // fread returns 0 both at the end and on an error, and ferror tells them apart. Empty
        // input counts as read and is left for the decoder to judge.
        return std::ferror(stdin) == 0;
    }
    std::error_code error;
    std::ifstream file;
    // Directories, pipes and devices are left unopened, since the code below relies on a file
    // length. The error code overload keeps a missing file from throwing.
    if (std::filesystem::is_regular_file(in, error))
        file.open(in, std::ios::binary | std::ios::ate);
    // The stream was opened at its end, so tellg gives the length. A stream that was not opened
    // still tests true, but its tellg gives -1, which is refused below.
    const std::streamoff length = file ? static_cast<std::streamoff>(file.tellg()) : -1;
    if (length < 0 || length > kMaxJpegBytes) {
        why = length > kMaxJpegBytes ? " (larger than 256 MiB)" : "";
        return false;
    }
    jpeg.resize(static_cast<std::size_t>(length));
    file.seekg(0);
    // If the file became shorter since its length was taken, read sets the fail state and the
    // result is false.
    return static_cast<bool>(file.read(reinterpret_cast<char*>(jpeg.data()), length));
}

int runDecode(Invocation& inv) {
    const auto& words = inv.positionals();
    if (words.size() != 2)
        return inv.usageError("an input and an output file are needed: IN.jpg OUT.bmp");
    const std::string& in = words[0];
    const std::string& out = words[1];
    uint32_t options = 0;
    if (const std::string* tier = inv.value("--tier")) {
        bool ok;
        // tierOption sets ok on each path, so it needs no initial value.
        options = tierOption(*tier, &ok);
        if (!ok)
            return inv.usageError("--tier wants portable, sse2, avx2 or avx512, not \"" + *tier +
                                  "\"");
    }
    std::vector<uint8_t> jpeg;
    std::string why;
    if (!readInput(in, jpeg, why)) {
        inv.complain("cannot read " + in + why);
        return kExitCamera;
    }
    std::vector<uint8_t> dib;
    uint32_t status = decodeToPackedDib(jpeg, options, dib);
    if (status != JPG_OK) {
        inv.complain("cannot decode " + in + ": " + decodeFailure(status) + " (" +
                     jpgStatusName(status) + ")");
        return kExitCamera;
    }
    // Done before the write and before messages() is asked for its stream, because the picture's
    // bytes are about to take standard output.
    if (out == "-")
        setStdoutCarriesData();
    if (!writeBmpFile(out, dib)) {
        inv.complain("cannot write " + out);
        return kExitCamera;
    }
    // After a successful decode dib starts with the header, so the size and depth can be read back
    // from it.
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(dib.data());
    std::fprintf(messages(), "decoded %s into %s: %d x %d, %d bits per pixel\n", in.c_str(),
                 out.c_str(), static_cast<int>(header->biWidth), static_cast<int>(header->biHeight),
                 static_cast<int>(header->biBitCount));
    return kExitOk;
}

}  // namespace

TESPVIEW_DECLARE_COMMAND({
    .name = "decode",
    .arguments = "IN.jpg OUT.bmp",
    .summary = "decode a JPEG picture with the built-in decoder into a BMP file",
    .description = "Either file may be - for standard input or output.\n",
    .options = {{"--tier", "portable|sse2|avx2|avx512",
                 "the decoder's processor tier (the best the processor has)"}},
    .run = runDecode,
    .exitStatusHelp = kFileExitStatusHelp,
});

}  // namespace tespview::tool
