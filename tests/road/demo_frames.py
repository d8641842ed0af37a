#!/usr/bin/env python3
"""The demo title's frames as a process: runs the runtime on the demo under a
private Xvfb server, reads the demo's window back through the X server
(ImageMagick's `import`, which knows nothing of the runtime) once its frames
are presented, and checks the pixels that titles/demo/demo_draw.c states
exactly: the clear colour at the corners, the textured fan, the quad, two strips and
the viewport clear inside their rectangles, two point sprites and two
triangles drawn from a vertex buffer, a quad through the demo's vertex
program, and the clear colour just outside each edge. The rectangles of the
demo's other paths come from a model of what each computes, from the
demo's own inputs: two triangles through an index buffer from a base vertex,
an immediate-mode quad, a white quad under a colour mask that push-buffer
commands set, a texture times a constant through a pixel shader, a texture
drawn into as a render target and then sampled, a quad lit by one
directional light, and in the still frames a row of states set through
their own entries (blending by render-state packets, culling, the texture
factor, the texture-coordinate index, border addressing with its colour,
the depth test on and off, the stencil test with its fail operation, and
the mark of the title's vertical-blank callback). The demo's animated square must have left
the still frames it ends with, and its summary must count every frame it
presented and say that its last release of the device ended it; after the
still frames the gamma ramp it set must read back the same and its back
buffer's description must be the one it created. The
runtime must then run to its last thread and exit 0. A second run opens
the window at 800x480 through the window-state file and checks the frame
between two black pillar bars; a third runs under the frame capture, asked
for the lit quad's draws of untransformed vertices, checks the back buffer
it captured before and after the lit draw and the input record written
beside it (the lit quad's own vertices), and expects the runtime to stop at
the frame's immediate-mode draw, whose vertices no capture can write.

With a supersampling factor the demo runs under a mod plan asking for it:
the scene is then drawn again into render planes of that many times the
size and presented from them, filtered down to the same window; every point
must read the same, the planes must have been admitted and no presented
frame may have fallen back to the canonical image.

usage: demo_frames.py RUNTIME XBE WORKDIR [SUPERSAMPLING]
(re-runs itself under xvfb-run when no X display is given)"""
import hashlib
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

WINDOW_NAME = "plov demo frames"
# The sanitizer build runs the runtime several times slower and scales the
# time limits by this factor.
SCALE = float(os.environ.get("PLOV_TEST_TIME_SCALE", "1"))
SCENE_FRAMES, STILL_FRAMES = 180, 3  # the animated frames, then the still ones
CLEAR = (0x20, 0x30, 0x40)
TEXTURE = (0xE0, 0x10, 0x10)
QUAD = (0x10, 0x20, 0xE0)
VIEWPORT = (0x10, 0xE0, 0x20)
STRIP = (0xE0, 0xE0, 0x10)
POINT = (0xF0, 0x80, 0xC0)
BUFFER = (0x40, 0xC0, 0xC0)
PROGRAM = (0xFF, 0x40, 0xBF)

