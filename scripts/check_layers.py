#!/usr/bin/env python3
"""Checks the tree's layering: every quoted #include must run from a room to itself or to a
room below it, and no chain of includes may come back to the file it started from. What drives
the desktop program from outside (tools, campaigns, benches, fuzzers) reaches a camera only
through its door, fwloader/session, and the link controls, fwloader/controls; only the files
named in LINK_LEVEL, which test the link itself, reach beneath the door.

Usage: check_layers.py [SOURCE_DIR]   (default: the folder above this script)

Exit status 0 when the tree keeps the map, 1 with one line per fault otherwise. The map is
written once, in LAYERS below; docs/architecture.md shows the same map as a table.
"""
import os
import re
import sys

# Each room and the rooms it may include besides itself. A room is the longest prefix of a
# file's path that appears here. The map must itself point only down (checked below).
LAYERS = {
    "common": [],
    # The desktop program: shell -> workflow -> session -> camera -> protocol -> link; the
    # controls plug in beneath the link.
    "fwloader/link": ["common"],
    "fwloader/protocol": ["fwloader/link", "common"],
    "fwloader/camera": ["fwloader/protocol", "fwloader/link", "common"],
    "fwloader/session": ["fwloader/camera", "fwloader/protocol", "fwloader/link", "common"],
    "fwloader/workflow": ["fwloader/session", "fwloader/camera", "fwloader/protocol",
                          "fwloader/link", "common"],
    "fwloader/controls": ["fwloader/link", "common"],
    "fwloader/shell": ["fwloader/workflow", "fwloader/session", "fwloader/camera",
                       "fwloader/protocol", "fwloader/link", "fwloader/controls", "common"],
    # The camera installer: its four rooms share one another's globals and form one layer
    # over the camera environment.
    "update/platform": ["common"],
    "update": ["update/platform", "common"],
    # The virtual camera and the tools.
    "vcam": ["update", "update/platform", "common"],
    "tools/mkcrs": ["common"],
    "tools/fwpkg": ["vcam", "update", "update/platform", "common"],
    "tools/import": ["fwloader/session", "fwloader/controls", "common"],
    # camctl update runs the update's own steps of the workflow (update_steps.h, the strings).
    "tools/camctl": ["tools/import", "fwloader/workflow", "fwloader/session", "fwloader/controls",
                     "common"],
    "tools/qvpictures": ["tools/import", "fwloader/session", "fwloader/controls", "common"],
    "assets": ["common"],
    # What drives the system from outside: every room of the system, never one another, but
    # the benches use the campaigns' served-camera harness. Of the desktop program they reach
    # its door and its controls; the benches also run the program whole (shell, workflow).
    "campaigns": ["fwloader/session", "fwloader/controls", "update", "update/platform", "vcam",
                  "tools", "common"],
    "fuzz": ["fwloader/session", "fwloader/controls", "update", "update/platform", "vcam", "tools",
             "common"],
    "bench": ["campaigns", "fwloader/shell", "fwloader/workflow", "fwloader/session",
              "fwloader/controls", "update", "update/platform", "vcam", "tools", "common"],
    "tests": ["campaigns", "fwloader", "update", "update/platform", "vcam", "tools", "common"],
}
# Link level: the files outside the program that test the link itself, beneath any camera object,
# and may therefore include the link and the protocol (and the session's link-level entry,
# LINK_LEVEL_ENTRY). Each with why.
LINK_LEVEL = {
    "campaigns/soak/soak.cpp": "the soak moves files and properties over a bare CameraLink",
    "campaigns/linkkit/linkkit.h": "the link campaigns' kit names the link kinds of the link",
    "bench/link_bench.cpp": "the link bench times the control's methods by dispatch id",
    "fuzz/pc_session.h": "the replies fuzzer reads the protocol's requests over a bare link",
}
LINK_LEVEL_ROOMS = ["fwloader/link", "fwloader/protocol"]
LINK_LEVEL_ENTRY = "fwloader/session/link_level.h"
# The rooms whose files the door and the link-level rule hold.
OUTSIDE = ("tools", "campaigns", "bench", "fuzz")
# Folders that are no room of the code (build trees, corpora, packaging).
SKIP = {"build", ".git", "packaging", "docs", "examples", "corpus"}
SOURCES = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def room_of(path):
    """The room of a path relative to the tree, or None when it lies in no room."""
    parts = path.split("/")
    for n in range(len(parts) - 1, 0, -1):
        prefix = "/".join(parts[:n])
        if prefix in LAYERS:
            return prefix
    return None


