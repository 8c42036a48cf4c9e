/**
 * @file ModuleApi.h
 * @brief The control module's C interface: the class factory, the control's dispatch table,
 * event sinks, values, pictures and the message loop of the control's thread.
 *
 * The module `libtespviewctl.so` (CMake target `tespview::module`, pkg-config `tespview`)
 * exports these functions with C linkage, so that a host in any language that can call C
 * drives the control. A first session in C:
 *
 * @code
 * TvGuid clsid;
 * TvClassFactory* factory = NULL;
 * TvDispatch* control = NULL;
 * TvGuidFromString(TV_CLSID_TESPSDKVIEW, &clsid);
 * DllGetClassObject(&clsid, NULL, (void**)&factory);
 * factory->vtbl->CreateInstance(factory, NULL, NULL, (void**)&control);
 * factory->vtbl->Release(factory);
 * // ... GetIDOfName and Invoke to set host and port and call OpenSession, Advise a sink,
 * // then TvPumpMessages until NoticeSession arrives ...
 * control->vtbl->Release(control);
 * @endcode
 *
 * Threads: a control belongs to the thread that created it. Make every call on it, and
 * release it, on that thread; that thread also runs the message loop (TvPumpMessages) from
 * which the control's events are fired. Calls from another thread fail with
 * #TV_E_WRONGTHREAD.
 *
 * Memory: values the module returns (results, out-arguments) belong to the caller, who frees
 * them with TvVariantClear(); texts from GetTypeInfoText with TvFree().
 *
 * Layout: the records here are C-shaped on purpose, since hosts in other languages declare
 * them field by field; their fields and order are part of the interface. What lies behind a
 * TvDispatch or TvClassFactory besides its table of functions, and all of a TvPicture, is the
 * module's private state: reach it only through the functions.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A class or interface identifier, as TvGuidFromString() reads it from its text form. */
typedef struct TvGuid {
    uint32_t data1;   /**< First 8 hexadecimal digits. */
    uint16_t data2;   /**< Next 4 digits. */
    uint16_t data3;   /**< Next 4 digits. */
    uint8_t data4[8]; /**< Last 16 digits, as bytes in the order written. */
} TvGuid;

/**
 * @name Status words
 * Every call returns 0 for success or one of these; Invoke also returns the dispatch statuses
 * below, which say why a call never reached the control.
 * @{
 */
#define TV_S_OK 0x00000000u                /**< Success. */
#define TV_S_FALSE 0x00000001u             /**< Success, answered "no" (DllCanUnloadNow). */
#define TV_E_NOINTERFACE 0x80004002u       /**< The object has no interface with that id. */
#define TV_E_POINTER 0x80004003u           /**< A required pointer argument is NULL. */
#define TV_E_INVALIDARG 0x80070057u        /**< An argument the control or module refused. */
#define TV_E_CLASSNOTAVAILABLE 0x80040111u /**< The module has no class with that id. */
#define TV_E_NOAGGREGATION 0x80040110u     /**< The control cannot be aggregated. */
/** A call on a control from a thread other than the one that created it. */
#define TV_E_WRONGTHREAD 0x8001010Eu
#define TV_DISP_E_UNKNOWNNAME 0x80020006u     /**< GetIDOfName: no member has this name. */
#define TV_DISP_E_MEMBERNOTFOUND 0x80020003u  /**< No member with this id and invoke kind. */
#define TV_DISP_E_BADPARAMCOUNT 0x8002000Eu   /**< Wrong number of arguments. */
#define TV_DISP_E_TYPEMISMATCH 0x80020005u    /**< An argument cannot be converted. */
#define TV_DISP_E_OVERFLOW 0x8002000Au        /**< An argument does not fit its type. */
#define TV_DISP_E_SETNOTSUPPORTED 0x800A017Cu /**< A write to a read-only property. */
/** @} */

/**
 * Value kinds of a TvVariant. #TV_BYREF is a kind of its own, not a flag: its `u.ref` points
 * at the caller's TvVariant that receives an out-argument.
 */
enum TvVarType {
    TV_EMPTY = 0,      /**< No value (a method without a result). */
    TV_NULL = 1,       /**< The null value. */
    TV_I2 = 2,         /**< `u.i2`: 16-bit signed. */
    TV_I4 = 3,         /**< `u.i4`: 32-bit signed (also the enumerations). */
    TV_TEXT = 8,       /**< `u.text`: UTF-8, NUL-terminated; NULL is a null text. */
    TV_PICTURE = 9,    /**< `u.picture`: a picture handle, NULL for no object. */
    TV_BOOL = 11,      /**< `u.boolean`: -1 true, 0 false. */
    TV_UI4 = 19,       /**< `u.ui4`: 32-bit unsigned. */
    TV_BYTES = 0x2011, /**< `u.bytes` and `size`: a buffer of `size` bytes. */
    TV_BYREF = 0x4000  /**< `u.ref`: an out-argument, written by the call. */
};

/** A picture object: JPEG bytes with their size; see TvPictureSize() and TvPictureSave(). */
typedef struct TvPicture TvPicture;

