// A reply body for parser tests: the text's bytes followed by the NUL the exchange adds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tespview::protocol::test {

class CannedBody {
  public:
    explicit CannedBody(const std::string& text) : bytes_(text.begin(), text.end()) {
        bytes_.push_back('\0');
    }
    char* data() { return bytes_.data(); }
    int32_t length() const { return static_cast<int32_t>(bytes_.size() - 1); }

  private:
    std::vector<char> bytes_;
};

}  // namespace tespview::protocol::test
