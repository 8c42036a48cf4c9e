// The control's C++ face over the module, as a consumer uses it: a real session on the
// simulator, values and out-arguments, events by name and typed, the pump, and every error.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tespview/Control.h"
#include "tespview/Simulator.h"

namespace {

using namespace std::chrono_literals;
using tespview::Control;
using tespview::Error;
using tespview::Value;

// Drives the control through its C++ wrapper against a simulator that the fixture starts afresh
// for each test. Requests go in through call, get and set, and results come back as Values or
// out-arguments. Session and picture news come as events, which the tests collect with waitFor,
// handlers or a typed sink while they pump messages. A control belongs to the thread that made it,
// so the tests that use a second thread expect refusals there.
constexpr auto kWait = 10s;  // generous: the machine may be loaded

// What a typed sink saw.
struct Recorder : tespview::ControlEvents {
    std::vector<int32_t> sessions;
    int pictures = 0;
    int16_t width = 0, height = 0;
    void NoticeSession(tespview::TespvNoticeSession_t id, int32_t) override {
        sessions.push_back(id);
    }
    // Keeps only the size of the latest picture, which the session test compares with the images
    // it fetches.
    void NoticePicture(int32_t, int16_t w, int16_t h) override {
        pictures++;
        width = w, height = h;
    }
};

class ControlFace : public ::testing::Test {
  protected:
    void SetUp() override {
        tespview::simulator::SimulatorOptions o;
        o.cameras = 2;
        o.noticeSecondMs = 20;
        sim = std::make_unique<tespview::simulator::Simulator>(o);
        // A fatal failure in SetUp keeps the test body from running, so tests can rely on a
        // started simulator.
        ASSERT_EQ(sim->start(), 0);
    }
    // Sets the connection properties and opens a session; true once NoticeSession(10) came.
    bool open(Control& c) {
        c.set("host", "127.0.0.1");
        c.set("port", sim->port());
        // A true result only means that the open has started; whether it succeeded comes later
        // with the event.
        if (!c.call("OpenSession").toBool())
            return false;
        std::vector<Value> args;
        // The && guards the access: args is read only after an event was found, as at(0) would
        // throw on an empty vector.
        return c.waitFor("NoticeSession", kWait, &args) &&
               args.at(0).toInt() == tespview::tespvNoticeSessionOpen;
    }
    // Outlives the controls, which are locals of the test bodies, so a session still open at the
    // end of a test has its server until the control is released.
    std::unique_ptr<tespview::simulator::Simulator> sim;
};

TEST_F(ControlFace, SessionPicturesAndCloseThroughTheModule) {
    Control c;
    auto typed = std::make_shared<Recorder>();
    c.connect(typed);
    int named = 0;
    // Event names are matched without regard to case: this handler must also be called for
    // NoticePicture.
    c.on("noticepicture", [&](const std::vector<Value>& a) {
        named++;
        EXPECT_EQ(a.size(), 3u);
    });
    ASSERT_TRUE(open(c));
    EXPECT_EQ(c.get("sessionStatus").toInt(), tespview::tespvSessionOpen);
    EXPECT_FALSE(c.get("connectionId").textOr("").empty());

    c.set("maxFrameRate", int16_t{10});
    ASSERT_TRUE(c.call("StartPicture").toBool());
    ASSERT_TRUE(c.waitFor("NoticePicture", kWait));
    // At least one, not exactly one, since further pictures may arrive while pumping.
    EXPECT_GE(named, 1);
    EXPECT_GE(typed->pictures, 1);

    const std::vector<uint8_t> jpeg = c.liveJpeg();
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    const std::vector<uint8_t> dib = c.liveBitmap();
    // A bitmap starts with a 40-byte info header, which holds the width at offset 4 and the height
    // at offset 8; the size must be checked before these are copied out.
    ASSERT_GE(dib.size(), 40u);
    int32_t w = 0, h = 0;
    std::memcpy(&w, dib.data() + 4, 4);
    std::memcpy(&h, dib.data() + 8, 4);
    EXPECT_EQ(w, typed->width);
    // A negative height marks rows stored from the top down, so only the magnitude counts: -240
    // and 240 both match a picture 240 high.
    EXPECT_EQ(h < 0 ? -h : h, typed->height);

    const Value picture = c.call("GetLiveImage");
    ASSERT_EQ(picture.kind(), Value::Kind::Picture);
    ASSERT_TRUE(picture.picture());
    EXPECT_EQ(picture.picture().width(), typed->width);
    char path[] = "/tmp/tespview-face-XXXXXX.bmp";
    // The 4 is the length of the ".bmp" suffix, which must stay behind the replaced X characters.
    // The call also creates the file; its descriptor is closed because save() works by path.
    const int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(picture.picture().save(path));
    FILE* f = std::fopen(path, "rb");
    ASSERT_NE(f, nullptr);
    char magic[2] = {};
    EXPECT_EQ(std::fread(magic, 1, 2, f), 2u);
    std::fclose(f);
    std::remove(path);
    // The length is passed because magic has no terminating zero.
    EXPECT_EQ(std::string(magic, 2), "BM");

    ASSERT_TRUE(c.call("CloseSession").toBool());
    // The check for empty comes first, since back() on an empty vector is undefined.
    ASSERT_TRUE(tespview::pumpUntil(
        [&] { return !typed->sessions.empty() && typed->sessions.back() == 14; }, kWait));
    // The open notice must still be the first one recorded, ahead of those from the close.
    EXPECT_EQ(typed->sessions.front(), tespview::tespvNoticeSessionOpen);
    EXPECT_EQ(c.get("sessionStatus").toInt(), tespview::tespvSessionClose);
}

TEST_F(ControlFace, WaitForFindsAnEventFiredInsideTheCallOnce) {
    Control c;
    // open() already took the open notice with its own waitFor, so the next one to find is that of
    // the close.
    ASSERT_TRUE(open(c));
    ASSERT_TRUE(c.call("CloseSession").toBool());
    std::vector<Value> args;
    ASSERT_TRUE(c.waitFor("NoticeSession", 0ms, &args));  // no pumping needed: it came already
    EXPECT_EQ(args.at(0).toInt(), tespview::tespvNoticeSessionClose);
    EXPECT_FALSE(c.waitFor("NoticeSession", 50ms));  // taken: a wait finds each event once
}

TEST_F(ControlFace, OutArgumentsComeBackInTheirValues) {
    // Starts from the camera's present state so that the fields not named here keep their values.
    tespview::simulator::CameraState cam = sim->camera(1);
    cam.pan = 1234, cam.tilt = -567, cam.zoom = 2000, cam.name = "Gate";
    sim->setCamera(1, cam);
    Control c;
    ASSERT_TRUE(open(c));

    Value pan, tilt, zoom, backLight;
    // Each out() marks a Value that the call fills in, while the plain 1 is only passed in. The
    // back light has its place in the argument list, though its value is not checked.
    ASSERT_TRUE(
        c.call("GetCameraPos", {1, out(pan), out(tilt), out(zoom), out(backLight)}).toBool());
    EXPECT_EQ(pan.toInt(), 1234);
    EXPECT_EQ(tilt.toInt(), -567);
    EXPECT_EQ(zoom.toInt(), 2000);

    Value name;
    ASSERT_TRUE(c.call("GetCameraName", {1, 0, out(name)}).toBool()) << c.errorText();
    EXPECT_EQ(name.textOr("?"), "Gate");

    // A buffer out-argument: a size query first, then a buffer of that size.
    Value buffer = Value::buffer(0), real = 0;
    ASSERT_TRUE(c.call("GetPanoramaImageAsJpeg", {1, out(buffer), 0, out(real)}).toBool());
    // A size of zero or less must stop the test here, before it is cast to an unsigned size for
    // the buffer.
    ASSERT_GT(real.toInt(), 0);
    buffer = Value::buffer(static_cast<std::size_t>(real.toInt()) + 100);
    // The capacity argument is computed before the call writes to real, so it still uses the size
    // from the query.
    ASSERT_TRUE(
        c.call("GetPanoramaImageAsJpeg", {1, out(buffer), real.toInt() + 100, out(real)}).toBool());
    // The buffer comes back cut to the bytes written: with a picture of 5000 bytes, the 5100
    // offered shrink to 5000.
    ASSERT_EQ(buffer.bytes().size(), static_cast<std::size_t>(real.toInt()));
    EXPECT_EQ(buffer.bytes()[0], 0xFF);
    EXPECT_EQ(buffer.bytes()[1], 0xD8);
    c.call("CloseSession");
}

TEST_F(ControlFace, CallsThatCannotReachTheControlThrow) {
    Control c;
    struct Case {
        const char* what;
        std::function<void()> call;
        uint32_t status;
    };
    // Each lambda runs only when the loop calls it, inside the try block. In the last row the
    // property is read successfully, and it is the conversion of its text to a number that throws.
    const Case cases[] = {
        {"unknown property", [&] { c.get("hostname"); }, TV_DISP_E_UNKNOWNNAME},
        {"unknown method", [&] { c.call("OpenSesame"); }, TV_DISP_E_UNKNOWNNAME},
        {"read-only property", [&] { c.set("sessionStatus", 10); }, TV_DISP_E_SETNOTSUPPORTED},
        {"too few arguments", [&] { c.call("SelectCamera"); }, TV_DISP_E_BADPARAMCOUNT},
        {"text for a number", [&] { c.set("port", "eighty"); }, TV_DISP_E_TYPEMISMATCH},
        {"unknown event", [&] { c.on("NoticeTea", [](const std::vector<Value>&) {}); },
         TV_DISP_E_UNKNOWNNAME},
        {"value of another kind", [&] { c.get("host").toInt(); }, TV_DISP_E_TYPEMISMATCH},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        try {
            k.call();
            // Reached only when the call returned normally; otherwise the exception skips it.
            ADD_FAILURE() << "no exception";
        } catch (const Error& e) {
            EXPECT_EQ(e.status(), k.status) << e.what();
            EXPECT_NE(std::strstr(e.what(), "tespview: "), nullptr);
        }
    }
    try {
        c.get("hostname");
    } catch (const Error& e) {
        // The message must quote the unknown name, so that the caller can see which one was wrong.
        EXPECT_NE(std::string(e.what()).find("\"hostname\""), std::string::npos) << e.what();
    }
}

TEST_F(ControlFace, AMethodThatFailsReturnsItsResultAndSaysWhy) {
    Control c;
    // The call reaches the control and fails there, so it returns false instead of throwing, and
    // the reason is read from errorCode and errorText.
    EXPECT_FALSE(c.call("SelectCamera", {1}).toBool());
    EXPECT_EQ(c.errorCode(), tespview::tespvErrorSessionClosed);
    EXPECT_FALSE(c.errorText().empty());
    EXPECT_TRUE(c.liveJpeg().empty());  // no session, no picture

    // An open without a host starts, then fails on its thread: the event says so.
    c.set("host", "");
    ASSERT_TRUE(c.call("OpenSession").toBool());
    std::vector<Value> args;
    ASSERT_TRUE(c.waitFor("NoticeSession", kWait, &args));
    EXPECT_EQ(args.at(0).toInt(), tespview::tespvNoticeSessionFail);
    // The reason for the failed open can still be read after its event was delivered.
    EXPECT_EQ(c.errorCode(), tespview::tespvErrorInvalidHost);
}

TEST_F(ControlFace, CallsFromAnotherThreadAreRefused) {
    Control c;
    uint32_t status = 0;
    std::thread([&] {
        // The exception must be caught inside the thread, as one that escapes a thread function
        // ends the program.
        try {
            c.get("host");
        } catch (const Error& e) {
            status = e.status();
        }
    }).join();
    // Reading status here is sound because join() has already waited for the thread that writes
    // it.
    EXPECT_EQ(status, TV_E_WRONGTHREAD);
}

TEST_F(ControlFace, TheLastReleaseFromAnotherThreadLeavesTheControlToItsOwner) {
    Control c;
    c.set("maxFrameRate", int16_t{7});  // a persistent property
    ASSERT_TRUE(c.isModified());
    TvDispatch* d = c.dispatch();
    // One reference belongs to c and one is added here, which makes 2.
    ASSERT_EQ(d->vtbl->AddRef(d), 2u);
    uint32_t first = 0, last = 0, named = 0;
    // Starting at -1 lets the later check for 0 prove that IsModified really answered.
    int32_t modified = -1, id = 0;
    std::thread([&] {
        first = d->vtbl->Release(d);
        // The first release took the count from 2 to 1. This one would take it to 0, but the count
        // stays at 1, because c still needs its reference.
        last = d->vtbl->Release(d);  // the last one: kept for the owner
        modified = d->vtbl->IsModified(d);
        named = d->vtbl->GetIDOfName(d, "maxFrameRate", &id);
    }).join();
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(last, 1u);
    // The owner saw the control as modified above, yet the other thread is told 0.
    EXPECT_EQ(modified, 0);
    EXPECT_EQ(named, TV_E_WRONGTHREAD);
    EXPECT_EQ(c.get("maxFrameRate").toInt(), 7);  // alive for its owner
}  // released here, on its own thread

TEST_F(ControlFace, HandlersCanBeRemovedAndTheirExceptionsReachThePump) {
    Control c;
    int counted = 0, closes = 0;
    // The number that on() returns is what off() needs to remove this handler again.
    const uint32_t counting = c.on("NoticeSession", [&](const std::vector<Value>&) { counted++; });
    const uint32_t throwing = c.on("NoticeSession", [](const std::vector<Value>&) {
        throw std::runtime_error("handler failed");
    });
    c.set("host", "127.0.0.1");
    c.set("port", sim->port());
    ASSERT_TRUE(c.call("OpenSession").toBool());
    // The exception leaves the pump inside waitFor, which drops its own handler on the way:
    // a later event must not write into the freed vector.
    auto args = std::make_unique<std::vector<Value>>();
    try {
        c.waitFor("NoticeSession", kWait, args.get());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "handler failed");
    }
    args.reset();
    EXPECT_EQ(counted, 1);  // handlers connected before the throwing one ran
    EXPECT_TRUE(c.off(throwing));
    // A second removal of the same handler reports false and does no harm.
    EXPECT_FALSE(c.off(throwing));
    EXPECT_TRUE(c.off(counting));
    c.on("NoticeSession", [&](const std::vector<Value>&) { closes++; });
    c.call("CloseSession");
    ASSERT_TRUE(tespview::pumpUntil([&] { return closes > 0; }, kWait));
    // Checked only after the new handler has seen the close, so the event was delivered and the
    // removed handler did not run.
    EXPECT_EQ(counted, 1);
}

