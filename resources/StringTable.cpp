/*
 * Scans the chosen language's table for the first entry with the id; a miss gives null, with no
 * fallback to the other language.
 */
#include "resources/StringTable.h"

#include <span>

namespace tespview::resources {

std::span<const StringEntry> englishStrings();
std::span<const StringEntry> japaneseStrings();

const char* loadString(Language language, int id) {
    std::span<const StringEntry> table =
        language == Language::Japanese ? japaneseStrings() : englishStrings();
    for (const StringEntry& e : table) {
        if (e.id == id)
            return e.text;
    }
    return nullptr;
}

}  // namespace tespview::resources
