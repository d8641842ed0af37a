#!/usr/bin/env python3
"""A small FATX writer and reader, written from the on-disk layout alone, used as an
independent oracle for the storage library's tests.

  fatx_tool.py mkdisk IMAGE LAYOUT.json     whole hard disk (sparse raw file), five partitions
  fatx_tool.py mkpart IMAGE LAYOUT.json     one partition at offset 0 of IMAGE
  fatx_tool.py dump IMAGE [PARTITION]     JSON listing of a partition's tree (PARTITION 1..5
                                          of a whole disk, or 0 for a lone partition)
  fatx_tool.py list IMAGE [PARTITION]     the same as sorted lines:
                                          KIND<TAB>PATH<TAB>ATTRS<TAB>SIZE<TAB>SHA256<TAB>TIMES

A partition layout: {"size": bytes, "cluster": bytes (default 16384), "root": [nodes],
"fat": {"cluster": value, ...} overrides, "volume_id": n}. A node: {"name": str,
"dir": bool, "attrs": n, "data": text | {"hex": ..} | {"repeat": byte, "count": n},
"times": [6 words], "children": [nodes], "clusters": n (a directory's chain length),
"hidden": [nodes placed in the directory's second cluster, after its end marker],
"first": n, "size": n (raw overrides), "chain": [explicit clusters]}.
"""
import hashlib
import json
import struct
import sys

PARTITIONS = {
    1: (0xABE80000, 0x1312D6000),
    2: (0x8CA80000, 0x1F400000),
    3: (0x00080000, 0x2EE00000),
    4: (0x2EE80000, 0x2EE00000),
    5: (0x5DC80000, 0x2EE00000),
}
DISK_BYTES = 0xABE80000 + 0x1312D6000


