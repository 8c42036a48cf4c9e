// Fills, bitmap copies and anti-aliased text on a device bitmap.
#include "platform/DeviceContext.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tespview::platform {

namespace {

// UTF-8 to code points; a malformed sequence becomes U+FFFD.
std::u32string decodeUtf8(std::string_view s) {
    std::u32string out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Number of continuation bytes announced by the lead byte, or -1 for a byte that cannot
        // start a sequence, such as a stray continuation byte.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        char32_t cp = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
        bool ok = extra >= 0 && i + size_t(extra) < s.size();
        for (int k = 1; ok && k <= extra; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + size_t(k)]);
            ok = (d & 0xC0) == 0x80;
            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 << 6 | 0x29 =
            // 0xE9.
            cp = (cp << 6) | (d & 0x3F);
        }
        static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms, values above U+10FFFF and surrogates. C0 80, for example,
        // decodes to 0, below the least value 0x80 for two bytes.
        if (ok && extra > 0 &&
            (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))) {
            ok = false;
        }
        if (!ok) {
            out.push_back(U'\uFFFD');
            // Skips one byte only, so valid text after a bad lead byte is kept. A truncated E2 82
            // therefore yields two U+FFFD.
            ++i;
            continue;
        }
        out.push_back(cp);
        i += size_t(extra) + 1;
    }
    return out;
}

std::vector<std::u32string> splitLines(std::string_view text) {
    // Starts with one line, so the result is never empty; a trailing "\n" adds an empty last line.
    // A "\r" is dropped only directly before "\n".
    std::vector<std::u32string> lines(1);
    for (char32_t c : decodeUtf8(text)) {
        if (c == U'\n') {
            if (!lines.back().empty() && lines.back().back() == U'\r') {
                lines.back().pop_back();
            }
            lines.emplace_back();
        } else {
            lines.back().push_back(c);
        }
    }
    return lines;
}

Rect intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    // Rectangles that do not meet collapse to zero size. drawBitmap relies on this, as a negative
    // width would become a huge byte count when cast to size_t.
    if (r.right < r.left) {
        r.right = r.left;
    }
    if (r.bottom < r.top) {
        r.bottom = r.top;
    }
    return r;
}

uint8_t mix(uint8_t under, uint8_t over, unsigned coverage) {
    int d = int(over) - int(under);
    // Adding 127 with the sign of d makes the truncating division round to nearest. From 200
    // towards 100 at coverage 128: (-12800 - 127) / 255 = -50, giving 150. Coverage 0 keeps under
    // and 255 gives over exactly.
    return uint8_t(int(under) + (d * int(coverage) + (d >= 0 ? 127 : -127)) / 255);
}

const Font* defaultFont() {
    // Made once on first use and shared by the contexts. If creation fails the null is kept, so
    // callers of font() must test for it.
    static const std::shared_ptr<Font> font = Font::create("sans-serif", 16, 400);
    return font.get();
}

}  // namespace

DeviceContext::DeviceContext(DeviceBitmap& target) : target_(target) {}

void DeviceContext::fillRect(const Rect& rect, Colour colour) {
    Rect r = intersect(rect, {0, 0, target_.width(), target_.height()});
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) {
            target_.setPixel(x, y, colour);
        }
    }
}

void DeviceContext::drawBitmap(int x, int y, const DeviceBitmap& source) {
    Rect r = intersect({x, y, x + source.width(), y + source.height()},
                       {0, 0, target_.width(), target_.height()});
    for (int row = r.top; row < r.bottom; ++row) {
        std::memcpy(target_.row(row) + 3 * size_t(r.left),
                    source.row(row - y) + 3 * size_t(r.left - x), 3 * size_t(r.width()));
    }
}

std::shared_ptr<const Font> DeviceContext::selectFont(std::shared_ptr<const Font> font) {
    // After the swap the parameter holds the previous font. A null result means the default was in
    // use, and passing it back restores that.
    std::swap(font, font_);
    return font;
}

bool DeviceContext::selectFont(std::string_view face, int height, int weight) {
    auto font = Font::create(face, height, weight);
    // On failure the font selected before stays in place.
    if (!font) {
        return false;
    }
    font_ = std::move(font);
    return true;
}

const Font* DeviceContext::font() const {
    return font_ ? font_.get() : defaultFont();
}

TextMetrics DeviceContext::textMetrics() const {
    const Font* f = font();
    return f ? f->metrics() : TextMetrics{};
}

int DeviceContext::textWidth(std::string_view text) const {
    const Font* f = font();
    int widest = 0;
    if (f != nullptr) {
        for (const auto& line : splitLines(text)) {
            widest = std::max(widest, f->lineWidth(line));
        }
    }
    return widest;
}

int DeviceContext::drawText(std::string_view text, const Rect& rect, unsigned format) {
    const Font* f = font();
    if (f == nullptr || text.empty()) {
        return 0;
    }
    const TextMetrics& m = f->metrics();
    Rect bounds{0, 0, target_.width(), target_.height()};
    // Even with TextNoClip the clip is the bitmap's bounds, because the glyph loop below writes
    // straight into the rows.
    Rect clip = (format & TextNoClip) ? bounds : intersect(rect, bounds);
    auto lines = splitLines(text);
    int top = rect.top;
    for (const auto& line : lines) {
        int width = f->lineWidth(line);
        int x = rect.left;
        // Centring wins if both format bits are set. A 40-pixel line in a 100-pixel rectangle
        // starts 30 in; a 140-pixel line starts 20 left of it and is clipped on both sides.
        if (format & TextCentre) {
            x = rect.left + (rect.width() - width) / 2;
        } else if (format & TextRight) {
            x = rect.right - width;
        }
        if (opaque_) {
            // Filled before the glyphs because they are blended with what is already there.
            // fillRect limits itself to the bitmap, so the clip to rect has to be applied here.
            fillRect(intersect({x, top, x + width, top + m.height}, clip), backgroundColour_);
        }
        int baseline = top + m.ascent;
        f->renderLine(line, [&](const GlyphImage& g, int pen) {
            for (int r = 0; r < g.rows; ++r) {
                // g.top counts rows up from the baseline: with top 10, ascent 12 and g.top 9, the
                // glyph's first row lands at 22 - 9 = 13.
                int y = baseline - g.top + r;
                if (y < clip.top || y >= clip.bottom) {
                    continue;
                }
                const uint8_t* coverage = g.coverage + size_t(r) * size_t(g.pitch);
                uint8_t* row = target_.row(y);
                for (int c = 0; c < g.width; ++c) {
                    int px = x + pen + g.left + c;
                    if (px < clip.left || px >= clip.right || coverage[c] == 0) {
                        continue;
                    }
                    uint8_t* p = row + 3 * size_t(px);
                    p[0] = mix(p[0], textColour_.blue, coverage[c]);
                    p[1] = mix(p[1], textColour_.green, coverage[c]);
                    p[2] = mix(p[2], textColour_.red, coverage[c]);
                }
            }
        });
        top += m.height;
    }
    // Counts each line, including those clipped away, so the result is the full text height and
    // not the visible part.
    return int(lines.size()) * m.height;
}

}  // namespace tespview::platform
