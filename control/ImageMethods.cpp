// Image methods: the live picture and the panoramas as picture objects, JPEG bytes or bitmaps.
#include <cstring>
#include <memory>
#include <span>

#include "control/MethodGlue.h"
#include "imaging/JpegPicture.h"
#include "protocol/SessionCommands.h"

namespace tespview {

namespace {

// Views the picture's bytes without owning them, so the picture must outlive the span. Missing
// data or a length of zero or less gives an empty span; without that test a length of -1 would
// turn into a huge size_t.
std::span<const uint8_t> bytesOf(const protocol::PictureBuffer& p) {
    if (!p.data || p.length <= 0)
        return {};
    return {p.data.get(), static_cast<std::size_t>(p.length)};
}

// Tests the shared pointer before its fields, so an unset pointer counts as empty just like a
// picture without bytes.
bool isEmpty(const std::shared_ptr<const protocol::PictureBuffer>& p) {
    return !p || !p->data || p->length <= 0;
}

// A null buffer or a length of zero or less means the caller only asks how many bytes are needed.
bool isSizeQuery(const uint8_t* buffer, int32_t length) {
    return buffer == nullptr || length <= 0;
}

}  // namespace

// Finishes size queries and copies alike. realLength is written unchecked, so callers must rule
// out null first.
bool ControlSession::copyOut(std::string_view name, const uint8_t* bits, uint32_t size,
                             uint8_t* buffer, int32_t length, int32_t* realLength) {
    *realLength = static_cast<int32_t>(size);
    if (isSizeQuery(buffer, length))
        return true;
    // The needed size is already in *realLength here: 5000 bytes offered to a 4000-byte buffer
    // give false, tespvErrorSetting and a reported 5000, with nothing copied. The cast is sound
    // because isSizeQuery has taken out negative lengths.
    if (static_cast<uint32_t>(length) < size) {
        fail(name, tespvErrorSetting);
        return false;
    }
    std::memcpy(buffer, bits, size);
    return true;
}

// Returns null in two cases that *err tells apart: a closed session sets tespvErrorSessionClosed,
// while having no live picture yet leaves *err as the caller set it.
Picture ControlSession::liveImage(TespvError_t* err) {
    if (closed()) {
        *err = tespvErrorSessionClosed;
        return nullptr;
    }
    // The engine's picture is never changed once published: holding it is the private copy.
    const std::shared_ptr<const protocol::PictureBuffer> live = engine_.livePicture();
    if (isEmpty(live))
        return nullptr;
    return imaging::makePictureObject(bytesOf(*live));
}

Picture ControlSession::GetLiveImage() {
    reset();
    TespvError_t err = tespvErrorOK;
    Picture p = liveImage(&err);
    // A null picture with err still OK means nothing has arrived yet, and that is not recorded as
    // a failure.
    if (err != tespvErrorOK)
        fail("GetLiveImage", err);
    return p;
}

// Records the outcome through fail even when it is tespvErrorOK, unlike GetLiveImage, which calls
// it for errors only.
Picture ControlSession::GetLiveImageEx(int32_t* err) {
    fail("GetLiveImageEx", tespvErrorOK);
    TespvError_t e = tespvErrorOK;
    Picture p = liveImage(&e);
    fail("GetLiveImageEx", e);
    // The value handed out is read from control_ after the outcome is recorded, not taken from e.
    // Callers may pass null if they don't want it.
    if (err != nullptr)
        *err = control_.liveImageExError();
    return p;
}

// Meant for two calls, first for the size and then for the bytes. Without shared slots the query
// holds on to its picture in keptJpeg_, so the size it reported still fits at the copy.
bool ControlSession::GetLiveImageAsJpeg(uint8_t* buffer, int32_t length, int32_t* realLength) {
    static constexpr const char* kName = "GetLiveImageAsJpeg";
    if (!ready(kName, false))
        return false;
    const bool shared = engine_.sharedSlots();
    const std::shared_ptr<const protocol::PictureBuffer> live = engine_.livePicture();
    if (isEmpty(live))
        return false;
    if (realLength == nullptr) {
        fail(kName, tespvErrorSetting);
        return false;
    }
    *realLength = live->length;
    if (isSizeQuery(buffer, length)) {
        // The next copy delivers this very picture, whatever arrives meanwhile.
        if (!shared)
            keptJpeg_ = live;
        return true;
    }
    // Suppose a query reported 40000 bytes and a 45000-byte picture has arrived since: a
    // 40000-byte buffer still receives the first picture, and *realLength is set back to 40000.
    if (!shared && !isEmpty(keptJpeg_)) {
        // Leaving before the move keeps the picture held, so a further call with a larger buffer
        // can still collect it.
        if (length < keptJpeg_->length) {
            fail(kName, tespvErrorSetting);
            return false;
        }
        // The local pointer keeps the bytes alive during the copy while the member is given up, so
        // a held picture is delivered once and later copies use the live one.
        const std::shared_ptr<const protocol::PictureBuffer> taken = std::move(keptJpeg_);
        keptJpeg_.reset();
        std::memcpy(buffer, taken->data.get(), static_cast<std::size_t>(taken->length));
        *realLength = taken->length;
        return true;
    }
    return copyOut(kName, live->data.get(), static_cast<uint32_t>(live->length), buffer, length,
                   realLength);
}

// Works in the same two steps as the JPEG call, but holds the converted bitmap in keptDib_, which
// also spares the second conversion.
bool ControlSession::GetLiveImageAsDIB(uint8_t* buffer, int32_t length, int32_t* realLength) {
    static constexpr const char* kName = "GetLiveImageAsDIB";
    if (!ready(kName, false))
        return false;
    const bool shared = engine_.sharedSlots();
    const std::shared_ptr<const protocol::PictureBuffer> live = engine_.livePicture();
    if (isEmpty(live))
        return false;
    if (realLength == nullptr) {
        fail(kName, tespvErrorSetting);
        return false;
    }
    const bool query = isSizeQuery(buffer, length);
    auto deliver = [&](const uint8_t* bits, uint32_t size) {
        return copyOut(kName, bits, size, buffer, length, realLength);
    };
    if (!query && !shared && !keptDib_.empty()) {
        std::vector<uint8_t> kept;
        // Swapping empties keptDib_ before delivery, so the held bitmap is used up whatever
        // copyOut returns.
        kept.swap(keptDib_);
        return deliver(kept.data(), static_cast<uint32_t>(kept.size()));
    }
    bool ok = false;
    // A size query also runs the whole conversion, since the size comes from its result. Success
    // takes both a return of 1 from convert and a true from deliver, which is why ok starts as
    // false.
    if (convert(*live, false, [&](const imaging::DibResult& dib) {
            if (query && !shared)
                keptDib_.assign(dib.bits, dib.bits + dib.size);
            ok = deliver(dib.bits, dib.size);
        }) != 1)
        return false;
    return ok;
}

Picture ControlSession::GetPanoramaImage(int32_t camId) {
    static constexpr const char* kName = "GetPanoramaImage";
    reset();
    if (!ready(kName, false))
        return nullptr;
    // Camera ids count from 1 and index panoramas_ directly, so this range test also guards the
    // array access below.
    if (camId < 1 || camId > protocol::kCameraIds) {
        fail(kName, tespvErrorSetting);
        return nullptr;
    }
    protocol::PictureBuffer& slot = panoramas_[static_cast<std::size_t>(camId)];
    const int r = protocol::GetPanoramaImage(&engine_.context(), &slot, camId);
    if (r < 0) {
        failWith(kName, r);
        protocol::ReleasePicture(&slot);
        return nullptr;
    }
    if (slot.length <= 0) {
        fail(kName, tespvErrorError);
        return nullptr;
    }
    return imaging::makePictureObject(bytesOf(slot));
}

// Shared body of both panorama copies. Nothing is held between calls, so a size query and the copy
// after it each request the panorama again.
bool ControlSession::panoramaCopy(std::string_view name, int32_t camId, bool asDib, uint8_t* buffer,
                                  int32_t length, int32_t* realLength) {
    reset();
    if (!ready(name, false))
        return false;
    // Tested before the request, so bad arguments never reach the engine, and copyOut can rely on
    // realLength.
    if (realLength == nullptr || camId < 1 || camId > protocol::kCameraIds) {
        fail(name, tespvErrorSetting);
        return false;
    }
    protocol::PictureBuffer& slot = panoramas_[static_cast<std::size_t>(camId)];
    const int r = protocol::GetPanoramaImage(&engine_.context(), &slot, camId);
    if (r < 0) {
        failWith(name, r);
        protocol::ReleasePicture(&slot);
        return false;
    }
    if (slot.length <= 0) {
        fail(name, tespvErrorSetting);
        protocol::ReleasePicture(&slot);
        return false;
    }
    auto deliver = [&](const uint8_t* bits, uint32_t size) {
        return copyOut(name, bits, size, buffer, length, realLength);
    };
    if (!asDib)
        return deliver(slot.data.get(), static_cast<uint32_t>(slot.length));
    bool ok = false;
    if (convert(slot, false,
                [&](const imaging::DibResult& dib) { ok = deliver(dib.bits, dib.size); }) != 1)
        return false;
    return ok;
}

bool ControlSession::GetPanoramaImageAsJpeg(int32_t camId, uint8_t* buffer, int32_t length,
                                            int32_t* realLength) {
    return panoramaCopy("GetPanoramaImageAsJpeg", camId, false, buffer, length, realLength);
}

bool ControlSession::GetPanoramaImageAsDIB(int32_t camId, uint8_t* buffer, int32_t length,
                                           int32_t* realLength) {
    return panoramaCopy("GetPanoramaImageAsDIB", camId, true, buffer, length, realLength);
}

// Binds ids and names to the session methods. Each argument list fixes the positions its handler
// reads from Args.
void addImageMembers(ControlTable& t) {
    using namespace glue;
    using S = ControlSession;
    method(t, 0x1E, "GetLiveImage", VarType::Picture, {},
           [](S& s, Args&) { return Variant::fromPicture(s.GetLiveImage()); });
    method(t, 0x31, "GetLiveImageEx", VarType::Picture, {out32("err")}, [](S& s, Args& a) {
        int32_t err = 0;
        Picture p = s.GetLiveImageEx(&err);
        // The error goes back through the argument slot because the return value carries the
        // picture.
        setOut(a[0], Variant::fromInt32(err));
        return Variant::fromPicture(std::move(p));
    });
    using Live = bool (S::*)(uint8_t*, int32_t, int32_t*);
    // Both live copies have one signature, so a single helper registers them. The handler takes fn
    // by value, as it runs after this helper's parameter is gone.
    auto live = [&t](platform::DispId id, const char* name, Live fn) {
        method(t, id, name, VarType::Bool, {bytes("pBuffer"), i32("Length"), out32("pRealLength")},
               [fn](S& s, Args& a) {
                   return copyMethod(a, 0, [&](uint8_t* b, int32_t n, int32_t* real) {
                       return (s.*fn)(b, n, real);
                   });
               });
    };
    live(0x2D, "GetLiveImageAsJpeg", &S::GetLiveImageAsJpeg);
    live(0x2E, "GetLiveImageAsDIB", &S::GetLiveImageAsDIB);
    method(t, 0x32, "GetPanoramaImage", VarType::Picture, {i32("cam_id")},
           [](S& s, Args& a) { return Variant::fromPicture(s.GetPanoramaImage(a[0].asInt32())); });
    using Pano = bool (S::*)(int32_t, uint8_t*, int32_t, int32_t*);
    auto pano = [&t](platform::DispId id, const char* name, Pano fn) {
        method(t, id, name, VarType::Bool,
               {i32("cam_id"), bytes("buffer"), i32("buf_length"), out32("real_length")},
               [fn](S& s, Args& a) {
                   const int32_t cam = a[0].asInt32();
                   // The 1 is the position of the buffer argument, as cam_id comes first; the live
                   // methods pass 0.
                   return copyMethod(a, 1, [&](uint8_t* b, int32_t n, int32_t* real) {
                       return (s.*fn)(cam, b, n, real);
                   });
               });
    };
    pano(0x33, "GetPanoramaImageAsJpeg", &S::GetPanoramaImageAsJpeg);
    pano(0x34, "GetPanoramaImageAsDIB", &S::GetPanoramaImageAsDIB);
}

}  // namespace tespview
