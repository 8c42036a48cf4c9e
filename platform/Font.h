// A font chosen through fontconfig and rendered with FreeType, at 96 dots per inch.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tespview::platform {

inline constexpr int kScreenDpi = 96;

struct TextMetrics {
    int height = 0;  // ascent + descent: the height of one line
    int ascent = 0;
    int descent = 0;
    int averageCharWidth = 0;
    int maxCharWidth = 0;
};

// The coverage of one rendered glyph (0 none to 255 full), placed relative to the pen: its
// left column at pen + left, its top row `top` pixels above the baseline.
struct GlyphImage {
    int left;
    int top;
    int width;
    int rows;
    int pitch;
    const uint8_t* coverage;
};

class Font {
  public:
    // height < 0: the character height -height in pixels; height > 0: the line height
    // (ascent + descent); 0: a line height of 16. weight: 100 to 900, 400 normal, 700 bold.
    // A face this machine lacks falls back to the sans-serif face fontconfig chooses. Null
    // when no font can be loaded at all.
    static std::shared_ptr<Font> create(std::string_view face, int height, int weight = 400);
    // Character height in pixels for a size in points at 96 dots per inch, as a negative
    // height for create().
    static int heightForPoints(int points);

    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    ~Font();

    // The family actually loaded.
    const std::string& family() const { return family_; }
    const TextMetrics& metrics() const { return metrics_; }

    // Width in pixels of one line of text (the sum of the advances).
    int lineWidth(std::u32string_view text) const;
    // Renders one line, calling draw with each glyph and the pen position it belongs to.
    // Returns the line's width.
    int renderLine(std::u32string_view text,
                   const std::function<void(const GlyphImage&, int penX)>& draw) const;

  private:
    struct Face;
    explicit Font(std::unique_ptr<Face> face, std::string family);

    std::unique_ptr<Face> face_;
    std::string family_;
    TextMetrics metrics_;
    mutable std::mutex mutex_;  // a FreeType face serves one thread at a time
};

}  // namespace tespview::platform
