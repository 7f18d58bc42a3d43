#!/usr/bin/python3
"""Writes the files that hurt decoders into the folder given, with cases.tsv naming each file's
format, the result its import must end in (an error name, or "Failed" for any failure) and why:
decompression bombs within and just over the limits, huge declared sizes with little data in
every format, zero and negative sizes, progressive JPEG with thousands of scans, and cuts of small
valid files at many offsets. Nothing here is random, so the files are the same on every build."""
import io
import os
import struct
import sys
import zlib

from PIL import Image

# The importers' limits: 32767 per side, 512 MiB of 32-bit pixels.
CEILING_PIXELS = (512 << 20) // 4


# --- PNG -------------------------------------------------------------------------------------

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def zeros_stream(total, finish=True, level=9):
    """A zlib stream of `total` zero bytes, made a slice at a time."""
    compressor = zlib.compressobj(level)
    out, block = [], b"\0" * (1 << 20)
    while total > 0:
        out.append(compressor.compress(block[:min(total, len(block))]))
        total -= len(block)
    out.append(compressor.flush(zlib.Z_FINISH if finish else zlib.Z_SYNC_FLUSH))
    return b"".join(out)


def png(width, height, idat, colour_type=0, end=True):
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    out = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", idat)
    return out + (png_chunk(b"IEND", b"") if end else b"")


def png_rows(width, height, channels=1):
    return (1 + width * channels) * height  # a filter byte before each row


# --- JPEG: every coefficient zero, so a scan is a few end-of-band runs ------------------------

def jpeg_segment(marker, data):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(data) + 2) + data


class Bits:
    def __init__(self):
        self.out, self.byte, self.used = bytearray(), 0, 0

    def put(self, value, count):
        for i in range(count - 1, -1, -1):
            self.byte = (self.byte << 1) | ((value >> i) & 1)
            self.used += 1
            if self.used == 8:
                self.out.append(self.byte)
                if self.byte == 0xFF:
                    self.out.append(0)
                self.byte, self.used = 0, 0

    def end(self):
        while self.used:
            self.put(1, 1)
        return bytes(self.out)


def end_of_band_runs(blocks):
    """AC table 0 codes EOB0..EOB14 as four-bit codes 0000..1110."""
    bits = Bits()
    while blocks > 0:
        run = min(blocks, 32767)
        order = run.bit_length() - 1
        bits.put(order, 4)
        bits.put(run - (1 << order), order)
        blocks -= run
    return bits.end()


