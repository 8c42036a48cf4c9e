/**
 * @file Control.h
 * @brief The control's C++ face: a header-only layer over the module's C interface
 * (ModuleApi.h). Link `tespview::module` (pkg-config `tespview`); nothing else is needed.
 *
 * @code
 * #include <tespview/Control.h>
 *
 * tespview::Control control;                       // owned by this thread
 * control.set("host", "127.0.0.1");
 * control.set("port", 8080);
 * control.on("NoticePicture", [](const std::vector<tespview::Value>& args) {
 *     std::printf("picture %d x %d\n", args[1].toInt(), args[2].toInt());
 * });
 * if (!control.call("OpenSession").toBool())
 *     std::printf("%s\n", control.errorText().c_str());
 * control.waitFor("NoticeSession", std::chrono::seconds(5));
 * control.call("StartPicture");
 * control.waitFor("NoticePicture", std::chrono::seconds(5));
 * std::vector<uint8_t> jpeg = control.liveJpeg();
 * control.call("CloseSession");
 * @endcode
 *
 * Two kinds of failure are kept apart. A call that cannot reach the control (a name no member
 * has, the wrong number or kind of arguments, a read-only property, a call from another
 * thread) throws tespview::Error. A control method that runs and fails is no exception: it
 * returns false, 0, no text or no object, and the control's `errorCode` property says why
 * (Control::errorCode(), Control::errorText()).
 *
 * Threads: a control belongs to the thread that created it. Every call on it, its
 * destruction and the message pump (pumpMessages(), pumpUntil(), Control::waitFor()) happen on
 * that thread; the control's events fire there, from inside the pump. A call from another
 * thread throws Error with status #TV_E_WRONGTHREAD.
 */
#pragma once

#include <tespview/ModuleApi.h>
#include <tespview/types.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tespview {

/// The text of a status word of the C interface ("unknown name", "wrong thread", ...).
inline const char* statusText(uint32_t status) noexcept {
    switch (status) {
        case TV_S_OK:
            return "ok";
        case TV_S_FALSE:
            return "false";
        case TV_E_NOINTERFACE:
            return "no such interface";
        case TV_E_POINTER:
            return "missing pointer";
        case TV_E_INVALIDARG:
            return "invalid argument";
        case TV_E_CLASSNOTAVAILABLE:
            return "class not available";
        case TV_E_NOAGGREGATION:
            return "aggregation not supported";
        case TV_E_WRONGTHREAD:
            return "called from a thread other than the control's";
        case TV_DISP_E_UNKNOWNNAME:
            return "unknown name";
        case TV_DISP_E_MEMBERNOTFOUND:
            return "member not found";
        case TV_DISP_E_BADPARAMCOUNT:
            return "wrong number of arguments";
        case TV_DISP_E_TYPEMISMATCH:
            return "argument type mismatch";
        case TV_DISP_E_OVERFLOW:
            return "argument out of range";
        case TV_DISP_E_SETNOTSUPPORTED:
            return "property cannot be set";
        default:
            return "unknown status";
    }
}

namespace detail {
// An exception a handler threw while the module fired an event, kept until the pump or the
// call that fired it returns, so that it never unwinds through the module.
inline std::exception_ptr& pendingHandlerError() {
    thread_local std::exception_ptr pending;
    return pending;
}
inline void rethrowHandlerError() {
    if (std::exception_ptr e = std::exchange(pendingHandlerError(), nullptr))
        std::rethrow_exception(e);
}
}  // namespace detail

/// A call that did not reach the control, with the status word the module gave.
class Error : public std::runtime_error {
  public:
    /// An error with @p status and the message @p what.
    Error(uint32_t status, const std::string& what) : std::runtime_error(what), status_(status) {}
    /// The status word (TV_E_... or TV_DISP_E_... of ModuleApi.h).
    uint32_t status() const noexcept { return status_; }

  private:
    uint32_t status_;
};

