#!/usr/bin/python3
"""Prints one line per image file in a folder: name, size, and a checksum of its pixels as
Pillow decodes them (RGBA), so a test compares what the files show, not how they are encoded.
JPEG files are lossy, and their bytes are the encoder's choice: they get their size only.
"""
import hashlib
import os
import sys

from PIL import Image

folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    path = os.path.join(folder, name)
    try:
        with Image.open(path) as image:
            image.load()
            size = "%dx%d" % image.size
            if image.format == "JPEG":
                print(name, size, "JPEG")
                continue
            pixels = image.convert("RGBA").tobytes()
    except Exception as error:  # a file that does not decode is a finding, not a crash
        print(name, "does not decode:", type(error).__name__)
        continue
    print(name, size, hashlib.sha256(pixels).hexdigest()[:16])
