"""The web viewer's interface answered over loopback: the page, pictures, properties, methods,
events, and the refusals."""
import os
import re
import socket
import struct
import threading
import time

import pytest

from conftest import WAIT, EventStream, Serve, Simulator, is_notice, wait_for


def test_page_is_whole_and_self_contained(serve):
    status, r, page = serve.get("/", raw=True)
    assert status == 200 and r.getheader("Content-Type").startswith("text/html")
    csp = r.getheader("Content-Security-Policy")
    assert "default-src 'self'" in csp and "frame-ancestors 'none'" in csp
    page = page.decode()
    assert '<img id="live" src="/stream.mjpeg"' in page
    for asset, kind in (("/app.js", "text/javascript"), ("/app.css", "text/css")):
        assert f'"{asset}"' in page
        status, r, body = serve.get(asset, raw=True)
        assert status == 200 and r.getheader("Content-Type").startswith(kind), asset
        # Nothing is fetched from elsewhere: no address outside the server's own.
        assert not re.search(rb"(https?:)?//[a-z0-9.-]+\.[a-z]{2,}/", body), asset
    assert not re.search(r"(src|href)=\"(https?:)?//", page)
    assert serve.get("/nothing-here")[0] == 404


def test_pictures_as_sent_and_as_bitmap(serve):
    wait_for(lambda: serve.get("/snapshot.jpg", raw=True)[0] == 200, what="a first picture")
    status, r, jpeg = serve.get("/snapshot.jpg", raw=True)
    assert status == 200 and r.getheader("Content-Type") == "image/jpeg"
    assert jpeg[:2] == b"\xff\xd8" and jpeg[-2:] == b"\xff\xd9"
    status, r, bmp = serve.get("/snapshot.bmp", raw=True)
    assert status == 200 and r.getheader("Content-Type") == "image/bmp"
    size, _, offset, _, width, height, _, bits = struct.unpack_from("<IIIIiiHH", bmp, 2)
    assert bmp[:2] == b"BM" and size == len(bmp) and offset == 54
    assert (width, abs(height), bits) == (320, 240, 24)


def test_properties_read_and_set():
    sim = Simulator()
    # The built-in credentials of a server that asks for them: the page never sees them.
    s = Serve("--host", sim.host, "--port", str(sim.port), "--user", "viewer",
              "--password", "s3cret-pass")
    try:
        status, _, props = s.get("/api/properties", raw=True)
        assert status == 200 and b"s3cret-pass" not in props
        status, _, props = s.get("/api/properties")
        assert props["passwd"] == "<hidden>" and props["user"] == "viewer"
        assert props["host"] == sim.host and props["port"] == sim.port
        assert props["cameraCount"] == 2 and props["sessionStatus"] == 10
        assert s.request("PUT", "/api/properties/maxFrameRate", 12)[2] == {
            "name": "maxFrameRate", "value": 12}
        assert s.get("/api/properties")[2]["maxFrameRate"] == 12
        cases = [  # name, body, status
            ("cameraCount", 3, 405),           # read-only
            ("noSuchThing", 1, 404),
            ("maxFrameRate", "not a number", 400),
            ("maxFrameRate", [1], 400),
            ("priority", 70000, 400),          # beyond 16 bits
            ("jpegSaveDir", "/tmp", 403),      # would name a directory
            ("jpegSave", True, 403),
            ("debugFlag", 1, 403),             # would write a trace file
            # The page may not send the session, and the operator's credentials, elsewhere.
            ("host", "203.0.113.9", 403),
            ("port", 8081, 403),
            ("proxyHost", "203.0.113.9", 403),
            ("enableProxy", True, 403),
            ("user", "other", 403),
            ("passwd", "other", 403),
            ("enableAuth", False, 403),
        ]
        for name, body, want in cases:
            status, _, answer = s.request("PUT", "/api/properties/" + name, body)
            assert status == want, (name, body, answer)
            assert "error" in answer
            status, _, answer = s.request("PUT", "/api/properties/maxFrameRate", data=b"{",
                                      headers={"Content-Type": "application/json"})
        assert status == 400
        props = s.get("/api/properties")[2]
        assert (props["host"], props["port"], props["user"]) == (sim.host, sim.port, "viewer")
    finally:
        assert s.stop() == 0
        sim.stop()