/// A picture object a call returned (GetLiveImage, GetPanoramaImage): JPEG bytes with their
/// size. Copies share the one picture; the last copy releases it.
class PictureObject {
  public:
    /// No picture.
    PictureObject() = default;
    /// Takes over a handle the module returned (null: no picture).
    explicit PictureObject(TvPicture* owned)
        : picture_(owned, [](TvPicture* p) { TvPictureRelease(p); }) {}

    /// True when there is a picture.
    explicit operator bool() const noexcept { return picture_ != nullptr; }
    /// Width in pixels, 0 without a picture.
    int32_t width() const { return size().first; }
    /// Height in pixels, 0 without a picture.
    int32_t height() const { return size().second; }
    /// Writes the picture to @p path: BMP when the name ends in ".bmp", JPEG otherwise.
    /// False without a picture or when the file cannot be written.
    bool save(const std::string& path) const {
        return picture_ && TvPictureSave(picture_.get(), path.c_str()) == TV_S_OK;
    }
    /// The module's handle, for the C interface; it stays owned by this object.
    TvPicture* handle() const noexcept { return picture_.get(); }

  private:
    std::pair<int32_t, int32_t> size() const {
        int32_t w = 0, h = 0;
        if (picture_ && TvPictureSize(picture_.get(), &w, &h) != TV_S_OK)
            w = h = 0;
        return {w, h};
    }
    std::shared_ptr<TvPicture> picture_;
};

/// A value passed to or returned from the control: the C++ form of TvVariant.
class Value {
  public:
    /// What a Value holds.
    enum class Kind {
        Empty,    ///< Nothing: the result of a method without one.
        Null,     ///< The null value.
        Int16,    ///< A 16-bit signed integer.
        Int32,    ///< A 32-bit signed integer (also the enumerations).
        UInt32,   ///< A 32-bit unsigned integer.
        Bool,     ///< A boolean.
        Text,     ///< A UTF-8 text, or a null text (distinct from an empty one).
        Picture,  ///< A picture object, or none.
        Bytes,    ///< A byte buffer.
    };

    /// An empty value.
    Value() = default;
    /// A 16-bit integer.
    Value(int16_t v) : v_(v) {}
    /// A 32-bit integer.
    Value(int32_t v) : v_(v) {}
    /// A 32-bit unsigned integer.
    Value(uint32_t v) : v_(v) {}
    /// A boolean.
    Value(bool v) : v_(v) {}
    /// A text; a null pointer is a null text.
    Value(const char* text) : v_(text != nullptr ? Text(text) : Text()) {}
    /// A text.
    Value(std::string text) : v_(Text(std::move(text))) {}
    /// A byte buffer.
    Value(std::vector<uint8_t> bytes) : v_(std::move(bytes)) {}
    /// A picture object.
    Value(PictureObject picture) : v_(std::move(picture)) {}
    /// An enumeration constant (TespvOpPT_t and the others), as a 32-bit integer.
    template <class E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
    Value(E e) : v_(static_cast<int32_t>(e)) {}

    /// The null value.
    static Value null() { return Value(NullTag{}); }
    /// A null text.
    static Value nullText() { return Value(static_cast<const char*>(nullptr)); }
    /// A buffer of @p size zero bytes, for an out-argument the call writes into.
    static Value buffer(std::size_t size) { return Value(std::vector<uint8_t>(size)); }

    /// What the value holds.
    Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
    /// True for an empty value.
    bool isEmpty() const noexcept { return kind() == Kind::Empty; }

