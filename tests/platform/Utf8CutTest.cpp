// Texts cut to a field's limit by characters or bytes, never inside a UTF-8 sequence.
#include <gtest/gtest.h>

#include <string>

#include "platform/TextConversion.h"

using namespace tespview::platform;

TEST(Utf8Cut, EndsAtACharacterBoundary) {
    // a (1 byte), e-acute (2), a kanji (3), an emoji (4).
    const std::string mixed = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80";
    const std::string kanji3 = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
    // A byte limit rounds down to the end of the last whole sequence. In mixed, sequences end at
    // bytes 1, 3, 6 and 10, so a limit of 9 keeps 6. With two limits the shorter result wins: 4
    // characters would reach byte 10, but 7 bytes allow only 6. Malformed bytes stand alone, so F0
    // 9F followed by "ab" can be cut at 3.
    const struct {
        const char* name;
        std::string text;
        std::size_t maxChars;
        std::size_t maxBytes;
        std::size_t kept;  // bytes
    } cases[] = {
        {"ascii by characters", "abcdef", 3, kNoLimit, 3},
        {"ascii by bytes", "abcdef", kNoLimit, 4, 4},
        {"shorter than the limit", "abc", 64, 64, 3},
        {"kanji by characters", kanji3, 2, kNoLimit, 6},
        {"kanji, bytes inside the second", kanji3, kNoLimit, 5, 3},
        {"kanji, bytes at its end", kanji3, kNoLimit, 6, 6},
        {"kanji, bytes inside the third", kanji3, kNoLimit, 8, 6},
        {"kanji, fewer bytes than one", kanji3, kNoLimit, 2, 0},
        {"mixed, inside the e-acute", mixed, kNoLimit, 2, 1},
        {"mixed, after the e-acute", mixed, kNoLimit, 3, 3},
        {"mixed, inside the emoji", mixed, kNoLimit, 9, 6},
        {"mixed, whole", mixed, kNoLimit, 10, 10},
        {"mixed by characters", mixed, 3, kNoLimit, 6},
        {"both limits, bytes first", mixed, 4, 7, 6},
        {"both limits, characters first", mixed, 2, 10, 3},
        {"zero characters", mixed, 0, kNoLimit, 0},
        // Bytes that start no complete sequence count one character each.
        {"cut sequence",
         "\xE6\x97"
         "x",
         1, kNoLimit, 1},
        {"stray continuation bytes",
         "\x80\x80"
         "a",
         2, kNoLimit, 2},
        {"lead byte without its tail",
         "\xF0\x9F"
         "ab",
         kNoLimit, 3, 3},
        {"not a lead byte", "\xFF\xFE", 1, kNoLimit, 1},
    };
    for (const auto& c : cases) {
        const std::string_view kept = utf8Cut(c.text, c.maxChars, c.maxBytes);
        EXPECT_EQ(kept.size(), c.kept) << c.name;
        // The result is a view into the input, starting at its first byte even when nothing is
        // kept, so the input text must outlive it.
        EXPECT_EQ(kept.data(), c.text.data()) << c.name;
    }
    // Byte 7 is the first byte of the third kanji, so the cut falls back to 6.
    EXPECT_EQ(utf8CutBytes(kanji3, 7), "\xE6\x97\xA5\xE6\x9C\xAC");
}
