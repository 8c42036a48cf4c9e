// A small camera on a stand, drawn as a character map over a palette.
#include "resources/ToolboxBitmap.h"

namespace tespview::resources {

namespace {
constexpr const char* kRows[kToolboxBitmapSize] = {
    "................", "................", "..kkkkkkkkkk....", ".kbbbbbbbbbbk...",
    ".kbllbbbbbbbkkk.", ".kbllbbbggbbkrk.", ".kbbbbbgwwgbkrk.", ".kbbbbbgwwgbkrk.",
    ".kbbbbbbggbbkkk.", ".kbbbbbbbbbbk...", "..kkkkkkkkkk....", "......kk........",
    "......kk........", "....kkkkkk......", "...kkkkkkkk.....", "................",
};

Rgb colour(char c) {
    switch (c) {
        case 'k':
            return {0x20, 0x20, 0x28};  // outline
        case 'b':
            return {0x30, 0x60, 0xB0};  // body
        case 'l':
            return {0xA0, 0xC8, 0xF0};  // highlight
        case 'g':
            return {0x60, 0x60, 0x68};  // lens ring
        case 'w':
            return {0xE8, 0xF0, 0xFF};  // lens glint
        case 'r':
            return {0xD0, 0x20, 0x20};  // lamp
        default:
            return {0xC0, 0xC0, 0xC0};  // background
    }
}
}  // namespace

Rgb toolboxPixel(int x, int y) {
    if (x < 0 || y < 0 || x >= kToolboxBitmapSize || y >= kToolboxBitmapSize)
        return colour('.');
    return colour(kRows[y][x]);
}

}  // namespace tespview::resources
