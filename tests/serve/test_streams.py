"""/stream.mjpeg as real clients read it: FFmpeg decodes it, several viewers share the one session,
and a viewer that stops reading holds up no one and costs no memory."""
import socket
import subprocess
import threading
import time

from conftest import WAIT, wait_for

FRAMES = 15


def test_ffmpeg_decodes_the_stream(serve):
    url = f"{serve.url}stream.mjpeg"
    probe = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name,width,height", "-of", "csv=p=0", url],
        capture_output=True, text=True, timeout=WAIT)
    assert probe.returncode == 0, probe.stderr
    assert probe.stdout.strip() == "mjpeg,320,240"
    # Every picture decodes, and they differ: the stream is live.
    decoded = subprocess.run(
        ["ffmpeg", "-v", "error", "-i", url, "-frames:v", str(FRAMES), "-f", "framemd5", "-"],
        capture_output=True, text=True, timeout=WAIT)
    assert decoded.returncode == 0, decoded.stderr
    frames = [line.split(",") for line in decoded.stdout.splitlines()
              if line and not line.startswith("#")]
    assert len(frames) == FRAMES
    assert all(int(f[4]) == 320 * 240 * 3 // 2 for f in frames)  # 4:2:0 pictures of 320 x 240
    assert len({f[5] for f in frames}) > FRAMES // 2


class Viewer:
    """A raw client of /stream.mjpeg that counts the pictures it reads."""

    def __init__(self, serve, read=True):
        self.sock = socket.socket()
        if not read:
            # A small window, so that the server's writes block soon.
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.sock.settimeout(WAIT)
        self.sock.connect((serve.host, serve.port))
        self.sock.sendall(f"GET /stream.mjpeg HTTP/1.1\r\nHost: {serve.host}:{serve.port}\r\n\r\n"
                          .encode())
        self.pictures = 0
        self.stopped = False
        self.thread = None
        if read:
            self.thread = threading.Thread(target=self._read, daemon=True)
            self.thread.start()

    def _read(self):
        buffer = b""
        try:
            while not self.stopped:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                buffer += chunk
                # Count each picture's end marker followed by the boundary line.
                parts = buffer.split(b"\xff\xd9\r\n--tespviewframe\r\n")
                self.pictures += len(parts) - 1
                buffer = parts[-1]
        except OSError:
            pass

    def close(self):
        self.stopped = True
        self.sock.close()
        if self.thread:
            self.thread.join(timeout=WAIT)


def rate(viewers, seconds):
    before = [v.pictures for v in viewers]
    time.sleep(seconds)
    return [(v.pictures - b) / seconds for v, b in zip(viewers, before)]


def test_viewers_share_the_session_and_a_stalled_one_holds_up_no_one(serve):
    first = Viewer(serve)
    wait_for(lambda: first.pictures > 0, what="a first picture")
    # The camera's own rate, with one viewer.
    alone = rate([first], 2)[0]
    assert alone > 5
    second = Viewer(serve)
    stalled = Viewer(serve, read=False)
    wait_for(lambda: serve.state()["viewers"] == 3, what="three viewers")
    rss_before = serve.rss_kib()
    try:
        rates = rate([first, second], 4)
        # Each reader keeps most of the rate it had alone while the third reads nothing.
        assert all(r > 0.6 * alone for r in rates), (alone, rates)
        # The stalled viewer holds one picture at most: memory stays where it was.
        assert serve.rss_kib() - rss_before < 16 * 1024
    finally:
        stalled.close()
        second.close()
        first.close()
    wait_for(lambda: serve.state()["viewers"] == 0, what="the viewers to be gone")
