/*
 * Checks how members of an object are called by number through a DispatchTable. makeTable() binds
 * lambdas to a Counter; idOfName() turns a name or alias into an id, and invoke() checks the
 * member, the kind of call and the arguments, converts these to the declared types and only then
 * runs the lambda. The setter and the method both raise Counter::calls, so a test can see whether
 * a refused call got through to them.
 */
#include <gtest/gtest.h>

#include "platform/Dispatch.h"

using namespace tespview::platform;

namespace {
struct Counter {
    int32_t value = 0;
    int calls = 0;
};

DispatchTable<Counter> makeTable() {
    DispatchTable<Counter> t("_DCounter", "{00000000-0000-0000-0000-000000000001}");
    t.addProperty(
        MemberInfo::property(1, "value", VarType::Int32),
        [](Counter& c) { return Variant::fromInt32(c.value); },
        [](Counter& c, const Variant& v) {
            c.calls++;
            // The value has been converted to the declared type before this runs, so a text "5"
            // arrives here as the number 5.
            c.value = v.asInt32();
            return DispStatus::Ok;
        });
    // Registered without a setter, which makes the property read-only: a put ends in
    // SetNotSupported.
    t.addProperty(MemberInfo::property(2, "calls", VarType::Int32, "", "callCount"),
                  [](Counter& c) { return Variant::fromInt32(c.calls); });
    // The last field of each parameter marks it as an out argument. `before` must therefore be
    // passed as a reference, while `amount` is converted to 16 bits.
    t.addMethod(MemberInfo::method(
                    3, "Add", VarType::Int32,
                    {{"amount", VarType::Int16, "", false}, {"before", VarType::Int32, "", true}}),
                [](Counter& c, std::vector<Variant>& args, Variant& result) {
                    c.calls++;
                    *args[1].refTarget() = Variant::fromInt32(c.value);
                    // The old value must be handed out before this addition: with 5 stored and 3
                    // added, `before` gets 5 and the result is 8.
                    c.value += args[0].asInt16();
                    result = Variant::fromInt32(c.value);
                    return DispStatus::Ok;
                });
    return t;
}
}  // namespace

TEST(Dispatch, LooksUpNamesWithoutRegardToCaseAndByAlias) {
    auto t = makeTable();
    EXPECT_EQ(t.idOfName("VALUE"), 1);
    EXPECT_EQ(t.idOfName("add"), 3);
    EXPECT_EQ(t.idOfName("CallCount"), 2);
    EXPECT_EQ(t.idOfName("Subtract"), std::nullopt);
}

TEST(Dispatch, RefusesDuplicateIdsAndNames) {
    auto t = makeTable();
    auto get = [](Counter&) { return Variant(); };
    EXPECT_FALSE(t.addProperty(MemberInfo::property(1, "other", VarType::Int32), get));
    // Id 9 is free, so the name alone causes the refusal: it differs from "value" only in case.
    // The next call clashes through its alias.
    EXPECT_FALSE(t.addProperty(MemberInfo::property(9, "Value", VarType::Int32), get));
    EXPECT_FALSE(t.addProperty(MemberInfo::property(9, "x", VarType::Int32, "", "callcount"), get));
}

TEST(Dispatch, InvokesWithCoercionAndOutArguments) {
    auto t = makeTable();
    Counter c;
    Variant r;
    ASSERT_EQ(t.invoke(c, 1, InvokeKind::PropertyPut, std::vector{Variant::fromText("5")}, &r),
              DispStatus::Ok);
    Variant before;
    std::vector<Variant> args{Variant::fromInt32(3), Variant::byRef(&before)};
    ASSERT_EQ(t.invoke(c, 3, InvokeKind::Method, args, &r), DispStatus::Ok);
    EXPECT_EQ(r, Variant::fromInt32(8));
    EXPECT_EQ(before, Variant::fromInt32(5));
}

TEST(Dispatch, ErrorsNeverReachTheObject) {
    auto t = makeTable();
    Counter c;
    Variant r, out;
    struct Case {
        DispId id;
        InvokeKind kind;
        std::vector<Variant> args;
        DispStatus status;
        // Zero-based index of the argument at fault; 99 means that invoke() must leave the
        // caller's variable untouched.
        unsigned argError;
    };
    const Case cases[] = {
        {42, InvokeKind::Method, {}, DispStatus::MemberNotFound, 99},
        {1, InvokeKind::Method, {}, DispStatus::MemberNotFound, 99},
        {3, InvokeKind::PropertyGet, {}, DispStatus::MemberNotFound, 99},
        {2, InvokeKind::PropertyPut, {Variant::fromInt32(1)}, DispStatus::SetNotSupported, 99},
        {1, InvokeKind::PropertyPut, {}, DispStatus::BadParamCount, 99},
        {1, InvokeKind::PropertyGet, {Variant::fromInt32(1)}, DispStatus::BadParamCount, 99},
        {3, InvokeKind::Method, {Variant::fromInt32(1)}, DispStatus::BadParamCount, 99},
        {1, InvokeKind::PropertyPut, {Variant::fromText("x")}, DispStatus::TypeMismatch, 0},
        {3,
         InvokeKind::Method,
         {Variant::fromInt32(70000), Variant::byRef(&out)},
         DispStatus::Overflow,
         0},
        {3,
         InvokeKind::Method,
         {Variant::fromInt32(1), Variant::fromInt32(0)},
         DispStatus::TypeMismatch,
         1},
    };
    // One Counter serves all cases, so a single call that slipped through would show in the totals
    // at the end. Among the cases, 70000 exceeds the 16-bit maximum of 32767, and a plain value
    // stands where a reference is required.
    for (const Case& k : cases) {
        unsigned argError = 99;
        EXPECT_EQ(t.invoke(c, k.id, k.kind, k.args, &r, &argError), k.status) << "id " << k.id;
        EXPECT_EQ(argError, k.argError) << "id " << k.id;
    }
    EXPECT_EQ(c.calls, 0);
    EXPECT_EQ(c.value, 0);
}

TEST(Dispatch, DescribesTheInterface) {
    std::string d = makeTable().info().describe();
    EXPECT_NE(d.find("dispinterface _DCounter {00000000-0000-0000-0000-000000000001}"),
              std::string::npos);
    EXPECT_NE(d.find("[id(0x1), property] int32 value;"), std::string::npos) << d;
    // "readonly" follows from the absent setter, and ids are printed in hexadecimal.
    EXPECT_NE(d.find("[id(0x2), property, readonly, alias(callCount)] int32 calls;"),
              std::string::npos)
        << d;
    EXPECT_NE(d.find("[id(0x3)] int32 Add(int16 amount, [out] int32* before);"), std::string::npos)
        << d;
}
