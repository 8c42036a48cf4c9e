// Writes a packed bitmap (information header, colour table, rows) as a BMP file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tespview::tool {

// Prefixes the 14-byte file header, pointing past the information header and its colour
// table; false when the file cannot be written or the bitmap is shorter than what its header
// declares.
bool writeBmpFile(const std::string& path, const std::vector<uint8_t>& packed);

// The same file's bytes; empty when the bitmap is shorter than what its header declares.
std::vector<uint8_t> bmpFileBytes(const std::vector<uint8_t>& packed);

}  // namespace tespview::tool
