#!/usr/bin/python3
"""The DOS programs in a DOSBox window, checked against the Linux build.

    window.py DOSDIR ASSETS LINUXBUILD WORKDIR

The Linux build runs keys, zk3dmath, spritedemo and miniterm headless on
scripted input and captures their frames. DOSBox then runs the .COM
programs of DOSDIR under Xvfb, with keys from xdotool and COM1 a null
modem to a peer here, COM2 absent; its pictures (Ctrl+F5 screenshots, or
the window's pixels where Ctrl would show) must equal the Linux captures
pixel for pixel, colours compared as the DAC's 6 bits. The mouse reaches
the programs as relative motion (autolock=false): zk3dmath's picture must
follow it, and spritedemo, at DOSBox's default 3000 cycles, must move its
sprite one pixel a frame at 70 frames a second. PIANO.COM's sound,
captured by DOSBox, must hold the notes of the Linux build's WAV. Each step waits for the
picture it expects rather than for a fixed time; only the greeting's few
bytes are given a set while, and the motion its own. Prints one line per
check; exits 1 if any failed."""
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

from PIL import Image, ImageGrab

STEP_SECONDS = 30  # the longest any one picture may take to appear

failures = 0


def report(ok, text):
    global failures
    if ok:
        print(f"ok: {text}")
    else:
        print(f"FAIL: {text}", file=sys.stderr)
        failures += 1


# ---- the Linux build's frames ----