/** A value passed to or returned from the control; `vt` says which member of `u` holds it. */
typedef struct TvVariant {
    uint32_t vt;   /**< The kind, one of #TvVarType. */
    uint32_t size; /**< #TV_BYTES: the buffer's length in bytes. */
    /** The value itself. */
    union {
        int16_t i2;            /**< #TV_I2 */
        int32_t i4;            /**< #TV_I4 */
        uint32_t ui4;          /**< #TV_UI4 */
        int16_t boolean;       /**< #TV_BOOL: -1 true, 0 false */
        char* text;            /**< #TV_TEXT */
        uint8_t* bytes;        /**< #TV_BYTES */
        TvPicture* picture;    /**< #TV_PICTURE */
        struct TvVariant* ref; /**< #TV_BYREF */
    } u;
} TvVariant;

/** @name Invoke kinds
 * @{ */
#define TV_INVOKE_METHOD 1      /**< Call a method. */
#define TV_INVOKE_PROPERTYGET 2 /**< Read a property. */
#define TV_INVOKE_PROPERTYPUT 4 /**< Write a property: one argument, the new value. */
/** @} */

/**
 * The control's events and their dispatch ids, as an event sink's Invoke receives them. The
 * arguments, in order, are those of the event interface (TvDispatchVtbl::GetTypeInfoText).
 */
enum TvEventId {
    TV_EVENT_NOTICESESSION = 1,     /**< NoticeSession(event_id, info): the session's state. */
    TV_EVENT_NOTICECAMERA = 2,      /**< NoticeCamera(event_id, info): a camera changed. */
    TV_EVENT_NOTICEIO = 3,          /**< NoticeIO(event_id, istat, mstat): contacts changed. */
    TV_EVENT_NOTICEPICTURE = 4,     /**< NoticePicture(cam_id, width, height): a live picture. */
    TV_EVENT_NOTICEAVIFINISHED = 5, /**< NoticeAviFinished(exitcode, path): recording ended. */
    TV_EVENT_NOTICEHTTPBUFFER = 6,  /**< NoticeHttpBuffer(): traffic was traced. */
    TV_EVENT_NOTICEIO21 = 7         /**< NoticeIO21(event_id, stat): one contact changed. */
};

/**
 * An event sink. The module copies the structure when it connects (TvDispatchVtbl::Advise)
 * and calls Invoke once per fired event, on the control's thread, while that thread pumps
 * its messages. The arguments are valid for the duration of the call only.
 */
typedef struct TvEventSink {
    /** Receives one event: its id (#TvEventId) and its arguments in declared order. */
    void (*Invoke)(void* context, int32_t dispid, const TvVariant* args, uint32_t argc);
    void* context; /**< Passed back to Invoke unchanged. */
} TvEventSink;

/**
 * The control's dispatch interface, a table of functions. A control belongs to the thread
 * that created it: make every call on it, and release it, on that thread, which also runs the
 * message loop its events are fired from (TvPumpMessages()). Calls from another thread fail
 * with #TV_E_WRONGTHREAD.
 */
typedef struct TvDispatch TvDispatch;

/** The functions of a TvDispatch. */
typedef struct TvDispatchVtbl {
    /** Adds a reference; returns the new count. */
    uint32_t (*AddRef)(TvDispatch* self);
    /** Drops a reference; returns the count left. The last one, on the control's own thread,
     *  destroys the control (closing an open session); from another thread the last
     *  reference is kept (the call returns 1) for the owner to release. */
    uint32_t (*Release)(TvDispatch* self);
    /** The dispatch id of a property or method; names are case-insensitive.
     *  #TV_DISP_E_UNKNOWNNAME when no member has the name. */
    uint32_t (*GetIDOfName)(TvDispatch* self, const char* name, int32_t* dispid);
    /**
     * Calls a method or reads or writes a property (@p kind: TV_INVOKE_...). Arguments in
     * declared order. Values the module returns (@p result, out-arguments) are the caller's to
     * free with TvVariantClear(). An out-argument is a #TV_BYREF to the caller's TvVariant;
     * when that holds a #TV_BYTES buffer, the bytes are written back into it and its size set
     * to the length the call reports. @p argError (may be NULL) receives the index of a bad
     * argument. A control method that fails is not a dispatch failure: it returns TV_S_OK
     * with its result (false, 0, no text or no object) and sets the `errorCode` property.
     */
    uint32_t (*Invoke)(TvDispatch* self, int32_t dispid, uint32_t kind, TvVariant* args,
                       uint32_t argc, TvVariant* result, uint32_t* argError);
    /** Connects an event sink; @p cookie receives what Unadvise takes. */
    uint32_t (*Advise)(TvDispatch* self, const TvEventSink* sink, uint32_t* cookie);
    /** Disconnects the sink Advise gave @p cookie for. */
    uint32_t (*Unadvise)(TvDispatch* self, uint32_t cookie);
    /** The interface description (members and events) as text; free with TvFree(). */
    uint32_t (*GetTypeInfoText)(TvDispatch* self, char** text);
    /** Writes the persistent properties to a file; the password goes to a file beside it
     *  that only its owner can read. */
    uint32_t (*SaveProperties)(TvDispatch* self, const char* path);
    /** Reads the persistent properties from a file SaveProperties wrote. */
    uint32_t (*LoadProperties)(TvDispatch* self, const char* path);
    /** 1 when a persistent property changed since the last save or load, else 0 (0 from
     *  another thread). */
    int32_t (*IsModified)(TvDispatch* self);
} TvDispatchVtbl;

