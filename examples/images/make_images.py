#!/usr/bin/python3
"""Writes the example tour's input images into this folder, the same bytes on every run:

  photo.jpg    a photograph-like scene: sky, sun, hills, trees, grain (JPEG, 4:2:0)
  badge.png    a round badge on a transparent background, with soft edges (RGBA PNG)
  palette.bmp  a sixteen-colour pattern (8-bit indexed BMP)

Run it with Debian's Python, which has Pillow: /usr/bin/python3 examples/images/make_images.py
"""
import math
import os
import random

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))


def photo(width=320, height=240):
    rng = random.Random(1234)
    image = Image.new("RGB", (width, height))
    pixels = image.load()
    horizon = [int(height * 0.55 + 18 * math.sin(x / 37.0) + 9 * math.sin(x / 11.0 + 1.3)) for x in range(width)]
    sun_x, sun_y, sun_r = width * 0.72, height * 0.22, height * 0.09
    for y in range(height):
        for x in range(width):
            if y < horizon[x]:
                t = y / horizon[x]
                r, g, b = 70 + 120 * t, 130 + 90 * t, 230 - 40 * t
                d = math.hypot(x - sun_x, y - sun_y)
                if d < sun_r:
                    r, g, b = 255, 236, 160
                elif d < sun_r * 2.5:
                    glow = 1 - (d - sun_r) / (sun_r * 1.5)
                    r, g, b = r + (255 - r) * glow * 0.6, g + (230 - g) * glow * 0.5, b + (170 - b) * glow * 0.3
            else:
                t = (y - horizon[x]) / (height - horizon[x] + 1)
                stripe = 0.5 + 0.5 * math.sin(x / 7.0 + y / 3.0)
                r, g, b = 40 + 60 * t + 12 * stripe, 100 + 70 * t - 10 * stripe, 30 + 20 * t
            grain = rng.gauss(0, 6)
            pixels[x, y] = tuple(max(0, min(255, int(round(c + grain)))) for c in (r, g, b))
    draw = ImageDraw.Draw(image)
    for tree in range(9):
        x = 12 + tree * 35 + rng.randint(-6, 6)
        base = horizon[min(width - 1, x)] + 6
        size = rng.randint(16, 30)
        draw.rectangle([x - 2, base - size // 3, x + 2, base], fill=(70, 45, 25))
        draw.polygon([(x, base - size - size // 2), (x - size // 2, base - size // 3), (x + size // 2, base - size // 3)],
                     fill=(20 + rng.randint(0, 20), 80 + rng.randint(0, 40), 30))
    image.save(os.path.join(HERE, "photo.jpg"), quality=88, subsampling=2, optimize=False, progressive=False)


def badge(size=128):
    image = Image.new("RGBA", (size, size))
    pixels = image.load()
    centre = (size - 1) / 2.0
    for y in range(size):
        for x in range(size):
            d = math.hypot(x - centre, y - centre)
            alpha = max(0.0, min(1.0, (size * 0.45 - d) / 3.0))
            ring = abs(d - size * 0.33) < size * 0.05
            angle = math.atan2(y - centre, x - centre)
            if ring:
                colour = (250, 210, 60)
            else:
                colour = (int(128 + 100 * math.cos(angle)), int(60 + 40 * math.sin(angle * 3)), 200)
            pixels[x, y] = colour + (int(round(alpha * 255)),)
    image.save(os.path.join(HERE, "badge.png"), optimize=False, compress_level=9)


def palette(width=96, height=64):
    colours = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
               (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
               (255, 0, 255), (0, 255, 255), (255, 255, 255)]
    image = Image.new("P", (width, height))
    image.putpalette([c for colour in colours for c in colour])
    pixels = image.load()
    for y in range(height):
        for x in range(width):
            pixels[x, y] = ((x // 12) + 2 * (y // 16) + ((x * y) // 97)) % 16
    image.save(os.path.join(HERE, "palette.bmp"))


if __name__ == "__main__":
    photo()
    badge()
    palette()
