// Session lifecycle: open on a worker thread, close, restart, abort, thread start and stop.
#include "engine/SessionEngine.h"

#include "engine/ContactBits.h"
#include "engine/Messages.h"
#include "engine/NotifyWindow.h"
#include "protocol/CameraQueries.h"
#include "protocol/SessionCommands.h"

namespace tespview::engine {

namespace {
// Results of OpenCameraServer after which the open is cleaned up and its code recorded.
bool isCleanedUpFailure(int r) {
    switch (r) {
        case -1:
        case -2:
        case -3:
        case -4:
        case -6:
        case -7:
        case -11:
        case -12:
            return true;
        default:
            return false;
    }
}
}  // namespace

SessionEngine::SessionEngine(SessionEvents& events, std::atomic<TespvError_t>* errorSlot)
    : events_(events), errorCode_(errorSlot ? *errorSlot : ownErrorCode_) {
    window_ = std::make_unique<NotifyWindow>(*this);
}

SessionEngine::~SessionEngine() {
    // A session reopened by RestartSession after a close runs without an open thread: close
    // it as well, so the server hears of the end.
    bool running;
    {
        std::lock_guard<std::mutex> g(threadMutex_);
        running = openThread_ || noticeThread_ || videoThread_;
    }
    if (running) {
        CloseSession();
    }
    window_.reset();
    releaseSlot0();
    protocol::Teardown(&context_);
}

// ---- settings and state -------------------------------------------------------------------

SessionSettings SessionEngine::settings() const {
    std::lock_guard<std::mutex> g(settingsMutex_);
    return settings_;
}

void SessionEngine::setSettings(const SessionSettings& settings) {
    std::lock_guard<std::mutex> g(settingsMutex_);
    settings_ = settings;
}

int16_t SessionEngine::priority() const {
    std::lock_guard<std::mutex> g(settingsMutex_);
    return settings_.priority;
}

int16_t SessionEngine::videoChannel() const {
    std::lock_guard<std::mutex> g(settingsMutex_);
    return settings_.videoChannel;
}

void SessionEngine::setMode(uint32_t mode) {
    if (sessionState_.load() != SessionState::Closed) {
        return;
    }
    uint32_t m = mode & 0x80000001u;
    mode_.store(m);
    context_.modeFlags = m;
}

void SessionEngine::setMaxFrameRate(int16_t rate) {
    if (rate >= 1 && rate <= 30) {
        maxFrameRate_.store(rate);
        frameIntervalMs_.store(1000 / rate);
    } else if (rate == 0) {
        maxFrameRate_.store(0);
        frameIntervalMs_.store(10);
    }
    bool videoRuns;
    {
        std::lock_guard<std::mutex> g(threadMutex_);
        videoRuns = videoThread_ != nullptr;
    }
    if (videoRuns) {
        post(MsgPaceStart, static_cast<uintptr_t>(frameIntervalMs_.load()), 0);
    }
}

void SessionEngine::recordError(std::string_view name, TespvError_t code) {
    (void)name;  // every name the engine uses selects errorCode
    errorCode_.store(code);
}

protocol::CameraInfo SessionEngine::currentCamera() const {
    std::lock_guard<std::mutex> g(cameraMutex_);
    return currentCamera_;
}

void SessionEngine::setCurrentCamera(const protocol::CameraInfo& info) {
    std::lock_guard<std::mutex> g(cameraMutex_);
    currentCamera_ = info;
}

protocol::IoStatusSet SessionEngine::contactTable() const {
    std::lock_guard<std::mutex> g(cameraMutex_);
    return contactTable_;
}

void SessionEngine::setContactTable(const protocol::IoStatusSet& table) {
    std::lock_guard<std::mutex> g(cameraMutex_);
    contactTable_ = table;
}

protocol::VideoInfo SessionEngine::videoInfo() const {
    std::lock_guard<std::mutex> g(cameraMutex_);
    return videoInfo_;
}

uint32_t SessionEngine::windowHandle() const {
    return window_ ? window_->handle() : 0;
}

uint32_t SessionEngine::lastWindowHandle() {
    return NotifyWindow::lastHandle();
}

bool SessionEngine::post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    const uint32_t h = windowHandle();
    return h != 0 && platform::postMessage(h, message, wParam, lParam);
}

