#!/usr/bin/python3
"""Benchmarks of the web build (scripts/bench-web runs this):

- a spritedemo frame's work (bench/web/frame_work.cpp) in the page against
  the same source built natively, the two run interleaved in this run;
  and the page's own share of a frame, putting the picture on the canvas;
- each page's download before compression: page, scripts, WebAssembly and
  style, which every page fetches afresh, counted from the files and
  measured in Chromium after another page; the sample pictures, which the
  pages share and the browser keeps (web/serve.py lets it), are counted
  once, apart;
- frames shown per second by spritedemo's page in headless Chromium.

    web_bench.py WEB_BUILD NATIVE_FRAME_WORK
"""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "web"))
import cdp  # noqa: E402

ROUNDS = 5


def frame_ns(text):
    match = re.search(r"frame_work (\d+) ns", text)
    if not match:
        raise RuntimeError("no figure in: %r" % text)
    return int(match.group(1))


def page_bytes(web, program):
    files = [os.path.join(program, "index.html"), os.path.join(program, program + ".js"),
             os.path.join(program, program + ".wasm"), "zarnik.js", "zarnik.css"]
    return sum(os.path.getsize(os.path.join(web, name)) for name in files)


def shared_bytes(web):
    return sum(os.path.getsize(os.path.join(web, "assets", "%d.bmp" % n)) for n in range(1, 5))


def main():
    web, native = sys.argv[1], sys.argv[2]
    server = cdp.Server(web)
    browser = cdp.Browser()
    try:
        page = browser.page()
        natives, pages = [], []
        for _ in range(ROUNDS):
            natives.append(frame_ns(subprocess.run([native, "3", "2000"], stdout=subprocess.PIPE, text=True,
                                                   check=True).stdout))
            page.open(server.address + "framework/?args=3%202000", ready=False)
            page.evaluate("zarnik.ended", timeout=120)
            pages.append(frame_ns(page.evaluate("document.getElementById('messages').textContent")))
        native_best, page_best = min(natives), min(pages)
        print("spritedemo frame work: page %.3f ms, native %.3f ms, page/native %.2f (goal: page under 1 ms)"
              % (page_best / 1e6, native_best / 1e6, page_best / native_best))

        # The page's share: the 320x200 RGBA picture onto the canvas.
        page.open(server.address + "spritedemo/")
        page.wait_for("zarnik.frame().retrace > 10")
        put = page.evaluate("""(() => {
            const canvas = document.createElement('canvas'); canvas.width = 320; canvas.height = 200;
            document.body.appendChild(canvas);
            const context = canvas.getContext('2d', {alpha: false});
            const image = new ImageData(new Uint8ClampedArray(320 * 200 * 4).fill(128), 320, 200);
            const start = performance.now();
            for (let i = 0; i < 2000; i++) { image.data[i] = i & 255; context.putImageData(image, 0, 0); }
            context.getImageData(0, 0, 1, 1);
            return (performance.now() - start) / 2000; })()""")
        print("canvas present (putImageData of 320x200): %.3f ms a frame" % put)

        # Frames shown by a live spritedemo page over 5 s.
        page.open(server.address + "spritedemo/")
        page.wait_for("zarnik.frame().retrace > 10")
        start_frames = page.evaluate("[zarnik.framesShown, zarnik.frame().retrace, performance.now()]")
        time.sleep(5)
        end_frames = page.evaluate("[zarnik.framesShown, zarnik.frame().retrace, performance.now()]")
        seconds = (end_frames[2] - start_frames[2]) / 1000
        print("spritedemo live in headless Chromium: %.1f frames shown a second, %.1f retraces a second (goal 70)"
              % ((end_frames[0] - start_frames[0]) / seconds, (end_frames[1] - start_frames[1]) / seconds))
        page.tap("Space", " ", 32)
        page.evaluate("zarnik.ended")

        # Each page after another: the pictures are in the browser's cache.
        page.send("Network.enable")
        for program in ("spritedemo", "zk3dmath", "miniterm", "keys"):
            url = server.address + program + "/"
            page.events = []
            page.open(url)
            fetched = sum(size for _, size in page.downloads(url).values())
            print("page %-10s %6.1f KB before compression (goal: under 250 KB); in Chromium after another page "
                  "%.1f KB, headers included" % (program, page_bytes(web, program) / 1024, fetched / 1024))
        print("sample pictures shared by the pages: %.1f KB, downloaded by the first page only" % (shared_bytes(web) / 1024))
    finally:
        browser.close()
        server.close()


if __name__ == "__main__":
    main()
