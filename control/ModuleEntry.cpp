// The module's C entry points: class factory, dispatch interface as a C table, registration.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "control/CPLCtrlCtrl.h"
#include "control/ControlDispatch.h"
#include "control/ControlIdentity.h"
#include "control/ModuleObjects.h"
#include "control/Registration.h"
#include "platform/DebugOutput.h"
#include "platform/MessageLoop.h"
#include "platform/PictureObject.h"
#include "platform/Registry.h"
#include "platform/VersionSection.h"
#include "tespview/ModuleApi.h"

// The same version text is stored under two language keys. readRegisteredModuleVersion in
// control/Registration.cpp looks up exactly these two keys, so a renamed or dropped key here must
// be changed there as well.
TESPVIEW_VERSION_SECTION("StringFileInfo\\040904b0\\FileVersion=" TESPVIEW_VERSION_TEXT
                         "\n"
                         "StringFileInfo\\041104b0\\FileVersion=" TESPVIEW_VERSION_TEXT "\n");

// The handle a C caller holds for a picture. It shares ownership of the picture object, so the
// picture outlives the Variant it came from for as long as the handle exists.
struct TvPicture {
    std::shared_ptr<tespview::platform::PictureObject> object;
};

namespace {

using tespview::CPLCtrlCtrl;
using tespview::platform::DispStatus;
using tespview::platform::InvokeKind;
using tespview::platform::Variant;
using tespview::platform::VarType;

// Counts controls and factory references together. DllCanUnloadNow agrees to unloading only when
// this and g_locks are both zero, so each increment needs its matching decrement.
std::atomic<int> g_liveObjects{0};
std::atomic<int> g_locks{0};

// Copies with malloc because the result is given back through TvFree or TvVariantClear, which call
// free. Returns null when the allocation fails.
char* duplicate(const std::string& s) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (p != nullptr)
        std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Compares parsed values rather than spellings, so upper and lower case hex digits match. A null
// GUID or a text that does not parse counts as unequal.
bool guidEquals(const TvGuid* a, const char* text) {
    TvGuid b;
    return a != nullptr && TvGuidFromString(text, &b) == 0 && std::memcmp(a, &b, sizeof b) == 0;
}

// C value to Variant. Bytes are copied; a by-reference value becomes a Variant of its own in
// holders, referenced by the returned ByRef.
bool fromC(const TvVariant& c, Variant& out, std::vector<std::unique_ptr<Variant>>& holders) {
    // A false return makes ctlInvoke answer TypeMismatch with this argument's index, so a value
    // with an unknown tag never reaches the control.
    switch (c.vt) {
        case TV_EMPTY:
            out = Variant();
            return true;
        case TV_NULL:
            out = Variant::null();
            return true;
        case TV_I2:
            out = Variant::fromInt16(c.u.i2);
            return true;
        case TV_I4:
            out = Variant::fromInt32(c.u.i4);
            return true;
        case TV_UI4:
            out = Variant::fromUInt32(c.u.ui4);
            return true;
        case TV_BOOL:
            out = Variant::fromBool(c.u.boolean != 0);
            return true;
        case TV_TEXT:
            // A null pointer becomes the null text, which stays distinct from an empty string.
            out = c.u.text != nullptr ? Variant::fromText(c.u.text) : Variant::nullText();
            return true;
        case TV_PICTURE:
            out = Variant::fromPicture(c.u.picture != nullptr ? c.u.picture->object : nullptr);
            return true;
        case TV_BYTES:
            // Null bytes are accepted only with size 0 and then mean an empty buffer; a null
            // pointer that claims a length is refused.
            if (c.u.bytes == nullptr && c.size != 0)
                return false;
            out = Variant::fromBytes(c.u.bytes != nullptr
                                         ? std::vector<uint8_t>(c.u.bytes, c.u.bytes + c.size)
                                         : std::vector<uint8_t>());
            return true;
        case TV_BYREF: {
            // A reference to a reference is refused, which also limits the recursion below to one
            // level.
            if (c.u.ref == nullptr || c.u.ref->vt == TV_BYREF)
                return false;
            auto target = std::make_unique<Variant>();
            if (!fromC(*c.u.ref, *target, holders))
                return false;
            // The Variant lives on the heap, so this pointer stays valid when the unique_ptr moves
            // into holders and when holders grows.
            out = Variant::byRef(target.get());
            holders.push_back(std::move(target));
            return true;
        }
        default:
            return false;
    }
}

// Writes a Variant into a C value. Bytes go back into the caller's buffer (when it has one)
// with size set to the Variant's length; everything else is newly allocated.
void toC(const Variant& v, TvVariant& c) {
    // Bytes are handled before c is reset, because the caller's buffer pointer and its size are
    // still needed.
    if (v.type() == VarType::Bytes) {
        const std::vector<uint8_t>& b = v.asBytes();
        // c is read here before anything is written to it, so callers must pass an initialised
        // value, for a result too. A leftover TV_BYTES tag with a pointer would be taken as a
        // buffer to fill.
        if (c.vt == TV_BYTES && c.u.bytes != nullptr) {
            if (!b.empty())  // an empty vector's data() may be null, which memcpy must not get
                std::memcpy(c.u.bytes, b.data(), std::min<std::size_t>(b.size(), c.size));
            // Set only after the copy, which is bounded by the caller's old size.
            c.size = static_cast<uint32_t>(b.size());
            return;
        }
        c.vt = TV_BYTES;
        c.size = static_cast<uint32_t>(b.size());
        // An empty array still gets one byte, because malloc(0) may return null and would then
        // look like a failed allocation.
        c.u.bytes = static_cast<uint8_t*>(std::malloc(b.empty() ? 1 : b.size()));
        if (c.u.bytes != nullptr && !b.empty())
            std::memcpy(c.u.bytes, b.data(), b.size());
        return;
    }
    // The old contents are overwritten, not freed. A caller that passed in its own heap text by
    // reference must keep another pointer to it.
    c = TvVariant{};
    switch (v.type()) {
        case VarType::Empty:
            c.vt = TV_EMPTY;
            break;
        case VarType::Null:
            c.vt = TV_NULL;
            break;
        case VarType::Bool:
            c.vt = TV_BOOL;
            // True goes out as -1, the usual value of a COM boolean; on the way in, fromC takes
            // any non-zero value as true.
            c.u.boolean = v.asBool() ? -1 : 0;
            break;
        case VarType::Int16:
            c.vt = TV_I2;
            c.u.i2 = v.asInt16();
            break;
        case VarType::Int32:
            c.vt = TV_I4;
            c.u.i4 = v.asInt32();
            break;
        case VarType::UInt32:
            c.vt = TV_UI4;
            c.u.ui4 = v.asUInt32();
            break;
        case VarType::Text:
            c.vt = TV_TEXT;
            // The result is a null pointer for a null text and also when the copy cannot be
            // allocated.
            c.u.text = v.asText() ? duplicate(*v.asText()) : nullptr;
            break;
        case VarType::Picture:
            c.vt = TV_PICTURE;
            // The handle belongs to the caller until TvPictureRelease or TvVariantClear.
            c.u.picture = v.asPicture()
                              ? std::make_unique<TvPicture>(TvPicture{v.asPicture()}).release()
                              : nullptr;
            break;
        default:
            // Types without a C counterpart here, a by-reference Variant among them, come back as
            // empty instead of failing the call.
            c.vt = TV_EMPTY;
            break;
    }
}

// Passes fired events to a C sink; texts point into the Variants for the call's duration.
class CEventSink : public tespview::platform::EventSink {
  public:
    // The sink structure is copied, so the caller's own may go away after ctlAdvise. What its
    // context points to must stay valid for as long as events can arrive.
    explicit CEventSink(const TvEventSink& sink) : sink_(sink) {}
    void onEvent(tespview::platform::DispId id, std::span<const Variant> args) override {
        std::vector<TvVariant> c(args.size());
        for (std::size_t i = 0; i < args.size(); i++) {
            const Variant& v = args[i];
            if (v.type() == VarType::Text) {
                c[i].vt = TV_TEXT;
                // The cast only satisfies the C field's type. The characters still belong to the
                // Variant, so a sink that wants to keep the text must copy it.
                c[i].u.text = v.asText() ? const_cast<char*>(v.asText()->c_str()) : nullptr;
            } else {
                toC(v, c[i]);
            }
        }
        sink_.Invoke(sink_.context, id, c.data(), static_cast<uint32_t>(c.size()));
    }

