// Process-wide debugger-output text sink (standard error unless replaced).
#pragma once

#include <functional>
#include <string_view>

namespace tespview::platform {

void outputDebugString(std::string_view text);
// Replaces the sink; an empty function restores standard error.
void setDebugOutputSink(std::function<void(std::string_view)> sink);

}  // namespace tespview::platform
