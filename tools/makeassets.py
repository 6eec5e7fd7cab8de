#!/usr/bin/python3
"""Writes the sample pictures 1.bmp .. 4.bmp: three 32x32 sprites (a ball,
a star, a rocket; colour 0 is transparent) and a 320x200 landscape, all
8-bit uncompressed with one shared 256-colour palette.

    /usr/bin/python3 tools/makeassets.py [DIR]    (default: assets/)
"""
import math
import os
import struct
import sys

# Palette ranges.
SKY, SKY_N = 1, 64          # deep blue at the top to pale at the horizon
SUN, SUN_N = 65, 16         # white core to orange rim
FAR, FAR_N = 81, 24         # distant hills, bluish green
NEAR, NEAR_N = 105, 32      # near hills, grass
CLOUD, CLOUD_N = 137, 8
BALL, BALL_N = 145, 24      # red ball shading
STAR, STAR_N = 169, 16      # gold star shading
HULL, HULL_N = 185, 16      # rocket hull, greys
FLAME, FLAME_N = 201, 12
WATER, WATER_N = 213, 24
OUTLINE = 255


def lerp(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def ramp(palette, start, count, a, b):
    for i in range(count):
        palette[start + i] = lerp(a, b, i / max(1, count - 1))


def make_palette():
    palette = [(0, 0, 0)] * 256
    ramp(palette, SKY, SKY_N, (24, 48, 140), (250, 200, 160))
    ramp(palette, SUN, SUN_N, (255, 255, 235), (255, 130, 30))
    ramp(palette, FAR, FAR_N, (70, 110, 130), (120, 150, 140))
    ramp(palette, NEAR, NEAR_N, (120, 190, 60), (20, 70, 25))
    ramp(palette, CLOUD, CLOUD_N, (255, 255, 255), (190, 190, 215))
    ramp(palette, BALL, BALL_N, (255, 210, 200), (90, 0, 10))
    ramp(palette, STAR, STAR_N, (255, 250, 190), (170, 100, 0))
    ramp(palette, HULL, HULL_N, (250, 250, 255), (60, 65, 80))
    ramp(palette, FLAME, FLAME_N, (255, 255, 120), (220, 40, 0))
    ramp(palette, WATER, WATER_N, (90, 150, 210), (10, 40, 90))
    palette[OUTLINE] = (16, 16, 24)
    return palette


def clamp_index(start, count, t):
    return start + max(0, min(count - 1, int(t * count)))


def write_bmp(path, width, height, pixels, palette):
    row = (width + 3) & ~3
    data = bytearray()
    for y in range(height - 1, -1, -1):  # bottom row first
        line = bytes(pixels[y * width:(y + 1) * width])
        data += line + bytes(row - width)
    offset = 14 + 40 + 1024
    header = struct.pack('<2sIHHI', b'BM', offset + len(data), 0, 0, offset)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 8, 0, len(data), 2835, 2835, 256, 0)
    table = b''.join(struct.pack('BBBB', b, g, r, 0) for r, g, b in palette)
    with open(path, 'wb') as f:
        f.write(header + info + table + data)


def landscape():
    w, h = 320, 200
    px = [0] * (w * h)
    horizon = 150
    sun_x, sun_y, sun_r = 240, 70, 22
    clouds = [(60, 40, 26, 7), (150, 28, 20, 5), (285, 110, 16, 4)]
    for y in range(h):
        for x in range(w):
            far = 118 + 14 * math.sin(x / 37.0) + 8 * math.sin(x / 13.0 + 1.3)
            near = 150 + 16 * math.sin(x / 53.0 + 2.0) + 5 * math.sin(x / 9.0)
            if y >= near:
                depth = (y - near) / max(1.0, h - near)
                stripe = ((x // 6 + y // 3) % 5 == 0) * 0.08
                c = clamp_index(NEAR, NEAR_N, depth * 0.9 + stripe)
            elif y >= far:
                c = clamp_index(FAR, FAR_N, (y - far) / 40.0)
            elif y >= horizon:
                ripple = 0.1 * math.sin(x / 5.0 + y)
                c = clamp_index(WATER, WATER_N, (y - horizon) / 50.0 + ripple)
            else:
                c = clamp_index(SKY, SKY_N, y / float(horizon))
                d = math.hypot(x - sun_x, y - sun_y)
                if d < sun_r:
                    c = clamp_index(SUN, SUN_N, d / sun_r)
                for cx, cy, rx, ry in clouds:
                    for k in range(3):
                        ox = cx + (k - 1) * rx * 0.7
                        oy = cy - (k == 1) * ry * 0.8
                        e = ((x - ox) / (rx * 0.6)) ** 2 + ((y - oy) / ry) ** 2
                        if e < 1.0:
                            c = clamp_index(CLOUD, CLOUD_N, (y - cy + ry) / (2.5 * ry))
            px[y * w + x] = c
    return w, h, px


def ball():
    px = [0] * (32 * 32)
    for y in range(32):
        for x in range(32):
            dx, dy = x - 15.5, y - 15.5
            d = math.hypot(dx, dy)
            if d < 13.5:
                light = math.hypot(x - 11, y - 10) / 22.0
                px[y * 32 + x] = clamp_index(BALL, BALL_N, light)
            elif d < 15:
                px[y * 32 + x] = OUTLINE
    return px


def star():
    px = [0] * (32 * 32)
    for y in range(32):
        for x in range(32):
            dx, dy = x - 15.5, y - 16.5
            r = math.hypot(dx, dy)
            a = math.atan2(dy, dx) + math.pi / 2
            # five points: the edge radius swings between inner and outer
            k = (a * 5 / (2 * math.pi)) % 1.0
            edge = 7 + 8.5 * abs(1 - 2 * k) ** 1.6
            if r < edge - 1.2:
                px[y * 32 + x] = clamp_index(STAR, STAR_N, r / 15.0 + 0.25 * (dx > 0))
            elif r < edge:
                px[y * 32 + x] = OUTLINE
    return px


def rocket():
    px = [0] * (32 * 32)
    for y in range(32):
        for x in range(32):
            dx = x - 15.5
            c = 0
            if y < 24:
                half = 6 * math.sqrt(max(0.0, y / 24.0)) if y < 12 else 6 - (y - 12) / 12.0
                if abs(dx) < half:
                    c = clamp_index(HULL, HULL_N, abs(dx + 2) / 7.0)
                    if 9 <= y <= 13 and math.hypot(dx, y - 11) < 2.6:
                        c = clamp_index(WATER, WATER_N, 0.2)
                elif abs(dx) < half + 1:
                    c = OUTLINE
            if 16 <= y < 26 and 5 <= abs(dx) < 5 + (y - 16) * 0.6:
                c = clamp_index(BALL, BALL_N, 0.6)
            if 24 <= y < 32 and abs(dx) < 3.5 - (y - 24) * 0.4:
                c = clamp_index(FLAME, FLAME_N, (y - 24) / 8.0)
            px[y * 32 + x] = c
    return px


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'assets')
    os.makedirs(out, exist_ok=True)
    palette = make_palette()
    for name, pixels in (('1.bmp', ball()), ('2.bmp', star()), ('3.bmp', rocket())):
        write_bmp(os.path.join(out, name), 32, 32, pixels, palette)
    w, h, pixels = landscape()
    write_bmp(os.path.join(out, '4.bmp'), w, h, pixels, palette)


if __name__ == '__main__':
    main()