void SessionEngine::postNotice(int32_t code, intptr_t value) {
    // The tag goes into its queue in the order the messages go into theirs.
    std::lock_guard<std::mutex> g(noticeTagMutex_);
    noticeTags_.push_back(generation_.load());
    if (!post(MsgNotice, static_cast<uintptr_t>(static_cast<intptr_t>(code)), value)) {
        noticeTags_.pop_back();
    }
}

void SessionEngine::newGeneration() {
    generation_.fetch_add(1);
}

void SessionEngine::raiseStop() {
    stopFlag_.store(1);
    // Taking the pause's lock once orders the flag before a pause that is about to start.
    std::unique_lock<std::mutex> g(wakeMutex_);
    g.unlock();
    wakeLoops_.notify_all();
}

void SessionEngine::setNoticeRetry(const NoticeRetry& retry) {
    std::lock_guard<std::mutex> g(retryMutex_);
    noticeRetry_ = retry;
}

NoticeRetry SessionEngine::noticeRetry() const {
    std::lock_guard<std::mutex> g(retryMutex_);
    return noticeRetry_;
}

bool SessionEngine::waitForRecordingStep() {
    return frameDoneEvent_.waitFor(kRecordingStepWaitMs);
}

std::vector<uint8_t> SessionEngine::streamFormat() const {
    std::lock_guard<std::mutex> g(dibMutex_);
    return streamFormat_;
}

void SessionEngine::postDurationStart(uint32_t ms) {
    post(MsgDurationStart, ms, 0);
}

void SessionEngine::postDurationStop() {
    post(MsgDurationStop, 0, 0);
}

void SessionEngine::postAviEnd(int16_t exitCode, std::string path) {
    // The path travels beside the message, in posting order, so no pointer crosses threads.
    std::lock_guard<std::mutex> g(aviPathMutex_);
    aviPaths_.push_back(std::move(path));
    post(MsgAviEnd, static_cast<uintptr_t>(static_cast<uint16_t>(exitCode)), 0);
}

// ---- open -----------------------------------------------------------------------------------

bool SessionEngine::OpenSession() {
    std::unique_ptr<platform::Thread> ended;
    bool loopsRun;
    {
        std::lock_guard<std::mutex> g(threadMutex_);
        if (openThread_) {
            // An open is over once its end has been handled (the end message is the thread's
            // last act, so the thread ends at once): an end posted but not yet handled is an
            // open still in progress, and an open asked for from the failure event goes on.
            if (!openEndSeen_ || stopFlag_.load() != 1 || stopEvent_.isSignalled()) {
                return true;  // a session is open or still opening
            }
            ended = std::move(openThread_);
        }
        loopsRun = noticeThread_ || videoThread_;
    }
    if (ended) {
        ended->join();
        ended.reset();
    }
    if (loopsRun) {
        // Loops with stopFlag raised belong to a session that a worker aborted and whose abort
        // message is still on its way: end them now; the abort event still fires. Otherwise
        // the session is running (a restart), and the open does nothing.
        if (stopFlag_.load() != 1 || stopEvent_.isSignalled()) {
            return true;
        }
        endAbortedWorkers();
    }
    newGeneration();
    errorCode_.store(tespvErrorOK);
    const uint32_t serial = ++openSerial_;
    openEndSeen_ = false;
    std::unique_ptr<platform::Thread> thread =
        platform::Thread::create([this, serial] { openSessionThread(serial); });
    if (!thread) {
        recordError("OpenSession", tespvErrorError);
        return false;
    }
    platform::Thread* started = thread.get();
    {
        std::lock_guard<std::mutex> g(threadMutex_);
        openThread_ = std::move(thread);
    }
    started->resume();
    return true;
}

bool SessionEngine::openUnderWay() {
    std::lock_guard<std::mutex> g(threadMutex_);
    return openThread_ && !openEndSeen_;
}

