/*
 * Binds the control's members to handlers that unpack Variants, call the typed accessors of
 * CPLCtrlCtrl and pack the answer again. controlDispatch builds the table on first use by running
 * the group functions, and each entry joins a descriptor with its handlers. The handlers receive
 * the control as an argument and the table holds none, so one table serves all controls. The type
 * library text is produced from that same table and from the event descriptions. Events travel the
 * other way: controlEventsInfo fixes the order and types of their arguments, and
 * TypedEventSinkAdapter::onEvent reads them back by position, so the two must change together.
 */
#include "control/ControlDispatch.h"

#include "control/CPLCtrlCtrl.h"
#include "control/ControlIdentity.h"

namespace tespview {

using platform::DispStatus;
using platform::MemberInfo;
using platform::ParamInfo;
using platform::Variant;
using platform::VarType;

namespace {

// A group function that is declared but not called here still compiles, yet its members never
// enter the table. All groups share one id space, so a new member needs an id that no other group
// uses.
ControlTable buildControlDispatch() {
    ControlTable table(identity::kDispatchName, identity::kDispatchIid);
    addPropertyMembers(table);
    addTextMembers(table);
    addSessionMembers(table);
    addImageMembers(table);
    addExtendedMembers(table);
    addRecordMembers(table);
    return table;
}

// Row helpers: a getter and an optional setter over the control's typed accessors.
template <class Get, class Put>
void readWrite(ControlTable& t, platform::DispId id, const char* name, VarType type, Get get,
               Put put, const char* typeName = "", const char* alias = "") {
    // get and put are copied into the lambdas because the table keeps them long after this call's
    // parameters are gone. The alias is a second name stored in the descriptor beside the first.
    t.addProperty(
        MemberInfo::property(id, name, type, typeName, alias),
        [get](CPLCtrlCtrl& c) { return get(c); },
        [put](CPLCtrlCtrl& c, const Variant& v) {
            // Whatever put does, the caller is told Ok. A property whose setter can refuse a value
            // therefore has to call addProperty itself, as jpegSaveDir does.
            put(c, v);
            return DispStatus::Ok;
        });
}

// An empty text does not survive a round trip for properties such as host: setting "" stores an
// empty string, getHost turns that into nullopt, and textVariant hands the caller a null text.
void textProperty(ControlTable& t, platform::DispId id, const char* name,
                  Text (CPLCtrlCtrl::*get)() const, void (CPLCtrlCtrl::*set)(const Text&),
                  bool secret = false) {
    // The descriptor is built here and not through readWrite, which offers no way to set the
    // secret mark. The mark has to be in place before info is moved into the table.
    MemberInfo info = MemberInfo::property(id, name, VarType::Text);
    info.secret = secret;
    t.addProperty(
        std::move(info), [get](CPLCtrlCtrl& c) { return textVariant((c.*get)()); },
        [set](CPLCtrlCtrl& c, const Variant& v) {
            (c.*set)(v.asText());
            return DispStatus::Ok;
        });
}

// The exact accessor types in the signature keep three things in step: the declared VarType, the
// Variant conversion and the width of the accessor. Passing a pair of int32_t accessors by mistake
// does not compile.
void int16Property(ControlTable& t, platform::DispId id, const char* name,
                   int16_t (CPLCtrlCtrl::*get)() const, void (CPLCtrlCtrl::*set)(int16_t),
                   const char* typeName = "", const char* alias = "") {
    readWrite(
        t, id, name, VarType::Int16,
        [get](CPLCtrlCtrl& c) { return Variant::fromInt16((c.*get)()); },
        [set](CPLCtrlCtrl& c, const Variant& v) { (c.*set)(v.asInt16()); }, typeName, alias);
}

// Takes no alias, so readWrite's empty default applies. Unsigned values do not fit these accessor
// types, which is why mode is registered separately.
void int32Property(ControlTable& t, platform::DispId id, const char* name,
                   int32_t (CPLCtrlCtrl::*get)() const, void (CPLCtrlCtrl::*set)(int32_t),
                   const char* typeName = "") {
    readWrite(
        t, id, name, VarType::Int32,
        [get](CPLCtrlCtrl& c) { return Variant::fromInt32((c.*get)()); },
        [set](CPLCtrlCtrl& c, const Variant& v) { (c.*set)(v.asInt32()); }, typeName);
}

// The control holds some switches as int32_t, for example enableAuth_, but their getters compare
// with 0 first, so only true or false reaches the Variant.
void boolProperty(ControlTable& t, platform::DispId id, const char* name,
                  bool (CPLCtrlCtrl::*get)() const, void (CPLCtrlCtrl::*set)(bool)) {
    readWrite(
        t, id, name, VarType::Bool, [get](CPLCtrlCtrl& c) { return Variant::fromBool((c.*get)()); },
        [set](CPLCtrlCtrl& c, const Variant& v) { (c.*set)(v.asBool()); });
}

}  // namespace

// The language guarantees that a function-local static is initialised once even if several threads
// arrive together; the late ones wait until the table is complete. The returned reference stays
// valid until static objects are destroyed at exit.
const ControlTable& controlDispatch() {
    static const ControlTable table = buildControlDispatch();
    return table;
}

// Clients may bind by number alone, so an id must stay with its member once it is in use. The ids
// here run from 1 to 27 and resume at 0x43, which is 67; 0x41 and 0x42 (65 and 66) belong to the
// two text methods.
void addPropertyMembers(ControlTable& t) {
    addReadOnlyProperty(
        t, 1, "sessionStatus", VarType::Int32,
        [](CPLCtrlCtrl& c) { return Variant::fromInt32(c.getSessionStatus()); },
        "TespvSessionStat_t");
    addReadOnlyProperty(t, 2, "connectionId", VarType::Text,
                        [](CPLCtrlCtrl& c) { return textVariant(c.getConnectionId()); });
    // The getter loads the atomic slot without clearing it, so repeated reads agree until another
    // operation or a worker thread stores a new code.
    addReadOnlyProperty(
        t, 3, "errorCode", VarType::Int32,
        [](CPLCtrlCtrl& c) { return Variant::fromInt32(c.getErrorCode()); }, "TespvError_t");
    textProperty(t, 4, "host", &CPLCtrlCtrl::getHost, &CPLCtrlCtrl::setHost);
    int32Property(t, 5, "port", &CPLCtrlCtrl::getPort, &CPLCtrlCtrl::setPort);
    int16Property(t, 6, "priority", &CPLCtrlCtrl::getPriority, &CPLCtrlCtrl::setPriority);
    textProperty(t, 7, "user", &CPLCtrlCtrl::getUser, &CPLCtrlCtrl::setUser);
    // The final true sets the descriptor's secret mark; no other property in this group carries
    // it.
    textProperty(t, 8, "passwd", &CPLCtrlCtrl::getPasswd, &CPLCtrlCtrl::setPasswd, true);
    boolProperty(t, 9, "enableAuth", &CPLCtrlCtrl::getEnableAuth, &CPLCtrlCtrl::setEnableAuth);
    int16Property(t, 10, "connectTimeout", &CPLCtrlCtrl::getConnectTimeout,
                  &CPLCtrlCtrl::setConnectTimeout);
    int16Property(t, 11, "recvTimeout", &CPLCtrlCtrl::getRecvTimeout, &CPLCtrlCtrl::setRecvTimeout);
    textProperty(t, 12, "userAgent", &CPLCtrlCtrl::getUserAgent, &CPLCtrlCtrl::setUserAgent);
    boolProperty(t, 13, "enableProxy", &CPLCtrlCtrl::getEnableProxy, &CPLCtrlCtrl::setEnableProxy);
    textProperty(t, 14, "proxyHost", &CPLCtrlCtrl::getProxyHost, &CPLCtrlCtrl::setProxyHost);
    int32Property(t, 15, "proxyPort", &CPLCtrlCtrl::getProxyPort, &CPLCtrlCtrl::setProxyPort);
    int16Property(t, 16, "maxFrameRate", &CPLCtrlCtrl::getMaxFrameRate,
                  &CPLCtrlCtrl::setMaxFrameRate);
    int16Property(t, 17, "videoChannel", &CPLCtrlCtrl::getVideoChannel,
                  &CPLCtrlCtrl::setVideoChannel);
    addReadOnlyProperty(t, 18, "serverType", VarType::Text,
                        [](CPLCtrlCtrl& c) { return textVariant(c.getServerType()); });
    addReadOnlyProperty(t, 19, "cameraCount", VarType::Int16,
                        [](CPLCtrlCtrl& c) { return Variant::fromInt16(c.getCameraCount()); });
    addReadOnlyProperty(t, 20, "lastCameraId", VarType::Int32,
                        [](CPLCtrlCtrl& c) { return Variant::fromInt32(c.getLastCameraId()); });
    addReadOnlyProperty(t, 21, "presetCount", VarType::Int16,
                        [](CPLCtrlCtrl& c) { return Variant::fromInt16(c.getPresetCount()); });
    addReadOnlyProperty(t, 22, "lastPresetId", VarType::Int32,
                        [](CPLCtrlCtrl& c) { return Variant::fromInt32(c.getLastPresetId()); });
    // This property and the next four each ask for the whole position and keep one field. Five
    // reads are five separate snapshots, so pan and tilt read one after the other can differ in
    // age if the camera moves in between.
    addReadOnlyProperty(t, 23, "currentCameraId", VarType::Int32, [](CPLCtrlCtrl& c) {
        return Variant::fromInt32(c.getCurrentCamera().cameraId);
    });
    addReadOnlyProperty(t, 24, "pan", VarType::Int32, [](CPLCtrlCtrl& c) {
        return Variant::fromInt32(c.getCurrentCamera().pan);
    });
    addReadOnlyProperty(t, 25, "tilt", VarType::Int32, [](CPLCtrlCtrl& c) {
        return Variant::fromInt32(c.getCurrentCamera().tilt);
    });
    addReadOnlyProperty(t, 26, "zoom", VarType::Int32, [](CPLCtrlCtrl& c) {
        return Variant::fromInt32(c.getCurrentCamera().zoom);
    });
    addReadOnlyProperty(t, 27, "backLight", VarType::Int32, [](CPLCtrlCtrl& c) {
        return Variant::fromInt32(c.getCurrentCamera().backLight);
    });
    addReadOnlyProperty(t, 0x43, "moduleVersion", VarType::Int16,
                        [](CPLCtrlCtrl& c) { return Variant::fromInt16(c.getModuleVersion()); });
    // Uses readWrite directly because there is no helper for unsigned values. Going through Int32
    // would show a mode with its top bit set as a negative number.
    readWrite(
        t, 0x44, "mode", VarType::UInt32,
        [](CPLCtrlCtrl& c) { return Variant::fromUInt32(c.getMode()); },
        [](CPLCtrlCtrl& c, const Variant& v) { c.setMode(v.asUInt32()); }, "TespvMode_t");
    int32Property(t, 0x45, "imageSize", &CPLCtrlCtrl::getImageSize, &CPLCtrlCtrl::setImageSize,
                  "TespvImageSize_t");
    int16Property(t, 0x46, "httpVersion", &CPLCtrlCtrl::getHttpVersion,
                  &CPLCtrlCtrl::setHttpVersion);
    int16Property(t, 0x47, "aviOption", &CPLCtrlCtrl::getAviOption, &CPLCtrlCtrl::setAviOption,
                  "TespvAviOption_t");
    // The type library calls it debugFlag; the control's own table knows it as storeHttpStr.
    int16Property(t, 0x52, "debugFlag", &CPLCtrlCtrl::getDebugFlag, &CPLCtrlCtrl::setDebugFlag, "",
                  "storeHttpStr");
    boolProperty(t, 0xA96, "jpegSave", &CPLCtrlCtrl::getJpegSave, &CPLCtrlCtrl::setJpegSave);
    // Registered by hand because the setter can refuse. The getter also differs from host:
    // getJpegSaveDir skips noneIfEmpty, so an empty directory is passed on as an empty text and
    // not as a null one.
    t.addProperty(
        MemberInfo::property(0xA97, "jpegSaveDir", VarType::Text),
        [](CPLCtrlCtrl& c) { return textVariant(c.getJpegSaveDir()); },
        [](CPLCtrlCtrl& c, const Variant& v) {
            // A refused directory leaves the earlier one in force, and the caller learns of it
            // through the status alone, not through errorCode.
            return c.setJpegSaveDir(v.asText()) ? DispStatus::Ok : DispStatus::InvalidArgument;
        });
    boolProperty(t, 0xAF0, "imageSizeCheck", &CPLCtrlCtrl::getImageSizeCheck,
                 &CPLCtrlCtrl::setImageSizeCheck);
}

// Both handlers read args[0] directly and so rely on the single parameter declared in the
// descriptor. They answer Ok for whatever code is passed, because the control returns a plain
// string with no failure value.
void addTextMembers(ControlTable& t) {
    t.addMethod(MemberInfo::method(0x41, "GetErrorString", VarType::Text,
                                   {ParamInfo{"error", VarType::Int32, "TespvError_t", false}}),
                [](CPLCtrlCtrl& c, std::vector<Variant>& args, Variant& result) {
                    result = Variant::fromText(c.GetErrorString(args[0].asInt32()));
                    return DispStatus::Ok;
                });
    t.addMethod(MemberInfo::method(0x42, "GetNoticeString", VarType::Text,
                                   {ParamInfo{"event_id", VarType::Int32, "", false}}),
                [](CPLCtrlCtrl& c, std::vector<Variant>& args, Variant& result) {
                    result = Variant::fromText(c.GetNoticeString(args[0].asInt32()));
                    return DispStatus::Ok;
                });
}

std::string typeLibraryDescription() {
    // The first literal is made a std::string so that + joins text instead of adding pointers. The
    // locale is stored as bare digits, so the prefix written here turns 409 into 0x409.
    std::string out = std::string("library ") + identity::kTypeLibName + " " +
                      identity::kTypeLibId + " version " + identity::kTypeLibVersion + " lcid 0x" +
                      identity::kTypeLibLocale + "\n\n";
    out += std::string("coclass ") + identity::kCoclassName + " " + identity::kControlClsid +
           " {\n    [default] dispinterface " + identity::kDispatchName +
           ";\n    [default, source] dispinterface " + identity::kEventsName + ";\n};\n\n";
    // Taken from the live table, so a member added to a group appears here with no further edit.
    // Calling this builds the table if nothing has used it yet.
    out += controlDispatch().info().describe() + "\n" + controlEventsInfo().describe();
    return out;
}

// ---------------------------------------------------------------------------- events

const platform::InterfaceInfo& controlEventsInfo() {
    // The lambda runs once, at initialisation, so the description can be filled in step by step
    // and still end up const.
    static const platform::InterfaceInfo info = [] {
        platform::InterfaceInfo i(identity::kEventsName, identity::kEventsIid);
        // Events give nothing back to the control, hence the Empty result type for all of them.
        auto add = [&i](platform::DispId id, const char* name, std::vector<ParamInfo> params) {
            i.add(MemberInfo::method(id, name, VarType::Empty, std::move(params)));
        };
        add(kEventNoticeSession, "NoticeSession",
            {{"event_id", VarType::Int32, "TespvNoticeSession_t", false},
             {"info", VarType::Int32, "", false}});
        add(kEventNoticeCamera, "NoticeCamera",
            {{"event_id", VarType::Int32, "TespvNoticeCamera_t", false},
             {"info", VarType::Int16, "", false}});
        // Position matters, not the name: event_id is argument 0, istat 1 and mstat 2, and onEvent
        // reads i32(0), i16(1) and i16(2) to match.
        add(kEventNoticeIO, "NoticeIO",
            {{"event_id", VarType::Int32, "TespvNoticeIO_t", false},
             {"istat", VarType::Int16, "", false},
             {"mstat", VarType::Int16, "", false}});
        add(kEventNoticePicture, "NoticePicture",
            {{"cam_id", VarType::Int32, "", false},
             {"width", VarType::Int16, "", false},
             {"height", VarType::Int16, "", false}});
        add(kEventNoticeAviFinished, "NoticeAviFinished",
            {{"exitcode", VarType::Int16, "", false}, {"path", VarType::Text, "", false}});
        add(kEventNoticeHttpBuffer, "NoticeHttpBuffer", {});
        add(kEventNoticeIO21, "NoticeIO21",
            {{"event_id", VarType::Int32, "TespvNoticeIO_t", false},
             {"stat", VarType::Int16, "", false}});
        return i;
    }();
    return info;
}

// sink_ is used without a null test, so the adapter must be built around a real sink.
void TypedEventSinkAdapter::onEvent(platform::DispId id, std::span<const Variant> a) {
    // Arguments come from the fire functions, so their types are those declared above.
    auto i32 = [&](std::size_t k) { return a[k].asInt32(); };
    // These helpers index only when called, so a case touches just its own arguments, and
    // NoticeHttpBuffer works with an empty span.
    auto i16 = [&](std::size_t k) { return a[k].asInt16(); };
    switch (id) {
        case kEventNoticeSession:
            sink_->NoticeSession(i32(0), i32(1));
            break;
        case kEventNoticeCamera:
            sink_->NoticeCamera(i32(0), i16(1));
            break;
        case kEventNoticeIO:
            sink_->NoticeIO(i32(0), i16(1), i16(2));
            break;
        case kEventNoticePicture:
            sink_->NoticePicture(i32(0), i16(1), i16(2));
            break;
        case kEventNoticeAviFinished:
            sink_->NoticeAviFinished(i16(0), a[1].asText());
            break;
        case kEventNoticeHttpBuffer:
            sink_->NoticeHttpBuffer();
            break;
        case kEventNoticeIO21:
            sink_->NoticeIO21(i32(0), i16(1));
            break;
        // Unknown ids are dropped silently. An event added to the enum and the description also
        // needs a case here, or typed sinks never hear of it.
        default:
            break;
    }
}

}  // namespace tespview
