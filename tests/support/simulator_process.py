"""The simulator program for the Python suites: started on a loopback port, its output read on
a thread so that every wait for a line has a time-out, its state changed through stdin."""
import os
import queue
import re
import subprocess
import threading
import time

WAIT = 20  # seconds anything may take before a test gives up


def next_item(items, deadline, what, seen):
    """The next item of a queue filled by a reader thread; fails at the deadline or the end."""
    try:
        item = items.get(timeout=max(0.01, deadline - time.monotonic()))
    except queue.Empty:
        raise AssertionError(f"no {what} in time; saw {seen[-10:]}")
    if item is None:
        raise AssertionError(f"the output ended before {what}; saw {seen[-10:]}")
    return item


class Lines:
    """Reads a process's output on a thread, so that tests wait for lines with a time-out."""

    def __init__(self, stream):
        self.queue = queue.Queue()
        self.seen = []
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for line in stream:
            self.queue.put(line.rstrip("\n"))
        self.queue.put(None)

    def until(self, pattern, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while True:
            line = next_item(self.queue, deadline, f"line like {pattern!r}", self.seen)
            self.seen.append(line)
            m = re.search(pattern, line)
            if m:
                return m


class Simulator:
    """tespview-simulator with --commands (its path in TESPVIEW_SIMULATOR): contacts, moves and
    sessions are changed through stdin, each command answered by "ok"."""

    def __init__(self, port=0, cameras=None):
        program = os.environ.get("TESPVIEW_SIMULATOR")
        if not program:
            raise RuntimeError("TESPVIEW_SIMULATOR is not set: run these tests through ctest")
        args = [program, "--port", str(port), "--commands"]
        if cameras is not None:
            args += ["--cameras", str(cameras)]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        self.out = Lines(self.proc.stdout)
        try:
            m = self.out.until(r"listening on (\S+):(\d+)")
        except AssertionError:
            self.stop()
            raise
        self.host, self.port = m.group(1), int(m.group(2))

    def command(self, line):
        """Sends one command; returns its answer, "ok" (a refused one answers nothing and fails
        here after the time-out)."""
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.out.until(r"^ok$").group(0)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.terminate()
        self.proc.wait(timeout=WAIT)
