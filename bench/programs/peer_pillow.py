#!/usr/bin/python3
"""The whole-program jobs as a Pillow user writes them, and the import loop.

  /usr/bin/python3 bench/programs/peer_pillow.py thumbnails|tif|png PHOTOS-FOLDER OUTPUT-FOLDER
  /usr/bin/python3 bench/programs/peer_pillow.py import PHOTO ROUNDS   (milliseconds of each round)
"""
import os
import sys
import time

from PIL import Image

WIDTH = 256


def import_loop(path, rounds):
    for _ in range(rounds):
        started = time.perf_counter()
        with Image.open(path) as image:
            image.load()
        print("%.3f" % ((time.perf_counter() - started) * 1000))


def main():
    if sys.argv[1] == "import":
        import_loop(sys.argv[2], int(sys.argv[3]))
        return
    job, photos, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    for name in sorted(os.listdir(photos)):
        if not name.endswith(".jpg"):
            continue
        stem = os.path.join(out, name[:-4])
        with Image.open(os.path.join(photos, name)) as image:
            if job == "thumbnails":
                image.thumbnail((WIDTH, image.height * WIDTH // image.width + 1))
                image.save(stem + ".png")
            elif job == "tif":
                image.save(stem + ".tif")
            else:
                image.save(stem + ".png")


if __name__ == "__main__":
    main()
