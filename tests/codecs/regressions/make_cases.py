#!/usr/bin/python3
"""Writes the crafted regression files beside this script: for every importer, headers that claim
sizes at and just beyond its limits (32767 per side, 512 MiB of 32-bit pixels) with little or no
pixel data after them. Their expected results are rows of cases.tsv."""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# (label, width, height): beyond a side, the other side, beyond the pixel ceiling by one row,
# and the largest side that is allowed.
SIZES = [
    ("width-32768", 32768, 1),
    ("height-32768", 1, 32768),
    ("over-ceiling", 16384, 8193),
    ("width-32767", 32767, 100),
]


def png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    # The file ends inside the image data: a deflate stream flushed but never finished, no IEND.
    compressor = zlib.compressobj()
    pixels = compressor.compress(b"\0" * (1 + 4 * min(width, 64))) + compressor.flush(zlib.Z_SYNC_FLUSH)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels)


def bmp(width, height):
    # File header and a 40-byte info header of a 24-bit bitmap, no pixels.
    return (b"BM" + struct.pack("<IHHI", 54, 0, 0, 54) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, 0, 2835, 2835, 0, 0))


def jpeg(width, height):
    def segment(marker, data):
        return b"\xff" + bytes([marker]) + struct.pack(">H", len(data) + 2) + data
    quantisation = b"\x00" + b"\x01" * 64
    frame = struct.pack(">BHHB", 8, height, width, 1) + b"\x01\x11\x00"  # one 8-bit gray component
    # The Huffman tables are left to the decoder's defaults; the file ends two bytes into the scan,
    # with no end marker.
    scan = b"\x01\x01\x00" + b"\x00\x3f\x00"
    return b"\xff\xd8" + segment(0xDB, quantisation) + segment(0xC0, frame) + segment(0xDA, scan) + b"\x00\x00"


def tiff(width, height):
    # Little-endian, one directory: an 8-bit gray image in one uncompressed strip of 8 bytes.
    entries = [
        (256, 4, 1, width),    # ImageWidth, LONG
        (257, 4, 1, height),   # ImageLength
        (258, 3, 1, 8),        # BitsPerSample, SHORT
        (259, 3, 1, 1),        # Compression: none
        (262, 3, 1, 1),        # Photometric: black is zero
        (273, 4, 1, 0),        # StripOffsets, set below
        (277, 3, 1, 1),        # SamplesPerPixel
        (278, 4, 1, height),   # RowsPerStrip
        (279, 4, 1, 8),        # StripByteCounts
    ]
    directory_at = 8
    pixels_at = directory_at + 2 + 12 * len(entries) + 4
    out = b"II*\x00" + struct.pack("<I", directory_at) + struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 273:
            value = pixels_at
        packed = struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, kind, count) + packed
    return out + struct.pack("<I", 0) + b"\x80" * 8


FORMATS = [("png", "png", png), ("bmp", "bmp", bmp), ("jpeg", "jpg", jpeg), ("tiff", "tif", tiff)]


def findings():
    """Files that once cost too much time or memory, or decoded wrongly, made small; built with the
    hostile-file generator's writers."""
    sys.path.insert(0, os.path.join(HERE, "..", "..", "reliability"))
    import hostile
    cut = hostile.small_files()["JPEG"]
    scan = cut.index(b"\xff\xda")
    yield "jpeg-progressive-420-coefficients-over-the-budget.jpg", hostile.jpeg(
        16384, 8192, [(-1, 0, 0, 0, 0)], subsampled=True)[:200]
    yield "jpeg-499-refinement-scans.jpg", hostile.jpeg(2048, 2048, hostile.refinements(499))
    yield "jpeg-entropy-data-cut-at-a-marker.jpg", cut[:scan + (len(cut) - scan) // 2] + b"\xff\xd9"
    yield "tiff-16x16-in-one-huge-tile.tif", hostile.tiff_tiled(16, 16, 16384, 8192, zlib.compress(b"\0" * 1000))
    yield "tiff-ycbcr-420-one-strip.tif", hostile.tiff_strip(
        62, 40, 6, 8, 3, zlib.compress(bytes(range(256)) * 15)[:4000],
        extra=[(530, 3, [2, 2]), (532, 5, [(0, 1), (255, 1), (128, 1), (255, 1), (128, 1), (255, 1)])])

if __name__ == "__main__":
    for name, extension, make in FORMATS:
        for label, width, height in SIZES:
            with open(os.path.join(HERE, "%s-%s.%s" % (name, label, extension)), "wb") as out:
                out.write(make(width, height))
    # A top-down bitmap stores its height negated.
    with open(os.path.join(HERE, "bmp-top-down-height-32768.bmp"), "wb") as out:
        out.write(bmp(1, -32768))
    for name, data in findings():
        with open(os.path.join(HERE, name), "wb") as out:
            out.write(data)
