// Font look-up through fontconfig, glyphs and metrics through FreeType.
#include "platform/Font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <strings.h>

#include <cmath>

namespace tespview::platform {

namespace {

// Guards the FreeType library and fontconfig, which open and match fonts.
std::mutex libraryMutex;

// Initialises FreeType on first use. A failure is remembered as null, so later calls do not try
// again. create calls this with libraryMutex held.
FT_Library library() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        return FT_Init_FreeType(&l) == 0 ? l : nullptr;
    }();
    return lib;
}

struct Match {
    std::string file;
    int index = 0;
    std::string family;
    bool sameFamily = false;  // the font carries the family that was asked for
};

// Releases fontconfig's configuration at exit, so leak checkers see nothing left over.
struct FontconfigRelease {
    ~FontconfigRelease() { FcFini(); }
};

// Asks fontconfig for its closest scalable upright font. It nearly always finds something, so
// success does not mean the requested family exists; sameFamily tells that. The caller holds
// libraryMutex.
bool matchFont(const std::string& family, int weight, Match* out) {
    static FontconfigRelease release;
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) {
        return false;
    }
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Both substitutions must come before FcFontMatch: they apply the configured rules and fill in
    // the properties the pattern leaves unset.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (found == nullptr) {
        return false;
    }
    FcChar8* file = nullptr;
    bool ok = FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch;
    if (ok) {
        // The string belongs to the found pattern, so it is copied before that pattern is
        // destroyed below.
        out->file = reinterpret_cast<const char*>(file);
        if (FcPatternGetInteger(found, FC_INDEX, 0, &out->index) != FcResultMatch) {
            out->index = 0;
        }
        out->family.clear();
        out->sameFamily = false;
        FcChar8* name = nullptr;
        // A font can list several family names, for example localised ones. The first is the
        // default, and a case-insensitive match with the request replaces it.
        for (int i = 0; FcPatternGetString(found, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
            const char* text = reinterpret_cast<const char*>(name);
            if (i == 0) {
                out->family = text;
            }
            if (strcasecmp(text, family.c_str()) == 0) {
                out->family = text;
                out->sameFamily = true;
            }
        }
    }
    FcPatternDestroy(found);
    return ok;
}

// Converts font design units to whole pixels: 1854 units at 14 pixels per em and 2048 units per em
// give 12.67, rounded to 13.
int scaled(long units, int ppem, int unitsPerEm) {
    return int(std::lround(double(units) * ppem / unitsPerEm));
}

}  // namespace

struct Font::Face {
    FT_Face face = nullptr;
    ~Face() {
        // Closing a face changes the shared library object, hence the lock. The face is null when
        // create failed before or while opening it.
        if (face != nullptr) {
            std::lock_guard<std::mutex> g(libraryMutex);
            FT_Done_Face(face);
        }
    }
};

Font::Font(std::unique_ptr<Face> face, std::string family)
    : face_(std::move(face)), family_(std::move(family)) {}

Font::~Font() = default;

int Font::heightForPoints(int points) {
    // A point is 1/72 inch, so 10 points at 96 dots per inch are 13.33 pixels and the result is
    // -13.
    return -int(std::lround(double(points) * kScreenDpi / 72.0));
}

