// Counting the pictures of an AVI file: RIFF "AVI " and "AVIX" parts, the main header, the
// movie lists.
#include "AviSummary.h"

#include <cstring>
#include <fstream>

namespace tespview::tool {

namespace {

// Assembles the little-endian numbers RIFF uses. The bytes are read as unsigned, since a negative
// char would spread its sign bits over the result, and the top one is widened first because 128 or
// more shifted by 24 overflows an int.
uint32_t le32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

class ChunkWalker {
  public:
    ChunkWalker(std::ifstream& file, int64_t size, AviSummary& out)
        : file_(file), size_(size), out_(out) {}

    // The chunks from begin to end; lists are entered (a few levels deep), other chunks
    // skipped.
    void walk(int64_t begin, int64_t end, int depth = 0) {
        // Bytes 0 to 3 take the chunk's name, 4 to 7 its length and, for a list only, 8 to 11 its
        // type.
        char header[12];
        for (int64_t at = begin; at + 8 <= end && read(at, header, 8);) {
            const int64_t length = le32(header + 4);
            // Data of odd length is followed by a pad byte that the length leaves out: at 100 with
            // length 5, next is 100 + 8 + 5 + 1 = 114.
            const int64_t next = at + 8 + length + (length & 1);
            // A list at depth 4 goes to chunk(), which ignores its name, so it is stepped over
            // whole and the recursion stays bounded.
            if (std::memcmp(header, "LIST", 4) == 0 && length >= 4 && depth < 4 &&
                read(at + 8, header + 8, 4))
                walk(at + 12, std::min(next, end), depth + 1);
            else
                chunk(header, at + 8, length);
            at = next;
        }
    }

  private:
    bool read(int64_t at, char* buffer, std::streamsize n) {
        // Tested before seeking, because a read past the end would leave the stream failed for the
        // reads after it.
        if (at < 0 || at + n > size_)
            return false;
        file_.seekg(at);
        return static_cast<bool>(file_.read(buffer, n));
    }

    void chunk(const char* header, int64_t data, int64_t length) {
        if (std::memcmp(header, "avih", 4) == 0 && length >= 4) {
            char value[4];
            if (read(data, value, 4))
                out_.microsecondsPerFrame = le32(value);
        } else if (std::memcmp(header, "00dc", 4) == 0 || std::memcmp(header, "00db", 4) == 0) {
            // Chunks of lengths 900, 0 and 700 give 3 positions but 2 pictures.
            out_.positions++;
            if (length > 0)
                out_.pictures++;
        }
    }

    std::ifstream& file_;
    const int64_t size_;
    AviSummary& out_;
};

}  // namespace

bool readAviSummary(const std::string& path, AviSummary* out) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return false;
    AviSummary s;
    s.bytes = static_cast<int64_t>(file.tellg());
    char header[12];
    file.seekg(0);
    if (s.bytes < 12 || !file.read(header, 12) || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "AVI ", 4) != 0)
        return false;
    ChunkWalker walker(file, s.bytes, s);
    // Each RIFF part: "AVI " first, then "AVIX" parts of a large file.
    for (int64_t at = 0; at + 12 <= s.bytes;) {
        file.seekg(at);
        if (!file.read(header, 12) || std::memcmp(header, "RIFF", 4) != 0)
            break;
        const int64_t length = le32(header + 4);
        walker.walk(at + 12, std::min(at + 8 + length, s.bytes));
        // Moves on by at least 8 bytes even for length 0, so the loop ends.
        at += 8 + length + (length & 1);
    }
    *out = s;
    return true;
}

}  // namespace tespview::tool
