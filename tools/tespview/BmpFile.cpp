// BMP files from packed bitmaps, for the tool's commands that write pictures.
#include "BmpFile.h"

#include <cstdio>
#include <memory>

#include "imaging/BitmapHeader.h"

namespace tespview::tool {

namespace {
void put32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; k++)
        p[k] = uint8_t(v >> (8 * k));
}
}  // namespace

bool writeBmpFile(const std::string& path, const std::vector<uint8_t>& packed) {
    if (packed.size() > 0x7FFFFFFF)
        return false;
    // Rows start after the information header and the colour table it declares.
    imaging::BitmapHeader h;
    if (!imaging::BitmapHeader::read(packed.data(), packed.size(), &h))
        return false;
    const uint64_t rowsOffset = h.rowsOffset();
    if (rowsOffset > packed.size())
        return false;

    uint8_t fileHeader[14] = {'B', 'M'};
    put32(fileHeader + 2, uint32_t(14 + packed.size()));
    put32(fileHeader + 10, uint32_t(14 + rowsOffset));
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
