"""Reads the control's interface description: its properties, methods and events."""
import re
from dataclasses import dataclass, field


@dataclass(frozen=True)
class Param:
    name: str
    type: str
    out: bool


@dataclass(frozen=True)
class Member:
    name: str
    dispid: int
    kind: str  # "property", "method" or "event"
    type: str  # property or result type
    readonly: bool = False
    params: tuple = field(default_factory=tuple)


_MEMBER = re.compile(r"^\s*\[id\((0x[0-9A-Fa-f]+|\d+)\)([^\]]*)\]\s+(\w+)\s+(\w+)\s*(\((.*)\))?\s*;")
_PARAM = re.compile(r"^(\[out\]\s*)?(\w+)\s*(\*?)\s*(\w+)$")


def _params(text):
    out = []
    for part in filter(None, (p.strip() for p in text.split(","))):
        m = _PARAM.match(part)
        if not m:
            raise ValueError("cannot read parameter %r" % part)
        out.append(Param(m.group(4), m.group(2), bool(m.group(1))))
    return tuple(out)


def parse(text):
    """Members of the dispatch interface and of the event interface, by name."""
    members, events = {}, {}
    section = None
    for line in text.splitlines():
        if line.startswith("dispinterface "):
            section = events if line.split()[1].endswith("Events") else members
            continue
        m = _MEMBER.match(line)
        if not m or section is None:
            continue
        dispid = int(m.group(1), 0)
        attrs = [a.strip() for a in m.group(2).split(",") if a.strip()]
        kind = "property" if "property" in attrs else ("event" if section is events else "method")
        section[m.group(4)] = Member(
            name=m.group(4), dispid=dispid, kind=kind, type=m.group(3),
            readonly="readonly" in attrs,
            params=_params(m.group(6)) if m.group(5) else ())
    return members, events
