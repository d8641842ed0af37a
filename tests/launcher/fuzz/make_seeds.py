"""Writes the seed inputs of the launcher fuzz targets into the given folders."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from launcher_fixtures import *  # noqa: E402,F401

kind, folder = sys.argv[1], sys.argv[2]
os.makedirs(folder, exist_ok=True)
catalog_dir = media_dir = folder
ident = "ab" * 32
if kind == "catalog":
  write(os.path.join(catalog_dir, "small"), catalog([ident]).encode())
  write(os.path.join(catalog_dir, "full"), catalog([ident], extra=[
    "skip 1", "volume 80", "player gamepad " + field("c" * 32), "game-id 4d530004",
    "setup 1 " + field("/k.bin"), "console 1 0 2f65 2f73 2f63 2f68", "boot 1 2f62 - 2f63",
    "image-import 2f78", "package 70 - - -", "feature 70 66 - - 1 " + field("Gameplay"),
    "option 70 66 6f - 61 -", "choice 70 66 6f 61 -"]).encode())
elif kind == "patch":
  src = bytes(range(200))
  tgt = src[:50] + b"literal" + src[100:150]
  p = bps(src, len(tgt), [("sr", 50), ("tr", b"literal"), ("sc", 100, 50)], target=tgt)
  write(os.path.join(folder, "bps"), struct.pack(">H", len(src)) + p + src)
  write(os.path.join(folder, "ips"), b"\0\x0a" + b"PATCH\0\0\x14\0\x02ab\0\0\x02\0\0\0\x04zEOF" + bytes(10))
  write(os.path.join(folder, "ips32"), b"\0\x00" + b"IPS32\x00\x01\0\0\0\x01qEEOF")
elif kind == "response":
  sha = bytes(range(32))
  g = gallery([dict(slot=3, sha=sha, tw=2, th=2), dict(slot=9, detail=2)])
  v = preview(3, 2, 2, sha)
  r = ("quorvin-image-result 1\nslots 4\nstatus %s\ncapacity -\nlocked 1\ngallery 1\npreview 3\nend\n"
       % field("ok")).encode()
  write(os.path.join(folder, "all"), struct.pack(">H", len(r)) + struct.pack(">I", len(g))[1:] + r + g + v)
elif kind == "picture":
  # Small real pictures of each format ImageMagick writes, and the JPEG whose
  # Huffman table claims too many codes.
  import subprocess
  from outside_fixtures import crafted_jpeg
  for name, options in [("a.png", []), ("p.png", ["-type", "Palette"]), ("i.png", ["-interlace", "PNG"]),
                        ("a.jpg", []), ("p.jpg", ["-interlace", "JPEG"]), ("g.jpg", ["-colorspace", "Gray"]),
                        ("a.tga", ["-compress", "None"]), ("r.tga", ["-compress", "RLE"]),
                        ("m.tga", ["-type", "Palette", "-compress", "RLE"])]:
    subprocess.run(["convert", "-size", "9x5", "gradient:red-blue"] + options + [os.path.join(folder, name)],
                   check=True)
  with open(os.path.join(folder, "a.jpg"), "rb") as f:
    write(os.path.join(folder, "crafted.jpg"), crafted_jpeg(f.read()))
elif kind == "font":
  from outside_fixtures import tiny_font
  write(os.path.join(folder, "tiny.ttf"), tiny_font())
  # Fonts that pass the check and that the atlas must measure: glyphs of
  # hundreds of pixels at the largest size, and an em square under half a
  # pixel (the fuzzer's find), each past the builder's staging block.
  write(os.path.join(folder, "huge.ttf"),
        tiny_font(ascender=1000, descender=0, left=-3900, bottom=-3900, width=7800, height=7800, last=0xFF))
  write(os.path.join(folder, "tinyem.ttf"), tiny_font(em=16, ascender=20000, descender=0, width=20000, height=20000))
  with open("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "rb") as f:
    write(os.path.join(folder, "dejavu.ttf"), f.read())
else:
  x = xbe(total=600)
  write(os.path.join(media_dir, "xbe"), b"\0" + x)
  write(os.path.join(media_dir, "disc"), b"\1" + simple_iso(x)[0x10000:])
