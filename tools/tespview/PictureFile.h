// Pictures written where the user asks: a file, or standard output for "-".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tespview {
class ControlSession;
}

namespace tespview::tool {

enum class PictureKind { Jpeg, Bmp };

// The kind a file name's ending asks for: .jpg, .jpeg or .bmp, in any case.
bool pictureKindOfName(const std::string& path, PictureKind& kind);

// Writes the bytes to path, or to standard output when path is "-"; false when the file
// cannot be created or a write or the close fails.
bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// The newest live picture as the server sent it (Jpeg) or as the control's packed bitmap
// (Bmp), through the size query and the copy; empty when there is none, the copy fails or
// the picture is larger than maxBytes.
std::vector<uint8_t> takePicture(ControlSession& s, PictureKind kind, int32_t maxBytes = INT32_MAX);

// A JPEG as received, or a packed bitmap as a BMP file.
bool writePicture(const std::string& path, PictureKind kind, const std::vector<uint8_t>& bytes);

}  // namespace tespview::tool