bool SessionEngine::prepareContext(const SessionSettings& s, bool restart) {
    const char* name = restart ? "RestartSession" : "_OpenSession";
    if (restart) {
        protocol::Reinit(&context_, s.host.c_str(), s.port, s.httpVersion);
    } else {
        protocol::Teardown(&context_);
        protocol::Init(&context_, s.host.c_str(), s.port, s.httpVersion);
    }
    protocol::SetUserAgent(&context_, s.userAgent.c_str());
    if (s.enableProxy) {
        protocol::SetProxy(&context_, s.proxyHost.c_str(), s.proxyPort);
    }
    if (s.enableAuth) {
        if (s.user.empty() && !s.passwd.empty()) {
            recordError(name, tespvErrorInvalidUser);
            return false;
        }
        if (!s.user.empty() && s.passwd.empty()) {
            recordError(name, tespvErrorInvalidPasswd);
            return false;
        }
        protocol::SetAuth(&context_, s.user.c_str(), s.passwd.c_str());
    }
    if (s.connectTimeout >= 0) {
        protocol::SetConnectTimeout(&context_, s.connectTimeout);
    }
    if (s.recvTimeout >= 0) {
        protocol::SetReceiveTimeout(&context_, s.recvTimeout);
    }
    if (!restart) {
        protocol::SetImageSize(&context_, s.imageSize);
    }
    return true;
}

bool SessionEngine::closeAsked() const {
    return stopEvent_.isSignalled();
}

bool SessionEngine::startOfSessionQueries(bool restart) {
    recordError("_OpenSession", protocol::ToErrorCode(0));
    int16_t channel = videoChannel();
    if (closeAsked()) {
        return false;
    }
    if (channel != 0) {
        int r = protocol::VideoMode(&context_, &channel);
        {
            std::lock_guard<std::mutex> g(settingsMutex_);
            settings_.videoChannel = channel;
        }
        recordError(restart ? "RestartSession:set_videoChannel" : "_OpenSession:set_videoChannel",
                    protocol::ToErrorCode(r));
        if (errorCode_.load() != tespvErrorOK) {
            return false;
        }
    }
    if (closeAsked()) {
        return false;
    }
    recordError("_OpenSession:init_camlist",
                protocol::ToErrorCode(protocol::GetCameraList(&context_)));
    if (errorCode_.load() != tespvErrorOK || closeAsked()) {
        return false;
    }
    recordError("_OpenSession:init_preset21",
                protocol::ToErrorCode(protocol::GetPresetList(&context_)));
    if (errorCode_.load() != tespvErrorOK || closeAsked()) {
        return false;
    }
    protocol::IoStatusSet table{};
    int r = protocol::ExternalIOStatus(&context_, &table);
    setContactTable(table);
    recordError(restart ? "RestartSession:update_ioconf" : "_OpenSession:update_ioconf",
                protocol::ToErrorCode(r));
    return errorCode_.load() == tespvErrorOK;
}

void SessionEngine::openSessionThread(uint32_t serial) {
    const SessionSettings s = settings();
    bool opened = false;
    if (s.host.empty()) {
        recordError("_OpenSession", tespvErrorInvalidHost);
    } else if (prepareContext(s, false) && !closeAsked()) {
        int16_t prio = s.priority;
        int r = protocol::OpenCameraServer(&context_, &prio);
        {
            std::lock_guard<std::mutex> g(settingsMutex_);
            settings_.priority = prio;
        }
        sessionPriority_.store(prio);
        if (r == 0) {
            if (startOfSessionQueries(false) && !closeAsked()) {
                postNotice(kNoticeContactBaseline,
                           static_cast<intptr_t>(contactBits(contactTable())));
                protocol::CameraInfo info = currentCamera();
                protocol::GetCameraInfo(&context_, &info);
                setCurrentCamera(info);
                opened = true;
            } else if (!closeAsked()) {
                protocol::CloseCameraServer(&context_);
                stopVideoThread();
                stopNoticeThread();
            }
        } else if (isCleanedUpFailure(r)) {
            protocol::ClearState(&context_);
            stopVideoThread();
            stopNoticeThread();
            recordError("_OpenSession", protocol::ToErrorCode(r));
        } else {
            // Refused by the server (-5, -8, -10): report its public code as well.
            recordError("_OpenSession", protocol::ToErrorCode(r));
        }
    }
    post(MsgOpenEnd, opened ? 1 : 0, static_cast<intptr_t>(serial));
}

