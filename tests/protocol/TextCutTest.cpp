// Texts from replies cut to their limits at character boundaries: names to 64 characters, record
// fields and the protocol version to their sizes in bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CannedBody.h"
#include "ScriptedPeer.h"
#include "platform/TextConversion.h"
#include "protocol/ExtendedQueries.h"
#include "protocol/ReplyLines.h"

namespace tespview::protocol {
namespace {

using test::CannedBody;
using test::CannedReply;
using test::ScriptedPeer;

// Checks how text taken from server replies is cut when it is longer than its place allows. Each
// test feeds a canned body either straight to CopyValue or through a scripted peer that answers
// for the connection, then compares what was kept. The kanji, one character of three bytes, is
// what separates a limit counted in bytes from one counted in characters, and a cut in the middle
// of it would leave broken UTF-8. The request paths the peer recorded show which queries were
// sent, if any.
const std::string kKanji = "\xE6\x97\xA5";  // three bytes

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

// UTF-16 in network byte order, as the server sends Japanese names.
std::string utf16be(const std::string& utf8) {
    std::string out;
    for (char16_t u : platform::utf8ToUtf16(utf8)) {
        // The high byte goes first. A character outside the basic plane comes as two units and
        // needs no special case, since each unit is written in turn.
        out += static_cast<char>(u >> 8);
        out += static_cast<char>(u & 0xFF);
    }
    return out;
}

TEST(CopyValue, FillsAFieldUpToACharacterBoundary) {
    const struct {
        std::string value;
        std::string kept;
    } cases[] = {
        {"ab" + kKanji + kKanji, "ab" + kKanji + kKanji},  // exactly 8 bytes, unterminated
        {"abc" + kKanji + kKanji, "abc" + kKanji},         // the second kanji would not fit
        {"abcdefghij", "abcdefgh"},
    };
    for (const auto& c : cases) {
        CannedBody body("k=" + c.value + "\r\n");
        char field[8];
        // Filling with a visible letter first proves that CopyValue itself zeroes the unused tail.
        // In the second case "abc" and one kanji take 6 bytes, so bytes 6 and 7 must turn from Q
        // to NUL.
        std::memset(field, 'Q', sizeof field);
        CopyValue(body.data(), body.length(), "k=", field, sizeof field, 1);
        // A value that fills all 8 bytes leaves no room for a NUL, so the length has to be bounded
        // by the field size.
        EXPECT_EQ(std::string(field, strnlen(field, sizeof field)), c.kept) << c.value;
        for (std::size_t i = c.kept.size(); i < sizeof field; i++)
            EXPECT_EQ(field[i], '\0') << c.value;
    }
}

// Names are counted in characters: 64 of them, whatever their bytes.
TEST(QueryName, CutsNamesTo64Characters) {
    const struct {
        int32_t lang;
        std::string name;  // UTF-8
        std::string kept;
    } cases[] = {
        {0, std::string(70, 'n'), std::string(64, 'n')},
        {0, std::string(64, 'n'), std::string(64, 'n')},
        {1, repeat(kKanji, 33), repeat(kKanji, 33)},  // 99 bytes, 33 characters: whole
        {1, repeat(kKanji, 70), repeat(kKanji, 64)},
        {1, "a" + repeat(kKanji, 64), "a" + repeat(kKanji, 63)},
    };
    for (const auto& c : cases) {
        HttpConnection conn;
        ScriptedPeer peer(conn);
        const std::string body = "camera_129=" + c.name + "\r\ncamera_130=x\r\n";
        CannedReply reply;
        // The whole body is converted, keys and line ends included, so the search for
        // "camera_129=" has to work on the decoded text.
        reply.body = c.lang == 0 ? body : utf16be(body);
        peer.reply(reply);
        std::string name;
        ASSERT_EQ(QueryName(&conn, nullptr, "GetCameraList", "camera_129=", c.lang, &name), 0);
        EXPECT_EQ(name, c.kept) << c.lang << " " << c.name.size();
        EXPECT_EQ(peer.paths(),
                  std::vector<std::string>{
                      c.lang == 0
                          ? "/-pnhttp-01-/GetCameraList?language=english&character_set=ascii"
                          : "/-pnhttp-01-/GetCameraList?language=japanese&character_set=unicode"});
    }
}

TEST(QueryName, OtherLanguagesAndMissingLinesAreSettingErrors) {
    HttpConnection conn;
    ScriptedPeer peer(conn);
    std::string name = "kept";
    // Language 2 is refused before anything is sent, which is why the peer needs no reply here and
    // must have seen no path.
    EXPECT_EQ(QueryName(&conn, "connection_id=C1", "GetPresetList", "position_2=", 2, &name), -5);
    EXPECT_TRUE(peer.paths().empty());
    CannedReply reply;
    reply.body = "position_1=Gate\r\n";
    peer.reply(reply);
    // This time the request goes out, but the reply has a line for position 1 only. The error code
    // is the same, and the caller's string must keep its old content.
    EXPECT_EQ(QueryName(&conn, "connection_id=C1", "GetPresetList", "position_2=", 0, &name), -5);
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(peer.paths(), std::vector<std::string>{"/-pnhttp-01-/GetPresetList?connection_id=C1"
                                                     "&language=english&character_set=ascii"});
}

TEST(GetProtocolVersion, CutsTheTextAtACharacterBoundary) {
    HttpConnection conn;
    ScriptedPeer peer(conn);
    CannedReply reply;
    reply.body = "1.0" + repeat(kKanji, 5);  // 18 bytes
    peer.reply(reply);
    char text[16];
    ASSERT_EQ(GetProtocolVersion(&conn, text, sizeof text), 0);
    // The limit of 16 leaves 15 bytes for text: 3 for "1.0" and 12 for four kanji. The fifth would
    // end at byte 18.
    EXPECT_STREQ(text, ("1.0" + repeat(kKanji, 4)).c_str());  // 15 bytes and the NUL
}

}  // namespace
}  // namespace tespview::protocol
