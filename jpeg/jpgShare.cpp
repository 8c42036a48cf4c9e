// Heap helpers and tables shared by the decoder's modules.
#include "jpeg/jpgShare.h"

#include <cstdlib>

namespace tespview::jpeg {

// Wraps malloc and free for the decoder, holds the zig-zag order that places coefficients, and
// turns status codes into text. A request for zero bytes is raised to one, so a null result means
// that allocation failed.
void* jpgHeapAlloc(size_t bytes) {
    return std::malloc(bytes == 0 ? 1 : bytes);
}

// Null is accepted, as by free, which reports nothing; the result is therefore true every time.
bool jpgHeapFree(void* block) {
    std::free(block);
    return true;
}

// An entry is 8 * row + column: index 4 holds 9, row 1, column 1. Indices 64..79 repeat 63 and so
// stay inside a 64-entry block.
const uint8_t kZigzag[64 + 16] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
                                  63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

}  // namespace tespview::jpeg

// Returns string literals, which the caller must not free.
const char* jpgStatusName(uint32_t status) {
    switch (status) {
        case JPG_OK:
            return "JPG_OK";
        case JPG_E_HANDLE:
            return "JPG_E_HANDLE";
        case JPG_E_PARAM:
            return "JPG_E_PARAM";
        case JPG_E_NOMEM:
            return "JPG_E_NOMEM";
        case JPG_E_FORMAT:
            return "JPG_E_FORMAT";
        case JPG_E_UNSUPPORTED:
            return "JPG_E_UNSUPPORTED";
        case JPG_E_END:
            return "JPG_E_END";
        case JPG_E_READ:
            return "JPG_E_READ";
        case JPG_E_FAIL:
            return "JPG_E_FAIL";
        case JPG_E_SEGMENT:
            return "JPG_E_SEGMENT";
        case JPG_E_DCCODE:
            return "JPG_E_DCCODE";
        case JPG_E_ACCODE:
            return "JPG_E_ACCODE";
        case JPG_E_MARKER:
            return "JPG_E_MARKER";
        default:
            return "unknown";
    }
}
