#!/usr/bin/env python3
"""Opens a session, waits for one live picture and saves it.

    save_picture.py [OUT.jpg|OUT.bmp] [--host HOST --port PORT]

Without --host it starts the camera-server simulator (tespview-simulator, found on PATH or
through TESPVIEW_SIMULATOR) on a free loopback port and talks to that."""
import argparse
import os
import subprocess
import sys

import tespview
from tespview import constants as k


def start_simulator():
    program = os.environ.get("TESPVIEW_SIMULATOR", "tespview-simulator")
    sim = subprocess.Popen([program, "--port", "0"], stdout=subprocess.PIPE, text=True)
    line = sim.stdout.readline()  # "listening on 127.0.0.1:PORT"
    return sim, "127.0.0.1", int(line.rsplit(":", 1)[1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", nargs="?", default="picture.jpg")
    parser.add_argument("--host")
    parser.add_argument("--port", type=int, default=80)
    args = parser.parse_args()

    sim = None
    host, port = args.host, args.port
    if host is None:
        sim, host, port = start_simulator()
    try:
        with tespview.Control() as c:
            c.host, c.port = host, port
            c.OpenSession()
            event, _ = c.wait_event("NoticeSession", timeout=35)
            if event != k.tespvNoticeSessionOpen:
                print("no session: %s" % c.GetErrorString(c.errorCode), file=sys.stderr)
                return 1
            c.StartPicture()
            camera, width, height = c.wait_event("NoticePicture")
            try:
                if args.out.lower().endswith(".bmp"):
                    c.save_bmp(args.out)
                else:
                    with open(args.out, "wb") as f:
                        f.write(c.jpeg())
            except OSError as e:
                print("cannot write %s: %s" % (args.out, e.strerror), file=sys.stderr)
                return 1
            print("saved a %dx%d picture of camera %d as %s" % (width, height, camera, args.out))
        return 0
    finally:
        if sim is not None:
            sim.terminate()
            sim.wait()


if __name__ == "__main__":
    sys.exit(main())
