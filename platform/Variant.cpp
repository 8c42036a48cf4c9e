/*
 * Holds one value of a run-time kind and converts it to other kinds. The bool and integer kinds
 * share one 64-bit field, and the kind tag says which field counts. Conversions meet in coerceTo,
 * which follows references, copies a value of the same kind, and sends numbers and parsed texts
 * through one range-checked step. The optional-returning reads are thin wrappers over it, while
 * the typed reads do no conversion and need the kind to match already.
 */
#include "platform/Variant.h"

#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "platform/PictureObject.h"

namespace tespview::platform {

const char* varTypeName(VarType type) {
    switch (type) {
        case VarType::Empty:
            return "empty";
        case VarType::Null:
            return "null";
        case VarType::Bool:
            return "bool";
        case VarType::Int16:
            return "int16";
        case VarType::Int32:
            return "int32";
        case VarType::UInt32:
            return "uint32";
        case VarType::Text:
            return "text";
        case VarType::Picture:
            return "picture";
        case VarType::Bytes:
            return "bytes";
        case VarType::ByRef:
            return "byref";
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can warn
    // when a new kind is left out of the switch.
    return "?";
}

Variant Variant::null() {
    Variant v;
    v.type_ = VarType::Null;
    return v;
}

Variant Variant::fromBool(bool b) {
    Variant v;
    v.type_ = VarType::Bool;
    // True is kept as 1, so it converts to the integer 1, and equality can compare the stored
    // numbers.
    v.int_ = b ? 1 : 0;
    return v;
}

Variant Variant::fromInt16(int16_t i) {
    Variant v;
    v.type_ = VarType::Int16;
    v.int_ = i;
    return v;
}

Variant Variant::fromInt32(int32_t i) {
    Variant v;
    v.type_ = VarType::Int32;
    v.int_ = i;
    return v;
}

Variant Variant::fromUInt32(uint32_t i) {
    Variant v;
    v.type_ = VarType::UInt32;
    v.int_ = i;
    return v;
}

Variant Variant::fromText(std::string t) {
    Variant v;
    v.type_ = VarType::Text;
    v.text_ = std::move(t);
    return v;
}

Variant Variant::nullText() {
    Variant v;
    // text_ stays without a value, which is what sets a null text apart from fromText("").
    v.type_ = VarType::Text;
    return v;
}

Variant Variant::fromPicture(std::shared_ptr<PictureObject> p) {
    Variant v;
    v.type_ = VarType::Picture;
    v.picture_ = std::move(p);
    return v;
}

Variant Variant::fromBytes(std::vector<uint8_t> b) {
    Variant v;
    v.type_ = VarType::Bytes;
    v.bytes_ = std::move(b);
    return v;
}

Variant Variant::byRef(Variant* target) {
    Variant v;
    v.type_ = VarType::ByRef;
    // Only the pointer is kept, so the target must outlive this Variant and its copies.
    v.ref_ = target;
    return v;
}

bool Variant::asBool() const {
    // The assertion is gone when NDEBUG is defined, and a read of the wrong kind then returns
    // whatever that field holds, here false for a text. The same goes for the typed reads below.
    assert(type_ == VarType::Bool);
    return int_ != 0;
}
int16_t Variant::asInt16() const {
    assert(type_ == VarType::Int16);
    return static_cast<int16_t>(int_);
}
int32_t Variant::asInt32() const {
    assert(type_ == VarType::Int32);
    return static_cast<int32_t>(int_);
}
uint32_t Variant::asUInt32() const {
    assert(type_ == VarType::UInt32);
    return static_cast<uint32_t>(int_);
}
const std::optional<std::string>& Variant::asText() const {
    assert(type_ == VarType::Text);
    return text_;
}
const std::shared_ptr<PictureObject>& Variant::asPicture() const {
    assert(type_ == VarType::Picture);
    return picture_;
}
const std::vector<uint8_t>& Variant::asBytes() const {
    assert(type_ == VarType::Bytes);
    return bytes_;
}
std::vector<uint8_t>& Variant::bytes() {
    assert(type_ == VarType::Bytes);
    return bytes_;
}
Variant* Variant::refTarget() const {
    assert(type_ == VarType::ByRef);
    return ref_;
}

// Skips white space at both ends, takes one sign, then a 0x prefix, then digits up to the end. "
// -0x1F " gives 1, then 1 * 16 + 15 = 31, and so -31. White space between sign and digits is
// refused, as is a text with no digits.
std::optional<int64_t> parseInteger(const std::string& text) {
    std::size_t i = 0;
    // The cast matters: isspace is undefined for negative values, which a plain char can hold for
    // bytes of 0x80 and up.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        i++;
    std::size_t end = text.size();
    while (end > i && std::isspace(static_cast<unsigned char>(text[end - 1])))
        end--;
    bool negative = false;
    if (i < end && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        i++;
    }
    int base = 10;
    // At least one character must follow the prefix. A bare "0x" stays decimal and fails at the x.
    if (end - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == end)
        return std::nullopt;
    uint64_t value = 0;
    for (; i < end; i++) {
        int c = std::tolower(static_cast<unsigned char>(text[i]));
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return std::nullopt;
        }
        // The bound below is tested after every digit, so value is at most 2^40 here and the
        // product cannot overflow 64 bits, however long the text is.
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        // Far beyond any 32-bit value; the same bound in either base, so that every number
        // read here also reads back from its decimal form.
        if (value > (uint64_t{1} << 40))
            return std::nullopt;
    }
    int64_t v = static_cast<int64_t>(value);
    return negative ? -v : v;
}

namespace {

// Tests the range in 64 bits before narrowing, and leaves out untouched on failure. 70000 as Int16
// and -1 as UInt32 give Overflow; Picture, Bytes, Null, Empty and ByRef as targets give
// TypeMismatch.
CoerceStatus integerTo(int64_t v, VarType want, Variant& out) {
    switch (want) {
        case VarType::Int16:
            if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
                return CoerceStatus::Overflow;
            out = Variant::fromInt16(static_cast<int16_t>(v));
            return CoerceStatus::Ok;
        case VarType::Int32:
            if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
                return CoerceStatus::Overflow;
            out = Variant::fromInt32(static_cast<int32_t>(v));
            return CoerceStatus::Ok;
        case VarType::UInt32:
            if (v < 0 || v > std::numeric_limits<uint32_t>::max())
                return CoerceStatus::Overflow;
            out = Variant::fromUInt32(static_cast<uint32_t>(v));
            return CoerceStatus::Ok;
        case VarType::Bool:
            // Bool has no range to exceed: any non-zero number, negative ones included, is true.
            out = Variant::fromBool(v != 0);
            return CoerceStatus::Ok;
        case VarType::Text:
            out = Variant::fromText(std::to_string(v));
            return CoerceStatus::Ok;
        default:
            return CoerceStatus::TypeMismatch;
    }
}

bool isIntegerType(VarType t) {
    return t == VarType::Int16 || t == VarType::Int32 || t == VarType::UInt32 || t == VarType::Bool;
}

}  // namespace

// The order of the tests matters: references are followed first, so the result describes the
// target, and an equal kind is copied before any conversion rule applies. On failure out keeps its
// old value.
CoerceStatus Variant::coerceTo(VarType want, Variant& out) const {
    if (type_ == VarType::ByRef) {
        // A reference without a target has no value to convert, whatever kind is wanted.
        if (ref_ == nullptr)
            return CoerceStatus::TypeMismatch;
        return ref_->coerceTo(want, out);
    }
    if (type_ == want) {
        out = *this;
        return CoerceStatus::Ok;
    }
    if (isIntegerType(type_)) {
        // Bool is an integer kind here, so its text form must be picked out first; integerTo would
        // write "1" or "0".
        if (want == VarType::Text && type_ == VarType::Bool) {
            out = Variant::fromText(int_ != 0 ? "true" : "false");
            return CoerceStatus::Ok;
        }
        return integerTo(int_, want, out);
    }
    switch (type_) {
        case VarType::Empty:
            if (want == VarType::Text) {
                out = Variant::fromText("");
                return CoerceStatus::Ok;
            }
            if (want == VarType::Picture) {
                out = Variant::fromPicture(nullptr);
                return CoerceStatus::Ok;
            }
            // An empty value counts as zero, so it becomes 0 or false, while Bytes is still
            // refused.
            return integerTo(0, want, out);
        case VarType::Null:
            // null stands for "no text" and "no object"; it has no number.
            if (want == VarType::Text) {
                out = Variant::nullText();
                return CoerceStatus::Ok;
            }
            if (want == VarType::Picture) {
                out = Variant::fromPicture(nullptr);
                return CoerceStatus::Ok;
            }
            return CoerceStatus::TypeMismatch;
        case VarType::Text: {
            // A null text converts only to Text, through the equal-kind copy above; it does not
            // count as 0 the way Empty does.
            if (!text_)
                return CoerceStatus::TypeMismatch;
            // Only these three spellings of each word are known. Other texts go on to the number
            // parser, so "2" becomes true, "0" false, and "yes" a mismatch.
            if (want == VarType::Bool) {
                if (*text_ == "true" || *text_ == "True" || *text_ == "TRUE") {
                    out = Variant::fromBool(true);
                    return CoerceStatus::Ok;
                }
                if (*text_ == "false" || *text_ == "False" || *text_ == "FALSE") {
                    out = Variant::fromBool(false);
                    return CoerceStatus::Ok;
                }
            }
            std::optional<int64_t> n = parseInteger(*text_);
            if (!n)
                return CoerceStatus::TypeMismatch;
            // A text can be a good number and still not fit: "40000" gives Overflow for Int16 but
            // converts to Int32.
            return integerTo(*n, want, out);
        }
        default:
            return CoerceStatus::TypeMismatch;
    }
}

namespace {

// The coerced value of v as the integer type T, whose Variant kind is want.
template <class T>
std::optional<T> coercedInteger(const Variant& v, VarType want) {
    // Mismatch and overflow both end as nullopt here; a caller that must tell them apart needs
    // coerceTo.
    Variant out;
    if (v.coerceTo(want, out) != CoerceStatus::Ok)
        return std::nullopt;
    switch (want) {
        case VarType::Bool:
            return static_cast<T>(out.asBool());
        case VarType::Int16:
            return static_cast<T>(out.asInt16());
        case VarType::Int32:
            return static_cast<T>(out.asInt32());
        // UInt32 lands here. The callers pass only the four kinds this switch can read, each with
        // its matching T.
        default:
            return static_cast<T>(out.asUInt32());
    }
}

}  // namespace

std::optional<bool> Variant::toBool() const {
    return coercedInteger<bool>(*this, VarType::Bool);
}
std::optional<int16_t> Variant::toInt16() const {
    return coercedInteger<int16_t>(*this, VarType::Int16);
}
std::optional<int32_t> Variant::toInt32() const {
    return coercedInteger<int32_t>(*this, VarType::Int32);
}
std::optional<uint32_t> Variant::toUInt32() const {
    return coercedInteger<uint32_t>(*this, VarType::UInt32);
}

std::string Variant::describe() const {
    switch (type_) {
        case VarType::Empty:
            return "empty";
        case VarType::Null:
            return "null";
        case VarType::Bool:
            return int_ != 0 ? "true" : "false";
        case VarType::Int16:
        case VarType::Int32:
        case VarType::UInt32:
            return std::to_string(int_);
        case VarType::Text:
            // The quotes keep the text "null" apart from a null text, which prints without them.
            return text_ ? "\"" + *text_ + "\"" : "null";
        case VarType::Picture:
            if (!picture_)
                return "null";
            return "picture(" + std::to_string(picture_->width()) + ", " +
                   std::to_string(picture_->height()) + ")";
        case VarType::Bytes:
            return "bytes(" + std::to_string(bytes_.size()) + ")";
        case VarType::ByRef:
            // A char, not a one-letter string: GCC 12 at -O3 warns falsely (-Wrestrict)
            // on a one-letter literal put before a temporary string.
            return ref_ != nullptr ? '&' + ref_->describe() : "&null";
    }
    return "?";
}

// Kinds must match before values are compared, so Int16 5 and Int32 5 differ, and a reference is
// not followed to its target.
bool Variant::operator==(const Variant& o) const {
    if (type_ != o.type_)
        return false;
    switch (type_) {
        case VarType::Text:
            return text_ == o.text_;
        case VarType::Picture:
            // Pictures are equal when they are the same object; the same pixels in two objects do
            // not count.
            return picture_ == o.picture_;
        case VarType::Bytes:
            return bytes_ == o.bytes_;
        case VarType::ByRef:
            return ref_ == o.ref_;
        default:
            // Covers the numbers and Bool. Empty and Null leave int_ at 0, so two of the same kind
            // are equal.
            return int_ == o.int_;
    }
}

}  // namespace tespview::platform
