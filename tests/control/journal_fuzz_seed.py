#!/usr/bin/env python3
"""Writes seed inputs for the journal reader fuzz target into a directory:
well-formed records behind the harness's valid-header mode (first byte 2)."""
import os, struct, sys, zlib

def record(seq, tag, arg, payload):
    head = struct.pack("<QIIQ", seq, tag, len(payload), arg)
    crc = zlib.crc32(payload, zlib.crc32(head))
    return head + struct.pack("<II", crc, 0) + payload

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
shapes = [(5, 24), (1, 8), (0x5455524E, 24)]
body = b"".join(record(i, shapes[i % 3][0], 0, bytes(range(i, i + shapes[i % 3][1]))) for i in range(6))
with open(os.path.join(out, "records"), "wb") as f:
    f.write(b"\x02" + body)
with open(os.path.join(out, "partial"), "wb") as f:
    f.write(b"\x02" + body[:100])
