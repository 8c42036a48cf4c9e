// Every status the decoder reports, each from a small fixture.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/jpeg/JpegFixtures.h"

namespace tespview::jpegtest {
namespace {

using Bytes = std::vector<uint8_t>;

// Feeds the decoder small encoded pictures with bytes patched, inserted or cut away, and checks
// the status that opening, describing or decoding returns. Tests locate a segment with
// findMarker() and count offsets from its FF byte. Failures at open go through openStatus() and a
// parameter table. Later failures use Opened, which opens a handle, has the header described,
// sizes a pixel buffer from it and closes the handle at the end of its scope. The encoded bytes
// must outlive the handle.
Bytes smallPicture(int channels = 3, EncodeOptions o = {}) {
    // Colour pictures get 2x2 luma sampling whatever the caller set, so 24x16 pixels make two MCUs
    // of 16x16.
    if (channels == 3) {
        o.h0 = 2;
        o.v0 = 2;
    }
    return encode(makePicture(24, 16, channels, Content::Mixed), o);
}

// Offset of the first FF code marker, or npos.
size_t findMarker(const Bytes& b, uint8_t code) {
    // Writing the bound as i + 1 < size keeps an empty vector from wrapping around. Segments are
    // not walked, so the first matching pair wins wherever it lies.
    for (size_t i = 0; i + 1 < b.size(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == code)
            return i;
    }
    return std::string::npos;
}

// Offset 2 is just past FF D8, which makes the new segment the first one the decoder meets. The
// input needs at least those two bytes, and offsets found earlier no longer hold in the result.
Bytes insertAfterSoi(Bytes b, const Bytes& segment) {
    b.insert(b.begin() + 2, segment.begin(), segment.end());
    return b;
}

// Checks the handle along with the status: success must set it, and it is then closed here, while
// failure must leave it null so that there is nothing to close.
uint32_t openStatus(const Bytes& b) {
    JpgDecoder* h = nullptr;
    uint32_t s = jpgOpenMemory(b.data(), static_cast<int32_t>(b.size()), 0, &h);
    if (s == JPG_OK) {
        EXPECT_NE(h, nullptr);
        jpgClose(h);
    } else {
        EXPECT_EQ(h, nullptr);
    }
    return s;
}

struct OpenCase {
    const char* name;
    std::function<Bytes()> make;
    uint32_t status;
};

class OpenStatusTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenStatusTest, OpenReportsStatus) {
    // Comparing names lets a failed check print statuses in words instead of numbers.
    EXPECT_EQ(jpgStatusName(openStatus(GetParam().make())), jpgStatusName(GetParam().status));
}

// Offsets count from the FF of SOF0, so patchFrame(1, 0xC5) replaces the marker code itself and
// patchFrame(11, 0x31) sets the first component's factors to 3 horizontal and 1 vertical. The base
// picture must be baseline, or the search for C0 finds nothing to index from.
Bytes patchFrame(size_t offsetInSegment, uint8_t value) {
    Bytes b = smallPicture();
    b[findMarker(b, 0xC0) + offsetInSegment] = value;
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, OpenStatusTest,
    ::testing::Values(
        OpenCase{"soi_only",
                 [] {
                     // SOI alone leaves the EOI search nothing to find.
                     return Bytes{0xFF, 0xD8};
                 },
                 JPG_E_FORMAT},
        // The EOI search finds the pair at offset 2, then no frame follows.
        OpenCase{"soi_eoi",
                 [] {
                     return Bytes{0xFF, 0xD8, 0xFF, 0xD9};
                 },
                 JPG_E_READ},
        OpenCase{"no_soi",
                 [] {
                     Bytes b = smallPicture();
                     // Turns the opening FF D8 into FF D9 and leaves the rest intact.
                     b[1] = 0xD9;
                     return b;
                 },
                 JPG_E_FORMAT},
        OpenCase{"no_eoi",
                 [] {
                     Bytes b = smallPicture();
                     // Drops the closing FF D9.
                     b.resize(b.size() - 2);
                     return b;
                 },
                 JPG_E_FORMAT},
        OpenCase{"sof5", [] { return patchFrame(1, 0xC5); }, JPG_E_UNSUPPORTED},
        OpenCase{"sos_before_sof",
                 [] {
                     // The scan header is well formed, with length 8, one component and spectral
                     // range 0 to 63, so only the missing frame before it can be objected to.
                     return Bytes{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 0x01,
                                  0x01, 0x00, 0x00, 0x3F, 0x00, 0xFF, 0xD9};
                 },
                 JPG_E_UNSUPPORTED},
        // Frame segment: FF C0, length(2), precision, height(2), width(2), Nf, then
        // id/sampling/Tq per component from offset 10.
        OpenCase{"sampling_3", [] { return patchFrame(11, 0x31); }, JPG_E_UNSUPPORTED},
        OpenCase{"sampling_0", [] { return patchFrame(11, 0x10); }, JPG_E_UNSUPPORTED},
        OpenCase{"five_components", [] { return patchFrame(9, 5); }, JPG_E_UNSUPPORTED},
        OpenCase{"quant_table_undefined", [] { return patchFrame(12, 3); }, JPG_E_FORMAT},
        OpenCase{"quant_first_entry_zero",
                 [] {
                     Bytes b = smallPicture();
                     // After FF DB come length(2) and the precision and id byte, so offset 5 is
                     // the first divisor of an 8-bit table. Zero is not a valid quantization step.
                     b[findMarker(b, 0xDB) + 5] = 0;
                     return b;
                 },
                 JPG_E_FORMAT},
        // Scan segment: FF DA, length(2), Ns, then selector and Td/Ta from offset 5.
        OpenCase{"huffman_table_undefined",
                 [] {
                     Bytes b = smallPicture();
                     // 0x33 selects DC table 3 and AC table 3 for the first scan component, and
                     // the stream defines neither.
                     b[findMarker(b, 0xDA) + 6] = 0x33;
                     return b;
                 },
                 JPG_E_FORMAT},
        OpenCase{"dri_wrong_length",
                 [] {
                     // A restart interval segment has length 4: two bytes for the length and two
                     // for the interval. This one says 5 and does hold five bytes, so only its
                     // size is wrong.
                     return insertAfterSoi(smallPicture(), {0xFF, 0xDD, 0x00, 0x05, 0, 1, 0});
                 },
                 JPG_E_SEGMENT},
        OpenCase{"dht_counts_exceed_segment",
                 [] {
                     // A DHT that promises more symbols than its length holds.
                     return insertAfterSoi(smallPicture(),
                                           {0xFF, 0xC4, 0x00, 0x14, 0x00, 5, 0, 0, 0, 0, 0,
                                            0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 1});
                 },
                 JPG_E_SEGMENT},
        OpenCase{"dht_overfull_code_space",
                 [] {
                     // Three codes of length 1 do not fit.
                     return insertAfterSoi(smallPicture(),
                                           {0xFF, 0xC4, 0x00, 0x16, 0x00, 3, 0, 0, 0, 0, 0, 0,
                                            0,    0,    0,    0,    0,    0, 0, 0, 0, 1, 2, 3});
                 },
                 JPG_E_SEGMENT},
        OpenCase{"bad_marker",
                 [] {
                     return insertAfterSoi(smallPicture(), {0xFF, 0x01});
                 },
                 JPG_E_MARKER},
        OpenCase{"segment_length_below_2",
                 [] {
                     // The length counts its own two bytes, so 2 is the smallest possible value;
                     // with 1 the next segment would begin inside the length field.
                     return insertAfterSoi(smallPicture(), {0xFF, 0xE3, 0x00, 0x01});
                 },
                 JPG_E_SEGMENT}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

// A single component is not interleaved, so its factors do not change the block layout: 3x3 opens
// here although the colour case above refuses 3x1. A zero factor, as in 0x30, is still refused.
TEST(StatusTest, GreySamplingIsReadAsOneByOne) {
    Bytes grey = smallPicture(1);
    size_t sof = findMarker(grey, 0xC0);
    grey[sof + 11] = 0x33;
    EXPECT_EQ(openStatus(grey), JPG_OK);
    grey[sof + 11] = 0x30;
    EXPECT_EQ(openStatus(grey), JPG_E_UNSUPPORTED);
}

// Missing pointers and bad handles report JPG_E_HANDLE, while a length of zero or less reports
// JPG_E_PARAM. The null-handle decode also asks for a line with no pixel buffer, and the handle is
// what gets reported.
TEST(StatusTest, NullArgumentsAndBadLength) {
    Bytes b = smallPicture();
    JpgDecoder* h = reinterpret_cast<JpgDecoder*>(1);
    EXPECT_EQ(jpgOpenMemory(nullptr, 10, 0, &h), JPG_E_HANDLE);
    EXPECT_EQ(jpgOpenMemory(b.data(), static_cast<int32_t>(b.size()), 0, nullptr), JPG_E_HANDLE);
    EXPECT_EQ(jpgOpenMemory(b.data(), 0, 0, &h), JPG_E_PARAM);
    EXPECT_EQ(jpgOpenMemory(b.data(), -5, 0, &h), JPG_E_PARAM);
    EXPECT_EQ(jpgClose(nullptr), JPG_E_HANDLE);
    BITMAPINFOHEADER header{};
    EXPECT_EQ(jpgDecodeToDib(nullptr, 1, nullptr, &header), JPG_E_HANDLE);
    // A block that is not a handle: wrong signature.
    alignas(8) uint8_t junk[4096] = {};
    // The block is aligned and 4096 bytes long to give the signature check readable memory.
    EXPECT_EQ(jpgDecodeToDib(reinterpret_cast<JpgDecoder*>(junk), 1, nullptr, &header),
              JPG_E_HANDLE);
    EXPECT_EQ(jpgClose(reinterpret_cast<JpgDecoder*>(junk)), JPG_E_HANDLE);
}

// An open handle with a header described and a pixel buffer for it.
struct Opened {
    Bytes jpeg;  // the decoder reads from it until closed
    JpgDecoder* h = nullptr;
    std::vector<uint8_t> dib;
    std::vector<uint8_t> pixels;
    explicit Opened(Bytes bytes) : jpeg(std::move(bytes)) {
        // Constructors cannot use the ASSERT macros, which return from the function, so a failed
        // open is recorded and construction goes on.
        EXPECT_EQ(jpgOpenMemory(jpeg.data(), static_cast<int32_t>(jpeg.size()), 0, &h), JPG_OK);
        // The extra 1024 bytes are room for 256 palette entries of 4 bytes behind the header, as
        // an 8-bit bitmap has.
        dib.assign(sizeof(BITMAPINFOHEADER) + 1024, 0);
        EXPECT_EQ(jpgDecodeToDib(h, 0, nullptr, header()), JPG_OK);
        // One row more than the height keeps the buffer non-empty when the described height is 0,
        // so data() still points at real storage.
        pixels.assign(static_cast<size_t>(stride()) * (header()->biHeight + 1), 0);
    }
    // This body runs before the members are destroyed, so jpeg is still alive while the handle
    // closes.
    ~Opened() {
        if (h != nullptr) {
            EXPECT_EQ(jpgClose(h), JPG_OK);
        }
    }
    BITMAPINFOHEADER* header() { return reinterpret_cast<BITMAPINFOHEADER*>(dib.data()); }
    // Bitmap rows are padded to a multiple of 4 bytes: 17 pixels at 24 bits take 51 bytes, and (51
    // + 3) & ~3 gives 52. The bit count must be a multiple of 8.
    int stride() { return ((header()->biBitCount / 8) * header()->biWidth + 3) & ~3; }
    // Passes the header as it stands now, so a test can edit its height or bit count before
    // calling.
    uint32_t decode(int lines) { return jpgDecodeToDib(h, lines, pixels.data(), header()); }
};

// The refused calls must not use up any lines: after all of them, decode(16) still delivers the
// whole picture, and only the call after that reports the end.
TEST(StatusTest, DecodeCallChecks) {
    Opened o(smallPicture());
    EXPECT_EQ(jpgDecodeToDib(o.h, 16, o.pixels.data(), nullptr), JPG_E_HANDLE);
    EXPECT_EQ(o.decode(0), JPG_E_PARAM);
    EXPECT_EQ(o.decode(-1), JPG_E_PARAM);
    BITMAPINFOHEADER narrow = *o.header();
    // The width has to match the picture exactly, so 23 for a 24-wide picture is refused.
    narrow.biWidth -= 1;
    EXPECT_EQ(jpgDecodeToDib(o.h, 16, o.pixels.data(), &narrow), JPG_E_PARAM);
    BITMAPINFOHEADER eight = *o.header();
    eight.biBitCount = 8;
    // A depth that does not fit the picture has a status of its own, unlike the wrong width above.
    EXPECT_EQ(jpgDecodeToDib(o.h, 16, o.pixels.data(), &eight), JPG_E_UNSUPPORTED);
    EXPECT_EQ(o.decode(16), JPG_OK);
    EXPECT_EQ(o.decode(1), JPG_E_END);  // every line delivered
}

// Both kinds can be opened and described, so a caller learns their size; the refusal comes only
// when lines are asked for.
TEST(StatusTest, ProgressiveAndFourComponentPicturesOpenButDoNotDecode) {
    EncodeOptions p;
    p.progressive = true;
    Opened progressive(smallPicture(3, p));
    EXPECT_EQ(progressive.header()->biWidth, 24);
    EXPECT_EQ(progressive.decode(16), JPG_E_UNSUPPORTED);

    Opened cmyk(encode(makePicture(16, 16, 4, Content::Mixed), {}));
    EXPECT_EQ(cmyk.header()->biBitCount, 32);
    // The buffer was sized for 32-bit rows, so the smaller 24-bit rows fit. Asking for 24 bits
    // does not get round the refusal.
    cmyk.header()->biBitCount = 24;
    EXPECT_EQ(cmyk.decode(16), JPG_E_UNSUPPORTED);
}

// The entropy-coded data of a picture: from after the SOS segment to the EOI.
size_t scanStart(const Bytes& b) {
    size_t sos = findMarker(b, 0xDA);
    // The big-endian length counts itself but not the marker, hence the extra 2: with length 8 the
    // data begins at sos + 10.
    return sos + 2 + (b[sos + 2] << 8 | b[sos + 3]);
}

TEST(StatusTest, EntropyFailures) {
    const struct {
        const char* name;
        std::function<Bytes(Bytes)> damage;
        // More than one status is listed where the failing lookup may be of either kind.
        std::vector<uint32_t> allowed;
    } cases[] = {
        // Cut inside the scan, EOI still present: runs on 1-bits until a lookup fails.
        {"truncated",
         [](Bytes b) {
             b.resize(scanStart(b) + 20);
             b.push_back(0xFF);
             b.push_back(0xD9);
             return b;
         },
         {JPG_E_END, JPG_E_DCCODE}},
        // A DC code of category 0, then 1-bits that begin no AC code while data remains.
        {"bad_ac_code",
         [](Bytes b) {
             size_t s = scanStart(b);
             // 0x3F is 00111111: the two zeros are the DC code, and the six ones begin the AC
             // lookup.
             b[s] = 0x3F;
             // FF followed by 00 stands for one data byte of eight 1-bits; without the 00 it would
             // read as a marker. FF goes on odd offsets, so the four pairs line up when s is even.
             for (size_t i = s + 1; i < s + 9; ++i)
                 b[i] = (i % 2) ? 0xFF : 0x00;
             return b;
         },
         {JPG_E_ACCODE}},
        {"bad_dc_code",
         [](Bytes b) {
             size_t s = scanStart(b);
             // Two stuffed FF bytes give sixteen 1-bits. That is the longest Huffman code length,
             // and JPEG reserves the all-ones code, so the DC lookup cannot match.
             b[s] = 0xFF;
             b[s + 1] = 0x00;
             b[s + 2] = 0xFF;
             b[s + 3] = 0x00;
             return b;
         },
         {JPG_E_DCCODE}},
    };
    for (const auto& c : cases) {
        Opened o(c.damage(smallPicture(1)));
        // Sixteen lines are the full height, so the one call reaches damage anywhere in the scan.
        uint32_t s = o.decode(16);
        bool ok = false;
        for (uint32_t a : c.allowed)
            ok = ok || s == a;
        EXPECT_TRUE(ok) << c.name << ": " << jpgStatusName(s);
    }
}

TEST(StatusTest, EoiAtRestartBoundaryEndsThePicture) {
    EncodeOptions o;
    o.restartInterval = 1;
    Bytes b = smallPicture(1, o);      // 3x2 MCUs of 8x8
    size_t rst = findMarker(b, 0xD1);  // after the second MCU
    ASSERT_NE(rst, std::string::npos);
    // RST1 becomes EOI, which ends the data with two of the first row's three MCUs coded.
    b[rst + 1] = 0xD9;
    Opened opened(b);
    EXPECT_EQ(opened.decode(16), JPG_E_END);
    // The first MCU row (MCUs before the EOI) was written.
    EXPECT_NE(opened.pixels[static_cast<size_t>(opened.stride()) * 15], 0);
}

// APP0 holds FF E0, length(2), the five-byte identifier and version(2), which puts the units at
// offset 11, then the horizontal and vertical densities, high byte first.
Bytes withApp0Density(uint8_t units, uint16_t density) {
    Bytes b = smallPicture();
    size_t app0 = findMarker(b, 0xE0);
    b[app0 + 11] = units;
    b[app0 + 12] = static_cast<uint8_t>(density >> 8);
    b[app0 + 13] = static_cast<uint8_t>(density);
    b[app0 + 14] = static_cast<uint8_t>(density >> 8);
    b[app0 + 15] = static_cast<uint8_t>(density);
    return b;
}

TEST(StatusTest, DescribeReportsDensityAndBitmapFields) {
    const struct {
        uint8_t units;
        uint16_t density;
        int32_t perMetre;
    } cases[] = {{1, 72, 2835}, {2, 28, 2800}, {0, 1, 0}};
    for (const auto& c : cases) {
        Opened o(withApp0Density(c.units, c.density));
        BITMAPINFOHEADER* h = o.header();
        EXPECT_EQ(h->biXPelsPerMeter, c.perMetre);
        EXPECT_EQ(h->biYPelsPerMeter, c.perMetre);
        EXPECT_EQ(h->biSize, 40u);
        EXPECT_EQ(h->biWidth, 24);
        EXPECT_EQ(h->biHeight, 16);
        EXPECT_EQ(h->biPlanes, 1);
        EXPECT_EQ(h->biBitCount, 24);
        EXPECT_EQ(h->biCompression, 0u);
    }
    Opened grey(smallPicture(1));
    EXPECT_EQ(grey.header()->biBitCount, 8);
}

// A frame height of 0 leaves the real height to a later segment. The description passes that 0 on,
// and a caller that uses it as the line count gets JPG_E_PARAM.
TEST(StatusTest, HeightFromLaterMarkerDescribesZeroLines) {
    Bytes b = smallPicture();
    size_t sof = findMarker(b, 0xC0);
    b[sof + 5] = 0;
    b[sof + 6] = 0;
    Opened o(b);
    EXPECT_EQ(o.header()->biHeight, 0);
    EXPECT_EQ(o.decode(o.header()->biHeight), JPG_E_PARAM);
}

// Height 0 in the frame, then a DNL segment at the first restart boundary: decoding with the
// caller's line count gives the same picture, and the height is known afterwards.
TEST(StatusTest, DnlAtRestartBoundarySetsTheHeight) {
    EncodeOptions o;
    o.restartInterval = 3;  // one MCU row of a 24-wide grey picture
    Bytes normal = smallPicture(1, o);
    Bytes b = normal;
    size_t sof = findMarker(b, 0xC0);
    b[sof + 5] = 0;
    b[sof + 6] = 0;
    size_t rst = findMarker(b, 0xD0);
    ASSERT_NE(rst, std::string::npos);
    // The segment is FF DC, length 4 and the height 0x0010, which is 16 lines.
    Bytes dnl = {0xFF, 0xDC, 0x00, 0x04, 0x00, 0x10};
    // Placing it in front of RST0 puts it right behind the first MCU row's data.
    b.insert(b.begin() + static_cast<long>(rst), dnl.begin(), dnl.end());

    Opened want(normal);
    ASSERT_EQ(want.decode(16), JPG_OK);
    Opened got(b);
    EXPECT_EQ(got.header()->biHeight, 0);
    got.header()->biHeight = 16;
    // Opened sized this buffer for a single row because the described height was 0, so it has to
    // grow before 16 lines are written.
    got.pixels.assign(want.pixels.size(), 0);
    ASSERT_EQ(got.decode(16), JPG_OK);
    EXPECT_EQ(got.pixels, want.pixels);
    // A fresh header makes sure the 16 comes from the decoder and not from the edit above.
    BITMAPINFOHEADER described{};
    ASSERT_EQ(jpgDecodeToDib(got.h, 0, nullptr, &described), JPG_OK);
    EXPECT_EQ(described.biHeight, 16);
    EXPECT_EQ(got.decode(1), JPG_E_END);  // the DNL's height is all there is
}

}  // namespace
}  // namespace tespview::jpegtest
