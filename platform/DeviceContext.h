// Drawing context over a device bitmap: fills, bitmap copies and text.
#pragma once

#include <memory>
#include <string_view>

#include "platform/DeviceBitmap.h"
#include "platform/Font.h"

namespace tespview::platform {

// Left and top inclusive, right and bottom exclusive.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// Formats for drawText; the default (0) puts the text at the rectangle's top left.
inline constexpr unsigned TextLeft = 0x0;
inline constexpr unsigned TextCentre = 0x1;  // each line centred horizontally
inline constexpr unsigned TextRight = 0x2;
inline constexpr unsigned TextNoClip = 0x100;  // draw outside the rectangle too

// A memory context drawing into one bitmap, which must outlive it. Starts with black text on
// an opaque white background and the default font (sans-serif, 16-pixel lines).
class DeviceContext {
  public:
    explicit DeviceContext(DeviceBitmap& target);
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    DeviceBitmap& target() { return target_; }

    // Fills the part of rect inside the bitmap.
    void fillRect(const Rect& rect, Colour colour);
    // Copies source with its top-left corner at (x, y); what falls outside is cut off.
    void drawBitmap(int x, int y, const DeviceBitmap& source);

    // Selects the font for drawText and textMetrics and returns the previous one; null
    // selects the default font.
    std::shared_ptr<const Font> selectFont(std::shared_ptr<const Font> font);
    // Makes and selects a font (see Font::create); false when no font could be made.
    bool selectFont(std::string_view face, int height, int weight = 400);

    void setTextColour(Colour colour) { textColour_ = colour; }
    void setBackgroundColour(Colour colour) { backgroundColour_ = colour; }
    // Opaque: the cell behind each line of text is filled with the background colour first.
    void setBackgroundOpaque(bool opaque) { opaque_ = opaque; }

    // Draws UTF-8 text, lines split at "\n", into rect in the given format, clipped to rect
    // unless TextNoClip. Returns the height of the text drawn, 0 when there is no font.
    int drawText(std::string_view text, const Rect& rect, unsigned format = TextLeft);
    TextMetrics textMetrics() const;
    // Width in pixels of the widest line of text.
    int textWidth(std::string_view text) const;

  private:
    const Font* font() const;

    DeviceBitmap& target_;
    std::shared_ptr<const Font> font_;
    Colour textColour_{0, 0, 0};
    Colour backgroundColour_{255, 255, 255};
    bool opaque_ = true;
};

}  // namespace tespview::platform
