// Image methods: the live picture and the panoramas as picture objects, JPEG bytes or bitmaps.
#include <cstring>
#include <mutex>
#include <span>

#include "control/MethodGlue.h"
#include "imaging/JpegPicture.h"
#include "protocol/SessionCommands.h"

namespace tespview {

namespace {

std::span<const uint8_t> bytesOf(const protocol::PictureBuffer& p) {
    if (!p.data || p.length <= 0)
        return {};
    return {p.data.get(), static_cast<std::size_t>(p.length)};
}

// A private copy of a picture with its own bytes.
protocol::PictureBuffer copyOf(const protocol::PictureBuffer& p) {
    protocol::PictureBuffer c;
    if (p.data && p.length > 0) {
        c.data = std::make_unique<uint8_t[]>(static_cast<std::size_t>(p.length));
        std::memcpy(c.data.get(), p.data.get(), static_cast<std::size_t>(p.length));
        c.length = p.length;
    }
    c.channel = p.channel;
    c.extra = p.extra;
    return c;
}

// Slot 0 is read under the picture lock in both modes: with bit 31 of mode the kept copies go
// unused, but the video loop still replaces slot 0 under the same lock.
std::unique_lock<platform::CriticalSection> slotLock(engine::SessionEngine& e) {
    return std::unique_lock<platform::CriticalSection>(e.pictureLock());
}

bool isSizeQuery(const uint8_t* buffer, int32_t length) {
    return buffer == nullptr || length <= 0;
}

constexpr std::size_t kKeptJpegSlot = 9;

}  // namespace

Picture ControlSession::liveImage(TespvError_t* err) {
    if (closed()) {
        *err = tespvErrorSessionClosed;
        return nullptr;
    }
    protocol::PictureBuffer copy;
    {
        auto g = slotLock(engine_);
        copy = copyOf(engine_.pictureSlots()[0]);
    }
    if (copy.length <= 0)
        return nullptr;
    return imaging::makePictureObject(bytesOf(copy));
}

Picture ControlSession::GetLiveImage() {
    reset();
    TespvError_t err = tespvErrorOK;
    Picture p = liveImage(&err);
    if (err != tespvErrorOK)
        fail("GetLiveImage", err);
    return p;
}

Picture ControlSession::GetLiveImageEx(int32_t* err) {
    fail("GetLiveImageEx", tespvErrorOK);
    TespvError_t e = tespvErrorOK;
    Picture p = liveImage(&e);
    fail("GetLiveImageEx", e);
    if (err != nullptr)
        *err = control_.liveImageExError();
    return p;
}

bool ControlSession::GetLiveImageAsJpeg(uint8_t* buffer, int32_t length, int32_t* realLength) {
    static constexpr const char* kName = "GetLiveImageAsJpeg";
    if (!ready(kName, false))
        return false;
    const bool shared = engine_.sharedSlots();
    auto g = slotLock(engine_);
    auto& slots = engine_.pictureSlots();
    const protocol::PictureBuffer& live = slots[0];
    if (!live.data || live.length <= 0)
        return false;
    if (realLength == nullptr) {
        fail(kName, tespvErrorSetting);
        return false;
    }
    *realLength = live.length;
    if (isSizeQuery(buffer, length)) {
        if (!shared) {
            // The next copy delivers this very picture, whatever arrives meanwhile.
            protocol::ReleasePicture(&slots[kKeptJpegSlot]);
            slots[kKeptJpegSlot] = copyOf(live);
        }
        return true;
    }
    protocol::PictureBuffer& kept = slots[kKeptJpegSlot];
    if (!shared && kept.data && kept.length > 0) {
        if (length < kept.length) {
            fail(kName, tespvErrorSetting);
            return false;
        }
        protocol::PictureBuffer taken = std::move(kept);
        protocol::ReleasePicture(&kept);
        g.unlock();
        std::memcpy(buffer, taken.data.get(), static_cast<std::size_t>(taken.length));
        *realLength = taken.length;
        return true;
    }
    if (length < live.length) {
        fail(kName, tespvErrorSetting);
        return false;
    }
    std::memcpy(buffer, live.data.get(), static_cast<std::size_t>(live.length));
    return true;
}

bool ControlSession::GetLiveImageAsDIB(uint8_t* buffer, int32_t length, int32_t* realLength) {
    static constexpr const char* kName = "GetLiveImageAsDIB";
    if (!ready(kName, false))
        return false;
    const bool shared = engine_.sharedSlots();
    protocol::PictureBuffer copy;
    {
        auto g = slotLock(engine_);
        copy = copyOf(engine_.pictureSlots()[0]);
    }
    if (copy.length <= 0)
        return false;
    if (realLength == nullptr) {
        fail(kName, tespvErrorSetting);
        return false;
    }
    const bool query = isSizeQuery(buffer, length);
    std::lock_guard<std::mutex> d(dibMutex_);
    std::vector<uint8_t> kept;
    const uint8_t* bits;
    uint32_t size;
    imaging::DibResult dib;
    if (!query && !shared && !keptDib_.empty()) {
        kept.swap(keptDib_);
        bits = kept.data();
        size = static_cast<uint32_t>(kept.size());
    } else {
        if (convertLocked(copy, false, &dib) != 1)
            return false;
        bits = dib.bits;
        size = dib.size;
        if (query && !shared)
            keptDib_.assign(bits, bits + size);
    }
    *realLength = static_cast<int32_t>(size);
    if (query)
        return true;
    if (static_cast<uint32_t>(length) < size) {
        fail(kName, tespvErrorSetting);
        return false;
    }
    std::memcpy(buffer, bits, size);
    return true;
}

Picture ControlSession::GetPanoramaImage(int32_t camId) {
    static constexpr const char* kName = "GetPanoramaImage";
    reset();
    if (!ready(kName, false))
        return nullptr;
    if (camId < 1 || camId > protocol::kCameraIds) {
        fail(kName, tespvErrorSetting);
        return nullptr;
    }
    protocol::PictureBuffer& slot = engine_.pictureSlots()[static_cast<std::size_t>(camId)];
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

bool ControlSession::panoramaCopy(std::string_view name, int32_t camId, bool asDib, uint8_t* buffer,
                                  int32_t length, int32_t* realLength) {
    reset();
    if (!ready(name, false))
        return false;
    if (realLength == nullptr || camId < 1 || camId > protocol::kCameraIds) {
        fail(name, tespvErrorSetting);
        return false;
    }
    protocol::PictureBuffer& slot = engine_.pictureSlots()[static_cast<std::size_t>(camId)];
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
    std::lock_guard<std::mutex> d(dibMutex_);
    imaging::DibResult dib;
    const uint8_t* bits = slot.data.get();
    uint32_t size = static_cast<uint32_t>(slot.length);
    if (asDib) {
        if (convertLocked(slot, false, &dib) != 1)
            return false;
        bits = dib.bits;
        size = dib.size;
    }
    *realLength = static_cast<int32_t>(size);
    if (isSizeQuery(buffer, length))
        return true;
    if (static_cast<uint32_t>(length) < size) {
        fail(name, tespvErrorSetting);
        return false;
    }
    std::memcpy(buffer, bits, size);
    return true;
}

bool ControlSession::GetPanoramaImageAsJpeg(int32_t camId, uint8_t* buffer, int32_t length,
                                            int32_t* realLength) {
    return panoramaCopy("GetPanoramaImageAsJpeg", camId, false, buffer, length, realLength);
}

bool ControlSession::GetPanoramaImageAsDIB(int32_t camId, uint8_t* buffer, int32_t length,
                                           int32_t* realLength) {
    return panoramaCopy("GetPanoramaImageAsDIB", camId, true, buffer, length, realLength);
}

void addImageMembers(ControlTable& t) {
    using namespace glue;
    using S = ControlSession;
    method(t, 0x1E, "GetLiveImage", VarType::Picture, {},
           [](S& s, Args&) { return Variant::fromPicture(s.GetLiveImage()); });
    method(t, 0x31, "GetLiveImageEx", VarType::Picture, {out32("err")}, [](S& s, Args& a) {
        int32_t err = 0;
        Picture p = s.GetLiveImageEx(&err);
        setOut(a[0], Variant::fromInt32(err));
        return Variant::fromPicture(std::move(p));
    });
    using Live = bool (S::*)(uint8_t*, int32_t, int32_t*);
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
                   return copyMethod(a, 1, [&](uint8_t* b, int32_t n, int32_t* real) {
                       return (s.*fn)(cam, b, n, real);
                   });
               });
    };
    pano(0x33, "GetPanoramaImageAsJpeg", &S::GetPanoramaImageAsJpeg);
    pano(0x34, "GetPanoramaImageAsDIB", &S::GetPanoramaImageAsDIB);
}

}  // namespace tespview