void SessionEngine::OnOpenSessionEnd(int result, uint32_t serial) {
    if (serial != openSerial_) {
        // The end of an open that CloseSession ended before a newer open began: that close
        // has ended its session at the server, and the newer open reports its own outcome.
        return;
    }
    openEndSeen_ = true;
    if (result == 1) {
        sessionState_.store(SessionState::Open);
    }
    if (sessionState_.load() != SessionState::Open) {
        fetchPictures_.store(0);
        stopFlag_.store(1);
        events_.NoticeSession(tespvNoticeSessionFail, 0);
        return;
    }
    bool closedMeanwhile;
    {
        std::lock_guard<std::mutex> g(threadMutex_);
        closedMeanwhile = !openThread_;
    }
    if (closedMeanwhile) {
        // CloseSession ran while the open thread worked: undo the late open.
        protocol::CloseCameraServer(&context_);
        stopVideoThread();
        stopNoticeThread();
        protocol::Teardown(&context_);
        fetchPictures_.store(0);
        hasControl_.store(0);
        sessionState_.store(SessionState::Closed);
        stopFlag_.store(1);
        recordError("OnOpenSessionEnd", tespvErrorSessionClosed);
    } else {
        stopFlag_.store(0);
        startNoticeThread(false);
        startVideoThread(false);
    }
    events_.NoticeSession(closedMeanwhile ? tespvNoticeSessionFail : tespvNoticeSessionOpen, 0);
}

// ---- close and restart ----------------------------------------------------------------------

bool SessionEngine::CloseSession() {
    stopEvent_.signal();
    fetchPictures_.store(0);
    videoStartedByRecorder_.store(0);
    raiseStop();
    sessionState_.store(SessionState::Closed);
    hasControl_.store(0);
    errorCode_.store(tespvErrorOK);

    waitForRecordingStep();
    if (recording_ && recording_->isRecording()) {
        recording_->finishRecording(1);
    }
    platform::Thread* open;
    {
        std::lock_guard<std::mutex> g(threadMutex_);
        open = openThread_.get();
    }
    // Only the container's thread deletes the open thread object, so it stays valid here. An
    // open under way uses the command connection too: its exchange is cut and the thread waited
    // for first, so that the close request has the connection to itself. A session the open
    // got (and did not close itself on failing) is ended below; its late end message then
    // finds nothing to close.
    if (open && !open->hasEnded()) {
        protocol::CloseConnections(&context_);
    }
    if (open) {
        open->join();
    }
    int c = protocol::CloseCameraServer(&context_);
    stopVideoThread();
    stopNoticeThread();
    protocol::Teardown(&context_);
    std::unique_ptr<platform::Thread> ended;
    {
        std::lock_guard<std::mutex> g(threadMutex_);
        ended = std::move(openThread_);
    }
    ended.reset();
    // Every worker has ended: whatever they posted belongs to the closed session.
    newGeneration();
    stopEvent_.reset();
    if (c == 1) {
        return true;
    }
    if (c != 0) {
        recordError("CloseSession", tespvErrorSessionClosed);
    }
    sessionPriority_.store(0);
    events_.NoticeSession(tespvNoticeSessionClose, 0);
    return true;
}