    /// The value as an integer: any integer kind or a boolean (true is 1). Throws Error
    /// (#TV_DISP_E_TYPEMISMATCH) for other kinds.
    int32_t toInt() const {
        switch (kind()) {
            case Kind::Int16:
                return std::get<int16_t>(v_);
            case Kind::Int32:
                return std::get<int32_t>(v_);
            case Kind::UInt32:
                return static_cast<int32_t>(std::get<uint32_t>(v_));
            case Kind::Bool:
                return std::get<bool>(v_) ? 1 : 0;
            default:
                throw mismatch("an integer");
        }
    }
    /// The value as a boolean: a boolean, or an integer other than 0. Throws Error otherwise.
    bool toBool() const { return kind() == Kind::Bool ? std::get<bool>(v_) : toInt() != 0; }
    /// The text, or nothing for a null text. Throws Error for other kinds.
    const std::optional<std::string>& text() const {
        if (kind() != Kind::Text)
            throw mismatch("a text");
        return std::get<Text>(v_);
    }
    /// The text, or @p otherwise for a null text. Throws Error for other kinds.
    std::string textOr(std::string otherwise) const {
        const auto& t = text();
        return t ? *t : otherwise;
    }
    /// The bytes of a buffer. Throws Error for other kinds.
    const std::vector<uint8_t>& bytes() const {
        if (kind() != Kind::Bytes)
            throw mismatch("bytes");
        return std::get<std::vector<uint8_t>>(v_);
    }
    /// The picture object (possibly none). Throws Error for other kinds.
    const PictureObject& picture() const {
        if (kind() != Kind::Picture)
            throw mismatch("a picture");
        return std::get<PictureObject>(v_);
    }

    /// The value as the script host prints it: 12, true, "text", null, picture(W, H), bytes(N).
    std::string describe() const {
        switch (kind()) {
            case Kind::Empty:
                return "empty";
            case Kind::Null:
                return "null";
            case Kind::Bool:
                return std::get<bool>(v_) ? "true" : "false";
            case Kind::UInt32:
                return std::to_string(std::get<uint32_t>(v_));
            case Kind::Text:
                return std::get<Text>(v_) ? "\"" + *std::get<Text>(v_) + "\"" : "null";
            case Kind::Picture: {
                const PictureObject& p = std::get<PictureObject>(v_);
                return p ? "picture(" + std::to_string(p.width()) + ", " +
                               std::to_string(p.height()) + ")"
                         : "null";
            }
            case Kind::Bytes:
                return "bytes(" + std::to_string(std::get<std::vector<uint8_t>>(v_).size()) + ")";
            default:
                return std::to_string(toInt());
        }
    }

  private:
    friend class Control;
    struct NullTag {};
    using Text = std::optional<std::string>;
    explicit Value(NullTag t) : v_(t) {}

    Error mismatch(const char* wanted) const {
        return Error(TV_DISP_E_TYPEMISMATCH,
                     std::string("tespview: value ") + describe() + " is not " + wanted);
    }

    // A C view of the value for an argument; texts and bytes point into this Value.
    TvVariant toC() {
        TvVariant c{};
        switch (kind()) {
            case Kind::Empty:
                c.vt = TV_EMPTY;
                break;
            case Kind::Null:
                c.vt = TV_NULL;
                break;
            case Kind::Int16:
                c.vt = TV_I2;
                c.u.i2 = std::get<int16_t>(v_);
                break;
            case Kind::Int32:
                c.vt = TV_I4;
                c.u.i4 = std::get<int32_t>(v_);
                break;
            case Kind::UInt32:
                c.vt = TV_UI4;
                c.u.ui4 = std::get<uint32_t>(v_);
                break;
            case Kind::Bool:
                c.vt = TV_BOOL;
                c.u.boolean = static_cast<int16_t>(std::get<bool>(v_) ? -1 : 0);
                break;
            case Kind::Text: {
                Text& t = std::get<Text>(v_);
                c.vt = TV_TEXT;
                c.u.text = t ? t->data() : nullptr;
                break;
            }
            case Kind::Picture:
                c.vt = TV_PICTURE;
                c.u.picture = std::get<PictureObject>(v_).handle();
                break;
            case Kind::Bytes: {
                std::vector<uint8_t>& b = std::get<std::vector<uint8_t>>(v_);
                c.vt = TV_BYTES;
                c.size = static_cast<uint32_t>(b.size());
                c.u.bytes = b.empty() ? nullptr : b.data();
                break;
            }
        }
        return c;
    }

