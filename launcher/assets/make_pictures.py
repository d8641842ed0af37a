#!/usr/bin/env python3
"""Draws the launcher's pictures: flat vector art written as SVG, rasterised
by rsvg-convert and stored by ImageMagick in the formats the launcher loads.

usage: make_pictures.py OUTPUT_FOLDER

Every picture is drawn here, in one style: flat shapes with rounded corners,
a dark outline, one highlight, in the launcher's green, grey and signal
colours. Sizes are twice the largest box the screens draw each picture into,
so that a UI scale of 2 stays sharp; aspects match those boxes.
"""
import os
import subprocess
import sys
import tempfile

INK = "#0b0e0a"        # outlines
BODY = "#3b4436"       # plastic
BODY_DARK = "#262c22"
BODY_LIGHT = "#5a6652"
GREEN = "#9bf00b"
GREEN_DARK = "#5da507"
AMBER = "#f5b23c"
RED = "#f15252"
BLUE = "#4f8fe8"
YELLOW = "#f2d43a"
GREY = "#9ea996"
PAPER = "#eef2ea"
# The pad picture is keyed on its first pixel: a flat field in the colour of
# the panels it sits on, so that what the key leaves at the edges blends in.
PAD_FIELD = "#141a12"


def svg(width, height, body, view=None):
    view = view or (width, height)
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">%s</svg>'
            % (width, height, view[0], view[1], body))


def boxart():
    # A neutral game case: a dark case, a band across the top, a disc emblem
    # and blank title stripes, nothing of any real title.
    w, h = 360, 500
    b = []
    b.append('<rect x="4" y="4" width="352" height="492" rx="18" fill="%s" stroke="%s" stroke-width="6"/>'
             % (BODY_DARK, INK))
    b.append('<rect x="22" y="22" width="316" height="456" rx="10" fill="%s"/>' % BODY)
    b.append('<path d="M22 32 a10 10 0 0 1 10 -10 h296 a10 10 0 0 1 10 10 v52 h-316 z" fill="%s"/>' % GREEN_DARK)
    b.append('<rect x="40" y="44" width="150" height="18" rx="9" fill="%s" opacity="0.85"/>' % PAPER)
    b.append('<circle cx="180" cy="250" r="96" fill="%s" stroke="%s" stroke-width="5"/>' % (BODY_LIGHT, INK))
    b.append('<circle cx="180" cy="250" r="64" fill="none" stroke="%s" stroke-width="3" opacity="0.6"/>' % GREY)
    b.append('<circle cx="180" cy="250" r="24" fill="%s" stroke="%s" stroke-width="4"/>' % (BODY_DARK, INK))
    b.append('<path d="M122 198 a80 80 0 0 1 72 -30" fill="none" stroke="%s" stroke-width="8" '
             'stroke-linecap="round" opacity="0.7"/>' % PAPER)
    for i, width in enumerate((236, 196, 150)):
        b.append('<rect x="62" y="%d" width="%d" height="14" rx="7" fill="%s" opacity="%.2f"/>'
                 % (382 + i * 26, width, GREY, 0.8 - i * 0.2))
    b.append('<rect x="22" y="450" width="316" height="28" fill="%s"/>' % BODY_DARK)
    return svg(w, h, "".join(b))


def brand():
    # The port's mark: a bowl of plov, a dome of rice grains in a round bowl.
    w, h = 176, 132
    b = []
    b.append('<path d="M30 70 h116 a58 48 0 0 1 -116 0 z" fill="%s" stroke="%s" stroke-width="6" '
             'stroke-linejoin="round"/>' % (GREEN_DARK, INK))
    b.append('<path d="M36 70 a52 40 0 0 1 104 0 z" fill="%s" stroke="%s" stroke-width="6" '
             'stroke-linejoin="round"/>' % (PAPER, INK))
    grains = [(58, 58), (74, 48), (90, 44), (106, 50), (120, 60), (66, 64), (84, 58), (100, 60), (90, 34)]
    for x, y in grains:
        b.append('<ellipse cx="%d" cy="%d" rx="6" ry="3.2" fill="%s" transform="rotate(%d %d %d)"/>'
                 % (x, y, AMBER, (x * 7) % 50 - 25, x, y))
    b.append('<rect x="68" y="112" width="40" height="12" rx="6" fill="%s" stroke="%s" stroke-width="5"/>'
             % (GREEN_DARK, INK))
    b.append('<path d="M46 84 a44 26 0 0 0 40 20" fill="none" stroke="%s" stroke-width="6" '
             'stroke-linecap="round" opacity="0.8"/>' % GREEN)
    return svg(w, h, "".join(b))


