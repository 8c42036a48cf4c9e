"""Fixtures of the Python package's tests: the simulator program and a control on it."""
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.environ.get("TESPVIEW_PYTHON_DIR", os.path.join(HERE, "..", "..", "python")))

import tespview  # noqa: E402


def need(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError("%s is not set: run these tests through ctest" % name)
    return value


class Simulator:
    """The simulator program on an ephemeral loopback port; lines to its standard input
    change its state (see its README)."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([need("TESPVIEW_SIMULATOR"), "--port", "0", "--commands",
                                      *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("listening on"):
            self.stop()
            raise RuntimeError("the simulator did not start: %r" % line)
        self.port = int(line.strip().rsplit(":", 1)[1])

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


@pytest.fixture(autouse=True)
def registry(tmp_path, monkeypatch):
    # Registration and discovery read this file, never the user's own.
    monkeypatch.setenv("TESPVIEW_REGISTRY", str(tmp_path / "registry.reg"))


@pytest.fixture
def simulator():
    sim = Simulator()
    yield sim
    sim.stop()


@pytest.fixture
def control(simulator):
    with tespview.Control() as c:
        c.host = "127.0.0.1"
        c.port = simulator.port
        yield c


@pytest.fixture
def opened(control):
    assert control.OpenSession()
    event, info = control.wait_event("NoticeSession")
    assert event == tespview.constants.tespvNoticeSessionOpen, control.GetNoticeString(event)
    return control
