// The control's string tables: texts by id, one table per language.
#pragma once

namespace tespview::resources {

enum class Language { English, Japanese };

struct StringEntry {
    int id;
    const char* text;  // UTF-8
};

// The text with this id in the table of language, or null when the table lacks it.
const char* loadString(Language language, int id);

// Text ids of the module's own identity texts.
inline constexpr int kTypeNameId = 1;
inline constexpr int kPropPageTypeNameId = 2;
inline constexpr int kPropPageCaptionId = 200;

}  // namespace tespview::resources
