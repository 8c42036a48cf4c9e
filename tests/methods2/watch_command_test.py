#!/usr/bin/env python3
"""tespview watch against the simulator program, with changes made on the server while it runs."""
import json
import os
import queue
import re
import signal
import subprocess
import sys
import threading
import unittest

TOOL = sys.argv.pop(1)
SIMULATOR = sys.argv.pop(1)
WAIT = 20  # seconds a line may take before the test gives up
T = r"\d\d:\d\d:\d\d\.\d{3} "  # the local time that starts each event line


class Lines:
    """Reads a process's standard output on a thread, so that the test waits for lines with a
    time-out instead of sleeping."""

    def __init__(self, proc):
        self.queue = queue.Queue()
        self.seen = []
        self.stream = proc.stdout
        self.thread = threading.Thread(target=self._read, args=(proc.stdout,), daemon=True)
        self.thread.start()

    def close(self):
        """After the process has ended: the reader has seen the end, the pipe can go."""
        self.thread.join(timeout=WAIT)
        self.stream.close()

    def _read(self, stream):
        for line in stream:
            self.queue.put(line.rstrip("\n"))
        self.queue.put(None)

    def until(self, pattern):
        """Returns the first line matching pattern; fails when the output ends or stalls."""
        while True:
            try:
                line = self.queue.get(timeout=WAIT)
            except queue.Empty:
                raise AssertionError(f"no line like {pattern!r}; saw {self.seen}")
            if line is None:
                raise AssertionError(f"output ended before {pattern!r}; saw {self.seen}")
            self.seen.append(line)
            if re.fullmatch(pattern, line):
                return line

    def rest(self):
        out = []
        while (line := self.queue.get(timeout=WAIT)) is not None:
            out.append(line)
        self.seen += out
        return out


class WatchAgainstServer(unittest.TestCase):
    def setUp(self):
        self.sim = subprocess.Popen([SIMULATOR, "--port", "0", "--cameras", "3", "--commands"],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.sim_out = Lines(self.sim)
        m = re.fullmatch(r"listening on (\S+):(\d+)", self.sim_out.until(r"listening on .*"))
        self.host, self.port = m.group(1), m.group(2)
        self.watch = None

    def tearDown(self):
        if self.watch is not None:
            if self.watch.poll() is None:
                self.watch.kill()
            self.watch.wait()
            self.out.close()
            self.watch.stderr.close()
        self.sim.stdin.close()
        self.sim.terminate()
        self.sim.wait(timeout=WAIT)
        self.sim_out.close()

    def start_watch(self, *extra):
        self.watch = subprocess.Popen(
            [TOOL, "watch", "--host", self.host, "--port", self.port, *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            env=dict(os.environ, LANG="C"))
        self.out = Lines(self.watch)
        self.out.until(r'.*"args":\{"event_id":10,.*' if extra else
                       T + r"NoticeSession\(10, 0\) Session opened")

    def server(self, command):
        self.sim.stdin.write(command + "\n")
        self.sim.stdin.flush()
        self.sim_out.until("ok")

    def test_changes_print_as_events_and_ctrl_c_closes(self):
        self.start_watch()
        # Input 3 and then motion area 2: bit 2 of the inputs, bit 1 of the areas.
        self.server("input 3 1")
        self.out.until(T + r"NoticeIO\(30, 4, 0\) External device input status changed; "
                       r"inputs on: 3; motion areas on: none")
        self.out.until(T + r"NoticeIO21\(30, 4\) External device input status changed; "
                       r"inputs on: 3")
        self.server("motion 2 1")
        self.out.until(T + r"NoticeIO\(31, 4, 2\) Motion detection status changed; "
                       r"inputs on: 3; motion areas on: 2")
        self.out.until(T + r"NoticeIO21\(31, 2\) Motion detection status changed; "
                       r"motion areas on: 2")
        # An output has no NoticeIO, only NoticeIO21.
        self.server("output 1 1")
        line = self.out.until(T + r"NoticeIO.*")
        self.assertRegex(line, T + r"NoticeIO21\(32, 1\) External device output status "
                               r"changed; outputs on: 1$")
        # A camera switch: selected, then changed, in that order.
        self.server("switch 2")
        self.assertRegex(self.out.until(T + r"NoticeCamera.*"),
                         T + r"NoticeCamera\(20, 0\) Camera switching$")
        self.assertRegex(self.out.until(T + r"NoticeCamera.*"),
                         T + r"NoticeCamera\(21, 0\) Camera switched$")
        self.server("move 2 100 -200 2000")
        self.out.until(T + r"NoticeCamera\(22, \d+\) Camera operated; camera 2 at pan 100, "
                       r"tilt -200, zoom 2000")

        self.watch.send_signal(signal.SIGINT)
        rest = self.out.rest()
        self.assertEqual(self.watch.wait(timeout=WAIT), 130, self.watch.stderr.read())
        self.assertRegex(rest[-1], T + r"NoticeSession\(14, 0\) Session closed$")
        # Closed by the watch, not lost.
        self.assertNotIn("NoticeSession(15", "\n".join(self.out.seen))

    def test_json_lines(self):
        self.start_watch("--json")
        self.server("input 2 1")
        event = json.loads(self.out.until(r'\{.*"event":"NoticeIO21".*'))
        self.assertEqual(event["args"], {"event_id": 30, "stat": 2})
        self.assertEqual((event["group"], event["on"]), ("inputs", [2]))
        self.assertEqual(event["text"], "External device input status changed")
        self.server("close-sessions")
        event = json.loads(self.out.until(r'\{.*"event":"NoticeSession".*'))
        self.assertIn(event["args"]["event_id"], (14, 15))
        self.assertEqual(self.watch.wait(timeout=WAIT), 1)
        # Every line was one JSON object.
        for line in self.out.rest() + self.out.seen[1:]:
            json.loads(line)

    def test_server_ending_the_session_ends_the_watch(self):
        self.start_watch()
        self.server("close-sessions")
        # Closed by the server's notice, or aborted when the close cuts the notice wait first.
        self.out.until(T + r"NoticeSession\(1[45], 0\) Session (closed|aborted.*)")
        self.assertEqual(self.watch.wait(timeout=WAIT), 1)
        self.assertIn("the session ended", self.watch.stderr.read())

class WatchArguments(unittest.TestCase):
    def test_bad_arguments_start_nothing(self):
        for args in (["--seconds", "0"], ["--seconds", "x"], ["--port", "0"], ["--bogus"]):
            with self.subTest(args=args):
                r = subprocess.run([TOOL, "watch", *args], capture_output=True, text=True,
                                   timeout=WAIT)
                self.assertEqual(r.returncode, 2)
                self.assertNotIn("listening", r.stdout)
                self.assertNotIn("event ", r.stdout)


if __name__ == "__main__":
    unittest.main()
