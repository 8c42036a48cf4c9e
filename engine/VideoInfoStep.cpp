// Video-information step: the session's picture format, checked on one fetched picture.
#include <algorithm>

#include "engine/Messages.h"
#include "engine/SessionEngine.h"
#include "imaging/JpegToDib.h"
#include "protocol/ExtendedQueries.h"

namespace tespview::engine {

namespace {
// Largest stream format kept: a 40-byte header and 256 colour entries.
constexpr uint64_t kStreamFormatMax = 1064;
}  // namespace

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
        // A picture cut short fails this step only (below); no reply at all loses the server.
        const bool cut = cutShort(r, picture);
        protocol::ReleasePicture(&picture);
        int32_t expected = 0;
        if (!cut && stopFlag_.compare_exchange_strong(expected, 1)) {
            raiseStop();
            recordError("getVideoInfo", tespvErrorServer);
            sessionState_.store(SessionState::Closed);
            fetchPictures_.store(0);
            hasControl_.store(0);
            protocol::Abandon(&context_);
            stopVideoThread();
            stopNoticeThread();
            context_.connectionId.reset();
            postNotice(kNoticeAbort, 0);
        }
    }
    if (!picture.data || picture.length <= 0) {
        recordError("getVideoInfo", tespvErrorServer);
        protocol::ReleasePicture(&picture);
        return 0;
    }
    const bool expand = (aviOption_.load() & tespvAviOptionExpand640) != 0;
    bool formatKept = false;
    convertPicture(picture, expand, [&](const imaging::DibResult& dib) {
        platform::BitmapHeader header;
        if (!platform::BitmapHeader::read(dib.bits, dib.size, &header)) {
            return;
        }
        // Header and colour table: below 16 bits the important count, else the used count,
        // else 2^bits entries; from 16 bits on the used count.
        uint64_t entries = header.clrUsed;
        if (header.bitCount < 16) {
            entries = header.clrImportant ? header.clrImportant
                      : header.clrUsed    ? header.clrUsed
                                          : (uint64_t{1} << header.bitCount);
        }
        const uint64_t keep =
            std::min<uint64_t>({uint64_t{header.size} + 4 * entries, dib.size, kStreamFormatMax});
        streamFormat_.assign(dib.bits, dib.bits + keep);  // the buffer's lock is held here
        formatKept = true;
    });
    if (!formatKept) {
        recordError("getVideoInfo", tespvErrorError);
    }
    protocol::ReleasePicture(&picture);
    return formatKept ? 1 : 0;
}

}  // namespace tespview::engine
