// In-process camera-server simulator: an HTTP server on loopback speaking the command protocol.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tespview::simulator {

// Server results the simulator answers with in "tessaline-status:".
enum ServerResult : int {
    kResultOk = 0,
    kResultNoControlRight = 301,  // an operation needs the control right
    kResultNotAvailable = 302,    // the camera, panorama or preset does not exist
    kResultBadParameter = 402,    // unknown, missing, repeated or malformed parameter
    kResultOutOfRange = 403,      // a value outside its range (also: invalid priority)
    kResultNotAllowed = 406,      // moving or selecting a switched-off or disabled camera
    kResultPriorityInUse = 408,   // Priority: the exclusive priority is held by another client
    kResultServerError = 500,
    kResultNoSession = 501,  // missing or unknown connection_id
    kResultTooManyClients = 503,
    kResultRestrictedHost = 504,
    kResultOutOfServiceHours = 507,
    kResultServiceHoursOver = 508,
    kResultNoNotice = 404,  // GetNotice: the wait ended without a notice
};

// One camera of the server (ids 1 to 8). Units are the server's own.
struct CameraState {
    bool present = false;
    std::string typeText = "QC-40";  // "(none)" and "(unknown)" are valid type texts
    std::string name;                // English name in the camera list
    std::string nameJapanese;        // UTF-8; sent as UTF-16 big-endian
    bool poweredOn = true;           // off: reported type "(unknown)", notices 21/22
    bool enabled = true;             // camera_status=enabled
    int pan = 0, tilt = 0, zoom = 1000;
    bool backLight = false;
    int focusMode = 0;  // 0 auto, 1 manual, 2 far_fix, 3 dome, 4 one_shot
    int focusValue = 500;
    int panLeftEnd = -17000, panRightEnd = 17000, tiltUpEnd = 2000, tiltDownEnd = -9000;
    int zoomWideEnd = 4500, zoomTeleEnd = 300;
    int panLeftLimit = -17000, panRightLimit = 17000, tiltUpLimit = 2000, tiltDownLimit = -9000;
    int zoomWideLimit = 4500, zoomTeleLimit = 300;
    int viewLeft = -19250, viewRight = 19250, viewUp = 3700, viewDown = -10700;
    int viewTele = 300, viewWide = 4500;
    int whiteBalance = 0;  // 0 auto .. 9 highspeed_adjust
    int rGain = 512, bGain = 512;
    int brightness = 512;
    bool exposureLocked = false;
    int shutterMode = 0;                  // 0 auto, 1 "60", 2 "100"
    int iris = 0, shutter = 0, gain = 0;  // exposure; 0 means automatic
    int irisMin = 1, irisMax = 15, gainMin = 1, gainMax = 12, shutterMax = 15;
    int nightMode = 0;  // 0 off, 1 on, 2 auto
    int dayNight = 0;   // 0 none, 1 manual, 2 auto1, 3 auto2 (auto_dn)
    bool nightModeSupported = true;
    bool irLight = false;
    int pointSpeedPan = 50, pointSpeedTilt = 50, pointSpeedZoom = 50;
    int directionSpeedPan = 50, directionSpeedTilt = 50, directionSpeedZoom = 50;
    int speedMin = 1, speedMax = 100;
    bool allowDiagonalMove = true;
    int cameraPdTime = 1200, platformPdTime = 1150, panCount = 3400, tiltCount = 2100;
    int resets = 0;  // CameraReset, LenzReset and PlatformReset received
    bool hasPanorama = true;
    int panoramaVersion = 1;                  // bump to make GetPanoramaImage send a new picture
    int pictureWidth = 0, pictureHeight = 0;  // non-zero: overrides the session's picture size
};

struct Preset {
    int id = 0;  // 1 to 20
    std::string name;
    std::string nameJapanese;
    int cameraId = 1;
    int pan = 0, tilt = 0, zoom = 1000;
    bool backLight = false;
    std::optional<int> focusMode;  // absent: the list carries no focus_mode line
    int focusValue = 500;
};

