#!/usr/bin/env python3
"""Drives the control module from Python through ctypes, as a container in any language would."""
import ctypes as C
import os
import stat
import sys
import tempfile
import unittest

MODULE, PROBE, EXPECTED_VERSION = sys.argv[1], sys.argv[2], int(sys.argv[3])

# The module's records and tables as the Python package declares them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
from tespview._native import (CLSID, DISPATCH_IID, SINK_FN, TV_BOOL, TV_BYREF,  # noqa: E402
                              TV_EMPTY, TV_I2, TV_I4, TV_NULL, TV_TEXT, TV_UI4, DispatchVtbl,
                              EventSink, FactoryVtbl, Guid, Variant, vtable)
from tespview._native import INVOKE_GET as GET  # noqa: E402
from tespview._native import INVOKE_METHOD as METHOD  # noqa: E402
from tespview._native import INVOKE_PUT as PUT  # noqa: E402

U32 = C.c_uint32
VP = C.c_void_p
SET_NOT_SUPPORTED, UNKNOWN_NAME, BAD_COUNT, TYPE_MISMATCH = (
    0x800A017C, 0x80020006, 0x8002000E, 0x80020005)


class Module:
    def __init__(self, path):
        self.lib = C.CDLL(path)
        self.lib.DllGetClassObject.argtypes = [C.POINTER(Guid), C.POINTER(Guid), C.POINTER(VP)]
        for name in ("DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer",
                     "DllUnregisterServer", "TvGuidFromString"):
            getattr(self.lib, name).restype = U32
        self.lib.TvVariantClear.argtypes = [C.POINTER(Variant)]
        self.lib.TvFree.argtypes = [VP]

    def guid(self, text):
        g = Guid()
        assert self.lib.TvGuidFromString(text.encode(), C.byref(g)) == 0
        return g

    def create(self):
        factory = VP()
        assert self.lib.DllGetClassObject(C.byref(self.guid(CLSID)), None, C.byref(factory)) == 0
        fv = vtable(factory, FactoryVtbl)
        obj = VP()
        iid = self.guid(DISPATCH_IID)
        assert fv.CreateInstance(factory, None, C.byref(iid), C.byref(obj)) == 0
        fv.Release(factory)
        return Control(self, obj)


class Control:
    def __init__(self, module, obj):
        self.module, self.obj = module, obj
        self.vt = vtable(obj, DispatchVtbl)

    def dispid(self, name):
        d = C.c_int32()
        status = self.vt.GetIDOfName(self.obj, name.encode(), C.byref(d))
        return d.value if status == 0 else status

    def invoke(self, name, kind, *args):
        arr = (Variant * max(1, len(args)))()
        for i, a in enumerate(args):
            arr[i] = a
        result, bad = Variant(), U32(99)
        status = self.vt.Invoke(self.obj, self.dispid(name), kind, arr, len(args),
                                C.byref(result), C.byref(bad))
        value = decode(result)
        self.module.lib.TvVariantClear(C.byref(result))
        return status, value, bad.value

    def get(self, name):
        status, value, _ = self.invoke(name, GET)
        assert status == 0, hex(status)
        return value

    def put(self, name, value):
        return self.invoke(name, PUT, value)[0]

    def release(self):
        return self.vt.Release(self.obj)


def v(vt, **kw):
    x = Variant()
    x.vt = vt
    for k, val in kw.items():
        setattr(x.u, k, val)
    return x


def text(s):
    return v(TV_TEXT, text=None if s is None else s.encode())


def decode(x):
    if x.vt == TV_I2:
        return x.u.i2
    if x.vt == TV_I4:
        return x.u.i4
    if x.vt == TV_UI4:
        return x.u.ui4
    if x.vt == TV_BOOL:
        return ("bool", x.u.boolean)
    if x.vt == TV_TEXT:
        return None if x.u.text is None else x.u.text.decode()
    if x.vt == TV_EMPTY:
        return ()
    raise AssertionError("unexpected kind %d" % x.vt)


class ModuleTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.registry = os.path.join(self.dir.name, "registry.reg")
        os.environ["TESPVIEW_REGISTRY"] = self.registry
        os.environ["LANG"] = "C"
        os.environ.pop("LC_ALL", None)
        os.environ.pop("LC_MESSAGES", None)
        self.module = Module(MODULE)

    def tearDown(self):
        self.dir.cleanup()

    def test_properties_and_dispatch_errors(self):
        c = self.module.create()
        self.assertEqual(c.dispid("PORT"), 5)
        self.assertEqual(c.dispid("storeHttpStr"), 0x52)
        self.assertEqual(c.dispid("NoSuchMember"), UNKNOWN_NAME)
        self.assertEqual(c.put("port", v(TV_I4, i4=0)), 0)
        self.assertEqual(c.get("port"), 80)
        self.assertEqual(c.put("host", text("cam.example")), 0)
        self.assertEqual(c.get("host"), "cam.example")
        self.assertEqual(c.put("host", text(None)), 0)
        self.assertIsNone(c.get("host"))
        self.assertEqual(c.get("enableAuth"), ("bool", -1))
        self.assertEqual(c.put("enableAuth", v(TV_BOOL, boolean=0)), 0)
        self.assertEqual(c.get("enableAuth"), ("bool", 0))
        self.assertEqual(c.put("mode", v(TV_UI4, ui4=0x80000003)), 0)
        self.assertEqual(c.get("mode"), 0x80000001)
        self.assertEqual(c.put("recvTimeout", text("12")), 0)
        self.assertEqual(c.get("recvTimeout"), 12)

        self.assertEqual(c.put("sessionStatus", v(TV_I4, i4=10)), SET_NOT_SUPPORTED)
        self.assertEqual(c.get("sessionStatus"), 13)
        status, _, bad = c.invoke("port", PUT, text("eighty"))
        self.assertEqual((status, bad), (TYPE_MISMATCH, 0))
        self.assertEqual(c.invoke("GetErrorString", METHOD)[0], BAD_COUNT)
        self.assertEqual(c.get("errorCode"), 0)

        c.put("host", text("H"))
        c.put("port", v(TV_I4, i4=81))
        status, result, _ = c.invoke("GetErrorString", METHOD, v(TV_I4, i4=10))
        self.assertEqual((status, result), (0, "Connection failed(H,81)"))
        status, result, _ = c.invoke("GetNoticeString", METHOD, v(TV_I2, i2=101))
        self.assertEqual(result, "Rejected a request for camera control privileges")

        info = C.c_void_p()
        self.assertEqual(c.vt.GetTypeInfoText(c.obj, C.byref(info)), 0)
        description = C.cast(info, C.c_char_p).value.decode()
        self.module.lib.TvFree(info)
        self.assertIn("dispinterface _DTespSDKView ", description)
        self.assertIn("NoticeIO21(", description)
        self.assertEqual(c.release(), 0)

    def test_registration_and_module_version(self):
        lib = self.module.lib
        self.assertEqual(lib.DllRegisterServer(), 0)
        with open(self.registry) as f:
            content = f.read()
        self.assertIn(os.path.realpath(MODULE), content)
        c = self.module.create()
        self.assertEqual(c.get("moduleVersion"), EXPECTED_VERSION)
        c.release()
        self.assertEqual(lib.DllUnregisterServer(), 0)
        with open(self.registry) as f:
            self.assertNotIn(CLSID, f.read())
        c = self.module.create()
        self.assertEqual(c.get("moduleVersion"), 0)
        c.release()

    def test_unload_only_without_objects(self):
        lib = self.module.lib
        self.assertEqual(lib.DllCanUnloadNow(), 0)
        c = self.module.create()
        self.assertEqual(lib.DllCanUnloadNow(), 1)
        c.release()
        self.assertEqual(lib.DllCanUnloadNow(), 0)
        factory = VP()
        wrong = self.module.guid(DISPATCH_IID)
        self.assertEqual(lib.DllGetClassObject(C.byref(wrong), None, C.byref(factory)),
                         0x80040111)
        clsid = self.module.guid(CLSID)
        self.assertEqual(lib.DllGetClassObject(C.byref(clsid), C.byref(wrong), C.byref(factory)),
                         0x80004002)
        iid = self.module.guid("{5D1C7E2A-3B84-4F6A-9C05-E7A2B4D61F38}")
        self.assertEqual(lib.DllGetClassObject(C.byref(clsid), C.byref(iid), C.byref(factory)), 0)
        self.assertEqual(lib.DllCanUnloadNow(), 1)  # a factory reference keeps the module
        vtable(factory, FactoryVtbl).Release(factory)
        self.assertEqual(lib.DllCanUnloadNow(), 0)

    def test_properties_persist_without_the_password(self):
        c = self.module.create()
        c.put("passwd", text("hunter2"))
        c.put("port", v(TV_I4, i4=8081))
        self.assertEqual(c.vt.IsModified(c.obj), 1)
        path = os.path.join(self.dir.name, "props")
        self.assertEqual(c.vt.SaveProperties(c.obj, path.encode()), 0)
        with open(path) as f:
            self.assertNotIn("hunter2", f.read())
        self.assertEqual(stat.S_IMODE(os.stat(path + ".secret").st_mode), 0o600)
        d = self.module.create()
        self.assertEqual(d.vt.LoadProperties(d.obj, path.encode()), 0)
        self.assertEqual(d.get("passwd"), "hunter2")
        self.assertEqual(d.get("port"), 8081)
        c.release()
        d.release()

    def test_events_reach_a_connected_sink(self):
        probe = Module(PROBE)
        probe.lib.TvProbeFireNoticeSession.argtypes = [VP, C.c_int32, C.c_int32]
        probe.lib.TvProbeFireNoticeAviFinished.argtypes = [VP, C.c_int16, C.c_char_p]
        c = probe.create()
        seen = []

        def on_event(_context, dispid, args, argc):
            seen.append((dispid, [decode(args[i]) for i in range(argc)]))

        callback = SINK_FN(on_event)
        sink = EventSink(callback, None)
        cookie = U32()
        self.assertEqual(c.vt.Advise(c.obj, C.byref(sink), C.byref(cookie)), 0)
        probe.lib.TvProbeFireNoticeSession(c.obj, 10, 0)
        probe.lib.TvProbeFireNoticeAviFinished(c.obj, 0, b"/rec/a.avi")
        self.assertEqual(seen, [(1, [10, 0]), (5, [0, "/rec/a.avi"])])
        self.assertEqual(c.vt.Unadvise(c.obj, cookie.value), 0)
        self.assertNotEqual(c.vt.Unadvise(c.obj, cookie.value), 0)
        probe.lib.TvProbeFireNoticeSession(c.obj, 14, 0)
        self.assertEqual(len(seen), 2)
        c.release()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
