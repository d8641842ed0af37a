#!/usr/bin/env python3
"""Independent reader of a session directory: checks every journal file's
header, and every record's CRC-32, sequence and folded actor, then prints one
line per record. Exit status 1 on the first inconsistency."""
import gzip, os, struct, sys, zlib

def fail(msg):
    print("BAD " + msg)
    sys.exit(1)

def main():
    directory, identity = sys.argv[1], bytes.fromhex(sys.argv[2])
    for name in sorted(os.listdir(directory)):
        if len(name) != 18 or not name.startswith("actor-") or not name.endswith(".znt"):
            fail("name " + name)
        journal = int(name[6:14], 16)
        with open(os.path.join(directory, name), "rb") as f:
            raw = f.read()
        if raw[:2] != b"\x1f\x8b":
            fail("not gzip " + name)
        data = gzip.decompress(raw)
        if len(data) < 48 or data[:8] != b"ZNTRPLY2":
            fail("header " + name)
        version, jid = struct.unpack_from("<II", data, 8)
        if version != 2 or jid != journal or data[16:48] != identity:
            fail("header fields " + name)
        pos, expect = 48, 0
        while pos < len(data):
            if len(data) - pos < 32:
                fail("partial header " + name)
            seq, tag, length, arg, crc, folded = struct.unpack_from("<QIIQII", data, pos)
            payload = data[pos + 32:pos + 32 + length]
            if len(payload) != length:
                fail("short payload " + name)
            if zlib.crc32(payload, zlib.crc32(data[pos:pos + 24])) != crc:
                fail("crc %s %d" % (name, seq))
            if seq != expect:
                fail("sequence %s %d" % (name, seq))
            if (journal == 0xFFFE0000) != (folded != 0):
                fail("folded %s %d" % (name, seq))
            print("rec %s %08x %d %d %d %x %x %s" % (name, journal, seq, tag, length, arg, folded,
                                                     payload.hex() or "-"))
            pos += 32 + length
            expect += 1

main()
