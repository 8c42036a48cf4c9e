// Dispatch values as JSON and back.
#include "ServeJson.h"

#include <cmath>
#include <limits>

#include "platform/PictureObject.h"

namespace tespview::tool::serve {

using platform::Variant;
using platform::VarType;

// Converts between the dispatch layer's variants and JSON. Going out, references are followed to
// their targets, while pictures and buffers shrink to their sizes, so those do not convert back.
// Coming in, whole numbers from -2147483648 to 4294967295 are taken, and the float and signed
// branches hand non-negative values on to the unsigned one, so that equal numbers give the same
// variant type.
Json toJson(const Variant& v) {
    switch (v.type()) {
        case VarType::Empty:
        case VarType::Null:
            return nullptr;
        case VarType::Bool:
            return v.asBool();
        case VarType::Int16:
        case VarType::Int32:
        case VarType::UInt32:
            return integerOf(v);
        case VarType::Text:
            return v.asText() ? Json(*v.asText()) : Json(nullptr);
        case VarType::Picture:
            if (!v.asPicture())
                return nullptr;
            return Json{{"width", v.asPicture()->width()}, {"height", v.asPicture()->height()}};
        case VarType::Bytes:
            return Json{{"bytes", v.asBytes().size()}};
        case VarType::ByRef:
            return v.refTarget() != nullptr ? toJson(*v.refTarget()) : Json(nullptr);
    }
    return nullptr;
}

bool fromJson(const Json& j, Variant& out, std::string& error) {
    if (j.is_null()) {
        out = Variant::nullText();
    } else if (j.is_boolean()) {
        out = Variant::fromBool(j.get<bool>());
    } else if (j.is_number_unsigned()) {
        const uint64_t u = j.get<uint64_t>();
        // 2147483647 still becomes an Int32, 2147483648 becomes a UInt32, and 4294967296 is
        // refused.
        if (u <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
            out = Variant::fromInt32(static_cast<int32_t>(u));
        } else if (u <= std::numeric_limits<uint32_t>::max()) {
            out = Variant::fromUInt32(static_cast<uint32_t>(u));
        } else {
            error = "a number out of range";
            return false;
        }
    } else if (j.is_number_integer()) {
        const int64_t i = j.get<int64_t>();
        // A whole number made from a float is signed whatever its sign.
        if (i >= 0)
            return fromJson(Json(static_cast<uint64_t>(i)), out, error);
        if (i < std::numeric_limits<int32_t>::min()) {
            error = "a number out of range";
            return false;
        }
        out = Variant::fromInt32(static_cast<int32_t>(i));
    } else if (j.is_number_float()) {
        const double d = j.get<double>();
        // The range is tested before the cast below, because converting a double that int64_t
        // cannot hold is undefined. 3.0 goes on as 3; 3.5 is refused, since its floor is 3.
        if (!std::isfinite(d) || d != std::floor(d) || d < std::numeric_limits<int32_t>::min() ||
            d > std::numeric_limits<uint32_t>::max()) {
            error = "a number that is not a whole number in range";
            return false;
        }
        return fromJson(Json(static_cast<int64_t>(d)), out, error);
    } else if (j.is_string()) {
        out = Variant::fromText(j.get<std::string>());
    } else {
        error = "a value that is not a number, boolean, text or null";
        return false;
    }
    return true;
}

int64_t integerOf(const Variant& v) {
    Variant w;
    // Unsigned values keep their own path so that 4000000000 survives, which Int32 could not hold.
    // A failed coercion gives 0, which the caller cannot tell from a real zero.
    if (v.type() == VarType::UInt32)
        return v.coerceTo(VarType::UInt32, w) == platform::CoerceStatus::Ok ? w.asUInt32() : 0;
    return v.coerceTo(VarType::Int32, w) == platform::CoerceStatus::Ok ? w.asInt32() : 0;
}

Json parse(const std::string& text) {
    // The last argument turns exceptions off, so callers must test is_discarded() before they use
    // the value.
    return Json::parse(text, nullptr, false);
}

}  // namespace tespview::tool::serve
