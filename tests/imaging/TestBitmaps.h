// Synthetic packed bitmaps and the ffprobe/ffmpeg readers the imaging tests share.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tespview::imaging::test {

struct Bgr {
    uint8_t b, g, r;
};

// A packed bitmap (header, colour table for 8 bits, bottom-up padded rows) whose pixel at
// column x of row y counted from the top is colour(x, y); an 8-bit one has a grey table and
// takes the colour's green as its index.
std::vector<uint8_t> makeDib(int width, int height, int bitCount,
                             const std::function<Bgr(int x, int y)>& colour);

// Output of a command; empty when it could not run. ok is false on a non-zero exit.
struct CommandOutput {
    bool ok = false;
    std::string text;
};
CommandOutput runCommand(const std::string& command);
std::string quoted(const std::string& s);

// ffprobe's flat listing of streams and packets, key to value with quotes removed.
struct Probe {
    bool ok = false;
    std::map<std::string, std::string> values;

    std::string stream(const std::string& key) const;
    // Packets of stream 0 that carry data: their pts in order.
    std::vector<int64_t> dataPacketPts() const;
    // Every packet of stream 0, empty ones included.
    size_t packetCount() const;
    bool allDataPacketsKey() const;
};
Probe probeFile(const std::string& path);

// Every frame ffmpeg decodes from the file, as top-down rows of width x 3 bytes (no padding).
std::vector<std::vector<uint8_t>> decodeFrames(const std::string& path, int width, int height);

// A fresh empty directory under the test temporary directory.
std::string makeTempDir();
void removeTree(const std::string& path);

}  // namespace tespview::imaging::test
