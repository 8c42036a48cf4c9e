// Control right, camera and channel choice, notice wait and picture fetches.
#include "protocol/SessionCommands.h"

#include <new>

#include "protocol/Exchange.h"
#include "protocol/Query.h"
#include "protocol/ReplyLines.h"

namespace tespview::protocol {

namespace {

// Sends the commands of an open session and turns the replies into result codes, notice records
// and picture bytes. The short commands go through SessionQuery or SessionExchange, while
// GetNotice and the two picture fetches run the steps themselves: copy the connection line, send
// the path, read the header, check the server status, read the body. That order must stay, because
// the header says how many body bytes follow. The notice wait has a connection of its own, so it
// can block while another thread fetches pictures.
constexpr const char* kNoticeList =
    "&notice=camera_server_event&notice=camera_control&notice=camera_operation"
    "&notice=external_io_status";

// A command whose reply body is read in full and ignored.
ProtocolResult simpleCommand(SessionContext* ctx, const char* command, const char* parameters) {
    // The parameters go through "%s" so that a percent sign in them is not taken for a format.
    // They are empty or start with '&'.
    return SessionQuery(ctx, command, kIgnoreBody, "%s", parameters);
}

// Replaces the picture's bytes with a new block of `length` bytes (and room for a NUL).
bool allocatePicture(PictureBuffer& picture, int32_t length) {
    // The old block goes first, so a failed allocation leaves the picture with null data. Callers
    // make sure that length is above 0, since a negative one would become a huge size_t; 5000
    // allocates 5001 bytes.
    picture.data.reset();
    try {
        picture.data =
            std::make_unique_for_overwrite<uint8_t[]>(static_cast<std::size_t>(length) + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool readPicture(HttpConnection* conn, const HttpReply& reply, PictureBuffer& picture) {
    char* bytes = reinterpret_cast<char*>(picture.data.get());
    // True only when every declared byte arrived. After a short read the bytes that did come stay
    // in the block.
    return httpReadBody(conn, &reply, bytes, reply.contentLength) == reply.contentLength;
}

void parseNotice(NoticeRecord& record, ReplyBody& body) {
    char* text = body.text();
    const int32_t length = body.length;
    // The caller must have stored the new code already, as it alone decides which part of the
    // record is written.
    switch (record.code) {
        case kNoticeControlGranted:
        case kNoticeControlLost:
        case kNoticeControlWaiting:
        case kNoticeControlRejected:
            record.waitTime = IntValue(text, length, "wait_time=");
            break;
        case kNoticeCameraMoved:
        case kNoticeCameraMovedToo:
            ParseCameraPosition(text, length, record.camera);
            break;
        case kNoticeCameraSwitching:
            ParseCameraInfo(text, length, record.camera);
            break;
        case kNoticeContacts:
            // Starts from an empty set, so contacts of an earlier notice do not linger.
            record.contacts = IoStatusSet{};
            ParseIoStatus(text, length, record.contacts);
            break;
        default:
            break;
    }
}

}  // namespace

ProtocolResult ReleasePicture(PictureBuffer* picture) {
    if (picture == nullptr)
        return kResultFailed;
    picture->data.reset();
    picture->length = 0;
    picture->channel = 0;
    picture->extra = 0;
    return kResultOk;
}

ProtocolResult GetCameraControl(SessionContext* ctx) {
    return simpleCommand(ctx, "GetCameraControl", "");
}

ProtocolResult ReleaseCameraControl(SessionContext* ctx) {
    return simpleCommand(ctx, "ReleaseCameraControl", "");
}

ProtocolResult SelectCamera(SessionContext* ctx, int32_t cameraId) {
    // Camera 3 gives "&camera_id=3". The id is not range-checked here.
    const std::string parameter = "&camera_id=" + std::to_string(cameraId);
    return simpleCommand(ctx, "SelectCamera", parameter.c_str());
}

ProtocolResult VideoMode(SessionContext* ctx, int16_t* channel) {
    if (channel == nullptr)
        return kResultFailed;
    const std::optional<std::string> line = SessionLine(ctx);
    if (!line)
        return kResultFailed;
    HttpReply reply;
    ReplyBody body;
    // *channel is both request and answer: 2 is sent as "mux=2", and on any failure the caller's
    // value stays as it was.
    const ProtocolResult r = SessionExchange(
        &ctx->videoConn, &reply, body, "/-pnhttp-01-/VideoMode?%s&mux=%d", line->c_str(), *channel);
    if (r != kResultOk)
        return r;
    *channel = static_cast<int16_t>(IntValue(body.text(), body.length, "mux="));
    return kResultOk;
}

ProtocolResult GetNotice(SessionContext* ctx, NoticeRecord* record, int16_t timeout) {
    if (ctx == nullptr || record == nullptr)
        return kResultFailed;
    // Cleared before the early returns below, so a broken earlier wait is not reported again.
    record->waitBroken = false;
    const std::optional<std::string> line = ctx->connectionId.get();
    if (!line)
        return ctx->abandoned == 1 ? kResultFailed : kResultOk;
    HttpConnection* conn = &ctx->noticeConn;
    // A timeout of 30 is sent as 29, and 1 as 0; at 0 or below the parameter is left out.
    const ProtocolResult sent =
        timeout > 0 ? SendPath(conn, "/-pnhttp-01-/GetNotice?timeout=%d&%s%s", timeout - 1,
                               line->c_str(), kNoticeList)
                    : SendPath(conn, "/-pnhttp-01-/GetNotice?%s%s", line->c_str(), kNoticeList);
    if (sent != kResultOk)
        return kResultFailed;
    HttpReply reply;
    // A broken or timed-out wait is no error: the caller waits again, and may pause first.
    if (ReadHeader(conn, &reply) != kResultOk) {
        record->waitBroken = true;
        return kResultOk;
    }
    if (const ProtocolResult r = CheckServerStatus(conn, reply.serverStatus); r != kResultOk) {
        return r;
    }
    if (reply.contentLength == 0)
        return kResultOk;
    ReplyBody body;
    if (ReadBody(conn, reply, body) != kResultOk)
        return kResultFailed;
    // Tested only after the body has been read, so its bytes are off the connection before the
    // next wait uses it.
    if (reply.serverStatus == 404)
        return kResultOk;  // the wait ended without a notice
    if (reply.serverStatus != 0)
        return kResultFailed;
    // Must come before parseNotice, which switches on it.
    record->code = reply.notice;
    parseNotice(*record, body);
    return record->code >= 0 ? record->code : kResultFailed;
}

ProtocolResult GetLiveImage(SessionContext* ctx, PictureBuffer* picture, LiveImageForm form) {
    if (ctx == nullptr || picture == nullptr)
        return kResultFailed;
    const std::optional<std::string> line = ctx->connectionId.get();
    if (!line)
        return ctx->abandoned == 1 ? kResultFailed : kResultOk;
    // A one-off picture must not share the video connection, where its reply could mix with that
    // of the video loop.
    HttpConnection* conn = form == LiveImageForm::Video ? &ctx->videoConn : &ctx->commandConn;
    if (SendPath(conn, "/-pnhttp-01-/GetLiveImage?%s", line->c_str()) != kResultOk) {
        return kResultFailed;
    }
    HttpReply reply;
    if (ReadHeader(conn, &reply) != kResultOk)
        return kResultFailed;
    if (form == LiveImageForm::Video && reply.status == 401) {
        httpClose(conn);
        return kResultNeedAuth;
    }
    if (const ProtocolResult r = CheckServerStatus(conn, reply.serverStatus); r != kResultOk) {
        return r;
    }
    // The length is tested first, so allocatePicture never sees zero or a negative number. Closing
    // afterwards drops a body that nobody will read.
    if (reply.contentLength <= 0 || !allocatePicture(*picture, reply.contentLength)) {
        httpClose(conn);
        return kResultFailed;
    }
    // Stored before the bytes are read, so a picture cut short still carries its declared length.
    picture->length = reply.contentLength;
    picture->channel = reply.channel;
    if (!readPicture(conn, reply, *picture)) {
        httpClose(conn);
        return kResultServer;
    }
    return kResultOk;
}

ProtocolResult GetPanoramaImage(SessionContext* ctx, PictureBuffer* picture, int32_t cameraId) {
    if (ctx == nullptr || picture == nullptr)
        return kResultFailed;
    const std::optional<std::string> line = ctx->connectionId.get();
    // Unlike GetLiveImage, a missing connection line is a failure here, abandoned or not.
    if (!line)
        return kResultFailed;
    HttpConnection* conn = &ctx->commandConn;
    if (SendPath(conn, "/-pnhttp-01-/GetPanoramaImage?%s&camera_id=%d", line->c_str(), cameraId) !=
        kResultOk) {
        return kResultFailed;
    }
    HttpReply reply;
    if (ReadHeader(conn, &reply) != kResultOk)
        return kResultFailed;
    // Decided before the buffer is touched, so the caller keeps the picture it already has.
    if (reply.status == 304) {
        // Not changed. A body it might carry is never taken for the next reply.
        if (reply.contentLength > 0)
            httpClose(conn);
        return kResultOk;
    }
    if (const ProtocolResult r = CheckServerStatus(conn, reply.serverStatus); r != kResultOk) {
        return r;
    }
    if (reply.contentLength <= 0) {
        httpClose(conn);
        return kResultFailed;
    }
    // From here on the old picture is gone, whatever the reply turns out to be.
    picture->data.reset();
    if (reply.contentKind == REPLY_JPEG) {
        if (!allocatePicture(*picture, reply.contentLength)) {
            httpClose(conn);
            return kResultFailed;
        }
        picture->length = reply.contentLength;
        picture->channel = 0;
        picture->extra = 0;
        if (!readPicture(conn, reply, *picture)) {
            httpClose(conn);
            return kResultServer;
        }
        return kResultOk;
    }
    // A body of another kind is read into scratch and dropped, and the caller gets a failure
    // without picture bytes.
    ReplyBody scratch;
    if (ReadBody(conn, reply, scratch) != kResultOk)
        return kResultServer;
    return kResultFailed;
}

}  // namespace tespview::protocol