bool SessionEngine::RestartSession() {
    const SessionSettings s = settings();
    if (s.host.empty()) {
        recordError("_OpenSession", tespvErrorInvalidHost);
        return false;
    }
    errorCode_.store(tespvErrorOK);
    if (sessionState_.load() != SessionState::Closed) {
        return true;
    }
    if (openUnderWay()) {
        // The open owns the context until its end is handled; its outcome follows as an
        // event, as for a second OpenSession.
        return true;
    }
    fetchPictures_.store(0);
    raiseStop();
    hasControl_.store(0);
    protocol::Abandon(&context_);
    stopVideoThread();
    stopNoticeThread();
    newGeneration();

    if (!prepareContext(s, true)) {
        return false;
    }
    int16_t prio = s.priority;
    int r = protocol::OpenCameraServer(&context_, &prio);
    {
        std::lock_guard<std::mutex> g(settingsMutex_);
        settings_.priority = prio;
    }
    if (r == 0) {
        if (startOfSessionQueries(true)) {
            postNotice(kNoticeContactBaseline, static_cast<intptr_t>(contactBits(contactTable())));
            sessionState_.store(SessionState::Open);
            protocol::CameraInfo info = currentCamera();
            protocol::GetCameraInfo(&context_, &info);
            setCurrentCamera(info);
        } else {
            protocol::CloseCameraServer(&context_);
            stopVideoThread();
            stopNoticeThread();
        }
    } else if (isCleanedUpFailure(r)) {
        protocol::ClearState(&context_);
        stopVideoThread();
        stopNoticeThread();
        context_.connectionId.reset();
        recordError("RestartSession", protocol::ToErrorCode(r));
    } else {
        recordError("RestartSession", protocol::ToErrorCode(r));
    }
    if (sessionState_.load() != SessionState::Open) {
        return false;
    }
    stopFlag_.store(0);
    startNoticeThread(true);
    startVideoThread(true);
    if (videoStartedByRecorder_.load() == 1 && !StartPicture()) {
        if (recording_) {
            recording_->finishRecording(-1);
        }
        videoStartedByRecorder_.store(0);
    }
    return true;
}

// ---- abort ----------------------------------------------------------------------------------

void SessionEngine::sessionAbort(std::string_view name) {
    // Claiming stopFlag first makes exactly one worker drop the session and post the abort.
    int32_t expected = 0;
    if (!stopFlag_.compare_exchange_strong(expected, 1)) {
        return;
    }
    raiseStop();
    recordError(name, tespvErrorServer);
    sessionState_.store(SessionState::Closed);
    fetchPictures_.store(0);
    hasControl_.store(0);
    protocol::Abandon(&context_);
    postNotice(kNoticeAbort, 0);
}

void SessionEngine::endAbortedWorkers() {
    waitForRecordingStep();
    if (recording_ && recording_->isRecording()) {
        recording_->finishRecording(-1);
    }
    const bool video = stopVideoThread();
    const bool notice = stopNoticeThread();
    if (video || notice) {
        // What the loops posted after the abort message is dropped with them.
        newGeneration();
    }
}

// ---- thread operations ----------------------------------------------------------------------

void SessionEngine::startNoticeThread(bool force) {
    std::lock_guard<std::mutex> g(threadMutex_);
    if (noticeThread_ || !(openThread_ || force)) {
        return;
    }
    noticeThread_ = platform::Thread::create([this] { noticeLoop(); });
    if (noticeThread_) {
        noticeThread_->resume();
    }
}

void SessionEngine::startVideoThread(bool force) {
    std::lock_guard<std::mutex> g(threadMutex_);
    if (videoThread_ || !(openThread_ || force)) {
        return;
    }
    post(MsgPaceStart, static_cast<uintptr_t>(frameIntervalMs_.load()), 0);
    videoThread_ = platform::Thread::create([this] { videoLoop(); });
    if (videoThread_) {
        videoThread_->resume();
    }
}

bool SessionEngine::stopNoticeThread() {
    // Taken out under the lock, joined outside it.
    std::unique_ptr<platform::Thread> thread;
    {
        std::lock_guard<std::mutex> g(threadMutex_);
        thread = std::move(noticeThread_);
    }
    if (!thread) {
        return false;
    }
    thread->join();
    return true;
}

bool SessionEngine::stopVideoThread() {
    waitForRecordingStep();
    if (recording_ && recording_->isRecording()) {
        recording_->finishRecording(1);
    }
    std::unique_ptr<platform::Thread> thread;
    {
        std::lock_guard<std::mutex> g(threadMutex_);
        thread = std::move(videoThread_);
    }
    if (thread) {
        nextFrameEvent_.signal();
        thread->join();
    }
    post(MsgPaceStop, 0, 0);
    return thread != nullptr;
}

}  // namespace tespview::engine
