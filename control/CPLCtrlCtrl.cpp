/*
 * Holds a camera control's settings, raises its events and saves and loads its state, while a
 * ControlSession made in the constructor supplies what depends on a live connection. Calls by name
 * or id go through one dispatch table, which is handed the object to act on. Setters bring values
 * into range before storing them, and connectionSettings gathers the result into one value.
 * Camera, preset and server queries check the session state first and return zero or nothing while
 * it is closed. Saving and loading run through the same property list, and loading bypasses the
 * setters.
 */
#include "control/CPLCtrlCtrl.h"

#include <cstring>

#include "control/ControlDispatch.h"
#include "control/ControlSession.h"
#include "control/Registration.h"
#include "platform/Registry.h"
#include "platform/Switches.h"

namespace tespview {

using platform::Variant;

// controlSession_ owns the session; session_ is a second pointer to the same object, the one that
// the null checks test. The session also receives errorCode_ itself, the slot that recordError
// writes to.
CPLCtrlCtrl::CPLCtrlCtrl()
    : events_(&controlEventsInfo()),
      controlSession_(std::make_unique<ControlSession>(*this, errorCode_)) {
    session_ = controlSession_.get();
}

// Defined here, where ControlSession is a complete type, as deleting it through the unique_ptr
// requires.
CPLCtrlCtrl::~CPLCtrlCtrl() = default;

// ---------------------------------------------------------------------------- dispatch

const platform::InterfaceInfo& CPLCtrlCtrl::dispatchInfo() {
    return controlDispatch().info();
}

std::optional<platform::DispId> CPLCtrlCtrl::idOfName(std::string_view name) const {
    return controlDispatch().idOfName(name);
}

platform::DispStatus CPLCtrlCtrl::invoke(platform::DispId id, platform::InvokeKind kind,
                                         std::span<const Variant> args, Variant* result,
                                         unsigned* argError) {
    return controlDispatch().invoke(*this, id, kind, args, result, argError);
}

// ---------------------------------------------------------------------------- events

uint32_t CPLCtrlCtrl::connectSink(std::shared_ptr<ControlEventSink> sink) {
    if (!sink)
        return 0;
    return events_.connect(std::make_shared<TypedEventSinkAdapter>(std::move(sink)));
}

void CPLCtrlCtrl::fireNoticeSession(int32_t eventId, int32_t info) {
    // Sinks receive the arguments by position, so the order and the integer widths here are part
    // of the event's contract. The array is local and lives only until fire returns.
    Variant args[] = {Variant::fromInt32(eventId), Variant::fromInt32(info)};
    events_.fire(kEventNoticeSession, args);
}

void CPLCtrlCtrl::fireNoticeCamera(int32_t eventId, int16_t info) {
    Variant args[] = {Variant::fromInt32(eventId), Variant::fromInt16(info)};
    events_.fire(kEventNoticeCamera, args);
}

void CPLCtrlCtrl::fireNoticeIO(int32_t eventId, int16_t istat, int16_t mstat) {
    Variant args[] = {Variant::fromInt32(eventId), Variant::fromInt16(istat),
                      Variant::fromInt16(mstat)};
    events_.fire(kEventNoticeIO, args);
}

void CPLCtrlCtrl::fireNoticePicture(int32_t camId, int16_t width, int16_t height) {
    Variant args[] = {Variant::fromInt32(camId), Variant::fromInt16(width),
                      Variant::fromInt16(height)};
    events_.fire(kEventNoticePicture, args);
}

void CPLCtrlCtrl::fireNoticeAviFinished(int16_t exitcode, const Text& path) {
    // A missing path is passed on as a null text, so a sink can tell it from an empty one.
    Variant args[] = {Variant::fromInt16(exitcode),
                      path ? Variant::fromText(*path) : Variant::nullText()};
    events_.fire(kEventNoticeAviFinished, args);
}

void CPLCtrlCtrl::fireNoticeHttpBuffer() {
    events_.fire(kEventNoticeHttpBuffer, {});
}

void CPLCtrlCtrl::fireNoticeIO21(int32_t eventId, int16_t stat) {
    Variant args[] = {Variant::fromInt32(eventId), Variant::fromInt16(stat)};
    events_.fire(kEventNoticeIO21, args);
}

// ---------------------------------------------------------------------------- properties

SessionState CPLCtrlCtrl::sessionState() const {
    // A missing session counts as closed. The getters below rely on this: once the state is
    // anything else, session_ can be used without a null check.
    return session_ != nullptr ? session_->sessionState() : SessionState::Closed;
}

TespvSessionStat_t CPLCtrlCtrl::getSessionStatus() const {
    switch (sessionState()) {
        case SessionState::Open:
            return tespvSessionOpen;
        case SessionState::ControlGranted:
            return tespvSessionControlOK;
        case SessionState::ControlWaiting:
            return tespvSessionControlWait;
        case SessionState::Closed:
            break;
    }
    return tespvSessionClose;
}

// Returns the id without its key and line end: "connection_id=12-3\r\n" gives "12-3". A line
// without the key, or with nothing after it, leaves the remembered id alone, so the last known one
// is still returned once the session has no line to offer.
Text CPLCtrlCtrl::getConnectionId() {
    if (session_ != nullptr) {
        std::string line = session_->connectionLine();
        static constexpr std::string_view kKey = "connection_id=";
        std::size_t at = line.find(kKey);
        if (at != std::string::npos) {
            std::string id = line.substr(at + kKey.size());
            while (!id.empty() && (id.back() == '\r' || id.back() == '\n'))
                id.pop_back();
            if (!id.empty())
                lastConnectionId_ = id;
        }
    }
    return lastConnectionId_;
}

void CPLCtrlCtrl::setPort(int32_t v) {
    // An unusable port is replaced, not refused: 0, -1 and 70000 all become 80.
    port_ = (v <= 0 || v > 65535) ? 80 : v;
    setModifiedFlag();
}

void CPLCtrlCtrl::setEnableAuth(bool v) {
    enableAuth_ = v ? 1 : 0;
    setModifiedFlag();
}

void CPLCtrlCtrl::setConnectTimeout(int16_t v) {
    connectTimeout_ = v < 0 ? 0 : v;
    setModifiedFlag();
}

void CPLCtrlCtrl::setRecvTimeout(int16_t v) {
    recvTimeout_ = v < 0 ? 0 : v;
    setModifiedFlag();
}

void CPLCtrlCtrl::setUserAgent(const Text& v) {
    // Only a missing text selects the default; an empty one is kept as it is.
    userAgent_ = v ? *v : kDefaultUserAgent;
}

void CPLCtrlCtrl::setEnableProxy(bool v) {
    enableProxy_ = v ? 1 : 0;
    setModifiedFlag();
}

void CPLCtrlCtrl::setProxyPort(int32_t v) {
    proxyPort_ = (v <= 0 || v > 65535) ? 3128 : v;
    setModifiedFlag();
}

// Rates from 1 to 30 set the period by integer division, so 30 gives 33 ms and 7 gives 142 ms. A
// rate of 0 sets a period of 10 ms. Other values leave both fields as they were.
void CPLCtrlCtrl::setMaxFrameRate(int16_t v) {
    if (v >= 1 && v <= 30) {
        maxFrameRate_.store(v);
        frameIntervalMs_.store(1000 / v);
    } else if (v == 0) {
        maxFrameRate_.store(0);
        frameIntervalMs_.store(10);
    }
    // In every case a running video loop restarts its pacing with the period in force.
    if (session_ != nullptr)
        session_->restartPacing(frameIntervalMs_.load());
    setModifiedFlag();
}

void CPLCtrlCtrl::setVideoChannel(int16_t v) {
    videoChannel_.store(v);
    setModifiedFlag();
}

int16_t CPLCtrlCtrl::getCameraCount() const {
    if (sessionState() == SessionState::Closed)
        return 0;
    return session_->cameraCount();
}

int32_t CPLCtrlCtrl::getLastCameraId() const {
    if (sessionState() == SessionState::Closed)
        return 0;
    // Searches downwards, so the first hit is the highest id: with cameras 1, 3 and 5 present the
    // result is 5. Ids start at 1, which leaves 0 to mean none.
    for (int id = 8; id >= 1; id--) {
        if (session_->cameraPresent(id))
            return id;
    }
    return 0;
}

int16_t CPLCtrlCtrl::getPresetCount() const {
    if (sessionState() == SessionState::Closed)
        return 0;
    return session_->presetCount();
}

int32_t CPLCtrlCtrl::getLastPresetId() const {
    if (sessionState() == SessionState::Closed)
        return 0;
    // Any nonzero flags mark a preset as existing; the search runs downwards as for cameras.
    for (int id = 20; id >= 1; id--) {
        if (session_->presetFlags(id) != 0)
            return id;
    }
    return 0;
}

CameraPosition CPLCtrlCtrl::getCurrentCamera() const {
    if (sessionState() == SessionState::Closed)
        return {};
    return session_->currentCamera();
}

// Declared ahead because getServerType calls it and the definition stands at the end of the
// namespace.
Text formatServerType(std::string_view versionText);

Text CPLCtrlCtrl::getServerType() {
    if (sessionState() == SessionState::Closed)
        return {};
    char buffer[64] = {};
    if (session_->getServerType(buffer, sizeof buffer) < 0)
        return {};
    // Guarantees an end within the buffer even when the session fills all 64 bytes, since the
    // conversion to a view below looks for the terminator.
    buffer[sizeof buffer - 1] = '\0';
    return formatServerType(buffer);
}

int16_t CPLCtrlCtrl::getModuleVersion() const {
    return registration::readRegisteredModuleVersion(platform::registryPath());
}

void CPLCtrlCtrl::setMode(uint32_t v) {
    // The mode is fixed while a session is open, and a call made then is ignored without an error.
    if (sessionState() != SessionState::Closed)
        return;
    // Only the highest and the lowest bit survive: 0x80000003 is stored as 0x80000001.
    mode_.store(v & 0x80000001u);
    if (session_ != nullptr)
        session_->setModeFlags(mode_.load());
}

void CPLCtrlCtrl::setImageSize(int32_t v) {
    // Sizes outside 0 to 3 become 0, so 4 is stored as 0 and not as 3.
    imageSize_ = (v < 0 || v > 3) ? 0 : v;
}

void CPLCtrlCtrl::setHttpVersion(int16_t v) {
    httpVersion_ = (v == 10 || v == 11) ? v : 11;
}

void CPLCtrlCtrl::setAviOption(int16_t v) {
    // The option cannot change under a running recording; such a call does nothing.
    if (session_ != nullptr && session_->recordingRunning())
        return;
    // Keeps the low three bits, so 9 is stored as 1.
    aviOption_.store(static_cast<int16_t>(v & 7));
    controlSession_->optionsChanged();
}

int16_t CPLCtrlCtrl::getDebugFlag() const {
    // Reads the platform's switch and not debugFlag_, so the answer follows the switch even when
    // something other than this object has set it. getJpegSave works the same way.
    return platform::traceSwitch();
}

void CPLCtrlCtrl::setDebugFlag(int16_t v) {
    platform::setTraceSwitch(v);
    debugFlag_ = v;
    setModifiedFlag();
}

bool CPLCtrlCtrl::getJpegSave() const {
    return platform::pictureSwitch();
}

void CPLCtrlCtrl::setJpegSave(bool v) {
    platform::setPictureSwitch(v);
    jpegSave_ = v ? 1 : 0;
    setModifiedFlag();
}

bool CPLCtrlCtrl::setJpegSaveDir(const Text& v) {
    std::string dir = v.value_or("");
    // A path that is too long is refused before anything changes, so the old directory stays in
    // force. A missing text passes as an empty directory.
    if (dir.size() > platform::kMaxPictureDirectory)
        return false;
    platform::setPictureDirectory(dir);
    jpegSaveDir_ = dir;
    setModifiedFlag();
    return true;
}

void CPLCtrlCtrl::setImageSizeCheck(bool v) {
    imageSizeCheck_.store(v ? 1 : 0);
    controlSession_->optionsChanged();
    setModifiedFlag();
}

ConnectionSettings CPLCtrlCtrl::connectionSettings() const {
    ConnectionSettings s;
    s.host = host_;
    s.user = user_;
    s.passwd = passwd_;
    s.userAgent = userAgent_;
    s.proxyHost = proxyHost_;
    s.port = port_;
    s.proxyPort = proxyPort_;
    s.priority = priority_;
    s.enableAuth = enableAuth_ != 0;
    s.enableProxy = enableProxy_ != 0;
    s.connectTimeout = connectTimeout_;
    s.recvTimeout = recvTimeout_;
    s.videoChannel = videoChannel_.load();
    s.httpVersion = httpVersion_;
    s.imageSize = imageSize_;
    s.mode = mode_.load();
    return s;
}

// ---------------------------------------------------------------------------- error slots

void CPLCtrlCtrl::recordError(std::string_view operation, TespvError_t code) {
    // GetLiveImageEx has a slot of its own, so its result does not overwrite the code left by
    // other operations.
    if (operation == "GetLiveImageEx") {
        liveImageExError_.store(code);
    } else {
        errorCode_.store(code);
    }
}

// ---------------------------------------------------------------------------- persistence

void CPLCtrlCtrl::doPropExchange(platform::PropertyExchange& px) {
    // One list serves both directions, with px deciding whether a field is written out or filled
    // in. The names are the keys under which values are stored, so renaming one would leave values
    // in existing files unread.
    exchangeStockProps(px, kFormatVersion);
    // Loaded values are stored as they are, without the setters' rules or side effects.
    px.exchange("host", host_);
    px.exchange("user", user_);
    px.exchangeSecret("passwd", passwd_);
    px.exchange("userAgent", userAgent_);
    px.exchange("proxyHost", proxyHost_);
    px.exchange("port", port_);
    px.exchange("priority", priority_);
    px.exchangeFlag("enableAuth", enableAuth_);
    px.exchange("connectTimeout", connectTimeout_);
    px.exchange("recvTimeout", recvTimeout_);
    px.exchangeFlag("enableProxy", enableProxy_);
    px.exchange("proxyPort", proxyPort_);
    // Atomic fields go through a plain local that the exchange can fill. The result is stored back
    // only when loading and only if a value was exchanged, so a key absent from the file leaves
    // the field unchanged.
    int32_t rate = maxFrameRate_.load();
    if (px.exchange("maxFrameRate", rate) && px.isLoading()) {
        maxFrameRate_.store(rate);
        // The loaded rate also sets the pacing period, so the two never disagree.
        if (rate >= 1 && rate <= 30)
            frameIntervalMs_.store(1000 / rate);
        if (rate == 0)
            frameIntervalMs_.store(10);
    }
    int16_t channel = videoChannel_.load();
    if (px.exchange("videoChannel", channel) && px.isLoading())
        videoChannel_.store(channel);
    uint32_t mode = mode_.load();
    if (px.exchange("mode", mode) && px.isLoading())
        mode_.store(mode);
    px.exchange("imageSize", imageSize_);
    px.exchange("httpVersion", httpVersion_);
    int16_t avi = aviOption_.load();
    if (px.exchange("aviOption", avi) && px.isLoading())
        aviOption_.store(avi);
}

// The password goes to the caller's secret store if one is given, otherwise to a file store whose
// path is derived from the property file's.
bool CPLCtrlCtrl::saveProperties(const std::string& path, platform::SecretStore* secrets) {
    platform::FileSecretStore fileSecrets(platform::secretPathFor(path));
    platform::PropertyExchange px = platform::PropertyExchange::forSave();
    doPropExchange(px);
    return platform::savePropertyFile(path, px.set(), secrets != nullptr ? *secrets : fileSecrets);
}

bool CPLCtrlCtrl::loadProperties(const std::string& path, platform::SecretStore* secrets) {
    platform::FileSecretStore fileSecrets(platform::secretPathFor(path));
    platform::PropertySet set;
    // The names in braces are the values to be fetched from the secret store and must match those
    // passed to exchangeSecret. On failure the function returns before the exchange, so no field
    // has changed.
    if (!platform::loadPropertyFile(path, {"passwd"}, secrets != nullptr ? *secrets : fileSecrets,
                                    set))
        return false;
    platform::PropertyExchange px = platform::PropertyExchange::forLoad(std::move(set));
    doPropExchange(px);
    return px.loaded() > 0;  // a file none of whose values fit has loaded nothing
}

// ---------------------------------------------------------------------------- serverType

// "MODEL Ver. X.Y" becomes "MODEL/(X-2).Y", except for the two models that report their own
// numbering; a text without " Ver. " gives no text.
Text formatServerType(std::string_view text) {
    static constexpr std::string_view kSep = " Ver. ";
    std::size_t at = text.find(kSep);
    if (at == std::string_view::npos)
        return {};
    std::string model(text.substr(0, at));
    std::string version(text.substr(at + kSep.size()));
    std::size_t digits = 0;
    // Stopping at 9 digits keeps the number below 2^31, so stol cannot overflow even where long
    // has 32 bits.
    while (digits < version.size() && digits < 9 && version[digits] >= '0' &&
           version[digits] <= '9') {
        digits++;
    }
    // "QX310 Ver. 3.1" keeps its number and gives "QX310/3.1", while another model at 10.25 gives
    // 8.25. A version without a leading digit is passed on unchanged, since stol would throw on an
    // empty text.
    if (model != "QX310" && model != "QX320" && digits > 0) {
        // The leading number gives way to its value minus 2: 3.1 becomes 1.1.
        long lead = std::stol(version.substr(0, digits));
        version = std::to_string(lead - 2) + version.substr(digits);
    }
    std::string result = model + "/" + version;
    if (result.empty())
        return {};
    return result;
}

}  // namespace tespview
