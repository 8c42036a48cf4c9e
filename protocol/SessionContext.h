// The protocol client's state of one viewing session and the commands that open and close it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "http/Http.h"
#include "protocol/ProtocolResult.h"

namespace tespview::protocol {

// Bits of PresetEntry::flags: which of the entry's values are present.
inline constexpr uint32_t kPresetPan = 0x01;
inline constexpr uint32_t kPresetTilt = 0x02;
inline constexpr uint32_t kPresetZoom = 0x04;
inline constexpr uint32_t kPresetBackLight = 0x08;
inline constexpr uint32_t kPresetCameraId = 0x10;
inline constexpr uint32_t kPresetFocusMode = 0x20;
inline constexpr uint32_t kPresetFocusValue = 0x40;

// A row of the preset table and the argument of OperateCamera; flags 0 is an empty slot.
struct PresetEntry {
    int32_t cameraId;
    int32_t pan;
    int32_t tilt;
    int32_t zoom;
    int32_t backLight;  // 1 on, 0 off
    int32_t focusMode;  // 0 to 4
    int32_t focusValue;
    uint32_t flags;
};

inline constexpr int kCameraIds = 8;   // camera ids 1 to 8
inline constexpr int kPresetIds = 20;  // preset ids 1 to 20

// Bit 0 of modeFlags: open sessions without a picture stream.
inline constexpr uint32_t kModeNoVideo = 0x00000001;
inline constexpr uint32_t kModeMask = 0x80000001;

// The connection line of an open session: written by the open, close and abandon paths and
// read by every command, also on the worker threads, so it is copied under its own lock.
class ConnectionLine {
  public:
    std::optional<std::string> get() const;
    bool present() const;
    void set(std::string line);
    std::optional<std::string> take();
    void reset();

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> line_;
};

// One session with one camera server: three connections so that the notice wait, the picture
// stream and the other commands never wait for each other, plus what the session learnt.
struct SessionContext {
    SessionContext() = default;
    SessionContext(const SessionContext&) = delete;
    SessionContext& operator=(const SessionContext&) = delete;

    HttpConnection videoConn;    // GetLiveImage of the video loop; OpenCameraServer, Priority,
                                 // VideoMode
    HttpConnection commandConn;  // every other command, CloseCameraServer included
    HttpConnection noticeConn;   // GetNotice only

    int16_t cameraCount = 0;                 // camera lines accepted from the last list
    int16_t cameraPresent[kCameraIds] = {};  // index id - 1
    int16_t presetCount = 0;                 // preset blocks of the last list, valid or not
    PresetEntry presets[kPresetIds] = {};    // index id - 1

    // The whole "connection_id=..." reply line of the open session (key included, line end
    // excluded); none while no session is open.
    ConnectionLine connectionId;
    // 1 after Abandon: the session was dropped without telling the server.
    std::atomic<uint32_t> abandoned{0};
    int32_t imageSize = 0;   // TespvImageSize_t asked for at the next open
    uint32_t modeFlags = 0;  // the control's mode, masked with kModeMask; kept across Init
};

// The priority granted to the last successful Priority command, shared by the process.
extern std::atomic<int16_t> grantedPriority;

inline constexpr const char* kDefaultUserAgent = "Tesp-SDKViewer/001";

// Prepares a fresh session on host and port (httpVersion 11: HTTP/1.1). 0, or -1 for a
// missing context or host, or port 0. A host that does not resolve fails at the first request,
// unless a proxy set afterwards carries the requests: then only the proxy needs to resolve.
ProtocolResult Init(SessionContext* ctx, const char* host, int32_t port, int16_t httpVersion);
// Re-prepares the connections for a restart; keeps camera list, presets, connection line, mode.
ProtocolResult Reinit(SessionContext* ctx, const char* host, int32_t port, int16_t httpVersion);
// Leaves the abandoned state.
ProtocolResult ClearState(SessionContext* ctx);

// Setters applied to all three connections. SetAuth switches credentials on only when both
// texts are non-empty; texts that cannot go into a header are refused with -5 and leave
// credentials off. SetUserAgent uses kDefaultUserAgent for a missing or empty text.
ProtocolResult SetConnectTimeout(SessionContext* ctx, int16_t seconds);
ProtocolResult SetReceiveTimeout(SessionContext* ctx, int32_t seconds);
ProtocolResult SetAuth(SessionContext* ctx, const char* user, const char* password);
ProtocolResult SetUserAgent(SessionContext* ctx, const char* agent);
// 0, or -1 for a missing or empty host or a proxy that does not resolve.
ProtocolResult SetProxy(SessionContext* ctx, const char* host, int32_t port);
// 1 and stores sizes 0 to 3; stores 0 and returns 0 for any other.
ProtocolResult SetImageSize(SessionContext* ctx, int32_t size);

// Opens the session on videoConn and stores the connection line. With *priority above 0 also
// asks for that priority and writes the granted one back (and to grantedPriority).
ProtocolResult OpenCameraServer(SessionContext* ctx, int16_t* priority);
// 0 closed at the server; 1 nothing to close; -2 the close request or its reply failed.
ProtocolResult CloseCameraServer(SessionContext* ctx);
// Closes the three connections, which ends at once an exchange another thread has on any of
// them; the session stays, so that CloseCameraServer can still end it. 0, or -1 without context.
ProtocolResult CloseConnections(SessionContext* ctx);
// Drops the session without telling the server; 0, or -1 when none is open.
ProtocolResult Abandon(SessionContext* ctx);
// Closes and releases all three connections.
ProtocolResult Teardown(SessionContext* ctx);

}  // namespace tespview::protocol
