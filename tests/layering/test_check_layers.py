"""The layering check finds the edges that break the layering, and only those."""

import contextlib
import io
import pathlib
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_layers  # noqa: E402

FOLDERS = ["platform", "http", "protocol", "jpeg", "imaging", "engine", "control", "resources",
           "tools", "tests", "include/tespview"]

# (file, include line, whether the check accepts it)
CASES = [
    ("http/Http.cpp", '#include "platform/Socket.h"', True),
    ("control/Methods.cpp", '#include "engine/SessionEngine.h"', True),
    ("control/Methods.cpp", '#include "resources/StringTable.h"', True),
    ("imaging/Decode.cpp", '#include "tespview/jpeg.h"', True),
    ("imaging/Decode.cpp", '#include "jpeg/jpgShare.h"', True),
    ("engine/Loop.cpp", "#include <vector>", True),
    ("engine/Loop.cpp", '#include "Loop.h"', True),
    ("include/tespview/Control.h", "#include <tespview/ModuleApi.h>", True),
    ("include/tespview/Control.h", "#include <string>", True),
    ("platform/Thread.h", '#include "http/Http.h"', False),  # up
    ("protocol/Query.h", '#  include "imaging/DibResult.h"', False),  # up
    ("jpeg/jpgRCore.cpp", '#include "platform/Thread.h"', False),  # sideways
    ("resources/StringTable.cpp", '#include "control/CPLCtrlCtrl.h"', False),  # up
    ("engine/Loop.cpp", '#include "http/Http.h"', False),  # the transport is protocol's
    ("control/Methods.cpp", '#include "tools/simulator/Text.h"', False),  # a folder on top
    ("include/tespview/Control.h", "#include <platform/Dispatch.h>", False),
    ("include/tespview/Control.h", '#include "tespview/types.h"', False),  # not <tespview/...>
]


def make_tree(root, files):
    for folder in FOLDERS:
        (root / folder).mkdir(parents=True, exist_ok=True)
    for name, text in files.items():
        (root / name).write_text(text + "\n")


def run_main(root):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        rc = check_layers.main(["check_layers.py", str(root)])
    return rc, out.getvalue(), err.getvalue()


class CheckLayersTest(unittest.TestCase):
    def test_each_edge(self):
        for name, line, accepted in CASES:
            with self.subTest(file=name, line=line), tempfile.TemporaryDirectory() as d:
                make_tree(pathlib.Path(d), {name: "// a file\n" + line})
                _, problems, _ = check_layers.scan(d)
                if accepted:
                    self.assertEqual(problems, [])
                else:
                    self.assertEqual(len(problems), 1, problems)
                    self.assertTrue(problems[0].startswith(f"{name}:2: "), problems[0])

    @mock.patch.dict(check_layers.KNOWN_EXCEPTIONS,
                     {("control/Legacy.cpp", "http"): "being moved into protocol/"})
    def test_known_exception_is_accepted_and_listed(self):
        (name, folder), = check_layers.KNOWN_EXCEPTIONS
        with tempfile.TemporaryDirectory() as d:
            make_tree(pathlib.Path(d), {name: f'#include "{folder}/X.h"'})
            rc, out, err = run_main(d)
            self.assertEqual((rc, err), (0, ""))
            self.assertIn(f"known exception: {name} -> {folder}", out)

    @mock.patch.dict(check_layers.KNOWN_EXCEPTIONS,
                     {("control/Legacy.cpp", "http"): "being moved into protocol/"})
    def test_stale_exception_fails(self):
        with tempfile.TemporaryDirectory() as d:
            make_tree(pathlib.Path(d), {"http/Http.cpp": '#include "platform/Socket.h"'})
            rc, out, err = run_main(d)
            self.assertEqual(rc, 1)
            self.assertIn("no longer occurs", err)
            self.assertIn("http -> platform: 1", out)

    def test_tree_without_libraries_is_an_error(self):
        with tempfile.TemporaryDirectory() as d:
            rc, _, err = run_main(d)
            self.assertEqual(rc, 2)
            self.assertIn("no library folders", err)


if __name__ == "__main__":
    unittest.main()