// What the server knows of one open session.
struct SessionView {
    std::string connectionId;  // the value, without "connection_id="
    int priority = 0;
    bool noVideo = false;  // opened with vc_host=null_host
    int imageWidth = 0, imageHeight = 0;
    int videoChannel = 0;  // VideoMode mux
    bool hasControl = false;
    bool waitingForControl = false;
    std::size_t queuedNotices = 0;
    int pictures = 0;  // live pictures served
};

// Inputs, outputs and motion-detection areas 1 to 8 (index 0 is contact 1).
struct Contacts {
    std::array<int, 8> inputs{};
    std::array<int, 8> outputs{};
    std::array<int, 8> motion{};
};

// One request as it reached the server.
struct RecordedRequest {
    std::string raw;      // request line and headers, as received
    std::string target;   // request target, e.g. "/-pnhttp-01-/GetLiveImage?connection_id=..."
    std::string command;  // last path segment without query, or "service-tool"
};

// Damage done to a picture by a BadJpeg fault.
enum class JpegDamage {
    NoEndMarker,    // the final FF D9 is cut off
    CorruptData,    // entropy-coded bytes overwritten
    NoInfoSegment,  // the server's picture-information segment is left out
    WrongInfoSize,  // the information segment announces another width
    NotJpeg,        // the body is not a JPEG at all
};

// Transport-level mischief of a fault.
enum class FaultAction {
    None,              // answer normally (after delayMs), with the overrides below
    Stall,             // say nothing for delayMs (negative: until the client or stop()), then close
    CloseBeforeReply,  // close without a byte
    ResetBeforeReply,  // reset without a byte
    CloseMidHeader,    // send the status line and part of the header, then close
    ResetMidHeader,    // the same, then reset
    CutMidBody,        // send the header and half the body, then close
    ResetMidBody,      // the same, then reset
    WrongContentLength,   // declare body length + lengthDelta; closes after a longer declaration
    NoContentLength,      // omit content-length and close after the body
    MalformedStatusLine,  // a status line that is not HTTP
    MalformedHeader,      // a header line longer than 4096 characters
    BadJpeg,              // damage the picture as `damage` says
};

// Tells the server to misbehave on matching requests.
struct Fault {
    std::string command;  // empty: any request; else the command name, e.g. "GetLiveImage"
    int count = 1;        // matching requests it applies to; 0 or negative: every one
    FaultAction action = FaultAction::None;
    int delayMs = 0;     // None: wait before answering; Stall: how long to stay silent
    int httpStatus = 0;  // non-zero: answer with this HTTP status, command not run
    // Answer with this "tessaline-status:" (negative: no such header), command not run.
    std::optional<int> serverStatus;
    std::optional<std::string> body;         // replaces the reply body
    std::optional<std::string> contentType;  // replaces "content-type:" (empty: left out)
    std::vector<std::string> extraHeaders;   // header lines added, without their line end
    int lengthDelta = 0;
    JpegDamage damage = JpegDamage::NoEndMarker;

    static Fault stall(int ms, std::string command = {});
    static Fault delay(int ms, std::string command = {});
    static Fault act(FaultAction action, std::string command = {});
    static Fault status(int httpStatus, std::string command = {});
    static Fault result(int serverStatus, std::string command = {});
    static Fault replaceBody(std::string body, std::string command = {});
    static Fault wrongLength(int delta, std::string command = {});
    static Fault badJpeg(JpegDamage damage, std::string command = "GetLiveImage");
};

// Refusal the server gives to every OpenCameraServer.
enum class ServerAccess { Open, RestrictedHost, OutOfServiceHours, ServiceHoursOver };

