/* The module's C interface: class factory, the control's dispatch table and event sinks. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TvGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} TvGuid;

/* Status words: 0 success, the dispatch statuses, and these. */
#define TV_S_OK 0x00000000u
#define TV_S_FALSE 0x00000001u
#define TV_E_NOINTERFACE 0x80004002u
#define TV_E_POINTER 0x80004003u
#define TV_E_INVALIDARG 0x80070057u
#define TV_E_CLASSNOTAVAILABLE 0x80040111u
#define TV_E_NOAGGREGATION 0x80040110u
/* A call on a control from a thread other than the one that created it. */
#define TV_E_WRONGTHREAD 0x8001010Eu

/* Value kinds. TV_BYREF is or-ed onto nothing: it is a kind of its own whose u.ref points at
   the caller's TvVariant that receives an out-argument. */
enum TvVarType {
    TV_EMPTY = 0,
    TV_NULL = 1,
    TV_I2 = 2,
    TV_I4 = 3,
    TV_TEXT = 8,    /* u.text: UTF-8, NUL-terminated; NULL is a null text */
    TV_PICTURE = 9, /* u.picture: a picture handle, NULL for no object */
    TV_BOOL = 11,   /* u.boolean: -1 true, 0 false */
    TV_UI4 = 19,
    TV_BYTES = 0x2011, /* u.bytes, size: a buffer of size bytes */
    TV_BYREF = 0x4000
};

typedef struct TvPicture TvPicture;

typedef struct TvVariant {
    uint32_t vt;
    uint32_t size; /* TV_BYTES: length in bytes */
    union {
        int16_t i2;
        int32_t i4;
        uint32_t ui4;
        int16_t boolean;
        char* text;
        uint8_t* bytes;
        TvPicture* picture;
        struct TvVariant* ref;
    } u;
} TvVariant;

/* Invoke kinds. */
#define TV_INVOKE_METHOD 1
#define TV_INVOKE_PROPERTYGET 2
#define TV_INVOKE_PROPERTYPUT 4

/* An event sink: Invoke is called once per fired event on the firing thread. The module copies
   the structure when it connects. */
typedef struct TvEventSink {
    void (*Invoke)(void* context, int32_t dispid, const TvVariant* args, uint32_t argc);
    void* context;
} TvEventSink;

/* A control belongs to the thread that created it: make every call on it, and release it, on
   that thread, which also runs the message loop its events are fired from (TvPumpMessages).
   Calls from another thread fail with TV_E_WRONGTHREAD. */
typedef struct TvDispatch TvDispatch;
typedef struct TvDispatchVtbl {
    uint32_t (*AddRef)(TvDispatch* self);
    uint32_t (*Release)(TvDispatch* self);
    /* Case-insensitive; TV_E_... or the unknown-name status when no member has it. */
    uint32_t (*GetIDOfName)(TvDispatch* self, const char* name, int32_t* dispid);
    /* Arguments in declared order. Values the module returns (result, out-arguments) are the
       caller's to free with TvVariantClear. An out-argument is a TV_BYREF to the caller's
       TvVariant; when that holds a TV_BYTES buffer, the bytes are written back into it and its
       size set to the length the call reports. argError receives the index of a bad argument. */
    uint32_t (*Invoke)(TvDispatch* self, int32_t dispid, uint32_t kind, TvVariant* args,
                       uint32_t argc, TvVariant* result, uint32_t* argError);
    uint32_t (*Advise)(TvDispatch* self, const TvEventSink* sink, uint32_t* cookie);
    uint32_t (*Unadvise)(TvDispatch* self, uint32_t cookie);
    /* The interface description (members and events); free with TvFree. */
    uint32_t (*GetTypeInfoText)(TvDispatch* self, char** text);
    /* Property exchange with a file; the password goes to a 0600 file beside it. */
    uint32_t (*SaveProperties)(TvDispatch* self, const char* path);
    uint32_t (*LoadProperties)(TvDispatch* self, const char* path);
    int32_t (*IsModified)(TvDispatch* self);
} TvDispatchVtbl;
struct TvDispatch {
    const TvDispatchVtbl* vtbl;
};

typedef struct TvClassFactory TvClassFactory;
typedef struct TvClassFactoryVtbl {
    uint32_t (*AddRef)(TvClassFactory* self);
    uint32_t (*Release)(TvClassFactory* self);
    /* outer must be NULL; iid NULL or the dispatch interface's id. */
    uint32_t (*CreateInstance)(TvClassFactory* self, void* outer, const TvGuid* iid, void** object);
    uint32_t (*LockServer)(TvClassFactory* self, int32_t lock);
} TvClassFactoryVtbl;
struct TvClassFactory {
    const TvClassFactoryVtbl* vtbl;
};

#define TV_EXPORT __attribute__((visibility("default")))

/* The control's class id, for DllGetClassObject through TvGuidFromString. */
#define TV_CLSID_TESPSDKVIEW "{3C9E41A7-0D52-4B86-A1F3-7E20C64B95D8}"

/* The class factory's interface id. */
#define TV_CLASSFACTORY_IID "{5D1C7E2A-3B84-4F6A-9C05-E7A2B4D61F38}"

/* clsid: the control's class; iid: NULL or TV_CLASSFACTORY_IID. */
TV_EXPORT uint32_t DllGetClassObject(const TvGuid* clsid, const TvGuid* iid, void** factory);
TV_EXPORT uint32_t DllCanUnloadNow(void);
TV_EXPORT uint32_t DllRegisterServer(void);
TV_EXPORT uint32_t DllUnregisterServer(void);

TV_EXPORT void TvVariantClear(TvVariant* v);
TV_EXPORT void TvFree(void* p);
/* Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; 0 on success. */
TV_EXPORT uint32_t TvGuidFromString(const char* text, TvGuid* guid);

/* The calling thread's message loop, which delivers the events of the controls it created and
   the ends of their sessions' steps. TvPumpMessages waits up to timeoutMs for a message (0: no
   wait; -1: until one comes), then dispatches every message already pending (posted, sent and
   notify messages, window timers). Returns the number dispatched, or -1 for a timeout below
   -1. A host with a loop of its own waits until TvMessageFd() is readable, then calls
   TvPumpMessages(0). The descriptor stays readable while the thread has messages pending; it
   belongs to the thread (never close it). -1 when the system cannot make one. */
TV_EXPORT int32_t TvPumpMessages(int32_t timeoutMs);
TV_EXPORT int32_t TvMessageFd(void);

TV_EXPORT uint32_t TvPictureRelease(TvPicture* picture);
TV_EXPORT uint32_t TvPictureSize(TvPicture* picture, int32_t* width, int32_t* height);
TV_EXPORT uint32_t TvPictureSave(TvPicture* picture, const char* path);

#ifdef __cplusplus
}
#endif