  private:
    TvEventSink sink_;
};

// Ties the class id in the public header to the one that the factory and the registration use; if
// they drift apart, the build stops.
static_assert(std::string_view(TV_CLSID_TESPSDKVIEW) == tespview::identity::kControlClsid);

// Deriving from TvDispatch lets the C pointer and the object convert into each other with a plain
// cast. The count starts at 1, which is the reference cfCreateInstance hands to its caller, and
// the thread that makes that call becomes the owner.
struct ControlObject : TvDispatch {
    std::atomic<uint32_t> refs{1};
    // The control's window and events belong to the creating thread.
    const std::thread::id owner = std::this_thread::get_id();
    std::unique_ptr<CPLCtrlCtrl> control = std::make_unique<CPLCtrlCtrl>();
};

// The cast holds only for pointers whose table is kControlVtbl. Calls through that table satisfy
// this, and controlOf checks it first.
ControlObject* self(TvDispatch* d) {
    return static_cast<ControlObject*>(d);
}

// Guards the entry points that reach into the control. ctlAddRef and ctlGetTypeInfoText do without
// it, since they touch only the atomic count or no object at all.
bool onOwnerThread(TvDispatch* d) {
    return self(d)->owner == std::this_thread::get_id();
}

uint32_t ctlAddRef(TvDispatch* d) {
    return ++self(d)->refs;
}

// Checks the count and lowers it as one atomic step. A plain decrement would reveal that it was
// the last reference only after giving it up. With two references, a foreign thread can bring the
// count from 2 to 1, but its next release leaves it at 1.
uint32_t ctlRelease(TvDispatch* d) {
    std::atomic<uint32_t>& refs = self(d)->refs;
    // When the exchange fails, had is reloaded with the current count, so the thread check above
    // runs again on the new value.
    uint32_t had = refs.load();
    do {
        // The last reference goes only on the owner's thread, which tears the control down
        // (its window, its session); from elsewhere the control stays for its owner.
        if (had == 1 && !onOwnerThread(d)) {
            tespview::platform::outputDebugString(
                "tespview: a control's last reference was released on another thread; the "
                "control stays until its own thread releases it\n");
            return 1;
        }
    } while (!refs.compare_exchange_weak(had, had - 1));
    if (had == 1) {
        // The live count drops after the destructor has finished, so DllCanUnloadNow cannot agree
        // to unloading while the control is still being torn down on account of this object.
        std::unique_ptr<ControlObject>(self(d)).reset();  // the last reference frees it
        g_liveObjects--;
    }
    return had - 1;
}

// An unknown name leaves *dispid untouched, so callers must test the status first.
uint32_t ctlGetIDOfName(TvDispatch* d, const char* name, int32_t* dispid) {
    if (!onOwnerThread(d))
        return TV_E_WRONGTHREAD;
    if (name == nullptr || dispid == nullptr)
        return TV_E_POINTER;
    std::optional<int32_t> id = self(d)->control->idOfName(name);
    if (!id)
        return static_cast<uint32_t>(DispStatus::UnknownName);
    *dispid = *id;
    return TV_S_OK;
}

// Works in three stages: convert all arguments, invoke, then copy results back. If either of the
// first two fails, neither the by-reference arguments nor the result are written, and argError
// names the argument.
uint32_t ctlInvoke(TvDispatch* d, int32_t dispid, uint32_t kind, TvVariant* args, uint32_t argc,
                   TvVariant* result, uint32_t* argError) {
    if (!onOwnerThread(d))
        return TV_E_WRONGTHREAD;
    if (argc != 0 && args == nullptr)
        return TV_E_POINTER;
    InvokeKind k;
    // The kind is checked before arguments are converted, so an unknown kind costs nothing and
    // leaves argError alone.
    switch (kind) {
        case TV_INVOKE_METHOD:
            k = InvokeKind::Method;
            break;
        case TV_INVOKE_PROPERTYGET:
            k = InvokeKind::PropertyGet;
            break;
        case TV_INVOKE_PROPERTYPUT:
            k = InvokeKind::PropertyPut;
            break;
        default:
            return TV_E_INVALIDARG;
    }
    // Owns the targets of the by-reference arguments. It must live until the write-back loop is
    // done, because the Variants in the argument list only point into it.
    std::vector<std::unique_ptr<Variant>> holders;
    std::vector<Variant> in(argc);
    for (uint32_t i = 0; i < argc; i++) {
        if (!fromC(args[i], in[i], holders)) {
            if (argError != nullptr)
                *argError = i;
            return static_cast<uint32_t>(DispStatus::TypeMismatch);
        }
    }
    Variant out;
    // Starts at 0, so argError receives 0 when invoke fails without naming an argument.
    unsigned bad = 0;
    DispStatus s = self(d)->control->invoke(dispid, k, in, &out, &bad);
    if (s != DispStatus::Ok) {
        if (argError != nullptr)
            *argError = bad;
        return static_cast<uint32_t>(s);
    }
    // Brings back what the method wrote through its references, such as the real length that
    // copyMethod stores with setOut. The pointer u.ref needs no test here, since fromC has already
    // refused null ones.
    for (uint32_t i = 0; i < argc; i++) {
        if (args[i].vt == TV_BYREF)
            toC(*in[i].refTarget(), *args[i].u.ref);
    }
    // A null result pointer means that the caller does not want the return value.
    if (result != nullptr)
        toC(out, *result);
    return TV_S_OK;
}

// The cookie is the only handle to the connection, so it is required: without it the sink could
// not be disconnected through ctlUnadvise.
uint32_t ctlAdvise(TvDispatch* d, const TvEventSink* sink, uint32_t* cookie) {
    if (!onOwnerThread(d))
        return TV_E_WRONGTHREAD;
    if (sink == nullptr || sink->Invoke == nullptr || cookie == nullptr)
        return TV_E_POINTER;
    *cookie = self(d)->control->events().connect(std::make_shared<CEventSink>(*sink));
    return TV_S_OK;
}

// A cookie that matches no connection gives TV_E_INVALIDARG.
uint32_t ctlUnadvise(TvDispatch* d, uint32_t cookie) {
    if (!onOwnerThread(d))
        return TV_E_WRONGTHREAD;
    return self(d)->control->events().disconnect(cookie) ? TV_S_OK : TV_E_INVALIDARG;
}

// The text describes the whole class, so no object state is read and any thread may ask. The
// caller frees it with TvFree; a non-OK status with a valid pointer means the copy could not be
// allocated.
uint32_t ctlGetTypeInfoText(TvDispatch*, char** text) {
    if (text == nullptr)
        return TV_E_POINTER;
    *text = duplicate(tespview::typeLibraryDescription());
    return *text != nullptr ? TV_S_OK : TV_E_INVALIDARG;
}

// Whatever stops the save is reported as TV_E_INVALIDARG, so the code does not tell a bad path
// from a failed write.
uint32_t ctlSave(TvDispatch* d, const char* path) {
    if (!onOwnerThread(d))
        return TV_E_WRONGTHREAD;
    if (path == nullptr)
        return TV_E_POINTER;
    return self(d)->control->saveProperties(path) ? TV_S_OK : TV_E_INVALIDARG;
}

uint32_t ctlLoad(TvDispatch* d, const char* path) {
    if (!onOwnerThread(d))
        return TV_E_WRONGTHREAD;
    if (path == nullptr)
        return TV_E_POINTER;
    return self(d)->control->loadProperties(path) ? TV_S_OK : TV_E_INVALIDARG;
}

// Returns a flag rather than a status, so a call from the wrong thread looks the same as an
// unmodified control.
int32_t ctlIsModified(TvDispatch* d) {
    if (!onOwnerThread(d))
        return 0;
    return self(d)->control->isModified() ? 1 : 0;
}

// The entries are positional and must follow the field order of TvDispatchVtbl. The table's
// address also serves as the mark by which controlOf recognises this module's objects.
const TvDispatchVtbl kControlVtbl = {ctlAddRef, ctlRelease,   ctlGetIDOfName,     ctlInvoke,
                                     ctlAdvise, ctlUnadvise,  ctlGetTypeInfoText, ctlSave,
                                     ctlLoad,   ctlIsModified};

// The one class factory; its references keep the module loaded like objects do.
std::atomic<int> g_factoryRefs{0};

uint32_t cfAddRef(TvClassFactory*) {
    g_liveObjects++;
    return static_cast<uint32_t>(++g_factoryRefs);
}

// The factory is a static object, so a count of zero frees nothing; it only stops holding the
// module loaded.
uint32_t cfRelease(TvClassFactory*) {
    g_liveObjects--;
    return static_cast<uint32_t>(--g_factoryRefs);
}

// *object is cleared before the checks that follow, so a caller finds null after those failures. A
// null iid is taken as a request for the dispatch interface.
uint32_t cfCreateInstance(TvClassFactory*, void* outer, const TvGuid* iid, void** object) {
    if (object == nullptr)
        return TV_E_POINTER;
    *object = nullptr;
    if (outer != nullptr)
        return TV_E_NOAGGREGATION;
    if (iid != nullptr && !guidEquals(iid, tespview::identity::kDispatchIid))
        return TV_E_NOINTERFACE;
    auto obj = std::make_unique<ControlObject>();
    obj->vtbl = &kControlVtbl;
    // Matched by the decrement in ctlRelease when the last reference goes.
    g_liveObjects++;
    // Owned by its reference count from here on; the last Release frees it.
    *object = static_cast<TvDispatch*>(obj.release());
    return TV_S_OK;
}

// An unlock with no lock outstanding is ignored, so a surplus one does not offset a later lock.
uint32_t cfLockServer(TvClassFactory*, int32_t lock) {
    if (lock != 0) {
        g_locks++;
    } else if (g_locks.load() > 0) {
        g_locks--;
    }
    return TV_S_OK;
}

const TvClassFactoryVtbl kFactoryVtbl = {cfAddRef, cfRelease, cfCreateInstance, cfLockServer};
TvClassFactory g_factory = {&kFactoryVtbl};

// The path of this module's file, for the registry.
// The module's absolute path under the name it was loaded by: the folder resolved, the file
// name kept, so that a registration through the versioned link survives an upgrade.
std::string modulePath() {
    // dladdr finds the shared object that contains this function's address. An empty result means
    // failure, and registerServer refuses an empty path.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) == 0 ||
        info.dli_fname == nullptr)
        return {};
    std::string loaded = info.dli_fname;
    // Splits at the last slash so that only the folder is resolved. If /opt/cur links to /opt/v2,
    // then /opt/cur/a.so becomes /opt/v2/a.so, even when a.so is itself a link.
    std::size_t slash = loaded.rfind('/');
    std::string folder = slash == std::string::npos ? "." : loaded.substr(0, slash);
    std::string name = slash == std::string::npos ? loaded : loaded.substr(slash + 1);
    char resolved[4096];
    // A file directly under the root leaves an empty folder, which stands for "/". If the folder
    // cannot be resolved, the path is returned as it was loaded.
    if (realpath(folder.empty() ? "/" : folder.c_str(), resolved) == nullptr)
        return loaded;
    std::string path = resolved;
    // The root already ends in a slash, so it must not get a second one.
    return (path == "/" ? path : path + "/") + name;
}

}  // namespace

