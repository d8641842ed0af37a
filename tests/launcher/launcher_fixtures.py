"""Builders of the small files the launcher tests feed to the launcher:
XBE images, Xbox disc images, catalogs, BPS patches and saved-design files.
Standard library only."""
import hashlib
import struct
import zlib

SECTOR = 2048
MAGIC = b"MICROSOFT*XBOX*MEDIA"


def field(text):
    data = text.encode() if isinstance(text, str) else bytes(text)
    return data.hex() if data else "-"


def xbe(title_id=0x4D530004, name="Kestrune", name_units=None, base=0x10000, cert_offset=0x180,
        cert_size=0x1D0, headers=0x1000, total=0x1400, cert_address=None, fill=0):
    """A plain XBE image: header magic, base, size of headers, certificate."""
    image = bytearray([fill & 0xFF]) * total
    image[0:4] = b"XBEH"
    struct.pack_into("<I", image, 0x104, base)
    struct.pack_into("<I", image, 0x108, headers)
    struct.pack_into("<I", image, 0x118, base + cert_offset if cert_address is None else cert_address)
    if cert_offset + 92 <= total:
        struct.pack_into("<II", image, cert_offset, cert_size, 0)
        struct.pack_into("<I", image, cert_offset + 8, title_id)
        units = name_units if name_units is not None else [ord(c) for c in name]
        units = (list(units) + [0] * 40)[:40]
        struct.pack_into("<40H", image, cert_offset + 12, *units)
    return bytes(image)


def dir_entry(name, sector, size, attrs=0, left=0, right=0):
    raw = name.encode() if isinstance(name, str) else name
    return struct.pack("<HHIIBB", left, right, sector, size, attrs, len(raw)) + raw


def iso(table, files=(), base=0, root_sector=34, root_size=None, total=None, second_magic=True):
    """A disc image: the volume descriptor at base + 0x10000, the root table at
    root_sector and each (sector, bytes) of files at its sector."""
    end = base + root_sector * SECTOR + len(table)
    for sector, data in files:
        end = max(end, base + sector * SECTOR + len(data))
    end = max(end, base + 0x10800)
    size = total if total is not None else end
    image = bytearray(size)
    d = base + 0x10000
    image[d:d + 20] = MAGIC
    if second_magic:
        image[d + 0x7EC:d + 0x7EC + 20] = MAGIC
    struct.pack_into("<II", image, d + 0x14, root_sector, len(table) if root_size is None else root_size)
    r = base + root_sector * SECTOR
    image[r:r + len(table)] = table
    for sector, data in files:
        o = base + sector * SECTOR
        image[o:o + len(data)] = data
    return bytes(image[:size])


def simple_iso(xbe_bytes, base=0, xbe_name="default.xbe"):
    """A root with 'media' (left child), the executable, and 'zz.txt' (right)."""
    first = dir_entry("media", 60, 0, attrs=0x10)
    # Entries sit at 4-byte aligned offsets, as child links count in 4-byte units.
    def pad(b):
        return b + b"\xff" * (-len(b) % 4)
    root = dir_entry(xbe_name, 40, len(xbe_bytes), left=0, right=0)
    root_len = len(pad(root))
    left = pad(first)
    right = pad(dir_entry("zz.txt", 61, 5))
    root = dir_entry(xbe_name, 40, len(xbe_bytes), left=root_len // 4, right=(root_len + len(left)) // 4)
    table = pad(root) + left + right
    return iso(table, files=[(40, xbe_bytes), (61, b"hello")], base=base)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def catalog(identities, title="Kestrune", detail="Native", extra=(), end=True):
    lines = ["plov-launcher 1", "title %s %s" % (field(title), field(detail))]
    lines += ["identity " + i for i in identities]
    lines += list(extra)
    if end:
        lines.append("end")
    return "\n".join(lines) + "\n"


def read_result(path):
    """The result file as a list of token lists, fields left encoded."""
    with open(path) as f:
        return [line.split(" ") for line in f.read().split("\n")[:-1]]


def bps_number(value):
    out = bytearray()
    while True:
        x = value & 0x7F
        value >>= 7
        if value == 0:
            out.append(0x80 | x)
            return bytes(out)
        out.append(x)
        value -= 1


def bps(source, target_size, actions, metadata=b"", target=None, declared_source=None):
    """A BPS patch from explicit actions: ('sr', n), ('tr', bytes), ('sc', rel, n), ('tc', rel, n)."""
    body = bytearray(b"BPS1")
    body += bps_number(len(source) if declared_source is None else declared_source)
    body += bps_number(target_size) + bps_number(len(metadata)) + metadata
    for action in actions:
        kind = action[0]
        if kind == "sr":
            body += bps_number(((action[1] - 1) << 2) | 0)
        elif kind == "tr":
            body += bps_number(((len(action[1]) - 1) << 2) | 1) + action[1]
        else:
            rel, n = action[1], action[2]
            body += bps_number(((n - 1) << 2) | (2 if kind == "sc" else 3))
            body += bps_number((abs(rel) << 1) | (1 if rel < 0 else 0))
    body += struct.pack("<II", zlib.crc32(source), zlib.crc32(target if target is not None else b""))
    body += struct.pack("<I", zlib.crc32(bytes(body)))
    return bytes(body)


def gallery(designs):
    """designs: dicts with slot, size, detail, width, height, tw, th, flag, sha (32 bytes), thumb."""
    out = bytearray(b"PLOVGA1\0") + struct.pack("<I", len(designs))
    for d in designs:
        out += struct.pack("<8I", d["slot"], d.get("size", 0), d.get("detail", 1), d.get("width", 64),
                           d.get("height", 64), d.get("tw", 0), d.get("th", 0), d.get("flag", 0))
        out += d.get("sha", bytes(32))
        out += d.get("thumb", bytes(d.get("tw", 0) * d.get("th", 0) * 4))
    return bytes(out)


def preview(slot, width, height, sha, pixels=None):
    out = bytearray(b"PLOVGP1\0") + struct.pack("<III", slot, width, height) + sha
    out += pixels if pixels is not None else bytes(width * height * 4)
    return bytes(out)