def test_methods(serve):
    assert serve.call("GetCameraName", 1, 0) == {
        "result": True, "out": ["Camera 1"], "errorCode": 0, "errorText": "No errors"}
    # Every argument with a placeholder at the outs is taken too.
    assert serve.call("GetCameraName", 2, 0, None)["out"] == ["Camera 2"]
    assert serve.call("GetCameraPos", 1) == {
        "result": True, "out": [0, 0, 1000, 0], "errorCode": 0, "errorText": "No errors"}
    # A failure of the control is an answer, with its code and words.
    steer = serve.call("OperatePanTilt", 2)
    assert steer["result"] is False and steer["errorCode"] == 14 and steer["errorText"]
    assert serve.call("getcontrol")["result"] is True  # names are looked up as the table does
    cases = [  # method, body, status
        ("NoSuchMethod", [], 404),
        ("host", [], 404),                      # a property, not a method
        ("GetCameraName", [1], 400),            # too few arguments
        ("GetCameraName", [1, 0, None, 4], 400),
        ("GetCameraName", "1", 400),            # not an array
        ("GetCameraName", [{"a": 1}, 0], 400),
        ("GetCameraName", ["x", 0], 400),       # cannot be coerced
        ("GetIOInputStatus", [1 << 20], 400),   # beyond 16 bits
        ("GetLiveImageAsJpeg", [None, 0, None], 403),  # buffers are not taken from the page
        ("GetLiveImage", [], 403),
        ("SaveAsAvi", ["/tmp/x.avi", 0, 10, 75, 1], 403),  # no path from the page
    ]
    for method, body, want in cases:
        status, _, answer = serve.request("POST", "/api/methods/" + method, body)
        assert status == want, (method, body, answer)
        assert answer["error"]


def test_bodies_are_bounded(serve):
    big = "[" + ",".join(["1"] * 40000) + "]"
    status, _, _ = serve.request("POST", "/api/methods/GetControl", data=big,
                                 headers={"Content-Type": "application/json"})
    assert status == 413
    assert serve.call("GetControl")["result"] is True


def test_request_heads_are_bounded(serve):
    # A head or a body dripped in a piece at a time is cut off after its time, not served for
    # ever.
    host = f"Host: {serve.host}:{serve.port}\r\n"
    drips = []
    for start, piece in ((f"GET /api/state HTTP/1.1\r\n{host}", b"X-Drip: 1\r\n"),
                         (f"POST /api/methods/GetControl HTTP/1.1\r\n{host}Content-Type: "
                          "application/json\r\nContent-Length: 60000\r\n\r\n[", b" ")):
        s = socket.create_connection((serve.host, serve.port), timeout=WAIT)
        s.sendall(start.encode())
        t = threading.Thread(target=drip_until_closed, args=(s, piece), daemon=True)
        t.start()
        drips.append((s, t))
    # Header lines without end: each line is within the library's limit, their sum is not.
    before = serve.rss_kib()
    answer = b""
    with socket.create_connection((serve.host, serve.port), timeout=WAIT) as s:
        try:
            s.sendall(f"GET /api/state HTTP/1.1\r\nHost: {serve.host}:{serve.port}\r\n".encode())
            line = b"X-Filler: " + b"x" * 8000 + b"\r\n"
            for _ in range(8000):  # 64 MB
                s.sendall(line)
            s.sendall(b"\r\n")
            answer = s.recv(100)
        except (BrokenPipeError, ConnectionResetError):
            pass  # refused while sending: the server stopped reading
    assert not answer.startswith(b"HTTP/1.1 200"), answer
    # The thread sanitizer keeps shadow memory for every byte the flood passed through, so the
    # server's own bound shows in the other builds only.
    if "thread" not in os.environ.get("TESPVIEW_SANITIZE", ""):
        assert serve.rss_kib() - before < 32 * 1024  # room for ASan's own keeping
    assert serve.get("/api/state")[0] == 200
    for s, t in drips:
        t.join(WAIT)
        assert not t.is_alive(), "a dripping request still holds its connection"
        s.close()


def drip_until_closed(s, piece):
    """Sends the piece every half second until the server closes the connection."""
    try:
        while True:
            s.sendall(piece)
            time.sleep(0.5)
    except OSError:
        pass


def test_events_one_per_control_event(serve, simulator):
    events = EventStream(serve)
    try:
        first = events.until(lambda ev: True, what="the first event")
        assert first["event"] == "ServeState" and first["state"]["session"] == "open"
        picture = events.until(is_notice("NoticePicture"), what="a picture")
        assert picture["args"][1:] == [320, 240]
        simulator.command("input 2 1")
        io = events.until(is_notice("NoticeIO", 30), what="NoticeIO")
        assert io == {"event": "NoticeIO", "args": [30, 2, 0],
                      "text": "External device input status changed"}
        assert events.until(is_notice("NoticeIO21", 30))["args"] == [30, 2]
        simulator.command("output 3 1")
        assert events.until(is_notice("NoticeIO21", 32))["args"] == [32, 4]
        serve.call("GetControl")
        granted = events.until(is_notice("NoticeSession", 11), what="the control right")
        assert granted["args"] == [11, 0] and granted["text"]
        assert events.until(lambda ev: ev["event"] == "ServeState")["state"]["control"] == "held"
    finally:
        events.close()
