/* Opens a session through the control module's C interface, saves one live picture as a JPEG
   file and closes; events arrive while this thread pumps its messages (TvPumpMessages).

     snapshot HOST PORT OUT.jpg
*/
#define _POSIX_C_SOURCE 200809L /* clock_gettime */

#include <tespview/ModuleApi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* What the event sink saw. */
struct Events {
    int sessionEvents; /* NoticeSession events so far */
    int session;       /* the last one's event id: 10 opened, 14 closed, 16 failed, ... */
    int pictures;      /* NoticePicture events */
};

/* An integer argument, whichever integer kind it came as. */
static int32_t as_int(const TvVariant* v) {
    switch (v->vt) {
        case TV_I2:
            return v->u.i2;
        case TV_I4:
            return v->u.i4;
        case TV_UI4:
            return (int32_t)v->u.ui4;
        default:
            return 0;
    }
}

/* Called on this thread from inside TvPumpMessages, once per event. */
static void on_event(void* context, int32_t dispid, const TvVariant* args, uint32_t argc) {
    struct Events* seen = (struct Events*)context;
    if (dispid == TV_EVENT_NOTICESESSION && argc >= 1) {
        seen->session = as_int(&args[0]);
        seen->sessionEvents++;
    } else if (dispid == TV_EVENT_NOTICEPICTURE)
        seen->pictures++;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Pumps this thread's messages until *value reaches at least `wanted`, or seconds pass; 1 when
   it did. Events fire from inside TvPumpMessages, so this is where the sink's counts change. */
static int pump_until(const int* value, int wanted, double seconds) {
    const double deadline = now() + seconds;
    while (*value < wanted) {
        const double left = deadline - now();
        if (left <= 0)
            return 0;
        TvPumpMessages((int32_t)(left * 1000) + 1);
    }
    return 1;
}

/* Invokes a member by name; the status word, 0 on success. result may be NULL. */
static uint32_t invoke(TvDispatch* c, const char* name, uint32_t kind, TvVariant* args,
                       uint32_t argc, TvVariant* result) {
    int32_t id = 0;
    uint32_t bad = 0;
    uint32_t s = c->vtbl->GetIDOfName(c, name, &id);
    if (s == TV_S_OK)
        s = c->vtbl->Invoke(c, id, kind, args, argc, result, &bad);
    if (s != TV_S_OK)
        fprintf(stderr, "snapshot: %s: status 0x%08X\n", name, (unsigned)s);
    return s;
}

static uint32_t set_text(TvDispatch* c, const char* name, const char* text) {
    TvVariant v;
    memset(&v, 0, sizeof v);
    v.vt = TV_TEXT;
    v.u.text = (char*)text;
    return invoke(c, name, TV_INVOKE_PROPERTYPUT, &v, 1, NULL);
}

static uint32_t set_int(TvDispatch* c, const char* name, int32_t value) {
    TvVariant v;
    memset(&v, 0, sizeof v);
    v.vt = TV_I4;
    v.u.i4 = value;
    return invoke(c, name, TV_INVOKE_PROPERTYPUT, &v, 1, NULL);
}

/* Calls a method without arguments whose result is a boolean; 1 when it returned true. */
static int call_bool(TvDispatch* c, const char* name) {
    TvVariant result;
    memset(&result, 0, sizeof result);
    if (invoke(c, name, TV_INVOKE_METHOD, NULL, 0, &result) != TV_S_OK)
        return 0;
    return result.vt == TV_BOOL && result.u.boolean != 0;
}

/* Prints why the last method failed: GetErrorString(errorCode). */
static void report(TvDispatch* c, const char* what) {
    TvVariant code, text;
    memset(&code, 0, sizeof code);
    memset(&text, 0, sizeof text);
    if (invoke(c, "errorCode", TV_INVOKE_PROPERTYGET, NULL, 0, &code) == TV_S_OK &&
        invoke(c, "GetErrorString", TV_INVOKE_METHOD, &code, 1, &text) == TV_S_OK &&
        text.vt == TV_TEXT && text.u.text != NULL)
        fprintf(stderr, "snapshot: %s: %s (%d)\n", what, text.u.text, (int)code.u.i4);
    else
        fprintf(stderr, "snapshot: %s\n", what);
    TvVariantClear(&text);
    TvVariantClear(&code);
}

/* GetLiveImageAsJpeg(pBuffer, Length, pRealLength): a size query first, then a call with a
   buffer of that size, which the module writes into. Returns the bytes (free them) and their
   length in *size, or NULL. */
static uint8_t* live_jpeg(TvDispatch* c, uint32_t* size) {
    TvVariant buffer, real, args[3], result;
    uint8_t* bytes;
    memset(&buffer, 0, sizeof buffer);
    memset(&real, 0, sizeof real);
    memset(args, 0, sizeof args);
    memset(&result, 0, sizeof result);
    real.vt = TV_I4;
    args[0].vt = TV_BYREF; /* out-arguments point at the caller's values */
    args[0].u.ref = &buffer;
    args[1].vt = TV_I4;
    args[2].vt = TV_BYREF;
    args[2].u.ref = &real;

    buffer.vt = TV_BYTES; /* no bytes and a length of 0: only the length is reported */
    if (invoke(c, "GetLiveImageAsJpeg", TV_INVOKE_METHOD, args, 3, &result) != TV_S_OK)
        return NULL;
    TvVariantClear(&buffer); /* what the module left there is ours to free */
    if (!result.u.boolean || real.u.i4 <= 0)
        return NULL;

    bytes = malloc((size_t)real.u.i4);
    if (bytes == NULL)
        return NULL;
    buffer.vt = TV_BYTES;
    buffer.size = (uint32_t)real.u.i4;
    buffer.u.bytes = bytes;
    args[1].u.i4 = real.u.i4;
    if (invoke(c, "GetLiveImageAsJpeg", TV_INVOKE_METHOD, args, 3, &result) != TV_S_OK ||
        !result.u.boolean) {
        free(bytes);
        return NULL;
    }
    *size = buffer.size; /* the length the call reports */
    return bytes;
}

/* The session's part of run(): 0 when the picture was saved. */
static int save_picture(TvDispatch* c, struct Events* seen, const char* host, int32_t port,
                        const char* out) {
    uint32_t size = 0;
    uint8_t* jpeg;
    FILE* f;
    int ok;

    if (set_text(c, "host", host) != TV_S_OK || set_int(c, "port", port) != TV_S_OK)
        return 1;
    /* The open goes on on a worker thread; its end arrives as NoticeSession while we pump. */
    if (!call_bool(c, "OpenSession")) {
        report(c, "OpenSession");
        return 1;
    }
    if (!pump_until(&seen->sessionEvents, 1, 10.0) || seen->session != 10) {
        report(c, "the session did not open");
        return 1;
    }
    if (!call_bool(c, "StartPicture") || !pump_until(&seen->pictures, 1, 10.0)) {
        report(c, "no picture");
        return 1;
    }
    jpeg = live_jpeg(c, &size);
    if (jpeg == NULL) {
        report(c, "GetLiveImageAsJpeg");
        return 1;
    }
    f = fopen(out, "wb");
    ok = f != NULL && fwrite(jpeg, 1, size, f) == size;
    if (f != NULL && fclose(f) != 0)
        ok = 0;
    free(jpeg);
    if (!ok) {
        perror(out);
        return 1;
    }
    printf("saved a picture as %s (%u bytes)\n", out, (unsigned)size);
    return 0;
}

static int run(TvDispatch* c, const char* host, int32_t port, const char* out) {
    struct Events seen = {0, 0, 0};
    TvEventSink sink = {on_event, &seen};
    uint32_t cookie = 0;
    int rc, events;

    if (c->vtbl->Advise(c, &sink, &cookie) != TV_S_OK)
        return 1;
    rc = save_picture(c, &seen, host, port, out);
    /* Closed on every way out, a failed one too; the close may be announced before
       CloseSession returns. */
    events = seen.sessionEvents;
    if (call_bool(c, "CloseSession"))
        pump_until(&seen.sessionEvents, events + 1, 5.0);
    /* The sink lives on this stack frame: it goes before the frame does. */
    c->vtbl->Unadvise(c, cookie);
    return rc;
}

int main(int argc, char** argv) {
    TvGuid clsid;
    TvClassFactory* factory = NULL;
    TvDispatch* control = NULL;
    int rc;
    if (argc != 4) {
        fprintf(stderr, "usage: snapshot HOST PORT OUT.jpg\n");
        return 2;
    }
    /* The control belongs to this thread: every call, the pump and the release happen here. */
    if (TvGuidFromString(TV_CLSID_TESPSDKVIEW, &clsid) != TV_S_OK ||
        DllGetClassObject(&clsid, NULL, (void**)&factory) != TV_S_OK)
        return 1;
    rc = factory->vtbl->CreateInstance(factory, NULL, NULL, (void**)&control) == TV_S_OK ? 0 : 1;
    factory->vtbl->Release(factory);
    if (rc == 0)
        rc = run(control, argv[1], (int32_t)atoi(argv[2]), argv[3]);
    if (control != NULL)
        control->vtbl->Release(control);
    return rc;
}
