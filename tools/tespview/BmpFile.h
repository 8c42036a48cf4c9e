// Writes a packed bitmap (information header, colour table, rows) as a BMP file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tespview::tool {

// The file's bytes: the 14-byte file header, pointing past the information header and its
// colour table, then the packed bitmap. False when the bitmap is shorter than what its header
// declares.
bool bmpFileBytes(const std::vector<uint8_t>& packed, std::vector<uint8_t>& out);

// bmpFileBytes written to path ("-": standard output); false when it cannot be written.
bool writeBmpFile(const std::string& path, const std::vector<uint8_t>& packed);

}  // namespace tespview::tool