# (x, y, colour): inside and just outside each rectangle of the frame.
POINTS = [
    (1, 1, CLEAR), (638, 1, CLEAR), (1, 478, CLEAR), (638, 478, CLEAR), (320, 240, CLEAR),
    # the fan, (80,60)-(240,180), white modulated by the texture
    (160, 120, TEXTURE), (82, 62, TEXTURE), (237, 177, TEXTURE), (82, 177, TEXTURE), (237, 62, TEXTURE),
    (77, 120, CLEAR), (243, 120, CLEAR), (160, 57, CLEAR), (160, 183, CLEAR),
    # the quad, (400,60)-(560,180)
    (480, 120, QUAD), (402, 62, QUAD), (557, 177, QUAD), (402, 177, QUAD), (557, 62, QUAD),
    (397, 120, CLEAR), (563, 120, CLEAR), (480, 183, CLEAR),
    # the two strips, (80,300)-(160,380) and (200,300)-(280,380)
    (120, 340, STRIP), (82, 302, STRIP), (157, 377, STRIP), (82, 377, STRIP), (157, 302, STRIP),
    (240, 340, STRIP), (202, 302, STRIP), (277, 377, STRIP), (202, 377, STRIP), (277, 302, STRIP),
    (77, 340, CLEAR), (163, 340, CLEAR), (180, 340, CLEAR), (197, 340, CLEAR), (283, 340, CLEAR),
    # the viewport clear, (400,300)-(500,380)
    (450, 340, VIEWPORT), (401, 301, VIEWPORT), (498, 378, VIEWPORT),
    (398, 340, CLEAR), (502, 340, CLEAR), (450, 298, CLEAR), (450, 382, CLEAR),
    # two 16-pixel point sprites centred on (300,100) and (340,140): the
    # corners 7 pixels in, the clear 9 pixels out and between them
    (300, 100, POINT), (293, 93, POINT), (307, 107, POINT), (293, 107, POINT), (307, 93, POINT),
    (340, 140, POINT), (333, 133, POINT), (347, 147, POINT),
    (291, 100, CLEAR), (309, 100, CLEAR), (300, 91, CLEAR), (300, 109, CLEAR), (320, 120, CLEAR),
    (331, 140, CLEAR), (349, 140, CLEAR), (340, 131, CLEAR), (340, 149, CLEAR),
    # two triangles from the same vertex buffer, (80,200)-(240,270)
    (160, 235, BUFFER), (82, 202, BUFFER), (237, 267, BUFFER), (82, 267, BUFFER), (237, 202, BUFFER),
    (77, 235, CLEAR), (243, 235, CLEAR), (160, 197, CLEAR), (160, 273, CLEAR),
    # the vertex program's quad, (400,200)-(560,270), coloured by its constant
    (480, 235, PROGRAM), (402, 202, PROGRAM), (557, 267, PROGRAM), (402, 267, PROGRAM), (557, 202, PROGRAM),
    (397, 235, CLEAR), (563, 235, CLEAR), (480, 197, CLEAR), (480, 273, CLEAR),
]


# The model of the demo's other paths. Colours are the window's 8-bit
# channels; a channel computed in [0, 1] is stored as round(v * 255).
def channel(v):
    return min(255, max(0, int(v * 255 + 0.5)))


def clear_under_mask(colour, mask):
    """A white draw where `mask` (red, green, blue) lets it write, the clear
    colour elsewhere."""
    return tuple(255 if m else c for c, m in zip(CLEAR, mask))


def modulate(texel, constant):
    """A register-combiner product of a texel and a constant: the constant is
    packed to 8 bits first, as the console packs pixel-shader constants."""
    return tuple(channel(t / 255 * (channel(k) / 255)) for t, k in zip(texel, constant))


def lambert(material, light, normal, direction):
    """Diffuse lighting of one directional light: material x light x N.L."""
    n_dot_l = max(0.0, -sum(n * d for n, d in zip(normal, direction)))
    return tuple(channel(m * l * n_dot_l) for m, l in zip(material, light))


def argb(colour):
    """A D3DCOLOR 0xAARRGGBB as the window's (red, green, blue)."""
    return (colour >> 16 & 0xFF, colour >> 8 & 0xFF, colour & 0xFF)


INDEXED = (0x80, 0xF0, 0x40)
DECOY = (0xFF, 0x00, 0xFF)  # the indexed buffer's first vertices: drawn only with a wrong base vertex
# The immediate quad's diffuse register as the demo writes it with
# SetVertexData4f(D3DVSDE_DIFFUSE, red, green, blue, alpha).
IMMEDIATE_DIFFUSE = (1.0, 0.75, 0.25, 1.0)
IMMEDIATE = tuple(channel(v) for v in IMMEDIATE_DIFFUSE[:3])
MASKED = clear_under_mask(CLEAR, (False, True, False))  # the colour mask writes green alone
SHADED = modulate(TEXTURE, (0.25, 1.0, 0.0))  # the shader's constant, set by the title
TARGET_LEFT, TARGET_RIGHT = (0x30, 0xA0, 0xF0), (0xF0, 0xA0, 0x30)
LIT = lambert((0.25, 0.75, 1.0), (1.0, 1.0, 1.0), (0, 0, -1), (0, 0, 1))
SURFACE = (0x90, 0x40, 0xD0)  # the texels of the title's own stand-alone surface