def covers(allowed, room):
    """True when room is one of allowed or lies inside one of them ("fwloader" covers its rooms)."""
    return any(room == a or room.startswith(a + "/") for a in allowed)


def map_faults():
    """The map itself must be acyclic and name only known rooms."""
    faults = []
    for room, below in LAYERS.items():
        for b in below:
            if b not in LAYERS and not any(r.startswith(b + "/") for r in LAYERS):
                faults.append(f"layer map: {room} names unknown room {b}")
    state = {}

    def visit(room, trail):
        state[room] = 1
        for other in LAYERS:
            if other != room and covers(LAYERS[room], other):
                if state.get(other) == 1:
                    faults.append("layer map: cycle " + " -> ".join(trail + [other]))
                elif other not in state:
                    visit(other, trail + [other])
        state[room] = 2

    for room in LAYERS:
        if room not in state:
            visit(room, [room])
    return faults


def scan(root):
    """Every source file's resolved quoted includes: {file: [(line, included file)]}."""
    graph = {}
    for folder, dirs, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root)
        dirs[:] = sorted(d for d in dirs if d not in SKIP and not d.startswith("build"))
        for name in sorted(files):
            if not name.endswith(SOURCES):
                continue
            rel = os.path.normpath(os.path.join(rel_folder, name))
            with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
                text = f.read()
            edges = []
            for m in INCLUDE.finditer(text):
                line = text.count("\n", 0, m.start()) + 1
                target = resolve(root, rel, m.group(1))
                if target:
                    edges.append((line, target))
            graph[rel] = edges
    return graph


def resolve(root, source, included):
    """The file an include names, relative to the tree: beside the source, from the tree's top,
    or (for the tests) from tests/. None for a file outside the tree (a generated header)."""
    candidates = [os.path.join(os.path.dirname(source), included), included]
    if source.startswith("tests/"):
        candidates.append(os.path.join("tests", included))
    for c in candidates:
        c = os.path.normpath(c)
        if os.path.isfile(os.path.join(root, c)):
            return c
    return None


def include_faults(graph):
    faults = []
    for source, edges in sorted(graph.items()):
        room = room_of(source)
        outside = room is not None and covers(OUTSIDE, room)
        allowed = LAYERS[room] + LINK_LEVEL_ROOMS if source in LINK_LEVEL else LAYERS.get(room)
        for line, target in edges:
            to = room_of(target)
            if outside and target == LINK_LEVEL_ENTRY and source not in LINK_LEVEL:
                faults.append(f"{source}:{line}: only the link-level files (LINK_LEVEL) may "
                              f"include {target}")
            if room is None or to is None or to == room:
                continue
            if not covers(allowed, to):
                faults.append(f"{source}:{line}: {room} may not include {target} ({to})")
    return faults


def link_level_faults(root):
    """Every named link-level file must exist, so that the list stays true."""
    return [f"LINK_LEVEL names {f}, which is not in the tree" for f in sorted(LINK_LEVEL)
            if not os.path.isfile(os.path.join(root, f))]


def cycle_faults(graph):
    """Include cycles between files, each reported once by its members."""
    faults, state, stack = [], {}, []
    seen = set()

    def visit(f):
        state[f] = 1
        stack.append(f)
        for _, g in graph.get(f, []):
            if state.get(g) == 1:
                loop = stack[stack.index(g):] + [g]
                key = frozenset(loop)
                if key not in seen:
                    seen.add(key)
                    faults.append("include cycle: " + " -> ".join(loop))
            elif g not in state:
                visit(g)
        stack.pop()
        state[f] = 2

    sys.setrecursionlimit(10000)
    for f in sorted(graph):
        if f not in state:
            visit(f)
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    graph = scan(root)
    faults = map_faults() + include_faults(graph) + cycle_faults(graph) + link_level_faults(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} layering fault(s); the map is LAYERS in {os.path.relpath(__file__, root)}")
        return 1
    print(f"layering kept: {len(graph)} files, {sum(len(e) for e in graph.values())} includes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
