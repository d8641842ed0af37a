#!/usr/bin/env python3
"""Reference of the console's swizzled texture layout and of the guest texel
layouts the backend converts, written from the bit layouts rather than the
backend's shifts and rotations.

Prints one line per case: "code width height hex", where hex is what one
level's upload hands the renderer for the guest bytes made by `guest_bytes`
(the test program makes the same bytes with the same generator).
"""
import struct
import sys

BLOCK = {12: 8, 88: 8, 120: 8, 14: 16, 15: 16, 87: 16, 89: 16, 90: 16, 117: 16, 118: 16, 119: 16}

BITS = [
    8, 8, 16, 16, 16, 16, 32, 32, 32, 16, 16, 8, 4, 32, 8, 8,
    16, 16, 32, 8, 32, 16, 16, 16, 16, 8, 16, 8, 16, 16, 32, 8,
    16, 16, 32, 32, 16, 16, 64, 16, 16, 16, 32, 32, 16, 16, 32, 32,
    16, 16, 16, 32, 64, 16, 32, 16, 16, 16, 32, 32, 32, 16, 16, 32,
    32, 32, 32, 32, 64, 128, 64, 32, 64, 64, 64, 128, 32, 32, 32, 32,
    32, 128, 32, 32, 32, 32, 32, 8, 4, 8, 8, 16, 32, 32, 64, 64,
    128, 32, 32, 64, 32, 16, 32, 32, 64, 64, 64, 128, 32, 32, 32, 32,
    32, 32, 32, 32, 32, 8, 8, 8, 4, 128, 64,
]


def ranges(*pairs):
    out = set()
    for first, last in zip(pairs[::2], pairs[1::2]):
        out.update(range(first, last + 1))
    return out


SWIZZLED = ranges(0, 11, 13, 13, 25, 26, 33, 35, 38, 41, 50, 52, 56, 60, 66, 83, 100, 100, 123, 255)


def texel_bytes(code):
    return 4 if code > 122 else BITS[code] // 8


def guest_bytes(code, width, height, count):
    """xorshift32 seeded from the case; the test program repeats it."""
    state = (code * 7919 + width * 131 + height * 17 + 1) & 0xFFFFFFFF
    out = bytearray()
    for _ in range(count):
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        out.append(state & 0xFF)
    return bytes(out)


# ---------------------------------------------------------------- swizzle

def swizzled_index(x, y, width, height):
    """Interleave the bits of x and y, x first, while each still has bits
    below its size: bit k of the index takes the next bit of x or y."""
    index, bit, xb, yb = 0, 0, 0, 0
    while (1 << xb) < width or (1 << yb) < height:
        if (1 << xb) < width:
            index |= ((x >> xb) & 1) << bit
            bit += 1
            xb += 1
        if (1 << yb) < height:
            index |= ((y >> yb) & 1) << bit
            bit += 1
            yb += 1
    return index


def unswizzle(data, width, height, size):
    out = bytearray()
    for y in range(height):
        for x in range(width):
            i = swizzled_index(x, y, width, height)
            out += data[i * size:(i + 1) * size]
    return bytes(out)


# ---------------------------------------------------------------- bit layouts

def fields(value, layout):
    return {name: (value >> shift) & ((1 << width) - 1) for name, (shift, width) in layout.items()}


def pack(values, layout):
    v = 0
    for name, (shift, width) in layout.items():
        v |= (values[name] & ((1 << width) - 1)) << shift
    return v


