// BMP files from packed bitmaps, for the tool's commands that write pictures.
#include "BmpFile.h"

#include "PictureFile.h"
#include "imaging/BitmapHeader.h"

namespace tespview::tool {

namespace {
void put32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; k++)
        p[k] = uint8_t(v >> (8 * k));
}
}  // namespace

bool bmpFileBytes(const std::vector<uint8_t>& packed, std::vector<uint8_t>& out) {
    if (packed.size() > 0x7FFFFFFF)
        return false;
    // Rows start after the information header and the colour table it declares.
    imaging::BitmapHeader h;
    if (!imaging::BitmapHeader::read(packed.data(), packed.size(), &h))
        return false;
    const uint64_t rowsOffset = h.rowsOffset();
    if (rowsOffset > packed.size())
        return false;
    out.assign(14, 0);
    out[0] = 'B';
    out[1] = 'M';
    put32(out.data() + 2, uint32_t(14 + packed.size()));
    put32(out.data() + 10, uint32_t(14 + rowsOffset));
    out.insert(out.end(), packed.begin(), packed.end());
    return true;
}

bool writeBmpFile(const std::string& path, const std::vector<uint8_t>& packed) {
    std::vector<uint8_t> file;
    return bmpFileBytes(packed, file) && writeFileBytes(path, file);
}

}  // namespace tespview::tool