# The top row: states the demo sets through their own entries.
ADDED = tuple(min(255, c + a) for c, a in zip(CLEAR, argb(0xFF402010)))  # blending of one and one onto the clear
CULLED_OFF = argb(0xFFC04080)  # a counter-clockwise quad with culling off
FACTOR = argb(0xFF30C060)  # the texture factor, selected by the first stage
BORDER = argb(0xFF80FF20)  # the border colour around the texture, read through the second coordinate set
NEAR, UNTESTED = argb(0xFFA0A0F0), argb(0xFFF06000)  # the far quad between them is hidden
VBLANK = argb(0xFF00C0A0)  # the mark of the vertical-blank callback
# The stencil test's rectangle: its left half marked, then drawn again where
# the fail operation cleared the mark; its right half drawn where the
# stencil was 0, and not by a last quad tested against 1.
STENCIL_LEFT, STENCIL_RIGHT = argb(0xFFE0A020), argb(0xFF20A0E0)


def border_points(x0, y0, x1, y1, low=-1.0, high=2.0):
    """A quad whose texture coordinates run from `low` to `high` under border
    addressing, point sampled: the texture where the coordinate under a
    pixel's centre lies in [0, 1], the border colour elsewhere."""
    def inside(p, a, b):
        return 0.0 <= low + (high - low) * (p + 0.5 - a) / (b - a) <= 1.0
    out = []
    for x in (x0 + 2, (x0 + x1) // 2, x1 - 3):
        for y in (y0 + 2, (y0 + y1) // 2, y1 - 3):
            out.append((x, y, TEXTURE if inside(x, x0, x1) and inside(y, y0, y1) else BORDER))
    return out + [(x0 - 3, (y0 + y1) // 2, CLEAR), (x1 + 2, (y0 + y1) // 2, CLEAR)]


def halves_points(x0, y0, x1, y1, left, right):
    """A rectangle whose left half is `left` and right half `right`."""
    middle, cy = (x0 + x1) // 2, (y0 + y1) // 2
    out = [(x, y, left) for x in (x0 + 2, (x0 + middle) // 2, middle - 3) for y in (y0 + 2, cy, y1 - 3)]
    out += [(x, y, right) for x in (middle + 2, (middle + x1) // 2, x1 - 3) for y in (y0 + 2, cy, y1 - 3)]
    return out + [(x0 - 3, cy, CLEAR), (x1 + 2, cy, CLEAR), (middle, y0 - 3, CLEAR), (middle, y1 + 2, CLEAR)]


def clip_to_window(x, y):
    """A clip-space position (identity transforms) in the 640x480 window."""
    return (x + 1) * 320, (1 - y) * 240


def rectangle_points(x0, y0, x1, y1, colour, outside=CLEAR):
    """The centre and the corners 2 pixels in, and 3 pixels out of each edge."""
    cx, cy = (x0 + x1) // 2, (y0 + y1) // 2
    inner = [(cx, cy), (x0 + 2, y0 + 2), (x1 - 3, y0 + 2), (x0 + 2, y1 - 3), (x1 - 3, y1 - 3)]
    outer = [(x0 - 3, cy), (x1 + 2, cy), (cx, y0 - 3), (cx, y1 + 2)]
    return [(x, y, colour) for x, y in inner] + [(x, y, outside) for x, y in outer]


def target_points(x0, y0, x1, y1, side=64):
    """A quad sampling a side x side render target whose left half is
    TARGET_LEFT and right half TARGET_RIGHT, with point sampling: the texel
    under a pixel's centre."""
    out = []
    for x in (x0 + 2, x0 + 15, x0 + 25, x1 - 26, x1 - 15, x1 - 3):
        texel = int((x + 0.5 - x0) / (x1 - x0) * side)
        for y in (y0 + 2, (y0 + y1) // 2, y1 - 3):
            out.append((x, y, TARGET_LEFT if texel < side // 2 else TARGET_RIGHT))
    return out + [(x0 - 3, (y0 + y1) // 2, CLEAR), (x1 + 2, (y0 + y1) // 2, CLEAR)]


# The lit quad's corners in clip space, in the demo's vertex order, each
# with z 0.5 and a normal toward the viewer.
LIT_CORNERS = [(0.53125, -0.625), (0.71875, -0.625), (0.71875, -0.875), (0.53125, -0.875)]
LIT_VERTICES = [(x, y, 0.5, 0.0, 0.0, -1.0) for x, y in LIT_CORNERS]
lit_x0, lit_y0 = clip_to_window(*LIT_CORNERS[0])
lit_x1, lit_y1 = clip_to_window(*LIT_CORNERS[2])
POINTS += (rectangle_points(90, 400, 150, 460, INDEXED) + rectangle_points(310, 310, 370, 370, CLEAR) +
           rectangle_points(170, 400, 230, 460, IMMEDIATE) + rectangle_points(250, 400, 310, 460, MASKED) +
           rectangle_points(330, 400, 390, 460, SHADED) + target_points(410, 400, 470, 460) +
           rectangle_points(int(lit_x0), int(lit_y0), int(lit_x1), int(lit_y1), LIT) +
           rectangle_points(570, 390, 630, 450, SURFACE) +
           rectangle_points(80, 10, 140, 50, ADDED) + rectangle_points(160, 10, 220, 50, CULLED_OFF) +
           rectangle_points(240, 10, 300, 50, CLEAR) + rectangle_points(320, 10, 380, 50, FACTOR) +
           border_points(400, 10, 460, 50) + halves_points(480, 10, 540, 50, NEAR, UNTESTED) +
           rectangle_points(560, 10, 620, 50, VBLANK) + halves_points(10, 70, 60, 170, STENCIL_LEFT, STENCIL_RIGHT) +
           # the animated square's path, (260,200)-(380,240): left by the still frames
           [(x, 220, CLEAR) for x in (280, 320, 360)])
assert all(p[:2] != q[:2] or p == q for p in POINTS for q in POINTS), "the model states one colour a pixel"


def fail(message):
    print("demo_frames: " + message, file=sys.stderr)
    sys.exit(1)


def read_ppm(data):
    """The pixels of a binary PPM (P6, maxval 255) as (width, height, bytes)."""
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or fields[3] != b"255":
        fail("unexpected window image header %r" % fields)
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at + 1:]
    if len(pixels) != width * height * 3:
        fail("window image of %d bytes for %dx%d" % (len(pixels), width, height))
    return width, height, pixels


def window_id():
    try:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", WINDOW_NAME], capture_output=True,
                           text=True, timeout=30 * SCALE)
    except subprocess.TimeoutExpired:
        return None
    ids = r.stdout.split()
    return ids[0] if r.returncode == 0 and ids else None


def capture(wid):
    try:
        r = subprocess.run(["import", "-window", wid, "-depth", "8", "ppm:-"], capture_output=True, timeout=30 * SCALE)
    except subprocess.TimeoutExpired:
        return None
    return read_ppm(r.stdout) if r.returncode == 0 and r.stdout else None


# A window of 800x480 shows the 640x480 frame unscaled between two black
# bars of 80 pixels: the points move right by 80, and the bars' columns next
# to the frame and at the window's edges are black.
BLACK = (0, 0, 0)
PILLARED = [(x + 80, y, colour) for x, y, colour in POINTS] + [
    (x, y, BLACK) for x in (0, 40, 79, 720, 760, 799) for y in (0, 120, 240, 479)]


def mismatches(image, size, points):
    width, height, pixels = image
    if (width, height) != size:
        return ["window is %dx%d, not %dx%d" % ((width, height) + size)]
    out = []
    for x, y, colour in points:
        at = 3 * (y * width + x)
        got = tuple(pixels[at:at + 3])
        if got != colour:
            out.append("(%d,%d) is %02x%02x%02x, expected %02x%02x%02x" % ((x, y) + got + colour))
    return out


# Under the frame capture, asked for the draws of the lit quad's vertex
# format (untransformed positions and normals): the back buffer before and
# after each. Before, the fan is there and the lit quad is not; after, the lit quad is there too, and what the frame draws later is
# not yet. The first immediate-mode draw then stops the runtime: the capture
# cannot write its vertices, which are no stream's.
CAPTURE_SHADER = "0x12"
CAPTURE_STOP = "[PILOT STOP] unqualified immediate input serialization/source"
FAN_CENTRE, PROGRAM_CENTRE = (160, 120, TEXTURE), (480, 235, PROGRAM)
LIT_CENTRE = (int(lit_x0 + lit_x1) // 2, int(lit_y0 + lit_y1) // 2)
IMMEDIATE_CENTRE = (200, 430)
CAPTURED = {
    "before": [FAN_CENTRE, LIT_CENTRE + (CLEAR,), PROGRAM_CENTRE[:2] + (CLEAR,), IMMEDIATE_CENTRE + (CLEAR,)],
    "after": [FAN_CENTRE, LIT_CENTRE + (LIT,), PROGRAM_CENTRE[:2] + (CLEAR,), IMMEDIATE_CENTRE + (CLEAR,)],
}


def check_captures(text):
    """The frame capture's images of the lit draws, checked as above."""
    seen = {"before": 0, "after": 0}
    for m in re.finditer(r"\[FRAME DRAW CAPTURE\] sequence=\d+ phase=(\w+) .* image=(\S+)", text):
        phase, path = m.group(1), m.group(2)
        with open(path, "rb") as f:
            image = read_ppm(f.read())
        wrong = mismatches(image, (640, 480), CAPTURED[phase])
        if wrong:
            fail("the frame capture %s the lit draw (%s): %s" % (phase, path, "; ".join(wrong)))
        seen[phase] += 1
    if not seen["before"] or not seen["after"]:
        fail("the frame capture took no image before and after the lit draw: %r\n%s" % (seen, text[-4000:]))
    return seen


IDENTITY = struct.pack("<16f", 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)


def check_input_records(text):
    """The input records written beside the images before each lit draw:
    the draw's header, its transforms and the lit quad's own vertices, as the
    demo gives them."""
    records = re.findall(r"\[FIXED INPUT CAPTURE\] sequence=\d+ .* file=(\S+)", text)
    if not records:
        fail("the frame capture wrote no input record\n%s" % text[-4000:])
    for path in records:
        with open(path, "rb") as f:
            data = f.read()
        header = struct.unpack_from("<4s15I", data, 0)
        magic, version, _caller, shader, primitive, first, count, indices = header[:8]
        program_length = header[15]
        if (magic, version, shader, primitive, first, count, indices, program_length) != (
                b"ZIDF", 1, int(CAPTURE_SHADER, 16), 8, 0, 4, 0, 0):
            fail("input record %s has header %r" % (path, header))
        streams = struct.unpack_from("<48I", data, 64 + 192)
        stride, length = streams[0], streams[1]
        vertex = struct.calcsize("<6f")
        if stride != vertex or length != vertex * len(LIT_VERTICES) or any(streams[3:]):
            fail("input record %s has streams %r" % (path, streams[:6]))
        transforms = 64 + 192 + 192 + 166 * 4 + 512
        for index in (0, 1, 6):  # view, projection, world: the demo's identities
            if data[transforms + 64 * index:transforms + 64 * index + 64] != IDENTITY:
                fail("input record %s has transform %d %r" % (path, index,
                     struct.unpack_from("<16f", data, transforms + 64 * index)))
        at = transforms + 640
        got = [struct.unpack_from("<6f", data, at + vertex * k) for k in range(len(LIT_VERTICES))]
        if got != LIT_VERTICES or len(data) != at + length:
            fail("input record %s holds %r (%d bytes), not the lit quad %r" % (path, got, len(data), LIT_VERTICES))
    return len(records)


def inner(runtime, xbe, work, supersampling=1, size=(640, 480), points=POINTS, window_state=None, frame_capture=False):
    shutil.rmtree(work, ignore_errors=True)
    content, storage, home = (os.path.join(work, d) for d in ("content", "storage", "home"))
    for d in (content, home):
        os.makedirs(d)
    for p in range(1, 6):
        os.makedirs(os.path.join(storage, "Partition%d" % p))
    shutil.copyfile(xbe, os.path.join(content, "default.xbe"))
    eeprom = os.path.join(work, "eeprom.bin")
    with open(eeprom, "wb") as f:
        f.write(bytes((i * 7 + 3) & 0xFF for i in range(256)))
    # The user's runtime folder is the run's own, so that what the sound
    # library keeps there is removed with it.
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=home, SDL_VIDEODRIVER="x11", PLOV_PILOT_VISIBLE="1", PLOV_PILOT_WINDOW_TITLE=WINDOW_NAME,
               VORRAN_DISPLAY_CONFIG=os.path.join(work, "no-settings.conf"))
    if window_state:
        env["PLOV_PILOT_WINDOW_STATE"] = os.path.join(work, "window-state")
        with open(env["PLOV_PILOT_WINDOW_STATE"], "w") as f:
            f.write(window_state)
    if supersampling > 1:
        with open(xbe, "rb") as f:
            identity = hashlib.sha256(f.read()).hexdigest()
        plan = os.path.join(work, "mod-plan.txt")
        with open(plan, "w") as f:
            f.write("plov-mod-plan 2\nidentity %s\noperation supersampling 1 %d\nend\n" % (identity, supersampling))
        env.update(PLOV_PILOT_MOD_PLAN=plan, PLOV_PILOT_NATIVE_RENDER_DIAGNOSTICS="1")
    if frame_capture:
        env.update(PLOV_PILOT_FRAME_CAPTURE=os.path.join(work, "capture"), PLOV_PILOT_FRAME_CAPTURE_SHADER=CAPTURE_SHADER)
        os.makedirs(env["PLOV_PILOT_FRAME_CAPTURE"])
    log_path = os.path.join(work, "runtime.log")
    with open(log_path, "wb") as log:
        proc = subprocess.Popen([runtime, xbe, eeprom, content, storage], stdout=log, stderr=subprocess.STDOUT,
                                env=env, cwd=work)
        # The demo presents its animated frames, resets the display, presents
        # its still frames and then reads the pad for sixty frame waits with
        # the last frame on show. Once the reset is in the log the window is
        # read with the runtime stopped: the demo's waits do not pass while
        # the window is read, however long a loaded machine takes to read it,
        # so the still frame is on show for many reads. (Under the frame
        # capture the runtime stops in the first frame.)
        last = [] if frame_capture else ["no window"]
        deadline = time.monotonic() + 60 * SCALE
        while last and proc.poll() is None and time.monotonic() < deadline:
            with open(log_path, "rb") as f:
                reset = b"[DISPLAY RESET] 640x480 " in f.read()
            if not reset:
                time.sleep(0.05)
                continue
            proc.send_signal(signal.SIGSTOP)
            try:
                wid = window_id()
                image = capture(wid) if wid else None
            finally:
                proc.send_signal(signal.SIGCONT)
            if image:
                last = mismatches(image, size, points)
                if not last:
                    break
            time.sleep(0.05)
        try:
            status = proc.wait(timeout=120 * SCALE)
        except subprocess.TimeoutExpired:
            proc.kill()
            fail("the runtime did not end")
    with open(log_path, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    if last:
        fail("the demo's frame was not seen: %s\n%s" % ("; ".join(last), text[-4000:]))
    if frame_capture:
        if status != 2 or CAPTURE_STOP not in text:
            fail("the runtime under the frame capture ended with status %d, not the immediate draw's stop\n%s" %
                 (status, text[-4000:]))
        seen = check_captures(text)
        records = check_input_records(text)
        print("demo_frames: %d captures before and %d after the lit draw and %d input records as expected, then "
              "the stop" % (seen["before"], seen["after"], records))
        return
    if status != 0 or "[PILOT STOP]" in text:
        fail("the runtime ended with status %d\n%s" % (status, text[-4000:]))
    # The paths that leave no pixels of their own: the wait until the GPU is
    # done with the fan's texture, the display reset between the animated and
    # the still frames, and the stand-alone surface released with its memory.
    for line in ("[RESOURCE WAIT] header=", "[DISPLAY RESET] 640x480 ", "[STANDALONE SURFACE RETIRED] header="):
        if line not in text:
            fail("the runtime's log has no %r line\n%s" % (line, text[-4000:]))
    if not re.search(r"\[RESOURCE WAIT\] header=[0-9a-f]{8} kind=2 serial=[1-9]\d* completed", text):
        fail("the texture wait did not wait for the texture's own last use\n%s" % text[-4000:])
    with open(os.path.join(storage, "Partition1", "demo_log.txt"), "rb") as f:
        printed = f.read().decode("utf-8", "replace")
    summary = re.search(r"\[DEMO\] frames=(\d+) draws=(\d+) .* device=(\w+)", printed)
    if not summary or int(summary.group(1)) != SCENE_FRAMES + STILL_FRAMES:
        fail("the demo's summary does not count %d frames:\n%s" % (SCENE_FRAMES + STILL_FRAMES, printed))
    # The title's last release tore the device down, and the runtime ended
    # after it (above).
    if summary.group(3) != "released":
        fail("the demo's device was not released by its last release:\n%s" % printed)
    # After the still frames the identity ramp read back as it was set, and
    # the back buffer described as created: 640x480, linear X8R8G8B8.
    if "[DEMO GAMMA] read_back=same desc=640x480 format=1e as_created=yes\n" not in printed:
        fail("the demo's gamma ramp or back buffer description did not read back as set:\n%s" % printed)
    if supersampling > 1:
        plane = "%dx%d" % (640 * supersampling, 480 * supersampling)
        if "[NATIVE PLANE] requested=%s admitted" % plane not in text:
            fail("no %s render plane was admitted\n%s" % (plane, text[-4000:]))
        for refusal in ("rejected", "[NATIVE PRESENT DEGRADATION]", "[NATIVE DRAW SKIP]"):
            if refusal in text:
                fail("the enhanced frame fell back (%s)\n%s" % (refusal, text[-4000:]))
        # A frame's replicas are replayed together: binding a texture or a
        # stream between draws does not execute the epoch.
        executed = re.search(r"\[NATIVE EPOCH\] executed draws=(\d+)", text)
        if not executed or int(executed.group(1)) < 2:
            fail("the render epoch did not batch the frame's replicas\n%s" % text[-4000:])
    print("demo_frames: %d points of the presented %dx%d window as expected; exit 0" % ((len(points),) + size))


def main():
    if len(sys.argv) not in (4, 5) or (len(sys.argv) == 5 and not sys.argv[4].isdigit()):
        fail("usage: demo_frames.py RUNTIME XBE NAME [SUPERSAMPLING]")
    runtime, xbe = (os.path.abspath(a) for a in sys.argv[1:3])
    name = os.path.basename(sys.argv[3])
    supersampling = int(sys.argv[4]) if len(sys.argv) == 5 else 1
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x960x24 -nolisten tcp", sys.executable,
                               os.path.abspath(__file__), runtime, xbe, name, str(supersampling)])
    # A fresh folder of its own, so that runs at the same time never share one.
    top = tempfile.mkdtemp(prefix=name + "-")
    try:
        work = os.path.join(top, "run")
        inner(runtime, xbe, work, supersampling)
        if supersampling == 1:
            # The same frames in a window the state file makes 800x480.
            inner(runtime, xbe, work, 1, (800, 480), PILLARED, "quorvin-window-sdl 1\n0 0 800 480 0\n")
            # The same frames with the frame capture on.
            inner(runtime, xbe, work, frame_capture=True)
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
