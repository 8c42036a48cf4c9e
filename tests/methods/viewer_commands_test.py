#!/usr/bin/env python3
"""The viewer commands of the tespview tool, run against its built-in simulator."""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL = sys.argv.pop(1)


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
        data = open(out, "rb").read()
        self.assertEqual(data[:2], b"\xff\xd8")
        self.assertEqual(data[-2:], b"\xff\xd9")
        self.assertIn("320 x 240", r.stdout)

    def test_bitmap_file_holds_the_controls_bitmap(self):
        out = os.path.join(self.dir, "live.bmp")
        r = run("snapshot", "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        data = open(out, "rb").read()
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


if __name__ == "__main__":
    unittest.main()
