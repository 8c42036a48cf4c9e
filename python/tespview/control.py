"""The viewer control as a Python object over the module's dispatch interface."""
import asyncio
import ctypes as C
import collections
import struct
import threading
import time

from . import _native as N
from . import _typeinfo
from . import constants


class Error(Exception):
    """A failure of the control or of a call into it.

    code is the control's error code (its errorCode) when the control reported one, and status
    the dispatch status word when the call itself was refused."""

    def __init__(self, message, code=None, status=None):
        super().__init__(message)
        self.code = code
        self.status = status


class Picture:
    """A picture object the control handed out: its size, and saving it as JPEG or BMP."""

    def __init__(self, lib, handle):
        self._lib, self._handle = lib, handle

    @property
    def size(self):
        w, h = C.c_int32(), C.c_int32()
        if self._handle is None or self._lib.TvPictureSize(self._handle, C.byref(w), C.byref(h)):
            raise Error("the picture has been released")
        return w.value, h.value

    width = property(lambda self: self.size[0])
    height = property(lambda self: self.size[1])

    def save(self, path):
        """Writes the picture as a JPEG (".jpg") or BMP (".bmp") file."""
        if self._handle is None or self._lib.TvPictureSave(self._handle, str(path).encode()):
            raise Error("cannot save the picture as %s" % path)

    def release(self):
        if self._handle is not None:
            self._lib.TvPictureRelease(self._handle)
            self._handle = None

    def __del__(self):
        self.release()

    def __repr__(self):
        return "Picture(%d, %d)" % self.size if self._handle is not None else "Picture(released)"


_INT_RANGES = {"int16": (N.TV_I2, -0x8000, 0x7FFF), "int32": (N.TV_I4, -0x80000000, 0x7FFFFFFF),
               "uint32": (N.TV_UI4, 0, 0xFFFFFFFF)}
_HISTORY = 1024  # events kept for wait_event and event()
# The event() calls waiting on one thread's message descriptor in one event loop, by
# (loop, descriptor): the descriptor belongs to the thread, not to a control, so one watch
# serves every control of the thread and stays while any of them waits.
_async_watches = {}

_typeinfo_cache = {}


def _members(lib, vt, obj):
    key = id(lib)
    if key not in _typeinfo_cache:
        p = C.c_void_p()
        if vt.GetTypeInfoText(obj, C.byref(p)) != 0 or not p.value:
            raise Error("the control gave no interface description")
        try:
            text = C.string_at(p.value).decode("utf-8")
        finally:
            lib.TvFree(p)
        _typeinfo_cache[key] = _typeinfo.parse(text)
    return _typeinfo_cache[key]


def _readable(key):
    """Pumps the thread's messages once for the event() calls waiting on its descriptor, then
    ends those whose event came (each from the mark its control had before this pass, so
    that waits on one control do not hide each other's events). A handler's error ends the
    waits on its control."""
    waits = _async_watches.get(key)
    if not waits:
        return
    waits[0][0]._lib.TvPumpMessages(0)
    controls = {id(c): c for c, _, _ in waits}
    errors, marks = {}, {}
    for ident, c in controls.items():
        marks[ident] = c._mark
        try:
            c._raise_pending()
        except BaseException as e:
            errors[ident] = e
    for c, name, future in list(waits):
        if future.done():
            continue
        if id(c) in errors:
            future.set_exception(errors[id(c)])
            continue
        found = c._find(name, marks[id(c)])
        if found is not None:
            c.__dict__["_mark"] = max(c._mark, found[0])
            future.set_result(found[1])


