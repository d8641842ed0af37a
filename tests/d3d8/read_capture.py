#!/usr/bin/env python3
"""Reads a fixed-draw or feedback capture file of the Direct3D layer.

Usage: read_capture.py FILE
Prints one line per part: the header fields, the non-zero words of the pixel
state block, the non-zero bytes of the texture-stage cache, and each vertex
in hex. Exits 1 when the file's length does not match the layout its header
gives.
"""
import struct
import sys

STATE_WORDS = 166
STAGE_BYTES = 512


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] == b"ZLFB":
        if len(data) < 40:
            print("short header")
            return 1
        version, primitive, first, count, shader, stride, feedback = struct.unpack_from("<7I", data, 4)
        offset_x, offset_y = struct.unpack_from("<2f", data, 32)
        header, size = 40, stride
        print(f"feedback version={version} primitive={primitive} first={first} count={count} shader={shader:08x} "
              f"stride={stride} feedback={feedback} offset={offset_x:g},{offset_y:g}")
    else:
        if len(data) < 24:
            print("short header")
            return 1
        fvf, primitive, first, count, stride, size = struct.unpack_from("<6I", data, 0)
        header = 24
        print(f"header fvf={fvf:08x} primitive={primitive} first={first} count={count} stride={stride} size={size}")
    expected = header + 4 * STATE_WORDS + STAGE_BYTES + count * size
    if len(data) != expected:
        print(f"length {len(data)} expected {expected}")
        return 1
    states = struct.unpack_from(f"<{STATE_WORDS}I", data, header)
    print("states " + " ".join(f"{i}={v:08x}" for i, v in enumerate(states) if v))
    stages = data[header + 4 * STATE_WORDS:header + 4 * STATE_WORDS + STAGE_BYTES]
    print(f"stages {len(stages)} nonzero={sum(1 for b in stages if b)}")
    at = header + 4 * STATE_WORDS + STAGE_BYTES
    for k in range(count):
        print(f"vertex {k} {data[at:at + size].hex()}")
        at += size
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
