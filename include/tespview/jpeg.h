// The JPEG decoder's public interface: entry points, status values and bitmap header records.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
// Device-independent bitmap header, 40 bytes packed.
struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};

// One colour table entry, 4 bytes packed.
struct RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};
#pragma pack(pop)

static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER must be 40 bytes");
static_assert(sizeof(RGBQUAD) == 4, "RGBQUAD must be 4 bytes");

// Status values; 0 is success, everything else a failure.
inline constexpr uint32_t JPG_OK = 0;
inline constexpr uint32_t JPG_E_HANDLE = 0xC0000009;       // null argument or invalid handle
inline constexpr uint32_t JPG_E_PARAM = 0xC0000057;        // bad length, line count or width
inline constexpr uint32_t JPG_E_NOMEM = 0xC0000008;        // allocation failed
inline constexpr uint32_t JPG_E_FORMAT = 0xC0000109;       // no SOI/EOI, missing table
inline constexpr uint32_t JPG_E_UNSUPPORTED = 0xC00000FE;  // frame kind or layout not decoded
inline constexpr uint32_t JPG_E_END = 0xC0000302;          // no lines left, or data ran out
inline constexpr uint32_t JPG_E_READ = 0xC000001E;         // source ran dry seeking a marker
inline constexpr uint32_t JPG_E_FAIL = 0xC0000000;         // the heap refused to free a block
inline constexpr uint32_t JPG_E_SEGMENT = 0x80001881;      // segment length does not fit
inline constexpr uint32_t JPG_E_DCCODE = 0x80001801;       // undecodable DC Huffman code
inline constexpr uint32_t JPG_E_ACCODE = 0x80001802;       // undecodable AC Huffman code
inline constexpr uint32_t JPG_E_MARKER = 0xFFFFFFFF;       // 0xFF 0x01..0xBF where a marker was due

// Options of jpgOpenMemory. 0 uses the processor tier chosen for the process; one of the
// tier bits asks for that tier instead (lowered to the best one the processor has). Every
// tier writes the same bytes.
inline constexpr uint32_t JPG_OPTION_TIER_PORTABLE = 0x100;
inline constexpr uint32_t JPG_OPTION_TIER_SSE2 = 0x200;
inline constexpr uint32_t JPG_OPTION_TIER_AVX2 = 0x400;
inline constexpr uint32_t JPG_OPTION_TIER_AVX512 = 0x800;

// Name of a status value ("JPG_E_FORMAT"), or "unknown".
const char* jpgStatusName(uint32_t status);

struct JpgDecoder;

// Opens a JPEG file image held in memory and reads its headers up to the first scan.
// On success *handle receives the decoder; on failure it is null and nothing is kept.
uint32_t jpgOpenMemory(const void* data, int32_t length, uint32_t options, JpgDecoder** handle);

// With pixels null, describes the picture in *header (which must have room for a
// BITMAPINFOHEADER and 256 RGBQUAD entries). Otherwise decodes the next `lines` lines into
// pixels, laid out as *header says: rows padded to 4 bytes, bottom-up when biHeight > 0.
// Grey pictures get their colour table after the header on the first decode call.
uint32_t jpgDecodeToDib(JpgDecoder* handle, int32_t lines, void* pixels, BITMAPINFOHEADER* header);

// Frees the decoder and everything it owns.
uint32_t jpgClose(JpgDecoder* handle);
