// A temporary directory for one test, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tespview::test {

// A derived fixture that overrides SetUp or TearDown must call these versions, first and last
// respectively.
class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // chose.
        char tmpl[] = "/tmp/tespview-control-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string readFile(const std::string& path) const {
        // Binary mode keeps the bytes unchanged for exact comparison. A missing file reads as
        // empty text.
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void writeFile(const std::string& path, const std::string& content) const {
        std::ofstream(path, std::ios::binary) << content;
    }

    std::string dir_;
};

}  // namespace tespview::test
