// BMP files from packed bitmaps, for the tool's commands that write pictures.
#include "BmpFile.h"

#include <cstdio>
#include <memory>

namespace tespview::tool {

namespace {
void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}
uint32_t get32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

bool writeBmpFile(const std::string& path, const std::vector<uint8_t>& packed) {
    constexpr size_t kInfoSize = 40;
    if (packed.size() < kInfoSize || packed.size() > 0x7FFFFFFF)
        return false;
    // Rows start after the header and the colour table that its bit count implies.
    const uint32_t bitCount = packed[14] | packed[15] << 8;
    uint32_t colours = get32(packed.data() + 32);
    if (colours == 0 && bitCount <= 8)
        colours = 1u << bitCount;
    if (bitCount > 8)
        colours = 0;
    const uint64_t rowsOffset = 14 + kInfoSize + uint64_t(colours) * 4;
    if (rowsOffset - 14 > packed.size())
        return false;

    uint8_t fileHeader[14] = {'B', 'M'};
    put32(fileHeader + 2, uint32_t(14 + packed.size()));
    put32(fileHeader + 10, uint32_t(rowsOffset));
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f)
        return false;
    if (std::fwrite(fileHeader, 1, sizeof fileHeader, f.get()) != sizeof fileHeader)
        return false;
    if (std::fwrite(packed.data(), 1, packed.size(), f.get()) != packed.size())
        return false;
    return std::fclose(f.release()) == 0;
}

}  // namespace tespview::tool
