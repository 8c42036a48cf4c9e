// BMP files from packed bitmaps, for the tool's commands that write pictures.
#include "BmpFile.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "imaging/BitmapHeader.h"

namespace tespview::tool {

namespace {
// Lowest byte first, whatever the machine's own order: 54 is stored as 54, 0, 0, 0.
void put32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; k++)
        p[k] = uint8_t(v >> (8 * k));
}
}  // namespace

std::vector<uint8_t> bmpFileBytes(const std::vector<uint8_t>& packed) {
    // Keeps 14 plus the size within the 32-bit fields written below.
    if (packed.size() > 0x7FFFFFFF)
        return {};
    // Rows start after the information header and the colour table it declares.
    imaging::BitmapHeader h;
    if (!imaging::BitmapHeader::read(packed.data(), packed.size(), &h))
        return {};
    const uint64_t rowsOffset = h.rowsOffset();
    if (rowsOffset > packed.size())
        return {};

    // The vector starts zeroed, so the reserved bytes 6 to 9 need no writing.
    std::vector<uint8_t> file(14 + packed.size());
    file[0] = 'B', file[1] = 'M';
    put32(file.data() + 2, uint32_t(14 + packed.size()));
    // Counted from the start of the file: a rowsOffset of 40 is stored as 54.
    put32(file.data() + 10, uint32_t(14 + rowsOffset));
    std::copy(packed.begin(), packed.end(), file.begin() + 14);
    return file;
}

bool writeBmpFile(const std::string& path, const std::vector<uint8_t>& packed) {
    const std::vector<uint8_t> file = bmpFileBytes(packed);
    // Tested before the file is opened, so a refused bitmap does not truncate an existing file.
    if (file.empty())
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f)
        return false;
    if (std::fwrite(file.data(), 1, file.size(), f.get()) != file.size())
        return false;
    // Buffered bytes may fail to reach the disk only here, so the result counts. release() keeps
    // the deleter from closing the file again.
    return std::fclose(f.release()) == 0;
}

}  // namespace tespview::tool
