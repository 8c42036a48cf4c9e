#!/usr/bin/env python3
"""The viewer commands of the tespview tool, run against its built-in simulator."""
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL = sys.argv.pop(1)
SIMULATOR = sys.argv.pop(1)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run(*args, timeout=60):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=timeout)


class Snapshot(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_jpeg_is_the_picture_as_received(self):
        out = os.path.join(self.dir, "live.jpg")
        r = run("snapshot", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        data = read(out)
        self.assertEqual(data[:2], b"\xff\xd8")
        self.assertEqual(data[-2:], b"\xff\xd9")
        self.assertIn("320 x 240", r.stdout)

    def test_bitmap_file_holds_the_controls_bitmap(self):
        out = os.path.join(self.dir, "live.bmp")
        r = run("snapshot", "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        data = read(out)
        self.assertEqual(data[:2], b"BM")
        size, offset = struct.unpack_from("<I4xI", data, 2)
        self.assertEqual(size, len(data))
        width, height, planes, bits = struct.unpack_from("<iiHH", data, 18)
        self.assertEqual((width, height, planes, bits), (320, 240, 1, 24))
        self.assertEqual(offset, 54)
        self.assertEqual(len(data), 54 + 320 * 3 * 240)

    def test_bad_output_name_is_refused(self):
        r = run("snapshot", os.path.join(self.dir, "live.png"))
        self.assertEqual(r.returncode, 2)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "live.png")))

    def test_password_never_printed(self):
        out = os.path.join(self.dir, "live.jpg")
        r = run("snapshot", out, "--user", "admin", "--password", "s3cret-word")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("s3cret-word", r.stdout + r.stderr)


def ffprobe(path):
    r = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
         "stream=codec_name,width,height,r_frame_rate,nb_read_packets", "-of", "json", path],
        capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        return None
    return json.loads(r.stdout)["streams"][0]


@unittest.skipUnless(shutil.which("ffprobe"), "ffprobe is needed")
class Record(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_records_for_the_seconds_given(self):
        for kind, codec in (("none", "rawvideo"), ("mpeg4", "msmpeg4v2"), ("indeo", "mjpeg")):
            out = os.path.join(self.dir, kind + ".avi")
            r = run("record", out, "1", "--type", kind, "--rate", "5")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn('event NoticeAviFinished(0, "%s")' % out, r.stdout)
            s = ffprobe(out)
            self.assertIsNotNone(s, out)
            self.assertEqual(s["codec_name"], codec)
            self.assertEqual((s["width"], s["height"]), (320, 240))
            self.assertEqual(s["r_frame_rate"], "5/1")
            self.assertGreater(int(s["nb_read_packets"]), 0)

    def test_bad_arguments_are_refused(self):
        out = os.path.join(self.dir, "x.avi")
        for args in (["record", out], ["record", out, "0"], ["record", out, "1", "--type", "h264"],
                     ["record", out, "1", "--rate", "31"]):
            r = run(*args)
            self.assertEqual(r.returncode, 2, args)
        self.assertFalse(os.path.exists(out))

    def test_unwritable_directory_fails_without_an_event(self):
        out = os.path.join(self.dir, "no", "such", "dir", "x.avi")
        r = run("record", out, "1")
        self.assertEqual(r.returncode, 1)
        self.assertNotIn("NoticeAviFinished", r.stdout)
        self.assertIn("50", r.stderr)


class Watch(unittest.TestCase):
    def test_prints_events_in_order_and_closes(self):
        r = run("watch", "--seconds", "3", "--control", "--pictures")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = [l for l in r.stdout.splitlines() if l.startswith("event ")]
        self.assertEqual(lines[0], "event NoticeSession(10, 0)")
        self.assertIn("event NoticeSession(11, 0)", lines)
        self.assertIn("event NoticeIO(30, 1, 0)", lines)
        self.assertIn("event NoticeIO21(30, 1)", lines)
        self.assertTrue(any(l.startswith("event NoticePicture(1, 320, 240)") for l in lines))
        self.assertEqual(lines[-1], "event NoticeSession(14, 0)")

    def test_ctrl_c_closes_the_session(self):
        p = subprocess.Popen([TOOL, "watch"], stdout=subprocess.PIPE, text=True)
        try:
            for line in p.stdout:
                if line.startswith("event NoticeSession(10"):
                    break
            p.send_signal(signal.SIGINT)
            rest = p.stdout.read()
            self.assertEqual(p.wait(timeout=30), 0)
            self.assertIn("event NoticeSession(14, 0)", rest)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stdout.close()

    def test_unreachable_server_fails(self):
        r = run("watch", "--seconds", "1", "--host", "127.0.0.1", "--port", "1")
        self.assertEqual(r.returncode, 1)
        self.assertIn("did not open", r.stderr)


class ScriptHost(unittest.TestCase):
    """The methods driven by name from a script, against the simulator program."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.sim = subprocess.Popen([SIMULATOR, "--port", "0", "--cameras", "2"],
                                    stdout=subprocess.PIPE, text=True)
        line = self.sim.stdout.readline()
        self.port = int(line.rsplit(":", 1)[1])

    def tearDown(self):
        self.sim.terminate()
        self.sim.wait(timeout=30)
        self.sim.stdout.close()
        shutil.rmtree(self.dir)

    def script(self, text):
        return subprocess.run([TOOL, "script"], input=text, capture_output=True, text=True,
                              timeout=60)

    def test_session_pictures_and_out_arguments(self):
        jpeg = os.path.join(self.dir, "live.jpg")
        r = self.script(
            "set host \"127.0.0.1\"\n"
            "set port %d\n"
            "set enableProxy false\n"
            "set user \"viewer\"\n"
            "set passwd \"hidden-word\"\n"
            "call OpenSession\n"
            "wait NoticeSession\n"
            "get sessionStatus\n"
            "call GetCameraPos 1 ? ? ? ?\n"
            "call IsCameraAvailable 9\n"
            "get errorCode\n"
            "call StartPicture\n"
            "wait NoticePicture\n"
            "call GetLiveImageAsJpeg file:%s:0 0 ?\n"
            "call GetLiveImageAsJpeg file:%s:1000000 1000000 ?\n"
            "call GetLiveImage\n"
            "call GetCameraName 1 0 ?\n"
            "call CloseSession\n" % (self.port, jpeg, jpeg))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        out = r.stdout
        self.assertIn("event NoticeSession(10, 0)", out)
        self.assertIn("sessionStatus = 10", out)
        self.assertIn("GetCameraPos = true", out)
        self.assertIn("GetCameraPos.pan = 0", out)
        self.assertIn("IsCameraAvailable = false", out)
        self.assertIn("errorCode = 0", out)
        self.assertIn("GetLiveImage = picture(320, 240)", out)
        self.assertIn("GetCameraName = true", out)
        self.assertIn("event NoticeSession(14, 0)", out)
        self.assertNotIn("hidden-word", out + r.stderr)
        lengths = [int(l.split("=")[1]) for l in out.splitlines()
                   if l.startswith("GetLiveImageAsJpeg.pRealLength")]
        self.assertEqual(len(lengths), 2)
        self.assertEqual(lengths[0], lengths[1])  # the copy is the picture that was measured
        data = read(jpeg)
        self.assertEqual(len(data), lengths[1])
        self.assertEqual(data[:2], b"\xff\xd8")


if __name__ == "__main__":
    unittest.main()
