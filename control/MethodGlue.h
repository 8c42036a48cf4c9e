// Helpers with which the method groups bind ControlSession's methods into the dispatch table.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "control/CPLCtrlCtrl.h"
#include "control/ControlDispatch.h"
#include "control/ControlSession.h"

namespace tespview::glue {

using platform::DispStatus;
using platform::MemberInfo;
using platform::ParamInfo;
using platform::Variant;
using platform::VarType;
using Args = std::vector<Variant>;

inline ParamInfo i32(const char* name, const char* typeName = "") {
    return ParamInfo{name, VarType::Int32, typeName, false};
}
inline ParamInfo i16(const char* name, const char* typeName = "") {
    return ParamInfo{name, VarType::Int16, typeName, false};
}
inline ParamInfo text(const char* name) {
    return ParamInfo{name, VarType::Text, "", false};
}
inline ParamInfo out32(const char* name) {
    return ParamInfo{name, VarType::Int32, "", true};
}
inline ParamInfo out16(const char* name) {
    return ParamInfo{name, VarType::Int16, "", true};
}
inline ParamInfo outText(const char* name) {
    return ParamInfo{name, VarType::Text, "", true};
}
// A caller's byte buffer, passed by reference so that the bytes come back.
inline ParamInfo bytes(const char* name) {
    return ParamInfo{name, VarType::Bytes, "", true};
}

// Adds a method whose body f(session, args) returns the result Variant.
template <class F>
void method(ControlTable& t, platform::DispId id, const char* name, VarType result,
            std::vector<ParamInfo> params, F f, const char* typeName = "") {
    t.addMethod(MemberInfo::method(id, name, result, std::move(params), typeName),
                [f](CPLCtrlCtrl& c, Args& a, Variant& r) {
                    r = f(c.controlSession(), a);
                    return DispStatus::Ok;
                });
}

// A boolean method without arguments.
inline void boolMethod(ControlTable& t, platform::DispId id, const char* name,
                       bool (ControlSession::*fn)()) {
    method(t, id, name, VarType::Bool, {},
           [fn](ControlSession& s, Args&) { return Variant::fromBool((s.*fn)()); });
}

// A boolean method of one 32-bit argument.
inline void boolMethod1(ControlTable& t, platform::DispId id, const char* name, const char* param,
                        bool (ControlSession::*fn)(int32_t), const char* typeName = "") {
    method(t, id, name, VarType::Bool, {i32(param, typeName)},
           [fn](ControlSession& s, Args& a) { return Variant::fromBool((s.*fn)(a[0].asInt32())); });
}

inline void setOut(Variant& ref, Variant value) {
    if (Variant* target = ref.refTarget())
        *target = std::move(value);
}

// The bytes of a by-reference buffer argument: where the call may write and how much room
// there is. An empty or absent buffer is none.
struct BufferArg {
    std::vector<uint8_t> bytes;
    Variant* target = nullptr;

    explicit BufferArg(Variant& ref) : target(ref.refTarget()) {
        if (target != nullptr && target->type() == VarType::Bytes)
            bytes = target->asBytes();
    }
    uint8_t* data() { return bytes.empty() ? nullptr : bytes.data(); }
    // The caller's length, never more than the buffer really holds.
    int32_t room(int32_t length) const {
        const auto have = static_cast<int64_t>(bytes.size());
        return static_cast<int32_t>(length < 0 ? 0 : (length < have ? length : have));
    }
    // Gives the caller the first n bytes written.
    void deliver(int32_t n) {
        if (target == nullptr || bytes.empty())
            return;
        bytes.resize(n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), bytes.size()));
        *target = Variant::fromBytes(std::move(bytes));
    }
};

// A method with (buffer, length, real length) as its last three arguments, from index `at`.
template <class F>
Variant copyMethod(Args& a, std::size_t at, F call) {
    BufferArg buffer(a[at]);
    const int32_t length = a[at + 1].asInt32();
    // The real length goes back whenever the call wrote it, on some failures too.
    constexpr int32_t kUnset = INT32_MIN;
    int32_t real = kUnset;
    const bool ok = call(buffer.data(), buffer.room(length), &real);
    if (ok && buffer.data() != nullptr && buffer.room(length) > 0)
        buffer.deliver(real);
    if (real != kUnset)
        setOut(a[at + 2], Variant::fromInt32(real));
    return Variant::fromBool(ok);
}

}  // namespace tespview::glue
