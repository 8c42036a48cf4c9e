// The decoder's handle record, its parts, and the heap helpers every module uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tespview/jpeg.h"

namespace tespview::jpeg {

inline constexpr uint32_t kSignature = 0x4A504547;

// Processor tiers; a handle runs the stages of exactly one.
enum JpgTier : int { kTierPortable = 0, kTierSse2 = 1, kTierAvx2 = 2, kTierAvx512 = 3 };

// Bits looked up in one step by the AC and DC tables.
inline constexpr int kAcFastBits = 11;
inline constexpr int kDcFastBits = 9;

// One Huffman table with its lookup structures (own layout: one fast level with the size bits
// fused in, then a canonical search by code length for longer codes).
struct JpgHuffTable {
    int symbolCount;
    int longest;     // longest code length, 0 for a table without codes
    int fastDemand;  // bits a failing lookup is known to have looked at
    uint8_t symbols[256];
    int32_t maxCode[18];  // largest code of each length, -1 if none; [17] is a sentinel
    int32_t valueOffset[17];
    // AC: bits 0..4 consumed, bit 7 value included, 8..11 size, 12..15 run, 16..31 value;
    // 0 means "not decided here". DC: bits 0..4 code length, 8..15 symbol; 0 likewise.
    // Bits 5 and 6 stay 0, so that a shift by (entry & 63) is a shift by the entry itself.
    uint32_t fast[1 << kAcFastBits];
    // AC only: the fast level again, where a window holds two whole symbols with their size
    // bits (two coefficients, or a coefficient and the end of block) decoded by one lookup.
    // Bits 0..5 consumed, 6 end of block alone, 7 decided here, 8..12 first step (run + 1),
    // 13 end of block after the first coefficient, 16..31 first value, 32..36 second step
    // (0 when there is no second coefficient), 37..42 bits of the first symbol alone,
    // 48..63 second value (the first again when there is none). Entries without bit 7 are
    // those of fast, for the search by code length.
    uint64_t pairs[1 << kAcFastBits];
};

struct JpgComponent {
    uint8_t id;
    uint8_t sampling;  // H in the high nibble, V in the low nibble
    uint8_t tq;
    int blocks;  // H*V
    const uint32_t* quant;
    int dcTable;  // index into the decoder's DC and AC tables
    int acTable;
    uint32_t predictor;   // DC predictor; its low 16 bits enter the coefficient
    int16_t quant16[64];  // quantization entries as signed 16-bit, zig-zag order
};

// The byte source and the bit accumulator shared by header and entropy reads. Bytes are read
// straight from the caller's block; the end state counts the reads attempted past its end.
struct JpgStream {
    const uint8_t* data;
    int64_t length;
    int64_t pos;
    uint64_t acc;      // left-aligned: the next bit is bit 63
    int count;         // valid bits in acc
    int endState;      // 0 bytes remain; 2 after the first read past the end; 1 after more
    uint64_t padBits;  // 1-bits placed after the data ran out (always at the tail of acc)
};

// Where converted lines go: the first line's address, the step to the next (negative for a
// bottom-up bitmap) and the bitmap's bits per pixel.
struct JpgOutput {
    uint8_t* row;
    int64_t stride;
    int bitsPerPixel;
};

using ::JpgDecoder;
// Inverse DCT of one block of dequantized coefficients, natural order, whose highest zig-zag
// index in use is `last`; writes 8x8 samples at out (lines `stride` apart) and leaves the
// coefficients zero for the next block.
using JpgIdctFn = void (*)(int16_t* coef, int last, uint8_t* out, int64_t stride);
// The same for two blocks at once, where a tier has it.
struct JpgIdctJob {
    int16_t* coef;
    int last;
    uint8_t* out;
    int64_t stride;
};
using JpgIdctPairFn = void (*)(const JpgIdctJob& a, const JpgIdctJob& b);
// One line of YCbCr samples to blue, green, red bytes; `Half` converters read the chroma lines
// at half resolution (each sample colours two pixels).
using JpgLineFn = void (*)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* dst,
                           int width);
// Decodes the MCUs of the current MCU row into the sample planes.
using JpgRowFn = uint32_t (*)(JpgDecoder* d);

inline constexpr uint32_t kFlagJfif = 1;
inline constexpr uint32_t kFlagAdobe = 2;
inline constexpr uint32_t kFlagTransform = 4;
inline constexpr uint32_t kFlagMarkersRead = 8;

inline constexpr uint16_t kEoi = 0xFFD9;

// Sample lines are padded so that vector stages may read and write whole vectors past the
// picture's last column.
inline constexpr int64_t kPlanePad = 64;

}  // namespace tespview::jpeg

// The handle record. Lives in the global namespace because the public header names it.
struct JpgDecoder {
    uint32_t signature;
    uint32_t recordSize;
    uint32_t flags;
    uint8_t jfifUnits;
    uint16_t jfifXDensity;
    uint16_t jfifYDensity;
    uint8_t adobeTransform;
    uint16_t frameMarker;
    uint8_t precision;
    uint32_t height;
    uint32_t width;
    int nf;
    tespview::jpeg::JpgComponent comp[4];
    uint32_t quant[4][64];
    tespview::jpeg::JpgHuffTable* dc[4];
    tespview::jpeg::JpgHuffTable* ac[4];
    uint32_t restartInterval;
    uint32_t restartCounter;
    int hmax, vmax, blocksPerMcu, hv;
    int mcuWidth, mcuHeight;
    int64_t mcusPerRow, mcuRows, mcuTotal, mcusLeft;
    uint32_t samplingWord;
    uint16_t stopState;
    int64_t linesDone;
    int64_t segmentLength;
    int64_t segmentConsumed;
    // The current MCU row, decoded into one plane of samples per component (8*V lines of
    // 8*H*MCUs-per-row samples), converted to bitmap lines on demand.
    void* workspaceBlock;  // as allocated
    int16_t* coef;         // two blocks of coefficients, zero between blocks
    uint8_t* plane[4];
    int64_t planeStride[4];
    uint8_t* scratch[3];  // component lines upsampled to full width
    int64_t rowColumns;   // columns of the planes that the last MCU row filled
    int pendingFirst;     // first line of the planes not yet delivered
    int pendingCount;     // lines of the planes still to deliver
    int tier;
    tespview::jpeg::JpgIdctFn idct;
    tespview::jpeg::JpgIdctPairFn idctPair;  // null: blocks are transformed one by one
    tespview::jpeg::JpgRowFn decodeRow;
    tespview::jpeg::JpgLineFn yccFull;
    tespview::jpeg::JpgLineFn yccHalf;
    tespview::jpeg::JpgStream stream;
};

namespace tespview::jpeg {

// Heap helpers: no zero-filling; jpgHeapFree returns false when the heap refuses the block.
void* jpgHeapAlloc(size_t bytes);
bool jpgHeapFree(void* block);

// Natural (row-major) position of each zig-zag index; 16 extra entries absorb overruns.
extern const uint8_t kZigzag[64 + 16];

}  // namespace tespview::jpeg
