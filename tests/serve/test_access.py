"""Who may use the viewer: loopback by default, a token for anything else, and changing requests
only as JSON from the page's own origin."""
import os
import socket
import subprocess
import time

import pytest

from conftest import TOOL, WAIT, Serve

TOKEN = "correct-horse-battery"


@pytest.fixture
def guarded(simulator):
    s = Serve("--host", simulator.host, "--port", str(simulator.port), "--token", TOKEN)
    yield s
    assert s.stop() == 0


def test_other_addresses_need_a_token(simulator):
    env = {k: v for k, v in os.environ.items() if k != "TESPVIEW_TOKEN"}
    cases = [  # arguments, what the refusal says
        (["--listen", "0.0.0.0:0"], "--token"),
        (["--listen", "[::]:0"], "--token"),
        (["--listen", "127.0.0.1:0", "--token", "short"], "8 to 256"),
        (["--listen", "127.0.0.1:0", "--token", "has space in it"], "visible"),
        (["--listen", "127.0.0.1"], "ADDRESS:PORT"),
        (["--listen", "127.0.0.1:99999"], "port"),
        (["--record-dir", "/no/such/dir"], "no directory"),
    ]
    for args, words in cases:
        r = subprocess.run([TOOL, "serve", *args, "--host", simulator.host, "--port",
                            str(simulator.port)], capture_output=True, text=True, env=env,
                           timeout=WAIT)
        assert r.returncode == 2, (args, r.stderr)
        assert words in r.stderr, (args, r.stderr)
    # The output never shows a token.
    s = Serve("--host", simulator.host, "--port", str(simulator.port),
              env=dict(env, TESPVIEW_TOKEN=TOKEN))
    try:
        assert s.get("/api/state")[0] == 401
        assert s.get("/api/state", headers={"Authorization": "Bearer " + TOKEN})[0] == 200
    finally:
        assert s.stop() == 0
    assert TOKEN not in "\n".join(s.out.seen + s.err.seen)


def test_every_request_carries_the_token(guarded):
    bearer = {"Authorization": "Bearer " + TOKEN}
    for path in ("/api/state", "/api/properties", "/snapshot.jpg", "/stream.mjpeg", "/events",
                 "/app.js", "/api/recordings"):
        assert guarded.get(path, raw=True)[0] == 401, path
        assert guarded.get(path, raw=True, headers={
            "Authorization": "Bearer " + TOKEN[:-1] + "X"})[0] == 401, path
    # The page asks for the token instead of showing itself.
    status, r, page = guarded.get("/", raw=True)
    assert status == 401 and b'name="token"' in page and b"live" not in page
    assert guarded.get("/?token=wrong-token-here", raw=True)[0] == 401
    assert guarded.get("/api/state", headers=bearer)[0] == 200
    assert guarded.request("POST", "/api/methods/GetControl", [], headers=bearer)[0] == 200
    # The address with the token sets a cookie and sends the browser on without it.
    status, r, _ = guarded.get("/?token=" + TOKEN, raw=True)
    assert status == 303 and r.getheader("Location") == "/"
    cookie = r.getheader("Set-Cookie")
    assert cookie.startswith("tespview_token=" + TOKEN + ";") and "HttpOnly" in cookie
    jar = {"Cookie": cookie.split(";")[0]}
    assert guarded.get("/", headers=jar, raw=True)[0] == 200
    assert guarded.get("/api/state", headers=jar)[0] == 200
    assert guarded.get("/api/state", headers={"Cookie": "tespview_token=nope"})[0] == 401
    # A token is accepted for other names than loopback ones.
    assert guarded.get("/api/state", headers=dict(bearer, Host="camera.example:8090"))[0] == 200


