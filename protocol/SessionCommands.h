// Session commands for the control right, camera and channel choice, notices and pictures.
#pragma once

#include <cstdint>
#include <memory>

#include "protocol/CameraRecords.h"
#include "protocol/ProtocolResult.h"
#include "protocol/SessionContext.h"

namespace tespview::protocol {

// What GetNotice read. Each notice writes only its own part; the others keep what earlier
// notices left (a camera-switched notice relies on the camera that the switching one stored).
struct NoticeRecord {
    int32_t code = 0;        // "tessaline-notice:" of the last reply
    int32_t waitTime = 0;    // notices 31 to 34: "wait_time=", milliseconds
    CameraInfo camera{};     // 41, 42: position fields; 43: the whole record
    IoStatusSet contacts{};  // 52
    // Set by every wait: true when it ended without a reply (GetNotice then returns 0).
    bool waitBroken = false;
};

// One picture as fetched.
struct PictureBuffer {
    std::unique_ptr<uint8_t[]> data;  // owned bytes, or null
    int32_t length = 0;
    int32_t channel = 0;  // "tessaline-channel:", 0 when absent
    int32_t extra = 0;    // 0 after GetPanoramaImage; left alone by GetLiveImage
};

// Notice codes as the server sends them.
inline constexpr int32_t kNoticeCameraPowerOn = 21;
inline constexpr int32_t kNoticeCameraPowerOff = 22;
inline constexpr int32_t kNoticeSessionClosed = 23;
inline constexpr int32_t kNoticeControlGranted = 31;
inline constexpr int32_t kNoticeControlLost = 32;
inline constexpr int32_t kNoticeControlWaiting = 33;
inline constexpr int32_t kNoticeControlRejected = 34;
inline constexpr int32_t kNoticeCameraMoved = 41;
inline constexpr int32_t kNoticeCameraMovedToo = 42;
inline constexpr int32_t kNoticeCameraSwitching = 43;
inline constexpr int32_t kNoticeCameraSwitched = 44;
inline constexpr int32_t kNoticeContacts = 52;

// Frees the picture and zeroes the numbers; -1 for a missing buffer.
ProtocolResult ReleasePicture(PictureBuffer* picture);

// Ask for, give back the control right; choose the camera. 0 means the server took the
// request; the outcome comes as notices.
ProtocolResult GetCameraControl(SessionContext* ctx);
ProtocolResult ReleaseCameraControl(SessionContext* ctx);
ProtocolResult SelectCamera(SessionContext* ctx, int32_t cameraId);

// Asks for a video channel on videoConn; *channel becomes the server's answer (0 without one).
ProtocolResult VideoMode(SessionContext* ctx, int16_t* channel);

// Waits on noticeConn for the next notice; timeout above 0 asks the server to answer one second
// before it. The notice code (> 0), 0 when no notice came (also before a session is open, or
// when the wait broke), or a negative code (also after Abandon).
ProtocolResult GetNotice(SessionContext* ctx, NoticeRecord* record, int16_t timeout);

enum class LiveImageForm {
    Video,   // the video loop's fetch on videoConn
    Single,  // a one-off picture on commandConn
};

// Fetches one live picture into the buffer. 0 (also, with nothing fetched, before the session
// is open), or a negative code: -1 after Abandon, -8 when the picture was cut short (the
// buffer then holds what came, with the declared length).
ProtocolResult GetLiveImage(SessionContext* ctx, PictureBuffer* picture, LiveImageForm form);

// Fetches the panorama picture of a camera: 0 with the buffer unchanged when the server says
// it has not changed (HTTP 304); -1 with no picture for a reply that is not JPEG.
ProtocolResult GetPanoramaImage(SessionContext* ctx, PictureBuffer* picture, int32_t cameraId);

}  // namespace tespview::protocol
