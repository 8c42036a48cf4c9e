// JSON for the web viewer: dispatch values to JSON and back, and texts that never throw.
#pragma once

#include <cstdint>
#include <string>

#include "JsonLine.h"
#include "platform/Variant.h"

namespace tespview::tool::serve {

// Integers as numbers, booleans, texts (a null text as null), Empty and Null as null; a
// picture object as its size; a byte buffer as its length.
Json toJson(const platform::Variant& v);

// A JSON argument for the dispatch layer, which coerces it to the parameter's type: whole
// numbers, booleans, texts and null (a null text). False, with the reason, for anything else.
bool fromJson(const Json& j, platform::Variant& out, std::string& error);

// The value of a 16-bit, 32-bit or unsigned integer (or anything that coerces to one).
int64_t integerOf(const platform::Variant& v);

// Parses without exceptions; a discarded value when text is no JSON.
Json parse(const std::string& text);

}  // namespace tespview::tool::serve
