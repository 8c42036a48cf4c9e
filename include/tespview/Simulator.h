/**
 * @file Simulator.h
 * @brief The camera-server simulator, a test double for consumers: a real HTTP server on
 * loopback that speaks the camera server's command protocol, keeps the state of its cameras,
 * presets, contacts, control right and clients, serves generated JPEG pictures, and can be
 * told to fail the ways real servers and networks fail.
 *
 * Link `tespview::simulator` (pkg-config `tespview-simulator`), start one per test and point
 * the control at it:
 *
 * @code
 * tespview::simulator::SimulatorOptions o;   // o.port = 0: an ephemeral port
 * o.cameras = 3;
 * tespview::simulator::Simulator sim(o);
 * sim.start();                                // 0, or -1 when it cannot bind
 * control.set("host", "127.0.0.1");
 * control.set("port", sim.port());
 * sim.addFault(tespview::simulator::Fault::stall(3000, "GetLiveImage"));
 * @endcode
 *
 * The same server runs as the program `tespview-simulator --port N` for tests in other
 * languages. Every member is safe to call from any thread while the server runs.
 */
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// The camera-server simulator and what it is told and reports.
namespace tespview::simulator {

/// Server results the simulator answers with in "tessaline-status:".
enum ServerResult : int {
    kResultOk = 0,                   ///< The command ran.
    kResultNoControlRight = 301,     ///< An operation needs the control right.
    kResultNotAvailable = 302,       ///< The camera, panorama or preset does not exist.
    kResultBadParameter = 402,       ///< Unknown, missing, repeated or malformed parameter.
    kResultOutOfRange = 403,         ///< A value outside its range (also: invalid priority).
    kResultNotAllowed = 406,         ///< Moving or selecting a switched-off or disabled camera.
    kResultPriorityInUse = 408,      ///< The exclusive priority is held by another client.
    kResultServerError = 500,        ///< The server failed.
    kResultNoSession = 501,          ///< Missing or unknown connection_id.
    kResultTooManyClients = 503,     ///< No room for another client.
    kResultRestrictedHost = 504,     ///< The client's host is refused.
    kResultOutOfServiceHours = 507,  ///< Outside the service hours.
    kResultServiceHoursOver = 508,   ///< The service hours ended.
    kResultNoNotice = 404,           ///< GetNotice: the wait ended without a notice.
};

/// One camera of the server (ids 1 to 8). Units are the server's own.
struct CameraState {
    bool present = false;            ///< The camera exists.
    std::string typeText = "QC-40";  ///< Type text; "(none)" and "(unknown)" are valid too.
    std::string name;                ///< English name in the camera list.
    std::string nameJapanese;        ///< Japanese name in UTF-8, sent as UTF-16 big-endian.
    bool poweredOn = true;           ///< Off: reported type "(unknown)", notices 21 and 22.
    bool enabled = true;             ///< Reported as camera_status=enabled.
    /// Position: pan, tilt and zoom.
    ///@{
    int pan = 0, tilt = 0, zoom = 1000;
    ///@}
    bool backLight = false;  ///< Back-light compensation on.
    int focusMode = 0;       ///< 0 auto, 1 manual, 2 far_fix, 3 dome, 4 one_shot.
    int focusValue = 500;    ///< Manual focus position.
    /// Mechanical ends of pan, tilt and zoom.
    ///@{
    int panLeftEnd = -17000, panRightEnd = 17000, tiltUpEnd = 2000, tiltDownEnd = -9000;
    int zoomWideEnd = 4500, zoomTeleEnd = 300;
    ///@}
    /// Limits the server enforces on moves, within the ends.
    ///@{
    int panLeftLimit = -17000, panRightLimit = 17000, tiltUpLimit = 2000, tiltDownLimit = -9000;
    int zoomWideLimit = 4500, zoomTeleLimit = 300;
    ///@}
    /// Boundaries of the view that the camera covers.
    ///@{
    int viewLeft = -19250, viewRight = 19250, viewUp = 3700, viewDown = -10700;
    int viewTele = 300, viewWide = 4500;
    ///@}
    int whiteBalance = 0;  ///< 0 auto to 9 highspeed_adjust.
    /// Red and blue gains of manual white balance.
    ///@{
    int rGain = 512, bGain = 512;
    ///@}
    int brightness = 512;         ///< Brightness setting.
    bool exposureLocked = false;  ///< Exposure held where it is.
    int shutterMode = 0;          ///< 0 auto, 1 "60", 2 "100".
    /// Exposure: iris, shutter and gain; 0 means automatic.
    ///@{
    int iris = 0, shutter = 0, gain = 0;
    ///@}
    /// Ranges of the exposure values.
    ///@{
    int irisMin = 1, irisMax = 15, gainMin = 1, gainMax = 12, shutterMax = 15;
    ///@}
    int nightMode = 0;               ///< 0 off, 1 on, 2 auto.
    int dayNight = 0;                ///< 0 none, 1 manual, 2 auto1, 3 auto2 (auto_dn).
    bool nightModeSupported = true;  ///< The camera has a night mode.
    bool irLight = false;            ///< The infrared light is on.
    /// Speeds of moves to a point and in a direction, for pan, tilt and zoom.
    ///@{
    int pointSpeedPan = 50, pointSpeedTilt = 50, pointSpeedZoom = 50;
    int directionSpeedPan = 50, directionSpeedTilt = 50, directionSpeedZoom = 50;
    ///@}
    /// Range of those speeds.
    ///@{
    int speedMin = 1, speedMax = 100;
    ///@}
    bool allowDiagonalMove = true;  ///< Pan and tilt may move together.
    /// Total values: power-on times and move counts.
    ///@{
    int cameraPdTime = 1200, platformPdTime = 1150, panCount = 3400, tiltCount = 2100;
    ///@}
    int resets = 0;           ///< CameraReset, LenzReset and PlatformReset received.
    bool hasPanorama = true;  ///< A panorama picture exists.
    int panoramaVersion = 1;  ///< Bump to make GetPanoramaImage send a new picture.
    /// Non-zero: overrides the session's picture size.
    ///@{
    int pictureWidth = 0, pictureHeight = 0;
    ///@}
};

/// One preset of the server's preset list.
struct Preset {
    int id = 0;                ///< 1 to 20.
    std::string name;          ///< English name.
    std::string nameJapanese;  ///< Japanese name in UTF-8.
    int cameraId = 1;          ///< The camera it moves.
    /// The position it moves to.
    ///@{
    int pan = 0, tilt = 0, zoom = 1000;
    ///@}
    bool backLight = false;        ///< Back-light compensation at the preset.
    std::optional<int> focusMode;  ///< Absent: the list carries no focus_mode line.
    int focusValue = 500;          ///< Focus position at the preset.
};

/// What the server knows of one open session.
struct SessionView {
    std::string connectionId;  ///< The value, without "connection_id=".
    int priority = 0;          ///< The granted priority.
    bool noVideo = false;      ///< Opened with vc_host=null_host.
    /// The session's picture size.
    ///@{
    int imageWidth = 0, imageHeight = 0;
    ///@}
    int videoChannel = 0;            ///< VideoMode mux.
    bool hasControl = false;         ///< Holds the control right.
    bool waitingForControl = false;  ///< Queued for the control right.
    std::size_t queuedNotices = 0;   ///< Notices waiting for its next GetNotice.
    int pictures = 0;                ///< Live pictures served.
};

/// Inputs, outputs and motion-detection areas 1 to 8 (index 0 is contact 1).
struct Contacts {
    std::array<int, 8> inputs{};   ///< External inputs, 0 or 1.
    std::array<int, 8> outputs{};  ///< External outputs, 0 or 1.
    std::array<int, 8> motion{};   ///< Motion-detection areas, 0 or 1.
};

/// One request as it reached the server.
struct RecordedRequest {
    std::string raw;      ///< Request line and headers, as received.
    std::string target;   ///< Request target, e.g. "/-pnhttp-01-/GetLiveImage?connection_id=...".
    std::string command;  ///< Last path segment without query, or "service-tool".
};

/// Damage done to a picture by a FaultAction::BadJpeg fault.
enum class JpegDamage {
    NoEndMarker,    ///< The final FF D9 is cut off.
    CorruptData,    ///< Entropy-coded bytes overwritten.
    NoInfoSegment,  ///< The server's picture-information segment is left out.
    WrongInfoSize,  ///< The information segment announces another width.
    NotJpeg,        ///< The body is not a JPEG at all.
};

/// Transport-level mischief of a Fault.
enum class FaultAction {
    None,  ///< Answer normally (after delayMs), with the Fault's overrides.
    /// Say nothing for delayMs (negative: until the client gives up or stop()), then close.
    Stall,
    CloseBeforeReply,  ///< Close without a byte.
    ResetBeforeReply,  ///< Reset without a byte.
    CloseMidHeader,    ///< Send the status line and part of the header, then close.
    ResetMidHeader,    ///< The same, then reset.
    CutMidBody,        ///< Send the header and half the body, then close.
    ResetMidBody,      ///< The same, then reset.
    /// Declare the body's length plus lengthDelta; closes after a longer declaration.
    WrongContentLength,
    NoContentLength,      ///< Omit content-length and close after the body.
    MalformedStatusLine,  ///< A status line that is not HTTP.
    MalformedHeader,      ///< A header line longer than 4096 characters.
    BadJpeg,              ///< Damage the picture as Fault::damage says.
};

/// Tells the server to misbehave on matching requests (Simulator::addFault()).
struct Fault {
    /// Empty: any request; else the command name, e.g. "GetLiveImage".
    std::string command;
    int count = 1;  ///< Matching requests it applies to; 0 or negative: every one.
    FaultAction action = FaultAction::None;  ///< What to do at the transport.
    int delayMs = 0;     ///< None: wait before answering; Stall: how long to stay silent.
    int httpStatus = 0;  ///< Non-zero: answer with this HTTP status, command not run.
    /// Answer with this "tessaline-status:" (negative: no such header), command not run.
    std::optional<int> serverStatus;
    std::optional<std::string> body;              ///< Replaces the reply body.
    std::optional<std::string> contentType;       ///< Replaces "content-type:" (empty: left out).
    std::vector<std::string> extraHeaders;        ///< Header lines added, without their line end.
    int lengthDelta = 0;                          ///< FaultAction::WrongContentLength: the error.
    JpegDamage damage = JpegDamage::NoEndMarker;  ///< FaultAction::BadJpeg: the damage.