def test_changing_requests_come_as_json_from_the_page(serve):
    own = f"http://{serve.host}:{serve.port}"
    cases = [  # method, path, headers, status
        ("POST", "/api/methods/GetControl", {"Origin": own}, 200),
        ("POST", "/api/methods/GetControl", {"Origin": "http://evil.example"}, 403),
        ("POST", "/api/methods/GetControl", {"Origin": "null"}, 403),
        ("POST", "/api/methods/GetControl", {"Origin": own + "0"}, 403),
        ("PUT", "/api/properties/maxFrameRate", {"Origin": "http://evil.example"}, 403),
        ("POST", "/api/record", {"Origin": "http://evil.example"}, 403),
        # A form or a script without a preflight can only send these types.
        ("POST", "/api/methods/GetControl", {"Content-Type": "text/plain"}, 415),
        ("POST", "/api/methods/GetControl",
         {"Content-Type": "application/x-www-form-urlencoded"}, 415),
        ("PUT", "/api/properties/maxFrameRate", {"Content-Type": "multipart/form-data"}, 415),
        ("POST", "/api/methods/GetControl",
         {"Content-Type": "application/json; charset=utf-8"}, 200),
    ]
    for method, path, headers, want in cases:
        body = "[]" if "methods" in path else "10"
        headers = dict({"Content-Type": "application/json"}, **headers)
        status, _, answer = serve.request(method, path, data=body, headers=headers)
        assert status == want, (method, path, headers, answer)
    # No preflight is answered, so another site's script never gets to send JSON.
    status, r, _ = serve.request("OPTIONS", "/api/methods/GetControl", headers={
        "Origin": "http://evil.example", "Access-Control-Request-Method": "POST"}, raw=True)
    assert status >= 400 and r.getheader("Access-Control-Allow-Origin") is None
    # Without a token, a name that is not loopback is another site's (DNS rebinding).
    for host in ("evil.example", f"evil.example:{serve.port}", "192.168.1.1"):
        assert serve.get("/api/state", headers={"Host": host})[0] == 403, host
    for host in (f"localhost:{serve.port}", f"127.0.0.1:{serve.port}", "[::1]"):
        assert serve.get("/api/state", headers={"Host": host})[0] == 200, host
    # The page may not be framed by another site.
    _, r, _ = serve.get("/", raw=True)
    assert r.getheader("X-Frame-Options") == "DENY"


def test_a_refused_requests_body_is_never_read_as_a_request(serve):
    # The refusal comes before the body is read; a body that is itself a request (with the
    # headers the refusal was about) must not be served on the same connection.
    before = serve.get("/api/properties")[2]["maxFrameRate"]
    value = b"%d" % (before % 20 + 3)
    inner = (b"PUT /api/properties/maxFrameRate HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
             b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n%s"
             % (serve.port, len(value), value))
    refusals = [(b"Content-Type: text/plain\r\n", b"415"),
                (b"Content-Type: application/json\r\nOrigin: http://evil.example\r\n", b"403"),
                (b"Host: rebound.example\r\nContent-Type: application/json\r\n", b"403")]
    for headers, status in refusals:
        for split in (False, True):  # the body in the same write, or after the answer
            host = b"" if headers.startswith(b"Host") else b"Host: 127.0.0.1:%d\r\n" % serve.port
            head = (b"POST /api/record HTTP/1.1\r\n" + host + headers +
                    b"Content-Length: %d\r\n\r\n" % len(inner))
            with socket.create_connection((serve.host, serve.port), timeout=WAIT) as c:
                if split:
                    c.sendall(head)
                    time.sleep(0.2)
                    c.sendall(inner)
                else:
                    c.sendall(head + inner)
                answer = b""
                while True:
                    chunk = c.recv(65536)
                    if not chunk:
                        break
                    answer += chunk
            assert answer.startswith(b"HTTP/1.1 " + status), (headers, split, answer[:200])
            assert answer.count(b"HTTP/1.1 ") == 1, (headers, split, answer)
    assert serve.get("/api/properties")[2]["maxFrameRate"] == before
