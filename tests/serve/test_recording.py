"""Recordings started from the interface land in --record-dir under names the server chooses, and
FFmpeg reads them back."""
import json
import os
import shutil
import subprocess
import tempfile

import pytest

from conftest import WAIT, EventStream, Serve, is_notice, wait_for


@pytest.fixture
def recorder(simulator):
    folder = tempfile.mkdtemp(prefix="serve-rec-")
    s = Serve("--host", simulator.host, "--port", str(simulator.port), "--record-dir", folder)
    s.folder = folder
    yield s
    assert s.stop() == 0
    shutil.rmtree(folder)


def probe(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                        "-show_entries", "stream=codec_name,width,height,nb_read_frames",
                        "-of", "json", path], capture_output=True, text=True, timeout=WAIT)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)["streams"][0]


def test_a_recording_runs_its_time_and_reads_back(recorder):
    events = EventStream(recorder)
    try:
        status, _, started = recorder.request("POST", "/api/record",
                                              {"seconds": 2, "type": "indeo", "rate": 10})
        assert status == 200 and started["recording"] is True, started
        name = started["file"]
        assert name.startswith("tespview-") and name.endswith(".avi")
        assert recorder.request("POST", "/api/record", {"seconds": 2})[0] == 409
        finished = events.until(is_notice("NoticeAviFinished"), timeout=WAIT)
        assert finished["args"] == [0, os.path.join(recorder.folder, name)]
    finally:
        events.close()
    assert recorder.get("/api/record")[2]["last"] == {"file": name, "exitCode": 0}
    listing = recorder.get("/api/recordings")[2]
    assert [f["name"] for f in listing] == [name]
    status, r, avi = recorder.get(listing[0]["url"], raw=True)
    assert status == 200 and len(avi) == listing[0]["size"] and avi[:4] == b"RIFF"
    with tempfile.NamedTemporaryFile(suffix=".avi") as copy:
        copy.write(avi)
        copy.flush()
        stream = probe(copy.name)
    assert (stream["codec_name"], stream["width"], stream["height"]) == ("mjpeg", 320, 240)
    assert int(stream["nb_read_frames"]) >= 10


def test_a_recording_stopped_early_is_kept_whole(recorder):
    status, _, started = recorder.request("POST", "/api/record",
                                          {"seconds": 600, "type": "mpeg4"})
    assert status == 200, started
    wait_for(lambda: recorder.get("/api/record")[2].get("elapsedMs", 0) > 1500,
             what="a second and a half of recording")
    assert recorder.request("POST", "/api/record/stop", {})[0] == 200
    last = wait_for(lambda: recorder.get("/api/record")[2]["last"], what="the end")
    assert last == {"file": started["file"], "exitCode": 1}
    stream = probe(os.path.join(recorder.folder, started["file"]))
    assert stream["codec_name"] == "msmpeg4v2" and int(stream["nb_read_frames"]) > 0


def test_no_path_from_the_page_reaches_the_disk(recorder):
    with open(os.path.join(recorder.folder, "notes.txt"), "w") as f:
        f.write("private")
    os.symlink("/etc/passwd", os.path.join(recorder.folder, "tespview-20000101-000000.avi"))
    assert recorder.get("/api/recordings")[2] == []
    for path in ("/recordings/notes.txt", "/recordings/..%2Fnotes.txt",
                 "/recordings/tespview-20000101-000000.avi", "/recordings/../notes.txt",
                 "/recordings/%2Fetc%2Fpasswd"):
        status, _, body = recorder.get(path, raw=True)
        assert status == 404 and b"private" not in body and b"root:" not in body, path
    cases = [  # body, status
        ({"seconds": 0}, 400),
        ({"seconds": 10, "type": "divx"}, 400),
        ({"seconds": 10, "type": 5}, 400),
        ({"seconds": 10, "rate": 31}, 400),
        ({"seconds": "10"}, 400),
        ([10], 400),
        ({"seconds": 1, "path": "/tmp/elsewhere.avi", "file": "../x.avi"}, 200),
    ]
    for body, want in cases:
        status, _, answer = recorder.request("POST", "/api/record", body)
        assert status == want, (body, answer)
    # Whatever the page sent, the file is in the folder under the server's name.
    assert not os.path.exists("/tmp/elsewhere.avi")
    wait_for(lambda: not recorder.get("/api/record")[2]["recording"], what="the end")
    assert answer["file"] in [f["name"] for f in recorder.get("/api/recordings")[2]]
