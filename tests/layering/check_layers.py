#!/usr/bin/env python3
"""Lists the include edges between the library folders and fails on one that points up or
sideways, or on a public header that reaches past include/tespview.

Usage: check_layers.py SOURCE_ROOT
"""

import pathlib
import re
import sys

# Which folders each library folder may include, besides its own and the public headers.
# Dependencies point down: control, engine, imaging, protocol, http, platform; jpeg stands
# alone and is used by imaging; resources are used by control. The transport has one user,
# the protocol client: layers above reach the camera through protocol/, never http/ directly.
ALLOWED = {
    "platform": set(),
    "http": {"platform"},
    "protocol": {"http", "platform"},
    "jpeg": set(),
    "imaging": {"protocol", "platform", "jpeg"},
    "engine": {"imaging", "protocol", "platform"},
    "control": {"engine", "imaging", "protocol", "platform", "resources"},
    "resources": set(),
}

# The public headers: reached as <tespview/...>, they include only each other, the same way.
PUBLIC = "tespview"

# Edges that are known and being removed: (file, folder it includes) -> why it is still here.
# An exception that no longer matches any include fails the check, so it is deleted.
KNOWN_EXCEPTIONS = {}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCES = {".h", ".hpp", ".c", ".cc", ".cpp"}


def project_folders(root):
    return {p.name for p in root.iterdir() if p.is_dir() and not p.name.startswith(".")}


def includes(path):
    """(line number, bracket, included path) for each #include line of a file."""
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1), m.group(2)


def scan(root):
    """Returns (edges, problems, used exceptions): edges maps (from, to) to a count."""
    root = pathlib.Path(root)
    folders = project_folders(root) | {PUBLIC}
    edges, problems, used = {}, [], set()
    trees = [(name, root / name) for name in ALLOWED] + [(PUBLIC, root / "include" / PUBLIC)]
    for layer, tree in trees:
        if not tree.is_dir():
            continue
        for path in sorted(tree.rglob("*")):
            if path.suffix not in SOURCES or not path.is_file():
                continue
            name = path.relative_to(root).as_posix()
            for number, bracket, target in includes(path):
                if "/" not in target:
                    continue  # a system header, or a neighbour in the same folder
                to = target.split("/", 1)[0]
                if to not in folders:
                    continue  # a system or third-party header
                where = f"{name}:{number}"
                if layer == PUBLIC:
                    if to != PUBLIC or bracket != "<":
                        problems.append(f"{where}: public header includes {bracket}{target}: "
                                        f"public headers include only <{PUBLIC}/...>")
                    edges[(layer, to)] = edges.get((layer, to), 0) + 1
                    continue
                edges[(layer, to)] = edges.get((layer, to), 0) + 1
                if to in (layer, PUBLIC) or to in ALLOWED[layer]:
                    continue
                if (name, to) in KNOWN_EXCEPTIONS:
                    used.add((name, to))
                    continue
                direction = "sideways or up" if to in ALLOWED else "to a folder on top"
                problems.append(f"{where}: {layer} -> {to} ({direction}): "
                                f"{layer} may include {describe(layer)}")
    return edges, problems, used


def describe(layer):
    allowed = sorted(ALLOWED[layer]) + [PUBLIC]
    return ", ".join(f"{a}/" for a in allowed) + " and its own folder"


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = pathlib.Path(argv[1])
    if not any((root / name).is_dir() for name in ALLOWED):
        print(f"no library folders under {root}", file=sys.stderr)
        return 2
    edges, problems, used = scan(root)
    for (a, b), count in sorted(edges.items()):
        if a != b:
            print(f"{a} -> {b}: {count}")
    for key in sorted(set(KNOWN_EXCEPTIONS) - used):
        problems.append(f"{key[0]}: known exception -> {key[1]} no longer occurs; delete it "
                        "from KNOWN_EXCEPTIONS")
    for key in sorted(used):
        print(f"known exception: {key[0]} -> {key[1]} ({KNOWN_EXCEPTIONS[key]})")
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
