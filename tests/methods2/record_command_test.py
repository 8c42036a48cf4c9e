#!/usr/bin/env python3
"""tespview record interrupted: the recording is cancelled, reported and left readable."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

TOOL = sys.argv.pop(1)
FFPROBE = "/usr/bin/ffprobe"


@unittest.skipUnless(os.path.exists(FFPROBE), "ffprobe is needed")
class RecordInterrupted(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_ctrl_c_cancels_with_status_130_and_a_whole_file(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                out = os.path.join(self.dir, sig.name + ".avi")
                p = subprocess.Popen([TOOL, "record", out, "600", "--type", "mpeg4"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                try:
                    for line in p.stdout:
                        if line.startswith("recording "):
                            break
                    p.send_signal(sig)
                    rest = p.stdout.read()
                    code = p.wait(timeout=30)
                finally:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                    p.stdout.close()
                    err = p.stderr.read()
                    p.stderr.close()
                self.assertEqual(code, 130, err)
                # The summary of what the file holds, then the note on standard error.
                self.assertRegex(rest, r"^recorded %s: \d+ pictures in [\d.]+ s at 30 frames "
                                       r"per second, [\d.]+ (KiB|MiB); cancelled\n$"
                                 % re.escape(out))
                self.assertIn("interrupted; the session is closed", err)
                r = subprocess.run([FFPROBE, "-v", "error", "-select_streams", "v:0",
                                    "-show_entries", "stream=codec_tag_string,width,height",
                                    "-of", "json", out], capture_output=True, text=True,
                                   timeout=30)
                self.assertEqual(r.returncode, 0, r.stderr)
                stream = json.loads(r.stdout)["streams"][0]
                self.assertEqual((stream["codec_tag_string"], stream["width"], stream["height"]),
                                 ("MP42", 320, 240))


if __name__ == "__main__":
    unittest.main()
