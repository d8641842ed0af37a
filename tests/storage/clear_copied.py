"""Clears the COPIED flag (bit 63) of one QCOW2 mapping entry in place.

usage: clear_copied.py IMAGE l1|l2
  l1: the first L1 entry (the reference to the first L2 table)
  l2: the first entry of the L2 table that the first L1 entry names
"""
import struct
import sys

OFFSET_MASK = 0x00FFFFFFFFFFFE00
COPIED = 1 << 63


def main():
    path, table = sys.argv[1], sys.argv[2]
    with open(path, "r+b") as f:
        header = f.read(48)
        l1_offset = struct.unpack(">Q", header[40:48])[0]
        f.seek(l1_offset)
        l1_entry = struct.unpack(">Q", f.read(8))[0]
        at = l1_offset if table == "l1" else l1_entry & OFFSET_MASK
        f.seek(at)
        entry = struct.unpack(">Q", f.read(8))[0]
        if not entry & COPIED or not entry & OFFSET_MASK:
            sys.exit("entry %#x at %#x is not an allocated entry with COPIED set" % (entry, at))
        f.seek(at)
        f.write(struct.pack(">Q", entry & ~COPIED))


if __name__ == "__main__":
    main()