# Guest layout -> host layout, one packed value per texel (struct code, layouts).
REPACK = {
    # A1R5G5B5 with alpha in bit 0 -> B5G5R5A1.
    (56, 61): ("<H", {"a": (0, 1), "b": (1, 5), "g": (6, 5), "r": (11, 5)},
               {"b": (0, 5), "g": (5, 5), "r": (10, 5), "a": (15, 1)}),
    # A4R4G4B4 with alpha in bits 0-3 -> B4G4R4A4.
    (57, 62): ("<H", {"a": (0, 4), "b": (4, 4), "g": (8, 4), "r": (12, 4)},
               {"b": (0, 4), "g": (4, 4), "r": (8, 4), "a": (12, 4)}),
    # Two signed 5-bit fields into the top of two bytes.
    (9, 24): ("<H", {"u": (0, 5), "v": (11, 5)}, {"u": (3, 5), "v": (11, 5)}),
    # 10-10-10-2 with the first and third fields exchanged.
    (76, 78, 108, 109): ("<I", {"x": (0, 10), "y": (10, 10), "z": (20, 10), "w": (30, 2)},
                         {"z": (0, 10), "y": (10, 10), "x": (20, 10), "w": (30, 2)}),
}

# Four channels stored last-first: the host reads them in reverse.
REVERSED = {52: ("<4H", 8), 68: ("<4H", 8), 95: ("<4H", 8), 99: ("<4H", 8),
            69: ("<4I", 16), 75: ("<4I", 16), 96: ("<4I", 16), 121: ("<4I", 16)}


def clamp(v):
    return max(0, min(255, v))


def yuv(y, u, v):
    c, d, e = y - 16, u - 128, v - 128
    return bytes((clamp((298 * c + 516 * d + 128) >> 8),
                  clamp((298 * c - 100 * d - 208 * e + 128) >> 8),
                  clamp((298 * c + 409 * e + 128) >> 8), 255))


def grey(i):
    return struct.pack("<I", 0xFF000000 | i * 0x010101)


def convert(code, data, width, height):
    """Host texels (B, G, R, A byte order for 32-bit results)."""
    out = bytearray()
    for group, (fmt, guest, host) in REPACK.items():
        if code in group:
            size = struct.calcsize(fmt)
            for i in range(0, len(data), size):
                (v,) = struct.unpack_from(fmt, data, i)
                out += struct.pack(fmt, pack(fields(v, guest), host))
            return bytes(out)
    if code in REVERSED:
        fmt, size = REVERSED[code]
        for i in range(0, len(data), size):
            out += struct.pack(fmt, *reversed(struct.unpack_from(fmt, data, i)))
        return bytes(out)
    if code in (0, 19):
        return b"".join(bytes((l, l, l, 255)) for l in data)
    if code in (1, 27):
        return b"".join(bytes((l, l, l, l)) for l in data)
    if code in (26, 32):
        return b"".join(bytes((data[i], data[i], data[i], data[i + 1])) for i in range(0, len(data), 2))
    if code == 11:  # palette 0 is the grey ramp
        return b"".join(grey(i) for i in data)
    if code in (36, 37):
        order = (0, 1, 2, 3) if code == 36 else (1, 0, 3, 2)  # Y0, U, Y1, V positions
        for row in range(height):
            r = data[row * width * 2:(row + 1) * width * 2]
            texels = []
            for p in range(width // 2):
                q = r[p * 4:p * 4 + 4]
                y0, u, y1, v = (q[k] for k in order)
                texels += [yuv(y0, u, v), yuv(y1, u, v)]
            if width % 2:
                texels.append(texels[-1])
            out += b"".join(texels)
        return bytes(out)
    return data


def prepared(code, width, height):
    if code in BLOCK:
        size = ((width + 3) >> 2) * BLOCK[code] * ((height + 3) >> 2)
        data = guest_bytes(code, width, height, size)
        return data
    size = texel_bytes(code)
    data = guest_bytes(code, width, height, width * height * size)
    if code in SWIZZLED:
        data = unswizzle(data, width, height, size)
        if code == 7:
            data = b"".join(data[i:i + 3] + b"\xff" for i in range(0, len(data), 4))
    return convert(code, data, width, height)


SIZES = [(8, 4), (4, 8), (16, 2), (2, 2), (1, 1), (32, 32)]


def main():
    for code in list(range(0, 123)) + [123, 200, 255]:
        for width, height in SIZES:
            if code in (36, 37) and width == 1:
                continue  # a YUV texture holds pairs of texels
            sys.stdout.write("%d %d %d %s\n" % (code, width, height, prepared(code, width, height).hex()))


if __name__ == "__main__":
    main()
