#!/usr/bin/python3
"""The web build in headless Chromium, driven through the DevTools protocol.

    web_test.py WEB_BUILD LINUX_BUILD

- scripted pages: each capture of spritedemo and zk3dmath run with ?script=
  equals the Linux headless capture of the same script, pixel for pixel
  and palette included, and the runs end with the same status;
- live input: keys and mouse from Input.dispatch* events reach the
  programs (the keys example against Linux captures of the same keys,
  spritedemo's sprite pushed, changed by a button and ended by a key);
- pictures of the user's own: a dropped or chosen picture of the wrong
  size gives spritedemo's refusal on the page, one of the right size is
  used when the program starts again;
- the page's sound: a scripted page's samples (zarnik.sound()) equal the
  Linux headless WAV of the same script, sample for sample;
- miniterm's COM1 over a WebSocket (web/serve.py's bridge) exchanges bytes
  with a TCP peer on 127.0.0.1; a peer far faster than the line meets a
  bounded backlog, the drop said, and the page stays responsive;
- the page's layout: at every window size the canvas fits the room the
  header, controls and messages leave, at 4:3 and a whole scale where it
  can, with no scrollbars; it follows the controls and messages as they
  grow;
- the run-again button starts an ended program afresh with the same
  pictures and settings;
- each page's download, the shared sample pictures in the browser's cache
  from another page, stays under 250 KB;
- Save input: a live page's keys and mouse, downloaded as an input script
  and played back headless on Linux, give the frames the page showed at
  the same retraces, pixel for pixel;
- Record: the page's picture and sound as a WebM download that ffprobe
  reads, a VP8/VP9 and an Opus stream as long as the recording, the note
  played in its sound; a browser without MediaRecorder gets the button
  disabled, saying why.
"""

import base64
import glob
import math
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty
import unittest
import urllib.parse
import wave

sys.path.insert(0, os.path.dirname(__file__))
import cdp  # noqa: E402

from PIL import Image  # noqa: E402

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WEB = LINUX = None

ZK3DMATH_SCRIPT = """frame 10 mouse-pos 639 199
frame 12 capture
frame 20 mouse-pos 200 60
frame 22 capture
frame 25 mouse-pos 0 0
frame 26 capture
frame 30 key Esc
"""
KEYS_SCRIPT = """frame 5 key-down Up
frame 8 capture
frame 9 key-up Up
frame 12 capture
frame 13 key-down KpEnter
frame 16 capture
frame 17 key-up KpEnter
frame 20 capture
frame 21 key Esc
"""
# Window sizes for the layout, small to large, landscape and portrait.
WINDOW_SIZES = [(320, 240), (360, 640), (480, 320), (640, 480), (768, 1024), (800, 600), (1024, 768), (1280, 720),
                (1280, 1000), (1366, 768), (1080, 1920), (1920, 1080), (2560, 1440), (3840, 2160)]
# A page's download, its shared pictures kept by the browser from another page.
PAGE_BUDGET = 250 * 1024
# The browser's key events for the machine's keys the tests press.
KEYS = {"Up": ("ArrowUp", "ArrowUp", 38), "KpEnter": ("NumpadEnter", "Enter", 13), "Esc": ("Escape", "Escape", 27),
        "Space": ("Space", " ", 32), "A": ("KeyA", "a", 65), "H": ("KeyH", "h", 72), "I": ("KeyI", "i", 73),
        # A Russian layout's letters: the key's code, the layout's character.
        "ь": ("KeyM", "ь", 77), "и": ("KeyB", "и", 66)}


def data_url(text):
    return "data:text/plain," + urllib.parse.quote(text)


def bmp(width, height, colour=7):
    """An 8-bit uncompressed BMP filled with one colour."""
    stride = (width + 3) & ~3
    pixels = bytes([colour] * width + [0] * (stride - width)) * height
    palette = b"".join(bytes([i, i, i, 0]) for i in range(256))
    offset = 14 + 40 + len(palette)
    header = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(pixels), 2835, 2835, 256, 0)
    return header + info + palette + pixels