def verdict(kind):
    w = h = 64
    fill = {"ok": GREEN_DARK, "warn": AMBER, "bad": RED, "none": BODY_LIGHT}[kind]
    b = []
    if kind == "warn":
        b.append('<path d="M32 5 L60 56 a4 4 0 0 1 -3.5 5 H7.5 a4 4 0 0 1 -3.5 -5 Z" fill="%s" stroke="%s" '
                 'stroke-width="4" stroke-linejoin="round"/>' % (fill, INK))
        b.append('<path d="M32 22 V40" stroke="%s" stroke-width="7" stroke-linecap="round"/>' % INK)
        b.append('<circle cx="32" cy="50" r="4" fill="%s"/>' % INK)
    else:
        b.append('<circle cx="32" cy="32" r="28" fill="%s" stroke="%s" stroke-width="4"/>' % (fill, INK))
        if kind == "ok":
            b.append('<path d="M18 33 L28 43 L47 22" fill="none" stroke="%s" stroke-width="7" '
                     'stroke-linecap="round" stroke-linejoin="round"/>' % PAPER)
        elif kind == "bad":
            b.append('<path d="M21 21 L43 43 M43 21 L21 43" stroke="%s" stroke-width="7" '
                     'stroke-linecap="round"/>' % PAPER)
        else:
            b.append('<path d="M23 25 a9 9 0 1 1 13 8 c-3 2 -4 3.5 -4 7" fill="none" stroke="%s" '
                     'stroke-width="6" stroke-linecap="round"/>' % PAPER)
            b.append('<circle cx="32" cy="49" r="4" fill="%s"/>' % PAPER)
    return svg(w, h, "".join(b))


def pad():
    # A pad of the console's kind, seen from above: a wide body with two
    # grips, the left stick high, the direction pad low, four coloured face
    # buttons, two small buttons, the right stick low and two triggers.
    w, h = 360, 248
    b = ['<rect width="%d" height="%d" fill="%s"/>' % (w, h, PAD_FIELD)]
    body = ("M70 46 C110 30 250 30 290 46 C330 60 350 110 352 160 C354 205 336 236 306 236 "
            "C280 236 266 214 250 190 C232 176 128 176 110 190 C94 214 80 236 54 236 "
            "C24 236 6 205 8 160 C10 110 30 60 70 46 Z")
    b.append('<path d="M86 44 q16 -26 50 -22 l2 16 z M274 44 q-16 -26 -50 -22 l-2 16 z" fill="%s" '
             'stroke="%s" stroke-width="5" stroke-linejoin="round"/>' % (BODY_DARK, INK))
    b.append('<path d="%s" fill="%s" stroke="%s" stroke-width="6" stroke-linejoin="round"/>' % (body, BODY, INK))
    b.append('<path d="M76 62 C120 48 240 48 284 62" fill="none" stroke="%s" stroke-width="6" '
             'stroke-linecap="round" opacity="0.7"/>' % BODY_LIGHT)
    b.append('<circle cx="180" cy="82" r="20" fill="%s" stroke="%s" stroke-width="5"/>' % (BODY_DARK, INK))
    b.append('<circle cx="180" cy="82" r="10" fill="%s"/>' % GREEN)
    # Left stick.
    b.append('<circle cx="84" cy="96" r="34" fill="%s" stroke="%s" stroke-width="5"/>' % (BODY_DARK, INK))
    b.append('<circle cx="84" cy="96" r="22" fill="%s" stroke="%s" stroke-width="4"/>' % (BODY_LIGHT, INK))
    # Direction pad.
    b.append('<path d="M124 134 h18 v18 h18 v18 h-18 v18 h-18 v-18 h-18 v-18 h18 z" fill="%s" stroke="%s" '
             'stroke-width="4" stroke-linejoin="round"/>' % (BODY_DARK, INK))
    # Right stick.
    b.append('<circle cx="236" cy="160" r="30" fill="%s" stroke="%s" stroke-width="5"/>' % (BODY_DARK, INK))
    b.append('<circle cx="236" cy="160" r="19" fill="%s" stroke="%s" stroke-width="4"/>' % (BODY_LIGHT, INK))
    # Face buttons: Y top, X left, B right, A bottom; the two small ones below.
    for x, y, c in ((282, 70, YELLOW), (258, 94, BLUE), (306, 94, RED), (282, 118, GREEN_DARK)):
        b.append('<circle cx="%d" cy="%d" r="13" fill="%s" stroke="%s" stroke-width="4"/>' % (x, y, c, INK))
    b.append('<circle cx="300" cy="146" r="8" fill="%s" stroke="%s" stroke-width="3"/>' % (PAPER, INK))
    b.append('<circle cx="318" cy="130" r="8" fill="%s" stroke="%s" stroke-width="3"/>' % (INK, GREY))
    # Back and start.
    b.append('<rect x="136" y="108" width="18" height="10" rx="5" fill="%s"/>' % GREY)
    b.append('<rect x="206" y="108" width="18" height="10" rx="5" fill="%s"/>' % GREY)
    return svg(w, h, "".join(b))


