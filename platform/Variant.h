// Variant: the self-describing value that crosses the dispatch boundary, with coercion.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tespview::platform {

class PictureObject;

// The kinds a Variant can hold. Bool travels as -1 / 0 across the C boundary.
enum class VarType : uint8_t {
    Empty,
    Null,
    Bool,
    Int16,
    Int32,
    UInt32,
    Text,     // UTF-8; a null text is distinct from an empty one
    Picture,  // shared picture object, may be null ("no object")
    Bytes,    // byte buffer
    ByRef,    // points at a caller-owned Variant that receives an out-argument
};

const char* varTypeName(VarType type);

// Why a coercion failed; Ok when it did not.
enum class CoerceStatus { Ok, TypeMismatch, Overflow };

class Variant {
  public:
    Variant() = default;  // Empty
    static Variant null();
    static Variant fromBool(bool v);
    static Variant fromInt16(int16_t v);
    static Variant fromInt32(int32_t v);
    static Variant fromUInt32(uint32_t v);
    static Variant fromText(std::string v);
    static Variant nullText();  // a text value that is null, not empty
    static Variant fromPicture(std::shared_ptr<PictureObject> v);
    static Variant fromBytes(std::vector<uint8_t> v);
    static Variant byRef(Variant* target);

    VarType type() const { return type_; }
    bool isNullText() const { return type_ == VarType::Text && !text_.has_value(); }

    // Typed reads: valid only for the matching type, which an assertion checks. Use them
    // where the kind is certain, as for an argument the dispatch layer has coerced to its
    // parameter's type.
    bool asBool() const;
    int16_t asInt16() const;
    int32_t asInt32() const;
    uint32_t asUInt32() const;
    // The text, or nullopt for a null text.
    const std::optional<std::string>& asText() const;
    const std::shared_ptr<PictureObject>& asPicture() const;
    const std::vector<uint8_t>& asBytes() const;
    std::vector<uint8_t>& bytes();
    Variant* refTarget() const;

    // Coercing reads, for a value whose kind may differ (an event argument, a method's
    // result, a property's value): the value converted as coerceTo converts it, through a
    // ByRef; nullopt when it does not convert (a number out of range, a text that is not a
    // number, a picture). An Int16 reads as an Int32, a Bool as 1 or 0.
    std::optional<bool> toBool() const;
    std::optional<int16_t> toInt16() const;
    std::optional<int32_t> toInt32() const;
    std::optional<uint32_t> toUInt32() const;

    // Converts to the wanted type as a container expects: texts "12" or "0x1F" to integers,
    // integers to texts, numbers and "true"/"false" to bool, Empty to 0 / false / "".
    // A ByRef source is coerced through its target.
    CoerceStatus coerceTo(VarType want, Variant& out) const;

    // A short readable form for messages and logs.
    std::string describe() const;

    bool operator==(const Variant& other) const;

  private:
    VarType type_ = VarType::Empty;
    int64_t int_ = 0;
    std::optional<std::string> text_;
    std::shared_ptr<PictureObject> picture_;
    std::vector<uint8_t> bytes_;
    Variant* ref_ = nullptr;
};

// Parses a decimal or 0x-hex integer with optional sign; nullopt when the text is not one.
std::optional<int64_t> parseInteger(const std::string& text);

}  // namespace tespview::platform