def jpeg(width, height, scans, progressive=True, subsampled=False, end=True, colour=False):
    """`scans`: (component or -1 for all, first, last, high, low); only DC scans carry data per block.
    One gray component, or three: luma sampled 2 x 2 when `subsampled`, all at full size when `colour`."""
    components = [(1, 2, 2), (2, 1, 1), (3, 1, 1)] if subsampled else [(1, 1, 1), (2, 1, 1), (3, 1, 1)] if colour \
        else [(1, 1, 1)]
    frame = struct.pack(">BHHB", 8, height, width, len(components))
    for ident, h, v in components:
        frame += bytes([ident, h << 4 | v, 0])
    tables = b"\x00\x01" + b"\x00" * 15 + b"\x00"                      # DC: category 0 is '0'
    tables += b"\x10" + b"\x00\x00\x00\x0f" + b"\x00" * 12 + bytes(range(0, 0xF0, 0x10))
    out = b"\xff\xd8" + jpeg_segment(0xDB, b"\x00" + b"\x01" * 64)
    out += jpeg_segment(0xC2 if progressive else 0xC0, frame) + jpeg_segment(0xC4, tables)
    largest = components[0]
    for component, first, last, high, low in scans:
        chosen = components if component < 0 else [components[component]]
        header = bytes([len(chosen)]) + b"".join(bytes([c[0], 0]) for c in chosen) + bytes([first, last, high << 4 | low])
        out += jpeg_segment(0xDA, header)
        c = chosen[0]
        w = (width * c[1] + largest[1] - 1) // largest[1]
        h = (height * c[2] + largest[2] - 1) // largest[2]
        blocks = ((w + 7) // 8) * ((h + 7) // 8)
        if first == 0:
            # One zero DC difference per block; full-size components interleave a block of each.
            out += b"\x00" * ((blocks * (len(chosen) if colour else 1) + 7) // 8)
        else:
            out += end_of_band_runs(blocks)
    return out + (b"\xff\xd9" if end else b"")


def refinements(count):
    return [(-1, 0, 0, 0, 0), (0, 1, 63, 0, 0)] + [(0, 1, 63, 1, 0)] * count


# --- TIFF ------------------------------------------------------------------------------------

def tiff(entries, data):
    """Little-endian, one directory; `entries` are (tag, type, values); the data follows it.
    Tags 273 and 324 (strip and tile offsets) get the data's offset."""
    sizes = {3: 2, 4: 4, 5: 8}
    count = len(entries)
    directory_at = 8
    extra_at = directory_at + 2 + 12 * count + 4
    extra = b""
    packed = []
    for tag, kind, values in sorted(entries):
        if not isinstance(values, list):
            values = [values]
        raw = b"".join(struct.pack("<H" if kind == 3 else "<I", v) for v in values) if kind != 5 else \
            b"".join(struct.pack("<II", n, d) for n, d in values)
        packed.append((tag, kind, len(values), raw))
        if len(raw) > 4:
            extra += raw
    data_at = extra_at + len(extra)
    out = b"II*\x00" + struct.pack("<IH", directory_at, count)
    extra, at = b"", extra_at
    for tag, kind, number, raw in packed:
        if tag in (273, 324):
            raw = struct.pack("<I", data_at)
        if len(raw) > 4:
            out += struct.pack("<HHII", tag, kind, number, at)
            extra += raw
            at += len(raw)
        else:
            out += struct.pack("<HHI", tag, kind, number) + raw.ljust(4, b"\0")
    return out + struct.pack("<I", 0) + extra + data


def tiff_strip(width, height, photometric, bits, samples, data, compression=8, extra=()):
    return tiff([(256, 4, width), (257, 4, height), (258, 3, [bits] * samples), (259, 3, compression),
                 (262, 3, photometric), (273, 4, 0), (277, 3, samples), (278, 4, height),
                 (279, 4, len(data))] + list(extra), data)


def tiff_tiled(width, height, tile_width, tile_height, data):
    return tiff([(256, 4, width), (257, 4, height), (258, 3, 8), (259, 3, 8), (262, 3, 1), (277, 3, 1),
                 (322, 4, tile_width), (323, 4, tile_height), (324, 4, 0), (325, 4, len(data))], data)


# --- BMP -------------------------------------------------------------------------------------

def bmp(width, height, bits=24, compression=0, pixels=b""):
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(pixels), 2835, 2835, 0, 0)
    palette = b"\0\0\0\0" * 256 if bits == 8 else b""
    offset = 14 + 40 + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + header + palette + pixels


# --- The second round's findings: files that cost more than their image ---------------------

def tiff_jpeg_refinements(side, count):
    """A gray progressive JPEG with `count` refinement scans as a TIFF's one strip (libtiff's
    own limit is 100 scans)."""
    return tiff_strip(side, side, 1, 8, 1, jpeg(side, side, refinements(count)), compression=7)


def tiff_jpeg_colour(side, cut=None):
    """A progressive RGB JPEG, its DC scan whole or the file cut to `cut` bytes, as a TIFF's one
    strip: at the largest square its coefficients do not fit beside the pixels."""
    strip = jpeg(side, side, [(-1, 0, 0, 0, 0)], colour=True)
    return tiff_strip(side, side, 2, 8, 3, strip if cut is None else strip[:cut], compression=7)


def tiff_many_samples():
    """64 x 64 with 65535 samples a pixel in a PackBits strip of 16 bytes: runs of zeros."""
    return tiff([(256, 4, 64), (257, 4, 64), (258, 3, 8), (259, 3, 32773), (262, 3, 1), (273, 4, 0),
                 (277, 3, 65535), (278, 4, 64), (279, 4, 16)], b"\x81\x00" * 8)


def png_zeros_after(width, height, zeros, interlaced=False, depth=8, colour_type=0):
    """An image of zero samples whose deflate stream goes on with `zeros` more zero bytes."""
    channels = {0: 1, 2: 3}[colour_type] * depth // 8
    if interlaced:  # the seven Adam7 passes, each row with its filter byte
        passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
        rows = 0
        for x0, y0, dx, dy in passes:
            columns = (width - x0 + dx - 1) // dx
            if columns > 0:
                rows += ((height - y0 + dy - 1) // dy) * (1 + columns * channels)
    else:
        rows = height * (1 + width * channels)
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 1 if interlaced else 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zeros_stream(rows + zeros)) +
            png_chunk(b"IEND", b""))


