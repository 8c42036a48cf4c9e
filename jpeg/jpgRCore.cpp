// Decoder core: entry points, marker and header reading, the MCU-row loop, portable IDCT.
#include "jpeg/jpgRCore.h"

#include <array>
#include <cstring>

#include "jpeg/jpgRClr.h"
#include "jpeg/jpgRScal.h"
#include "jpeg/jpgRVLC.h"
#include "jpeg/jpgRWin.h"

namespace tespview::jpeg {

namespace {

// Entry i stands for the signed 10-bit value of i, raised by 128 and clamped to 0..255, so the
// inverse DCT can mask a result with 1023 and level-shift and clamp it in one lookup. Index 13
// gives 141, index 200 gives 255, index 1023 stands for -1 and gives 127, and index 824 stands for
// -200 and gives 0.
constexpr std::array<int16_t, 1024> makeRangeLimit() {
    std::array<int16_t, 1024> t{};
    for (int i = 0; i < 1024; ++i) {
        int v = (i >= 512 ? i - 1024 : i) + 128;
        t[i] = static_cast<int16_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    return t;
}
// Both fields must match. jpgOpenMemory sets them before its first failure path that calls
// jpgClose, and jpgClose zeroes them before it frees the record.
bool validHandle(const JpgDecoder* d) {
    return d != nullptr && d->signature == kSignature && d->recordSize == sizeof(JpgDecoder);
}

// Header reads inside the current segment, counted as consumed.
uint32_t segByte(JpgDecoder* d) {
    // The count must match the bytes taken from the stream, because jpgReadMarker uses it to work
    // out how much of the segment is left to skip.
    ++d->segmentConsumed;
    return jpgHeaderBits(d->stream, 8);
}
uint32_t segWord(JpgDecoder* d) {
    d->segmentConsumed += 2;
    return jpgHeaderBits(d->stream, 16);
}

// One segment may hold several tables, each made of a table byte, 16 counts and the symbols. A
// table with 12 symbols takes 17 + 12 = 29 bytes, and the loop ends when the declared length is
// used up exactly.
uint32_t readHuffmanSegment(JpgDecoder* d) {
    int64_t remaining = d->segmentLength;
    while (remaining > 0) {
        uint32_t tc = segByte(d);
        uint8_t counts[16];
        int total = 0;
        for (int i = 0; i < 16; ++i) {
            counts[i] = static_cast<uint8_t>(segByte(d));
            total += counts[i];
        }
        remaining -= 17 + total;
        // Sixteen counts can add up to 4080, so this test must come before the symbols are read:
        // it keeps them inside both the 256-byte array and the segment.
        if (remaining < 0 || total > 256)
            return JPG_E_SEGMENT;
        uint8_t symbols[256];
        for (int i = 0; i < total; ++i)
            symbols[i] = static_cast<uint8_t>(segByte(d));
        uint32_t status = jpgBuildHuffTable(d, tc, counts, symbols, total);
        if (status != JPG_OK)
            return status;
    }
    return JPG_OK;
}

// Tables follow each other until the length is used up: 65 bytes for one with 8-bit values, 129
// with 16-bit values. A length of 130 therefore holds two 8-bit tables. Values are stored in the
// order they are read.
uint32_t readQuantSegment(JpgDecoder* d) {
    int64_t remaining = d->segmentLength;
    while (remaining > 0) {
        uint32_t pq = segByte(d);
        bool wide = (pq >> 4) == 1;
        uint32_t tq = pq & 15;
        remaining -= (wide ? 128 : 64) + 1;
        if (remaining < 0 || tq > 3)
            return JPG_E_SEGMENT;
        for (int i = 0; i < 64; ++i)
            d->quant[tq][i] = wide ? segWord(d) : segByte(d);
    }
    return JPG_OK;
}

// The 14 bytes must be present before any is read. A shorter segment is left untouched, and the
// next jpgReadMarker skips it whole, as it does whatever follows these bytes in a longer one.
// Comparing five bytes takes in the zero that ends the name.
void readApp0(JpgDecoder* d) {
    if (d->segmentLength <= 13)
        return;
    uint8_t b[14];
    for (uint8_t& v : b)
        v = static_cast<uint8_t>(segByte(d));
    if (std::memcmp(b, "JFIF", 5) == 0) {
        d->flags |= kFlagJfif;
        d->jfifUnits = b[7];
        d->jfifXDensity = static_cast<uint16_t>(b[8] << 8 | b[9]);
        d->jfifYDensity = static_cast<uint16_t>(b[10] << 8 | b[11]);
    }
}

// Works like readApp0, with 12 bytes needed. The last of them is the transform byte, which
// readHeaders consults only if there was no JFIF segment.
void readApp14(JpgDecoder* d) {
    if (d->segmentLength <= 11)
        return;
    uint8_t b[12];
    for (uint8_t& v : b)
        v = static_cast<uint8_t>(segByte(d));
    if (std::memcmp(b, "Adobe", 6) == 0) {
        d->flags |= kFlagAdobe;
        d->adobeTransform = b[11];
    }
}

// 0xFFC4 lies among the frame codes but defines Huffman tables, so it is left out here and
// readTables handles it.
bool returnedToCaller(uint32_t m) {
    return (m >= 0xFFC0 && m <= 0xFFC3) || m == 0xFFC5 || m == 0xFFC6 ||
           (m >= 0xFFC9 && m <= 0xFFCF) || m == 0xFFDA;
}

// Reads table and miscellaneous segments until a frame, scan or DAC marker.
uint32_t readTables(JpgDecoder* d, uint32_t* marker) {
    // Handlers need not use up their segment, since jpgReadMarker skips the rest on the next turn.
    // Markers without a length, such as 0xFFD9, reach the default case, and the search goes on
    // until a wanted marker or the end of the data.
    for (;;) {
        uint32_t status = jpgReadMarker(d, marker);
        if (status != JPG_OK)
            return status;
        uint32_t m = *marker;
        if (returnedToCaller(m))
            return JPG_OK;
        switch (m) {
            case 0xFFC4:
                status = readHuffmanSegment(d);
                break;
            case 0xFFDB:
                status = readQuantSegment(d);
                break;
            case 0xFFDD:
                if (d->segmentLength != 2)
                    return JPG_E_SEGMENT;
                d->restartInterval = segWord(d);
                break;
            case 0xFFE0:
                readApp0(d);
                break;
            case 0xFFEE:
                readApp14(d);
                break;
            default:
                break;  // skipped by its length
        }
        if (status != JPG_OK)
            return status;
    }
}

// Reading past the declared length is not noticed here but at the next jpgReadMarker, which then
// finds a negative remainder and returns JPG_E_SEGMENT. A height of 0 is accepted and means that
// the number of lines is unknown, in which case mcuRows and mcuTotal are 0.
uint32_t readFrameHeader(JpgDecoder* d) {
    d->precision = static_cast<uint8_t>(segByte(d));
    d->height = segWord(d);
    d->width = segWord(d);
    d->nf = static_cast<int>(segByte(d));
    if (d->nf == 0 || d->nf > 4)
        return JPG_E_UNSUPPORTED;
    d->hmax = d->vmax = 1;
    d->blocksPerMcu = 0;
    d->samplingWord = 0;
    for (int i = 0; i < d->nf; ++i) {
        JpgComponent& c = d->comp[i];
        c.id = static_cast<uint8_t>(segByte(d));
        c.sampling = static_cast<uint8_t>(segByte(d));
        c.tq = static_cast<uint8_t>(segByte(d));
        c.predictor = 0;
        c.dcTable = c.acTable = 0;
        int h = c.sampling >> 4;
        int v = c.sampling & 15;
        // A single component is decoded at 0x11 whatever it declares, so only 0 is refused.
        if (h < 1 || v < 1)
            return JPG_E_UNSUPPORTED;
        if (d->nf == 1)
            c.sampling = 0x11;
        else if (h > 2 || v > 2)
            return JPG_E_UNSUPPORTED;
        c.blocks = (c.sampling >> 4) * (c.sampling & 15);
        d->hmax = (c.sampling >> 4) > d->hmax ? (c.sampling >> 4) : d->hmax;
        d->vmax = (c.sampling & 15) > d->vmax ? (c.sampling & 15) : d->vmax;
        d->blocksPerMcu += c.blocks;
        // One byte per component, first component highest. Samplings 0x22, 0x11, 0x11 build
        // 0x221111, and the shift after the loop moves that to 0x22111100, so the first component
        // is in the top byte whatever the component count.
        d->samplingWord = d->samplingWord << 8 | c.sampling;
    }
    d->samplingWord <<= 8 * (4 - d->nf);
    d->hv = d->hmax * d->vmax;
    d->mcuWidth = 8 * d->hmax;
    d->mcuHeight = 8 * d->vmax;
    // Rounded up so that a partly covered MCU still counts: a width of 17 with 16-pixel MCUs gives
    // (17 + 15) / 16 = 2.
    d->mcusPerRow = (d->width + d->mcuWidth - 1) / d->mcuWidth;
    d->mcuRows = (d->height + d->mcuHeight - 1) / d->mcuHeight;
    d->mcuTotal = d->mcusPerRow * d->mcuRows;
    d->mcusLeft = d->mcuTotal;
    return JPG_OK;
}

// quant16 is a copy of the table as it stands now, so this must run again after a quantisation
// segment has been read. jpgReadScanHeader does that for tables that arrive before a later scan.
void bindQuant(JpgDecoder* d) {
    for (int i = 0; i < d->nf; ++i) {
        JpgComponent& c = d->comp[i];
        c.quant = d->quant[c.tq & 3];
        for (int k = 0; k < 64; ++k)
            c.quant16[k] = static_cast<int16_t>(c.quant[k]);
    }
}

// All pointers into the block are cleared along with it, so a second call frees nothing.
// jpgOpenMemory also uses it with a null block, just to set the plane and line pointers to null.
void freeWorkspace(JpgDecoder* d) {
    if (d->workspaceBlock != nullptr)
        jpgHeapFree(d->workspaceBlock);
    d->workspaceBlock = nullptr;
    d->coef = nullptr;
    for (auto& p : d->plane)
        p = nullptr;
    for (auto& p : d->scratch)
        p = nullptr;
}

// One heap block: two coefficient blocks, a plane of one MCU row per component and three
// full-width lines for upsampled components, each start aligned to 64 bytes and zero-filled
// once so that vector reads past the picture see defined bytes.
uint32_t allocateWorkspace(JpgDecoder* d) {
    // Rounds up to a multiple of 64, then adds the pad. Seven MCUs of 16 pixels are 112 bytes,
    // which become 128 plus kPlanePad. The scratch lines lie fullLine apart, so they stay aligned
    // only while kPlanePad is a multiple of 64.
    auto padded = [](int64_t n) { return ((n + 63) & ~int64_t{63}) + kPlanePad; };
    int64_t fullLine = padded(d->mcusPerRow * d->mcuWidth);
    // Two blocks of 64 two-byte coefficients take 256 bytes. The other 64 make up for what is lost
    // when the start is rounded up to an aligned address.
    int64_t bytes = 256 + 64;
    for (int i = 0; i < d->nf; ++i) {
        const JpgComponent& c = d->comp[i];
        d->planeStride[i] = padded(d->mcusPerRow * 8 * (c.sampling >> 4));
        bytes += d->planeStride[i] * 8 * (c.sampling & 15);
    }
    bytes += 3 * fullLine;
    d->workspaceBlock = jpgHeapAlloc(static_cast<size_t>(bytes));
    if (d->workspaceBlock == nullptr)
        return JPG_E_NOMEM;
    std::memset(d->workspaceBlock, 0, static_cast<size_t>(bytes));
    auto start = reinterpret_cast<uintptr_t>(d->workspaceBlock);
    auto* at = reinterpret_cast<uint8_t*>((start + 63) & ~static_cast<uintptr_t>(63));
    d->coef = reinterpret_cast<int16_t*>(at);
    at += 256;
    // This walk must use the same sizes as the sum above, or the last lines would run past the end
    // of the block.
    for (int i = 0; i < d->nf; ++i) {
        d->plane[i] = at;
        at += d->planeStride[i] * 8 * (d->comp[i].sampling & 15);
    }
    for (auto& line : d->scratch) {
        line = at;
        at += fullLine;
    }
    return JPG_OK;
}

// The order matters: tables, frame header, more tables, scan header, and only then the checks and
// the allocation that depend on all of them. On failure the record is left partly filled, and
// jpgOpenMemory closes it.
uint32_t readHeaders(JpgDecoder* d) {
    d->stopState = 0;
    d->restartInterval = 0;
    d->width = d->height = 0;
    d->segmentLength = d->segmentConsumed = 0;
    d->jfifUnits = 0;
    d->jfifXDensity = d->jfifYDensity = 0;
    d->flags = 0;
    // A zero first entry marks a table as not yet defined, which the check after the scan header
    // relies on. jpgOpenMemory does not clear the tables, so it has to happen here.
    for (auto& q : d->quant)
        q[0] = 0;

    uint32_t marker = 0;
    uint32_t status = readTables(d, &marker);
    if (status != JPG_OK)
        return status;
    // Progressive and lossless frames (0xFFC2, 0xFFC3) pass, so their headers can still be
    // described. checkDecodeCall refuses them when pixels are asked for.
    if (marker < 0xFFC0 || marker > 0xFFC3)
        return JPG_E_UNSUPPORTED;
    d->frameMarker = static_cast<uint16_t>(marker);
    status = readFrameHeader(d);
    if (status != JPG_OK)
        return status;
    status = jpgReadScanHeader(d);
    if (status != JPG_OK)
        return status;

    // Checked after the scan header because quantisation tables may also come between frame and
    // scan. Lossless frames use no such tables and get no workspace.
    if (d->frameMarker != 0xFFC3) {
        for (int i = 0; i < d->nf; ++i) {
            uint8_t tq = d->comp[i].tq;
            if (tq > 3 || d->quant[tq][0] == 0)
                return JPG_E_FORMAT;
        }
        bindQuant(d);
        status = allocateWorkspace(d);
        if (status != JPG_OK)
            return status;
    }
    // jpgReadMarker sets this flag at each marker. Once cleared here, it tells of markers met
    // after the headers.
    d->flags &= ~kFlagMarkersRead;

    // A JFIF segment decides first, then the Adobe byte, then the component ids. With neither
    // segment, ids 'R', 'G', 'B' mean the samples are RGB already, while ids 1, 2, 3 are taken as
    // YCbCr.
    if (d->nf == 3) {
        bool transform;
        if (d->flags & kFlagJfif) {
            transform = true;
        } else if (d->flags & kFlagAdobe) {
            transform = d->adobeTransform != 0;
        } else {
            transform = !(d->comp[0].id == 'R' && d->comp[1].id == 'G' && d->comp[2].id == 'B');
        }
        if (transform)
            d->flags |= kFlagTransform;
    }
    // Comes last because the sampling, the transform flag and the workspace are settled by now.
    if (d->workspaceBlock != nullptr)
        jpgSelectStages(d);
    return JPG_OK;
}

}  // namespace

const std::array<int16_t, 1024> jpgRangeLimit = makeRangeLimit();

// Finishes the previous segment, moves to a byte boundary, searches for the next marker and, where
// the marker has one, reads its length. Afterwards segmentLength is the payload size and
// segmentConsumed is 0, which is the state the segment readers start from.
uint32_t jpgReadMarker(JpgDecoder* d, uint32_t* marker) {
    JpgStream& s = d->stream;
    d->flags |= kFlagMarkersRead;
    int64_t skip = d->segmentLength - d->segmentConsumed;
    if (skip < 0)
        return JPG_E_SEGMENT;  // a handler read past its segment
    jpgSkipBytes(s, skip);
    d->segmentLength = d->segmentConsumed = 0;
    jpgAlign(s);

    auto readByte = [&s](uint32_t* status) {
        uint32_t b = jpgHeaderBits(s, 8);
        *status = s.endState == 0 ? JPG_OK : (s.endState == 1 ? JPG_E_END : JPG_E_READ);
        return b;
    };
    uint32_t status;
    uint32_t b;
    // Bytes before 0xFF are passed over, a run of 0xFF counts as fill, and 0xFF 0x00 is a stuffed
    // data byte, not a marker. The bytes 12 FF 00 34 FF FF DA (hex) thus give 0xFFDA.
    for (;;) {
        b = readByte(&status);
        if (status != JPG_OK)
            return status;
        if (b != 0xFF)
            continue;
        do {
            b = readByte(&status);
            if (status != JPG_OK)
                return status;
        } while (b == 0xFF);
        if (b != 0x00)
            break;
    }
    uint32_t code = 0xFF00 | b;
    if (code < 0xFFC0) {
        *marker = 0;
        return JPG_E_MARKER;
    }
    // Restart markers, SOI and EOI (0xFFD0 to 0xFFD9) have no length field, so their segmentLength
    // stays 0. For the others the field counts its own two bytes: a restart interval segment
    // declares 4 and leaves 2.
    if (code < 0xFFD0 || code > 0xFFD9) {
        uint32_t field = jpgHeaderBits(s, 16);
        if (field < 2)
            return JPG_E_SEGMENT;
        d->segmentLength = field - 2;
    }
    d->segmentConsumed = 0;
    *marker = code;
    return JPG_OK;
}

// Reads any tables before the scan, then the scan header itself. The component bindings change
// only after each check has passed, so a refused scan leaves the previous ones in place, though
// tables read on the way have already been replaced.
uint32_t jpgReadScanHeader(JpgDecoder* d) {
    uint32_t marker = 0;
    uint32_t status = readTables(d, &marker);
    if (status != JPG_OK)
        return status;
    if (marker != 0xFFDA)
        return JPG_E_UNSUPPORTED;
    int ns = static_cast<int>(segByte(d));
    if (ns < 1 || ns > 4)
        return JPG_E_FORMAT;
    uint8_t ids[4];
    uint8_t tables[4];
    for (int i = 0; i < ns; ++i) {
        ids[i] = static_cast<uint8_t>(segByte(d));
        tables[i] = static_cast<uint8_t>(segByte(d));
    }
    uint32_t ss = segByte(d);
    segByte(d);  // Se
    segByte(d);  // Ah, Al

    // Validate the whole scan before anything is rebound.
    bool sequential = d->frameMarker == 0xFFC0 || d->frameMarker == 0xFFC1;
    int match[4];
    for (int i = 0; i < ns; ++i) {
        match[i] = -1;
        for (int f = 0; f < d->nf; ++f) {
            if (d->comp[f].id == ids[i])
                match[i] = f;
        }
        if (match[i] < 0)
            return JPG_E_FORMAT;
        // No component may appear twice in a scan. This also catches a frame with repeated ids,
        // since equal ids find the same component.
        for (int j = 0; j < i; ++j) {
            if (match[j] == match[i])
                return JPG_E_FORMAT;
        }
        int td = tables[i] >> 4;
        int ta = tables[i] & 15;
        if (td > 3 || ta > 3)
            return JPG_E_FORMAT;
        // Sequential scans need both tables. A progressive scan starting at coefficient 0 carries
        // DC values only and any other carries AC values only, so just the table in use must
        // exist. Lossless scans are not checked here.
        bool needDc = sequential || (d->frameMarker == 0xFFC2 && ss == 0);
        bool needAc = sequential || (d->frameMarker == 0xFFC2 && ss != 0);
        if ((needDc && d->dc[td] == nullptr) || (needAc && d->ac[ta] == nullptr)) {
            return JPG_E_FORMAT;
        }
    }
    if (sequential) {
        // One interleaved scan over every component, each with its own block count.
        if (ns != d->nf)
            return JPG_E_UNSUPPORTED;
        for (int i = 0; i < ns; ++i) {
            if (d->comp[match[i]].blocks != d->comp[i].blocks)
                return JPG_E_UNSUPPORTED;
        }
    }
    for (int i = 0; i < ns; ++i) {
        d->comp[i].dcTable = tables[i] >> 4;
        d->comp[i].acTable = tables[i] & 15;
    }
    d->restartCounter = 0;
    // During opening there is no workspace yet, and readHeaders binds the tables itself after
    // checking them.
    if (d->workspaceBlock != nullptr)
        bindQuant(d);
    return JPG_OK;
}

namespace {

// One-dimensional kernel in wrapping 32-bit arithmetic. With Four, inputs 4..7 are known to be
// zero and their products are left out, which changes no value.
template <bool Four>
inline void kernel(const uint32_t x[8], uint32_t s[8]) {
    // The multipliers are cosines and sines scaled by 4096; 2896, for instance, is 4096 divided by
    // the square root of 2. Unsigned arithmetic makes overflow wrap in a defined way, and values
    // turn signed only for the right shifts.
    uint32_t x4 = Four ? 0 : x[4], x5 = Four ? 0 : x[5], x6 = Four ? 0 : x[6];
    uint32_t x7 = Four ? 0 : x[7];
    uint32_t t = 799u * x[1] - 4017u * x7;
    uint32_t u = 4017u * x[1] + 799u * x7;
    uint32_t v = 3406u * x5 - 2276u * x[3];
    uint32_t w = 2276u * x5 + 3406u * x[3];
    uint32_t o0 = u + w;
    uint32_t o3 = t + v;
    uint32_t t2 = t - v;
    uint32_t u2 = u - w;
    // These two terms need a second multiplication, so the first scale is rounded off before it:
    // adding 2048 and shifting by 12 keeps the product at the same scale as the other terms.
    uint32_t o1 = static_cast<uint32_t>(static_cast<int32_t>(u2 + t2 + 2048u) >> 12) * 2896u;
    uint32_t o2 = static_cast<uint32_t>(static_cast<int32_t>(u2 - t2 + 2048u) >> 12) * 2896u;
    uint32_t d0 = (x[0] + x4) * 2896u;
    uint32_t d1 = (x[0] - x4) * 2896u;
    uint32_t b = 3784u * x[2] + 1567u * x6;
    uint32_t c = 1567u * x[2] - 3784u * x6;
    uint32_t e0 = d0 + b;
    uint32_t e1 = d1 + c;
    uint32_t e2 = d1 - c;
    uint32_t e3 = d0 - b;
    s[0] = e0 + o0;
    s[1] = e1 + o1;
    s[2] = e2 + o2;
    s[3] = e3 + o3;
    s[4] = e3 - o3;
    s[5] = e2 - o2;
    s[6] = e1 - o1;
    s[7] = e0 - o0;
}

// First pass over the columns that may hold coefficients (rows 4..7 zero with Four).
template <bool Four>
void idctColumns(const int16_t* coef, int32_t* ws) {
    constexpr int kRows = Four ? 4 : 8;
    constexpr int kCols = Four ? 4 : 8;
    uint32_t x[8] = {};
    uint32_t s[8];
    for (int col = 0; col < kCols; ++col) {
        // A column with only its top coefficient gives eight equal values, the same as the kernel
        // would. A coefficient of 100 gives (289600 + 256) >> 9 = 566, which is 100 / sqrt 2 with
        // three fraction bits kept for the second pass.
        bool acZero = true;
        for (int i = 1; i < kRows; ++i)
            acZero = acZero && coef[i * 8 + col] == 0;
        if (acZero) {
            uint32_t x0 = static_cast<uint32_t>(static_cast<int32_t>(coef[col]));
            int32_t v = static_cast<int32_t>(x0 * 2896u + 256u) >> 9;
            for (int i = 0; i < 8; ++i)
                ws[i * 8 + col] = v;
            continue;
        }
        for (int i = 0; i < kRows; ++i)
            x[i] = static_cast<uint32_t>(static_cast<int32_t>(coef[i * 8 + col]));
        kernel<Four>(x, s);
        for (int i = 0; i < 8; ++i)
            ws[i * 8 + col] = static_cast<int32_t>(s[i] + 256u) >> 9;
    }
    for (int col = kCols; col < 8; ++col) {
        for (int i = 0; i < 8; ++i)
            ws[i * 8 + col] = 0;
    }
}

// Second pass: columns 4..7 of the first-pass values are zero with Four.
template <bool Four>
void idctRows(const int32_t* ws, uint8_t* out, int64_t stride) {
    constexpr int kCols = Four ? 4 : 8;
    uint32_t x[8] = {};
    uint32_t s[8];
    for (int row = 0; row < 8; ++row, out += stride) {
        const int32_t* w = ws + row * 8;
        int32_t ac = 0;
        for (int i = 1; i < kCols; ++i)
            ac |= w[i];
        if (ac == 0) {
            // Only x0: every sum is x0 * 2896, as the kernel gives.
            uint32_t v = static_cast<uint32_t>(w[0]) * 2896u;
            // Shifting by 17 removes the remaining scale, and 65536 is half of that step, for
            // rounding. Continuing with 566: 566 * 2896 + 65536 = 1704672, shifted to 13, and the
            // table gives 141, which is 100 / 8 rounded and raised by 128.
            auto sample = static_cast<uint8_t>(
                jpgRangeLimit[(static_cast<int32_t>(v + 65536u) >> 17) & 1023]);
            std::memset(out, sample, 8);
            continue;
        }
        for (int i = 0; i < kCols; ++i)
            x[i] = static_cast<uint32_t>(w[i]);
        kernel<Four>(x, s);
        for (int i = 0; i < 8; ++i) {
            out[i] = static_cast<uint8_t>(
                jpgRangeLimit[(static_cast<int32_t>(s[i] + 65536u) >> 17) & 1023]);
        }
    }
}

}  // namespace

// When last is at most kIdctFourLast, only the top left 4x4 coefficients may be non-zero, so both
// passes skip the rest and only those 16 are cleared. Either way the block is all zero on return,
// ready for the next one to be decoded into it.
void jpgIdctPortable(int16_t* coef, int last, uint8_t* out, int64_t stride) {
    int32_t ws[64];
    if (last <= kIdctFourLast) {
        idctColumns<true>(coef, ws);
        idctRows<true>(ws, out, stride);
        for (int i = 0; i < 4; ++i)
            std::memset(coef + 8 * i, 0, 4 * sizeof(int16_t));
        return;
    }
    idctColumns<false>(coef, ws);
    idctRows<false>(ws, out, stride);
    std::memset(coef, 0, 64 * sizeof(int16_t));
}

// Second pass alone, for a first pass done elsewhere. The 64 values must have the scale
// idctColumns leaves, with three fraction bits.
void jpgIdctRows(const int32_t* ws, uint8_t* out, int64_t stride) {
    idctRows<false>(ws, out, stride);
}

}  // namespace tespview::jpeg

using namespace tespview::jpeg;

uint32_t jpgOpenMemory(const void* data, int32_t length, uint32_t options, JpgDecoder** handle) {
    if (data == nullptr || handle == nullptr)
        return JPG_E_HANDLE;
    if (length <= 0)
        return JPG_E_PARAM;
    *handle = nullptr;
    auto* d = static_cast<JpgDecoder*>(jpgHeapAlloc(sizeof(JpgDecoder)));
    if (d == nullptr)
        return JPG_E_NOMEM;
    // Only the fields before quant are cleared. The pointers and counters behind it are set one by
    // one below, and must be, because jpgClose goes through the pointers even when opening fails
    // early.
    std::memset(d, 0, offsetof(JpgDecoder, quant));
    for (int i = 0; i < 4; ++i)
        d->dc[i] = d->ac[i] = nullptr;
    d->workspaceBlock = nullptr;
    freeWorkspace(d);
    d->linesDone = 0;
    d->rowColumns = 0;
    d->pendingFirst = d->pendingCount = 0;
    d->signature = kSignature;
    d->recordSize = sizeof(JpgDecoder);
    d->tier = jpgTierFor(options);

    const auto* bytes = static_cast<const uint8_t*>(data);
    jpgAttachSource(d->stream, bytes, length);
    uint32_t status = JPG_OK;
    if (length < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        status = JPG_E_FORMAT;
    if (status == JPG_OK) {
        bool eoi = false;
        // Searches backwards, so bytes after the end marker are tolerated and the usual file is
        // settled at once. The search stops at position 1, so an end marker there or later is
        // enough.
        for (int64_t p = static_cast<int64_t>(length) - 2; p >= 1 && !eoi; --p) {
            eoi = bytes[p] == 0xFF && bytes[p + 1] == 0xD9;
        }
        if (!eoi)
            status = JPG_E_FORMAT;
    }
    if (status == JPG_OK) {
        d->stream.pos = 2;
        status = readHeaders(d);
    }
    if (status != JPG_OK) {
        jpgClose(d);
        return status;
    }
    *handle = d;
    return JPG_OK;
}

// Also clears up after a failed open, when the workspace and some or all Huffman tables may still
// be null. The handle must not be used afterwards.
uint32_t jpgClose(JpgDecoder* d) {
    if (!validHandle(d))
        return JPG_E_HANDLE;
    freeWorkspace(d);
    for (int i = 0; i < 4; ++i) {
        jpgFreeHuffTable(d->dc[i]);
        jpgFreeHuffTable(d->ac[i]);
    }
    d->signature = 0;
    d->recordSize = 0;
    return jpgHeapFree(d) ? JPG_OK : JPG_E_FAIL;
}

namespace {

// The checks of a decode call, in their order; on success *bits is the bitmap's depth.
uint32_t checkDecodeCall(JpgDecoder* d, int32_t lines, BITMAPINFOHEADER* header, int* bits) {
    if (lines <= 0)
        return JPG_E_PARAM;
    // The bitmap may be wider than the picture but not narrower. The sign is tested first because
    // a negative width would become a huge number in the unsigned comparison.
    if (header->biWidth < 0 || static_cast<uint32_t>(header->biWidth) < d->width)
        return JPG_E_PARAM;
    *bits = header->biBitCount;
    if (d->nf == 1) {
        if (*bits != 8 && *bits != 24)
            return JPG_E_UNSUPPORTED;
        // Written only before the first lines are delivered; later calls leave the palette as it
        // is.
        if (*bits == 8 && d->linesDone == 0)
            jpgWriteGreyPalette(header);
    } else if (d->nf != 3 || *bits != 24) {
        return JPG_E_UNSUPPORTED;
    }
    if (d->frameMarker == 0xFFC2 || d->frameMarker == 0xFFC3)
        return JPG_E_UNSUPPORTED;
    return JPG_OK;
}

// Lines this call delivers: the request, cut to what the picture has left.
int64_t linesToDeliver(const JpgDecoder* d, int32_t lines) {
    // With an unknown height (0) the request stands as it is. Once the whole picture has been
    // delivered the result is 0, which jpgDecodeToDib reports as JPG_E_END.
    int64_t count = lines;
    if (d->height != 0) {
        int64_t remaining = static_cast<int64_t>(d->height) - d->linesDone;
        if (count > remaining)
            count = remaining;
    }
    return count;
}

// Where the call's lines go: line i of the call, counted from the top.
struct CallRows {
    uint8_t* base;
    int64_t rowBytes;
    int64_t count;
    bool bottomUp;
    JpgOutput at(int64_t line, int bits) const {
        // A bottom-up call puts its first line in its last row.
        if (bottomUp)
            return {base + (count - 1 - line) * rowBytes, -rowBytes, bits};
        return {base + line * rowBytes, rowBytes, bits};
    }
};

// Delivers `count` lines: first those left in the planes by the previous call, then MCU row
// after MCU row. A row the call ends inside stays in the planes for the next call.
uint32_t deliverLines(JpgDecoder* d, const CallRows& rows, int bits) {
    int64_t done = 0;
    if (d->pendingCount > 0) {
        int64_t k = rows.count < d->pendingCount ? rows.count : d->pendingCount;
        jpgConvertLines(d, d->pendingFirst, static_cast<int>(k), d->rowColumns, rows.at(0, bits));
        d->pendingFirst += static_cast<int>(k);
        d->pendingCount -= static_cast<int>(k);
        done = k;
    }
    uint32_t status = JPG_OK;
    while (done < rows.count && status == JPG_OK) {
        int64_t rowLines = d->mcuHeight;
        // The last row may be cut short: at height 20 with 16-line rows, 4 lines remain after the
        // first, and the padding lines below them are neither delivered nor kept. linesDone is not
        // updated until the call ends, so done is added here.
        if (d->height != 0) {
            int64_t left = static_cast<int64_t>(d->height) - (d->linesDone + done);
            rowLines = left < rowLines ? left : rowLines;
        }
        // A failing row still delivers the MCUs decoded before the failure.
        status = d->decodeRow(d);
        int64_t n = rows.count - done < rowLines ? rows.count - done : rowLines;
        jpgConvertLines(d, 0, static_cast<int>(n), d->rowColumns, rows.at(done, bits));
        // Lines are kept only from a row that decoded without error, so a later call does not
        // start with leftovers of a failed one.
        if (status == JPG_OK && n < rowLines) {
            d->pendingFirst = static_cast<int>(n);
            d->pendingCount = static_cast<int>(rowLines - n);
        }
        done += n;
    }
    return status;
}

}  // namespace

// A null pixels pointer asks only for the header to be filled in, and decodes nothing. Otherwise
// repeated calls deliver the picture in strips from the top, each continuing where linesDone
// stands.
uint32_t jpgDecodeToDib(JpgDecoder* d, int32_t lines, void* pixels, BITMAPINFOHEADER* header) {
    if (!validHandle(d) || header == nullptr)
        return JPG_E_HANDLE;
    if (pixels == nullptr) {
        jpgDescribe(d, header);
        return JPG_OK;
    }
    int bits = 0;
    uint32_t status = checkDecodeCall(d, lines, header, &bits);
    if (status != JPG_OK)
        return status;
    int64_t count = linesToDeliver(d, lines);
    if (count < 1)
        return JPG_E_END;
    // Rows are laid out for the lines this call delivers.
    int64_t rowBytes = ((bits / 8) * static_cast<int64_t>(header->biWidth) + 3) & ~int64_t{3};
    // Rows are padded to a multiple of 4 bytes, as a DIB requires: 5 pixels at 24 bits take 15
    // bytes and get 16. A positive biHeight means a bottom-up bitmap.
    CallRows rows{static_cast<uint8_t*>(pixels), rowBytes, count, header->biHeight > 0};
    status = deliverLines(d, rows, bits);
    // Added only now because deliverLines counts from the value at the start of the call.
    d->linesDone += count;
    return status;
}
