#!/usr/bin/env python3
"""Writes a few seed settings files into the corpus folder given."""
import os
import sys

corpus = sys.argv[1]
os.makedirs(corpus, exist_ok=True)
seeds = [
    b"resolution_scale = 2\nvrr = off\n# comment\n; other\n",
    b"  frame_cap=  30 \r\nhor_plus=0.75\ngame_dir = /x/y\n",
    b"=\n==\nkey=\n" + b"k" * 700 + b"=" + b"v" * 700 + b"\n",
    b"".join(b"key%d = %d\n" % (i, i) for i in range(80)),
]
for i, s in enumerate(seeds):
    with open(os.path.join(corpus, "seed%d" % i), "wb") as f:
        f.write(s)
