// Session context operations and the commands that open and close a session.
#include "protocol/SessionContext.h"

#include <array>
#include <cstring>

#include "protocol/Exchange.h"
#include "protocol/ReplyLines.h"

namespace tespview::protocol {

// Holds the state of one viewing session and prepares, configures, opens and closes its three HTTP
// connections. Init or Reinit comes first, then settings such as credentials, then
// OpenCameraServer, which stores the connection line that later commands send. CloseCameraServer
// and Abandon take that line away, and the abandoned flag tells a dropped session from one that is
// simply not open. Other threads read this state, so the line sits behind a mutex and the flag is
// atomic. The value below is atomic too and keeps the last granted priority when a later request
// fails.
std::atomic<int16_t> grantedPriority{0};

std::optional<std::string> ConnectionLine::get() const {
    // Returns a copy, so a caller can go on using the text after another thread has reset the
    // line.
    std::lock_guard<std::mutex> guard(mutex_);
    return line_;
}

bool ConnectionLine::present() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // The answer can be outdated as soon as the lock is released; code that needs the text calls
    // get() and tests the result.
    return line_.has_value();
}

void ConnectionLine::set(std::string line) {
    std::lock_guard<std::mutex> guard(mutex_);
    line_ = std::move(line);
}

std::optional<std::string> ConnectionLine::take() {
    // Reading and clearing happen under one lock, so of two threads that close at the same time
    // only one gets the line.
    std::lock_guard<std::mutex> guard(mutex_);
    std::optional<std::string> line = std::move(line_);
    // Needed because a moved-from optional still counts as holding a value; without it present()
    // would stay true.
    line_.reset();
    return line;
}

void ConnectionLine::reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    line_.reset();
}

namespace {

// The three connections in the order they are closed and released.
std::array<HttpConnection*, 3> connections(SessionContext* ctx) {
    return {&ctx->videoConn, &ctx->noticeConn, &ctx->commandConn};
}

void prepareConnections(SessionContext* ctx, const char* host, int32_t port, int16_t httpVersion) {
    for (HttpConnection* conn : connections(ctx)) {
        // Closing and releasing first lets Init and Reinit run again on connections that were
        // already in use.
        httpClose(conn);
        httpRelease(conn);
        // A host that does not resolve shows at the first request, unless a proxy carries it.
        httpInit(conn, host, port);
        // Overwrites all option bits, HTTP_AUTH included, so SetAuth has to be called after Init
        // or Reinit.
        conn->options = HTTP_KEEPALIVE;
        if (httpVersion == 11)
            conn->options |= HTTP_VERSION11;
    }
}

const char* imageSizeParameter(int32_t size) {
    switch (size) {
        case 1:
            return "image_size=160x120";
        case 2:
            return "image_size=320x240";
        case 3:
            return "image_size=640x480";
        default:
            // Size 0 ends here too, and the open request then names no size.
            return nullptr;
    }
}

// The Priority step of OpenCameraServer.
ProtocolResult askPriority(SessionContext* ctx, const std::string& line, int16_t* priority) {
    HttpConnection* conn = &ctx->videoConn;
    if (SendPath(conn, "/-pnhttp-01-/Priority?%s&priority=%d", line.c_str(), *priority) !=
        kResultOk) {
        return kResultFailed;
    }
    HttpReply reply;
    if (ReadHeader(conn, &reply) != kResultOk)
        return kResultFailed;
    // This is the HTTP status; the 403 tested below is the server's own status from the reply
    // header.
    if (reply.status == 403) {
        httpClose(conn);
        return kResultRestrictedHost;
    }
    int32_t serverStatus = reply.serverStatus;
    // The added bit lets CheckServerStatus tell a refused priority from the same number in reply
    // to another command.
    if (serverStatus == 403 || serverStatus == 408)
        serverStatus += kPriorityResultBit;
    if (const ProtocolResult r = CheckServerStatus(conn, serverStatus); r != kResultOk)
        return r;
    if (reply.contentLength <= 0) {
        httpClose(conn);
        return reply.status == 401 ? kResultNeedAuth : kResultFailed;
    }
    ReplyBody body;
    if (ReadBody(conn, reply, body) != kResultOk)
        return kResultFailed;
    // Without a "priority=" line the step still succeeds, and *priority keeps the value that was
    // asked for.
    if (char* granted = FindLine(body.text(), body.length, "priority=")) {
        const int32_t value = ValueAfter(granted, '=');
        *priority = static_cast<int16_t>(value);
        grantedPriority = static_cast<int16_t>(value);
    }
    return reply.status == 401 ? kResultNeedAuth : kResultOk;
}

}  // namespace