    /// Say nothing for @p ms, then close.
    static Fault stall(int ms, std::string command = {});
    /// Answer normally after @p ms.
    static Fault delay(int ms, std::string command = {});
    /// Do @p action.
    static Fault act(FaultAction action, std::string command = {});
    /// Answer with HTTP status @p httpStatus.
    static Fault status(int httpStatus, std::string command = {});
    /// Answer with server result @p serverStatus (a ServerResult).
    static Fault result(int serverStatus, std::string command = {});
    /// Answer with @p body instead of the command's reply.
    static Fault replaceBody(std::string body, std::string command = {});
    /// Declare a content length @p delta bytes off.
    static Fault wrongLength(int delta, std::string command = {});
    /// Damage the picture as @p damage says.
    static Fault badJpeg(JpegDamage damage, std::string command = "GetLiveImage");
};

/// Refusal the server gives to every OpenCameraServer.
enum class ServerAccess {
    Open,               ///< No refusal.
    RestrictedHost,     ///< Result 504.
    OutOfServiceHours,  ///< Result 507.
    ServiceHoursOver,   ///< Result 508.
};

/// How a Simulator is set up.
struct SimulatorOptions {
    /// Where it listens: an IPv4 or IPv6 literal (brackets allowed) or a name.
    std::string bindAddress = "127.0.0.1";
    int port = 0;          ///< 0: an ephemeral port, readable with Simulator::port() after start().
    int cameras = 1;       ///< Cameras 1 to N are present (1 to 8).
    std::string user;      ///< Non-empty user and password: Basic authentication required.
    std::string password;  ///< The password that goes with user.
    int maxClients = 16;   ///< Sessions beyond this get 503.
    int maxPriority = 9;   ///< Priority above this (or below 0) gets 403.
    int exclusivePriority = 9;        ///< Held by one session at a time; others get 408.
    int defaultPriority = 1;          ///< Priority of a session that sent no Priority.
    int controlHoldMs = 0;            ///< Control right lost after this long; 0: kept.
    int maxControlQueue = 4;          ///< Waiting requests beyond this are refused (34).
    int noticeSecondMs = 1000;        ///< Length of one second of GetNotice's timeout parameter.
    int noticeDefaultWaitMs = 30000;  ///< GetNotice without timeout parameter waits this long.
    int idleTimeoutMs = 60000;        ///< A kept-alive connection without a request is closed.
    int maxConnections = 64;          ///< Connections served at once.
    /// Picture size of a session that asks for none.
    ///@{
    int defaultImageWidth = 320, defaultImageHeight = 240;
    ///@}
    int jpegQuality = 75;                  ///< Quality of the generated pictures.
    std::string version = "QX-550R/2.10";  ///< GetSystemInfo version text.
    std::string modelNumber = "QX-550R";   ///< The server's model number.
    /// Worded night-mode settings only take at priority 0.
    bool nightModeNeedsPriorityZero = false;
};

/// A camera server on loopback; stopped when destroyed. Not copyable or movable.
class Simulator {
  public:
    /// A server set up as @p options say; start() makes it listen.
    explicit Simulator(SimulatorOptions options = {});
    ~Simulator();  ///< Stops the server.
    /// Not copyable.
    ///@{
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;
    ///@}
    /// Not movable.
    ///@{
    Simulator(Simulator&&) = delete;
    Simulator& operator=(Simulator&&) = delete;
    ///@}

