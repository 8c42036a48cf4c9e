/*
 * Converts text between UTF-8 and UTF-16, and lower-cases or cuts UTF-8 text. Both UTF-16 readers
 * go through one decoder template, which joins surrogate pairs and hands each code point to the
 * UTF-8 encoder. Bad input does not stop a conversion: U+FFFD takes the place of the broken unit
 * or byte, and reading goes on at the next one. No state is kept between calls.
 */
#include "platform/TextConversion.h"

namespace tespview::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// unitAt(i) yields unit i as a number, so one loop serves both network byte pairs and host-order
// units.
template <class Unit>
std::string decodeUtf16(std::size_t count, Unit unitAt) {
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; i++) {
        char32_t u = unitAt(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
            char32_t low = unitAt(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i++;
                continue;
            }
        }
        // A surrogate that gets here has no partner. Only that unit is replaced; the one after it
        // is read on the next turn.
        appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
    }
    return out;
}

}  // namespace

std::string utf16BeToUtf8(const uint8_t* data, std::size_t size) {
    return decodeUtf16(size / 2, [data](std::size_t i) {
        return static_cast<char32_t>((data[2 * i] << 8) | data[2 * i + 1]);
    });
}

std::string utf16ToUtf8(std::u16string_view text) {
    return decodeUtf16(text.size(), [text](std::size_t i) { return char32_t{text[i]}; });
}

std::u16string utf8ToUtf16(std::string_view s) {
    std::u16string out;
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        std::size_t len;
        if (c < 0x80) {
            cp = c, len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07, len = 4;
        } else {
            out += static_cast<char16_t>(kReplacement);
            i++;
            continue;
        }
        // The length test comes first, so the loop does not read past the end when the last
        // sequence is cut short, as with E2 82.
        bool ok = i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; k++) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            ok = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        // kMin is indexed by sequence length. C0 80 decodes to 0, below kMin[2] = 0x80, so C0
        // becomes U+FFFD; 80 is then read alone and becomes a second one.
        if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += static_cast<char16_t>(kReplacement);
            i++;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600, which splits into D83D and DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

namespace {

// Bytes of the character that starts at text[at]: its whole sequence, or 1 when the sequence
// is not complete.
std::size_t characterLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t announced;
    if (lead >= 0xC0 && lead < 0xE0) {
        announced = 2;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        announced = 3;
    } else if (lead >= 0xF0 && lead < 0xF8) {
        announced = 4;
    } else {
        // ASCII, stray continuation bytes and F8 to FF count as one byte, so utf8Cut moves forward
        // on broken text too.
        return 1;
    }
    if (at + announced > text.size())
        return 1;
    for (std::size_t k = 1; k < announced; k++) {
        if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80)
            return 1;
    }
    return announced;
}

}  // namespace

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view utf8Cut(std::string_view text, std::size_t maxChars, std::size_t maxBytes) {
    std::size_t at = 0;
    for (std::size_t chars = 0; at < text.size() && chars < maxChars; chars++) {
        const std::size_t n = characterLength(text, at);
        // at never exceeds maxBytes, so the subtraction cannot wrap. With maxBytes 5, a one-byte
        // character and two three-byte ones are cut to 4 bytes, since 3 more do not fit in the 1
        // left.
        if (n > maxBytes - at)
            break;
        at += n;
    }
    return text.substr(0, at);
}

}  // namespace tespview::platform