// Reads the table pointer through dispatch, so a non-null argument must point to a live
// TvDispatch. The result is borrowed: it adds no reference and ends with the object.
tespview::CPLCtrlCtrl* tespview::module::controlOf(TvDispatch* dispatch) {
    return dispatch != nullptr && dispatch->vtbl == &kControlVtbl ? self(dispatch)->control.get()
                                                                  : nullptr;
}

extern "C" {

// On success the caller holds one factory reference, which keeps the module loaded until it is
// released. A null class id matches nothing and gives TV_E_CLASSNOTAVAILABLE.
uint32_t DllGetClassObject(const TvGuid* clsid, const TvGuid* iid, void** factory) {
    if (factory == nullptr)
        return TV_E_POINTER;
    *factory = nullptr;
    if (!guidEquals(clsid, tespview::identity::kControlClsid))
        return TV_E_CLASSNOTAVAILABLE;
    if (iid != nullptr && !guidEquals(iid, TV_CLASSFACTORY_IID))
        return TV_E_NOINTERFACE;
    cfAddRef(&g_factory);
    *factory = &g_factory;
    return TV_S_OK;
}

uint32_t DllCanUnloadNow(void) {
    return g_liveObjects.load() == 0 && g_locks.load() == 0 ? TV_S_OK : TV_S_FALSE;
}

// An empty module path is passed on as it is, and registerServer turns it into an error before
// touching the registry.
uint32_t DllRegisterServer(void) {
    return tespview::registration::registerServer(modulePath(), tespview::platform::registryPath());
}

uint32_t DllUnregisterServer(void) {
    return tespview::registration::unregisterServer(tespview::platform::registryPath());
}

// Frees according to the tag, so it is meant for values filled by toC, not for ones that point at
// the caller's own non-malloc buffer. A by-reference value is reset, but its target is left alone.
// After the reset, a second call finds nothing to free.
void TvVariantClear(TvVariant* v) {
    if (v == nullptr)
        return;
    switch (v->vt) {
        case TV_TEXT:
            std::free(v->u.text);
            break;
        case TV_BYTES:
            std::free(v->u.bytes);
            break;
        case TV_PICTURE:
            std::unique_ptr<TvPicture>(v->u.picture).reset();
            break;
        default:
            break;
    }
    *v = TvVariant{};
}

// For malloc memory such as the text from ctlGetTypeInfoText. Picture handles come from new and
// must go through TvPictureRelease.
void TvFree(void* p) {
    std::free(p);
}

uint32_t TvGuidFromString(const char* text, TvGuid* guid) {
    if (text == nullptr || guid == nullptr)
        return TV_E_POINTER;
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (std::strlen(text) != 38 || text[0] != '{' || text[37] != '}')
        return TV_E_INVALIDARG;
    // The digits are collected here first, so *guid keeps its old value when the text turns out to
    // be malformed.
    uint8_t bytes[16];
    int n = 0;
    // Walks the 36 characters between the braces: four hyphens at fixed places and 32 digits,
    // taken in pairs, which fill exactly 16 bytes. Every group has an even number of digits, so in
    // a well-formed text no pair straddles a hyphen.
    for (int i = 1; i < 37; i++) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (text[i] != '-')
                return TV_E_INVALIDARG;
            continue;
        }
        auto hex = [](char c) {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        int hi = hex(text[i]), lo = hex(text[i + 1]);
        if (hi < 0 || lo < 0)
            return TV_E_INVALIDARG;
        // For the pair "4f", hi is 4 and lo is 15, giving 4 * 16 + 15 = 79. The extra i++ below
        // steps over the second digit.
        bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
        i++;
    }
    // The text has the highest byte first, so 12 34 56 78 becomes 0x12345678 on any host. Widening
    // to uint32_t before the shift keeps a first byte of 0x80 or more out of the sign bit of an
    // int.
    guid->data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                  (uint32_t{bytes[2]} << 8) | bytes[3];
    guid->data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    guid->data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    // The last eight bytes stay in the order of the text, without being combined into integers.
    std::memcpy(guid->data4, bytes + 8, 8);
    return TV_S_OK;
}