    // Takes over a value the module filled: copies it and frees the module's memory (a
    // picture handle passes to the PictureObject).
    static Value adopt(TvVariant& c) {
        Value v;
        switch (c.vt) {
            case TV_NULL:
                v = null();
                break;
            case TV_I2:
                v = Value(c.u.i2);
                break;
            case TV_I4:
                v = Value(c.u.i4);
                break;
            case TV_UI4:
                v = Value(c.u.ui4);
                break;
            case TV_BOOL:
                v = Value(c.u.boolean != 0);
                break;
            case TV_TEXT:
                v = Value(static_cast<const char*>(c.u.text));
                break;
            case TV_PICTURE:
                v = Value(PictureObject(c.u.picture));
                c.u.picture = nullptr;
                break;
            case TV_BYTES:
                v = Value(c.u.bytes != nullptr ? std::vector<uint8_t>(c.u.bytes, c.u.bytes + c.size)
                                               : std::vector<uint8_t>());
                break;
            default:
                break;
        }
        TvVariantClear(&c);
        return v;
    }
    // Copies an event argument, which stays the module's.
    static Value copy(const TvVariant& c) {
        if (c.vt == TV_TEXT)
            return Value(static_cast<const char*>(c.u.text));
        if (c.vt == TV_BYTES)
            return Value(c.u.bytes != nullptr ? std::vector<uint8_t>(c.u.bytes, c.u.bytes + c.size)
                                              : std::vector<uint8_t>());
        if (c.vt == TV_PICTURE)
            return Value(PictureObject());  // events carry no pictures
        TvVariant plain = c;
        return adopt(plain);
    }

    std::variant<std::monostate, NullTag, int16_t, int32_t, uint32_t, bool, Text, PictureObject,
                 std::vector<uint8_t>>
        v_;
};

/// One argument of Control::call(): a value passed in, or an out-argument (out()) that
/// receives what the call writes.
class Arg {
  public:
    /// A value passed in: anything a Value is made from (integers, texts, booleans, ...).
    template <class T, std::enable_if_t<std::is_constructible_v<Value, T&&>, int> = 0>
    Arg(T&& value) : value_(std::forward<T>(value)) {}

  private:
    friend class Control;
    friend Arg out(Value& target);
    struct OutTag {};
    Arg(OutTag, Value& target) : value_(target), target_(&target) {}
    Value value_;
    Value* target_ = nullptr;
};

/// An out-argument: the call starts from @p target's value (for a buffer, Value::buffer(N),
/// the room it may write into) and leaves what it reports in @p target.
inline Arg out(Value& target) {
    return Arg(Arg::OutTag{}, target);
}

/// The control's events, one virtual function per event; override those of interest and
/// connect the sink with Control::connect(). Called on the control's thread from inside the
/// message pump; an exception a handler throws is rethrown by the pump.
class ControlEvents {
  public:
    virtual ~ControlEvents() = default;
    /// The session's state changed: opened, closed, aborted, failed, control right granted,
    /// queued, lost or refused. @p info is 0, or a detail of the event.
    virtual void NoticeSession(TespvNoticeSession_t eventId, int32_t info) {
        (void)eventId, (void)info;
    }
    /// A camera was selected, switched or operated.
    virtual void NoticeCamera(TespvNoticeCamera_t eventId, int16_t info) {
        (void)eventId, (void)info;
    }
    /// External inputs, outputs or motion detection changed; @p istat and @p mstat are the
    /// input and motion-detection bits.
    virtual void NoticeIO(TespvNoticeIO_t eventId, int16_t istat, int16_t mstat) {
        (void)eventId, (void)istat, (void)mstat;
    }
    /// A live picture of @p width by @p height pixels from camera @p camId arrived; get it
    /// with Control::liveJpeg(), Control::liveBitmap() or GetLiveImage.
    virtual void NoticePicture(int32_t camId, int16_t width, int16_t height) {
        (void)camId, (void)width, (void)height;
    }
    /// A recording (SaveAsAvi) ended with @p exitcode; @p path names its file.
    virtual void NoticeAviFinished(int16_t exitcode, const std::optional<std::string>& path) {
        (void)exitcode, (void)path;
    }
    /// Traffic was traced (the `debugFlag` property).
    virtual void NoticeHttpBuffer() {}
    /// One contact changed; @p stat is its new state.
    virtual void NoticeIO21(TespvNoticeIO_t eventId, int16_t stat) { (void)eventId, (void)stat; }
};