def bmp_embedding(png, width, height):
    """A Windows 3 bitmap whose pixels are the PNG file."""
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 0, 5, len(png), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 54 + len(png), 0, 0, 54) + info + png


def bmp_rle_past_the_row(size):
    """A 1 x 1 RLE8 bitmap of about `size` bytes: runs of 255 pixels, all past the row's end, then
    its end."""
    return bmp(1, 1, 8, 1, b"\xff\x00" * (size // 2 - 1) + b"\x00\x01")


def tiff_one_pixel_tiles(side, whole_tables):
    """side x side in tiles of one pixel. With a table of one tile, which libtiff widens to all of
    them; or with both tables whole, 8 bytes a tile, every tile the same byte."""
    tiles = side * side
    entries = [(256, 4, side), (257, 4, side), (258, 3, 8), (259, 3, 1), (262, 3, 1), (277, 3, 1),
               (322, 4, 1), (323, 4, 1)]
    if not whole_tables:
        return tiff(entries + [(324, 4, 0), (325, 4, 1)], b"\x80")
    # Little-endian, one directory; the byte, then the two tables.
    count = len(entries) + 2
    directory_at = 8
    data_at = directory_at + 2 + 12 * count + 4
    offsets_at = data_at + 1
    counts_at = offsets_at + 4 * tiles
    out = b"II*\x00" + struct.pack("<IH", directory_at, count)
    for tag, kind, value in entries:
        out += struct.pack("<HHI", tag, kind, 1) + (struct.pack("<H", value) + b"\0\0" if kind == 3 else
                                                     struct.pack("<I", value))
    out += struct.pack("<HHII", 324, 4, tiles, offsets_at) + struct.pack("<HHII", 325, 4, tiles, counts_at)
    return out + struct.pack("<I", 0) + b"\x80" + struct.pack("<I", data_at) * tiles + struct.pack("<I", 1) * tiles


# --- The cases -------------------------------------------------------------------------------

def small_files():
    """Small valid files of every format, as Pillow writes them."""
    image = Image.new("RGB", (37, 23))
    image.putdata([((x * 7) % 256, (y * 11) % 256, (x * y) % 256) for y in range(23) for x in range(37)])
    files = {}
    for name, options in (("JPEG", {"quality": 90}), ("JPEG", {"quality": 90, "progressive": True}),
                          ("PNG", {}), ("TIFF", {"compression": "tiff_lzw"}), ("BMP", {})):
        out = io.BytesIO()
        image.save(out, name, **options)
        files[name + ("-progressive" if options.get("progressive") else "")] = out.getvalue()
    return files


def cases():
    side = 11585  # the largest square within the ceiling
    yield ("png-bomb-20000x20000.png", "PNG", "TooLarge", "a few kilobytes that would inflate to 20000 x 20000",
           png(20000, 20000, zeros_stream(png_rows(20000, 64))))
    yield ("png-bomb-at-the-ceiling.png", "PNG", "Ok", "%d x %d gray zeros: within the limit" % (side, side),
           png(side, side, zeros_stream(png_rows(side, side))))
    yield ("png-bomb-over-the-ceiling.png", "PNG", "TooLarge", "one row more than the ceiling allows",
           png(16384, 8193, zeros_stream(png_rows(16384, 64))))
    yield ("png-zeros-never-end.png", "PNG", "Truncated", "a stream of zeros that stops without its end",
           png(8192, 8192, zeros_stream(png_rows(8192, 4096), finish=False), end=False))
    yield ("png-zeros-past-the-image.png", "PNG", "Ok", "a 64 x 64 image with 64 MiB of zeros after it",
           png(64, 64, zeros_stream(64 << 20)))
    yield ("png-huge-little-data.png", "PNG", "Corrupt", "16384 x 8192 declared, a whole deflate stream of 200 bytes",
           png(16384, 8192, zlib.compress(b"\0" * 200), end=False))
    for label, width, height in (("zero-width", 0, 10), ("zero-height", 10, 0), ("negative-width", 0x80000000, 1)):
        yield ("png-%s.png" % label, "PNG", "Failed", "a size of %d x %d" % (width, height),
               png(width, height, zlib.compress(b"\0" * 11)))

    yield ("jpeg-sof-huge-little-data.jpg", "JPEG", "Truncated", "16384 x 8192 declared, the scan a few bytes",
           jpeg(16384, 8192, [(-1, 0, 63, 0, 0)], progressive=False)[:400])
    yield ("jpeg-progressive-420-at-the-ceiling.jpg", "JPEG", "TooLarge",
           "16384 x 8192 4:2:0 progressive: its coefficients do not fit beside the pixels",
           jpeg(16384, 8192, [(-1, 0, 0, 0, 0)], subsampled=True)[:200])
    yield ("jpeg-499-refinements-8192.jpg", "JPEG", "TooComplex", "8192 x 8192 gray with 499 refinement scans",
           jpeg(8192, 8192, refinements(499)))
    yield ("jpeg-499-refinements-4096.jpg", "JPEG", "TooComplex", "4096 x 4096 gray with 499 refinement scans",
           jpeg(4096, 4096, refinements(499)))
    yield ("jpeg-3000-scans.jpg", "JPEG", "TooComplex", "64 x 64 gray with 3000 tiny scans",
           jpeg(64, 64, [(-1, 0, 0, 0, 0)] + [(0, 1, 1, 0, 0)] * 3000))
    yield ("jpeg-6-refinements-4096.jpg", "JPEG", "Ok", "4096 x 4096 gray with six refinements: within the work limit",
           jpeg(4096, 4096, refinements(6)))
    for label, width, height in (("zero-width", 0, 16), ("zero-height", 16, 0)):
        yield ("jpeg-%s.jpg" % label, "JPEG", "Failed", "a size of %d x %d" % (width, height),
               jpeg(width, height, [(-1, 0, 0, 0, 0)]))

    yield ("tiff-strip-huge-little-data.tif", "TIFF", "Failed", "16384 x 8192 RGB in one deflate strip of 20 bytes",
           tiff_strip(16384, 8192, 2, 8, 3, zlib.compress(b"\0" * 1000)[:20]))
    yield ("tiff-uncompressed-huge.tif", "TIFF", "Truncated", "16384 x 8192 uncompressed, 16 bytes of pixels",
           tiff_strip(16384, 8192, 1, 8, 1, b"\0" * 16, compression=1))
    yield ("tiff-ycbcr-one-strip.tif", "TIFF", "Ok",
           "32767 x 4096 YCbCr 4:2:0 in one deflate strip: decoded in bands, not as a whole",
           tiff_strip(32767, 4096, 6, 8, 3, zeros_stream(16384 * 6 * 2048),
                      extra=[(530, 3, [2, 2]), (532, 5, [(0, 1), (255, 1), (128, 1), (255, 1), (128, 1), (255, 1)])]))
    yield ("tiff-lab16-one-strip.tif", "TIFF", "OutOfMemory",
           "7072 x 7072 16-bit CIE Lab in one deflate strip: libtiff may not have the 300 MB strip",
           tiff_strip(7072, 7072, 8, 16, 3, zeros_stream(7072 * 7072 * 6)))
    yield ("tiff-huge-tile.tif", "TIFF", "TooLarge", "a 16 x 16 image in one 16384 x 8192 tile",
           tiff_tiled(16, 16, 16384, 8192, zlib.compress(b"\0" * 1000)))
    yield ("tiff-many-tiles-little-data.tif", "TIFF", "Failed", "16384 x 8192 in 256 x 256 tiles, one tile of data",
           tiff_tiled(16384, 8192, 256, 256, zlib.compress(b"\0" * 65536)))
    for label, width in (("zero-width", 0), ("negative-width", 0x80000000)):
        yield ("tiff-%s.tif" % label, "TIFF", "Failed", "a width of %d" % width,
               tiff_strip(width, 10, 1, 8, 1, b"\0" * 10, compression=1))

    yield ("bmp-height-huge.bmp", "BMP", "Truncated", "16384 x 8192 declared, no pixels", bmp(16384, 8192))
    yield ("bmp-top-down-huge.bmp", "BMP", "Truncated", "16384 x -8192 declared, no pixels", bmp(16384, -8192))
    yield ("bmp-rle8-huge.bmp", "BMP", "Ok", "16384 x 8192 RLE8 that ends at once: the rest stays background",
           bmp(16384, 8192, 8, 1, b"\x00\x01"))
    for label, width, height in (("zero-width", 0, 8), ("negative-width", -8, 8), ("zero-height", 8, 0)):
        yield ("bmp-%s.bmp" % label, "BMP", "Failed", "a size of %d x %d" % (width, height), bmp(width, height))

    yield ("tiff-jpeg-97-refinements-8192.tif", "TIFF", "TooComplex",
           "8192 x 8192 in a JPEG strip of 97 refinement scans, within libtiff's own limit",
           tiff_jpeg_refinements(8192, 97))
    yield ("tiff-jpeg-coefficients-at-the-ceiling.tif", "TIFF", "TooLarge",
           "%d x %d in a progressive RGB JPEG strip: its coefficients do not fit beside the pixels" % (side, side),
           tiff_jpeg_colour(side))
    yield ("tiff-65535-samples.tif", "TIFF", "Unsupported", "64 x 64 with 65535 samples a pixel", tiff_many_samples())
    yield ("bmp-png-zeros-past-the-image.bmp", "BMP", "Ok", "a 64 x 64 PNG with 64 MiB of zeros after it, in a bitmap",
           bmp_embedding(png_zeros_after(64, 64, 64 << 20), 64, 64))
    yield ("png-interlaced-16-bit-zeros-past-the-image.png", "PNG", "Ok",
           "interlaced 16-bit RGB with 64 MiB of zeros after the image", png_zeros_after(64, 64, 64 << 20, True, 16, 2))
    yield ("bmp-rle8-4-mb-past-the-row.bmp", "BMP", "Ok", "1 x 1 RLE8 whose 4 MB of runs all pass the row's end",
           bmp_rle_past_the_row(4 << 20))
    yield ("tiff-one-pixel-tiles.tif", "TIFF", "TooLarge", "1024 x 1024 in one-pixel tiles, both tables whole (8 MB)",
           tiff_one_pixel_tiles(1024, whole_tables=True))

    # Cuts of small valid files: every one ends in a code.
    for name, data in small_files().items():
        fmt = name.split("-")[0]
        extension = {"JPEG": "jpg", "PNG": "png", "TIFF": "tif", "BMP": "bmp"}[fmt]
        for cut in range(0, len(data), max(1, len(data) // 24)):
            yield ("cut-%s-%05d.%s" % (name.lower(), cut, extension), fmt, "Failed",
                   "%s cut to %d of %d bytes" % (name, cut, len(data)), data[:cut])


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "cases.tsv"), "w") as table:
        table.write("# file\tformat\texpected\twhy\n")
        for name, fmt, expected, why, data in cases():
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)
            table.write("%s\t%s\t%s\t%s\n" % (name, fmt, expected, why))


if __name__ == "__main__":
    main()
