// One JSON object on one line, for the commands' --json output.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tespview::tool {

using Json = nlohmann::ordered_json;

// Texts from a server that are not valid UTF-8 are replaced, not refused.
inline std::string jsonLine(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tespview::tool
