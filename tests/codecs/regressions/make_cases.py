#!/usr/bin/python3
"""Writes the crafted regression files beside this script: for every importer, headers that claim
sizes at and just beyond its limits (32767 per side, 512 MiB of 32-bit pixels) with little or no
pixel data after them. Their expected results are rows of cases.tsv."""
import io
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image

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

# --- The second round's findings -------------------------------------------------------------
# Each builder takes `full`: False for the small file kept here, True for the size the finding was
# measured at (`make_cases.py --full FOLDER` writes those, for scripts/measure-findings).

def noise(width, height, seed=1):
    generator = random.Random(seed)
    return bytes(generator.getrandbits(8) for _ in range(width * height * 3))


def jpeg_noise(width, height, arithmetic=False):
    """Noise as a baseline JPEG of quality 90, Huffman-coded by Pillow or arithmetic-coded by
    libjpeg itself (Pillow cannot), through a small program built on the spot."""
    pixels = noise(width, height)
    if not arithmetic:
        out = io.BytesIO()
        Image.frombytes("RGB", (width, height), pixels).save(out, "JPEG", quality=90)
        return out.getvalue()
    program = r"""
#include <stdio.h>
#include <stdlib.h>
#include <jpeglib.h>
int main(int argc, char** argv) {
    int width = atoi(argv[1]), height = atoi(argv[2]);
    unsigned char* pixels = malloc((size_t)width * height * 3);
    if (fread(pixels, 3, (size_t)width * height, stdin) != (size_t)width * height) return 1;
    struct jpeg_compress_struct info;
    struct jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, stdout);
    info.image_width = width, info.image_height = height, info.input_components = 3, info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    info.arith_code = TRUE;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = pixels + (size_t)info.next_scanline * width * 3;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    return 0;
}
"""
    with tempfile.TemporaryDirectory() as folder:
        source, binary = os.path.join(folder, "arithmetic.c"), os.path.join(folder, "arithmetic")
        with open(source, "w") as out:
            out.write(program)
        subprocess.run(["cc", "-m32", "-O1", source, "-o", binary, "-ljpeg"], check=True)
        return subprocess.run([binary, str(width), str(height)], input=pixels, stdout=subprocess.PIPE,
                              check=True).stdout


def scan_of(data):
    """Where the entropy data of the file's last scan starts."""
    sos = data.rindex(b"\xff\xda")
    return sos + 2 + struct.unpack(">H", data[sos + 2:sos + 4])[0]


def jpeg_bad_huffman_code(full):
    """64 one bits halfway through the scan: whatever code they finish, the next is 16 ones or
    longer, and no Huffman code is."""
    data = jpeg_noise(*((256, 192) if full else (64, 48)))
    middle = (scan_of(data) + len(data)) // 2
    return data[:middle] + b"\xff\x00" * 8 + data[middle + 16:]


def tiff_jpeg_bad_huffman_code(full):
    """The same damage in the JPEG strip of a YCbCr TIFF."""
    hostile = import_hostile()
    width, height = (256, 192) if full else (64, 48)
    return hostile.tiff_strip(width, height, 6, 8, 3, jpeg_bad_huffman_code(full), compression=7,
                              extra=[(530, 3, [2, 2])])


