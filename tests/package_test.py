#!/usr/bin/env python3
"""The README's example program, as it stands, built out of tree the three
ways the README gives (add_subdirectory, find_package against an installed
prefix, pkg-config) and run headless with a capture of its picture.

    package_test.py SOURCE_DIR BINARY_DIR
"""
import os
import re
import subprocess
import sys
import tempfile

source, binary = sys.argv[1], sys.argv[2]
jobs = str(min(os.cpu_count() or 2, 8))


def readme_blocks():
    text = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    section = text.split("## Writing a program with the library", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"```(\w+)\n(.*?)```", section, re.S)
    program = next(body for kind, body in blocks if kind == "cpp")
    cmake = [body for kind, body in blocks if kind == "cmake"]
    pkgconfig = re.search(r"`(g\+\+ [^`]*pkg-config[^`]*)`", section).group(1)
    return program, cmake, pkgconfig


def run(command, **options):
    result = subprocess.run(command, capture_output=True, text=True, **options)
    if result.returncode != 0:
        sys.exit("FAILED: %s\n%s%s" % (" ".join(command), result.stdout[-3000:], result.stderr[-3000:]))
    return result


def check_runs(program, where):
    """The example shows pic.bmp until a key: a capture at frame 3, then Esc."""
    run_dir = os.path.join(where, "run")
    os.makedirs(run_dir)
    with open(os.path.join(source, "assets", "4.bmp"), "rb") as f:
        open(os.path.join(run_dir, "pic.bmp"), "wb").write(f.read())
    open(os.path.join(run_dir, "s.script"), "w").write("frame 3 capture\nframe 4 key Esc\n")
    env = dict(os.environ, ZARNIK_DISPLAY="headless", ZARNIK_SCRIPT="s.script", ZARNIK_CAPTURE="frames")
    run([program], cwd=run_dir, env=env, timeout=60)
    frames = os.listdir(os.path.join(run_dir, "frames"))
    if frames != ["frame-000003.png"]:
        sys.exit("FAILED: %s captured %s, not frame 3" % (program, frames))
    size = os.path.getsize(os.path.join(run_dir, "frames", frames[0]))
    if size < 2000:  # a black 320x200 PNG is a few hundred bytes; the landscape is tens of KB
        sys.exit("FAILED: %s captured a picture of %d bytes: not the landscape" % (program, size))
    print("ok: %s ran and showed the picture" % program)


def configure_and_build(project, cmake_lines, where, extra=()):
    os.makedirs(project)
    open(os.path.join(project, "main.cpp"), "w", encoding="utf-8").write(program_text)
    open(os.path.join(project, "CMakeLists.txt"), "w").write(
        "cmake_minimum_required(VERSION 3.20)\nproject(mygame LANGUAGES CXX)\n" + cmake_lines)
    build = os.path.join(where, "build")
    run(["cmake", "-S", project, "-B", build, *extra])
    run(["cmake", "--build", build, "-j", jobs])
    return build


program_text, cmake_blocks, pkgconfig_command = readme_blocks()
with tempfile.TemporaryDirectory() as top:
    # 1. add_subdirectory: the library builds with the user's project, and
    # none of zarnik's programs join the user's targets.
    where = os.path.join(top, "subdirectory")
    lines = cmake_blocks[0].replace("path/to/zarnik", source)
    build = configure_and_build(os.path.join(where, "src"), lines, where)
    for name in ("spritedemo", "zk3dmath", "miniterm", "keys"):
        if os.path.exists(os.path.join(build, "zarnik", name)):
            sys.exit("FAILED: add_subdirectory built zarnik's %s into the user's project" % name)
    check_runs(os.path.join(build, "mygame"), where)

    # 2. find_package against an installed prefix.
    prefix = os.path.join(top, "prefix")
    run(["cmake", "--install", binary, "--prefix", prefix])
    where = os.path.join(top, "package")
    build = configure_and_build(os.path.join(where, "src"), cmake_blocks[1], where, ["-DCMAKE_PREFIX_PATH=" + prefix])
    check_runs(os.path.join(build, "mygame"), where)

    # 3. pkg-config, with the README's command.
    where = os.path.join(top, "pkgconfig")
    os.makedirs(where)
    open(os.path.join(where, "main.cpp"), "w", encoding="utf-8").write(program_text)
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, "lib", "pkgconfig"))
    run(["sh", "-c", pkgconfig_command], cwd=where, env=env)
    check_runs(os.path.join(where, "mygame"), where)