ProtocolResult Init(SessionContext* ctx, const char* host, int32_t port, int16_t httpVersion) {
    if (ctx == nullptr || host == nullptr || port == 0)
        return kResultFailed;
    ctx->cameraCount = 0;
    std::memset(ctx->cameraPresent, 0, sizeof ctx->cameraPresent);
    ctx->presetCount = 0;
    std::memset(ctx->presets, 0, sizeof ctx->presets);
    // Only forgets the line; a session still open at the server is not closed by this.
    ctx->connectionId.reset();
    prepareConnections(ctx, host, port, httpVersion);
    ctx->abandoned = 0;
    ctx->imageSize = 0;
    return kResultOk;
}

ProtocolResult Reinit(SessionContext* ctx, const char* host, int32_t port, int16_t httpVersion) {
    if (ctx == nullptr || host == nullptr || port == 0)
        return kResultFailed;
    prepareConnections(ctx, host, port, httpVersion);
    ctx->imageSize = 0;
    ctx->abandoned = 0;
    return kResultOk;
}

ProtocolResult ClearState(SessionContext* ctx) {
    if (ctx != nullptr)
        ctx->abandoned = 0;
    return kResultOk;
}

ProtocolResult SetConnectTimeout(SessionContext* ctx, int16_t seconds) {
    if (ctx == nullptr)
        return kResultFailed;
    for (HttpConnection* conn : connections(ctx))
        httpSetConnectTimeout(conn, seconds);
    return kResultOk;
}

ProtocolResult SetReceiveTimeout(SessionContext* ctx, int32_t seconds) {
    if (ctx == nullptr)
        return kResultFailed;
    for (HttpConnection* conn : connections(ctx))
        httpSetRecvTimeout(conn, seconds);
    return kResultOk;
}

ProtocolResult SetAuth(SessionContext* ctx, const char* user, const char* password) {
    if (ctx == nullptr)
        return kResultFailed;
    const bool both = user != nullptr && password != nullptr && *user != '\0' && *password != '\0';
    ProtocolResult result = kResultOk;
    for (HttpConnection* conn : connections(ctx)) {
        // Cleared before anything is tried, so empty or refused texts also switch off credentials
        // set earlier.
        conn->options &= static_cast<uint16_t>(~HTTP_AUTH);
        if (!both)
            continue;
        if (httpSetAuth(conn, user, password) == 0) {
            conn->options |= HTTP_AUTH;
        } else {
            result = kResultSetting;
        }
    }
    // Credentials go on all three connections or on none.
    if (result != kResultOk) {
        // If the third connection refuses the texts, the first two have the flag set already and
        // lose it here.
        for (HttpConnection* conn : connections(ctx)) {
            conn->options &= static_cast<uint16_t>(~HTTP_AUTH);
        }
    }
    return result;
}

ProtocolResult SetUserAgent(SessionContext* ctx, const char* agent) {
    if (ctx == nullptr)
        return kResultFailed;
    if (agent == nullptr || *agent == '\0')
        agent = kDefaultUserAgent;
    ProtocolResult result = kResultOk;
    for (HttpConnection* conn : connections(ctx)) {
        // A refusal does not stop the loop; the other connections still get the new text, and
        // nothing is rolled back.
        if (httpSetUserAgent(conn, agent) != 0)
            result = kResultSetting;
    }
    return result;
}

ProtocolResult SetProxy(SessionContext* ctx, const char* host, int32_t port) {
    if (ctx == nullptr || host == nullptr || *host == '\0')
        return kResultFailed;
    ProtocolResult result = kResultOk;
    for (HttpConnection* conn : connections(ctx)) {
        if (httpSetProxy(conn, host, port) != 0)
            result = kResultFailed;
    }
    return result;
}

ProtocolResult SetImageSize(SessionContext* ctx, int32_t size) {
    if (ctx == nullptr)
        return kResultFailed;
    // The results are unusual here: 3 is stored and gives 1, while 4 stores 0 and gives kResultOk,
    // which is 0.
    if (size >= 0 && size <= 3) {
        ctx->imageSize = size;
        return 1;
    }
    ctx->imageSize = 0;
    return kResultOk;
}

