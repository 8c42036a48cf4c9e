"""The Python package against the simulator program: sessions, events, pictures, steering,
recording, the asyncio form and the errors a user meets."""
import asyncio
import contextlib
import json
import os
import re
import shutil
import subprocess
import sys
import threading

import pytest

import tespview
from tespview import constants as k

from conftest import Simulator, need


def test_open_fires_the_open_event_and_close_the_close_event(control):
    assert control.sessionStatus == k.tespvSessionClose
    assert control.OpenSession() is True
    assert control.wait_event("NoticeSession") == (k.tespvNoticeSessionOpen, 0)
    assert control.sessionStatus == k.tespvSessionOpen
    assert re.fullmatch(r"[0-9A-F]+", control.connectionId)
    # The close event fires inside the call; wait_event still sees it.
    assert control.CloseSession() is True
    assert control.wait_event("NoticeSession", timeout=1) == (k.tespvNoticeSessionClose, 0)
    assert control.sessionStatus == k.tespvSessionClose


def test_a_refused_open_fails_with_the_controls_words(simulator):
    with tespview.Control() as c:
        c.host = "127.0.0.1"
        c.port = simulator.port
        simulator.stop()  # nobody listens any more
        c.connectTimeout = 1
        assert c.OpenSession()
        event, _ = c.wait_event("NoticeSession")
        assert event == k.tespvNoticeSessionFail
        assert c.errorCode == k.tespvErrorConnect
        assert "127.0.0.1" in c.GetErrorString(c.errorCode)


def test_live_pictures_reach_handlers_and_both_helpers(opened, tmp_path):
    seen = []
    opened.on("NoticePicture", lambda cam, w, h: seen.append((cam, w, h)))
    assert opened.StartPicture()
    assert opened.wait_event("NoticePicture") == (1, 320, 240)
    opened.pump(0.3)
    assert len(seen) >= 2 and set(seen) == {(1, 320, 240)}
    # Stopped, slot 0 keeps one picture: the JPEG and the bitmap are of the same one.
    assert opened.StopPicture()
    jpeg = opened.jpeg()
    assert jpeg[:2] == b"\xff\xd8" and jpeg[-2:] == b"\xff\xd9"
    dib = opened.bitmap()
    assert int.from_bytes(dib[4:8], "little", signed=True) == 320
    assert int.from_bytes(dib[8:12], "little", signed=True) == 240
    # The project's own decoder, run by the tool, gives the same bitmap.
    (tmp_path / "p.jpg").write_bytes(jpeg)
    subprocess.run([need("TESPVIEW_TOOL"), "decode", str(tmp_path / "p.jpg"),
                    str(tmp_path / "ref.bmp")], check=True, capture_output=True)
    reference = (tmp_path / "ref.bmp").read_bytes()[14:]
    # Same header but for the image size, which the control fills in; same rows.
    assert dib[:20] == reference[:20] and dib[24:40] == reference[24:40]
    assert int.from_bytes(dib[20:24], "little") == len(dib) - 40 == 320 * 240 * 3
    assert dib[40:] == reference[40:]
    opened.save_bmp(tmp_path / "saved.bmp")
    saved = (tmp_path / "saved.bmp").read_bytes()
    assert saved[:2] == b"BM" and int.from_bytes(saved[10:14], "little") == 54
    assert saved[14:] == dib


def test_picture_objects_have_a_size_and_save(opened, tmp_path):
    assert opened.StartPicture()
    opened.wait_event("NoticePicture")
    picture = opened.GetLiveImage()
    assert isinstance(picture, tespview.Picture)
    assert picture.size == (320, 240)
    picture.save(tmp_path / "p.jpg")
    assert (tmp_path / "p.jpg").read_bytes()[:2] == b"\xff\xd8"
    picture.release()
    with pytest.raises(tespview.Error):
        picture.size


def test_out_arguments_come_back_as_a_tuple(opened):
    assert opened.GetCameraPos(1) == (True, 0, 0, 1000, 0)
    ok, name = opened.GetCameraName(1, 0)
    assert ok and name
    ok, width, height, quality = opened.GetCameraServerVideoInfo(1)
    assert isinstance(ok, bool) and all(isinstance(v, int) for v in (width, height, quality))