def jpeg_arithmetic_cut(full):
    """Arithmetic-coded, cut halfway through its scan with an end marker appended."""
    data = jpeg_noise(*((256, 192) if full else (64, 48)), arithmetic=True)
    return data[:(scan_of(data) + len(data)) // 2] + b"\xff\xd9"


def png_palette_overflow(full):
    """A two-colour palette and indices up to 255."""
    hostile = import_hostile()
    header = struct.pack(">IIBBBBB", 16, 16, 8, 3, 0, 0, 0)
    rows = b"".join(b"\0" + bytes((x * 16 + y) % 256 for x in range(16)) for y in range(16))
    return (b"\x89PNG\r\n\x1a\n" + hostile.png_chunk(b"IHDR", header) +
            hostile.png_chunk(b"PLTE", b"\xff\x00\x00\x00\x00\xff") +
            hostile.png_chunk(b"IDAT", zlib.compress(rows)) + hostile.png_chunk(b"IEND", b""))


def tiff_short_colormap(full):
    """An 8-bit palette image whose ColorMap has 16 entries of the 256 it needs: libtiff drops the
    map and calls the image gray."""
    hostile = import_hostile()
    colour_map = [(i * 4096) for i in range(16)] * 3
    return hostile.tiff([(256, 4, 16), (257, 4, 16), (258, 3, 8), (259, 3, 1), (262, 3, 3), (273, 4, 0),
                         (277, 3, 1), (278, 4, 16), (279, 4, 256), (320, 3, colour_map)], bytes(range(256)))


def png_large_chunks(full):
    """A 256 x 256 image after 16 MB of a private ancillary chunk: the file is large, the image is
    not (measured only)."""
    hostile = import_hostile()
    header = struct.pack(">IIBBBBB", 256, 256, 8, 2, 0, 0, 0)
    private = b"".join(hostile.png_chunk(b"prVt", b"\x55" * (1 << 20)) for _ in range(16))
    return (b"\x89PNG\r\n\x1a\n" + hostile.png_chunk(b"IHDR", header) + private +
            hostile.png_chunk(b"IDAT", zlib.compress(b"\0" * (256 * (1 + 256 * 3)))) + hostile.png_chunk(b"IEND", b""))


def import_hostile():
    sys.path.insert(0, os.path.join(HERE, "..", "..", "reliability"))
    import hostile
    return hostile


# (file, format, why, builder); the kept ones have rows in cases.tsv.
ROUND_TWO = [
    ("tiff-jpeg-97-refinement-scans.tif", "TIFF", "finding 5: 97 refinement scans in a JPEG strip",
     lambda full: import_hostile().tiff_jpeg_refinements(8192 if full else 1024, 97)),
    ("tiff-jpeg-coefficients-over-the-budget.tif", "TIFF", "finding 5: a JPEG strip whose coefficients pass the budget",
     lambda full: import_hostile().tiff_jpeg_colour(11585, None if full else 400)),
    ("tiff-65535-samples.tif", "TIFF", "finding 6: 65535 samples a pixel", lambda full: import_hostile().tiff_many_samples()),
    ("png-zeros-after-the-image.png", "PNG", "finding 7: zeros after the image in its deflate stream",
     lambda full: import_hostile().png_zeros_after(64, 64, (4 << 30) if full else (16 << 20))),
    ("bmp-png-zeros-after-the-image.bmp", "BMP", "finding 7: the same inside a BMP",
     lambda full: import_hostile().bmp_embedding(
         import_hostile().png_zeros_after(64, 64, (4 << 30) if full else (16 << 20)), 64, 64)),
    ("png-interlaced-16-bit-zeros-after-the-image.png", "PNG", "finding 7: interlaced 16-bit RGB with zeros after it",
     lambda full: import_hostile().png_zeros_after(64, 64, (1 << 30) if full else (16 << 20), True, 16, 2)),
    ("bmp-rle8-runs-past-the-row.bmp", "BMP", "finding 8: RLE8 runs past the end of a one-pixel row",
     lambda full: import_hostile().bmp_rle_past_the_row((16 << 20) if full else (64 << 10))),
    ("jpeg-impossible-huffman-code.jpg", "JPEG", "finding 9: a Huffman code no table has", jpeg_bad_huffman_code),
    ("tiff-jpeg-impossible-huffman-code.tif", "TIFF", "finding 9: the same in a TIFF's JPEG strip",
     tiff_jpeg_bad_huffman_code),
    ("jpeg-arithmetic-cut-at-a-marker.jpg", "JPEG", "finding 9: arithmetic-coded, cut, an end marker appended",
     jpeg_arithmetic_cut),
    ("png-palette-index-beyond-the-palette.png", "PNG", "finding 9: palette indices beyond a two-entry palette",
     png_palette_overflow),
    ("tiff-palette-short-colormap.tif", "TIFF", "finding 9: a palette image with a short ColorMap", tiff_short_colormap),
    ("tiff-tiles-of-one-pixel.tif", "TIFF", "finding 10: 2048 x 2048 in tiles of one pixel",
     lambda full: import_hostile().tiff_one_pixel_tiles(2048, whole_tables=full)),
    ("png-16-mb-of-private-chunks.png", "PNG", "finding 10: a small image in a large file", png_large_chunks),
]
# Measured only: its fault is the memory of the whole import path, tested through the studio.
MEASURED_ONLY = {"png-16-mb-of-private-chunks.png"}


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--full":
        os.makedirs(sys.argv[2], exist_ok=True)
        with open(os.path.join(sys.argv[2], "findings.tsv"), "w") as table:
            for name, fmt, why, make in ROUND_TWO:
                with open(os.path.join(sys.argv[2], name), "wb") as out:
                    out.write(make(True))
                table.write("%s\t%s\t%s\n" % (name, fmt, why))
        sys.exit(0)
    for name, fmt, why, make in ROUND_TWO:
        if name not in MEASURED_ONLY:
            with open(os.path.join(HERE, name), "wb") as out:
                out.write(make(False))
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
