#!/usr/bin/env python3
"""Publishes a controller block in /dev/shm the way an outside tool would.

One command per line on stdin, one "ok" per command on stdout:
  begin                        make the sequence odd (the writer is updating)
  pad HEX36 LEASE AGE_MS       lease, issued time (now - AGE_MS) and pad state
  byte OFFSET VALUE            poke one byte (to break the block on purpose)
  end                          make the sequence even (the block is stable)
  quit                         remove the object and leave
"""
import mmap
import os
import struct
import sys
import time

name = sys.argv[1]
magic = sys.argv[2].encode() if len(sys.argv) > 2 else b"PLOVPAD1"
path = "/dev/shm/" + name
fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
os.ftruncate(fd, 64)
block = mmap.mmap(fd, 64)
block[0:8] = magic
sequence = 0
print("ready", flush=True)


def now_ms():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000000


for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] in ("begin", "end"):
        sequence += 1
        block[8:12] = struct.pack("<I", sequence)
    elif words[0] == "pad":
        lease, age = int(words[2]), int(words[3])
        block[12:16] = struct.pack("<I", lease)
        block[16:24] = struct.pack("<Q", now_ms() - age)
        block[24:42] = bytes.fromhex(words[1])
    elif words[0] == "byte":
        block[int(words[1])] = int(words[2])
    elif words[0] == "quit":
        break
    print("ok", flush=True)

block.close()
os.close(fd)
os.unlink(path)
print("ok", flush=True)