struct SimulatorOptions {
    std::string bindAddress = "127.0.0.1";  // IPv4 or IPv6 literal (brackets allowed), or a name
    int port = 0;      // 0: an ephemeral port, readable with port() after start()
    int cameras = 1;   // cameras 1..N are present (1 to 8)
    std::string user;  // non-empty user and password: Basic authentication required
    std::string password;
    int maxClients = 16;              // sessions beyond this get 503
    int maxPriority = 9;              // Priority above this (or below 0) gets 403
    int exclusivePriority = 9;        // held by one session at a time; others get 408
    int defaultPriority = 1;          // priority of a session that sent no Priority
    int controlHoldMs = 0;            // control right lost after this long; 0: kept
    int maxControlQueue = 4;          // waiting requests beyond this are refused (34)
    int noticeSecondMs = 1000;        // length of one second of GetNotice's timeout parameter
    int noticeDefaultWaitMs = 30000;  // GetNotice without timeout parameter waits this long
    int idleTimeoutMs = 60000;        // a kept-alive connection without a request is closed
    int maxConnections = 64;
    int defaultImageWidth = 320, defaultImageHeight = 240;
    int jpegQuality = 75;
    std::string version = "QX-550R/2.10";  // GetSystemInfo version text
    std::string modelNumber = "QX-550R";
    bool nightModeNeedsPriorityZero = false;  // worded night-mode settings only take at priority 0
};

class Simulator {
  public:
    explicit Simulator(SimulatorOptions options = {});
    ~Simulator();  // stops the server
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;
    Simulator(Simulator&&) = delete;
    Simulator& operator=(Simulator&&) = delete;

    // Binds and starts serving; 0, or -1 when the address cannot be bound.
    int start();
    // Closes every connection, ends every wait and joins all threads. Idempotent.
    void stop();
    // The bound port (after start()).
    int port() const;
    const SimulatorOptions& options() const;

    // Cameras 1 to 8. setCamera changes state silently; the actions below send notices.
    CameraState camera(int id) const;
    void setCamera(int id, const CameraState& state);
    int currentCamera() const;
    void switchCamera(int id);                             // notices 43 and 44
    void moveCamera(int id, int pan, int tilt, int zoom);  // notice 41 for the current camera
    void setCameraPower(int id, bool on);  // notices 21 and 22 for the current camera
    void updatePanorama(int id);           // next GetPanoramaImage sends a new picture

    std::vector<Preset> presets() const;
    void setPresets(std::vector<Preset> presets);

    // Contacts; a change sends notice 52 to every session that does not mask it.
    Contacts contacts() const;
    void setInput(int number, int value);  // 1..8
    void setOutput(int number, int value);
    void setMotion(int number, int value);
    void setContacts(const Contacts& contacts);   // all at once: one notice 52 per session
    std::vector<std::string> inputNames() const;  // English ExternalIOCaption texts of inputs
    // Names ExternalIOCaption gives an input (output false) or output; japanese in UTF-8.
    void setContactName(bool output, int number, const std::string& english,
                        const std::string& japanese);

    // Sessions and the control right.
    std::vector<SessionView> sessions() const;
    std::optional<SessionView> session(const std::string& connectionId) const;
    std::string controlHolder() const;              // connection id, empty when none
    std::vector<std::string> controlQueue() const;  // waiting connection ids, first first
    // The holder loses the control right at once (notice 32); the next in the queue gets it.
    void revokeControl();
    void closeSession(const std::string& connectionId);  // notice 23, then forgotten
    void closeAllSessions();
    // Queues a notice with the given body for one session, or every session when id is empty.
    void postNotice(const std::string& connectionId, int code, const std::string& body);

    // Server-wide settings.
    void setAccess(ServerAccess access);
    void setVersion(const std::string& version);
    int nrLevel() const;
    void setNrLevel(int level);

    // Faults apply to requests in the order they were added; each matching request consumes one.
    void addFault(const Fault& fault);
    void clearFaults();
    std::size_t pendingFaults() const;

    // Requests received since the last clearRequests() (the latest 4096 are kept), oldest first.
    std::vector<RecordedRequest> requests() const;
    // Number of requests received since the last clearRequests(), kept or not.
    std::size_t requestCount() const;
    void clearRequests();
    // Waits until at least n requests arrived; false after timeoutMs.
    bool waitForRequests(std::size_t n, int timeoutMs) const;

    // Generates a picture as GetLiveImage would send it, without a session.
    std::vector<unsigned char> makePicture(int cameraId, int width, int height) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tespview::simulator
