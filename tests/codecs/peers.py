#!/usr/bin/python3
"""Peer decoders and encoders for the codec tests (Pillow and ImageMagick).

peers.py decode LIST OUTDIR [PEER]  each line of LIST is a file; writes OUTDIR/<n>.pillow.rgba and
                              OUTDIR/<n>.magick.rgba (raw R, G, B, A) and prints
                              "<n> <peer> <width> <height>" or "<n> <peer> error"
peers.py generate OUTDIR      writes many variants made by Pillow and ImageMagick, each with its
                              expected pixels (<file>.expected.rgba); prints
                              "<file> <format> <width> <height> <exact|psnr>" per variant
"""
import os
import subprocess
import sys

from PIL import Image

MAGICK = "convert"


def rgba_bytes(path):
    with Image.open(path) as im:
        im.load()
        return im.size, im.convert("RGBA").tobytes()


def magick_rgba(path):
    size = subprocess.run(["identify", "-format", "%w %h\n", path + "[0]"], capture_output=True, check=True)
    w, h = map(int, size.stdout.split()[:2])
    raw = subprocess.run([MAGICK, path + "[0]", "-depth", "8", "rgba:-"], capture_output=True, check=True).stdout
    return (w, h), raw


def decode(listing, outdir, only=None):
    with open(listing) as f:
        paths = [line.rstrip("\n") for line in f if line.strip()]
    for n, path in enumerate(paths):
        for peer, reader in (("pillow", rgba_bytes), ("magick", magick_rgba)):
            if only and peer != only:
                continue
            try:
                (w, h), raw = reader(path)
                with open(os.path.join(outdir, "%d.%s.rgba" % (n, peer)), "wb") as out:
                    out.write(raw)
                print(n, peer, w, h)
            except Exception:
                print(n, peer, "error")


