"""The module's C interface through ctypes: records, tables and finding the library."""
import ctypes as C
import ctypes.util
import os
import re
import sys
import time

CLSID = "{3C9E41A7-0D52-4B86-A1F3-7E20C64B95D8}"
DISPATCH_IID = "{E14B7A90-5C26-4D3F-B8A5-09F6D21C3E7A}"
LIBRARY = "tespviewctl"
SONAME_MAJOR = 3

INVOKE_METHOD, INVOKE_GET, INVOKE_PUT = 1, 2, 4

TV_EMPTY, TV_NULL, TV_I2, TV_I4 = 0, 1, 2, 3
TV_TEXT, TV_PICTURE, TV_BOOL, TV_UI4 = 8, 9, 11, 19
TV_BYTES, TV_BYREF = 0x2011, 0x4000

# Status words of the dispatch interface, with the words a user reads.
STATUS_TEXT = {
    0x80020003: "no such member",
    0x80020005: "an argument has the wrong type",
    0x80020006: "unknown name",
    0x8002000E: "wrong number of arguments",
    0x800A017C: "the property is read-only",
    0x80004002: "no such interface",
    0x80004003: "a required pointer is missing",
    0x80070057: "an argument is invalid",
    0x80040111: "the class is not available",
    0x8001010E: "a control belongs to the thread that created it",
}


class Guid(C.Structure):
    _fields_ = [("data1", C.c_uint32), ("data2", C.c_uint16), ("data3", C.c_uint16),
                ("data4", C.c_uint8 * 8)]


class _Value(C.Union):
    _fields_ = [("i2", C.c_int16), ("i4", C.c_int32), ("ui4", C.c_uint32),
                ("boolean", C.c_int16), ("text", C.c_char_p), ("ptr", C.c_void_p)]


class Variant(C.Structure):
    _fields_ = [("vt", C.c_uint32), ("size", C.c_uint32), ("u", _Value)]


SINK_FN = C.CFUNCTYPE(None, C.c_void_p, C.c_int32, C.POINTER(Variant), C.c_uint32)


class EventSink(C.Structure):
    _fields_ = [("Invoke", SINK_FN), ("context", C.c_void_p)]


_U32, _VP = C.c_uint32, C.c_void_p


class DispatchVtbl(C.Structure):
    _fields_ = [
        ("AddRef", C.CFUNCTYPE(_U32, _VP)),
        ("Release", C.CFUNCTYPE(_U32, _VP)),
        ("GetIDOfName", C.CFUNCTYPE(_U32, _VP, C.c_char_p, C.POINTER(C.c_int32))),
        ("Invoke", C.CFUNCTYPE(_U32, _VP, C.c_int32, _U32, C.POINTER(Variant), _U32,
                               C.POINTER(Variant), C.POINTER(_U32))),
        ("Advise", C.CFUNCTYPE(_U32, _VP, C.POINTER(EventSink), C.POINTER(_U32))),
        ("Unadvise", C.CFUNCTYPE(_U32, _VP, _U32)),
        ("GetTypeInfoText", C.CFUNCTYPE(_U32, _VP, C.POINTER(C.c_void_p))),
        ("SaveProperties", C.CFUNCTYPE(_U32, _VP, C.c_char_p)),
        ("LoadProperties", C.CFUNCTYPE(_U32, _VP, C.c_char_p)),
        ("IsModified", C.CFUNCTYPE(C.c_int32, _VP)),
    ]


class FactoryVtbl(C.Structure):
    _fields_ = [
        ("AddRef", C.CFUNCTYPE(_U32, _VP)),
        ("Release", C.CFUNCTYPE(_U32, _VP)),
        ("CreateInstance", C.CFUNCTYPE(_U32, _VP, _VP, C.POINTER(Guid), C.POINTER(_VP))),
        ("LockServer", C.CFUNCTYPE(_U32, _VP, C.c_int32)),
    ]


def vtable(obj, kind):
    """The function table behind a C object pointer."""
    return C.cast(C.cast(obj, C.POINTER(C.c_void_p))[0], C.POINTER(kind)).contents


def _bind(lib):
    lib.DllGetClassObject.argtypes = [C.POINTER(Guid), C.POINTER(Guid), C.POINTER(_VP)]
    lib.DllGetClassObject.restype = _U32
    lib.TvGuidFromString.argtypes = [C.c_char_p, C.POINTER(Guid)]
    lib.TvGuidFromString.restype = _U32
    lib.TvVariantClear.argtypes = [C.POINTER(Variant)]
    lib.TvVariantClear.restype = None
    lib.TvFree.argtypes = [_VP]
    lib.TvFree.restype = None
    lib.TvPumpMessages.argtypes = [C.c_int32]
    lib.TvPumpMessages.restype = C.c_int32
    lib.TvMessageFd.argtypes = []
    lib.TvMessageFd.restype = C.c_int32
    lib.TvPictureRelease.argtypes = [_VP]
    lib.TvPictureRelease.restype = _U32
    lib.TvPictureSize.argtypes = [_VP, C.POINTER(C.c_int32), C.POINTER(C.c_int32)]
    lib.TvPictureSize.restype = _U32
    lib.TvPictureSave.argtypes = [_VP, C.c_char_p]
    lib.TvPictureSave.restype = _U32
    return lib