def linux_captures(program, script, arguments=()):
    """Runs the Linux build headless with the script; its captures as
    {frame: (pixels, palette)} and its exit status."""
    folder = tempfile.mkdtemp(prefix="zarnik-web-linux-")
    script_file = os.path.join(folder, "input.script")
    with open(script_file, "w") as out:
        out.write(script)
    environment = dict(os.environ, ZARNIK_DISPLAY="headless", ZARNIK_SCRIPT=script_file, ZARNIK_CAPTURE=folder)
    run = subprocess.run([os.path.join(LINUX, program)] + list(arguments), cwd=os.path.join(TOP, "assets"),
                         env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    captures = {}
    for name in os.listdir(folder):
        if name.startswith("frame-") and name.endswith(".png"):
            image = Image.open(os.path.join(folder, name))
            assert image.mode == "P", name
            captures[int(name[6:12])] = (bytes(image.getdata()), bytes(image.getpalette()[:768]))
    return captures, run.returncode


def linux_sound(program, script, arguments=()):
    """Runs the Linux build headless with the script and ZARNIK_AUDIO=wav:;
    the WAV's samples as bytes (16-bit little-endian) and the exit status."""
    folder = tempfile.mkdtemp(prefix="zarnik-web-sound-")
    script_file = os.path.join(folder, "input.script")
    sound_file = os.path.join(folder, "sound.wav")
    with open(script_file, "w") as out:
        out.write(script)
    environment = dict(os.environ, ZARNIK_DISPLAY="headless", ZARNIK_SCRIPT=script_file,
                       ZARNIK_AUDIO="wav:" + sound_file)
    run = subprocess.run([os.path.join(LINUX, program)] + list(arguments), cwd=folder, env=environment,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    with wave.open(sound_file) as sound:
        assert (sound.getframerate(), sound.getnchannels(), sound.getsampwidth()) == (48000, 1, 2)
        return sound.readframes(sound.getnframes()), run.returncode


def dac_to_palette(dac):
    return bytes(((v << 2) | (v >> 4)) for v in dac)


def as_bytes(page, expression):
    """A Uint8Array of the page, as bytes (passed as base64)."""
    encoded = page.evaluate("(() => { const a = %s; let s = ''; for (let i = 0; i < a.length; i += 8192) "
                            "s += String.fromCharCode.apply(null, a.subarray(i, i + 8192)); return btoa(s); })()"
                            % expression)
    return base64.b64decode(encoded)


def page_captures(page):
    frames = page.evaluate("Object.keys(zarnik.captures).map(Number)")
    captures = {}
    for frame in frames:
        mode = page.evaluate("zarnik.captures[%d].mode" % frame)
        pixels = as_bytes(page, "zarnik.captures[%d].pixels" % frame)
        dac = as_bytes(page, "zarnik.captures[%d].dac" % frame)
        captures[frame] = (mode, pixels, dac)
    return captures


def live_frame(page):
    return (page.evaluate("zarnik.frame().mode"), as_bytes(page, "zarnik.frame().pixels"),
            as_bytes(page, "zarnik.frame().dac"))


def shown_frame(page):
    """The page's frame now and the retrace it is of, read at one moment:
    (retrace, mode, pixels, dac)."""
    retrace, mode, pixels, dac = page.evaluate(
        "(() => { const f = zarnik.frame(); const b = (a) => { let s = ''; for (let i = 0; i < a.length; i += 8192) "
        "s += String.fromCharCode.apply(null, a.subarray(i, i + 8192)); return btoa(s); }; "
        "return [f.retrace, f.mode, b(f.pixels), b(f.dac)]; })()")
    return retrace, mode, base64.b64decode(pixels), base64.b64decode(dac)


def tone_strength(samples, hz, rate=48000):
    """The amplitude of one frequency in 16-bit samples (a single-bin DFT)."""
    step = 2 * math.pi * hz / rate
    re = sum(v * math.cos(step * k) for k, v in enumerate(samples))
    im = sum(v * math.sin(step * k) for k, v in enumerate(samples))
    return 2 * math.hypot(re, im) / len(samples)


def tcp_line():
    """A TCP listener on 127.0.0.1 for a peer, and the tcp: line to it."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(20)
    return listener, "tcp:127.0.0.1:%d" % listener.getsockname()[1]


def page_text(page):
    return page.evaluate("document.getElementById('messages').textContent")


class WebTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = cdp.Server(WEB)
        cls.browser = cdp.Browser()
        cls.page = cls.browser.page()
        # The pages' downloads (Record, Save input) land here.
        cls.downloads = tempfile.mkdtemp(prefix="zarnik-web-downloads-")
        cls.page.send("Browser.setDownloadBehavior", behavior="allow", downloadPath=cls.downloads)

    @classmethod
    def tearDownClass(cls):
        cls.page.close()
        cls.browser.close()
        cls.server.close()
        shutil.rmtree(cls.downloads, ignore_errors=True)

    def open(self, path, ready=True):
        self.page.open(self.server.address + path, ready=ready)

    def assertSameCaptures(self, program, script):
        expected, status = linux_captures(program, script)
        self.assertTrue(expected, "the Linux run captured nothing")
        self.open("%s/?script=%s" % (program, urllib.parse.quote(data_url(script), safe="")))
        self.assertEqual(self.page.evaluate("zarnik.ended"), status, page_text(self.page))
        got = page_captures(self.page)
        self.assertEqual(sorted(got), sorted(expected))
        for frame, (pixels, palette) in sorted(expected.items()):
            mode, page_pixels, dac = got[frame]
            self.assertEqual(mode, 0x13, "frame %d" % frame)
            self.assertEqual(dac_to_palette(dac), palette, "palette of frame %d" % frame)
            differing = sum(1 for a, b in zip(pixels, page_pixels) if a != b)
            self.assertEqual(differing, 0, "frame %d: %d pixels differ" % (frame, differing))

    def test_scripted_pages_equal_the_linux_captures(self):
        with open(os.path.join(TOP, "assets", "demo.script")) as script:
            demo = script.read()
        for program, script in (("spritedemo", demo), ("zk3dmath", ZK3DMATH_SCRIPT), ("keys", KEYS_SCRIPT)):
            with self.subTest(program=program):
                self.assertSameCaptures(program, script)

    def test_the_pages_sound_equals_the_headless_wav(self):
        script = "frame 3 key A\n"
        arguments = "0 50 440 300 0 40 880 200 3000 150"
        expected, status = linux_sound(os.path.join("tests", "programs", "test_tune"), script, arguments.split())
        self.assertGreater(len(expected), 48000, "the Linux run made no sound")
        self.open("tune/?script=%s&args=%s" % (urllib.parse.quote(data_url(script), safe=""),
                                                  urllib.parse.quote(arguments)))
        self.assertEqual(self.page.evaluate("zarnik.ended"), status, page_text(self.page))
        got = as_bytes(self.page, "new Uint8Array(zarnik.sound().buffer)")
        self.assertEqual(len(got), len(expected))
        differing = sum(1 for i in range(0, len(got), 2) if got[i:i + 2] != expected[i:i + 2])
        self.assertEqual(differing, 0, "%d of %d samples differ" % (differing, len(got) // 2))

    def test_a_bad_script_is_refused_on_the_page(self):
        self.open("spritedemo/?script=%s" % urllib.parse.quote(data_url("frame 1 jump\n"), safe=""))
        self.assertEqual(self.page.evaluate("zarnik.ended"), 2)
        self.assertIn("script:1: unknown event 'jump'", page_text(self.page))

    def test_live_keys_equal_the_scripted_ones(self):
        # The keys example shows the held game keys and the last GetKey
        # codes: a live grey key (0xE0 prefix) and its release must leave
        # the picture the Linux build shows for the same keys.
        expected, _ = linux_captures("keys", KEYS_SCRIPT)
        order = [frame for frame in sorted(expected)]
        self.open("keys/")
        # The program takes the keyboard a little after its mode set.
        self.page.wait_for("zarnik.frame().mode === 0x13 && zarnik.frame().retrace > 5")
        steps = [("Up", True), ("Up", False), ("KpEnter", True), ("KpEnter", False)]
        for (name, press), frame in zip(steps, order):
            code, key, windows = KEYS[name]
            self.page.key(code, key, press, windows)
            shown = self.page.evaluate("zarnik.frame().retrace")
            self.page.wait_for("zarnik.frame().retrace > %d + 3" % shown)
            mode, pixels, dac = live_frame(self.page)
            self.assertEqual(pixels, expected[frame][0], "after %s %s" % (name, "down" if press else "up"))
        self.page.tap(*KEYS["Esc"])
        self.assertEqual(self.page.evaluate("zarnik.ended"), 0)

    def test_the_canvas_shows_the_machines_screen(self):
        # Mode 13h: every canvas pixel is its frame buffer index through the
        # DAC, on a 320x200 canvas shown at 4:3 at a whole-number scale.
        self.open("spritedemo/")
        self.page.wait_for("zarnik.frame().mode === 0x13 && zarnik.framesShown > 10")
        shape = self.page.evaluate("""(() => { const c = document.getElementById('screen');
            return [c.width, c.height, parseFloat(c.style.width), parseFloat(c.style.height),
                    getComputedStyle(c).imageRendering]; })()""")
        width, height, shown_width, shown_height, rendering = shape
        self.assertEqual((width, height), (320, 200))
        self.assertEqual(shown_width * 3, shown_height * 4)
        self.assertEqual(shown_width % 320, 0)
        self.assertEqual(rendering, "pixelated")
        differing = self.page.evaluate("""(() => {
            const f = zarnik.frame(), c = document.getElementById('screen');
            const shown = c.getContext('2d').getImageData(0, 0, 320, 200).data;
            const v = (x) => (x << 2) | (x >> 4);
            let differing = 0;
            for (let i = 0; i < 64000; i++) {
                const p = f.pixels[i] * 3;
                if (shown[i * 4] !== v(f.dac[p]) || shown[i * 4 + 1] !== v(f.dac[p + 1]) ||
                    shown[i * 4 + 2] !== v(f.dac[p + 2])) differing++;
            }
            return differing; })()""")
        self.assertEqual(differing, 0, "canvas pixels that are not the frame's colours")
        self.page.tap(*KEYS["Space"])
        self.assertEqual(self.page.evaluate("zarnik.ended"), 0)
        # Text mode: miniterm's title bar, '▓' and text in colour 10 (light
        # green) on the first row; the rows below are the black background.
        self.open("miniterm/")
        self.page.wait_for("zarnik.frame().mode === 3 && zarnik.framesShown > 10")
        counts = self.page.evaluate("""(() => {
            const c = document.getElementById('screen');
            const rowHeight = Math.floor(c.height / 25);
            const count = (top, rows) => {
                const data = c.getContext('2d').getImageData(0, top, c.width, rows).data;
                let green = 0, other = 0;
                for (let i = 0; i < data.length; i += 4) {
                    if (data[i] === 85 && data[i + 1] === 255 && data[i + 2] === 85) green++;
                    else if (data[i] || data[i + 1] || data[i + 2]) other++;
                }
                return [green, other];
            };
            return [count(0, rowHeight), count(3 * rowHeight, 20 * rowHeight)]; })()""")
        (title_green, _), (below_green, below_other) = counts
        self.assertGreater(title_green, 0, "the title bar is drawn in light green")
        self.assertEqual((below_green, below_other), (0, 0), "the empty rows are black")
        self.page.tap(*KEYS["Esc"])
        self.assertEqual(self.page.evaluate("zarnik.ended"), 0)

    def eventually(self, measure, good, what, timeout=10):
        """Measures until the value is good; fails with the last value."""
        deadline = time.monotonic() + timeout
        while True:
            value = measure()
            if good(value):
                return value
            if time.monotonic() > deadline:
                self.fail("%s: still %r after %g s" % (what, value, timeout))
            time.sleep(0.05)

    def sprite_centre(self, pixels, background):
        xs = ys = count = 0
        for i, (a, b) in enumerate(zip(pixels, background)):
            if a != b:
                xs += i % 320
                ys += i // 320
                count += 1
        self.assertGreater(count, 0, "no sprite on the screen")
        return xs / count, ys / count, count, set(a for a, b in zip(pixels, background) if a != b)

    def test_live_mouse_pushes_the_sprite_and_a_key_ends_it(self):
        background = bytes(Image.open(os.path.join(TOP, "assets", "4.bmp")).getdata())
        ball = set(Image.open(os.path.join(TOP, "assets", "1.bmp")).getdata()) - {0}
        star = set(Image.open(os.path.join(TOP, "assets", "2.bmp")).getdata()) - {0}
        self.open("spritedemo/")
        self.page.wait_for("zarnik.frame().mode === 0x13 && zarnik.frame().retrace > 5")
        x0, y0, _, colours = self.sprite_centre(live_frame(self.page)[1], background)
        self.assertTrue(colours <= ball, "the ball is shown at first")
        # Over the canvas: a click takes the mouse (Pointer Lock where
        # granted); motion then pushes the sprite right and down.
        box = self.page.evaluate("(() => { const r = document.getElementById('screen').getBoundingClientRect(); "
                                 "return [r.left, r.top, r.width, r.height]; })()")
        x, y = box[0] + box[2] / 2, box[1] + box[3] / 2
        self.page.mouse("mouseMoved", x, y)
        self.page.mouse("mousePressed", x, y, "left", 1)
        self.page.mouse("mouseReleased", x, y, "left", 0)
        for step in range(40):
            self.page.mouse("mouseMoved", x + step * 3, y + step * 2)
            time.sleep(0.02)
        self.eventually(lambda: self.sprite_centre(live_frame(self.page)[1], background)[:2],
                        lambda centre: centre[0] > x0 + 5 and centre[1] > y0 + 5, "the sprite moved right and down")
        # The right button held gives the star.
        self.page.mouse("mousePressed", x + 120, y + 80, "right", 2)
        self.eventually(lambda: self.sprite_centre(live_frame(self.page)[1], background)[3],
                        lambda colours: colours <= star and colours & star, "the star while the right button is held")
        self.page.mouse("mouseReleased", x + 120, y + 80, "right", 0)
        self.page.tap(*KEYS["Space"])
        self.assertEqual(self.page.evaluate("zarnik.ended"), 0)
        self.assertIn("ended with status 0", self.page.evaluate("document.getElementById('status').textContent"))

    def give_picture(self, way, name, data, folder):
        if way == "drop":
            self.page.evaluate(
                "(() => { const bytes = Uint8Array.from(atob('%s'), c => c.charCodeAt(0)); "
                "const files = new DataTransfer(); files.items.add(new File([bytes], '%s')); "
                "document.getElementById('screen').dispatchEvent(new DragEvent('drop', "
                "{dataTransfer: files, bubbles: true, cancelable: true})); })()"
                % (base64.b64encode(data).decode(), name))
        else:
            path = os.path.join(folder, name)
            with open(path, "wb") as out:
                out.write(data)
            document = self.page.send("DOM.getDocument")
            node = self.page.send("DOM.querySelector", nodeId=document["root"]["nodeId"], selector="#pictures")
            self.page.send("DOM.setFileInputFiles", nodeId=node["nodeId"], files=[path])

    def test_pictures_of_the_users_own(self):
        cases = [
            # How the picture reaches the page, its name, its bytes, and what
            # follows: the program's refusal, the page's, or the picture used.
            ("drop", "2.bmp", bmp(16, 16), "program", "ОШИБКА: Размер 2.bmp не тот, что у 1.bmp"),
            # Other names take the pictures in order from 1.bmp: 2.bmp then differs.
            ("drop", "cat.bmp", bmp(16, 16), "program", "ОШИБКА: Размер 2.bmp не тот, что у 1.bmp"),
            ("file input", "4.bmp", bmp(330, 20), "program", "ОШИБКА: Чтение файла 4.bmp"),
            ("file input", "4.bmp", b"not a picture", "program", "ОШИБКА: Чтение файла 4.bmp"),
            ("drop", "1.bmp", bytes(1536 * 1024), "page", "1.bmp not used: larger than 1 MB"),
            # A sprite of the same size: the program starts again with it and
            # its palette (a grey ramp, entry i is i >> 2 in the DAC).
            ("drop", "1.bmp", bmp(32, 32, colour=200), "used", "1.bmp is your own now"),
        ]
        folder = tempfile.mkdtemp(prefix="zarnik-web-pictures-")
        for way, name, data, outcome, message in cases:
            with self.subTest(way=way, name=name, outcome=outcome):
                self.open("spritedemo/")
                self.page.wait_for("zarnik.frame().mode === 0x13 && zarnik.frame().retrace > 5")
                self.give_picture(way, name, data, folder)
                self.page.wait_for("document.getElementById('messages').textContent.includes(%r)" % message)
                if outcome == "program":
                    # A refusal fails the run.
                    self.assertEqual(self.page.evaluate("zarnik.ended"), 1)
                    self.assertIn("ended with status 1", self.page.evaluate(
                        "document.getElementById('status').textContent"))
                    continue
                if outcome == "used":
                    self.page.wait_for("zarnik.frame() && zarnik.frame().mode === 0x13 && "
                                       "zarnik.frame().dac[600] === 50 && zarnik.frame().retrace > 5")
                shown = self.page.evaluate("zarnik.frame().retrace")
                self.page.wait_for("zarnik.frame().retrace > %d + 5" % shown)
                self.assertIsNone(self.page.evaluate("zarnik.status"), "the program still runs")
                self.page.tap(*KEYS["Space"])
                self.assertEqual(self.page.evaluate("zarnik.ended"), 0)

    def layout(self):
        """Where the page's parts are once its layout has settled."""
        return self.page.evaluate("""new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => {
            const box = (id) => { const r = document.getElementById(id).getBoundingClientRect();
                                  return [r.left, r.top, r.right, r.bottom]; };
            const root = document.documentElement, body = document.body, room = document.querySelector('main');
            const canvas = document.getElementById('screen');
            done({viewport: [innerWidth, innerHeight], root: [root.clientWidth, root.clientHeight],
                  page: [root.scrollWidth, root.scrollHeight], body: [body.clientWidth, body.clientHeight],
                  content: [body.scrollWidth, body.scrollHeight], room: [room.clientWidth, room.clientHeight],
                  canvas: box('screen'), backing: [canvas.width, canvas.height], controls: box('controls'),
                  messages: box('messages')});
        })))""")

    def assertFits(self, layout, text_mode):
        width, height = layout["viewport"]
        self.assertEqual(layout["root"], [width, height], "no scrollbars take room")
        self.assertEqual(layout["page"], [width, height], "the page does not scroll")
        self.assertEqual(layout["content"], layout["body"], "nothing is cut off")
        left, top, right, bottom = layout["canvas"]
        self.assertTrue(0 <= left and 0 <= top and right <= width and bottom <= height,
                        "the canvas %r is inside the viewport" % layout["canvas"])
        self.assertLessEqual(bottom, layout["controls"][1], "the canvas is above the controls")
        self.assertLessEqual(layout["messages"][3], height, "the messages are in the viewport")
        shown_width, shown_height = right - left, bottom - top
        self.assertEqual(shown_width * 3, shown_height * 4, "4:3")
        room_width, room_height = layout["room"]
        fit = min(room_width / 320, room_height / 240)
        if fit >= 1:
            self.assertEqual(shown_width, 320 * int(fit), "the largest whole scale in %r" % layout["room"])
        else:
            self.assertGreater(shown_width + 4, min(room_width, room_height * 4 / 3), "as large as the room allows")
        if height >= 480 and width >= 480:
            self.assertGreaterEqual(fit, 1, "at this size 320x240 fits")
        if text_mode:
            self.assertEqual(layout["backing"], [round(shown_width), round(shown_height)],
                             "text is drawn at the shown size")

    def test_the_canvas_fits_every_window_size(self):
        try:
            for program, mode, end in (("spritedemo", 0x13, "Space"), ("miniterm", 3, "Esc")):
                self.open(program + "/")
                self.page.wait_for("zarnik.frame().mode === %d && zarnik.framesShown > 5" % mode)
                for width, height in WINDOW_SIZES:
                    with self.subTest(program=program, size="%dx%d" % (width, height)):
                        self.page.send("Emulation.setDeviceMetricsOverride", width=width, height=height,
                                       deviceScaleFactor=1, mobile=False)
                        self.assertFits(self.layout(), mode == 3)
                # The layout changes under the canvas: the messages grow.
                with self.subTest(program=program, size="1024x768, many messages"):
                    self.page.send("Emulation.setDeviceMetricsOverride", width=1024, height=768,
                                   deviceScaleFactor=1, mobile=False)
                    self.page.evaluate("document.getElementById('messages').textContent += "
                                       "'zarnik: a message\\n'.repeat(60)")
                    self.assertFits(self.layout(), mode == 3)
                self.page.tap(*KEYS[end])
                self.assertEqual(self.page.evaluate("zarnik.ended"), 0)
        finally:
            self.page.send("Emulation.clearDeviceMetricsOverride")

    def click(self, element):
        x, y = self.page.evaluate("(() => { const r = document.getElementById(%r).getBoundingClientRect(); "
                                  "return [r.left + r.width / 2, r.top + r.height / 2]; })()" % element)
        self.page.mouse("mouseMoved", x, y)
        self.page.mouse("mousePressed", x, y, "left", 1)
        self.page.mouse("mouseReleased", x, y, "left", 0)

    def run_again(self):
        """Clicks Run again, which only an ended run offers; the new run's status."""
        self.assertIsNotNone(self.page.evaluate("zarnik.status"))
        self.page.wait_for("!document.getElementById('again').disabled")
        self.click("again")
        self.page.evaluate("Promise.race([zarnik.ready, zarnik.ended])")
        status, disabled = self.page.evaluate("[zarnik.status, document.getElementById('again').disabled]")
        if status is None:
            self.assertTrue(disabled, "not while it runs")
        return status

    def test_run_again_starts_the_ended_program_afresh(self):
        running = "zarnik.frame() && zarnik.frame().mode === 0x13 && zarnik.frame().retrace > 5"
        with self.subTest(case="live keys, twice"):
            self.open("keys/")
            self.page.wait_for(running)
            self.assertTrue(self.page.evaluate("document.getElementById('again').disabled"), "not while it runs")
            for _ in range(3):
                self.page.tap(*KEYS["Esc"])
                self.assertEqual(self.page.evaluate("zarnik.ended"), 0)
                # The keys reach the new run: the button does not keep the focus.
                self.assertIsNone(self.run_again())
                self.page.wait_for(running)
            self.page.tap(*KEYS["Esc"])
            self.assertEqual(self.page.evaluate("zarnik.ended"), 0)
        with self.subTest(case="the same pictures"):
            # A grey ramp of the user's own as 1.bmp: its palette, entry
            # 200 is 50 in the DAC, comes back with the new run.
            self.open("spritedemo/")
            self.page.wait_for(running)
            self.give_picture("drop", "1.bmp", bmp(32, 32, colour=200), None)
            own = running + " && zarnik.frame().dac[600] === 50"
            self.page.wait_for(own)
            self.page.tap(*KEYS["Space"])
            self.assertEqual(self.page.evaluate("zarnik.ended"), 0)
            self.assertIsNone(self.run_again())
            self.page.wait_for(own)
            self.assertIn("1.bmp is your own now", page_text(self.page))
            self.page.tap(*KEYS["Space"])
            self.assertEqual(self.page.evaluate("zarnik.ended"), 0)
        with self.subTest(case="the same script"):
            self.open("zk3dmath/?script=%s" % urllib.parse.quote(data_url(ZK3DMATH_SCRIPT), safe=""))
            self.assertEqual(self.page.evaluate("zarnik.ended"), 0)
            first = page_captures(self.page)
            self.assertEqual(len(first), 3)
            self.run_again()
            self.assertEqual(self.page.evaluate("zarnik.ended"), 0)
            self.assertEqual(page_captures(self.page), first)
        with self.subTest(case="a script that cannot be read, again"):
            self.open("keys/?script=/no/such.script")
            self.assertEqual(self.page.evaluate("zarnik.ended"), 2)
            self.assertEqual(self.run_again(), 2)
            self.assertEqual(page_text(self.page).count("cannot read the input script"), 1)

    def test_each_page_downloads_under_250_kb(self):
        # The sample pictures are shared: after another page the browser has
        # them, and asks the server only whether they changed.
        self.page.events = []
        self.page.send("Network.enable")
        try:
            programs = ["spritedemo", "zk3dmath", "miniterm", "keys"]
            for before, program in zip(programs[-1:] + programs[:-1], programs):
                with self.subTest(program=program):
                    self.open(before + "/")
                    url = self.server.address + program + "/"
                    self.open(program + "/")
                    downloads = self.page.downloads(url)
                    pictures = {name: got for name, got in downloads.items() if "/assets/" in name}
                    self.assertEqual(len(pictures), 4, sorted(downloads))
                    for name, (status, size) in pictures.items():
                        self.assertLess(size, 1024, "%s came again (status %s)" % (name, status))
                    total = sum(size for _, size in downloads.values())
                    self.assertLess(total, PAGE_BUDGET, "%s downloads %.1f KB: %r" % (program, total / 1024, downloads))
        finally:
            self.page.send("Network.disable")
            self.page.events = []

    def downloaded(self, pattern, timeout=20):
        """The one file the page downloaded whose name matches, once whole."""
        deadline = time.monotonic() + timeout
        while True:
            names = [name for name in os.listdir(self.downloads) if re.fullmatch(pattern, name)]
            if len(names) == 1:
                return os.path.join(self.downloads, names[0])
            self.assertLess(len(names), 2, names)
            if time.monotonic() > deadline:
                self.fail("no download named %s: %r" % (pattern, os.listdir(self.downloads)))
            time.sleep(0.05)

    def stable_frame(self):
        """The page's frame once it has stayed the same for a few retraces:
        the picture of every retrace between, the first of them given."""
        retrace, mode, pixels, dac = shown_frame(self.page)
        while True:
            self.page.wait_for("zarnik.frame().retrace >= %d + 4" % retrace)
            later = shown_frame(self.page)
            if later[1:] == (mode, pixels, dac):
                return retrace, pixels, dac
            retrace, mode, pixels, dac = later

    def test_saved_input_replays_headless_to_the_frames_the_page_showed(self):
        def canvas_centre():
            return self.page.evaluate("(() => { const r = document.getElementById('screen').getBoundingClientRect(); "
                                      "return [r.left + r.width / 2, r.top + r.height / 2]; })()")

        def keys(*steps):
            return [lambda name=name, press=press: self.page.key(*KEYS[name][:2], press, KEYS[name][2])
                    for name, press in steps]

        def mouse_moves(dx, dy, count=20):
            def move():
                x, y = canvas_centre()
                for step in range(1, count + 1):
                    self.page.mouse("mouseMoved", x + dx * step / count, y + dy * step / count)
                    time.sleep(0.01)
            return move

        def take_mouse():
            x, y = canvas_centre()
            self.page.mouse("mouseMoved", x, y)
            self.page.mouse("mousePressed", x, y, "left", 1)
            self.page.mouse("mouseReleased", x, y, "left", 0)

        def right_button(press):
            return lambda: self.page.mouse("mousePressed" if press else "mouseReleased", *canvas_centre(), "right",
                                           2 if press else 0)

        cases = [
            # The program, what is done on its page (a frame is taken after
            # each step), the key that ends it.
            ("keys", keys(("Up", True), ("A", True), ("Up", False), ("KpEnter", True), ("A", False),
                          ("KpEnter", False)), "Esc"),
            ("spritedemo", [take_mouse, mouse_moves(90, 60), right_button(True), mouse_moves(-40, 25),
                            right_button(False), mouse_moves(-70, -50, 7)], "Space"),
        ]
        for program, steps, end in cases:
            with self.subTest(program=program):
                for name in os.listdir(self.downloads):
                    os.remove(os.path.join(self.downloads, name))
                self.open(program + "/")
                self.page.wait_for("zarnik.frame().mode === 0x13 && zarnik.frame().retrace > 5")
                shown = {}
                for step in steps:
                    step()
                    retrace, pixels, dac = self.stable_frame()
                    shown[retrace] = (pixels, dac)
                self.assertGreater(len(set(pixels for pixels, _ in shown.values())), 2, "the input changed the picture")
                # The mouse let go (Esc to the browser), then the button.
                self.page.evaluate("document.exitPointerLock()")
                self.click("save-input")
                with open(self.downloaded(re.escape(program) + r"-\d{6}\.script")) as saved:
                    script = saved.read()
                self.page.tap(*KEYS[end])
                self.assertEqual(self.page.evaluate("zarnik.ended"), 0)
                # The whole run's script goes on from what was saved.
                whole = self.page.evaluate("zarnik.inputScript()")
                self.assertTrue(whole.startswith(script[:script.rindex("# saved before retrace")]), whole)
                self.assertRegex(whole, r"\n# the live run ended before retrace \d+\n$")
                captures = "".join("frame %d capture\n" % retrace for retrace in sorted(shown))
                expected, _ = linux_captures(program, script + captures)
                self.assertEqual(sorted(expected), sorted(shown), script)
                for retrace, (pixels, dac) in sorted(shown.items()):
                    differing = sum(1 for a, b in zip(pixels, expected[retrace][0]) if a != b)
                    self.assertEqual(differing, 0, "retrace %d: %d pixels differ\n%s" % (retrace, differing, script))
                    self.assertEqual(dac_to_palette(dac), expected[retrace][1], "palette of retrace %d" % retrace)
        with self.subTest(case="a scripted page"):
            # Its input is its script: nothing to save.
            self.open("keys/?script=%s" % urllib.parse.quote(data_url(KEYS_SCRIPT), safe=""))
            self.assertEqual(self.page.evaluate("zarnik.ended"), 0)
            self.assertEqual(self.page.evaluate("[zarnik.inputScript(), document.getElementById('save-input').disabled]"),
                             [None, True])

    def test_record_gives_the_pages_picture_and_sound_as_webm(self):
        for name in glob.glob(os.path.join(self.downloads, "recording-*")):
            os.remove(name)
        self.open("piano/")
        self.page.wait_for("zarnik.frame().mode === 3 && zarnik.framesShown > 5")
        before = self.page.evaluate("zarnik.frame().retrace")
        self.click("record")
        after = self.page.evaluate("zarnik.frame().retrace")
        started = time.monotonic()
        self.assertEqual(self.page.evaluate("document.getElementById('record').textContent"), "Recording: stop")
        # H plays A4, 440 Hz, while it is held.
        self.page.key(*KEYS["H"][:2], True, KEYS["H"][2])
        time.sleep(1.0)
        self.page.key(*KEYS["H"][:2], False, KEYS["H"][2])
        time.sleep(0.5)
        self.click("record")
        length = time.monotonic() - started
        self.assertEqual(self.page.evaluate("document.getElementById('record').textContent"), "Record")
        video = self.downloaded(r"recording-\d{6}\.webm")
        self.assertTrue(before <= int(os.path.basename(video)[10:16]) <= after, video)
        self.page.tap(*KEYS["Esc"])
        self.assertEqual(self.page.evaluate("zarnik.ended"), 0)

        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of",
                                "csv=p=0", video], stdout=subprocess.PIPE, text=True, check=True)
        streams = sorted(tuple(line.split(",")) for line in probe.stdout.split())
        self.assertEqual(len(streams), 2, streams)
        self.assertIn(streams[0], [("opus", "audio")])
        self.assertIn(streams[1], [("vp8", "video"), ("vp9", "video")])
        frames = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-count_frames", "-show_entries",
                                 "stream=nb_read_frames", "-of", "csv=p=0", video], stdout=subprocess.PIPE, text=True,
                                check=True)
        self.assertGreaterEqual(int(frames.stdout.strip()), 2, "the key lit and let go are two pictures")
        sound = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-vn", "-ac", "1", "-ar", "48000", "-f", "s16le",
                                "-"], stdout=subprocess.PIPE, check=True).stdout
        samples = struct.unpack("<%dh" % (len(sound) // 2), sound)
        seconds = len(samples) / 48000
        self.assertTrue(0.8 < seconds < length + 0.5, "%.2f s of sound in a recording of %.2f s" % (seconds, length))
        # The note is in it: a tenth of a second where 440 Hz stands out.
        blocks = [samples[i:i + 4800] for i in range(0, len(samples) - 4800, 4800)]
        self.assertTrue(any(tone_strength(block, 440) > 10 * max(1, tone_strength(block, 1000)) and
                            tone_strength(block, 440) > 1000 for block in blocks), "no 440 Hz in the sound")

    def test_record_is_disabled_without_media_recorder(self):
        self.page.send("Page.enable")  # scripts for new documents run only with it
        added = self.page.send("Page.addScriptToEvaluateOnNewDocument", source="delete window.MediaRecorder")
        try:
            self.open("keys/")
            disabled, title = self.page.evaluate(
                "[document.getElementById('record').disabled, document.getElementById('record').title]")
            self.assertTrue(disabled)
            self.assertIn("MediaRecorder", title)
            self.page.tap(*KEYS["Esc"])
            self.assertEqual(self.page.evaluate("zarnik.ended"), 0)
        finally:
            self.page.send("Page.removeScriptToEvaluateOnNewDocument", identifier=added["identifier"])
            self.page.send("Page.disable")
            self.page.events = []

    def test_miniterm_exchanges_bytes_with_a_websocket_peer(self):
        for kind in ("tcp", "pty"):
            with self.subTest(line=kind):
                self.exchange_over(kind)

    def open_miniterm_on(self, server):
        """miniterm's page with COM1 on the server's bridge."""
        url = "ws://127.0.0.1:%d/com1" % server.port
        self.page.open(server.address + "miniterm/?com1=" + urllib.parse.quote(url, safe=""))

    def exchange_over(self, kind):
        """miniterm's COM1 through serve.py's bridge to a TCP peer or a pty."""
        folder = tempfile.mkdtemp(prefix="zarnik-web-line-")
        if kind == "tcp":
            listener, line = tcp_line()
            server = cdp.Server(WEB, line=line)
        else:
            link = os.path.join(folder, "com1")
            server = cdp.Server(WEB, line="pty:" + link)
        try:
            self.open_miniterm_on(server)
            if kind == "tcp":
                peer, _ = listener.accept()
                peer.settimeout(20)
                send, receive = peer.sendall, lambda: peer.recv(100)
            else:
                fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
                attributes = termios.tcgetattr(fd)
                tty.setraw(fd, termios.TCSANOW)
                send = lambda data: os.write(fd, data)  # noqa: E731
                receive = lambda: os.read(fd, 100)  # noqa: E731
            self.page.wait_for("document.getElementById('line').textContent.includes('connected')")
            # From the peer to the screen: ASCII and CP866 (0x8C 0xA8 is "Ми").
            send(b"peer says hi \x8c\xa8")
            self.page.wait_for("(() => { const f = zarnik.frame(); let s = ''; "
                               "for (let i = 0; i < 4000; i += 2) s += String.fromCharCode(f.pixels[i]); "
                               "return s.includes('peer says hi \\x8c\\xa8'); })()")
            # From the page's keys to the peer, Esc last; then miniterm ends.
            # The Russian letters go as CP866 (ь 0xEC, и 0xA8), not as the
            # Latin letters of their keys.
            for name in ("H", "I", "ь", "и", "Esc"):
                self.page.tap(*KEYS[name])
            received = b""
            while not received.endswith(b"\x1b"):
                chunk = receive()
                if not chunk:
                    break
                received += chunk
            self.assertEqual(received, b"hi\xec\xa8\x1b")
            self.assertEqual(self.page.evaluate("zarnik.ended"), 0)
            if kind == "tcp":
                peer.close()
            else:
                termios.tcsetattr(fd, termios.TCSANOW, attributes)
                os.close(fd)
        finally:
            server.close()
            if kind == "tcp":
                listener.close()

    def test_a_peer_faster_than_the_line_leaves_the_page_responsive(self):
        """A peer that sends far faster than the program's line takes (a file
        pasted into a 9600-baud line): the page holds a bounded backlog,
        says how much it dropped, and stays responsive."""
        listener, line = tcp_line()
        server = cdp.Server(WEB, line=line)
        try:
            self.open_miniterm_on(server)
            peer, _ = listener.accept()
            peer.settimeout(60)
            self.page.wait_for("document.getElementById('line').textContent.includes('connected')")
            peer.sendall(b"x" * (24 << 20))  # the bridge passes it on as fast as the page takes it
            self.page.wait_for("document.getElementById('line').textContent.includes('dropped')", timeout=30)
            start = time.monotonic()
            for _ in range(20):
                self.page.evaluate("1")
            self.assertLess(time.monotonic() - start, 2.0, "the page is slow to answer")
            self.assertLess(self.page.evaluate("performance.memory.usedJSHeapSize"), 64 << 20)
            self.page.tap(*KEYS["Esc"])
            self.assertEqual(self.page.evaluate("zarnik.ended"), 0)
            peer.close()
        finally:
            server.close()
            listener.close()


def main():
    global WEB, LINUX
    WEB, LINUX = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(WebTest)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
