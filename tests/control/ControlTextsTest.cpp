/*
 * Checks how the language is picked from the environment and which text belongs to each error and
 * event number. The fixture clears the language variables before a test and restores them
 * afterwards, so results do not depend on the machine's locale. Codes pass through the control to
 * a text id, then to a table entry whose placeholders are filled in.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "control/CPLCtrlCtrl.h"
#include "control/ControlTexts.h"

using namespace tespview;

namespace {
// Sets the language variables for one test and restores them afterwards.
class Locale : public ::testing::Test {
  protected:
    // Each value is copied into a string, since the pointer from getenv may not survive a later
    // change to the environment.
    void SetUp() override {
        for (const char* n : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* v = ::getenv(n);
            saved_.emplace_back(n, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
            ::unsetenv(n);
        }
    }
    void TearDown() override {
        // A variable that was unset before is removed again and not set to empty, which other
        // programs may treat differently.
        for (auto& [n, v] : saved_) {
            if (v) {
                ::setenv(n, v->c_str(), 1);
            } else {
                ::unsetenv(n);
            }
        }
    }
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};
}  // namespace

// The steps build on one another: LANG is overruled by LC_MESSAGES, and that by LC_ALL.
TEST_F(Locale, LanguageFollowsTheLocaleInForce) {
    EXPECT_EQ(callerLanguage(), resources::Language::English);
    ::setenv("LANG", "ja_JP.UTF-8", 1);
    EXPECT_EQ(callerLanguage(), resources::Language::Japanese);
    ::setenv("LC_MESSAGES", "C", 1);
    EXPECT_EQ(callerLanguage(), resources::Language::English);
    ::setenv("LC_ALL", "ja_JP", 1);
    EXPECT_EQ(callerLanguage(), resources::Language::Japanese);
    ::setenv("LC_ALL", "", 1);  // empty counts as unset
    // The empty LC_ALL hands over to LC_MESSAGES, still "C", so the Japanese LANG does not come
    // into force.
    EXPECT_EQ(callerLanguage(), resources::Language::English);
}

TEST_F(Locale, ErrorStringsInEnglish) {
    CPLCtrlCtrl c;
    c.setHost("H");
    c.setPort(81);
    // Code 10 fills in the current host and port. Numbers without a text, such as 4 and -2, are
    // quoted in the undefined text, but -1 has a text of its own.
    const std::pair<int32_t, const char*> cases[] = {
        {0, "No errors"},
        {1, "Setting error(server error)"},
        {3, "This function is prohibited by the setting of the mode property"},
        {10, "Connection failed(H,81)"},
        {17, "Low priority error"},
        {20, "Invalid property value"},
        {24, "Invalid property value(priority)"},
        {29, "Invalid property value(acceptPort)"},
        {30, "Priority conflict error"},
        {52, "Over 2GB"},
        {61, "Already recording"},
        {-1, "Internal error"},
        {4, "Undefined error(4)"},
        {-2, "Undefined error(-2)"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(c.GetErrorString(code), text) << code;
    c.setHost(std::string("%s%d"));  // placeholders in a property are not expanded
    EXPECT_EQ(c.GetErrorString(10), "Connection failed(%s%d,81)");
    // Asking for a text, even for an unknown code, leaves the control's error code alone.
    EXPECT_EQ(c.getErrorCode(), tespvErrorOK);
}

TEST_F(Locale, NoticeStringsInEnglish) {
    CPLCtrlCtrl c;
    // Event 101 takes its text from id 323, among the error texts; the others shown come from the
    // 400 range.
    const std::pair<int32_t, const char*> cases[] = {
        {10, "Session opened"},
        {13, "Released camera control privileges"},
        {14, "Session closed"},
        {16, "Failed to open session"},
        {22, "Camera operated"},
        {31, "Motion detection status changed"},
        {32, "External device output status changed"},
        {101, "Rejected a request for camera control privileges"},
        {99, "Undefined event(99)"},
    };
    for (const auto& [id, text] : cases)
        EXPECT_EQ(c.GetNoticeString(id), text) << id;
}

TEST_F(Locale, BothTextsInJapanese) {
    ::setenv("LANG", "ja_JP.UTF-8", 1);
    CPLCtrlCtrl c;
    c.setHost("H");
    c.setPort(81);
    EXPECT_EQ(c.GetErrorString(0), "正常");
    EXPECT_EQ(c.GetErrorString(10), "接続失敗(H,81)");
    EXPECT_EQ(c.GetErrorString(4), "不明なエラー番号(4)");
    EXPECT_EQ(c.GetErrorString(3), "modeプロパティの設定で禁止されています");
    EXPECT_EQ(c.GetNoticeString(13), "カメラ制御権を失いました");
    EXPECT_EQ(c.GetNoticeString(101), "カメラ制御権の要求を拒否されました");
    EXPECT_EQ(c.GetNoticeString(7), "不明なイベント番号(7)");
}

TEST(ControlTexts, EveryCodeHasATextInBothTables) {
    // The bounds are those of the error texts in the tables; a new id beyond them is checked only
    // once the loop is extended.
    for (int id = 300; id <= 326; id++) {
        for (auto lang : {resources::Language::English, resources::Language::Japanese}) {
            EXPECT_NE(resources::loadString(lang, id), nullptr) << id;
        }
    }
    for (int id = 400; id <= 413; id++) {
        for (auto lang : {resources::Language::English, resources::Language::Japanese}) {
            EXPECT_NE(resources::loadString(lang, id), nullptr) << id;
        }
    }
}