/// Runs the calling thread's message loop: waits up to @p timeout for a message (0: no wait;
/// negative: until one comes), then dispatches every pending one. Returns the number
/// dispatched. Events fire only while their control's thread pumps. An exception that an
/// event handler throws is rethrown here once the pending messages are dispatched.
inline int32_t pumpMessages(std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) {
    const auto ms = timeout.count() < 0 ? -1 : std::min<long long>(timeout.count(), INT32_MAX);
    const int32_t dispatched = TvPumpMessages(static_cast<int32_t>(ms));
    detail::rethrowHandlerError();
    return dispatched;
}

/// Pumps the calling thread's messages until @p done returns true or @p timeout passes;
/// returns what @p done says last.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return done();
        pumpMessages(left);
    }
    return true;
}

/// A descriptor readable while the calling thread has messages pending, for a host with a
/// loop of its own: wait until it is readable, then call pumpMessages(). Never close it; -1
/// when the system cannot make one.
inline int messageFd() {
    return TvMessageFd();
}

/// A viewer control, created through the module's class factory on the calling thread and
/// released when this object goes. Move-only.
class Control {
  public:
    /// Handlers by name receive an event's arguments in declared order.
    using Handler = std::function<void(const std::vector<Value>& args)>;

    /// Creates a control on the calling thread. Throws Error when the module cannot.
    Control() : state_(std::make_unique<State>()) {
        TvGuid clsid;
        TvClassFactory* factory = nullptr;
        check(TvGuidFromString(TV_CLSID_TESPSDKVIEW, &clsid), "class id");
        check(DllGetClassObject(&clsid, nullptr, reinterpret_cast<void**>(&factory)),
              "DllGetClassObject");
        void* object = nullptr;
        const uint32_t created = factory->vtbl->CreateInstance(factory, nullptr, nullptr, &object);
        factory->vtbl->Release(factory);
        check(created, "CreateInstance");
        state_->dispatch = static_cast<TvDispatch*>(object);
        const TvEventSink sink = {&State::deliver, state_.get()};
        const uint32_t advised =
            state_->dispatch->vtbl->Advise(state_->dispatch, &sink, &state_->cookie);
        if (advised != TV_S_OK) {
            state_->dispatch->vtbl->Release(state_->dispatch);
            check(advised, "Advise");
        }
    }
    /// Releases the control (an open session is closed). Destroy it on its own thread, and
    /// never from inside one of its event handlers: destroyed on another thread, it leaves the
    /// control and what its events reach alive rather than tear them down under the owner.
    ~Control() {
        if (!state_ || state_->dispatch == nullptr)
            return;
        if (std::this_thread::get_id() != state_->owner) {
            (void)state_.release();  // the module still fires events into it
            return;
        }
        state_->dispatch->vtbl->Unadvise(state_->dispatch, state_->cookie);
        state_->dispatch->vtbl->Release(state_->dispatch);
    }
    /// Takes over another control; @p other is left without one.
    Control(Control&& other) noexcept = default;
    /// Releases this control and takes over @p other's.
    Control& operator=(Control&& other) noexcept {
        Control gone(std::move(*this));
        state_ = std::move(other.state_);
        return *this;
    }
    /// Not copyable: one object owns the control.
    Control(const Control&) = delete;
    /// Not copyable.
    Control& operator=(const Control&) = delete;

    /// Reads a property by its interface name (case-insensitive). Throws Error for a name no
    /// member has, or when the call cannot be made.
    Value get(std::string_view property) {
        std::vector<Arg> none;
        return invoke(property, TV_INVOKE_PROPERTYGET, none);
    }
    /// Writes a property. Throws Error for an unknown name, a read-only property or a value
    /// that cannot be converted to the property's type.
    void set(std::string_view property, Value value) {
        std::vector<Arg> args;
        args.emplace_back(std::move(value));
        invoke(property, TV_INVOKE_PROPERTYPUT, args);
    }
    /// Calls a method by its interface name with its arguments in declared order; out(v) marks
    /// an out-argument. Returns the method's result (empty for none). Throws Error for an
    /// unknown name or arguments that do not fit; a method that runs and fails returns its
    /// failure result instead.
    Value call(std::string_view method, std::vector<Arg> args = {}) {
        state_->mark = state_->lastFired;  // waitFor() looks at the events from here on
        return invoke(method, TV_INVOKE_METHOD, args);
    }

