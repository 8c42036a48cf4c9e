#!/usr/bin/env python3
"""The viewer commands of the tespview tool, run against its built-in simulator."""
import concurrent.futures
import json
import os
import pty
import re
import select
import shutil
import signal
import socket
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

    def test_ending_in_capitals_and_standard_output(self):
        out = os.path.join(self.dir, "LIVE.JPG")
        r = run("snapshot", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(read(out)[:2], b"\xff\xd8")
        for args, magic in ((["-"], b"\xff\xd8"), (["-o", "-", "--format", "bmp"], b"BM")):
            p = subprocess.run([TOOL, "snapshot", *args], capture_output=True, timeout=60)
            self.assertEqual(p.returncode, 0, p.stderr)
            # The picture alone on standard output; the words go to standard error.
            self.assertEqual(p.stdout[:2], magic)
            self.assertIn(b"saved -: 320 x 240", p.stderr)
            self.assertIn(b"simulator: listening", p.stderr)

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
        kinds = (("none", "rawvideo"), ("mpeg4", "msmpeg4v2"), ("indeo", "mjpeg"))
        # Side by side: each mostly waits for its second to pass.
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(kinds)) as pool:
            runs = list(pool.map(lambda k: run("record", os.path.join(self.dir, k[0] + ".avi"),
                                               "1", "--type", k[0], "--rate", "5"), kinds))
        for (kind, codec), r in zip(kinds, runs):
            out = os.path.join(self.dir, kind + ".avi")
            self.assertEqual(r.returncode, 0, r.stderr)
            s = ffprobe(out)
            self.assertIsNotNone(s, out)
            self.assertEqual(s["codec_name"], codec)
            self.assertEqual((s["width"], s["height"]), (320, 240))
            self.assertEqual(s["r_frame_rate"], "5/1")
            # The summary counts the pictures the file holds, as ffprobe does.
            m = re.search(r"^recorded %s: (\d+) pictures in ([\d.]+) s at 5 frames per second, "
                          r"[\d.]+ (KiB|MiB); the duration ran out$" % re.escape(out),
                          r.stdout, re.M)
            self.assertIsNotNone(m, r.stdout)
            self.assertGreater(int(m.group(1)), 0)
            self.assertEqual(int(m.group(1)), int(s["nb_read_packets"]))

    def test_default_rate_is_the_cameras(self):
        out = os.path.join(self.dir, "default.avi")
        r = run("record", out, "1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("at 30 frames per second (the camera's rate)", r.stdout)
        self.assertEqual(ffprobe(out)["r_frame_rate"], "30/1")
        # Standard error is no terminal here: no progress line.
        self.assertNotIn("pictures received", r.stderr)

    def test_progress_line_on_a_terminal(self):
        out = os.path.join(self.dir, "tty.avi")
        leader, follower = pty.openpty()
        try:
            p = subprocess.run([TOOL, "record", out, "1", "--rate", "5"], stdout=subprocess.PIPE,
                               stderr=follower, text=True, timeout=60)
            os.close(follower)
            follower = -1
            shown = b""
            while select.select([leader], [], [], 0)[0]:
                try:
                    chunk = os.read(leader, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
        finally:
            if follower >= 0:
                os.close(follower)
            os.close(leader)
        self.assertEqual(p.returncode, 0)
        self.assertRegex(shown.decode(), r"\rrecording: [\d.]+ s of 1 s, \d+ pictures received, ")

    def test_bad_arguments_are_refused(self):
        out = os.path.join(self.dir, "x.avi")
        for args in (["record", out], ["record", out, "0"], ["record", out, "1", "--type", "h264"],
                     ["record", out, "1", "--rate", "31"]):
            r = run(*args)
            self.assertEqual(r.returncode, 2, args)
        self.assertFalse(os.path.exists(out))

    def test_unwritable_directory_names_the_path(self):
        out = os.path.join(self.dir, "no", "such", "dir", "x.avi")
        r = run("record", out, "1")
        self.assertEqual(r.returncode, 1)
        self.assertNotIn("recorded", r.stdout)
        self.assertIn('cannot record to "%s": Failed to create file (error 50)' % out, r.stderr)


EVENT = r"\d\d:\d\d:\d\d\.\d{3} "


class Watch(unittest.TestCase):
    def test_prints_events_in_words_and_closes(self):
        r = run("watch", "--seconds", "3", "--control", "--pictures")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = [l for l in r.stdout.splitlines() if re.match(EVENT, l)]
        self.assertRegex(lines[0], EVENT + r"NoticeSession\(10, 0\) Session opened$")
        self.assertTrue(any(re.fullmatch(EVENT + r"NoticeSession\(11, 0\) Granted camera "
                                         r"control privileges", l) for l in lines))
        # One change of input 1: the older event with inputs and motion areas, then the
        # event of the one group.
        io = [l for l in lines if " NoticeIO" in l]
        self.assertRegex(io[0], EVENT + r"NoticeIO\(30, 1, 0\) External device input status "
                                r"changed; inputs on: 1; motion areas on: none$")
        self.assertRegex(io[1], EVENT + r"NoticeIO21\(30, 1\) External device input status "
                                r"changed; inputs on: 1$")
        self.assertTrue(any(re.fullmatch(EVENT + r"NoticePicture\(1, 320, 240\) Picture "
                                         r"arrived; camera 1, 320 x 240", l) for l in lines))
        self.assertRegex(lines[-1], EVENT + r"NoticeSession\(14, 0\) Session closed$")

    def test_ctrl_c_closes_the_session(self):
        p = subprocess.Popen([TOOL, "watch"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        try:
            for line in p.stdout:
                if " NoticeSession(10" in line:
                    break
            p.send_signal(signal.SIGINT)
            rest = p.stdout.read()
            self.assertEqual(p.wait(timeout=30), 130)
            self.assertIn("NoticeSession(14, 0) Session closed", rest)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stdout.close()
            p.stderr.close()

    def test_unreachable_server_fails(self):
        # A port just given up by a socket of our own: nobody listens there.
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = str(s.getsockname()[1])
        r = run("watch", "--seconds", "1", "--host", "127.0.0.1", "--port", port)
        self.assertEqual(r.returncode, 3)
        self.assertIn("the session did not open: connection refused by 127.0.0.1 port " + port,
                      r.stderr)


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
