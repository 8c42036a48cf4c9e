#!/usr/bin/python3
"""tespview's command line as people and scripts meet it: help, usage errors, the exit status
of every command against every kind of peer, the password sources, JSON output, completion and
the manual page."""
import concurrent.futures
import http.server
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TOOL = sys.argv.pop(1)
SIMULATOR = sys.argv.pop(1)
MANUAL = sys.argv.pop(1)  # the built manual page, or "" when help2man is missing
BUILD = sys.argv.pop(1)  # the build tree, for the install step
WAIT = 60


def run(*args, env=None, cwd=None, timeout=WAIT):
    environment = dict(os.environ, LANG="C")
    for name in ("LC_ALL", "LC_MESSAGES", "TESPVIEW_PASSWORD"):
        environment.pop(name, None)
    environment.update(env or {})
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=timeout,
                          env=environment, cwd=cwd)


def in_parallel(calls):
    """Runs (function, args) pairs side by side: most of these runs wait on a peer."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=12) as pool:
        return list(pool.map(lambda c: c[0](*c[1]), calls))


class SimulatorProgram:
    def __init__(self, *extra):
        self.proc = subprocess.Popen([SIMULATOR, "--port", "0", "--cameras", "2", *extra],
                                     stdout=subprocess.PIPE, text=True)
        self.port = re.fullmatch(r"listening on 127\.0\.0\.1:(\d+)\n",
                                 self.proc.stdout.readline()).group(1)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=WAIT)
        self.proc.stdout.close()


class NotACameraServer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(404)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", "10")
        self.end_headers()
        self.wfile.write(b"not here\r\n")

    def log_message(self, *args):
        pass


def setUpModule():
    global SIM, AUTH_SIM, PLAIN, PLAIN_PORT, SILENT, SILENT_PORT, CLOSED, CLOSED_PORT
    SIM = SimulatorProgram()
    AUTH_SIM = SimulatorProgram("--user", "admin", "--password", "good")
    PLAIN = http.server.ThreadingHTTPServer(("127.0.0.1", 0), NotACameraServer)
    PLAIN_PORT = str(PLAIN.server_address[1])
    threading.Thread(target=PLAIN.serve_forever, daemon=True).start()
    # Listens and never accepts: connects go through, no reply ever comes.
    SILENT = socket.socket()
    SILENT.bind(("127.0.0.1", 0))
    SILENT.listen(128)
    SILENT_PORT = str(SILENT.getsockname()[1])
    # Bound and not listening: connects are refused, and while it stays bound no other server
    # can take the port, nor can a connect pick it as its own end and meet itself.
    CLOSED = socket.socket()
    CLOSED.bind(("127.0.0.1", 0))
    CLOSED_PORT = str(CLOSED.getsockname()[1])


def tearDownModule():
    SIM.stop()
    AUTH_SIM.stop()
    PLAIN.shutdown()
    PLAIN.server_close()
    SILENT.close()
    CLOSED.close()


def command_list():
    out = run("help").stdout
    block = out.split("Commands:\n", 1)[1].split("\n\n", 1)[0]
    return [line.split()[0] for line in block.splitlines() if line.startswith("  ")]


class Help(unittest.TestCase):
    def test_every_command_answers_help_on_stdout(self):
        names = [n for n in command_list() if n != "help"]
        self.assertGreaterEqual(set(names), {"session", "watch", "snapshot", "record", "script",
                                             "decode", "typelib", "draw", "info", "ptz", "io"})
        ways = [(name, args) for name in names
                for args in ((name, "--help"), (name, "-h"), ("help", name))]
        runs = in_parallel([(run, args) for _, args in ways])
        first = {}
        for (name, args), r in zip(ways, runs):
            with self.subTest(args=args):
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertTrue(r.stdout.startswith("Usage: tespview " + name), r.stdout)
                self.assertIn("Exit status:", r.stdout)
                # The three ways give the same text.
                self.assertEqual(r.stdout, first.setdefault(name, r.stdout))

    def test_draw_and_script_take_help_for_help(self):
        with tempfile.TemporaryDirectory() as d:
            for args in (["draw", "--help"], ["script", "--help"], ["decode", "-h", "x.bmp"]):
                r = run(*args, cwd=d)
                self.assertEqual(r.returncode, 0, args)
            self.assertEqual(os.listdir(d), [])

    def test_tool_help_and_version(self):
        for args in ([], ["--help"], ["-h"]):
            if not args:
                r = run("help")
            else:
                r = run(*args)
            self.assertEqual(r.returncode, 0)
            self.assertIn("Commands:", r.stdout)
            for code in ("0 ", "1 ", "2 ", "3 ", "4 ", "5 ", "6 ", "130 "):
                self.assertRegex(r.stdout, r"\n  " + code)
        r = run("--version")
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout, r"^tespview \d+\.\d+\.\d+\n$")

    def test_connection_commands_document_the_connection_options(self):
        for name in ("watch", "info", "ptz", "io", "record", "snapshot", "session"):
            out = run(name, "--help").stdout
            for option in ("--password-file", "--timeout", "--proxy", "TESPVIEW_PASSWORD"):
                self.assertIn(option, out, name)
        self.assertIn("--stamp", run("record", "--help").stdout)


class Usage(unittest.TestCase):
    CASES = [
        (["watch", "--bogus"], "unknown option --bogus"),
        (["nosuch"], 'unknown command "nosuch"'),
        (["help", "nosuch"], 'no command "nosuch"'),
        (["watch", "--seconds"], "--seconds needs a value"),
        (["watch", "--seconds", "0"], '--seconds wants 1 to 86400, not "0"'),
        (["watch", "--seconds", "--json"], "not the option --json"),
        (["watch", "--json=yes"], "--json takes no value"),
        (["watch", "stray"], "no arguments are taken"),
        (["watch", "--port", "0"], '--port wants 1 to 65535, not "0"'),
        (["watch", "--timeout", "0"], "--timeout wants 1 to 3600 seconds"),
        (["watch", "--proxy", "nocolon"], "--proxy wants HOST:PORT"),
        (["watch", "--password", "a", "--password-file", "/dev/null"], "give the password once"),
        (["record", "x.avi", "0"], 'SECONDS wants 1 to 86400, not "0"'),
        (["record", "x.avi"], "an output file and a number of seconds are needed"),
        (["record", "-", "5"], "cannot go to standard output"),
        (["record", "x.avi", "1", "--type", "h264"], "--type wants none, mpeg4 or indeo"),
        (["record", "x.avi", "1", "--rate", "31"], '--rate wants 1 to 30, not "31"'),
        (["snapshot"], "an output file is needed"),
        (["snapshot", "x.png"], "must end in .jpg, .jpeg or .bmp"),
        (["snapshot", "x.jpg", "--format", "gif"], "--format jpeg|bmp"),
        (["session", "--seconds", "-1"], "--seconds wants 0 to 3600"),
        (["ptz", "--pan", "1", "--preset", "2"], "one move at a time"),
        (["ptz", "--preset", "2", "--camera", "1"], "a preset names its camera"),
        (["ptz", "--step", "sideways"], "--step wants left, right, up, down, in or out"),
        (["ptz", "--camera", "9"], "--camera wants 1 to 8"),
        (["io", "--output", "9", "on"], "--output wants 1 to 8"),
        (["io", "--output", "2", "maybe"], "wants on or off"),
        (["io", "extra"], "no arguments are taken without --output"),
        (["decode", "only-one"], "an input and an output file are needed"),
        (["decode", "a.jpg", "b.bmp", "--tier", "mmx"], "--tier wants portable, sse2, avx2 or avx512"),
        (["draw", "x.bmp", "0", "10"], "WIDTH and HEIGHT want 1 to"),
        (["typelib", "x"], "no arguments are taken"),
        (["script", "a", "b"], "one script file at most"),
    ]

    def test_bad_command_lines_exit_2_and_name_the_fault(self):
        with tempfile.TemporaryDirectory() as d:
            runs = in_parallel([(lambda a: run(*a, cwd=d), (args,)) for args, _ in self.CASES])
            # Nothing was written on the way out.
            self.assertEqual(os.listdir(d), [])
        for (args, fragment), r in zip(self.CASES, runs):
            with self.subTest(args=args):
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(fragment, r.stderr)
                self.assertEqual(r.stdout, "")


# Each command that talks to a server, with what it needs to run briefly.
def command_lines(directory):
    return {
        "watch": ["watch", "--seconds", "1"],
        "snapshot": ["snapshot", os.path.join(directory, "s.jpg")],
        "record": ["record", os.path.join(directory, "r.avi"), "1"],
        "session": ["session", "--snapshot", ""],
        "info": ["info"],
        "ptz": ["ptz", "--pan", "10"],
        "io": ["io"],
    }


class ExitStatus(unittest.TestCase):
    """The same status for every command, whatever the command was doing."""

    def peers(self):
        return [
            ("closed port", ["--host", "127.0.0.1", "--port", CLOSED_PORT], 3,
             "connection refused by 127.0.0.1 port " + CLOSED_PORT),
            ("name", ["--host", "nothing.invalid"], 3,
             'the name "nothing.invalid" does not resolve'),
            ("proxy", ["--host", "127.0.0.1", "--port", SIM.port,
                       "--proxy", "127.0.0.1:" + CLOSED_PORT], 3,
             "connection refused by the proxy 127.0.0.1 port " + CLOSED_PORT),
            ("proxy name", ["--host", "127.0.0.1", "--port", SIM.port,
                            "--proxy", "nothing.invalid:3128"], 3,
             "the proxy's name \"nothing.invalid\" does not resolve"),
            ("plain HTTP", ["--host", "127.0.0.1", "--port", PLAIN_PORT], 5,
             "127.0.0.1 port %s answered with HTTP status 404" % PLAIN_PORT),
            ("silent", ["--host", "127.0.0.1", "--port", SILENT_PORT, "--timeout", "1"], 6,
             "127.0.0.1 port %s accepted the connection but sent no reply within 1 s"
             % SILENT_PORT),
            ("wrong password", ["--host", "127.0.0.1", "--port", AUTH_SIM.port,
                                "--user", "admin", "--password", "bad"], 4,
             'the server refused the credentials of user "admin"'),
            ("no password", ["--host", "127.0.0.1", "--port", AUTH_SIM.port], 4,
             "the server wants a user name and password"),
        ]

    def test_every_command_against_every_peer(self):
        with tempfile.TemporaryDirectory() as d:
            lines = command_lines(d)
            cases = [(name, peer, status, fragment, args + options)
                     for name, args in lines.items()
                     for peer, options, status, fragment in self.peers()]
            runs = in_parallel([(run, tuple(c[4])) for c in cases])
            for (name, peer, status, fragment, args), r in zip(cases, runs):
                with self.subTest(command=name, peer=peer):
                    self.assertEqual(r.returncode, status, r.stderr)
                    self.assertIn(fragment, r.stderr)
            # A recording that never started leaves no file behind.
            self.assertFalse(os.path.exists(os.path.join(d, "r.avi")))

    def test_every_command_succeeds_on_the_simulator(self):
        with tempfile.TemporaryDirectory() as d:
            lines = command_lines(d)
            runs = in_parallel([(run, (*args, "--host", "127.0.0.1", "--port", SIM.port))
                                for args in lines.values()])
            for name, r in zip(lines, runs):
                with self.subTest(command=name):
                    self.assertEqual(r.returncode, 0, r.stderr)

    def test_record_names_the_path_it_cannot_create(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "no", "such", "x.avi")
            r = run("record", path, "1", "--host", "127.0.0.1", "--port", SIM.port)
            self.assertEqual(r.returncode, 1)
            self.assertIn('cannot record to "%s": Failed to create file (error 50)' % path,
                          r.stderr)


@unittest.skipUnless(os.access("/usr/bin/tinyproxy", os.X_OK), "tinyproxy is needed")
class ThroughAProxy(unittest.TestCase):
    """A real HTTP proxy in front: the camera behind it reached, or not."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        for attempt in range(5):
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                self.port = str(s.getsockname()[1])
            config = os.path.join(self.dir, "tinyproxy.conf")
            with open(config, "w") as f:
                f.write("Port %s\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                        "LogLevel Critical\nLogFile \"%s/log\"\n" % (self.port, self.dir))
            self.proxy = subprocess.Popen(["/usr/bin/tinyproxy", "-d", "-c", config],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if self.accepting():
                return
            self.proxy.kill()
            self.proxy.wait()
        self.fail("tinyproxy did not start")

    def accepting(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.proxy.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", int(self.port)), timeout=1).close()
                return True
            except OSError:
                time.sleep(0.02)
        return False

    def tearDown(self):
        self.proxy.terminate()
        self.proxy.wait(timeout=WAIT)
        shutil.rmtree(self.dir)

    def test_camera_behind_the_proxy(self):
        proxy = ["--proxy", "127.0.0.1:" + self.port]
        reached, unreached = in_parallel([
            (run, ("watch", "--seconds", "1", "--host", "127.0.0.1", "--port", SIM.port, *proxy)),
            (run, ("io", "--host", "127.0.0.1", "--port", CLOSED_PORT, *proxy)),
        ])
        self.assertEqual(reached.returncode, 0, reached.stderr)
        self.assertEqual(unreached.returncode, 3)
        self.assertIn("the proxy 127.0.0.1 port %s could not reach 127.0.0.1 port %s (HTTP status"
                      % (self.port, CLOSED_PORT), unreached.stderr)


class Passwords(unittest.TestCase):
    def connect(self, options, env=None):
        return run("io", "--host", "127.0.0.1", "--port", AUTH_SIM.port, "--user", "admin",
                   *options, env=env)

    def test_sources_of_the_password(self):
        with tempfile.TemporaryDirectory() as d:
            secret = os.path.join(d, "secret")
            with open(secret, "w") as f:
                f.write("good\nsecond line is not read\n")
            os.chmod(secret, 0o600)
            empty = os.path.join(d, "empty")
            open(empty, "w").close()
            os.chmod(empty, 0o600)
            fifo = os.path.join(d, "fifo")  # no writer: opening it to read would wait for one
            os.mkfifo(fifo, 0o600)
            cases = [
                (["--password-file", secret], None, 0, ""),
                ([], {"TESPVIEW_PASSWORD": "good"}, 0, ""),
                (["--password", "bad"], {"TESPVIEW_PASSWORD": "good"}, 4, "refused"),
                (["--password-file", os.path.join(d, "none")], None, 2, "cannot open"),
                (["--password-file", d], None, 2, "not a regular file"),
                (["--password-file", fifo], None, 2, "not a regular file"),
                (["--password-file", empty], None, 2, "holds no password"),
            ]
            runs = in_parallel([(self.connect, (o, e)) for o, e, _, _ in cases])
            for (options, env, status, fragment), r in zip(cases, runs):
                with self.subTest(options=options, env=env):
                    self.assertEqual(r.returncode, status, r.stderr)
                    self.assertIn(fragment, r.stderr)
                    self.assertNotIn("good", r.stdout + r.stderr)
            for mode in (0o640, 0o604, 0o620):
                os.chmod(secret, mode)
                r = self.connect(["--password-file", secret])
                self.assertEqual(r.returncode, 2, oct(mode))
                self.assertIn("chmod 600", r.stderr)


class JsonOutput(unittest.TestCase):
    def test_json_outputs_parse(self):
        sim = ["--host", "127.0.0.1", "--port", SIM.port]
        with tempfile.TemporaryDirectory() as d:
            runs = in_parallel([
                (run, ("watch", "--seconds", "2", "--control", "--json", *sim)),
                (run, ("info", "--json", *sim)),
                (run, ("io", "--json", *sim)),
                (run, ("ptz", "--json", *sim)),
                (run, ("snapshot", os.path.join(d, "s.bmp"), "--json", *sim)),
                (run, ("record", os.path.join(d, "r.avi"), "1", "--rate", "5", "--json", *sim)),
            ])
        for r in runs:
            self.assertEqual(r.returncode, 0, r.stderr)
        watch, info, io, ptz, snapshot, record = [
            [json.loads(line) for line in r.stdout.splitlines()] for r in runs]
        self.assertEqual(watch[0]["event"], "NoticeSession")
        self.assertEqual(watch[0]["args"], {"event_id": 10, "info": 0})
        self.assertEqual(watch[0]["text"], "Session opened")
        self.assertIn({"event_id": 11, "info": 0},
                      [e["args"] for e in watch if e["event"] == "NoticeSession"])
        self.assertIn("Granted camera control privileges", [e["text"] for e in watch])
        self.assertRegex(watch[0]["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$")
        self.assertEqual(watch[-1]["args"]["event_id"], 14)
        self.assertEqual(len(info), 1)
        info = info[0]
        self.assertEqual(info["server"]["version"], "QX-550R/2.10")
        self.assertEqual([c["id"] for c in info["cameras"]], [1, 2])
        self.assertEqual(info["cameras"][0]["name"], "Camera 1")
        self.assertEqual(info["cameras"][0]["panorama"], {"width": 480, "height": 160})
        self.assertEqual([p["name"] for p in info["presets"]], ["Entrance", "Parking", "Gate"])
        self.assertEqual(len(info["contacts"]["inputs"]), 8)
        self.assertEqual(info["video"]["rate"], 30)
        self.assertGreaterEqual(len(info["clients"]), 1)
        self.assertNotIn("connection_id", json.dumps(info["clients"]))
        self.assertEqual(io[0]["outputs"][0], {"id": 1, "name": "Output 1", "on": False})
        self.assertEqual(set(ptz[0]), {"camera", "pan", "tilt", "zoom", "back_light"})
        self.assertEqual((snapshot[0]["width"], snapshot[0]["height"]), (320, 240))
        self.assertEqual(record[0]["ended"], "duration")
        self.assertEqual(record[0]["rate"], 5)
        self.assertGreater(record[0]["pictures"], 0)

    def test_events_speak_the_language_of_lang(self):
        r = run("watch", "--seconds", "1", "--host", "127.0.0.1", "--port", SIM.port,
                env={"LANG": "ja_JP.UTF-8"})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout.splitlines()[0],
                         r"^\d\d:\d\d:\d\d\.\d{3} NoticeSession\(10, 0\) セッションを開始しました$")


@unittest.skipUnless(os.path.exists("/usr/share/bash-completion/bash_completion"),
                     "bash-completion is needed")
class Completion(unittest.TestCase):
    SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "tespview",
                          "completion", "tespview.bash")

    def complete(self, *words):
        line = " ".join((TOOL,) + words)
        program = ("source /usr/share/bash-completion/bash_completion; source %s; "
                   'COMP_WORDS=(%s); COMP_CWORD=%d; COMP_LINE=%s; COMP_POINT=%d; _tespview; '
                   'printf "%%s\\n" "${COMPREPLY[@]}"'
                   % (self.SCRIPT, " ".join("'%s'" % w for w in (TOOL,) + words), len(words),
                      "'%s'" % line, len(line)))
        r = subprocess.run(["bash", "-c", program], capture_output=True, text=True,
                           timeout=WAIT)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.split()

    def test_commands_options_and_values(self):
        self.assertEqual(self.complete("wa"), ["watch"])
        self.assertIn("ptz", self.complete(""))
        options = self.complete("watch", "--")
        self.assertIn("--seconds", options)
        self.assertIn("--password-file", options)
        self.assertIn("--json", options)
        self.assertEqual(self.complete("record", "--type", ""), ["none", "mpeg4", "indeo"])
        self.assertEqual(self.complete("ptz", "--step", "l"), ["left"])
        self.assertEqual(self.complete("io", "--output", "2", ""), ["on", "off"])
        self.assertEqual(self.complete("watch", "--seconds", ""), [])


def ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


class SimulatorArguments(unittest.TestCase):
    def test_a_bad_argument_names_itself(self):
        cases = [(["--bogus"], "unknown option --bogus"),
                 (["stray"], "unexpected argument stray"),
                 (["--port"], "--port needs a value"),
                 (["--port", "x"], '--port wants 0 to 65535, not "x"'),
                 (["--cameras", "9"], '--cameras wants 1 to 8, not "9"'),
                 (["--toggle-inputs", "0"], "--toggle-inputs wants 1 to 65535 milliseconds"),
                 (["--user", "a"], "--user and --password go together")]
        for args, fragment in cases:
            with self.subTest(args=args):
                r = subprocess.run([SIMULATOR, *args], capture_output=True, text=True,
                                   timeout=WAIT)
                self.assertEqual(r.returncode, 2)
                self.assertIn("tespview-simulator: " + fragment, r.stderr)
        r = subprocess.run([SIMULATOR, "--help"], capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(r.returncode, 0)
        self.assertIn("--bind ADDRESS", r.stdout)

    @unittest.skipUnless(ipv6_loopback(), "no IPv6 loopback")
    def test_it_listens_on_ipv6_loopback(self):
        for address in ("::1", "[::1]"):
            with self.subTest(bind=address):
                p = subprocess.Popen([SIMULATOR, "--bind", address, "--port", "0"],
                                     stdout=subprocess.PIPE, text=True)
                try:
                    port = int(re.fullmatch(r"listening on \[::1\]:(\d+)\n",
                                            p.stdout.readline()).group(1))
                    with socket.create_connection(("::1", port), timeout=WAIT) as c:
                        c.sendall(b"GET /-pnhttp-01-/GetProtocolVersion HTTP/1.0\r\n\r\n")
                        reply = b""
                        while chunk := c.recv(4096):
                            reply += chunk
                    self.assertTrue(reply.startswith(b"HTTP/1.0 200"), reply)
                    self.assertIn(b"tessaline-status: 0", reply)
                finally:
                    p.terminate()
                    p.wait(timeout=WAIT)
                    p.stdout.close()


class ManualAndInstall(unittest.TestCase):
    @unittest.skipUnless(MANUAL, "help2man is needed")
    def test_manual_page_holds_every_command(self):
        with open(MANUAL) as f:
            page = f.read()
        self.assertIn(".TH TESPVIEW", page)
        for name in command_list():
            if name != "help":
                self.assertIn('Command %s:' % name, page)
        for text in ("TESPVIEW_PASSWORD", "\\-\\-password\\-file", "Exit status"):
            self.assertIn(text, page)

    def test_install_puts_completion_and_manual_in_place(self):
        with tempfile.TemporaryDirectory() as prefix:
            r = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix, "--component",
                                "tespview_tool_extras"], capture_output=True, text=True,
                               timeout=WAIT)
            self.assertEqual(r.returncode, 0, r.stderr)
            completion = os.path.join(prefix, "share", "bash-completion", "completions",
                                      "tespview")
            self.assertTrue(os.path.isfile(completion))
            if MANUAL:
                self.assertTrue(os.path.isfile(os.path.join(prefix, "share", "man", "man1",
                                                            "tespview.1")))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