    /// The dispatch id of a property or method. Throws Error (#TV_DISP_E_UNKNOWNNAME) for a
    /// name no member has.
    int32_t idOf(std::string_view name) {
        ownerOnly();
        std::string key(name);
        auto found = state_->ids.find(key);
        if (found != state_->ids.end())
            return found->second;
        int32_t id = 0;
        const uint32_t s = state_->dispatch->vtbl->GetIDOfName(state_->dispatch, key.c_str(), &id);
        if (s != TV_S_OK)
            throw Error(
                s, "tespview: " +
                       std::string(s == TV_DISP_E_UNKNOWNNAME ? "no property or method is named"
                                                              : statusText(s)) +
                       " \"" + key + "\"");
        state_->ids.emplace(std::move(key), id);
        return id;
    }

    /// Calls @p handler with the arguments of every event named @p event (NoticeSession,
    /// NoticeCamera, NoticeIO, NoticePicture, NoticeAviFinished, NoticeHttpBuffer,
    /// NoticeIO21; case-insensitive). Returns a handle for off(). Throws Error for an unknown
    /// event name.
    uint32_t on(std::string_view event, Handler handler) {
        ownerOnly();
        const int32_t id = eventId(event);
        const uint32_t handle = ++state_->lastHandle;
        state_->handlers.emplace(
            handle, State::Entry{id, std::make_shared<Handler>(std::move(handler)), nullptr});
        return handle;
    }
    /// Connects a typed sink, one virtual function per event. Returns a handle for off().
    uint32_t connect(std::shared_ptr<ControlEvents> sink) {
        ownerOnly();
        const uint32_t handle = ++state_->lastHandle;
        state_->handlers.emplace(handle, State::Entry{0, nullptr, std::move(sink)});
        return handle;
    }
    /// Disconnects what on() or connect() returned @p handle for; false when nothing had it.
    bool off(uint32_t handle) {
        ownerOnly();
        return state_->handlers.erase(handle) != 0;
    }
    /// Finds the first event named @p event fired since the last call() or waitFor(), pumping
    /// this thread's messages until one fires or @p timeout passes; an event fired inside the
    /// call (CloseSession fires its close event before it returns) or in the same pass of the
    /// pump as an earlier one counts too. True when found; its arguments then go to @p args
    /// (when given). The control keeps its newest 256 events for this.
    bool waitFor(std::string_view event, std::chrono::milliseconds timeout,
                 std::vector<Value>* args = nullptr) {
        ownerOnly();
        const int32_t id = eventId(event);
        return pumpUntil(
            [&] {
                for (const State::Fired& f : state_->fired) {
                    if (f.seq > state_->mark && f.event == id) {
                        state_->mark = f.seq;
                        if (args != nullptr)
                            *args = f.args;
                        return true;
                    }
                }
                return false;
            },
            timeout);
    }

    /// The `errorCode` property: why the last method failed.
    TespvError_t errorCode() { return static_cast<TespvError_t>(get("errorCode").toInt()); }
    /// The text of the `errorCode` property, as GetErrorString gives it.
    std::string errorText() { return call("GetErrorString", {errorCode()}).textOr(""); }

    /// The newest live picture as the server sent it (JPEG), through the size query of
    /// GetLiveImageAsJpeg; empty when there is none or the call fails (errorCode() says why).
    std::vector<uint8_t> liveJpeg() { return copyOut("GetLiveImageAsJpeg"); }
    /// The newest live picture as the control's packed bitmap (header, colour table, rows),
    /// through GetLiveImageAsDIB; empty when there is none or the call fails.
    std::vector<uint8_t> liveBitmap() { return copyOut("GetLiveImageAsDIB"); }

