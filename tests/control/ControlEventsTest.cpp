/*
 * Fires events on a control that has a typed listener and a dispatch listener connected, and
 * compares what each one recorded as lines of text. The typed listener receives C++ arguments
 * through virtual methods, while the dispatch listener receives an id and a span of variants and
 * finds the name in the event description. A second test checks the text descriptions of the
 * control's interface, its events and the type library that contains both.
 */
#include <gtest/gtest.h>

#include "control/CPLCtrlCtrl.h"
#include "control/ControlDispatch.h"

using namespace tespview;
using platform::Variant;

namespace {
// Records a call only for the four events overridden here; other firings end in the base class and
// leave no line. A missing path is written as null, without quotes.
struct TypedSink : ControlEventSink {
    std::vector<std::string> seen;
    void NoticeSession(int32_t e, int32_t i) override {
        seen.push_back("NoticeSession(" + std::to_string(e) + ", " + std::to_string(i) + ")");
    }
    void NoticeIO(int32_t e, int16_t i, int16_t m) override {
        seen.push_back("NoticeIO(" + std::to_string(e) + ", " + std::to_string(i) + ", " +
                       std::to_string(m) + ")");
    }
    void NoticeAviFinished(int16_t code, const std::optional<std::string>& path) override {
        seen.push_back("NoticeAviFinished(" + std::to_string(code) + ", " + path.value_or("null") +
                       ")");
    }
    void NoticeHttpBuffer() override { seen.push_back("NoticeHttpBuffer()"); }
};

// Turns an id back into a name through controlEventsInfo(), so an event must be described there
// before it can be fired at this sink.
struct DispatchSink : platform::EventSink {
    std::vector<std::string> seen;
    void onEvent(platform::DispId id, std::span<const Variant> args) override {
        std::string line = controlEventsInfo().find(id)->name + "(";
        // The separator goes before each argument but the first, so no arguments give
        // "NoticeHttpBuffer()" and two give "NoticeIO21(32, 256)".
        for (std::size_t i = 0; i < args.size(); i++) {
            line += (i ? ", " : "") + args[i].describe();
        }
        seen.push_back(line + ")");
    }
};
}  // namespace

TEST(ControlEvents, TypedAndDispatchSinksSeeEveryFiring) {
    CPLCtrlCtrl c;
    auto typed = std::make_shared<TypedSink>();
    auto disp = std::make_shared<DispatchSink>();
    uint32_t typedCookie = c.connectSink(typed);
    c.events().connect(disp);
    c.fireNoticeSession(tespvNoticeSessionOpen, 0);
    c.fireNoticeIO(tespvNoticeIOInputChange, 3, 1);
    c.fireNoticeAviFinished(0, std::string("/r/a.avi"));
    c.fireNoticeAviFinished(-1, std::nullopt);
    c.fireNoticeHttpBuffer();
    c.fireNoticePicture(2, 640, 480);  // the typed sink ignores this one
    c.fireNoticeCamera(tespvNoticePTZBChange, 1);
    c.fireNoticeIO21(tespvNoticeIOOutputChange, 256);
    // Eight firings leave five lines here, because the picture, camera and IO21 events have no
    // override in TypedSink.
    EXPECT_EQ(typed->seen,
              (std::vector<std::string>{"NoticeSession(10, 0)", "NoticeIO(30, 3, 1)",
                                        "NoticeAviFinished(0, /r/a.avi)",
                                        "NoticeAviFinished(-1, null)", "NoticeHttpBuffer()"}));
    // All eight arrive here in firing order. Variant's describe() puts quotes round a text but not
    // round null, hence the difference from the typed lines.
    EXPECT_EQ(disp->seen, (std::vector<std::string>{
                              "NoticeSession(10, 0)", "NoticeIO(30, 3, 1)",
                              "NoticeAviFinished(0, \"/r/a.avi\")", "NoticeAviFinished(-1, null)",
                              "NoticeHttpBuffer()", "NoticePicture(2, 640, 480)",
                              "NoticeCamera(22, 1)", "NoticeIO21(32, 256)"}));
    // The cookie came from connectSink but is given back through events(), so both ways of
    // connecting must share one set of cookies.
    EXPECT_TRUE(c.events().disconnect(typedCookie));
    c.fireNoticeSession(tespvNoticeSessionClose, 0);
    // Still five lines after another firing shows that the typed sink is gone, while the dispatch
    // sink goes on receiving.
    EXPECT_EQ(typed->seen.size(), 5u);
    EXPECT_EQ(disp->seen.back(), "NoticeSession(14, 0)");
}

TEST(ControlInterface, DescriptionListsEveryMemberAndEvent) {
    std::string d = CPLCtrlCtrl::dispatchInfo().describe();
    EXPECT_NE(d.find("dispinterface _DTespSDKView {E14B7A90-5C26-4D3F-B8A5-09F6D21C3E7A}"),
              std::string::npos);
    for (const char* line : {
             "[id(0x1), property, readonly] TespvSessionStat_t sessionStatus;",
             "[id(0x4), property] text host;",
             "[id(0x44), property] TespvMode_t mode;",
             "[id(0x52), property, alias(storeHttpStr)] int16 debugFlag;",
             "[id(0xAF0), property] bool imageSizeCheck;",
             "[id(0x41)] text GetErrorString(TespvError_t error);",
             "[id(0x42)] text GetNoticeString(int32 event_id);",
         }) {
        EXPECT_NE(d.find(line), std::string::npos) << line << "\n" << d;
    }
    std::string e = controlEventsInfo().describe();
    for (const char* line : {
             "dispinterface _DTespSDKViewEvents {0F6D2C84-9A31-4E5B-87C0-D4A9B1E5F213}",
             "[id(0x1)] void NoticeSession(TespvNoticeSession_t event_id, int32 info);",
             "[id(0x5)] void NoticeAviFinished(int16 exitcode, text path);",
             "[id(0x6)] void NoticeHttpBuffer();",
             "[id(0x7)] void NoticeIO21(TespvNoticeIO_t event_id, int16 stat);",
         }) {
        EXPECT_NE(e.find(line), std::string::npos) << line << "\n" << e;
    }
    // The control's own 36 properties; the extended ones have ids from 100 to 2707.
    int own = 0;
    // 0xA96 is 2710, just above the extended range, so imageSizeCheck at 0xAF0 (2800) counts as
    // the control's own. Methods such as GetErrorString are left out by their kind, although their
    // ids are below 100.
    for (const auto& m : CPLCtrlCtrl::dispatchInfo().members()) {
        own += m.kind == platform::MemberKind::Property && (m.id < 100 || m.id >= 0xA96) ? 1 : 0;
    }
    EXPECT_EQ(own, 36);
    std::string lib = typeLibraryDescription();
    // Position 0 means that the library line must open the description, not merely occur in it.
    EXPECT_EQ(lib.find("library TespSDKViewLib {A7D05E13-62BC-4F09-8E41-1B93C2F7D066} version 1.0"),
              0u)
        << lib;
    EXPECT_NE(lib.find("coclass TespSDKView {3C9E41A7-0D52-4B86-A1F3-7E20C64B95D8}"),
              std::string::npos);
    // Both interface descriptions have to appear in the library text unchanged, as whole blocks.
    EXPECT_NE(lib.find(d), std::string::npos);
    EXPECT_NE(lib.find(e), std::string::npos);
}
