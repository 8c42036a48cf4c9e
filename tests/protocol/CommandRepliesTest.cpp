// Reply handling of single commands, with replies a well-behaved server rarely sends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ScriptedPeer.h"
#include "protocol/CameraOperations.h"
#include "protocol/CameraQueries.h"
#include "protocol/ExtendedQueries.h"
#include "protocol/SessionCommands.h"

namespace tespview::protocol {
namespace {

using test::CannedReply;
using test::ScriptedPeer;
using Paths = std::vector<std::string>;

// An argument with this value asks for nothing. Zero cannot serve for that, since 0 is a real
// request in the tables below, such as z=stop.
constexpr int32_t N = kNoOperation;

// serverStatus is the result the server reports inside its reply and is separate from the HTTP
// status, which tests set through the status field.
CannedReply textReply(const std::string& body, int serverStatus = 0) {
    CannedReply r;
    r.body = body;
    r.serverStatus = serverStatus;
    return r;
}

class CommandReplies : public ::testing::Test {
  protected:
    // Each test gets a fresh context that already holds a connection line, as after an opened
    // session. The session commands put this text into their request paths.
    void SetUp() override { ctx_.connectionId.set("connection_id=C1"); }
    SessionContext ctx_;
};

TEST_F(CommandReplies, NoticeRepliesByServerResultAndCode) {
    // A notice or serverStatus of -1 leaves out that header, and a contentLength of -1 leaves out
    // the length. A wait that ended and an empty body both count as 0, no notice, while a result
    // without a mapping becomes -1.
    const struct {
        const char* name;
        int serverStatus;
        int notice;
        std::string body;
        int contentLength;
        ProtocolResult result;
    } cases[] = {
        {"no notice header", 0, -1, "x=1\r\n", -2, -1},
        {"no result header", -1, 31, "wait_time=5\r\n", -2, -1},
        {"wait ended", 404, 31, "wait_time=5\r\n", -2, 0},
        {"empty body", 0, 31, "", 0, 0},
        {"unmapped result", 999, 31, "wait_time=5\r\n", -2, -1},
        {"mapped result", 503, 31, "wait_time=5\r\n", -2, -4},
        {"no length", 0, 31, "wait_time=5\r\n", -1, -1},
        {"other notice", 0, 21, "anything\r\n", -2, 21},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer(ctx_.noticeConn);
        CannedReply reply = textReply(c.body, c.serverStatus);
        reply.notice = c.notice;
        reply.contentLength = c.contentLength;
        peer.reply(reply);
        NoticeRecord record;
        // Marker values that no reply here contains. They show that a result of 0 leaves both
        // fields alone and that a negative result leaves waitTime alone.
        record.code = 99;
        record.waitTime = 77;
        EXPECT_EQ(GetNotice(&ctx_, &record, 0), c.result) << c.name;
        if (c.result <= 0) {
            EXPECT_EQ(record.waitTime, 77) << c.name;
        }
        if (c.result == 0) {
            EXPECT_EQ(record.code, 99) << c.name;
        }
    }
}

TEST_F(CommandReplies, ControlNoticeWithoutWaitTimeReadsZero) {
    ScriptedPeer peer(ctx_.noticeConn);
    CannedReply reply = textReply("wait_time\r\n");
    reply.notice = 33;
    peer.reply(reply);
    NoticeRecord record;
    record.waitTime = 5;
    // The request carries a timeout one lower than the caller's, 29 for 30. The line without an
    // equals sign then replaces the old waitTime of 5 with 0.
    EXPECT_EQ(GetNotice(&ctx_, &record, 30), 33);
    EXPECT_EQ(record.waitTime, 0);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // what follows the last equals sign is left open.
    EXPECT_EQ(
        peer.paths()[0].rfind("/-pnhttp-01-/GetNotice?timeout=29&connection_id=C1&notice=", 0), 0u);
}

TEST_F(CommandReplies, VideoModeWithoutMuxLineSetsChannelZero) {
    ScriptedPeer peer(ctx_.videoConn);
    peer.reply(textReply("other=1\r\n"));
    // The channel goes both ways: 3 is sent as the mux value, and the reply then decides what is
    // stored.
    int16_t channel = 3;
    EXPECT_EQ(VideoMode(&ctx_, &channel), 0);
    EXPECT_EQ(channel, 0);
    EXPECT_EQ(peer.paths(), Paths{"/-pnhttp-01-/VideoMode?connection_id=C1&mux=3"});
}

TEST_F(CommandReplies, LiveImageTakesWhateverBodyComes) {
    ScriptedPeer peer(ctx_.commandConn);
    // The length is given explicitly: two bytes, twelve characters of text and two bytes make 16.
    CannedReply picture = textReply(std::string("\xFF\xD8 not judged \xFF\xD9", 16));
    picture.channel = 4;
    peer.reply(picture);
    PictureBuffer buffer;
    ASSERT_EQ(GetLiveImage(&ctx_, &buffer, LiveImageForm::Single), 0);
    EXPECT_EQ(buffer.length, 16);
    EXPECT_EQ(buffer.channel, 4);
    EXPECT_EQ(std::memcmp(buffer.data.get(), "\xFF\xD8 not judged \xFF\xD9", 16), 0);
    // Single fetches let a 401 through: its body is taken as the picture.
    CannedReply refused = textReply("x");
    refused.status = 401;
    peer.reply(refused);
    EXPECT_EQ(GetLiveImage(&ctx_, &buffer, LiveImageForm::Single), 0);
    // An empty body is an error even for a single fetch, and the connection is closed with it,
    // which the negative socket below shows.
    peer.reply(textReply(""));
    EXPECT_EQ(GetLiveImage(&ctx_, &buffer, LiveImageForm::Single), -1);
    EXPECT_LT(ctx_.commandConn.socket.load(), 0);
}

TEST_F(CommandReplies, PanoramaThatIsNotJpegGivesNoPicture) {
    ScriptedPeer peer(ctx_.commandConn);
    PictureBuffer buffer;
    buffer.length = 9;
    // The content type alone makes this a picture; the eight bytes themselves are not a JPEG
    // image.
    CannedReply jpeg = textReply("JPEGDATA");
    jpeg.contentType = "image/jpeg";
    peer.reply(jpeg);
    ASSERT_EQ(GetPanoramaImage(&ctx_, &buffer, 1), 0);
    EXPECT_EQ(buffer.length, 8);
    peer.reply(textReply("error=1\r\n"));
    EXPECT_EQ(GetPanoramaImage(&ctx_, &buffer, 1), -1);
    // The old picture is released but its length of 8 stays. Callers have to go by the result or
    // the data pointer and not by the length.
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.length, 8);
    EXPECT_GE(ctx_.commandConn.socket.load(), 0);  // the text was read in full
}

TEST_F(CommandReplies, UnchangedPanoramaWithABodyDropsTheConnection) {
    ScriptedPeer peer(ctx_.commandConn);
    CannedReply unchanged = textReply("stale");
    // In HTTP a 304 reply has no body. If the connection were kept, the five bytes of the body
    // could be taken for the start of the next reply, so it is dropped although the call itself
    // succeeds.
    unchanged.status = 304;
    peer.reply(unchanged);
    PictureBuffer buffer;
    EXPECT_EQ(GetPanoramaImage(&ctx_, &buffer, 2), 0);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_LT(ctx_.commandConn.socket.load(), 0);
}

TEST_F(CommandReplies, CameraListCountsCamerasOneToEight) {
    ScriptedPeer peer(ctx_.commandConn);
    // The number in the name is 128 plus the camera: 129 is camera 1 and 131 is camera 3. 128 and
    // 9 fall outside 1 to 8 and are skipped, and camera_4 is not counted because it stands in a
    // value.
    peer.reply(textReply(
        "camera_129=A\r\ncamera_9=X\r\ncamera_130=B\r\ncamera_131=camera_4\r\ncamera_128=Z\n"
        "camera_130=again"));
    ASSERT_EQ(GetCameraList(&ctx_), 0);
    EXPECT_EQ(ctx_.cameraCount, 4);  // 1, 2, 3 and 2 named twice
    // Presence is kept per camera, so a camera named twice is marked once, although cameraCount
    // counts it twice. The count can therefore exceed the number of marked entries.
    const int16_t present[8] = {1, 1, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(ctx_.cameraPresent, present, sizeof present), 0);
}

TEST_F(CommandReplies, PresetBlocksOutsideTheTableStillCount) {
    ScriptedPeer peer(ctx_.commandConn);
    // Each position line opens a block, and the lines after it belong to that preset. Position 1
    // goes to index 0 and position 3 to index 2; position 21 has no entry in the table but still
    // adds to the count.
    peer.reply(
        textReply("position_1=A\r\npan=10\r\nfocus_mode=dome\r\n"
                  "position_21=B\r\npan=20\r\n"
                  "position_3=C\r\nback_light=OFF\r\nzoom=5"));
    ASSERT_EQ(GetPresetList(&ctx_), 0);
    EXPECT_EQ(ctx_.presetCount, 3);
    // The flags record which lines a block contained, and other lines do not set any.
    EXPECT_EQ(ctx_.presets[0].flags, kPresetPan | kPresetFocusMode);
    EXPECT_EQ(ctx_.presets[0].focusMode, 3);
    EXPECT_EQ(ctx_.presets[2].flags, kPresetBackLight | kPresetZoom);
    // The set flag is what makes this 0 mean off. A focus mode that was not in the block holds
    // tespvNoop.
    EXPECT_EQ(ctx_.presets[2].backLight, 0);
    EXPECT_EQ(ctx_.presets[2].zoom, 5);
    EXPECT_EQ(ctx_.presets[2].focusMode, tespvNoop);
}

TEST_F(CommandReplies, CurrentCameraIdMissingReadsZero) {
    ScriptedPeer peer(ctx_.commandConn);
    peer.reply(textReply("camera_type=X\r\n"));
    // The reply has no camera_id line. The call still returns 0, and the lines that did come are
    // read into the record.
    CameraInfo info{};
    EXPECT_EQ(GetCameraInfo(&ctx_, &info), 0);
    EXPECT_STREQ(info.typeText, "X");
}

TEST_F(CommandReplies, SessionCommandsNeedTheConnectionLine) {
    // A context of its own, without the connection line that the fixture sets.
    SessionContext closed;
    ScriptedPeer peer(closed.commandConn);
    PresetEntry entry{};
    int16_t level = 0;
    // Some of these calls get a null record, which does no harm here because no reply ever gets as
    // far as being stored.
    const ProtocolResult results[] = {
        GetCameraControl(&closed),
        ReleaseCameraControl(&closed),
        SelectCamera(&closed, 1),
        GetCameraList(&closed),
        GetPresetList(&closed),
        ExternalIOStatus(&closed, nullptr),
        GetCameraInfo(&closed, nullptr),
        GetPanoramaInfo(&closed, 1, nullptr),
        GetPTZSpeedInfo(&closed, 1, nullptr),
        NightMode(&closed, 1, -1),
        IrLight(&closed, 1, -1),
        OperateCamera(&closed, &entry),
        SelectPreset(&closed, 1),
        OperateCameraOnScreen(&closed, 0, 0),
        OperateCameraEx(&closed, N, N, N, N, N, N, N, N, N, N),
        BackLightEx(&closed, 0),
        SetPanTiltSpeed(&closed, 1, 1),
        SetZoomSpeed(&closed, 1),
        ExposureAuto(&closed, 1),
        ExposureManual(&closed, 1, 0, 0, 0),
        VideoMode(&closed, &level),
    };
    for (ProtocolResult r : results)
        EXPECT_EQ(r, -1);
    PictureBuffer buffer;
    EXPECT_EQ(GetPanoramaImage(&closed, &buffer, 1), -1);
    // No path was recorded, so each command was refused before it sent a request.
    EXPECT_TRUE(peer.paths().empty());
}

TEST_F(CommandReplies, ServiceToolWithAnEmptyReplyCopiesNothing) {
    ScriptedPeer peer(ctx_.commandConn);
    CannedReply empty = textReply("");
    empty.status = 500;  // let through by the status check, then found empty
    peer.reply(empty);
    // Both the 7s and the -1 are markers: an empty reply must set the real length to 0 and leave
    // the buffer untouched.
    uint8_t buffer[4] = {7, 7, 7, 7};
    int32_t real = -1;
    EXPECT_EQ(ServiceToolCommand(&ctx_.commandConn, "0102", buffer, 4, &real), 0);
    EXPECT_EQ(real, 0);
    EXPECT_EQ(buffer[0], 7);
}

TEST_F(CommandReplies, ProtocolVersionKeepsWhatFitsTheDestination) {
    ScriptedPeer peer(ctx_.commandConn);
    peer.reply(textReply("12345678901234567890"));
    // Of the 20 digits 15 are kept, as the sixteenth byte is needed for the NUL. Cutting the text
    // is not an error.
    char text[16];
    ASSERT_EQ(GetProtocolVersion(&ctx_.commandConn, text, sizeof text), 0);
    EXPECT_STREQ(text, "123456789012345");
}

TEST_F(CommandReplies, FailedQueriesLeaveRecordsAlone) {
    {
        // The inner block ends this peer before the next one is attached to the same connection.
        ScriptedPeer peer(ctx_.commandConn);
        peer.reply(textReply("nr_level=3\r\n", 402));
        int16_t level = 9;
        // The server result 402 becomes -5. The body does contain a level of 3, but it is not read
        // after a failed result, so the caller's 9 stays.
        EXPECT_EQ(NRLevel(&ctx_.commandConn, true, &level), -5);
        EXPECT_EQ(level, 9);
        EXPECT_EQ(peer.paths(), Paths{"/-pnhttp-01-/NRLevel"});
    }
    ScriptedPeer peer(ctx_.commandConn);
    CannedReply cut = textReply("iris=4");
    // The header promises 100 bytes and only 6 come before the peer hangs up, so the read ends
    // short. The iris line arrived whole, yet nothing from an incomplete body reaches the record.
    cut.contentLength = 100;
    peer.reply(cut);
    peer.hangUp();
    ExposureValues exposure{1, 2, 3};
    EXPECT_EQ(GetExposure(&ctx_.commandConn, nullptr, 1, &exposure), -1);
    EXPECT_EQ(exposure.iris, 1);
    // The null connection line adds nothing to the path, which leaves the ampersand directly after
    // the question mark.
    EXPECT_EQ(peer.paths(), Paths{"/-pnhttp-01-/Exposure?&camera_id=1"});
}

TEST(OperationParameters, OperateCameraFollowsTheFlags) {
    // The last number of an entry holds the flags. 0x0F selects pan, tilt, zoom and back light;
    // 0x78 shares only the bit 0x08, the back light, and adds camera id, focus mode and focus
    // value. A value whose bit is clear is neither sent nor checked: focus mode 7 gives -5 with
    // 0x20 set, but does no harm when only pan is selected.
    const struct {
        PresetEntry entry;
        ProtocolResult result;
        const char* parameters;
    } cases[] = {
        {{3, 10, 20, 30, 1, 0, 0, 0x0F}, 0, "&pan=10&tilt=20&zoom=30&back_light=on"},
        {{3, 10, 20, 30, 0, 4, 9, 0x78},
         0,
         "&camera_id=3&back_light=off&focus_mode=one_shot&focus_value=9"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0, ""},
        {{0, 0, 0, 0, 0, 7, 0, 0x20}, -5, ""},
        {{0, 0, 0, 0, 0, 7, 0, 0x01}, 0, "&pan=0"},  // the focus mode is not sent
    };
    for (const auto& c : cases) {
        std::string parameters;
        EXPECT_EQ(OperateCameraParameters(c.entry, parameters), c.result);
        if (c.result == 0) {
            EXPECT_EQ(parameters, c.parameters);
        }
    }
}

TEST(OperationParameters, OneContinuousOperationAtATime) {
    const struct {
        // The arguments stand for p, z, f, m, s, w, then two for r, then b and e. The result is 1
        // for one operation, 0 for none and -5 for a refusal. The two r values count as one
        // operation and must come together, each at most 1023, so 100 without its partner is
        // refused, as are 1024 and two operations at once.
        int32_t args[10];
        ProtocolResult result;
        const char* parameter;
    } cases[] = {
        {{1, N, N, N, N, N, N, N, N, N}, 1, "&p=left"},
        {{8, N, N, N, N, N, N, N, N, N}, 1, "&p=down_right"},
        {{N, 0, N, N, N, N, N, N, N, N}, 1, "&z=stop"},
        {{N, N, 1, N, N, N, N, N, N, N}, 1, "&f=near"},
        {{N, N, N, 2, N, N, N, N, N, N}, 1, "&m=far_fix"},
        {{N, N, N, N, 2, N, N, N, N, N}, 1, "&s=100"},
        {{N, N, N, N, N, 9, N, N, N, N}, 1, "&w=highspeed_adjust"},
        {{N, N, N, N, N, N, 0, 1023, N, N}, 1, "&r=0-1023"},
        {{N, N, N, N, N, N, N, N, 1023, N}, 1, "&b=1023"},
        {{N, N, N, N, N, N, N, N, N, 1}, 1, "&e=lock"},
        {{N, N, N, N, N, N, N, N, N, N}, 0, ""},
        {{1, 1, N, N, N, N, N, N, N, N}, -5, ""},
        {{N, N, N, N, N, N, 100, N, N, N}, -5, ""},
        {{N, N, N, N, N, N, N, 5, N, N}, -5, ""},
        {{N, N, N, N, N, N, 1024, 0, N, N}, -5, ""},
        {{-1, N, N, N, N, N, N, N, N, N}, -5, ""},
    };
    for (const auto& c : cases) {
        const int32_t* a = c.args;
        std::string parameter;
        EXPECT_EQ(OperateCameraExParameter(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8],
                                           a[9], parameter),
                  c.result)
            << c.parameter;
        // Unlike a refusal, no operation at all is a valid outcome, and its parameter text must be
        // empty.
        if (c.result >= 0) {
            EXPECT_EQ(parameter, c.parameter);
        }
    }
}

TEST(ExternalIOTexts, OutputAndMaskTexts) {
    EXPECT_EQ(ExternalIOOutputText(1, 0), "o=0");
    EXPECT_EQ(ExternalIOOutputText(0, 1), "o=1");
    // Dashes fill the places of the outputs before the chosen one, so output 3 gets two of them.
    // Output 0 is written like output 1.
    EXPECT_EQ(ExternalIOOutputText(3, 1), "o=--1");
    // The first argument picks the name, 2 for omask, 1 for imask and 0 for mmask, and another
    // number gives no text. Bits are written lowest first and end at the highest one set, so 6,
    // binary 110, becomes 011. At most eight are written: 0x1FF has nine bits set and loses the
    // last.
    EXPECT_EQ(ExternalIOMaskText(2, 5), "&omask=101");
    EXPECT_EQ(ExternalIOMaskText(1, 0), "&imask=");
    EXPECT_EQ(ExternalIOMaskText(0, 0x1FF), "&mmask=11111111");
    EXPECT_EQ(ExternalIOMaskText(0, 6), "&mmask=011");
    EXPECT_EQ(ExternalIOMaskText(3, 1), "");
}

}  // namespace
}  // namespace tespview::protocol