    /// The interface description: every property, method and event with its id and types.
    std::string typeInfo() {
        ownerOnly();
        char* text = nullptr;
        check(state_->dispatch->vtbl->GetTypeInfoText(state_->dispatch, &text), "GetTypeInfoText");
        std::string s = text != nullptr ? text : "";
        TvFree(text);
        return s;
    }
    /// Writes the persistent properties to @p path (the password to a file beside it that only
    /// its owner reads); false when that fails.
    bool saveProperties(const std::string& path) {
        ownerOnly();
        return state_->dispatch->vtbl->SaveProperties(state_->dispatch, path.c_str()) == TV_S_OK;
    }
    /// Reads the persistent properties from @p path; false when that fails.
    bool loadProperties(const std::string& path) {
        ownerOnly();
        return state_->dispatch->vtbl->LoadProperties(state_->dispatch, path.c_str()) == TV_S_OK;
    }
    /// True when a persistent property changed since the last save or load.
    bool isModified() {
        ownerOnly();
        return state_->dispatch->vtbl->IsModified(state_->dispatch) != 0;
    }
    /// The C interface of this control, for code that speaks it; it stays owned by this object.
    TvDispatch* dispatch() const noexcept { return state_ ? state_->dispatch : nullptr; }

  private:
    /// @cond INTERNAL
    // Kept on the heap so that the module's event sink keeps pointing at it across moves.
    struct State {
        struct Entry {
            int32_t event;                        // by name: the event's id
            std::shared_ptr<Handler> handler;     // by name
            std::shared_ptr<ControlEvents> sink;  // typed
        };
        TvDispatch* dispatch = nullptr;
        uint32_t cookie = 0;
        std::thread::id owner = std::this_thread::get_id();
        std::map<std::string, int32_t, std::less<>> ids;
        std::map<uint32_t, Entry> handlers;
        uint32_t lastHandle = 0;
        // The newest events, numbered, for waitFor(); mark is the number it looks after.
        struct Fired {
            uint64_t seq;
            int32_t event;
            std::vector<Value> args;
        };
        static constexpr std::size_t kKeptEvents = 256;
        std::deque<Fired> fired;
        uint64_t lastFired = 0;
        uint64_t mark = 0;

        static void deliver(void* context, int32_t id, const TvVariant* c, uint32_t argc) {
            auto* self = static_cast<State*>(context);
            try {
                std::vector<Value> args;
                for (uint32_t i = 0; i < argc; i++)
                    args.push_back(Value::copy(c[i]));
                self->fired.push_back({++self->lastFired, id, args});
                if (self->fired.size() > kKeptEvents)
                    self->fired.pop_front();
                // A handler may connect or disconnect others: run those connected now.
                std::vector<Entry> entries;
                for (const auto& [handle, entry] : self->handlers)
                    entries.push_back(entry);
                for (const Entry& e : entries) {
                    if (e.handler && e.event == id)
                        (*e.handler)(args);
                    else if (e.sink)
                        typed(*e.sink, id, args);
                }
            } catch (...) {
                if (!detail::pendingHandlerError())
                    detail::pendingHandlerError() = std::current_exception();
            }
        }
        static void typed(ControlEvents& sink, int32_t id, const std::vector<Value>& a) {
            auto i16 = [&](std::size_t n) { return static_cast<int16_t>(a.at(n).toInt()); };
            switch (id) {
                case TV_EVENT_NOTICESESSION:
                    sink.NoticeSession(static_cast<TespvNoticeSession_t>(a.at(0).toInt()),
                                       a.at(1).toInt());
                    break;
                case TV_EVENT_NOTICECAMERA:
                    sink.NoticeCamera(static_cast<TespvNoticeCamera_t>(a.at(0).toInt()), i16(1));
                    break;
                case TV_EVENT_NOTICEIO:
                    sink.NoticeIO(static_cast<TespvNoticeIO_t>(a.at(0).toInt()), i16(1), i16(2));
                    break;
                case TV_EVENT_NOTICEPICTURE:
                    sink.NoticePicture(a.at(0).toInt(), i16(1), i16(2));
                    break;
                case TV_EVENT_NOTICEAVIFINISHED:
                    sink.NoticeAviFinished(i16(0), a.at(1).text());
                    break;
                case TV_EVENT_NOTICEHTTPBUFFER:
                    sink.NoticeHttpBuffer();
                    break;
                case TV_EVENT_NOTICEIO21:
                    sink.NoticeIO21(static_cast<TespvNoticeIO_t>(a.at(0).toInt()), i16(1));
                    break;
                default:
                    break;
            }
        }
    };