def memcard():
    # A memory unit: a rounded slab with a connector tongue, a label and a
    # row of contacts. Aspect 37 : 41, as the save panel draws it.
    w, h = 148, 164
    b = []
    b.append('<rect x="46" y="4" width="56" height="22" rx="5" fill="%s" stroke="%s" stroke-width="5"/>'
             % (BODY_DARK, INK))
    for i in range(5):
        b.append('<rect x="%d" y="9" width="6" height="10" rx="1" fill="%s"/>' % (54 + i * 9, AMBER))
    b.append('<rect x="8" y="20" width="132" height="138" rx="16" fill="%s" stroke="%s" stroke-width="6"/>'
             % (BODY, INK))
    b.append('<rect x="24" y="40" width="100" height="64" rx="8" fill="%s" stroke="%s" stroke-width="4"/>'
             % (PAPER, INK))
    b.append('<rect x="34" y="54" width="64" height="10" rx="5" fill="%s"/>' % GREEN_DARK)
    b.append('<rect x="34" y="74" width="44" height="8" rx="4" fill="%s"/>' % GREY)
    b.append('<rect x="24" y="120" width="100" height="20" rx="10" fill="%s"/>' % BODY_DARK)
    b.append('<circle cx="112" cy="130" r="5" fill="%s"/>' % GREEN)
    return svg(w, h, "".join(b))


def tpak():
    # An accessory pak with an empty cartridge slot on top. Aspect 88 : 112.
    w, h = 176, 224
    b = []
    b.append('<rect x="10" y="10" width="156" height="206" rx="18" fill="%s" stroke="%s" stroke-width="6"/>'
             % (BODY, INK))
    b.append('<rect x="30" y="26" width="116" height="92" rx="8" fill="%s" stroke="%s" stroke-width="5"/>'
             % (BODY_DARK, INK))
    b.append('<rect x="44" y="40" width="88" height="14" rx="4" fill="%s"/>' % INK)
    b.append('<path d="M40 150 h96" stroke="%s" stroke-width="6" stroke-linecap="round"/>' % BODY_LIGHT)
    b.append('<path d="M40 170 h96" stroke="%s" stroke-width="6" stroke-linecap="round"/>' % BODY_LIGHT)
    b.append('<rect x="56" y="190" width="64" height="14" rx="4" fill="%s" stroke="%s" stroke-width="3"/>'
             % (BODY_DARK, INK))
    return svg(w, h, "".join(b))


def cartridge(colour):
    # A handheld cartridge: a notched slab with a label, square picture.
    w = h = 64
    path = "M14 6 h30 l8 8 v42 a3 3 0 0 1 -3 3 h-35 a3 3 0 0 1 -3 -3 v-47 a3 3 0 0 1 3 -3 z"
    if colour is None:
        return svg(w, h, '<path d="%s" fill="none" stroke="%s" stroke-width="3.5" stroke-dasharray="6 4" '
                   'stroke-linejoin="round"/>' % (path, GREY))
    b = ['<path d="%s" fill="%s" stroke="%s" stroke-width="3.5" stroke-linejoin="round"/>' % (path, colour, INK)]
    b.append('<rect x="17" y="14" width="28" height="24" rx="3" fill="%s" stroke="%s" stroke-width="2"/>'
             % (PAPER, INK))
    b.append('<rect x="21" y="20" width="16" height="4" rx="2" fill="%s"/>' % GREY)
    for i in range(4):
        b.append('<rect x="%d" y="48" width="4" height="7" fill="%s"/>' % (18 + i * 7, INK))
    return svg(w, h, "".join(b))


# File, drawing, picture size; what the launcher loads from assets/img.
PICTURES = [
    ("boxart.tga", boxart, 360, 500),
    ("brand_mark.tga", brand, 176, 132),
    ("verdict_ok.tga", lambda: verdict("ok"), 64, 64),
    ("verdict_warn.tga", lambda: verdict("warn"), 64, 64),
    ("verdict_bad.tga", lambda: verdict("bad"), 64, 64),
    ("verdict_none.tga", lambda: verdict("none"), 64, 64),
    ("pad_xbox.jpg", pad, 360, 248),
    ("memcard.tga", memcard, 148, 164),
    ("tpak_empty.tga", tpak, 176, 224),
    ("cart_empty.tga", lambda: cartridge(None), 64, 64),
    ("cart_red.tga", lambda: cartridge(RED), 64, 64),
    ("cart_blue.tga", lambda: cartridge(BLUE), 64, 64),
    ("cart_yellow.tga", lambda: cartridge(YELLOW), 64, 64),
    ("cart_green.tga", lambda: cartridge(GREEN_DARK), 64, 64),
]


def run(args):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        sys.exit("make_pictures: %s failed: %s" % (args[0], r.stderr.decode(errors="replace").strip()))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        for name, draw, width, height in PICTURES:
            source = os.path.join(scratch, name + ".svg")
            raster = os.path.join(scratch, name + ".png")
            with open(source, "w") as f:
                f.write(draw())
            run(["rsvg-convert", "-w", str(width), "-h", str(height), "-o", raster, source])
            target = os.path.join(out, name)
            temporary = os.path.join(out, "." + name + ".part")
            if name.endswith(".jpg"):
                run(["convert", raster, "-background", PAD_FIELD, "-flatten", "-quality", "92", "JPG:" + temporary])
            else:
                # 32-bit, uncompressed, first row at the top.
                run(["convert", raster, "-alpha", "set", "-define", "tga:image-origin=TopLeft", "-compress",
                     "none", "TGA:" + temporary])
            os.replace(temporary, target)


if __name__ == "__main__":
    main()
