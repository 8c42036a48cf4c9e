/*
 * Tests conversion between UTF-16 and UTF-8, where malformed input turns into the replacement
 * character U+FFFD instead of failing, and a lower-casing that touches ASCII letters only.
 */
#include <gtest/gtest.h>

#include "platform/TextConversion.h"

using namespace tespview::platform;

TEST(TextConversion, Utf16BigEndianToUtf8) {
    struct Case {
        std::vector<uint8_t> in;
        std::string out;
    };
    // The surrogate pair D83D DE00 works out as 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which
    // takes four bytes in UTF-8. The bytes EF BF BD are U+FFFD.
    const Case cases[] = {
        {{0x00, 'A', 0x00, 'b'}, "Ab"},
        {{0x6B, 0x63, 0x5E, 0x38}, "\xE6\xAD\xA3\xE5\xB8\xB8"},  // two kanji
        {{0xD8, 0x3D, 0xDE, 0x00}, "\xF0\x9F\x98\x80"},          // a surrogate pair
        {{0xD8, 0x3D, 0x00, 'x'}, "\xEF\xBF\xBDx"},              // unpaired high surrogate
        {{0xDE, 0x00}, "\xEF\xBF\xBD"},                          // lone low surrogate
        {{0x00, 'A', 0x00}, "A"},                                // odd trailing byte
        {{}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf16BeToUtf8(c.in.data(), c.in.size()), c.out);
    }
}

TEST(TextConversion, Utf8RoundTripsAndRejectsInvalidBytes) {
    std::string text = "cam \xE6\xAD\xA3 \xF0\x9F\x98\x80";
    EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(text)), text);
    EXPECT_EQ(utf8ToUtf16("\xC0\xAF"), std::u16string(u"\uFFFD\uFFFD"));  // overlong
    EXPECT_EQ(utf8ToUtf16("\xED\xA0\x80").front(), u'\uFFFD');            // encoded surrogate
    EXPECT_EQ(utf8ToUtf16("a\xE6"), std::u16string(u"a\uFFFD"));          // cut sequence
}

TEST(TextConversion, AsciiLowerFoldsOnlyLatinLetters) {
    // The characters @ and [ sit right beside A to Z, and ` and { beside a to z, so a range that
    // is off by one would show here.
    EXPECT_EQ(asciiLower("Content-Type: BEARER @[`{"), "content-type: bearer @[`{");
    EXPECT_EQ(asciiLower("\xC3\x84Z\xE6\xAD\xA3"), "\xC3\x84z\xE6\xAD\xA3");  // UTF-8 kept whole
}
