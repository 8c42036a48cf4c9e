/*
 * Builds packed bitmaps in memory for the imaging tests, and reads media files back by running the
 * ffprobe and ffmpeg command-line tools. Both readers quote the path, pass a single shell command
 * to runCommand and parse what it collected from standard output. A Probe holds the listing as a
 * flat map, and its methods build keys from a stream or packet number, so they can be called in
 * any order once probeFile has filled it. When a tool fails, the caller sees ok as false or an
 * empty list of frames.
 */
#include "TestBitmaps.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "imaging/BitmapHeader.h"

namespace tespview::imaging::test {

std::vector<uint8_t> makeDib(int width, int height, int bitCount,
                             const std::function<Bgr(int x, int y)>& colour) {
    BitmapHeader h;
    h.width = width;
    h.height = height;
    h.bitCount = static_cast<uint16_t>(bitCount);
    // Computed from the header itself, so the dimensions and the depth have to be set first.
    h.imageSize = static_cast<uint32_t>(imageBytes(h));
    const size_t offset = h.rowsOffset();
    std::vector<uint8_t> out(offset + h.imageSize, 0);
    h.write(out.data());
    if (bitCount == 8) {
        for (int i = 0; i < 256; ++i) {
            // Entry i is the grey of level i, so a pixel's index equals its brightness. The fourth
            // byte keeps the zero from the vector's fill.
            uint8_t* e = out.data() + BitmapHeader::kSize + 4 * i;
            e[0] = e[1] = e[2] = static_cast<uint8_t>(i);
        }
    }
    const uint32_t stride = h.stride();
    for (int y = 0; y < height; ++y) {
        // Rows are stored bottom-up: with height 3, y = 0 lands two strides in and y = 2 at the
        // start. Padding bytes after the last pixel stay zero.
        uint8_t* row = out.data() + offset + static_cast<size_t>(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            Bgr c = colour(x, y);
            if (bitCount == 8) {
                row[x] = c.g;
            } else {
                row[3 * x] = c.b;
                row[3 * x + 1] = c.g;
                row[3 * x + 2] = c.r;
            }
        }
    }
    return out;
}

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            // Inside single quotes the shell treats only the quote itself as special, so it is
            // closed, escaped and reopened: a'b becomes 'a'\''b'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

CommandOutput runCommand(const std::string& command) {
    CommandOutput out;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        // Appending by count keeps zero bytes, which decodeFrames needs because raw pixels come
        // through here.
        out.text.append(buf, n);
    }
    int status = ::pclose(p);
    // The value -1 means pclose itself failed and is no wait status, so it is ruled out before the
    // macros look at it. A command killed by a signal is not ok either, though its text so far is
    // kept.
    out.ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return out;
}

Probe probeFile(const std::string& path) {
    Probe probe;
    CommandOutput out = runCommand(
        "/usr/bin/ffprobe -v error -show_streams -show_packets -of flat " + quoted(path));
    probe.ok = out.ok;
    std::istringstream lines(out.text);
    std::string line;
    while (std::getline(lines, line)) {
        // The first '=' ends the key, so a value may contain more of them.
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::string value = line.substr(eq + 1);
        // The length check keeps a lone quote, which is both front and back, from making size() -
        // 2 wrap around.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        probe.values[line.substr(0, eq)] = value;
    }
    return probe;
}

std::string Probe::stream(const std::string& key) const {
    auto it = values.find("streams.stream.0." + key);
    return it == values.end() ? std::string() : it->second;
}

size_t Probe::packetCount() const {
    size_t n = 0;
    // Packets are numbered from 0, and the first number without a pts key ends the count.
    while (values.count("packets.packet." + std::to_string(n) + ".pts") != 0) {
        ++n;
    }
    return n;
}

std::vector<int64_t> Probe::dataPacketPts() const {
    std::vector<int64_t> pts;
    for (size_t i = 0, n = packetCount(); i < n; ++i) {
        std::string prefix = "packets.packet." + std::to_string(i) + ".";
        // Packets of size 0 are left out, so the result can be shorter than packetCount().
        if (std::stoll(values.at(prefix + "size")) > 0) {
            pts.push_back(std::stoll(values.at(prefix + "pts")));
        }
    }
    return pts;
}

bool Probe::allDataPacketsKey() const {
    for (size_t i = 0, n = packetCount(); i < n; ++i) {
        std::string prefix = "packets.packet." + std::to_string(i) + ".";
        // Empty packets need no key flag, and a listing without packets gives true.
        if (std::stoll(values.at(prefix + "size")) > 0 &&
            values.at(prefix + "flags").find('K') == std::string::npos) {
            return false;
        }
    }
    return true;
}

std::vector<std::vector<uint8_t>> decodeFrames(const std::string& path, int width, int height) {
    CommandOutput out =
        runCommand("/usr/bin/ffmpeg -nostdin -v error -i " + quoted(path) +
                   " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt bgr24 -");
    std::vector<std::vector<uint8_t>> frames;
    const size_t frameBytes = static_cast<size_t>(width) * height * 3;
    // A frame size of zero has to leave here, since the loop below advances by it and would never
    // end.
    if (!out.ok || frameBytes == 0) {
        return frames;
    }
    // Bytes at the end that do not fill a whole frame are dropped.
    for (size_t at = 0; at + frameBytes <= out.text.size(); at += frameBytes) {
        frames.emplace_back(out.text.begin() + static_cast<ptrdiff_t>(at),
                            out.text.begin() + static_cast<ptrdiff_t>(at + frameBytes));
    }
    return frames;
}

std::string makeTempDir() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "tespview-imaging-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    char* dir = ::mkdtemp(buf.data());
    return dir == nullptr ? std::string() : std::string(dir);
}

void removeTree(const std::string& path) {
    // With an error code the removal reports failure without throwing, so cleanup cannot abort a
    // test.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

}  // namespace tespview::imaging::test
