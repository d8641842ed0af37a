#!/usr/bin/env python3
"""Reads a fixed-draw capture file of the Direct3D layer and prints it.

Usage: read_capture.py FILE
Prints one line per part: the six header words, the lengths of the pixel
state block and texture-stage cache, and each vertex in hex. Exits 1 when
the file's length does not match the layout its header gives.
"""
import struct
import sys

STATE_WORDS = 166
STAGE_BYTES = 512


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 24:
        print("short header")
        return 1
    fvf, primitive, first, count, stride, size = struct.unpack_from("<6I", data, 0)
    expected = 24 + 4 * STATE_WORDS + STAGE_BYTES + count * size
    if len(data) != expected:
        print(f"length {len(data)} expected {expected}")
        return 1
    print(f"header fvf={fvf:08x} primitive={primitive} first={first} count={count} stride={stride} size={size}")
    states = struct.unpack_from(f"<{STATE_WORDS}I", data, 24)
    print("states " + " ".join(f"{i}={v:08x}" for i, v in enumerate(states) if v))
    stages = data[24 + 4 * STATE_WORDS:24 + 4 * STATE_WORDS + STAGE_BYTES]
    print(f"stages {len(stages)} nonzero={sum(1 for b in stages if b)}")
    at = 24 + 4 * STATE_WORDS + STAGE_BYTES
    for k in range(count):
        print(f"vertex {k} {data[at:at + size].hex()}")
        at += size
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