/** A control, reached through its table of functions. */
struct TvDispatch {
    const TvDispatchVtbl* vtbl; /**< The control's functions. */
};

/** The class factory DllGetClassObject() hands out. */
typedef struct TvClassFactory TvClassFactory;

/** The functions of a TvClassFactory. */
typedef struct TvClassFactoryVtbl {
    /** Adds a reference; while a factory reference is held, DllCanUnloadNow() says no. */
    uint32_t (*AddRef)(TvClassFactory* self);
    /** Drops a reference. */
    uint32_t (*Release)(TvClassFactory* self);
    /** Creates a control on the calling thread, which then owns it. @p outer must be NULL;
     *  @p iid NULL or the dispatch interface's id (#TV_IID_DTESPSDKVIEW). */
    uint32_t (*CreateInstance)(TvClassFactory* self, void* outer, const TvGuid* iid, void** object);
    /** Non-zero keeps the module loaded (DllCanUnloadNow() says no) until unlocked with 0. */
    uint32_t (*LockServer)(TvClassFactory* self, int32_t lock);
} TvClassFactoryVtbl;

/** A class factory, reached through its table of functions. */
struct TvClassFactory {
    const TvClassFactoryVtbl* vtbl; /**< The factory's functions. */
};

/** @cond INTERNAL */
#define TV_EXPORT __attribute__((visibility("default")))
/** @endcond */

/** The control's class id, for DllGetClassObject() through TvGuidFromString(). */
#define TV_CLSID_TESPSDKVIEW "{3C9E41A7-0D52-4B86-A1F3-7E20C64B95D8}"

/** The control's dispatch interface id, for TvClassFactoryVtbl::CreateInstance. */
#define TV_IID_DTESPSDKVIEW "{E14B7A90-5C26-4D3F-B8A5-09F6D21C3E7A}"

/** The class factory's interface id. */
#define TV_CLASSFACTORY_IID "{5D1C7E2A-3B84-4F6A-9C05-E7A2B4D61F38}"

/** The class factory of @p clsid (#TV_CLSID_TESPSDKVIEW); @p iid NULL or
 *  #TV_CLASSFACTORY_IID. Release the factory when done. */
TV_EXPORT uint32_t DllGetClassObject(const TvGuid* clsid, const TvGuid* iid, void** factory);
/** #TV_S_OK when no control, factory reference or lock is left, else #TV_S_FALSE. */
TV_EXPORT uint32_t DllCanUnloadNow(void);
/** Registers the control's class, its names and this module's path in the registry file
 *  (`$TESPVIEW_REGISTRY`, else `$XDG_CONFIG_HOME/tespview/registry.reg`). */
TV_EXPORT uint32_t DllRegisterServer(void);
/** Removes what DllRegisterServer() wrote. */
TV_EXPORT uint32_t DllUnregisterServer(void);

/** Frees what a TvVariant the module filled holds and leaves it #TV_EMPTY. */
TV_EXPORT void TvVariantClear(TvVariant* v);
/** Frees memory the module handed out (GetTypeInfoText). */
TV_EXPORT void TvFree(void* p);
/** Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; 0 on success. */
TV_EXPORT uint32_t TvGuidFromString(const char* text, TvGuid* guid);

/**
 * Runs the calling thread's message loop, which delivers the events of the controls it
 * created and the ends of their sessions' steps: waits up to @p timeoutMs for a message (0: no
 * wait; -1: until one comes), then dispatches every message already pending (posted, sent and
 * notify messages, window timers). Returns the number dispatched, or -1 for a timeout below
 * -1. Nothing happens in a session (it does not even finish opening) unless its thread pumps.
 */
TV_EXPORT int32_t TvPumpMessages(int32_t timeoutMs);
/**
 * A descriptor readable while the calling thread has messages pending, for a host with a loop
 * of its own (poll, epoll, GLib, asyncio): wait until it is readable, then call
 * TvPumpMessages(0). It belongs to the thread: never close it. -1 when the system cannot make
 * one.
 */
TV_EXPORT int32_t TvMessageFd(void);

/** Releases a picture handle a call returned (TvVariantClear() does the same). */
TV_EXPORT uint32_t TvPictureRelease(TvPicture* picture);
/** The picture's width and height in pixels. */
TV_EXPORT uint32_t TvPictureSize(TvPicture* picture, int32_t* width, int32_t* height);
/** Writes the picture to @p path: a BMP file when the name ends in ".bmp", JPEG otherwise. */
TV_EXPORT uint32_t TvPictureSave(TvPicture* picture, const char* path);

#ifdef __cplusplus
}
#endif
