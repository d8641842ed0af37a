#!/usr/bin/env python3
"""Appends one valid record to a session journal file: the journal's next
sequence, the given tag, argument and payload, and the CRC-32 of header bytes
0..23 and the payload, all computed here with Python's zlib; the journal is
written back as one gzip stream.

Usage: journal_append.py FILE TAG ARGUMENT PAYLOAD_HEX
"""
import gzip, struct, sys, zlib

def main():
    path, tag, argument = sys.argv[1], int(sys.argv[2], 0), int(sys.argv[3], 0)
    payload = bytes.fromhex(sys.argv[4])
    with open(path, "rb") as f:
        data = gzip.decompress(f.read())
    if len(data) < 48 or data[:8] != b"ZNTRPLY2":
        sys.exit("not a session journal: " + path)
    journal = struct.unpack_from("<I", data, 12)[0]
    pos, sequence = 48, 0
    while pos < len(data):
        pos += 32 + struct.unpack_from("<I", data, pos + 12)[0]
        sequence += 1
    if pos != len(data):
        sys.exit("journal ends inside a record: " + path)
    # Records of the shared journal of asynchronous completions name their actor.
    folded = 0x10000 if journal == 0xFFFE0000 else 0
    head = struct.pack("<QIIQ", sequence, tag, len(payload), argument)
    crc = zlib.crc32(payload, zlib.crc32(head))
    data += head + struct.pack("<II", crc, folded) + payload
    with open(path, "wb") as f:
        f.write(gzip.compress(data))

main()
