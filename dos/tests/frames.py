#!/usr/bin/python3
"""Checks a DOSBox screenshot of a program's frame against the frame that
the library's drawing rules give for the same pictures.

    frames.py ASSETS SHOT.png zk3dmath|spritedemo

DOSBox saves a mode 13h screen as a paletted PNG whose pixel values are the
bytes of video memory: those must match exactly; the palette must be the
pictures' palette as the DAC holds it (6 bits a component)."""
import struct
import sys

from PIL import Image


def load_bmp(path):
    data = open(path, "rb").read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    palette = [(data[54 + 4 * i + 2], data[54 + 4 * i + 1], data[54 + 4 * i]) for i in range(256)]
    stored = (width + 3) & ~3
    rows = [data[offset + r * stored:offset + r * stored + width] for r in range(height)]
    return width, height, palette, b"".join(reversed(rows))  # top row first


def scale(screen, rect, width, height, pixels):
    """VgaScaleBitmap's rule: 6-bit fixed point in 16-bit arithmetic."""
    left, top, right, bottom = rect
    columns, rows = (right - left) & 0xFFFF, (bottom - top) & 0xFFFF
    if columns == 0 or rows == 0:
        return
    kx, ky = ((width * 64) & 0xFFFF) // columns, ((height * 64) & 0xFFFF) // rows
    source_x, x = [], 0
    for _ in range(left, min(right, 320)):
        x = (x + kx) & 0xFFFF
        if x >> 6 >= width:
            break
        source_x.append(x >> 6)
    y = 0
    for row in range(top, min(bottom, 200)):
        y = (y + ky) & 0xFFFF
        if y >> 6 >= height:
            return
        for k, sx in enumerate(source_x):
            screen[row * 320 + left + k] = pixels[(((y >> 6) * width) + sx) & 0xFFFF]


def expected(assets, kind):
    w1, h1, palette, sprite = load_bmp(f"{assets}/1.bmp")
    if kind == "zk3dmath":
        # The pointer rests where the mouse driver's reset put it, the
        # screen's middle: (160, 100) in mode 13h's pixels.
        screen = bytearray([10]) * 64000
        scale(screen, (1, 1, 160, 100), w1, h1, sprite)
        return screen, palette
    # spritedemo before the mouse moves: the background, then sprite 1 at
    # (0, 0) with its zero bytes transparent.
    _, _, _, back = load_bmp(f"{assets}/4.bmp")
    screen = bytearray(back)
    for y in range(h1):
        for x in range(w1):
            value = sprite[y * w1 + x]
            if value:
                screen[y * 320 + x] = value
    return screen, palette


def main():
    assets, shot, kind = sys.argv[1:4]
    want, palette = expected(assets, kind)
    image = Image.open(shot)
    if image.mode != "P" or image.size != (320, 200):
        print(f"{shot}: a {image.mode} image of {image.size}, not a 320x200 paletted screen")
        return 1
    got = image.tobytes()
    wrong = [i for i in range(64000) if got[i] != want[i]]
    if wrong:
        i = wrong[0]
        print(f"{shot}: {len(wrong)} pixels differ, the first at ({i % 320}, {i // 320}): {got[i]}, wanted {want[i]}")
        return 1
    shown = image.getpalette()
    for i in range(256):
        for c in range(3):
            dac = palette[i][c] >> 2
            if abs(shown[3 * i + c] - (dac * 255 + 31) // 63) > 4:
                print(f"{shot}: palette entry {i} is {shown[3 * i:3 * i + 3]}, wanted the DAC's {palette[i]} >> 2")
                return 1
    print(f"{shot}: the {kind} frame, every pixel and palette entry")
    return 0


if __name__ == "__main__":
    sys.exit(main())