int32_t TvPumpMessages(int32_t timeoutMs) {
    // -1 is let through to the loop as a timeout; anything lower is refused, and the -1 returned
    // then is an error mark.
    if (timeoutMs < -1)
        return -1;
    tespview::platform::MessageLoop loop;
    return loop.pumpPending(std::chrono::milliseconds(timeoutMs));
}

int32_t TvMessageFd(void) {
    tespview::platform::MessageLoop loop;
    return loop.messageFd();
}

// Gives up this handle's share only; the picture itself goes when no other owner is left. A null
// handle is accepted.
uint32_t TvPictureRelease(TvPicture* picture) {
    std::unique_ptr<TvPicture>(picture).reset();
    return TV_S_OK;
}

uint32_t TvPictureSize(TvPicture* picture, int32_t* width, int32_t* height) {
    // A handle that holds no picture is treated like a null one, and both outputs then stay
    // untouched.
    if (picture == nullptr || !picture->object || width == nullptr || height == nullptr)
        return TV_E_POINTER;
    *width = picture->object->width();
    *height = picture->object->height();
    return TV_S_OK;
}

uint32_t TvPictureSave(TvPicture* picture, const char* path) {
    if (picture == nullptr || !picture->object || path == nullptr)
        return TV_E_POINTER;
    return picture->object->saveAs(path) ? TV_S_OK : TV_E_INVALIDARG;
}

}  // extern "C"
