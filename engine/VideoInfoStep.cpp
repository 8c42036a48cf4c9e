// Video-information step: the session's picture format, checked on one fetched picture.
#include <algorithm>

#include "engine/Messages.h"
#include "engine/SessionEngine.h"
#include "imaging/JpegToDib.h"
#include "protocol/ExtendedQueries.h"

namespace tespview::engine {

int SessionEngine::getVideoInfo() {
    {
        protocol::VideoInfo info{};
        const auto line = context_.connectionId.get();
        const int r =
            protocol::GetVideoInfo(&context_.commandConn, line ? line->c_str() : nullptr, &info);
        if (r < 0) {
            recordError("getVideoInfo", protocol::ToErrorCode(r));
            return 0;
        }
        std::lock_guard<std::mutex> g(cameraMutex_);
        videoInfo_ = info;
    }
    protocol::PictureBuffer picture;
    int r;
    {
        platform::Lock g(videoFetchLock_);
        r = protocol::GetLiveImage(&context_, &picture, protocol::LiveImageForm::Single);
    }
    if (r < 0) {
        protocol::ReleasePicture(&picture);
        int32_t expected = 0;
        if (stopFlag_.compare_exchange_strong(expected, 1)) {
            recordError("getVideoInfo", tespvErrorServer);
            sessionState_.store(SessionState::Closed);
            fetchPictures_.store(0);
            hasControl_.store(0);
            protocol::Abandon(&context_);
            stopVideoThread();
            stopNoticeThread();
            context_.connectionId.reset();
            post(MsgNotice, static_cast<uintptr_t>(static_cast<intptr_t>(kNoticeAbort)), 0);
        }
    }
    if (!picture.data || picture.length <= 0) {
        recordError("getVideoInfo", tespvErrorServer);
        protocol::ReleasePicture(&picture);
        return 0;
    }
    imaging::DibResult dib;
    const bool expand = (aviOption_.load() & tespvAviOptionExpand640) != 0;
    const int converted = imaging::jpegToDib(&picture, &dib, expand, dibBuffer_);
    platform::BitmapHeader header;
    const bool ok = converted == 1 && platform::BitmapHeader::read(dib.bits, dib.size, &header);
    if (ok) {
        // Header and colour table: below 16 bits the important count, else the used count,
        // else 2^bits entries; from 16 bits on the used count.
        uint64_t entries = header.clrUsed;
        if (header.bitCount < 16) {
            entries = header.clrImportant ? header.clrImportant
                      : header.clrUsed    ? header.clrUsed
                                          : (uint64_t{1} << header.bitCount);
        }
        const uint64_t keep = std::min<uint64_t>(
            {uint64_t{header.size} + 4 * entries, dib.size, streamFormat_.size()});
        std::copy(dib.bits, dib.bits + keep, streamFormat_.begin());
        streamFormatSize_ = static_cast<uint32_t>(keep);
    } else {
        recordError("getVideoInfo", tespvErrorError);
    }
    protocol::ReleasePicture(&picture);
    return ok ? 1 : 0;
}

}  // namespace tespview::engine