def registry_path():
    """Where the registration of the control is kept, as the module itself finds it."""
    path = os.environ.get("TESPVIEW_REGISTRY")
    if path:
        return path
    base = os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.path.expanduser("~"), ".config")
    return os.path.join(base, "tespview", "registry.reg")


def _unquote(text):
    # The escapes the registry file writes (platform/Registry.cpp): \n, \" and \\.
    return re.sub(r"\\(.)", lambda m: "\n" if m.group(1) == "n" else m.group(1), text)


def registered_module(path=None):
    """The module path that registration wrote for the control's class id, or None."""
    path = path or registry_path()
    key = ("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\%s\\InprocServer32]" % CLSID).lower()
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read(1 << 20).splitlines()
    except OSError:
        return None
    inside = False
    for line in lines:
        line = line.strip()
        if line.startswith("["):
            inside = line.lower() == key
        elif inside and line.startswith('@="') and line.endswith('"'):
            return _unquote(line[3:-1])
    return None


def _installed_candidates():
    """The library folders of the prefix this package is installed under, then the usual ones."""
    here = os.path.dirname(os.path.abspath(__file__))
    prefixes = []
    parts = here.split(os.sep)
    # PREFIX/lib/pythonX.Y/site-packages/tespview or PREFIX/lib/python3/dist-packages/tespview
    for i in range(len(parts) - 1, 0, -1):
        if parts[i] in ("site-packages", "dist-packages") and i >= 3:
            prefixes.append(os.sep.join(parts[:i - 2]) or os.sep)
            break
    prefixes += [sys.prefix, "/usr/local", "/usr"]
    arch = sysconfig_multiarch()
    seen, folders = set(), []
    for p in prefixes:
        for sub in ("lib", os.path.join("lib", arch) if arch else None, "lib64"):
            if sub is None:
                continue
            d = os.path.join(p, sub)
            if d not in seen:
                seen.add(d)
                folders.append(d)
    names = ["lib%s.so.%d" % (LIBRARY, SONAME_MAJOR), "lib%s.so" % LIBRARY]
    return [os.path.join(d, n) for d in folders for n in names]


def sysconfig_multiarch():
    import sysconfig
    return sysconfig.get_config_var("MULTIARCH") or ""


def find_module():
    """The path of the control module and the places looked at, in the order tried:
    TESPVIEW_MODULE, the registered module, the installed library folders, the loader's
    search. The path is None when none has it."""
    tried = []
    env = os.environ.get("TESPVIEW_MODULE")
    if env:
        tried.append("TESPVIEW_MODULE=%s" % env)
        if os.path.isfile(env):
            return env, tried
    reg = registered_module()
    tried.append("registration in %s%s" % (registry_path(), " (%s)" % reg if reg else ""))
    if reg and os.path.isfile(reg):
        return reg, tried
    candidates = _installed_candidates()
    for candidate in candidates:
        if os.path.isfile(candidate):
            return candidate, tried
    folders = dict.fromkeys(os.path.dirname(c) for c in candidates)
    tried.append("the library folders %s" % ", ".join(folders))
    found = ctypes.util.find_library(LIBRARY)
    tried.append("the loader's search for lib%s" % LIBRARY)
    return found, tried


_loaded = {}


def load(path=None):
    """Loads (once per path) the control module; raises OSError naming where it looked."""
    tried = []
    if path is None:
        path, tried = find_module()
        if path is None:
            raise OSError("the control module lib%s.so was not found; looked at: %s. "
                          "Set TESPVIEW_MODULE to its path." % (LIBRARY, "; ".join(tried)))
    lib = _loaded.get(path)
    if lib is None:
        try:
            lib = _bind(C.CDLL(path))
        except (OSError, AttributeError) as e:
            raise OSError("cannot load the control module %s: %s" % (path, e)) from e
        _loaded[path] = lib
    return lib


def guid(lib, text):
    g = Guid()
    if lib.TvGuidFromString(text.encode(), C.byref(g)) != 0:
        raise ValueError("not a class id: %r" % text)
    return g


def pump(lib, seconds, after_each=None):
    """Runs the thread's message loop for seconds (0: only what is pending); the count handled.
    after_each runs after every slice, to raise what a handler left behind."""
    deadline = time.monotonic() + max(0.0, seconds)
    handled = 0
    while True:
        left = deadline - time.monotonic()
        handled += max(0, lib.TvPumpMessages(min(max(0, int(left * 1000)), 0x7FFFFFFF)))
        if after_each is not None:
            after_each()
        if left <= 0:
            return handled