ProtocolResult OpenCameraServer(SessionContext* ctx, int16_t* priority) {
    if (ctx == nullptr)
        return kResultFailed;
    // Cleared first, so that if this open fails, a missing line reads as "not open" and not as
    // "abandoned".
    ctx->abandoned = 0;
    HttpConnection* conn = &ctx->videoConn;

    const char* noVideo = (ctx->modeFlags & kModeNoVideo) != 0 ? "?vc_host=null_host" : "";
    const char* size = imageSizeParameter(ctx->imageSize);
    std::string sizeParameter;
    // The separator depends on whether a parameter precedes it: size 2 gives "?image_size=320x240"
    // alone, and "?vc_host=null_host&image_size=320x240" without video.
    if (size != nullptr)
        sizeParameter = std::string(*noVideo != '\0' ? "&" : "?") + size;
    if (SendPath(conn, "/-pnhttp-01-/OpenCameraServer%s%s", noVideo, sizeParameter.c_str()) !=
        kResultOk) {
        return kResultFailed;
    }
    HttpReply reply;
    if (ReadHeader(conn, &reply) != kResultOk)
        return kResultFailed;
    if (reply.status == 403) {
        httpClose(conn);
        return kResultRestrictedHost;
    }
    if (const ProtocolResult r = CheckServerStatus(conn, reply.serverStatus); r != kResultOk) {
        return r;
    }
    if (reply.contentLength <= 0) {
        httpClose(conn);
        return reply.status == 401 ? kResultNeedAuth : kResultFailed;
    }
    ReplyBody body;
    if (ReadBody(conn, reply, body) != kResultOk)
        return kResultFailed;
    // Checked after the body has been read, and before the search for a line, so a 401 never
    // stores a session.
    if (reply.status == 401)
        return kResultNeedAuth;
    const char* line = FindLine(body.text(), body.length, "connection_id=");
    if (line == nullptr)
        return kResultFailed;
    // The pointer leads into body, so the text is copied, with its key and without the line end.
    std::string connectionLine(line, LineLength(line));
    // Stored before the priority step. If that step fails, the caller gets an error code while the
    // session is open, and still has to close it.
    ctx->connectionId.set(connectionLine);

    if (priority == nullptr || *priority <= 0)
        return kResultOk;
    return askPriority(ctx, connectionLine, priority);
}

ProtocolResult CloseCameraServer(SessionContext* ctx) {
    if (ctx == nullptr)
        return kResultFailed;
    ctx->abandoned = 0;
    // Ends a notice wait or picture fetch blocked on another thread at once.
    httpClose(&ctx->videoConn);
    httpClose(&ctx->noticeConn);
    HttpConnection* conn = &ctx->commandConn;
    // Once taken, the line is gone even if the request below fails, so a second call returns 1 and
    // does not try again.
    const std::optional<std::string> line = ctx->connectionId.take();
    if (!line) {
        httpClose(conn);
        return 1;
    }
    if (SendPath(conn, "/-pnhttp-01-/CloseCameraServer?%s", line->c_str()) != kResultOk) {
        httpClose(conn);
        // In this method kResultNeedAuth stands for any failed close, whether in sending, in the
        // header or in the body.
        return kResultNeedAuth;
    }
    HttpReply reply;
    if (ReadHeader(conn, &reply) != kResultOk || reply.contentLength <= 0) {
        httpClose(conn);
        return kResultNeedAuth;
    }
    ReplyBody body;
    if (ReadBody(conn, reply, body) != kResultOk)
        return kResultNeedAuth;
    httpClose(conn);
    return kResultOk;
}

ProtocolResult CloseConnections(SessionContext* ctx) {
    if (ctx == nullptr)
        return kResultFailed;
    // The connection line is not touched, which is what sets this apart from Abandon.
    for (HttpConnection* conn : connections(ctx))
        httpClose(conn);
    return kResultOk;
}

ProtocolResult Abandon(SessionContext* ctx) {
    if (ctx == nullptr || !ctx->connectionId.present())
        return kResultFailed;
    // Marked before the line goes, so a loop that finds no line sees the session as lost.
    ctx->abandoned = 1;
    // Closing breaks off exchanges on other threads, which then find the flag already set.
    httpClose(&ctx->videoConn);
    httpClose(&ctx->noticeConn);
    httpClose(&ctx->commandConn);
    ctx->connectionId.reset();
    return kResultOk;
}

ProtocolResult Teardown(SessionContext* ctx) {
    if (ctx == nullptr)
        return kResultFailed;
    const auto conns = connections(ctx);
    // All three are closed before the first is released. Init or Reinit must prepare them again
    // before further use.
    for (HttpConnection* conn : conns)
        httpClose(conn);
    for (HttpConnection* conn : conns)
        httpRelease(conn);
    return kResultOk;
}

}  // namespace tespview::protocol