def bitfields16_rgba(path):
    """Expected pixels of a 16-bit bit-field BMP, read field by field: each field scaled as
    v * 255 // max (what Pillow does for the layouts it knows; ImageMagick shifts instead)."""
    import struct
    with open(path, "rb") as f:
        d = f.read()
    offset = struct.unpack("<I", d[10:14])[0]
    w, h = struct.unpack("<ii", d[18:26])
    masks = struct.unpack("<IIII", d[54:70])
    stride = (w * 2 + 3) // 4 * 4
    out = bytearray()
    rows = range(h - 1, -1, -1) if h > 0 else range(-h)
    for y in rows:
        for x in range(w):
            v = struct.unpack("<H", d[offset + y * stride + 2 * x: offset + y * stride + 2 * x + 2])[0]
            px = []
            for mask in masks:
                if mask == 0:
                    px.append(255)
                    continue
                shift = (mask & -mask).bit_length() - 1
                top = mask >> shift
                px.append(((v & mask) >> shift) * 255 // top)
            out += bytes(px)
    return (w, abs(h)), bytes(out)


def base_image(w=61, h=37):
    """Deterministic RGBA content: gradients, a few flat areas and full and partial transparency."""
    im = Image.new("RGBA", (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            a = 255 if x < w // 2 else (0 if y < 6 else (x * 7 + y * 3) % 256)
            px[x, y] = ((x * 255) // (w - 1), (y * 255) // (h - 1), (x * y * 5) % 256, a)
    return im


def generate(outdir):
    base = base_image()
    opaque = base.convert("RGB")
    variants = []  # (file, format, kind, expected from: "pillow", "magick" or bytes)

    def pillow(name, fmt, image, kind="exact", **options):
        path = os.path.join(outdir, name)
        image.save(path, **options)
        variants.append((name, fmt, kind, "pillow"))

    def magick(name, fmt, args, kind="exact", expected="pillow", source="base.png", prefix=""):
        path = os.path.join(outdir, name)
        subprocess.run([MAGICK, os.path.join(outdir, source)] + args + [prefix + path], check=True, capture_output=True)
        variants.append((name, fmt, kind, expected))

    base.save(os.path.join(outdir, "base.png"))
    opaque.save(os.path.join(outdir, "opaque.png"))

    # PNG
    for mode in ("1", "L", "LA", "RGB", "RGBA", "P"):
        pillow("pil-%s.png" % mode, "PNG", base.convert(mode))
    pal = opaque.convert("P", palette=Image.ADAPTIVE, colors=16)
    pillow("pil-P-trns.png", "PNG", pal, transparency=3)
    pillow("pil-L-trns.png", "PNG", base.convert("L"), transparency=128)
    pillow("pil-RGB-trns.png", "PNG", opaque, transparency=(255, 0, 0))
    gray16 = Image.new("I;16", (256, 256))
    gray16.frombytes(bytes(b for v in range(65536) for b in (v & 255, v >> 8)))
    name = "pil-I16-all-values.png"
    gray16.save(os.path.join(outdir, name))
    # 16-bit samples to 8 bits, correctly rounded: (v * 255 + 32767) // 65535.
    expected = bytearray()
    for v in range(65536):
        g = (v * 255 + 32767) // 65535
        expected += bytes((g, g, g, 255))
    with open(os.path.join(outdir, name + ".expected.rgba"), "wb") as out:
        out.write(expected)
    variants.append((name, "PNG", "exact", "written"))
    magick("im-interlaced.png", "PNG", ["-interlace", "PNG"])
    magick("im-interlaced-rgb.png", "PNG", ["-interlace", "PNG"], source="opaque.png")
    magick("im-rgba64.png", "PNG", ["-depth", "16"], expected="magick")
    magick("im-rgb48-interlaced.png", "PNG", ["-depth", "16", "-interlace", "PNG"], expected="magick", source="opaque.png")
    magick("im-gray2.png", "PNG", ["-colorspace", "gray", "-depth", "2"], expected="magick", source="opaque.png")
    magick("im-gray4.png", "PNG", ["-colorspace", "gray", "-depth", "4"], expected="magick", source="opaque.png")
    magick("im-png8.png", "PNG", ["-colors", "32"], expected="magick", source="opaque.png")

    # JPEG (compared by PSNR with Pillow's decode of the same file)
    for sub in (0, 1, 2):
        pillow("pil-sub%d.jpg" % sub, "JPEG", opaque, "psnr", quality=95, subsampling=sub)
    pillow("pil-progressive.jpg", "JPEG", opaque, "psnr", quality=95, progressive=True)
    pillow("pil-gray.jpg", "JPEG", opaque.convert("L"), "psnr", quality=95)
    pillow("pil-cmyk.jpg", "JPEG", opaque.convert("CMYK"), "psnr", quality=95)
    magick("im-411.jpg", "JPEG", ["-quality", "95", "-sampling-factor", "4:1:1"], "psnr", source="opaque.png")
    magick("im-440.jpg", "JPEG", ["-quality", "95", "-sampling-factor", "1x2"], "psnr", source="opaque.png")
    magick("im-progressive.jpg", "JPEG", ["-quality", "95", "-interlace", "JPEG"], "psnr", source="opaque.png")
    magick("im-restarts.jpg", "JPEG", ["-quality", "95", "-define", "jpeg:restart-interval=1"], "psnr", source="opaque.png")
    magick("im-cmyk.jpg", "JPEG", ["-quality", "95", "-colorspace", "CMYK"], "psnr", source="opaque.png")

    # TIFF
    for compression in ("raw", "tiff_lzw", "tiff_adobe_deflate", "packbits"):
        for mode in ("1", "L", "LA", "P", "RGB", "RGBA", "CMYK"):
            pillow("pil-%s-%s.tif" % (mode, compression), "TIFF", base.convert(mode), compression=compression)
    pillow("pil-jpeg.tif", "TIFF", opaque, "psnr", compression="jpeg", quality=95)
    for compression in ("None", "LZW", "Zip", "RLE"):
        magick("im-%s.tif" % compression, "TIFF", ["-compress", compression])
        magick("im-tiled-%s.tif" % compression, "TIFF", ["-compress", compression, "-define", "tiff:tile-geometry=16x16"])
        magick("im-planar-%s.tif" % compression, "TIFF", ["-compress", compression, "-interlace", "plane"])
    magick("im-msb.tif", "TIFF", ["-endian", "MSB", "-compress", "LZW"])
    magick("im-msb-planar-tiled.tif", "TIFF", ["-endian", "MSB", "-interlace", "plane", "-define", "tiff:tile-geometry=32x16"])
    magick("im-16bit.tif", "TIFF", ["-depth", "16"], expected="magick")
    magick("im-16bit-msb-planar.tif", "TIFF", ["-depth", "16", "-endian", "MSB", "-interlace", "plane"], expected="magick")
    # 16-bit colour map entries are taken by their high byte, as Pillow and libtiff do.
    magick("im-palette.tif", "TIFF", ["-type", "palette", "-colors", "20"], expected="pillow", source="opaque.png")
    magick("im-bilevel.tif", "TIFF", ["-type", "bilevel"], expected="magick", source="opaque.png")
    magick("im-gray4.tif", "TIFF", ["-colorspace", "gray", "-depth", "4"], expected="magick", source="opaque.png")
    magick("im-cmyk.tif", "TIFF", ["-colorspace", "CMYK"], expected="pillow", source="opaque.png")
    magick("im-jpeg.tif", "TIFF", ["-compress", "JPEG", "-quality", "95"], "psnr", source="opaque.png")
    magick("im-jpeg-tiled.tif", "TIFF", ["-compress", "JPEG", "-quality", "95", "-define", "tiff:tile-geometry=16x16"],
           "psnr", source="opaque.png")
    magick("im-multipage.tif", "TIFF", [os.path.join(outdir, "opaque.png"), "-compress", "LZW"])

    # BMP
    for mode in ("1", "L", "P", "RGB"):
        pillow("pil-%s.bmp" % mode, "BMP", base.convert(mode))
    magick("im-bmp3-8.bmp", "BMP", ["-type", "palette", "-colors", "50"], expected="magick", source="opaque.png",
           prefix="BMP3:")
    magick("im-rle8.bmp", "BMP", ["-type", "palette", "-colors", "50", "-compress", "RLE"], expected="magick",
           source="opaque.png", prefix="BMP3:")
    magick("im-rgb565.bmp", "BMP", ["-define", "bmp:subtype=RGB565"], expected="pillow", source="opaque.png")
    magick("im-rgb555.bmp", "BMP", ["-define", "bmp:subtype=RGB555"], expected="pillow", source="opaque.png")
    magick("im-argb4444.bmp", "BMP", ["-define", "bmp:subtype=ARGB4444"], expected="fields")
    magick("im-argb1555.bmp", "BMP", ["-define", "bmp:subtype=ARGB1555"], expected="fields")
    magick("im-v5-alpha.bmp", "BMP", [], expected="pillow")
    magick("im-bmp2.bmp", "BMP", [], expected="pillow", source="opaque.png", prefix="BMP2:")

    for name, fmt, kind, expected in variants:
        path = os.path.join(outdir, name)
        if expected == "pillow":
            (w, h), raw = rgba_bytes(path)
        elif expected == "magick":
            (w, h), raw = magick_rgba(path)
        elif expected == "fields":
            (w, h), raw = bitfields16_rgba(path)
        else:
            with Image.open(path) as im:
                w, h = im.size
            raw = None
        if raw is not None:
            with open(path + ".expected.rgba", "wb") as out:
                out.write(raw)
        print(name, fmt, w, h, kind)


if __name__ == "__main__":
    if sys.argv[1] == "decode":
        decode(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
    elif sys.argv[1] == "generate":
        generate(sys.argv[2])