TEST_F(ControlFace, MessageDescriptorWakesAHostLoop) {
    Control c;
    int sessions = 0;
    c.on("NoticeSession", [&](const std::vector<Value>&) { sessions++; });
    const int fd = tespview::messageFd();
    ASSERT_GE(fd, 0);
    c.set("host", "127.0.0.1");
    c.set("port", sim->port());
    ASSERT_TRUE(c.call("OpenSession").toBool());
    // The loop a host of its own would run: wait on the descriptor, then pump what is pending.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (sessions == 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Poll returns 0 on timeout and -1 on an interruption; in both cases the loop just tries
        // again until the deadline.
        if (poll(&p, 1, 1000) > 0)
            tespview::pumpMessages();
    }
    EXPECT_EQ(sessions, 1);
    c.call("CloseSession");
}

TEST_F(ControlFace, AMovedControlKeepsItsEvents) {
    Control first;
    int sessions = 0;
    first.on("NoticeSession", [&](const std::vector<Value>&) { sessions++; });
    Control c(std::move(first));
    // The moved-from control holds no dispatch pointer, and using it throws an Error instead of
    // following a null pointer.
    EXPECT_EQ(first.dispatch(), nullptr);
    EXPECT_THROW(first.get("host"), Error);
    ASSERT_TRUE(open(c));
    // The handler was connected through first, but it must run for the session opened through c.
    EXPECT_EQ(sessions, 1);
    EXPECT_NE(c.typeInfo().find("dispinterface _DTespSDKViewEvents"), std::string::npos);
    c = Control();  // the old one closes its session on release
    EXPECT_TRUE(sim->waitForRequests(1, 1000));
    // This reads the new control, which has never opened a session.
    EXPECT_EQ(c.get("sessionStatus").toInt(), tespview::tespvSessionClose);
}

}  // namespace
