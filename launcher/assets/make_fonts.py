#!/usr/bin/env python3
"""Puts the launcher's four fonts into its assets folder, from Debian's font
packages (fonts-lato, fonts-noto-core, fonts-noto-cjk, fonts-symbola).

usage: make_fonts.py OUTPUT_FOLDER JAPANESE_RANGES_FILE

The Japanese face is cut to the characters the launcher asks of it (the
ranges file, written from Dear ImGui's own Japanese glyph ranges), since the
whole CJK collection is 19 MiB. The symbol font is also the one the launcher
asks for General Punctuation ("…", "—"), which Noto Sans Symbols 2 does not
have and Dear ImGui 1.86's Japanese ranges leave out: that block of Noto
Sans is merged into it. The last slot, a monochrome symbol and emoji font,
is cut to the symbol and emoji blocks.
"""
import os
import shutil
import sys

from fontTools import merge, subset
from fontTools.ttLib import TTCollection, TTFont

LATO = "/usr/share/fonts/truetype/lato/Lato-Regular.ttf"
SYMBOLS2 = "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf"
NOTO_SANS = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf"
GENERAL_PUNCTUATION = range(0x2000, 0x2070)
CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
SYMBOLA = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf"

SYMBOL_BLOCKS = [(0x2190, 0x21FF), (0x2300, 0x23FF), (0x2460, 0x27BF), (0x2B00, 0x2BFF), (0x1F000, 0x1FAFF)]


def need(path):
    if not os.path.isfile(path):
        sys.exit("make_fonts: %s is missing (scripts/setup installs its package)" % path)
    return path


def cut(font, code_points, target):
    options = subset.Options()
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.notdef_outline = True
    options.recalc_bounds = True
    s = subset.Subsetter(options)
    s.populate(unicodes=code_points)
    s.subset(font)
    font.flavor = None
    save(font, target)


def save(font, target):
    temporary = os.path.join(os.path.dirname(target), "." + os.path.basename(target) + ".part")
    font.save(temporary)
    os.replace(temporary, target)


def copy(source, target):
    temporary = os.path.join(os.path.dirname(target), "." + os.path.basename(target) + ".part")
    shutil.copyfile(source, temporary)
    os.replace(temporary, target)


def symbols(out):
    punctuation = os.path.join(out, ".punctuation.ttf")
    cut(TTFont(need(NOTO_SANS)), set(GENERAL_PUNCTUATION), punctuation)
    try:
        merged = merge.Merger().merge([need(SYMBOLS2), punctuation])
    finally:
        os.remove(punctuation)
    save(merged, os.path.join(out, "NotoSansSymbols2-Regular.ttf"))


def read_ranges(path):
    points = set()
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2:
                points.update(range(int(parts[0], 16), int(parts[1], 16) + 1))
    if not points:
        sys.exit("make_fonts: no ranges in %s" % path)
    return points


def japanese_face():
    collection = TTCollection(need(CJK))
    for face in collection.fonts:
        if face["name"].getDebugName(4) == "Noto Sans CJK JP":
            return face
    sys.exit("make_fonts: no Noto Sans CJK JP face in %s" % CJK)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    copy(need(LATO), os.path.join(out, "LatoLatin-Regular.ttf"))
    symbols(out)
    cut(japanese_face(), read_ranges(sys.argv[2]), os.path.join(out, "NotoSansJP-Subset.ttf"))
    blocks = set()
    for first, last in SYMBOL_BLOCKS:
        blocks.update(range(first, last + 1))
    cut(TTFont(need(SYMBOLA)), blocks, os.path.join(out, "OpenMoji-black-glyf.ttf"))


if __name__ == "__main__":
    main()