    /// Binds and starts serving; 0, or -1 when the address cannot be bound.
    int start();
    /// Closes every connection, ends every wait and joins all threads. Idempotent.
    void stop();
    /// The bound port (after start()).
    int port() const;
    /// The options it was made with.
    const SimulatorOptions& options() const;

    /// @name Cameras 1 to 8
    /// setCamera() changes state silently; the actions send notices.
    ///@{
    CameraState camera(int id) const;                      ///< A camera's state.
    void setCamera(int id, const CameraState& state);      ///< Replaces it, without notices.
    int currentCamera() const;                             ///< The selected camera.
    void switchCamera(int id);                             ///< Notices 43 and 44.
    void moveCamera(int id, int pan, int tilt, int zoom);  ///< Notice 41 for the current camera.
    void setCameraPower(int id, bool on);  ///< Notices 21 and 22 for the current camera.
    void updatePanorama(int id);           ///< The next GetPanoramaImage sends a new picture.
    ///@}

    /// The preset list.
    std::vector<Preset> presets() const;
    /// Replaces the preset list.
    void setPresets(std::vector<Preset> presets);

    /// @name Contacts
    /// A change sends notice 52 to every session that does not mask it; numbers are 1 to 8.
    ///@{
    Contacts contacts() const;                    ///< All contacts.
    void setInput(int number, int value);         ///< One external input.
    void setOutput(int number, int value);        ///< One external output.
    void setMotion(int number, int value);        ///< One motion-detection area.
    void setContacts(const Contacts& contacts);   ///< All at once: one notice 52 per session.
    std::vector<std::string> inputNames() const;  ///< English ExternalIOCaption texts of inputs.
    /// Names ExternalIOCaption gives an input (@p output false) or output; @p japanese in UTF-8.
    void setContactName(bool output, int number, const std::string& english,
                        const std::string& japanese);
    ///@}