std::shared_ptr<Font> Font::create(std::string_view face, int height, int weight) {
    // Weights below 1 mean normal, not the lightest; those above 1000 are capped.
    weight = weight < 1 ? 400 : (weight > 1000 ? 1000 : weight);
    auto holder = std::make_unique<Face>();
    Match m;
    {
        std::lock_guard<std::mutex> g(libraryMutex);
        if (library() == nullptr) {
            return nullptr;
        }
        // A substitute for the named family is rejected here, so that the fallback is the
        // sans-serif choice and not whatever came closest to an unknown name.
        bool found = !face.empty() && matchFont(std::string(face), weight, &m) && m.sameFamily;
        if (!found && !matchFont("sans-serif", weight, &m)) {
            return nullptr;
        }
        if (FT_New_Face(library(), m.file.c_str(), m.index, &holder->face) != 0) {
            // Keeps the destructor of Face from closing a face that was never opened.
            holder->face = nullptr;
            return nullptr;
        }
    }
    FT_Face f = holder->face;
    if (!FT_IS_SCALABLE(f) || f->units_per_EM == 0) {
        return nullptr;
    }
    int upem = f->units_per_EM;
    long above = f->ascender;
    // FreeType gives the descender as negative below the baseline; the sign is turned so that
    // above + below is the full line extent.
    long below = -f->descender;
    long average = 0;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2))) {
        // The Windows extents in the OS/2 table replace the general ones unless both are zero.
        if (os2->usWinAscent + os2->usWinDescent > 0) {
            above = os2->usWinAscent;
            below = os2->usWinDescent;
        }
        average = os2->xAvgCharWidth;
    }
    if (above + below <= 0) {
        return nullptr;
    }
    int ppem;
    if (height < 0) {
        ppem = -height;
    } else {
        int line = height == 0 ? 16 : height;
        // Solves for the em size whose ascent plus descent fills the line. With height 0, upem
        // 2048, above 1854 and below 434: 16 * 2048 / 2288 is 14.3, so ppem is 14, giving ascent
        // 13, descent 3 and height 16. Separate rounding can leave other heights a pixel off.
        ppem = int(std::lround(double(line) * upem / double(above + below)));
    }
    ppem = ppem < 1 ? 1 : (ppem > 4096 ? 4096 : ppem);
    if (FT_Set_Pixel_Sizes(f, 0, FT_UInt(ppem)) != 0) {
        return nullptr;
    }
    std::shared_ptr<Font> font(new Font(std::move(holder), m.family));
    TextMetrics& t = font->metrics_;
    t.ascent = scaled(above, ppem, upem);
    t.descent = scaled(below, ppem, upem);
    t.height = t.ascent + t.descent;
    t.maxCharWidth = scaled(f->max_advance_width, ppem, upem);
    // Without a usable average from the OS/2 table, the width of "x" stands in. The pixel size
    // must already be set for this measurement.
    t.averageCharWidth = average > 0 ? scaled(average, ppem, upem) : font->lineWidth(U"x");
    return font;
}

int Font::lineWidth(std::u32string_view text) const {
    // An empty draw function makes renderLine sum the advances without rasterising.
    return renderLine(text, {});
}

int Font::renderLine(std::u32string_view text,
                     const std::function<void(const GlyphImage&, int penX)>& draw) const {
    // Held while draw runs, so draw must not measure or render with this same Font, or it would
    // deadlock.
    std::lock_guard<std::mutex> g(mutex_);
    FT_Face f = face_->face;
    FT_Int32 flags = FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_NORMAL;
    if (draw) {
        flags |= FT_LOAD_RENDER;
    }
    int pen = 0;
    for (char32_t c : text) {
        if (FT_Load_Glyph(f, FT_Get_Char_Index(f, FT_ULong(c)), flags) != 0) {
            // A glyph that fails to load is neither drawn nor given any width.
            continue;
        }
        FT_GlyphSlot slot = f->glyph;
        const FT_Bitmap& b = slot->bitmap;
        if (draw && b.buffer != nullptr && b.pixel_mode == FT_PIXEL_MODE_GRAY && b.pitch > 0) {
            // The coverage buffer belongs to the face's glyph slot and is overwritten by the next
            // load, so draw must use or copy it before returning.
            draw(GlyphImage{slot->bitmap_left, slot->bitmap_top, int(b.width), int(b.rows), b.pitch,
                            b.buffer},
                 pen);
        }
        // Advances are in 1/64 pixel; adding 32 rounds to the nearest pixel, so 595 (9.3 pixels)
        // moves the pen by 9.
        pen += int((slot->advance.x + 32) >> 6);
    }
    return pen;
}

}  // namespace tespview::platform