def test_the_control_right_and_a_move_reach_the_server(opened, simulator):
    assert opened.GetControl()
    assert opened.wait_event("NoticeSession") == (k.tespvNoticeControlOK, 0)
    assert opened.sessionStatus == k.tespvSessionControlOK
    assert opened.OperateCamera(1, 3000, -1500, 2000, 0)
    # A second session reads the server's own state of the camera.
    with tespview.Control() as other:
        other.host, other.port = "127.0.0.1", simulator.port
        assert other.OpenSession()
        assert other.wait_event("NoticeSession")[0] == k.tespvNoticeSessionOpen
        assert other.GetCameraPos(1) == (True, 3000, -1500, 2000, 0)
    assert opened.ReleaseControl()


def test_a_contact_switched_at_the_server_fires_its_event(opened, simulator):
    assert simulator.command("input 2 1") == "ok"
    event, istat, mstat = opened.wait_event("NoticeIO")
    assert event == k.tespvNoticeIOInputChange
    assert istat & 0x2
    assert opened.GetIOInputStatus(2) == 1


def test_a_recording_is_read_back_by_ffprobe(opened, tmp_path):
    path = str(tmp_path / "clip.avi")
    assert opened.SaveAsAvi(path, k.tespvAviNone, 10, 50, 1), opened.GetErrorString(opened.errorCode)
    exitcode, finished = opened.wait_event("NoticeAviFinished", timeout=10)
    assert exitcode == 0 and finished == path
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", path],
                           check=True, capture_output=True, text=True)
    stream = json.loads(probe.stdout)["streams"][0]
    assert (stream["codec_name"], stream["width"], stream["height"]) == ("rawvideo", 320, 240)


def test_the_context_manager_closes_and_releases(simulator):
    with tespview.Control() as c:
        c.host, c.port = "127.0.0.1", simulator.port
        assert c.OpenSession()
        assert c.wait_event("NoticeSession")[0] == k.tespvNoticeSessionOpen
    with pytest.raises(tespview.Error, match="released"):
        c.sessionStatus
    # The server saw the session end: a new one is the only client.
    with tespview.Control() as other:
        other.host, other.port = "127.0.0.1", simulator.port
        assert other.OpenSession()
        assert other.wait_event("NoticeSession")[0] == k.tespvNoticeSessionOpen
        assert other.GetClientNumber()
        assert other.number_of_active_clients_gcn == 1


def test_asyncio_waits_on_the_message_descriptor(control):
    async def main():
        assert control.OpenSession()
        event, _ = await control.event("NoticeSession", timeout=5)
        assert event == k.tespvNoticeSessionOpen
        assert control.StartPicture()
        return await control.event("NoticePicture", timeout=5)

    assert asyncio.run(main()) == (1, 320, 240)


@pytest.mark.parametrize("second_control", [False, True],
                         ids=["one control", "two controls"])
def test_asyncio_waits_side_by_side(opened, simulator, second_control):
    # One descriptor serves the thread: the wait that ends first must leave it watched for the
    # one still waiting, on the same control or on another of the thread.
    with contextlib.ExitStack() as stack:
        pictures = opened
        if second_control:
            pictures = stack.enter_context(tespview.Control())
            pictures.host = "127.0.0.1"
            pictures.port = simulator.port
            assert pictures.OpenSession()
            assert pictures.wait_event("NoticeSession")[0] == k.tespvNoticeSessionOpen

        async def contact_later():
            await asyncio.sleep(0.5)
            assert simulator.command("input 3 1") == "ok"

        async def main():
            assert pictures.StartPicture()
            contact, picture, _ = await asyncio.gather(opened.event("NoticeIO21", timeout=5),
                                                       pictures.event("NoticePicture", timeout=5),
                                                       contact_later())
            return contact, picture

        contact, picture = asyncio.run(main())
        assert contact == (k.tespvNoticeIOInputChange, 0x4)
        assert picture == (1, 320, 240)


def test_asyncio_finds_an_event_fired_inside_a_call(opened):
    async def main():
        assert opened.CloseSession()
        return await opened.event("NoticeSession", timeout=1)

    assert asyncio.run(main()) == (k.tespvNoticeSessionClose, 0)


