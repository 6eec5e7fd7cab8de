#!/usr/bin/python3
"""spritedemo on the terminal display, with this script as the terminal: a
pty of 160 x 51 whose output is read as fast as it comes (a fast terminal)
and whose input gets the terminal's mouse reports, a motion every 10 ms, so
that the sprite moves a pixel every frame, right for 1.4 s, then left.

Prints, for 256 colours and for 24-bit colour, the bytes the terminal is
sent a frame (70 frames a second) and the program's CPU share of one core,
with the sprite moving and, as the baseline, with it still; the two are
measured in turns, three of each, and the ratio is moving over still.

    /usr/bin/python3 bench/terminal_display.py [BUILD]    (default: build/)
"""
import fcntl
import os
import pty
import select
import struct
import sys
import termios
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, 'build')
COLUMNS, ROWS = 160, 51
PHASE_S = 4.0
FRAMES_PER_S = 70


def cpu_seconds(pid):
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def start(colorterm):
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(os.path.join(ROOT, 'assets'))
        env = {k: v for k, v in os.environ.items() if not k.startswith('ZARNIK_') and k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
        env['COLORTERM'] = colorterm
        env['TERM'] = 'xterm-256color'
        os.execve(os.path.join(BUILD, 'spritedemo'), ['spritedemo'], env)
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack('HHHH', ROWS, COLUMNS, 0, 0))
    return pid, master


def drain(master, seconds, moving):
    """Reads what the program writes for `seconds`; sends mouse reports when moving."""
    got = 0
    end = time.monotonic() + seconds
    column, step, next_report = 10, 1, time.monotonic()
    while True:
        now = time.monotonic()
        if now >= end:
            return got
        if moving and now >= next_report:
            os.write(master, b'\x1b[<35;%d;20M' % column)
            column += step
            if column in (10, 150):
                step = -step
            next_report += 0.010
        timeout = min(end, next_report if moving else end) - now
        ready, _, _ = select.select([master], [], [], max(0.0, timeout))
        if ready:
            try:
                got += len(os.read(master, 65536))
            except OSError:
                return got


def measure(colorterm):
    pid, master = start(colorterm)
    drain(master, 1.5, False)  # the first full frame and the start
    results = {True: [], False: []}
    for _ in range(3):
        for moving in (True, False):
            cpu0 = cpu_seconds(pid)
            t0 = time.monotonic()
            got = drain(master, PHASE_S, moving)
            wall = time.monotonic() - t0
            results[moving].append((got / (wall * FRAMES_PER_S), (cpu_seconds(pid) - cpu0) / wall))
    os.write(master, b'q')
    drain(master, 0.5, False)
    os.waitpid(pid, 0)
    os.close(master)
    return results


def main():
    print('%-12s %-8s %16s %10s' % ('colours', 'sprite', 'bytes a frame', 'CPU'))
    for colorterm, name in (('', '256'), ('truecolor', '24-bit')):
        results = measure(colorterm)
        for moving in (True, False):
            runs = results[moving]
            bytes_ = sum(r[0] for r in runs) / len(runs)
            cpu = sum(r[1] for r in runs) / len(runs)
            print('%-12s %-8s %16.0f %9.1f%%' % (name, 'moving' if moving else 'still', bytes_, cpu * 100))
        ratio = sum(r[1] for r in results[True]) / max(1e-9, sum(r[1] for r in results[False]))
        print('%-12s CPU moving / still: %.2f' % (name, ratio))


if __name__ == '__main__':
    main()