def linux_captures(build, assets, work, program, script, env_extra=None):
    """Runs PROGRAM headless on SCRIPT; returns {frame number: capture path}."""
    folder = os.path.join(work, "linux-" + program)
    os.makedirs(folder, exist_ok=True)
    for n in "1234":
        shutil.copy(os.path.join(assets, f"{n}.bmp"), folder)
    with open(os.path.join(folder, "input.script"), "w") as f:
        f.write(script)
    env = dict(os.environ, ZARNIK_DISPLAY="headless", ZARNIK_SCRIPT="input.script", ZARNIK_CAPTURE="cap")
    env.update(env_extra or {})
    args = [os.path.join(build, program)] + (["1"] if program == "miniterm" else [])
    run = subprocess.run(args, cwd=folder, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    if run.returncode != 0:
        raise RuntimeError(f"the Linux {program} ended with {run.returncode}: {run.stderr.decode(errors='replace')}")
    shots = {}
    for name in os.listdir(os.path.join(folder, "cap")):
        shots[int(name[6:12])] = os.path.join(folder, "cap", name)
    return shots


def frame_of(path):
    image = Image.open(path)
    image.load()
    return image


def rgb_difference(got, want):
    """None when the RGB picture GOT shows the paletted frame WANT, colours
    compared as the DAC's 6 bits."""
    if got.size != (320, 200):
        return f"the window shows {got.size}, not 320x200"
    palette = want.getpalette()
    a, b = got.convert("RGB").tobytes(), want.tobytes()
    wrong = [i for i in range(64000) if any(a[3 * i + c] >> 2 != palette[3 * b[i] + c] >> 2 for c in range(3))]
    if wrong:
        i = wrong[0]
        return (f"{len(wrong)} pixels differ, the first at ({i % 320}, {i // 320}): {tuple(a[3 * i:3 * i + 3])}, "
                f"wanted colour {b[i]} {tuple(palette[3 * b[i]:3 * b[i] + 3])}")
    return None


def difference(got, want):
    """None when the two paletted 320x200 frames are the same picture."""
    if got.mode != "P" or got.size != (320, 200):
        return f"a {got.mode} image of {got.size}, not a 320x200 paletted screen"
    a, b = got.tobytes(), want.tobytes()
    wrong = [i for i in range(64000) if a[i] != b[i]]
    if wrong:
        i = wrong[0]
        return f"{len(wrong)} pixels differ, the first at ({i % 320}, {i // 320}): {a[i]}, wanted {b[i]}"
    pa, pb = got.getpalette()[:768], want.getpalette()[:768]
    for i in range(768):
        if pa[i] >> 2 != pb[i] >> 2:
            return f"palette entry {i // 3} is {pa[i // 3 * 3:i // 3 * 3 + 3]}, wanted {pb[i // 3 * 3:i // 3 * 3 + 3]}"
    return None


# ---- the peer on COM1 ----

class Peer(threading.Thread):
    """Waits for "abc", answers with a greeting, keeps what arrives."""

    def __init__(self):
        super().__init__(daemon=True)
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(120)
        self.port = self.listener.getsockname()[1]
        self.received = b""
        self.answered = threading.Event()
        self.closed = threading.Event()

    def run(self):
        try:
            line, _ = self.listener.accept()
            line.settimeout(0.1)
            while True:
                try:
                    data = line.recv(256)
                    if not data:
                        break
                    self.received += data
                except socket.timeout:
                    pass
                if not self.answered.is_set() and b"abc" in self.received:
                    line.sendall(b"Hello, DOS\r\n")
                    self.answered.set()
        except OSError:
            pass
        self.closed.set()


# ---- DOSBox ----

class DosBox:
    def __init__(self, work, conf):
        self.display_file = os.path.join(work, "display")
        with open(self.display_file, "w") as f:
            # No autorepeat: a held key is one make code, as the Linux
            # build's scripted key-down gives.
            self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(f.fileno()), "-screen", "0", "1024x768x24",
                                          "-nolisten", "tcp", "-ardelay", "60000"], pass_fds=[f.fileno()],
                                         stderr=subprocess.DEVNULL)
        self.display = ":" + self.wait_for(lambda: open(self.display_file).read().strip(), 20, "Xvfb")
        self.env = dict(os.environ, DISPLAY=self.display, SDL_AUDIODRIVER="dummy")
        self.log = open(os.path.join(work, "dosbox.log"), "w")
        self.dosbox = subprocess.Popen(["dosbox", "-conf", conf], cwd=work, env=self.env, stdout=self.log,
                                       stderr=subprocess.STDOUT)
        found = subprocess.run(["xdotool", "search", "--sync", "--name", "DOSBox"], env=self.env,
                               capture_output=True, text=True, timeout=30)
        self.window = found.stdout.split()[0]
        self.xdotool("windowfocus", "--sync", self.window)
        self.captures = os.path.join(work, "cap")

    @staticmethod
    def wait_for(probe, seconds, what):
        deadline = time.time() + seconds
        while time.time() < deadline:
            value = probe()
            if value:
                return value
            time.sleep(0.05)
        raise RuntimeError(f"no {what} after {seconds} s")

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + list(args), env=self.env, check=True, timeout=30)

    def key(self, *names):
        self.xdotool("key", "--window", self.window, *names)

    def key_down(self, *names):
        self.xdotool("keydown", "--window", self.window, *names)

    def key_up(self, *names):
        self.xdotool("keyup", "--window", self.window, *names)

    def screenshot(self):
        """Takes one; returns (program name, path)."""
        before = set(os.listdir(self.captures))

        def new_file():
            fresh = sorted(set(os.listdir(self.captures)) - before)
            return fresh[0] if fresh else None
        # While DOSBox starts up, or between programs, the key can go
        # unheard: it is sent again until a file comes.
        for _ in range(10):
            self.key("ctrl+F5")
            try:
                name = self.wait_for(new_file, 1.5, "screenshot")
                break
            except RuntimeError:
                continue
        else:
            raise RuntimeError("DOSBox saved no screenshot for Ctrl+F5")
        path = os.path.join(self.captures, name)
        self.wait_for(lambda: os.path.getsize(path) > 0 and self.readable(path), 5, f"complete {name}")
        return name.rsplit("_", 1)[0], path

    @staticmethod
    def readable(path):
        try:
            Image.open(path).load()
            return True
        except Exception:
            return False

    def poll(self, check):
        """Calls CHECK every 0.2 s until it answers None (done) or the step's
        time is up; returns None, or CHECK's last answer: why not."""
        deadline = time.time() + STEP_SECONDS
        while True:
            why = check()
            if why is None or time.time() >= deadline:
                return why
            time.sleep(0.2)

    def program_frame(self, program):
        """A screenshot, as an image when PROGRAM is the one running."""
        name, path = self.screenshot()
        return frame_of(path) if name == program else None

    def wait_for_frame(self, program, want, what):
        """Screenshots until PROGRAM shows WANT; reports the check."""
        def check():
            image = self.program_frame(program)
            return difference(image, want) if image else "no screenshot of it"
        why = self.poll(check)
        report(why is None, f"{program.upper()}.COM {what}: "
                            f"{why or 'the Linux capture, every pixel and palette entry'}")
        return why is None

    def window_picture(self):
        shape = subprocess.run(["xdotool", "getwindowgeometry", "--shell", self.window], env=self.env,
                               capture_output=True, text=True, timeout=30).stdout
        g = dict(line.split("=", 1) for line in shape.split())
        x, y, w, h = (int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        return ImageGrab.grab(bbox=(x, y, x + w, y + h), xdisplay=self.display)

    def wait_for_window(self, program, want, what):
        """Like wait_for_frame, from the window's pixels: no key is pressed
        for them, so a program that shows its keys sees none but the test's."""
        why = self.poll(lambda: rgb_difference(self.window_picture(), want))
        report(why is None, f"{program.upper()}.COM {what}: {why or 'the Linux capture, every pixel'}")
        return why is None

    def wait_for_title(self, program, colour):
        """Screenshots until PROGRAM shows its text screen with COLOUR in
        the top row: a person types once the screen is there."""
        def check():
            image = self.program_frame(program)
            if image and image.size != (320, 200):
                if colour in image.tobytes()[:image.size[0] * (image.size[1] // 25)]:
                    return None
            return "its screen is not there"
        why = self.poll(check)
        if why:
            report(False, f"{program.upper()}.COM did not show its screen")
        return why is None

    def close(self):
        try:
            self.dosbox.wait(timeout=STEP_SECONDS)
        except subprocess.TimeoutExpired:
            report(False, "DOSBox did not end after the programs' last keys")
            self.dosbox.kill()
            self.dosbox.wait()
        self.xvfb.kill()
        self.xvfb.wait()
        self.log.close()


# MT.COM is MINITERM.COM under a name of its own, so that its screenshots
# are told apart from those of the run on COM1 after it.
AUTOEXEC = r"""keyb ru 866 > NUL
KEYS.COM
if errorlevel 1 mkdir KEYS.ERR
ZK3DMATH.COM
if errorlevel 1 mkdir ZK3DMATH.ERR
SPRITEDM.COM
if errorlevel 1 mkdir SPRITEDM.ERR
MT.COM 2
if errorlevel 1 mkdir MT.ERR
MINITERM.COM 1
if errorlevel 1 mkdir MINITERM.ERR
SCRDUMP.COM > SCREEN.TXT
exit
"""


def drawn_box(image, background):
    """The bounding box (left, top, right, bottom) of the pixels of a paletted
    320x200 IMAGE that differ from BACKGROUND (bytes, or one colour index)."""
    pixels = image.tobytes()
    if isinstance(background, int):
        background = bytes([background]) * len(pixels)
    xs, ys = [], []
    for i in range(len(pixels)):
        if pixels[i] != background[i]:
            xs.append(i % 320)
            ys.append(i // 320)
    return (min(xs), min(ys), max(xs), max(ys)) if xs else None


def steady_motion(box, dx, dy, seconds):
    """One xdotool process moving the pointer by (dx, dy) every 4 ms for
    SECONDS; returns how long the motion took."""
    steps = int(seconds / 0.004)
    args = []
    for _ in range(steps):
        args += ["mousemove_relative", "--", str(dx), str(dy), "sleep", "0.004"]
    start = time.time()
    box.xdotool(*args)
    return time.time() - start


def sprite_at_3000_cycles(work, drive, assets, at_rest):
    """SPRITEDM at DOSBox's default speed, 3000 cycles, in a window three
    times the size, which the pointer's 2 s of steady motion stays over: one
    pixel a frame at 70 frames a second moves the sprite about 140 pixels."""
    folder = os.path.join(work, "slow")
    os.makedirs(os.path.join(folder, "cap"), exist_ok=True)
    conf = os.path.join(folder, "run.conf")
    with open(conf, "w") as f:
        f.write(f"[sdl]\noutput=surface\nautolock=false\n[render]\nscaler=normal3x\naspect=false\n"
                f"[dosbox]\ncaptures={folder}/cap\n[cpu]\ncore=normal\ncycles=fixed 3000\n"
                f"[autoexec]\nmount c \"{drive}\"\nc:\nSPRITEDM.COM\nexit\n")
    box = DosBox(folder, conf)
    try:
        box.xdotool("mousemove", "--window", box.window, "20", "300")
        if box.wait_for_frame("spritedm", at_rest, "at rest, at 3000 cycles"):
            backdrop = Image.open(os.path.join(assets, "4.bmp")).tobytes()
            start = drawn_box(at_rest, backdrop)
            took = steady_motion(box, 1, 0, 2.0)
            image = box.program_frame("spritedm")
            end = drawn_box(image, backdrop) if image else None
            if start and end:
                moved, frames = end[0] - start[0], 70 * took
                report(0.9 * frames <= moved <= frames + 5,
                       f"SPRITEDM.COM at 3000 cycles: {took:.2f} s of motion moved the sprite {moved} pixels "
                       f"(70 frames a second make {frames:.0f})")
            else:
                report(False, f"SPRITEDM.COM: no sprite found before ({start}) or after ({end}) the motion")
        box.key("space")
    finally:
        box.close()


def text_rows(dump):
    """SCRDUMP's lines (a row's 80 cells as hex char, attribute pairs) as
    (text, attributes) rows."""
    rows = []
    for line in open(dump, "rb").read().decode("ascii").split():
        cells = bytes.fromhex(line)
        rows.append((cells[0::2].decode("cp866"), cells[1::2]))
    return rows


def tones(wav, work, name):
    """The tones of a WAV as tests/sound/measure.py finds them: (frequency,
    length in s) each, after the WAV is made mono (DOSBox's is stereo)."""
    mono = os.path.join(work, name + "-mono.wav")
    subprocess.run(["sox", wav, "-c", "1", "-b", "16", mono], check=True, timeout=60)
    measure = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "sound", "measure.py")
    out = subprocess.run(["/usr/bin/python3", measure, mono], check=True, capture_output=True, text=True,
                         timeout=60).stdout
    found = []
    for line in out.splitlines():
        words = line.split()
        if words and words[0] == "tone":
            start, end, frequency = (float(w) for w in words[1:4])
            found.append((frequency, end - start))
    return found


def piano_sound(work, drive, assets, build):
    """PIANO.COM in DOSBox, its sound captured (Ctrl+F6) while C4 and then
    C5 are held: the same notes at the same frequencies, within 1 %, as the
    Linux build's WAV of the same keys."""
    if not shutil.which("sox"):
        report(False, "PIANO.COM's sound: sox is not installed (Debian package sox)")
        return
    linux_captures(build, assets, work, "piano",
                   "frame 10 capture\nframe 20 key-down A\nframe 90 key-up A\nframe 120 key-down K\n"
                   "frame 190 key-up K\nframe 220 key Esc\n", {"ZARNIK_AUDIO": "wav:linux.wav"})
    linux = os.path.join(work, "linux-piano")  # where linux_captures ran it
    want = [f for f, length in tones(os.path.join(linux, "linux.wav"), linux, "linux") if length > 0.5]

    folder = os.path.join(work, "piano")
    os.makedirs(os.path.join(folder, "cap"), exist_ok=True)
    conf = os.path.join(folder, "run.conf")
    with open(conf, "w") as f:
        f.write(f"[sdl]\noutput=surface\n[dosbox]\ncaptures={folder}/cap\n[cpu]\ncore=normal\ncycles=fixed 10000\n"
                f"[autoexec]\nmount c \"{drive}\"\nc:\nPIANO.COM\nexit\n")
    box = DosBox(folder, conf)
    wav = None
    try:
        why = box.poll(lambda: None if box.screenshot()[0] == "piano" else "PIANO.COM is not running")
        if why:
            report(False, f"PIANO.COM's sound: {why}")
        else:
            before = set(os.listdir(box.captures))
            box.key("ctrl+F6")
            for key in ("a", "k"):
                time.sleep(0.5)
                box.key_down(key)
                time.sleep(1.0)
                box.key_up(key)
            time.sleep(0.5)
            box.key("ctrl+F6")
            fresh = [n for n in sorted(set(os.listdir(box.captures)) - before) if n.endswith(".wav")]
            wav = os.path.join(box.captures, fresh[0]) if fresh else None
        box.key("Escape")
    finally:
        box.close()
    if not wav:
        report(False, "PIANO.COM's sound: DOSBox wrote no WAV for Ctrl+F6")
        return
    got = [f for f, length in tones(wav, folder, "dosbox") if length > 0.5]
    same = len(got) == len(want) == 2 and all(abs(g - w) <= 0.01 * w for g, w in zip(got, want))
    report(same, "PIANO.COM's notes in DOSBox, C4 and C5 held: "
                 + ", ".join(f"{g:.2f} Hz" for g in got) + " against the Linux build's "
                 + ", ".join(f"{w:.2f} Hz" for w in want) + " (within 1 %)")


def main():
    dos, assets, build, work = (os.path.abspath(p) for p in sys.argv[1:5])
    os.makedirs(work, exist_ok=True)

    # The frames each DOS program must show, from the Linux build. Keys: at
    # rest, then with A pressed and let go and Up and Space held.
    keys = linux_captures(build, assets, work, "keys",
                          "frame 5 capture\nframe 10 key A\nframe 15 key-down Up\nframe 16 key-down Space\n"
                          "frame 25 capture\nframe 30 key-up Up\nframe 30 key-up Space\n"
                          "frame 35 key-down Esc\nframe 35 key-up Esc\n")  # a tap within one frame ends it
    zk3dmath = linux_captures(build, assets, work, "zk3dmath", "frame 30 capture\nframe 31 key Space\n")
    spritedemo = linux_captures(build, assets, work, "spritedemo", "frame 30 capture\nframe 31 key Space\n")
    miniterm = linux_captures(build, assets, work, "miniterm", "frame 10 capture\nframe 11 key Esc\n",
                              {"ZARNIK_COM1": "none"})
    title = open(miniterm[10], encoding="utf-8").read().split("\n")[0]

    drive = os.path.join(work, "dos")
    os.makedirs(drive, exist_ok=True)
    for name in ("KEYS", "ZK3DMATH", "SPRITEDM", "MINITERM", "SCRDUMP"):
        shutil.copy(os.path.join(dos, name + ".COM"), drive)
    shutil.copy(os.path.join(dos, "MINITERM.COM"), os.path.join(drive, "MT.COM"))
    for n in "1234":
        shutil.copy(os.path.join(assets, f"{n}.bmp"), os.path.join(drive, f"{n}.BMP"))
    peer = Peer()
    peer.start()
    conf = os.path.join(work, "run.conf")
    with open(conf, "w") as f:
        f.write(f"[sdl]\noutput=surface\nautolock=false\n[render]\nscaler=none\naspect=false\n[dosbox]\ncaptures={work}/cap\n[cpu]\ncore=normal\ncycles=max\n"
                f"[serial]\nserial1=nullmodem server:127.0.0.1 port:{peer.port} transparent:1 txdelay:0\n"
                f"serial2=disabled\n"
                f"[autoexec]\nmount c \"{drive}\"\nc:\n{AUTOEXEC}")

    os.makedirs(os.path.join(work, "cap"), exist_ok=True)  # DOSBox saves no screenshot without it
    box = DosBox(work, conf)
    try:
        # The pointer over the window from the start: with autolock=false
        # DOSBox passes its motion to every program's mouse driver.
        box.xdotool("mousemove", "--window", box.window, "100", "100")
        if box.wait_for_window("keys", frame_of(keys[5]), "at rest"):
            box.key("a")
            box.key_down("Up")
            box.key_down("space")
            box.wait_for_window("keys", frame_of(keys[25]), "with A typed, Up and Space held")
            box.key_up("Up", "space")
        # A tap: press and release in one xdotool command, within a frame.
        box.xdotool("keydown", "--window", box.window, "--delay", "0", "Escape",
                    "keyup", "--window", box.window, "--delay", "0", "Escape")
        if box.wait_for_frame("zk3dmath", frame_of(zk3dmath[30]), "at rest"):
            # The picture is drawn from (1, 1) to the pointer, which DOSBox
            # puts where the X pointer is over its window (autolock=false).
            # The last stop is the first one: spritedemo's motion counts,
            # which no mode set clears, then start at 0.
            background = frame_of(zk3dmath[30]).tobytes()[-1]
            for x, y in ((250, 180), (60, 40), (100, 100)):
                box.xdotool("mousemove", "--window", box.window, str(x), str(y))

                def reached():
                    image = box.program_frame("zk3dmath")
                    spans = drawn_box(image, background) if image else None
                    if spans and all(abs(a - b) <= 1 for a, b in zip(spans, (1, 1, x - 1, y - 1))):
                        return None
                    return f"the picture spans {spans}"
                why = box.poll(reached)
                report(why is None, f"ZK3DMATH.COM follows the pointer to ({x}, {y}): "
                                    f"{why or 'the picture spans (1, 1) to it'}")
            box.key("space")
        if box.wait_for_frame("spritedm", frame_of(spritedemo[30]), "at rest"):
            box.key("space")
        # MINITERM on COM2, which the BIOS does not list: typed keys are
        # dropped and Esc ends it (before, the first key hung it for good).
        if box.wait_for_title("mt", 10):
            box.xdotool("key", "--window", box.window, "--delay", "100", "a", "b", "Escape")
        if box.wait_for_title("miniterm", 10):
            box.xdotool("key", "--window", box.window, "--delay", "100", "a", "b", "c")
            if not peer.answered.wait(STEP_SECONDS):
                report(False, f"MINITERM.COM: the peer got {peer.received!r}, no abc")
            time.sleep(1)  # the greeting's 12 bytes take 14 ms at 9600 baud
            box.key("Escape")
    finally:
        box.close()
    peer.closed.wait(5)
    sprite_at_3000_cycles(work, drive, assets, frame_of(spritedemo[30]))
    shutil.copy(os.path.join(dos, "PIANO.COM"), drive)
    piano_sound(work, drive, assets, build)

    for program in ("KEYS", "ZK3DMATH", "SPRITEDM", "MT", "MINITERM"):
        if os.path.isdir(os.path.join(drive, program + ".ERR")):
            report(False, f"{program}.COM ended with a nonzero code")
    report(os.path.exists(os.path.join(drive, "SCREEN.TXT")),
           "MINITERM.COM 2 on an absent COM2 ended on Esc, and the programs after it ran")
    report(peer.received == b"abc\x1b", f"MINITERM.COM sent the typed abc and the final Esc down COM1 "
                                        f"(the peer got {peer.received!r})")
    dump = os.path.join(drive, "SCREEN.TXT")
    rows = text_rows(dump) if os.path.exists(dump) else []
    if len(rows) == 25:
        report(rows[0][0] == title and set(rows[0][1]) == {10},
               f"MINITERM.COM's title bar: {rows[0][0].strip()!r}, as the Linux build's, in colour 10")
        greeting = "Hello, DOS"
        report(rows[1][0].startswith(greeting) and set(rows[1][1][:len(greeting)]) == {15},
               f"MINITERM.COM put the greeting on row 2 through its IRQ 4 handler: {rows[1][0].rstrip(chr(0) + ' ')!r}")
    else:
        report(False, "SCRDUMP.COM left no 25 rows of the text screen")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
