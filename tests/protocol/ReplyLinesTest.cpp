// Line search and value readers over reply bodies.
#include "protocol/ReplyLines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CannedBody.h"

namespace tespview::protocol {
namespace {

using test::CannedBody;

// Gives small reply bodies to the line search and to the readers built on it, and checks the line,
// number or field that comes back. The search works inside the body and ends the found line with a
// NUL, so the body must be writable and later searches must accept NUL as a line end. IntValue and
// CopyValue take the body and a key, while ValueAfter works on a line already found.
TEST(FindLine, FindsKeyInLastLineWithOrWithoutLineEnd) {
    for (const char* text : {"a=1\r\nb=2\r\nkey=7\r\n", "a=1\r\nb=2\r\nkey=7", "a=1\nkey=7"}) {
        CannedBody body(text);
        char* line = FindLine(body.data(), body.length(), "key=");
        ASSERT_NE(line, nullptr) << text;
        EXPECT_STREQ(line, "key=7") << text;
    }
}

TEST(FindLine, MatchesOnlyAtLineStartAndCaseSensitively) {
    // The last line has no '=', so "key=" matches nothing, while the shorter "key" finds it.
    CannedBody body("xkey=1\r\nKEY=2\r\nkey");
    EXPECT_EQ(FindLine(body.data(), body.length(), "key="), nullptr);
    EXPECT_NE(FindLine(body.data(), body.length(), "key"), nullptr);
}

TEST(FindLine, RepeatedSearchesInAnyOrderSeeTheSameLines) {
    CannedBody body("a=1\r\nb=2\r\nc=3\r\n");
    EXPECT_EQ(IntValue(body.data(), body.length(), "c="), 3);
    EXPECT_EQ(IntValue(body.data(), body.length(), "a="), 1);
    EXPECT_EQ(IntValue(body.data(), body.length(), "b="), 2);
    EXPECT_EQ(IntValue(body.data(), body.length(), "c="), 3);
}

TEST(FindLine, FirstOfRepeatedKeysWinsAndNthFindsLaterOnes) {
    CannedBody body("k=1\nother=5\nk=2\nk=3\n");
    EXPECT_EQ(IntValue(body.data(), body.length(), "k="), 1);
    // Occurrences are counted from 1 among the lines with this key, so "other=5" does not count.
    // Number 0 and a number past the last give null.
    EXPECT_STREQ(FindNthLine(body.data(), body.length(), "k=", 3), "k=3");
    EXPECT_STREQ(FindNthLine(body.data(), body.length(), "k=", 2), "k=2");
    EXPECT_EQ(FindNthLine(body.data(), body.length(), "k=", 4), nullptr);
    EXPECT_EQ(FindNthLine(body.data(), body.length(), "k=", 0), nullptr);
}

TEST(FindLine, NulBytesEndLines) {
    // The length 10 is needed because a plain literal would end at its first NUL.
    CannedBody body(std::string("a=1\0\0b=2\0c", 10));
    EXPECT_EQ(IntValue(body.data(), body.length(), "b="), 2);
    EXPECT_NE(FindLine(body.data(), body.length(), "c"), nullptr);
}

TEST(FindLine, NeverReadsPastTheBody) {
    // The prefix is longer than what is left of the body; AddressSanitizer catches an over-read.
    CannedBody body("a=1\r\nlong");
    EXPECT_EQ(FindLine(body.data(), body.length(), "longer_key="), nullptr);
    EXPECT_EQ(FindLine(nullptr, 0, "a="), nullptr);
    EXPECT_EQ(FindLine(body.data(), 0, "a="), nullptr);
}

TEST(ValueAfter, ReadsIntegersAsTheStandardConversionDoes) {
    // Text that is no number gives 0, and values too large or too small stop at the 32-bit limits.
    // The lowest value is written as a subtraction because 2147483648 does not fit an int.
    const struct {
        const char* line;
        int32_t value;
    } cases[] = {
        {"k=42", 42},
        {"k=  -17x", -17},
        {"k=+5", 5},
        {"k=", 0},
        {"k=abc", 0},
        {"k", 0},
        {"k=99999999999", 2147483647},
        {"k=-99999999999", -2147483647 - 1},
        {"k=1=2", 1},
    };
    for (const auto& c : cases) {
        // ValueAfter takes writable text, so the literal is copied first.
        std::string text = c.line;
        EXPECT_EQ(ValueAfter(text.data(), '='), c.value) << c.line;
    }
    EXPECT_EQ(ValueAfter(nullptr, '='), 0);
}

TEST(ValueAfter, OtherSeparatorCutsTheKeyOffTheLine) {
    CannedBody body("x=1\r\nrb_gain=12-34\r\n");
    char* line = FindLine(body.data(), body.length(), "rb_gain=");
    // The order matters: reading by '-' removes the '=' from the body, after which the key is no
    // longer found.
    EXPECT_EQ(ValueAfter(line, '='), 12);
    EXPECT_EQ(ValueAfter(line, '-'), 34);
    EXPECT_EQ(FindLine(body.data(), body.length(), "rb_gain="), nullptr);
}

TEST(ValueAfter, SeparatorIsLookedForOnlyWithinTheLine) {
    CannedBody body("position_3\r\ncamera_id=1-2\r\n");
    char* line = FindLine(body.data(), body.length(), "position_");
    // The only '-' stands in the next line; a search running on would give 2 and not 0.
    EXPECT_EQ(ValueAfter(line, '-'), 0);
    // The '=' of the next line was not cut.
    EXPECT_EQ(IntValue(body.data(), body.length(), "camera_id="), 1);
}

TEST(IntValue, MissingLineOrNoEqualsGivesZero) {
    CannedBody body("a=1");
    EXPECT_EQ(IntValue(body.data(), body.length(), "a="), 1);
    EXPECT_EQ(IntValue(body.data(), body.length(), "b="), 0);
    CannedBody bare("flag\r\n");
    // A key without '=' reads as 0, just like a missing line; FindLine is what tells them apart.
    EXPECT_EQ(IntValue(bare.data(), bare.length(), "flag"), 0);
}

TEST(CopyValue, ClearsCopiesAndFillsWithoutTerminator) {
    const struct {
        const char* text;
        int32_t n;
        const char* expected;  // 4 bytes
    } cases[] = {
        {"name=ab\r\n", 1, "ab\0\0"},
        {"name=abcd\r\n", 1, "abcd"},
        {"name=abcdefg", 1, "abcd"},
        {"other=zz\r\n", 1, "\0\0\0\0"},
        {"name=1\r\nname=2\r\n", 2, "2\0\0\0"},
    };
    for (const auto& c : cases) {
        CannedBody body(c.text);
        // Two bytes more than the stated size of 4 are filled with 'X', so a terminator written
        // after a full "abcd" would show in field[4].
        char field[6];
        std::memset(field, 'X', sizeof field);
        CopyValue(body.data(), body.length(), "name=", field, 4, c.n);
        EXPECT_EQ(std::memcmp(field, c.expected, 4), 0) << c.text;
        EXPECT_EQ(field[4], 'X') << "wrote past the field: " << c.text;
    }
}

}  // namespace
}  // namespace tespview::protocol
