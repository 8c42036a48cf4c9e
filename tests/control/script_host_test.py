#!/usr/bin/env python3
"""The script host of the command-line container: parsing, printing and exit statuses."""
import os
import stat
import subprocess
import sys
import tempfile
import unittest

TOOL = sys.argv[1]


def run(script, *args, stdin=True):
    env = dict(os.environ, LANG="C")
    env.pop("LC_ALL", None)
    env.pop("LC_MESSAGES", None)
    p = subprocess.run([TOOL, "script", *args], input=script if stdin else "",
                       capture_output=True, text=True, timeout=30, env=env)
    return p.returncode, p.stdout, p.stderr


class ScriptHostTest(unittest.TestCase):
    def test_values_print_by_type(self):
        rc, out, _ = run(
            "# properties of every kind\n"
            "\n"
            "get port\n"
            "set port 0\n"
            "get PORT\n"
            "set mode 0x80000003\n"
            "get mode\n"
            "get enableAuth\n"
            "set enableAuth false\n"
            "get enableAuth\n"
            "get host\n"
            "set host \"cam \\\"one\\\"\\n\"\n"
            "get host\n"
            "set userAgent \"\"\n"
            "get userAgent\n"
            "set userAgent null\n"
            "get userAgent\n"
            "set recvTimeout \"12\"\n"
            "get recvTimeout\n"
            "set storeHttpStr 0\n"
            "get debugFlag\n")
        self.assertEqual(rc, 0)
        self.assertEqual(out.splitlines(), [
            "port = 80", "PORT = 80", "mode = 2147483649", "enableAuth = true",
            "enableAuth = false", "host = null", 'host = "cam \\"one\\"\\n"', "userAgent = null",
            'userAgent = "Tesp-SDKViewer/001"', "recvTimeout = 12", "debugFlag = 0"])

    def test_calls_print_their_result(self):
        rc, out, _ = run('set host "H"\nset port 81\ncall GetErrorString 10\n'
                         "call getnoticestring 0x65\ncall GetErrorString\nget errorCode\n")
        self.assertEqual(rc, 0)
        self.assertEqual(out.splitlines(), [
            'GetErrorString = "Connection failed(H,81)"',
            'getnoticestring = "Rejected a request for camera control privileges"',
            "call GetErrorString: error 0x8002000E (wrong number of arguments)",
            "errorCode = 0"])

    def test_dispatch_errors_are_printed_not_fatal(self):
        rc, out, _ = run("set sessionStatus 10\nset port \"eighty\"\nset priority 70000\n"
                         "get port\n")
        self.assertEqual(rc, 0)
        self.assertEqual(out.splitlines(), [
            "set sessionStatus: error 0x800A017C (property cannot be set)",
            "set port: error 0x80020005 (argument type mismatch)",
            "set priority: error 0x8002000A (argument out of range)",
            "port = 80"])

    def test_bad_lines_stop_with_status_2_and_the_line_number(self):
        cases = [
            "get port\nget nosuch\nget port\n",
            "get port\nfrobnicate\n",
            "get port\nset port\n",
            "get port\nset host \"open\n",
            "get port\nset host \"bad \\q escape\"\n",
            "get port\nset port 12abc\n",
            "get port\ncall NoSuchMethod 1\n",
            "get port\nwait NoSuchEvent 10\n",
            "get port\npump soon\n",
            "get port\ncall GetErrorString file:/tmp/x:huge\n",
            # each buffer is within the bound, the two together are not
            "get port\ncall GetErrorString file:/tmp/x:40000000 file:/tmp/y:40000000\n",
        ]
        for script in cases:
            rc, out, err = run(script)
            self.assertEqual(rc, 2, script)
            self.assertEqual(out, "port = 80\n", script)
            self.assertIn("line 2", err, script)

    def test_an_unquoted_text_is_named_with_the_quoted_form(self):
        rc, out, err = run("set host 127.0.0.1\n")
        self.assertEqual((rc, out), (2, ""))
        self.assertIn('line 1: cannot read value "127.0.0.1": not a number, true, false or null; '
                      'a text goes in double quotes: "127.0.0.1"', err)
        # A number out of range is no text: no such hint.
        rc, _, err = run("set port 99999999999\n")
        self.assertEqual(rc, 2)
        self.assertNotIn("double quotes", err)

    def test_wait_that_runs_out_gives_status_3(self):
        rc, out, err = run("pump 5\nwait NoticeSession 20\nget port\n")
        self.assertEqual(rc, 3)
        self.assertEqual(out, "")
        self.assertIn("line 2", err)

    def test_save_and_load_with_a_file_script(self):
        with tempfile.TemporaryDirectory() as d:
            props = os.path.join(d, "props")
            script = os.path.join(d, "s.txt")
            with open(script, "w") as f:
                f.write('set host "saved"\nset passwd "pw1"\nsave %s\n' % props)
            rc, out, _ = run("", script, stdin=False)
            self.assertEqual((rc, out), (0, ""))
            with open(props) as f:
                self.assertNotIn("pw1", f.read())
            self.assertEqual(stat.S_IMODE(os.stat(props + ".secret").st_mode), 0o600)
            rc, out, _ = run("get passwd\nload %s\nget host\nget passwd\nload %s/none\n"
                             "picture %s/p.jpg\n" % (props, d, d))
            self.assertEqual(rc, 0)
            self.assertNotIn("pw1", out)
            self.assertEqual(out.splitlines(), [
                "passwd = null", 'host = "saved"', "passwd = <hidden>", "load: cannot read %s/none" % d,
                "picture: no picture object yet"])
        self.assertEqual(run("", "/nonexistent/script", stdin=False)[0], 2)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
