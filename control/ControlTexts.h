// Texts for error codes and event ids, in the calling thread's language.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "resources/StringTable.h"

namespace tespview {

// Japanese when the locale in force (LC_ALL, else LC_MESSAGES, else LANG) begins with "ja".
resources::Language callerLanguage();

// The text id for an error code and for an event id; unknown codes get the fallback ids.
int errorTextId(int32_t error);
int noticeTextId(int32_t eventId);

// Fills the text's %s and %d (in that order of appearance) with text and number.
std::string formatText(std::string_view format, std::string_view text, int64_t number);

}  // namespace tespview