def test_a_handler_error_comes_out_of_the_pump(opened):
    def broken(*args):
        raise ValueError("handler failed")

    opened.on("NoticePicture", broken)
    assert opened.StartPicture()
    with pytest.raises(ValueError, match="handler failed"):
        opened.wait_event("NoticePicture")
    opened.off("NoticePicture", broken)
    assert opened.wait_event("NoticePicture") == (1, 320, 240)


@pytest.mark.parametrize("action, error", [
    (lambda c: c.NoSuchMember, AttributeError),
    (lambda c: setattr(c, "noSuchProperty", 1), AttributeError),
    (lambda c: setattr(c, "sessionStatus", 1), AttributeError),
    (lambda c: setattr(c, "OpenSession", 1), AttributeError),
    (lambda c: c.OperateCamera(1, 2), TypeError),
    (lambda c: setattr(c, "port", "not a number"), tespview.Error),
    (lambda c: setattr(c, "priority", 1 << 20), OverflowError),
    (lambda c: c.on("NoSuchEvent", print), ValueError),
])
def test_bad_names_and_values_are_refused(control, action, error):
    with pytest.raises(error):
        action(control)


def test_pictures_without_a_session_raise_the_controls_error(control):
    with pytest.raises(tespview.Error) as e:
        control.jpeg()
    assert e.value.code == k.tespvErrorSessionClosed
    assert control.GetErrorString(k.tespvErrorSessionClosed) in str(e.value)
    with pytest.raises(tespview.Error):
        control.bitmap()


def test_a_call_from_another_thread_is_refused(control):
    caught = []

    def other():
        try:
            control.sessionStatus
        except tespview.Error as e:
            caught.append(e)

    t = threading.Thread(target=other)
    t.start()
    t.join()
    assert caught and "thread" in str(caught[0])
    assert control.sessionStatus == k.tespvSessionClose  # the owner still can


def test_the_module_refuses_other_threads_too(control):
    # Below the package's own check: the module itself answers with its status.
    from tespview import _native as N
    import ctypes as C
    status = []

    def other():
        result, bad = N.Variant(), C.c_uint32()
        status.append(control._vt.Invoke(control._obj, control._member("sessionStatus").dispid,
                                         N.INVOKE_GET, (N.Variant * 1)(), 0, C.byref(result),
                                         C.byref(bad)))

    t = threading.Thread(target=other)
    t.start()
    t.join()
    assert status == [0x8001010E]


def test_the_module_is_found_where_registration_put_it(monkeypatch):
    module = need("TESPVIEW_MODULE")
    import ctypes as C
    assert C.CDLL(module).DllRegisterServer() == 0
    monkeypatch.delenv("TESPVIEW_MODULE")
    path, tried = tespview.find_module()
    assert os.path.samefile(path, module)
    assert any("registration" in t for t in tried)


def test_a_missing_module_says_where_it_looked(tmp_path, monkeypatch):
    monkeypatch.setenv("TESPVIEW_MODULE", str(tmp_path / "nowhere.so"))
    path, tried = tespview.find_module()
    assert "TESPVIEW_MODULE=%s" % (tmp_path / "nowhere.so") in tried[0]
    assert any("registration" in t for t in tried)
    # The folders named are those looked in: the installation's, not the package's own.
    folders = next(t for t in tried if t.startswith("the library folders "))
    assert os.path.join(sys.prefix, "lib") in folders
    assert os.path.dirname(tespview.__file__) not in folders
    with pytest.raises(OSError, match="nowhere.so"):
        tespview.Control(module=str(tmp_path / "nowhere.so"))


def test_constants_match_the_public_header():
    header = open(need("TESPVIEW_TYPES_HEADER")).read()
    pairs = re.findall(r"(tespv\w+) = (-?\d+)", header)
    assert pairs
    for name, value in pairs:
        assert getattr(k, name) == int(value), name


