#!/usr/bin/env python3
"""Writes the seed corpus of the debug dispatch fuzz target into the folder
given: the request lines of the loopback client's table, one a file, and
its pipelined packet whole."""
import os
import sys

from debug_cases import ACCEPTED, PIPELINED, REFUSALS


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    packets = [PIPELINED] + [line.encode() + b"\n" for line in ACCEPTED + [r[0] for r in REFUSALS]]
    packets += [line + b"\n" for line in PIPELINED.split(b"\n") if line]
    for number, packet in enumerate(packets):
        with open(os.path.join(folder, "seed-%d" % number), "wb") as f:
            f.write(packet)
    return 0


if __name__ == "__main__":
    sys.exit(main())
