#!/usr/bin/env python3
"""The README's shell commands for the programs, run as written: each
block of the program and serial-port sections from the source folder,
headless, with an Esc scripted where the command brings no script of its
own. The build they name is this build; /tmp paths and the TCP port move
to a folder and a port of the test's own; a second terminal's peer and
other hosts are left out.

    readme_commands_test.py SOURCE_DIR BINARY_DIR
"""
import os
import re
import socket
import subprocess
import sys
import tempfile

source, binary = sys.argv[1], sys.argv[2]
SECTIONS = ("### spritedemo", "### zk3dmath", "### miniterm", "### The piano example", "### Serial ports")
PEER = re.compile(r"^\s*(socat|picocom|ssh)\b|second terminal")


def blocks():
    heading = None
    lines = open(os.path.join(source, "README.md"), encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        if lines[i].startswith("#"):
            heading = lines[i].strip()
        if lines[i].startswith("```sh"):
            j = lines.index("```", i + 1)
            if heading in SECTIONS:
                yield heading, lines[i + 1:j]
            i = j
        i += 1


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


failures = 0
ran = 0
with tempfile.TemporaryDirectory() as scratch:
    esc = os.path.join(scratch, "esc.script")
    open(esc, "w").write("frame 30 key Esc\n")
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZARNIK_") and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(ZARNIK_DISPLAY="headless", ZARNIK_SCRIPT=esc)
    for heading, block in blocks():
        commands = [line for line in block if line.strip() and not PEER.search(line)]
        if not commands:
            continue
        script = "\n".join(commands)
        script = script.replace("../build/", binary + "/").replace("./build/", binary + "/")
        script = script.replace("/tmp/", scratch + "/").replace("2323", str(free_port()))
        result = subprocess.run(["bash", "-ec", script], cwd=source, env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=120)
        ran += 1
        if result.returncode != 0:
            failures += 1
            print("FAILED (status %d) under %s:\n%s\n%s" % (result.returncode, heading, "\n".join(commands),
                                                             result.stderr[-2000:]))
        else:
            print("ok: %s: %s" % (heading, " / ".join(c.strip() for c in commands)))
    # The capture commands left their frames.
    for folder in ("frames", "zk3dmath-frames"):
        path = os.path.join(scratch, folder)
        if not os.path.isdir(path) or not os.listdir(path):
            failures += 1
            print("FAILED: the README's capture command left no frames in /tmp/%s" % folder)
if ran < 5:
    sys.exit("FAILED: only %d command blocks found in the README's program sections" % ran)
sys.exit(1 if failures else 0)
