#!/usr/bin/env python3
"""Fails when an enumerator of the public headers has no documentation. Doxygen warns about
every other undocumented public member, but not about enumerators; this reads its XML output.

Usage: check_enumerators.py DOXYGEN_XML_DIR
"""

import pathlib
import sys
import xml.etree.ElementTree as ET


def text(node):
    return "".join(node.itertext()).strip() if node is not None else ""


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    files = sorted(pathlib.Path(argv[1]).glob("*.xml"))
    if not files:
        print(f"no Doxygen XML in {argv[1]}", file=sys.stderr)
        return 2
    missing, seen = set(), 0
    for path in files:
        for value in ET.parse(path).getroot().iter("enumvalue"):
            seen += 1
            if not text(value.find("briefdescription")) and not text(
                    value.find("detaileddescription")):
                missing.add(text(value.find("name")))
    for name in sorted(missing):
        print(f"enumerator {name} is not documented", file=sys.stderr)
    if seen == 0:
        print("no enumerators found: is the XML output complete?", file=sys.stderr)
        return 1
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
