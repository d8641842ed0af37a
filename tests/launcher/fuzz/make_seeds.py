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
else:
  x = xbe(total=600)
  write(os.path.join(media_dir, "xbe"), b"\0" + x)
  write(os.path.join(media_dir, "disc"), b"\1" + simple_iso(x)[0x10000:])
