#!/usr/bin/python3
"""Writes the whole-program benchmark's photographs into a folder, the same bytes on every run:

  photo01.jpg ... photoNN.jpg   photograph-like scenes (soft shapes, gradients and grain),
                                2000 x 1500, baseline JPEG at quality 90 with 4:2:0 chroma

  /usr/bin/python3 bench/programs/make_photos.py FOLDER [COUNT] [WIDTH HEIGHT]
"""
import os
import random
import sys

from PIL import Image, ImageDraw, ImageFilter


def grain(rng, size):
    # A tile of seeded noise, tiled over the image: as rough as film grain, cheap to make.
    tile = Image.frombytes("L", (256, 256), bytes(rng.randrange(256) for _ in range(256 * 256)))
    layer = Image.new("L", size)
    for y in range(0, size[1], 256):
        for x in range(0, size[0], 256):
            layer.paste(tile, (x, y))
    return layer


def photo(index, width, height):
    rng = random.Random(1000 + index)
    top = tuple(rng.randrange(40, 200) for _ in range(3))
    bottom = tuple(rng.randrange(20, 160) for _ in range(3))
    gradient = Image.linear_gradient("L").resize((width, height))
    image = Image.composite(Image.new("RGB", (width, height), bottom), Image.new("RGB", (width, height), top),
                            gradient)
    draw = ImageDraw.Draw(image)
    for _ in range(60):
        x, y = rng.randrange(-200, width), rng.randrange(-200, height)
        w, h = rng.randrange(40, 700), rng.randrange(40, 500)
        colour = tuple(rng.randrange(256) for _ in range(3))
        if rng.random() < 0.5:
            draw.ellipse([x, y, x + w, y + h], fill=colour)
        else:
            draw.polygon([(x, y), (x + w, y + rng.randrange(h)), (x + rng.randrange(w), y + h)], fill=colour)
    image = image.filter(ImageFilter.GaussianBlur(6))
    draw = ImageDraw.Draw(image)
    for _ in range(400):
        x, y = rng.randrange(width), rng.randrange(height)
        draw.line([x, y, x + rng.randrange(-60, 60), y + rng.randrange(-60, 60)],
                  fill=tuple(rng.randrange(256) for _ in range(3)), width=rng.randrange(1, 4))
    noise = grain(rng, (width, height))
    image = Image.blend(image, Image.merge("RGB", (noise, noise, noise)), 0.08)
    return image


def main():
    folder = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    width, height = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) > 4 else (2000, 1500)
    os.makedirs(folder, exist_ok=True)
    for index in range(1, count + 1):
        path = os.path.join(folder, "photo%02d.jpg" % index)
        photo(index, width, height).save(path, quality=90, subsampling=2, optimize=False, progressive=False)


if __name__ == "__main__":
    main()