def test_the_package_installs_with_pip_offline(tmp_path):
    if shutil.which("pip3") is None and subprocess.run(
            ["/usr/bin/python3", "-m", "pip", "--version"], capture_output=True).returncode:
        pytest.fail("pip is not installed")
    source = os.path.join(os.path.dirname(tespview.__file__), "..")
    shutil.copytree(source, tmp_path / "src", ignore=shutil.ignore_patterns("*.egg-info",
                                                                          "__pycache__", "build"))
    subprocess.run(["/usr/bin/python3", "-m", "pip", "install", "--no-build-isolation",
                    "--no-index", "--quiet", "--target", str(tmp_path / "site"),
                    str(tmp_path / "src")], check=True, capture_output=True)
    out = subprocess.run(["/usr/bin/python3", "-c",
                          "import tespview, sys; print(tespview.__version__, tespview.__file__)"],
                         cwd=tmp_path, env={**os.environ, "PYTHONPATH": str(tmp_path / "site")},
                         check=True, capture_output=True, text=True).stdout.split()
    assert out[0] == need("TESPVIEW_VERSION")
    assert out[1].startswith(str(tmp_path / "site"))


@pytest.mark.parametrize("name", ["first.jpg", "first.bmp"])
def test_the_example_saves_a_picture(tmp_path, name):
    example = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "python",
                           "save_picture.py")
    env = {**os.environ, "PYTHONPATH": os.path.dirname(os.path.dirname(tespview.__file__))}
    out = subprocess.run(["/usr/bin/python3", example, str(tmp_path / name)], env=env,
                         check=True, capture_output=True, text=True, timeout=60).stdout
    assert "saved a 320x240 picture of camera 1" in out
    data = (tmp_path / name).read_bytes()
    assert data[:2] == (b"BM" if name.endswith(".bmp") else b"\xff\xd8")


def test_the_c_picture_functions_check_their_arguments(opened, tmp_path):
    import ctypes as C
    lib = opened._lib
    assert opened.StartPicture()
    opened.wait_event("NoticePicture")
    picture = opened.GetLiveImage()
    w, h = C.c_int32(), C.c_int32()
    E_POINTER, E_INVALIDARG = 0x80004003, 0x80070057
    assert lib.TvPictureSize(None, C.byref(w), C.byref(h)) == E_POINTER
    assert lib.TvPictureSize(picture._handle, None, C.byref(h)) == E_POINTER
    assert lib.TvPictureSize(picture._handle, C.byref(w), C.byref(h)) == 0
    assert (w.value, h.value) == (320, 240)
    assert lib.TvPictureSave(None, b"x.jpg") == E_POINTER
    assert lib.TvPictureSave(picture._handle, None) == E_POINTER
    assert lib.TvPictureSave(picture._handle, str(tmp_path / "no" / "dir.jpg").encode()) == \
        E_INVALIDARG
    assert lib.TvPictureSave(picture._handle, str(tmp_path / "p.bmp").encode()) == 0
    bmp = (tmp_path / "p.bmp").read_bytes()
    assert bmp[:2] == b"BM" and int.from_bytes(bmp[18:22], "little") == 320
    assert lib.TvPictureRelease(None) == 0
    picture.release()


def test_registration_keeps_the_name_the_module_was_loaded_by():
    module = need("TESPVIEW_MODULE")
    link = os.path.join(os.path.dirname(os.path.realpath(module)),
                        "libtespviewctl.so.%s" % need("TESPVIEW_VERSION").split(".")[0])
    assert os.path.islink(link)
    # A process of its own: this one has loaded the module under another name already.
    subprocess.run(["/usr/bin/python3", "-c",
                    "import ctypes, sys; sys.exit(ctypes.CDLL(sys.argv[1]).DllRegisterServer())",
                    link], check=True)
    from tespview import _native
    # The versioned link, not the file behind it: an upgrade of the file keeps it valid.
    assert _native.registered_module() == link


def test_the_example_says_when_it_cannot_write(tmp_path):
    example = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "python",
                           "save_picture.py")
    env = {**os.environ, "PYTHONPATH": os.path.dirname(os.path.dirname(tespview.__file__))}
    r = subprocess.run(["/usr/bin/python3", example, str(tmp_path / "no" / "dir.jpg")], env=env,
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 1
    assert "cannot write" in r.stderr and "Traceback" not in r.stderr