    /// @name Sessions and the control right
    ///@{
    std::vector<SessionView> sessions() const;  ///< Every open session.
    /// One session by its connection id, or nothing.
    std::optional<SessionView> session(const std::string& connectionId) const;
    std::string controlHolder() const;              ///< Connection id, empty when none.
    std::vector<std::string> controlQueue() const;  ///< Waiting connection ids, first first.
    /// The holder loses the control right at once (notice 32); the next in the queue gets it.
    void revokeControl();
    void closeSession(const std::string& connectionId);  ///< Notice 23, then forgotten.
    void closeAllSessions();                             ///< closeSession() for every one.
    /// Queues a notice with the given body for one session, or every session when id is empty.
    void postNotice(const std::string& connectionId, int code, const std::string& body);
    ///@}

    /// @name Server-wide settings
    ///@{
    void setAccess(ServerAccess access);          ///< Refuse every OpenCameraServer, or not.
    void setVersion(const std::string& version);  ///< GetSystemInfo version text.
    int nrLevel() const;                          ///< Noise-reduction level.
    void setNrLevel(int level);                   ///< Sets the noise-reduction level.
    ///@}

    /// @name Faults
    /// Faults apply to requests in the order they were added; each matching request consumes
    /// one.
    ///@{
    void addFault(const Fault& fault);  ///< Adds one after those pending.
    void clearFaults();                 ///< Drops every pending fault.
    std::size_t pendingFaults() const;  ///< Faults not yet used up.
    ///@}

    /// @name Requests received
    ///@{
    /// Requests since the last clearRequests() (the latest 4096 are kept), oldest first.
    std::vector<RecordedRequest> requests() const;
    /// Number of requests received since the last clearRequests(), kept or not.
    std::size_t requestCount() const;
    void clearRequests();  ///< Forgets the requests received.
    /// Waits until at least @p n requests arrived; false after @p timeoutMs.
    bool waitForRequests(std::size_t n, int timeoutMs) const;
    ///@}

    /// Generates a picture as GetLiveImage would send it, without a session.
    std::vector<unsigned char> makePicture(int cameraId, int width, int height) const;

    /// The server's state: private to the simulator's implementation, declared here so that
    /// its parts share it.
    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tespview::simulator
