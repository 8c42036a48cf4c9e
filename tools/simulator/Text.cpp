// Query parsing, strict integers and UTF-16 encoding.
#include "tools/simulator/Text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tespview::simulator {

// Splits query text into key/value pairs, checks decimal integers and re-encodes UTF-8 as
// big-endian UTF-16. Parsing does not stop at a bad segment: it sets a flag and goes on, so
// callers must test malformed themselves. Repeated keys are all stored; get returns the first
// match or null, while count reveals the repeats. The returned pointer refers into items and lasts
// no longer than that entry.
const std::string* Params::get(const std::string& key) const {
    for (const auto& item : items) {
        if (item.first == key) {
            return &item.second;
        }
    }
    return nullptr;
}

int Params::count(const std::string& key) const {
    int n = 0;
    for (const auto& item : items) {
        n += item.first == key;
    }
    return n;
}

Params parseQuery(const std::string& query) {
    Params params;
    std::size_t pos = 0;
    // At pos == size the segment is empty and skipped; pos then becomes size + 1, which ends the
    // loop.
    while (pos <= query.size()) {
        std::size_t end = query.find('&', pos);
        if (end == std::string::npos) {
            end = query.size();
        }
        std::string segment = query.substr(pos, end - pos);
        pos = end + 1;
        if (segment.empty()) {
            continue;
        }
        // Splits at the first "=": "a=b=c" gives "a" and "b=c", and "a=" gives an empty value.
        std::size_t eq = segment.find('=');
        if (eq == std::string::npos || eq == 0) {
            params.malformed = true;
            continue;
        }
        // A control character sets the flag, yet the pair is still stored.
        for (unsigned char c : segment) {
            if (c < 0x20 || c == 0x7f) {
                params.malformed = true;
            }
        }
        params.items.emplace_back(segment.substr(0, eq), segment.substr(eq + 1));
    }
    return params;
}

bool parseInt(const std::string& text, int& out) {
    // Eleven characters hold "-2147483648", the longest int without padding.
    if (text.empty() || text.size() > 11) {
        return false;
    }
    std::size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) {
        return false;
    }
    // Checked by hand because strtol would accept leading spaces, a plus sign and trailing text.
    for (std::size_t k = i; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9') {
            return false;
        }
    }
    errno = 0;
    long v = std::strtol(text.c_str(), nullptr, 10);
    // errno catches overflow of long; the comparison catches 2147483648 where long has 64 bits.
    if (errno != 0 || v < INT_MIN || v > INT_MAX) {
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

namespace {

void putUnit(std::string& out, unsigned unit) {
    out.push_back(static_cast<char>((unit >> 8) & 0xff));
    out.push_back(static_cast<char>(unit & 0xff));
}

}  // namespace

std::string utf16be(const std::string& utf8) {
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        unsigned cp = 0xfffd;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xe0) == 0xc0) {
            len = 2;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            len = 3;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            len = 4;
            cp = c & 0x07;
        } else {
            len = 0;
        }
        bool valid = len > 0 && i + len <= utf8.size();
        for (std::size_t k = 1; valid && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(utf8[i + k]);
            if ((cc & 0xc0) != 0x80) {
                valid = false;
            } else {
                cp = (cp << 6) | (cc & 0x3f);
            }
        }
        // Rejects surrogates and values past U+10FFFF. Advancing one byte resynchronises: a
        // truncated E3 81 yields two U+FFFD.
        if (!valid || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000)) {
            cp = 0xfffd;
            len = 1;
        }
        // U+1F600 becomes 0xF600 here, then the pair D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            putUnit(out, 0xd800 + (cp >> 10));
            putUnit(out, 0xdc00 + (cp & 0x3ff));
        } else {
            putUnit(out, cp);
        }
        i += len;
    }
    return out;
}

}  // namespace tespview::simulator