def geometry(size, cluster):
    raw = size // cluster
    width = 2 if raw + 1 <= 65519 else 4
    fat_bytes = -(-(width * (raw + 1)) // 4096) * 4096
    count = (size - fat_bytes - 4096) // cluster
    return width, fat_bytes, count


def node_data(node):
    d = node.get("data", b"")
    if isinstance(d, str):
        return d.encode("latin-1")
    if isinstance(d, dict) and "hex" in d:
        return bytes.fromhex(d["hex"])
    if isinstance(d, dict) and "repeat" in d:
        return bytes([d["repeat"]]) * d["count"]
    if isinstance(d, dict) and "seed" in d:
        out = bytearray()
        counter = 0
        while len(out) < d["count"]:
            out += hashlib.sha256(b"%d:%d" % (d["seed"], counter)).digest()
            counter += 1
        return bytes(out[: d["count"]])
    return bytes(d)


class Writer:
    def __init__(self, f, offset, layout):
        self.f = f
        self.offset = offset
        self.size = layout["size"]
        self.cluster = layout.get("cluster", 16384)
        self.width, self.fat_bytes, self.count = geometry(self.size, self.cluster)
        self.fat = [0] * (self.count + 1)
        self.next = 1
        self.data_offset = offset + 4096 + self.fat_bytes
        self.layout = layout

    def at(self, cluster):
        return self.data_offset + (cluster - 1) * self.cluster

    def put(self, pos, data):
        self.f.seek(pos)
        self.f.write(data)

    def take(self, n):
        out = list(range(self.next, self.next + n))
        self.next += n
        if self.next - 1 > self.count:
            raise SystemExit("partition too small for its layout")
        for a, b in zip(out, out[1:]):
            self.fat[a] = b
        if out:
            self.fat[out[-1]] = 0xFFFFFFFF
        return out

    def entry(self, node, first, size):
        name = node["name"].encode("latin-1")
        attrs = node.get("attrs", 0) | (0x10 if node.get("dir") else 0)
        raw = struct.pack("<BB", len(name), attrs) + name + b"\xff" * (42 - len(name))
        times = node.get("times", [0] * 6)
        raw += struct.pack("<II6H", node.get("first", first), node.get("size", size), *times)
        return raw

    def directory(self, chain, children, hidden=()):
        slots = self.cluster // 64
        blob = bytearray(b"\xff" * (self.cluster * len(chain)))
        for i, child in enumerate(children):
            blob[64 * i : 64 * i + 64] = self.place(child)
        for j, child in enumerate(hidden):
            base = self.cluster + 64 * j
            blob[base : base + 64] = self.place(child)
        if len(children) > slots * len(chain):
            raise SystemExit("directory too small for its children")
        for k, c in enumerate(chain):
            self.put(self.at(c), bytes(blob[k * self.cluster : (k + 1) * self.cluster]))

    def place(self, node):
        if node.get("dir"):
            children = node.get("children", [])
            n = node.get("clusters", max(1, -(-(len(children) + 1) * 64 // self.cluster)))
            chain = node.get("chain") or self.take(n)
            self.directory(chain, children, node.get("hidden", []))
            return self.entry(node, chain[0] if chain else 0, 0)
        data = node_data(node)
        n = -(-len(data) // self.cluster)
        chain = node["chain"] if "chain" in node else self.take(n)
        for k, c in enumerate(chain):
            piece = data[k * self.cluster : (k + 1) * self.cluster]
            if piece:
                self.put(self.at(c), piece)
        return self.entry(node, chain[0] if chain else 0, len(data))

    def write(self):
        root_chain = self.take(self.layout.get("root_clusters", 1))
        self.directory(root_chain, self.layout.get("root", []), self.layout.get("root_hidden", []))
        for k, v in self.layout.get("fat", {}).items():
            self.fat[int(k)] = v
        super_block = b"FATX" + struct.pack("<III", self.layout.get("volume_id", 0), self.cluster // 512, 1)
        self.put(self.offset, super_block + b"\0" * (4096 - len(super_block)))
        table = bytearray()
        for v in self.fat:
            table += struct.pack("<H", v & 0xFFFF) if self.width == 2 else struct.pack("<I", v & 0xFFFFFFFF)
        table[0 : self.width] = b"\xff" * self.width
        self.put(self.offset + 4096, bytes(table) + b"\0" * (self.fat_bytes - len(table)))


class Reader:
    def __init__(self, f, offset, size):
        self.f = f
        f.seek(offset)
        sb = f.read(4096)
        if sb[:4] != b"FATX":
            raise SystemExit("not a FATX partition")
        _, sectors, self.root = struct.unpack("<III", sb[4:16])
        self.cluster = sectors * 512
        self.width, fat_bytes, self.count = geometry(size, self.cluster)
        f.seek(offset + 4096)
        raw = f.read(fat_bytes)
        fmt = "<H" if self.width == 2 else "<I"
        self.fat = [struct.unpack_from(fmt, raw, i * self.width)[0] for i in range(self.count + 1)]
        self.data_offset = offset + 4096 + fat_bytes

    def chain(self, first):
        out = []
        c = first
        end = 0xFFF8 if self.width == 2 else 0xFFFFFFF8
        while c:
            if c > self.count or c in out:
                raise SystemExit("bad chain")
            out.append(c)
            nxt = self.fat[c]
            if nxt >= end:
                break
            if nxt == 0:
                raise SystemExit("incomplete chain")
            c = nxt
        return out

    def read_chain(self, first, length):
        out = bytearray()
        for c in self.chain(first):
            self.f.seek(self.data_offset + (c - 1) * self.cluster)
            out += self.f.read(self.cluster)
        return bytes(out[:length])

    def listdir(self, first):
        blob = self.read_chain(first, 1 << 40)
        out = []
        for i in range(0, len(blob), 64):
            slot = blob[i : i + 64]
            if slot[0] in (0x00, 0xFF):
                break
            if slot[0] == 0xE5:
                continue
            name = slot[2 : 2 + slot[0]].decode("latin-1")
            first_c, size = struct.unpack_from("<II", slot, 44)
            times = list(struct.unpack_from("<6H", slot, 52))
            out.append((name, slot[1], first_c, size, times))
        return out

    def tree(self):
        out = []

        def walk(first, prefix):
            for name, attrs, first_c, size, times in self.listdir(first):
                path = prefix + name
                item = {"path": path, "attrs": attrs, "times": times}
                if attrs & 0x10:
                    item["dir"] = True
                    out.append(item)
                    walk(first_c, path + "\\")
                else:
                    data = self.read_chain(first_c, size)
                    item.update(dir=False, size=size, sha256=hashlib.sha256(data).hexdigest())
                    out.append(item)

        walk(self.root, "")
        return out


def main():
    cmd = sys.argv[1]
    if cmd == "mkdisk":
        layout = json.load(open(sys.argv[3]))
        with open(sys.argv[2], "wb") as f:
            f.truncate(layout.get("bytes", DISK_BYTES))
            for p, (off, size) in PARTITIONS.items():
                part = layout.get("partitions", {}).get(str(p), {})
                if part.get("skip"):
                    continue
                part = dict(part, size=size)
                Writer(f, off, part).write()
    elif cmd == "mkpart":
        layout = json.load(open(sys.argv[3]))
        with open(sys.argv[2], "wb") as f:
            f.truncate(layout["size"])
            Writer(f, 0, layout).write()
    elif cmd in ("dump", "list"):
        p = int(sys.argv[3]) if len(sys.argv) > 3 else 3
        with open(sys.argv[2], "rb") as f:
            if p == 0:
                f.seek(0, 2)
                off, size = 0, f.tell()
            else:
                off, size = PARTITIONS[p]
            tree = Reader(f, off, size).tree()
        if cmd == "dump":
            json.dump(tree, sys.stdout, sort_keys=True)
        else:
            lines = []
            for item in tree:
                times = ",".join(str(t) for t in item["times"])
                if item["dir"]:
                    lines.append("D\t%s\t%d\t0\t-\t%s" % (item["path"], item["attrs"], times))
                else:
                    lines.append("F\t%s\t%d\t%d\t%s\t%s" % (item["path"], item["attrs"], item["size"], item["sha256"], times))
            for line in sorted(lines):
                print(line)
    else:
        raise SystemExit("unknown command")


if __name__ == "__main__":
    main()
