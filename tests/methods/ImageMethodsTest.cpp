// Image methods through dispatch: the live picture and panoramas in their three forms.
#include <cstring>

#include "MethodFixture.h"
#include "imaging/JpegToDib.h"
#include "platform/PictureObject.h"

namespace tespview::test {
namespace {

class ImageMethods : public MethodTest {
  protected:
    // Starts the picture fetch and waits for `n` more picture events.
    void waitPictures(int n) {
        const int seen = log_->countId(kEventNoticePicture);
        ASSERT_TRUE(pumpUntil([&] { return log_->countId(kEventNoticePicture) >= seen + n; }));
    }
    void startPictures() {
        ASSERT_TRUE(callBool("StartPicture")) << errorCode();
        waitPictures(1);
    }
    // A copying call with a buffer of `size` bytes: its result, real length and bytes.
    struct Copy {
        bool ok = false;
        int32_t real = -1;
        std::vector<uint8_t> bytes;
    };
    Copy copy(const std::string& name, std::size_t size, std::vector<Arg> prefix = {}) {
        prefix.push_back(buffer(size));
        prefix.push_back(in(static_cast<int32_t>(size)));
        prefix.push_back(out());
        Result r = call(name, prefix);
        Copy c;
        c.ok = r.value.asBool();
        const Variant& real = r.outs[r.outs.size() - 1];
        c.real = real.type() == platform::VarType::Int32 ? real.asInt32() : -1;
        const Variant& b = r.outs[r.outs.size() - 3];
        if (b.type() == platform::VarType::Bytes)
            c.bytes = b.asBytes();
        return c;
    }
    void setPictureSize(int cam, int width, int height) {
        simulator::CameraState c = sim_.camera(cam);
        c.pictureWidth = width, c.pictureHeight = height;
        sim_.setCamera(cam, c);
    }
};

TEST_F(ImageMethods, NothingBeforeTheFirstPicture) {
    EXPECT_FALSE(copy("GetLiveImageAsJpeg", 0).ok);
    EXPECT_EQ(errorCode(), tespvErrorSessionClosed);
    Result ex = call("GetLiveImageEx", {out()});
    EXPECT_EQ(ex.outs[0].asInt32(), tespvErrorSessionClosed);
    open();
    EXPECT_FALSE(callBool("SelectCamera", {in(1)}));  // leaves 14 behind
    ASSERT_EQ(errorCode(), tespvErrorNoControlRight);
    Copy jpeg = copy("GetLiveImageAsJpeg", 0);
    EXPECT_FALSE(jpeg.ok);
    EXPECT_EQ(jpeg.real, -1);
    EXPECT_FALSE(copy("GetLiveImageAsDIB", 1000).ok);
    EXPECT_EQ(errorCode(), tespvErrorNoControlRight);  // unchanged by the live copies
    EXPECT_FALSE(call("GetLiveImage").value.asPicture());
    ex = call("GetLiveImageEx", {out()});
    EXPECT_EQ(ex.outs[0].asInt32(), tespvErrorOK);
    EXPECT_FALSE(ex.value.asPicture());
}

TEST_F(ImageMethods, SizeQueryKeepsThePictureItReported) {
    open();
    startPictures();
    Copy size = copy("GetLiveImageAsJpeg", 0);
    ASSERT_TRUE(size.ok);
    ASSERT_GT(size.real, 0);
    // Newer pictures are larger than the one whose size was reported.
    setPictureSize(1, 640, 480);
    const int seen = log_->count(Fired{kEventNoticePicture, {1, 640, 480}, {}});
    ASSERT_TRUE(pumpUntil([&] {
        return log_->count(Fired{kEventNoticePicture, {1, 640, 480}, {}}) > seen;
    }));
    const auto exact = static_cast<std::size_t>(size.real);
    Copy shortBy1 = copy("GetLiveImageAsJpeg", exact - 1);
    EXPECT_FALSE(shortBy1.ok);
    EXPECT_EQ(errorCode(), tespvErrorSetting);
    Copy kept = copy("GetLiveImageAsJpeg", exact);
    ASSERT_TRUE(kept.ok);
    EXPECT_EQ(kept.real, size.real);
    ASSERT_EQ(kept.bytes.size(), exact);
    EXPECT_EQ(kept.bytes[0], 0xFF);
    EXPECT_EQ(kept.bytes[1], 0xD8);
    // The kept copy is gone: the newest, larger picture does not fit.
    Copy newest = copy("GetLiveImageAsJpeg", exact);
    EXPECT_FALSE(newest.ok);
    EXPECT_GT(newest.real, size.real);
    Copy big = copy("GetLiveImageAsJpeg", 1 << 20);
    EXPECT_TRUE(big.ok);
    EXPECT_EQ(static_cast<int32_t>(big.bytes.size()), big.real);
}

TEST_F(ImageMethods, BitmapIsTheDecodersOutputForTheSamePicture) {
    open();
    startPictures();
    ASSERT_TRUE(callBool("StopPicture"));  // slot 0 keeps its last picture
    // A fetch under way when the fetching stopped may still land. Every picture differs from
    // the one before it, so the same JPEG before and after the other calls shows they all
    // read one picture.
    Copy jpeg, size, dib;
    std::shared_ptr<platform::PictureObject> p;
    bool stable = false;
    for (int attempt = 0; attempt < 20 && !stable; attempt++) {
        jpeg = copy("GetLiveImageAsJpeg", 1 << 20);
        ASSERT_TRUE(jpeg.ok);
        size = copy("GetLiveImageAsDIB", 0);
        ASSERT_TRUE(size.ok);
        dib = copy("GetLiveImageAsDIB", static_cast<std::size_t>(size.real));
        ASSERT_TRUE(dib.ok);
        p = call("GetLiveImage").value.asPicture();
        ASSERT_TRUE(p);
        stable = copy("GetLiveImageAsJpeg", 1 << 20).bytes == jpeg.bytes;
        loop_.pump(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(stable);
    EXPECT_EQ(size.real, 40 + 320 * 3 * 240);
    imaging::DibBuffer buffer;
    imaging::DibResult reference;
    ASSERT_EQ(imaging::jpegToDib(jpeg.bytes, 0, &reference, false, buffer), 1);
    ASSERT_EQ(dib.bytes.size(), reference.size);
    EXPECT_EQ(std::memcmp(dib.bytes.data(), reference.bits, reference.size), 0);
    EXPECT_EQ(p->width(), 320);
    EXPECT_EQ(p->height(), 240);
    EXPECT_EQ(p->jpegBytes(), jpeg.bytes);
}

TEST_F(ImageMethods, UndecodablePictureIsRefusedWithMinusOne) {
    set("imageSizeCheck", Variant::fromBool(false));
    sim_.addFault(simulator::Fault::badJpeg(simulator::JpegDamage::NotJpeg));
    sim_.addFault(simulator::Fault::badJpeg(simulator::JpegDamage::NotJpeg));
    open();
    // The first picture of StartPicture's format check fails to convert.
    EXPECT_FALSE(callBool("StartPicture"));
    EXPECT_EQ(errorCode(), tespvErrorError);
}

TEST_F(ImageMethods, PanoramasInThreeForms) {
    open();
    sim_.clearRequests();
    for (int cam : {0, 9}) {
        EXPECT_FALSE(call("GetPanoramaImage", {in(cam)}).value.asPicture());
        EXPECT_EQ(errorCode(), tespvErrorSetting);
        EXPECT_FALSE(copy("GetPanoramaImageAsJpeg", 0, {in(cam)}).ok);
        EXPECT_EQ(errorCode(), tespvErrorSetting);
    }
    EXPECT_EQ(requestsOf("GetPanoramaImage"), 0);

    std::shared_ptr<platform::PictureObject> p =
        call("GetPanoramaImage", {in(1)}).value.asPicture();
    ASSERT_TRUE(p) << errorCode();
    EXPECT_GT(p->width(), 0);
    Copy size = copy("GetPanoramaImageAsJpeg", 0, {in(1)});
    ASSERT_TRUE(size.ok) << errorCode();
    // Unchanged panoramas come back as 304; the slot's picture is delivered again.
    Copy again = copy("GetPanoramaImageAsJpeg", static_cast<std::size_t>(size.real), {in(1)});
    ASSERT_TRUE(again.ok) << errorCode();
    EXPECT_EQ(again.bytes, p->jpegBytes());
    Copy dib = copy("GetPanoramaImageAsDIB", 4 << 20, {in(1)});
    ASSERT_TRUE(dib.ok) << errorCode();
    EXPECT_EQ(dib.real, static_cast<int32_t>(40 + ((p->width() * 3 + 3) / 4 * 4) * p->height()));
    Copy tooShort = copy("GetPanoramaImageAsDIB", 100, {in(1)});
    EXPECT_FALSE(tooShort.ok);
    EXPECT_EQ(errorCode(), tespvErrorSetting);

    simulator::Fault text = simulator::Fault::replaceBody("panorama=none\r\n", "GetPanoramaImage");
    text.contentType = "text/plain";
    sim_.addFault(text);
    sim_.updatePanorama(1);
    EXPECT_FALSE(copy("GetPanoramaImageAsJpeg", 1 << 20, {in(1)}).ok);
    EXPECT_EQ(errorCode(), tespvErrorConnect);
    sim_.addFault(simulator::Fault::result(302, "GetPanoramaImage"));
    EXPECT_FALSE(call("GetPanoramaImage", {in(2)}).value.asPicture());
    EXPECT_EQ(errorCode(), tespvErrorSetting);
}

TEST_F(ImageMethods, SharedSlotModeReadsTheNewestPicture) {
    set("mode", Variant::fromUInt32(0x80000000u));
    open();
    startPictures();
    Copy size = copy("GetLiveImageAsJpeg", 0);
    ASSERT_TRUE(size.ok);
    setPictureSize(1, 640, 480);
    const int seen = log_->count(Fired{kEventNoticePicture, {1, 640, 480}, {}});
    ASSERT_TRUE(pumpUntil([&] {
        return log_->count(Fired{kEventNoticePicture, {1, 640, 480}, {}}) > seen;
    }));
    // No copy was kept: the newest picture is measured against the buffer.
    Copy c = copy("GetLiveImageAsJpeg", static_cast<std::size_t>(size.real));
    EXPECT_FALSE(c.ok);
    EXPECT_GT(c.real, size.real);
    Copy dib = copy("GetLiveImageAsDIB", 2 << 20);
    ASSERT_TRUE(dib.ok);
    EXPECT_EQ(dib.real, 40 + 640 * 3 * 480);
}

// The container copying pictures while the video loop replaces them as fast as it can, with the
// picture lock and with bit 31 of mode; every copy is a whole picture.
TEST_F(ImageMethods, CopiesRaceTheVideoLoop) {
    for (uint32_t mode : {0u, 0x80000000u}) {
        set("mode", Variant::fromUInt32(mode));
        set("maxFrameRate", Variant::fromInt32(0));
        open();
        startPictures();
        for (int i = 0; i < 60; i++) {
            Copy jpeg = copy("GetLiveImageAsJpeg", 1 << 20);
            ASSERT_TRUE(jpeg.ok) << mode;
            ASSERT_GE(jpeg.bytes.size(), 4u);
            EXPECT_EQ(jpeg.bytes[jpeg.bytes.size() - 2], 0xFF);
            EXPECT_EQ(jpeg.bytes.back(), 0xD9);
            Copy dib = copy("GetLiveImageAsDIB", 1 << 20);
            ASSERT_TRUE(dib.ok) << mode;
            EXPECT_EQ(dib.real, 40 + 320 * 3 * 240);
            loop_.pump(std::chrono::milliseconds(0));
        }
        ASSERT_TRUE(callBool("CloseSession"));
    }
}

}  // namespace
}  // namespace tespview::test
