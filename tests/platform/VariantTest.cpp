/*
 * Tests how a Variant converts between its kinds. Most checks go through coerceTo, which reports a
 * status and fills an output value; the toInt32 family returns an optional instead. Integer
 * parsing, null text and references to another Variant are checked separately, because the
 * conversions depend on them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "platform/Variant.h"

using namespace tespview::platform;

namespace {
// The field expected counts only when status is Ok; the failing cases leave it empty.
struct CoerceCase {
    Variant from;
    VarType want;
    CoerceStatus status;
    Variant expected;
};
}  // namespace

TEST(Variant, CoercesAsAContainerExpects) {
    // Numbers that do not fit are refused, never wrapped: -1 does not become 4294967295, nor 65535
    // become -1. Overflow means that a number was read but is too large for the wanted type, as
    // with the text "40000" for Int16. The text of twenty nines is a TypeMismatch instead, because
    // it lies beyond what parseInteger accepts at all. An empty Variant converts to 0 or to empty
    // text, while a null one converts only to null text.
    const CoerceCase cases[] = {
        {Variant::fromText("12"), VarType::Int16, CoerceStatus::Ok, Variant::fromInt16(12)},
        {Variant::fromText(" -7 "), VarType::Int32, CoerceStatus::Ok, Variant::fromInt32(-7)},
        {Variant::fromText("0x80000001"), VarType::UInt32, CoerceStatus::Ok,
         Variant::fromUInt32(0x80000001u)},
        {Variant::fromText("0x1F"), VarType::Int16, CoerceStatus::Ok, Variant::fromInt16(31)},
        {Variant::fromText("12a"), VarType::Int16, CoerceStatus::TypeMismatch, {}},
        {Variant::fromText(""), VarType::Int32, CoerceStatus::TypeMismatch, {}},
        {Variant::fromText("40000"), VarType::Int16, CoerceStatus::Overflow, {}},
        {Variant::fromInt32(-1), VarType::UInt32, CoerceStatus::Overflow, {}},
        {Variant::fromUInt32(0xFFFFFFFFu), VarType::Int32, CoerceStatus::Overflow, {}},
        {Variant::fromInt32(65535), VarType::Int16, CoerceStatus::Overflow, {}},
        {Variant::fromInt16(-5), VarType::Int32, CoerceStatus::Ok, Variant::fromInt32(-5)},
        {Variant::fromInt32(2), VarType::Bool, CoerceStatus::Ok, Variant::fromBool(true)},
        {Variant::fromBool(true), VarType::Int16, CoerceStatus::Ok, Variant::fromInt16(1)},
        {Variant::fromText("false"), VarType::Bool, CoerceStatus::Ok, Variant::fromBool(false)},
        {Variant::fromText("yes"), VarType::Bool, CoerceStatus::TypeMismatch, {}},
        {Variant::fromInt32(81), VarType::Text, CoerceStatus::Ok, Variant::fromText("81")},
        {Variant::fromBool(false), VarType::Text, CoerceStatus::Ok, Variant::fromText("false")},
        {Variant(), VarType::Int16, CoerceStatus::Ok, Variant::fromInt16(0)},
        {Variant(), VarType::Text, CoerceStatus::Ok, Variant::fromText("")},
        {Variant::null(), VarType::Text, CoerceStatus::Ok, Variant::nullText()},
        {Variant::null(), VarType::Int32, CoerceStatus::TypeMismatch, {}},
        {Variant::nullText(), VarType::Int32, CoerceStatus::TypeMismatch, {}},
        {Variant::fromBytes({1, 2}), VarType::Text, CoerceStatus::TypeMismatch, {}},
        {Variant::fromText("1"), VarType::Bytes, CoerceStatus::TypeMismatch, {}},
        {Variant::fromText("99999999999999999999"), VarType::Int32, CoerceStatus::TypeMismatch, {}},
    };
    for (const CoerceCase& c : cases) {
        Variant out;
        EXPECT_EQ(c.from.coerceTo(c.want, out), c.status)
            << c.from.describe() << " to " << varTypeName(c.want);
        // After a failure the content of out is not checked, so callers should not rely on it.
        if (c.status == CoerceStatus::Ok) {
            EXPECT_EQ(out, c.expected) << c.from.describe() << " gave " << out.describe();
        }
    }
}

TEST(Variant, ParseIntegerHasOneBoundInEitherBase) {
    // The bound is 2^40, inclusive and the same for both signs: 1099511627776 and 0x10000000000
    // are that number, and one more is refused. A sign goes before the 0x prefix, and a sign or
    // prefix without digits is no number.
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"1099511627776", int64_t{1} << 40},
        {"0x10000000000", int64_t{1} << 40},
        {"-0X10000000000", -(int64_t{1} << 40)},
        {"1099511627777", std::nullopt},
        {"0x10000000001", std::nullopt},
        {"+0XffffFFFFFFF", std::nullopt},
        {"0x", std::nullopt},
        {"-", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(parseInteger(text), want) << text;
    }
}

TEST(Variant, NullTextIsDistinctFromEmptyText) {
    EXPECT_TRUE(Variant::nullText().isNullText());
    EXPECT_FALSE(Variant::fromText("").isNullText());
    EXPECT_FALSE(Variant::nullText() == Variant::fromText(""));
    // Text is described with its quotes, so a null and an empty text can be told apart in failure
    // messages.
    EXPECT_EQ(Variant::nullText().describe(), "null");
    EXPECT_EQ(Variant::fromText("").describe(), "\"\"");
}

TEST(Variant, ByRefCoercesThroughItsTarget) {
    Variant target = Variant::fromText("42");
    // The reference is made from the address of target, which therefore has to stay alive while
    // ref is used.
    Variant ref = Variant::byRef(&target);
    Variant out;
    ASSERT_EQ(ref.coerceTo(VarType::Int32, out), CoerceStatus::Ok);
    EXPECT_EQ(out, Variant::fromInt32(42));
    // A reference to nothing is reported as a mismatch and not read as an empty value, which would
    // have given 0.
    EXPECT_EQ(Variant::byRef(nullptr).coerceTo(VarType::Int32, out), CoerceStatus::TypeMismatch);
}

TEST(Variant, CoercingReadsAcceptEveryKindThatConverts) {
    // An event's Int16 and Bool arguments, and a container's texts, read as integers.
    EXPECT_EQ(Variant::fromInt16(-3).toInt32(), -3);
    EXPECT_EQ(Variant::fromBool(true).toInt32(), 1);
    EXPECT_EQ(Variant::fromText("0x10").toInt16(), int16_t{16});
    EXPECT_EQ(Variant::fromInt32(7).toUInt32(), 7u);
    // The result is an optional that holds false, which is not equal to nullopt. Callers must test
    // for a value before they use the flag itself.
    EXPECT_EQ(Variant::fromInt16(0).toBool(), false);
    Variant target = Variant::fromInt16(9);
    EXPECT_EQ(Variant::byRef(&target).toInt32(), 9);
    // What does not convert reads as nothing, never as 0.
    EXPECT_EQ(Variant::fromInt32(70000).toInt16(), std::nullopt);
    EXPECT_EQ(Variant::fromInt32(-1).toUInt32(), std::nullopt);
    EXPECT_EQ(Variant::fromText("many").toInt32(), std::nullopt);
    EXPECT_EQ(Variant::nullText().toInt32(), std::nullopt);
    // A picture has no conversion to Bool, so even a null one reads as nothing and not as false.
    EXPECT_EQ(Variant::fromPicture(nullptr).toBool(), std::nullopt);
}
