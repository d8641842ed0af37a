#!/usr/bin/env python3
"""Reads a binary capture of the Direct3D layer: fixed-draw, feedback, program
draw, scene, draw inputs, draw state, texture or movie.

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


def program_draw(data):
    """The "ZLSD" layout of a program-shader draw."""
    version, primitive, first, count, n, native, zero = struct.unpack_from("<7I", data, 4)
    print(f"draw version={version} primitive={primitive} first={first} count={count} program={n} native={native}")
    at = 32
    viewport = struct.unpack_from("<6I", data, at)
    print("viewport " + " ".join(f"{v:08x}" for v in viewport))
    at += 24 + 4 * STATE_WORDS + STAGE_BYTES
    inputs = [struct.unpack_from("<3I", data, at + 12 * r) for r in range(16)]
    print("inputs " + " ".join(f"{r}:{t:x}/{s}/{o}" for r, (t, s, o) in enumerate(inputs) if t or s or o))
    at += 192
    constants = data[at:at + 3072]
    print(f"constants {len(constants)} first={constants[:4].hex()} last={constants[-4:].hex()}")
    at += 3072
    print(f"program {data[at:at + 16 * n].hex()}")
    at += 16 * n
    table = [struct.unpack_from("<2I", data, at + 8 * s) for s in range(16)]
    at += 128
    for s, (stride, length) in enumerate(table):
        if length:
            print(f"stream {s} stride={stride} {data[at:at + length].hex()}")
            at += length
    references = data[at:]
    if len(references) != 208 * count:
        print(f"references {len(references)} expected {208 * count}")
        return 1
    print("references " + " ".join(f"{references[208 * k]:02x}" for k in range(count)))
    return 0


def draw_inputs(data):
    """The "ZIDF"/"ZIDP" layout of a draw's inputs beside a frame capture."""
    words = struct.unpack_from("<15I", data, 4)
    (version, caller, shader, primitive, first, count, index_count, base, target, depth, states, stages,
     transform_words, transforms, length) = words
    print(f"inputs {data[:4].decode()} version={version} caller={caller:08x} shader={shader:08x} primitive={primitive} "
          f"first={first} count={count} indices={index_count} base={base} target={target:08x} depth={depth:08x} "
          f"sizes={states},{stages},{transform_words},{transforms} program={length}")
    at = 64
    inputs = [struct.unpack_from("<3I", data, at + 12 * r) for r in range(16)]
    print("declared " + " ".join(f"{r}:{t:x}/{s}/{o}" for r, (t, s, o) in enumerate(inputs) if t or s or o))
    at += 192
    streams = [struct.unpack_from("<3I", data, at + 12 * s) for s in range(16)]
    at += 192 + 4 * STATE_WORDS + STAGE_BYTES
    matrices = struct.unpack_from("<160f", data, at)
    print("transform0 " + " ".join(f"{v:g}" for v in matrices[:16]))
    at += 640 + 16 * length
    for s, (stride, size, header) in enumerate(streams):
        if size:
            print(f"stream {s} stride={stride} bytes={size} buffer={header:08x} {data[at:at + size].hex()}")
            at += size
    print("index " + " ".join(str(i) for i in struct.unpack_from(f"<{index_count}H", data, at)))
    at += 2 * index_count
    if at != len(data):
        print(f"length {len(data)} expected {at}")
        return 1
    return 0


def draw_state(data):
    """The "ZLDS" layout: one draw of the captured frame with its state."""
    words = struct.unpack_from("<15I", data, 4)
    names = ["version", "sequence", "frame", "shader", "native", "primitive", "first", "count", "indices", "target",
             "depth", "pixel", "caller", "states", "stages"]
    print("state " + " ".join(f"{n}={w:x}" for n, w in zip(names, words)))
    at = 64 + 4 * STATE_WORDS + STAGE_BYTES + 3072
    for stage in range(4):
        record = struct.unpack_from("<8I", data, at + 32 * stage)
        if record[0]:
            print(f"stage {stage} " + " ".join(f"{w:x}" for w in record))
    at += 128
    print(f"definition nonzero={sum(1 for b in data[at:at + 240] if b)}")
    if at + 240 != len(data):
        print(f"length {len(data)} expected {at + 240}")
        return 1
    return 0


def texture(data):
    """The "ZLDT" layout: a stage texture read back."""
    version, header, width, height, fmt, row, size = struct.unpack_from("<7I", data, 4)
    texels = data[32:]
    print(f"texture header={header:08x} {width}x{height} format={fmt} row={row} bytes={size} "
          f"first={texels[:8].hex()}")
    if len(texels) != size or size != row * height:
        print(f"length {len(texels)} expected {size}")
        return 1
    return 0


def scene(data):
    """The "ZSCN" layout: a drawn scene's targets and sampled textures."""
    version, sequence, primitive, first, count, colour, depth, pixel = struct.unpack_from("<8I", data, 4)
    (depth_scale,) = struct.unpack_from("<f", data, 36)
    print(f"scene version={version} sequence={sequence} primitive={primitive} first={first} count={count} "
          f"colour={colour:08x} depth={depth:08x} pixel={pixel:08x} depth_scale={depth_scale:g}")
    at = 40 + 20 + 20 + 240 + 64
    for target in range(2):
        width, height, fmt = struct.unpack_from("<3I", data, at)
        at += 12
        pixels = data[at:at + 4 * width * height]
        at += 4 * width * height
        print(f"target {target} {width}x{height} format={fmt} pixels={pixels.hex()}")
    for _ in range(4):
        record = struct.unpack_from("<10I", data, at)
        at += 40
        stage, header, width, height, levels, fmt, kind, caller, storage, _zero = record
        if not header:
            continue
        at += 20
        guest = data[at:at + storage]
        at += storage
        line = f"stage {stage} header={header:08x} {width}x{height} levels={levels} format={fmt} storage={guest.hex()}"
        for _level in range(levels):
            w, h, row, rows, size, yuv = struct.unpack_from("<6I", data, at)
            at += 24
            line += f" level={w}x{h}/{row}x{rows}/{data[at:at + size].hex()}"
            at += size
        print(line)
    if at != len(data):
        print(f"length {len(data)} expected {at}")
        return 1
    return 0


def movie(data):
    """A sequence of "ZLMC" records: header, three times, the luma grid."""
    at = 0
    while at < len(data):
        if len(data) - at < 80 or data[at:at + 4] != b"ZLMC":
            print(f"bad record at {at}")
            return 1
        words = struct.unpack_from("<13I", data, at + 4)
        version, header, fmt, width, height, stage, step, gw, gh, swap, size, target, native = words
        sample_time, present_time, serial = struct.unpack_from("<3Q", data, at + 56)
        samples = data[at + 80:at + 80 + size]
        if size != gw * gh or len(samples) != size:
            print(f"bad grid at {at}")
            return 1
        print(f"movie texture={header:08x} format={fmt} {width}x{height} stage={stage} step={step} grid={gw}x{gh} "
              f"swap={swap} target={target:08x} native={native} sampled={sample_time} presented={present_time} "
              f"serial={serial} luma={samples.hex()}")
        at += 80 + size
    return 0


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] == b"ZLSD":
        return program_draw(data)
    if data[:4] == b"ZLMC":
        return movie(data)
    if data[:4] == b"ZSCN":
        return scene(data)
    if data[:4] == b"ZLDS":
        return draw_state(data)
    if data[:4] == b"ZLDT":
        return texture(data)
    if data[:4] in (b"ZIDF", b"ZIDP"):
        return draw_inputs(data)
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
