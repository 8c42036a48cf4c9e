"""Runs the camera-server simulator program and `tespview serve` as a user would, and talks to the
server over loopback. The programs' paths come from the test command (see CMakeLists.txt)."""
import http.client
import json
import os
import queue
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import simulator_process  # noqa: E402
from simulator_process import WAIT, Lines, next_item  # noqa: E402,F401

TOOL = os.environ.get("TESPVIEW_TOOL", "")
ARTEFACTS = os.environ.get("TESPVIEW_ARTEFACTS", ".")


class Simulator(simulator_process.Simulator):
    """The simulator with two cameras, so that the page has a camera choice to show."""

    def __init__(self, port=0, cameras=2):
        super().__init__(port, cameras)


class Serve:
    """`tespview serve` on an ephemeral loopback port."""

    def __init__(self, *args, env=None, listen="127.0.0.1:0"):
        self.proc = subprocess.Popen([TOOL, "serve", "--listen", listen, *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     env=env)
        self.out = Lines(self.proc.stdout)
        self.err = Lines(self.proc.stderr)
        m = self.out.until(r"open (http://([^/\s]+):(\d+)/)")
        self.url, self.host, self.port = m.group(1), m.group(2), int(m.group(3))

    def connection(self, timeout=WAIT):
        return http.client.HTTPConnection(self.host, self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None, raw=False, data=None):
        """(status, response, body): body is sent as JSON, data as it is; the answer is parsed
        as JSON unless raw."""
        headers = dict(headers or {})
        if body is not None:
            data = json.dumps(body)
            headers.setdefault("Content-Type", "application/json")
        body = data
        c = self.connection()
        try:
            c.request(method, path, body=body, headers=headers)
            r = c.getresponse()
            data = r.read()
            if not raw and r.getheader("Content-Type", "").startswith("application/json"):
                data = json.loads(data)
            return r.status, r, data
        finally:
            c.close()

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def call(self, method, *args):
        status, _, answer = self.request("POST", "/api/methods/" + method, list(args))
        assert status == 200, (method, status, answer)
        return answer

    def state(self):
        return self.get("/api/state")[2]

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        """Ctrl-C, as a person ends it; the exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
        try:
            return self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("tespview serve did not stop on SIGINT")


class EventStream:
    """GET /events read on a thread: the JSON of each event in arrival order."""

    def __init__(self, serve, headers=None):
        self.sock = socket.create_connection((serve.host, serve.port), timeout=WAIT)
        extra = "".join(f"{k}: {v}\r\n" for k, v in (headers or {}).items())
        self.sock.sendall(f"GET /events HTTP/1.1\r\nHost: {serve.host}:{serve.port}\r\n{extra}\r\n"
                          .encode())
        self.events = queue.Queue()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        buffer = b""
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                buffer += chunk
                while b"\n\n" in buffer:
                    block, buffer = buffer.split(b"\n\n", 1)
                    for line in block.split(b"\n"):
                        if line.startswith(b"data: "):
                            self.events.put(json.loads(line[6:]))
        except OSError:
            pass
        self.events.put(None)

    def until(self, predicate, timeout=WAIT, what="an event"):
        """The first event for which predicate holds; the others are dropped."""
        deadline = time.monotonic() + timeout
        seen = []
        while True:
            ev = next_item(self.events, deadline, what, seen)
            if ev.get("event") != "NoticePicture":
                seen.append(ev)
            if predicate(ev):
                return ev

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def is_notice(name, *args):
    """A predicate for an event with this name whose first arguments are args."""
    return lambda ev: ev.get("event") == name and ev.get("args", [])[:len(args)] == list(args)


def is_state(session):
    return lambda ev: ev.get("event") == "ServeState" and ev["state"]["session"] == session


def wait_for(predicate, timeout=WAIT, what="the condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} did not come within {timeout} s")
        time.sleep(0.05)


@pytest.fixture
def simulator():
    sim = Simulator()
    yield sim
    sim.stop()


@pytest.fixture
def serve(simulator):
    s = Serve("--host", simulator.host, "--port", str(simulator.port))
    yield s
    assert s.stop() == 0