class Control:
    """One viewer control, created on the calling thread, which owns it.

    Properties read and write as attributes under their interface names (c.host, c.port,
    c.sessionStatus); methods are called under theirs with the in-arguments in declared order
    (c.OpenSession(), c.OperateCamera(1, 0, 0, 0, 0)). A method with out-arguments returns a
    tuple of its result and its out-values in order; an out-buffer is sized by the length
    argument that follows it and comes back as bytes. Failed methods return False as the
    control does (see errorCode and GetErrorString); refused calls raise Error. Events reach
    handlers given to on(), while the thread runs the message loop: pump(), wait_event(), or
    an event loop watching fileno(). Every call must come from the creating thread."""

    def __init__(self, module=None):
        lib = N.load(module)
        factory = C.c_void_p()
        status = lib.DllGetClassObject(C.byref(N.guid(lib, N.CLSID)), None, C.byref(factory))
        if status:
            raise Error("the module has no class factory for the control (0x%08X)" % status,
                        status=status)
        fv = N.vtable(factory, N.FactoryVtbl)
        obj = C.c_void_p()
        iid = N.guid(lib, N.DISPATCH_IID)
        status = fv.CreateInstance(factory, None, C.byref(iid), C.byref(obj))
        fv.Release(factory)
        if status:
            raise Error("the control cannot be created (0x%08X)" % status, status=status)
        d = self.__dict__
        d["_lib"], d["_obj"], d["_vt"] = lib, obj, N.vtable(obj, N.DispatchVtbl)
        d["_thread"] = threading.get_ident()
        d["_handlers"] = collections.defaultdict(list)
        d["_history"] = collections.deque(maxlen=_HISTORY)
        d["_seq"], d["_mark"] = 0, 0
        d["_pending_error"] = None
        members, events = _members(lib, self._vt, obj)
        d["_members"] = members
        d["_events"] = events
        d["_lower"] = {name.lower(): m for name, m in members.items()}
        d["_event_names"] = {m.dispid: name for name, m in events.items()}
        d["_sink_fn"] = N.SINK_FN(self._on_event)
        d["_sink"] = N.EventSink(self._sink_fn, None)
        cookie = C.c_uint32()
        if self._vt.Advise(obj, C.byref(self._sink), C.byref(cookie)):
            self._vt.Release(obj)
            raise Error("the control refused an event sink")
        d["_cookie"] = cookie.value

    # --- lifetime

    def release(self):
        """Disconnects the events and releases the control; later calls raise Error."""
        if self.__dict__.get("_obj") is None:
            return
        self._check_thread()
        self._vt.Unadvise(self._obj, self._cookie)
        self._vt.Release(self._obj)
        self.__dict__["_obj"] = None

    def close(self):
        """Closes the session when one is open, then releases the control."""
        if self.__dict__.get("_obj") is None:
            return
        try:
            if self.sessionStatus != constants.tespvSessionClose:
                self.CloseSession()
        finally:
            self.release()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        # Only the owner may release; from elsewhere (a collector on another thread) the
        # control is left to the process's end rather than torn down on the wrong thread.
        if self.__dict__.get("_obj") is not None and threading.get_ident() == self._thread:
            try:
                self.release()
            except Exception:
                pass

    # --- members by name

    def _check_thread(self):
        if threading.get_ident() != self.__dict__.get("_thread"):
            raise Error("a control belongs to the thread that created it; call it from there")
        if self.__dict__.get("_obj") is None:
            raise Error("the control has been released")

    def _member(self, name):
        m = self.__dict__["_members"].get(name) or self.__dict__["_lower"].get(name.lower())
        if m is None:
            raise AttributeError("the control has no member %r" % name)
        return m

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        m = self._member(name)
        if m.kind == "property":
            return self._invoke(m, N.INVOKE_GET, [])[0]
        return lambda *args: self._call(m, args)

    def __setattr__(self, name, value):
        if name.startswith("_"):
            object.__setattr__(self, name, value)
            return
        m = self._member(name)
        if m.kind != "property":
            raise AttributeError("%s is a method, not a property" % m.name)
        if m.readonly:
            raise AttributeError("the property %s is read-only" % m.name)
        self._invoke(m, N.INVOKE_PUT, [self._to_c(value, m.type, m.name)])

    def __dir__(self):
        return sorted(set(object.__dir__(self)) | set(self.__dict__["_members"]))

    def _call(self, m, args):
        ins = [p for p in m.params if not p.out]
        if len(args) != len(ins):
            raise TypeError("%s takes %d argument%s (%s), %d given" % (
                m.name, len(ins), "" if len(ins) == 1 else "s",
                ", ".join(p.name for p in ins), len(args)))
        self.__dict__["_mark"] = self._seq
        values, keep = [], []
        ours = {}  # out-buffers this call made: address -> size
        given = iter(args)
        params = list(m.params)
        # In-values first, so that an out-buffer can be sized by the length after it.
        supplied = {}
        for i, p in enumerate(params):
            if not p.out:
                supplied[i] = next(given)
        for i, p in enumerate(params):
            if not p.out:
                values.append(self._to_c(supplied[i], p.type, p.name))
                continue
            target = N.Variant()
            if p.type == "bytes":
                size = next((int(supplied[j]) for j in range(i + 1, len(params))
                             if j in supplied), 0)
                if size > 0:
                    buf = (C.c_uint8 * size)()
                    keep.append(buf)
                    target.vt, target.size = N.TV_BYTES, size
                    target.u.ptr = C.cast(buf, C.c_void_p).value
                    ours[target.u.ptr] = size
                else:
                    target.vt = N.TV_NULL  # no buffer: a size query
            holder = N.Variant()
            holder.vt = N.TV_BYREF
            keep.append(target)
            holder.u.ptr = C.addressof(target)
            values.append(holder)
        result, outs = self._invoke(m, N.INVOKE_METHOD, values, ours)
        if not any(p.out for p in params):
            return result
        return (result,) + tuple(outs)

    def _invoke(self, m, kind, values, ours=None):
        self._check_thread()
        arr = (N.Variant * max(1, len(values)))(*values)
        result, bad = N.Variant(), C.c_uint32(0)
        status = self._vt.Invoke(self._obj, m.dispid, kind, arr, len(values), C.byref(result),
                                 C.byref(bad))
        self._raise_pending()
        if status:
            text = N.STATUS_TEXT.get(status, "dispatch status 0x%08X" % status)
            where = " (argument %d)" % bad.value if status == 0x80020005 else ""
            raise Error("%s: %s%s" % (m.name, text, where), status=status)
        try:
            value = self._from_c(result)
        finally:
            if result.vt != N.TV_PICTURE:
                self._lib.TvVariantClear(C.byref(result))
        outs = []
        for v in values:
            if v.vt != N.TV_BYREF:
                continue
            target = N.Variant.from_address(v.u.ptr)
            if target.vt == N.TV_BYTES and ours and target.u.ptr in ours:
                # Our buffer: the module wrote what fits and set size to the real length.
                n = min(target.size, ours[target.u.ptr])
                outs.append(C.string_at(target.u.ptr, n) if n else b"")
                continue
            outs.append(self._from_c(target))
            if target.vt != N.TV_PICTURE:
                self._lib.TvVariantClear(C.byref(target))
        return value, outs

    def _to_c(self, value, type_, name):
        v = N.Variant()
        if type_ == "text":
            if value is None:
                v.vt = N.TV_TEXT
            elif isinstance(value, str):
                v.vt, v.u.text = N.TV_TEXT, value.encode("utf-8")
            else:
                raise TypeError("%s takes a text, not %s" % (name, type(value).__name__))
        elif type_ == "bool" or isinstance(value, bool):
            v.vt, v.u.boolean = N.TV_BOOL, -1 if value else 0
        elif isinstance(value, int):
            vt, low, high = _INT_RANGES.get(type_, _INT_RANGES["int32"])
            if vt == N.TV_I4 and value > 0x7FFFFFFF:
                vt, low, high = _INT_RANGES["uint32"]  # flags with bit 31 set
            if not low <= value <= high:
                raise OverflowError("%s: %d does not fit %s" % (name, value, type_))
            v.vt = vt
            if vt == N.TV_I2:
                v.u.i2 = value
            elif vt == N.TV_I4:
                v.u.i4 = value
            else:
                v.u.ui4 = value
        elif isinstance(value, str):
            v.vt, v.u.text = N.TV_TEXT, value.encode("utf-8")  # the control coerces it
        elif value is None:
            v.vt = N.TV_NULL
        else:
            raise TypeError("%s takes %s, not %s" % (name, type_, type(value).__name__))
        return v

    def _from_c(self, v):
        vt = v.vt
        if vt == N.TV_I2:
            return v.u.i2
        if vt == N.TV_I4:
            return v.u.i4
        if vt == N.TV_UI4:
            return v.u.ui4
        if vt == N.TV_BOOL:
            return v.u.boolean != 0
        if vt == N.TV_TEXT:
            return None if v.u.text is None else v.u.text.decode("utf-8", "replace")
        if vt == N.TV_PICTURE:
            return Picture(self._lib, v.u.ptr) if v.u.ptr else None
        if vt == N.TV_BYTES:
            return C.string_at(v.u.ptr, v.size) if v.u.ptr and v.size else b""
        return None

    # --- events and the message loop

    def _on_event(self, _context, dispid, args, argc):
        try:
            name = self._event_names.get(dispid, "event%d" % dispid)
            values = tuple(self._from_c(args[i]) for i in range(argc))
            self.__dict__["_seq"] += 1
            self._history.append((self._seq, name, values))
            for fn in list(self._handlers.get(name, ())):
                fn(*values)
        except BaseException as e:  # raised again from the pump, never into the module
            if self._pending_error is None:
                self.__dict__["_pending_error"] = e

    def _raise_pending(self):
        e = self.__dict__.get("_pending_error")
        if e is not None:
            self.__dict__["_pending_error"] = None
            raise e

    def _event(self, name):
        if name not in self._events:
            raise ValueError("the control has no event %r (it has %s)" % (
                name, ", ".join(sorted(self._events))))
        return name

    def on(self, name, fn):
        """Calls fn(*args) each time the event fires (while the loop runs); returns fn."""
        self._handlers[self._event(name)].append(fn)
        return fn

    def off(self, name, fn):
        """Stops calling fn for the event."""
        handlers = self._handlers.get(self._event(name), [])
        if fn in handlers:
            handlers.remove(fn)

    def pump(self, seconds=0.0):
        """Runs the thread's message loop for the given time (0: what is pending now) and
        returns the number of messages handled. An exception raised by a handler comes out
        here."""
        self._check_thread()
        return N.pump(self._lib, seconds, self._raise_pending)

    def wait_event(self, name, timeout=5.0):
        """Returns the arguments of the first `name` event fired since the last method call
        or the last wait_event, running the message loop until one fires; TimeoutError when
        none does within timeout seconds."""
        self._event(name)
        self._check_thread()
        deadline = time.monotonic() + timeout
        while True:
            found = self._find(name, self._mark)
            if found is not None:
                self.__dict__["_mark"] = found[0]
                return found[1]
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no %s event within %.1f s" % (name, timeout))
            self._lib.TvPumpMessages(max(1, min(int(left * 1000), 100)))
            self._raise_pending()

    def fileno(self):
        """A descriptor readable while the thread has messages to handle; an event loop
        watches it and calls pump() when it is readable. Never close it."""
        self._check_thread()
        fd = self._lib.TvMessageFd()
        if fd < 0:
            raise Error("the message descriptor is not available")
        return fd

    def _find(self, name, after):
        """(sequence number, arguments) of the first `name` event after the given number."""
        for seq, n, values in self._history:
            if seq > after and n == name:
                return seq, values
        return None

    async def event(self, name, timeout=5.0):
        """wait_event for asyncio: the same event is found, and the running loop watches the
        thread's message descriptor meanwhile. Several may wait at once, on one control or
        on several of the thread's."""
        self._event(name)
        self._check_thread()
        found = self._find(name, self._mark)
        if found is not None:
            self.__dict__["_mark"] = found[0]
            return found[1]
        loop = asyncio.get_running_loop()
        key = (loop, self.fileno())
        waits = _async_watches.get(key)
        if waits is None:
            waits = _async_watches[key] = []
            loop.add_reader(key[1], _readable, key)
        entry = (self, name, loop.create_future())
        waits.append(entry)
        try:
            return await asyncio.wait_for(entry[2], timeout)
        finally:
            waits.remove(entry)
            if not waits:
                loop.remove_reader(key[1])
                del _async_watches[key]

    # --- pictures

    def _fail(self, operation):
        code = self.errorCode
        raise Error("%s: %s (error %d)" % (operation, self.GetErrorString(code), code), code=code)

    def _sized(self, method):
        ok, _, size = getattr(self, method)(0)
        if not ok or size <= 0:
            self._fail(method)
        ok, data, real = getattr(self, method)(size)
        if not ok:
            self._fail(method)
        return bytes(data[:real])

    def jpeg(self):
        """The newest live picture as the camera sent it (JPEG bytes)."""
        return self._sized("GetLiveImageAsJpeg")

    def bitmap(self):
        """The newest live picture as the control's packed bitmap: header, palette, rows."""
        return self._sized("GetLiveImageAsDIB")

    def save_bmp(self, path):
        """Writes the newest live picture as a BMP file of the control's bitmap."""
        dib = self.bitmap()
        header_size, = struct.unpack_from("<I", dib, 0)
        bits, = struct.unpack_from("<H", dib, 14)
        used, = struct.unpack_from("<I", dib, 32)
        colours = used or (1 << bits if bits <= 8 else 0)
        offset = 14 + header_size + 4 * colours
        with open(path, "wb") as f:
            f.write(struct.pack("<2sIHHI", b"BM", 14 + len(dib), 0, 0, offset))
            f.write(dib)
