"""Fixtures of the Python package's tests: the simulator program and a control on it."""
import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.environ.get("TESPVIEW_PYTHON_DIR", os.path.join(HERE, "..", "..", "python")))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

import tespview  # noqa: E402
from simulator_process import Simulator  # noqa: E402,F401


def need(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError("%s is not set: run these tests through ctest" % name)
    return value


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
