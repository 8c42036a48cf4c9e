#!/usr/bin/python3
"""tespview steering the simulator program (ptz, io), checked at the server itself, and Ctrl-C
or SIGTERM on each long command leaving no session open at the server."""
import concurrent.futures
import os
import queue
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

TOOL = sys.argv.pop(1)
SIMULATOR = sys.argv.pop(1)
WAIT = 60


class SimulatorProgram:
    def __init__(self):
        self.proc = subprocess.Popen([SIMULATOR, "--port", "0", "--cameras", "2"],
                                     stdout=subprocess.PIPE, text=True)
        self.port = re.fullmatch(r"listening on 127\.0\.0\.1:(\d+)\n",
                                 self.proc.stdout.readline()).group(1)
        self.options = ["--host", "127.0.0.1", "--port", self.port]

    def ask(self, command):
        """One command as plain HTTP, without a session: the reply's key=value lines."""
        url = "http://127.0.0.1:%s/-pnhttp-01-/%s" % (self.port, command)
        with urllib.request.urlopen(url, timeout=WAIT) as reply:
            lines = reply.read().decode().split("\r\n")
        return dict(line.split("=", 1) for line in lines if "=" in line)

    def camera(self, number):
        info = self.ask("GetCameraInfo?camera_id=%d" % number)
        return tuple(int(info[k]) for k in ("pan_current_value", "tilt_current_value",
                                            "zoom_current_value"))

    def sessions(self):
        return int(self.ask("GetClientList")["number_of_active_clients"])

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=WAIT)
        self.proc.stdout.close()


def run(*args, input=None):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=WAIT,
                          input=input, env=dict(os.environ, LANG="C"))


class Steering(unittest.TestCase):
    def setUp(self):
        self.sim = SimulatorProgram()

    def tearDown(self):
        self.sim.stop()

    def ptz(self, *args):
        r = run("ptz", *args, "--json", *self.sim.options)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r

    def test_ptz_moves_the_simulators_camera(self):
        self.assertEqual(self.sim.camera(1), (0, 0, 1000))
        r = self.ptz("--pan", "1234", "--tilt", "-567", "--zoom", "2500")
        self.assertIn('"pan":1234,"tilt":-567,"zoom":2500', r.stdout)
        self.assertIn('"moved":true', r.stdout)
        self.assertEqual(self.sim.camera(1), (1234, -567, 2500))
        # Only the tilt: the rest stays.
        self.ptz("--tilt", "100")
        self.assertEqual(self.sim.camera(1), (1234, 100, 2500))
        self.ptz("--step", "left")
        pan, tilt, zoom = self.sim.camera(1)
        self.assertLess(pan, 1234)
        self.assertEqual((tilt, zoom), (100, 2500))
        self.ptz("--step", "in")
        self.assertLess(self.sim.camera(1)[2], 2500)
        self.ptz("--home")
        self.assertEqual(self.sim.camera(1)[:2], (0, 0))
        # Camera 2 by number; preset 3 names camera 2 as well.
        self.ptz("--camera", "2", "--pan", "-800")
        self.assertEqual(self.sim.camera(2)[0], -800)
        r = self.ptz("--preset", "3")
        self.assertIn('"camera":2,"pan":0,"tilt":0,"zoom":4500', r.stdout)
        self.assertEqual(self.sim.camera(2), (0, 0, 4500))
        # Each run gave its control right back and closed its session.
        self.assertEqual(self.sim.sessions(), 0)

    def test_ptz_without_a_move_only_reads(self):
        r = run("ptz", *self.sim.options)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "camera 1: pan 0, tilt 0, zoom 1000, back light off\n")

    def test_io_switches_an_output(self):
        r = run("io", "--output", "3", "on", *self.sim.options)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("output 3 switched on", r.stdout)
        self.assertIn('  output 3 "Output 3": on', r.stdout)
        self.assertEqual(self.sim.ask("ExternalIO")["o3"], "1")
        r = run("io", "--output", "3", "off", *self.sim.options)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.sim.ask("ExternalIO")["o3"], "0")


class Lines:
    """The output of a process, read on a thread, waited for with a bound."""

    def __init__(self, stream):
        self.queue = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.queue.put(line)
        self.queue.put(None)

    def until(self, pattern):
        while True:
            line = self.queue.get(timeout=WAIT)
            if line is None:
                raise AssertionError("no line like %r in %r" % (pattern, self.seen))
            self.seen.append(line)
            if re.search(pattern, line):
                return line

    def rest(self):
        while (line := self.queue.get(timeout=WAIT)) is not None:
            self.seen.append(line)
        return "".join(self.seen)


class Interrupts(unittest.TestCase):
    """Each long command, stopped while its session is open."""

    def setUp(self):
        self.sim = SimulatorProgram()
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        self.sim.stop()
        for name in os.listdir(self.dir):
            os.remove(os.path.join(self.dir, name))
        os.rmdir(self.dir)

    def interrupt(self, args, ready, sig, stdin=None):
        """Starts the command, waits for the line that shows its session open, signals it."""
        p = subprocess.Popen([TOOL, *args], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env=dict(os.environ, LANG="C"))
        try:
            if stdin is not None:
                p.stdin.write(stdin)
                p.stdin.flush()
            out = Lines(p.stdout)
            out.until(ready)
            # The session command opens its second session after its line: wait for it.
            deadline = time.monotonic() + WAIT
            while (sessions := self.sim.sessions()) == 0 and time.monotonic() < deadline:
                time.sleep(0.05)
            p.send_signal(sig)
            rest = out.rest()
            status = p.wait(timeout=WAIT)
            return status, rest, p.stderr.read(), sessions
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            for stream in (p.stdin, p.stdout, p.stderr):
                stream.close()

    def test_long_commands_close_their_session(self):
        avi = os.path.join(self.dir, "r.avi")
        server = self.sim.options
        cases = [
            ("watch", ["watch", *server], r"NoticeSession\(10, 0\)", signal.SIGINT, None),
            ("record", ["record", avi, "600", *server], r"^recording ", signal.SIGTERM, None),
            ("session", ["session", "--seconds", "600",
                         "--snapshot", os.path.join(self.dir, "s.jpg"), *server],
             r"^session closed", signal.SIGINT, None),
            ("script", ["script"], r"^sessionStatus = 10", signal.SIGINT,
             'set host "127.0.0.1"\nset port %s\nset enableProxy false\ncall OpenSession\n'
             "wait NoticeSession\nget sessionStatus\n" % self.sim.port),
        ]
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases)) as pool:
            results = list(pool.map(lambda c: self.interrupt(*c[1:]), cases))
        for (name, *_), (status, out, err, sessions) in zip(cases, results):
            with self.subTest(command=name):
                self.assertEqual(status, 130, err)
                self.assertIn("interrupted", err)
                self.assertGreaterEqual(sessions, 1)
        self.assertIn("NoticeSession(14, 0) Session closed", results[0][1])
        self.assertRegex(results[1][1], r"recorded .*r\.avi: \d+ pictures in [\d.]+ s .*; cancelled")
        self.assertIn("event NoticeSession(14, 0)", results[3][1])
        # None of them left a session open at the server.
        self.assertEqual(self.sim.sessions(), 0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
