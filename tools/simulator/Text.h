// Small text helpers of the simulator: strict numbers, query parameters, UTF-16 output.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tespview::simulator {

// Query parameters in their order; empty segments ("&&") are skipped.
struct Params {
    std::vector<std::pair<std::string, std::string>> items;
    bool malformed = false;  // a segment without "=" or with a control character

    const std::string* get(const std::string& key) const;
    int count(const std::string& key) const;
};

Params parseQuery(const std::string& query);

// Strict decimal integer with an optional minus sign, within int range.
bool parseInt(const std::string& text, int& out);

// UTF-8 to UTF-16 in network byte order; invalid bytes become U+FFFD.
std::string utf16be(const std::string& utf8);

}  // namespace tespview::simulator