    static void check(uint32_t status, const char* what) {
        if (status != TV_S_OK)
            throw Error(status, std::string("tespview: ") + what + ": " + statusText(status));
    }
    void ownerOnly() const {
        if (!state_ || state_->dispatch == nullptr)
            throw Error(TV_E_POINTER, "tespview: the control was moved away");
        if (state_->owner != std::this_thread::get_id())
            throw Error(TV_E_WRONGTHREAD, std::string("tespview: ") + statusText(TV_E_WRONGTHREAD));
    }
    static int32_t eventId(std::string_view name) {
        static const char* const kEvents[] = {
            "NoticeSession",     "NoticeCamera",     "NoticeIO",  "NoticePicture",
            "NoticeAviFinished", "NoticeHttpBuffer", "NoticeIO21"};
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        for (int32_t i = 0; i < 7; i++) {
            const std::string_view e = kEvents[i];
            if (e.size() == name.size() &&
                std::equal(e.begin(), e.end(), name.begin(),
                           [&](char a, char b) { return lower(a) == lower(b); }))
                return i + 1;  // TV_EVENT_NOTICESESSION is 1, and so on in this order
        }
        throw Error(TV_DISP_E_UNKNOWNNAME,
                    "tespview: the control has no event named \"" + std::string(name) + "\"");
    }

    Value invoke(std::string_view name, uint32_t kind, std::vector<Arg>& args) {
        const int32_t id = idOf(name);
        std::vector<TvVariant> c(args.size());
        std::vector<TvVariant> targets(args.size());
        for (std::size_t i = 0; i < args.size(); i++) {
            if (args[i].target_ != nullptr) {
                targets[i] = args[i].value_.toC();
                c[i].vt = TV_BYREF;
                c[i].u.ref = &targets[i];
            } else {
                c[i] = args[i].value_.toC();
            }
        }
        TvVariant result{};
        uint32_t bad = 0;
        const uint32_t s = state_->dispatch->vtbl->Invoke(
            state_->dispatch, id, kind, c.data(), static_cast<uint32_t>(c.size()), &result, &bad);
        if (s != TV_S_OK) {
            std::string what = "tespview: " + std::string(name) + ": ";
            if (s == TV_DISP_E_TYPEMISMATCH || s == TV_DISP_E_OVERFLOW)
                what += "argument " + std::to_string(bad + 1) + ": ";
            throw Error(s, what + statusText(s));
        }
        for (std::size_t i = 0; i < args.size(); i++) {
            if (args[i].target_ == nullptr)
                continue;
            TvVariant& t = targets[i];
            Value& own = args[i].value_;
            // Bytes written into the caller's own buffer stay there, cut to the reported length.
            if (t.vt == TV_BYTES && own.kind() == Value::Kind::Bytes && t.u.bytes != nullptr &&
                t.u.bytes == std::get<std::vector<uint8_t>>(own.v_).data()) {
                auto& bytes = std::get<std::vector<uint8_t>>(own.v_);
                bytes.resize(std::min<std::size_t>(t.size, bytes.size()));
                *args[i].target_ = std::move(own);
            } else {
                *args[i].target_ = Value::adopt(t);
            }
        }
        Value r = Value::adopt(result);
        detail::rethrowHandlerError();  // from an event the call fired
        return r;
    }

    std::vector<uint8_t> copyOut(const char* method) {
        Value buffer = Value::buffer(0), real = 0;
        if (!call(method, {out(buffer), 0, out(real)}).toBool() || real.toInt() <= 0)
            return {};
        buffer = Value::buffer(static_cast<std::size_t>(real.toInt()));
        if (!call(method, {out(buffer), real.toInt(), out(real)}).toBool())
            return {};
        return buffer.bytes();
    }

    std::unique_ptr<State> state_;
    /// @endcond
};

}  // namespace tespview
