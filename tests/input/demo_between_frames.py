#!/usr/bin/env python3
"""Events between frames: the demo sees a key released and its window closed
after it stopped presenting.

python3 demo_between_frames.py RUNTIME XBE

Runs the demo title under a private Xvfb server with the keyboard as its pad
and holds Backspace (the pad's BACK) once the window shows. BACK holds the
demo's pad loop, which reads the pad with the last frame on show (its frames
stop counting, up to a limit of eight seconds of waits). Once the demo reads
its pad:
- the key is released: the demo's input observation lines show a pad state
  with BACK down, then one with BACK up, and the run ends soon after;
- or the window gets the window manager's close request (WM_DELETE_WINDOW,
  sent through libX11): the run ends at once with status 0 and the
  "window closed" stop context.
"""
import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys
import tempfile
import time

WINDOW_NAME = "plov-between-frames-%d" % os.getpid()
# The sanitizer build runs the runtime several times slower and scales the
# time limits by this factor.
SCALE = float(os.environ.get("PLOV_TEST_TIME_SCALE", "1"))
BACK = 0x0020


def fail(message):
    print("demo_between_frames: " + message, file=sys.stderr)
    sys.exit(1)


def window_id():
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", WINDOW_NAME], capture_output=True, text=True)
    ids = r.stdout.split()
    return ids[0] if r.returncode == 0 and ids else None


def xdotool(*args):
    subprocess.run(["xdotool"] + list(args), check=True, capture_output=True)


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("client", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def request_close(wid):
    """Sends the window manager's close request to the window, as a window
    manager does when its close button is pressed."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        fail("cannot open the X display")
    event = XEvent()
    event.client.type = 33  # ClientMessage
    event.client.window = int(wid)
    event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.client.format = 32
    event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.client.data[1] = 0  # CurrentTime
    if not x11.XSendEvent(display, int(wid), 0, 0, ctypes.byref(event)):
        fail("the close request was not sent")
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def read_log(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def pad_states(text):
    """The digital buttons of every XInputGetState answer the demo observed."""
    states = []
    for line in text.splitlines():
        if not line.startswith("[INPUT OBSERVE] call=6 "):
            continue
        fields = dict(f.split("=", 1) for f in line.split()[2:] if "=" in f)
        data = fields.get("data", "")
        if fields.get("result") == "00000000" and len(data) == 44:
            states.append(int(data[10:12] + data[8:10], 16))
    return states


def inner(runtime, xbe, work, close):
    content, storage, home = (os.path.join(work, d) for d in ("content", "storage", "home"))
    for d in (content, home):
        os.makedirs(d)
    for p in range(1, 6):
        os.makedirs(os.path.join(storage, "Partition%d" % p))
    shutil.copyfile(xbe, os.path.join(content, "default.xbe"))
    eeprom = os.path.join(work, "eeprom.bin")
    with open(eeprom, "wb") as f:
        f.write(bytes((i * 7 + 3) & 0xFF for i in range(256)))
    env = dict(os.environ, HOME=home, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy", PLOV_PILOT_VISIBLE="1",
               PLOV_PILOT_WINDOW_TITLE=WINDOW_NAME, PLOV_PILOT_INPUT="keyboard", PLOV_PILOT_INPUT_OBSERVE="1",
               VORRAN_DISPLAY_CONFIG=os.path.join(work, "no-settings.conf"))
    log_path = os.path.join(work, "runtime.log")
    held = False
    with open(log_path, "wb") as log:
        proc = subprocess.Popen([runtime, xbe, eeprom, content, storage], stdout=log, stderr=subprocess.STDOUT,
                                env=env, cwd=work)
        try:
            deadline = time.monotonic() + 60 * SCALE
            wid = None
            while proc.poll() is None and time.monotonic() < deadline and not wid:
                wid = window_id()
                time.sleep(0.02)
            if not wid:
                fail("the demo's window did not show\n" + read_log(log_path)[-4000:])
            # Keyboard focus on the demo's window, then BACK down while it presents.
            xdotool("windowfocus", "--sync", wid)
            xdotool("keydown", "BackSpace")
            held = True
            # The pad loop opens its pad once the frames are done: the last
            # frame stays on show while the demo reads the pad.
            while proc.poll() is None and time.monotonic() < deadline and "[INPUT OPEN]" not in read_log(log_path):
                time.sleep(0.02)
            if "[INPUT OPEN]" not in read_log(log_path):
                fail("the demo did not reach its pad loop\n" + read_log(log_path)[-4000:])
            time.sleep(0.4)
            if close:
                request_close(wid)
            else:
                xdotool("keyup", "BackSpace")
                held = False
            released = time.monotonic()
            try:
                status = proc.wait(timeout=30 * SCALE)
            except subprocess.TimeoutExpired:
                proc.kill()
                fail("the runtime did not end\n" + read_log(log_path)[-4000:])
            ended = time.monotonic()
        finally:
            if held:
                subprocess.run(["xdotool", "keyup", "BackSpace"], capture_output=True)
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    text = read_log(log_path)
    if status != 0 or "[PILOT STOP]" in text:
        fail("the runtime ended with status %d\n%s" % (status, text[-4000:]))
    states = pad_states(text)
    if close:
        if "[NATIVE STOP CONTEXT] reason=window closed " not in text:
            fail("the run did not end through the closed window\n" + text[-4000:])
        # At the next pad read, not at the pad loop's eight-second limit.
        if ended - released > 2.0 * SCALE:
            fail("the demo ended %.1f s after the close request\n%s" % (ended - released, text[-4000:]))
        if not states or any(not (s & BACK) for s in states):
            fail("BACK was not held to the end: %r" % states)
        print("demo_between_frames: window closed while the demo read its pad; ended %.1f s after the request"
              % (ended - released))
        return
    down = [i for i, s in enumerate(states) if s & BACK]
    if not down:
        fail("the demo never saw BACK held: %r\n%s" % (states, text[-4000:]))
    if not any(not (s & BACK) for s in states[down[0]:]):
        fail("the demo never saw BACK released: %r\n%s" % (states, text[-4000:]))
    # Sixty frames of the pad loop after the release, not the eight-second limit.
    if ended - released > 4.0 * SCALE:
        fail("the demo ended %.1f s after the release\n%s" % (ended - released, text[-4000:]))
    print("demo_between_frames: BACK held across the last frame, its release seen; ended %.1f s after it"
          % (ended - released))


def main():
    if len(sys.argv) != 3:
        fail("usage: demo_between_frames.py RUNTIME XBE")
    runtime, xbe = (os.path.abspath(a) for a in sys.argv[1:3])
    if os.environ.get("PLOV_BETWEEN_FRAMES_XVFB") != "1":
        # A private X server of its own, whatever display the caller has.
        env = dict(os.environ, PLOV_BETWEEN_FRAMES_XVFB="1")
        os.execvpe("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x960x24 -nolisten tcp", sys.executable,
                                os.path.abspath(__file__), runtime, xbe], env)
    for close in (False, True):
        work = tempfile.mkdtemp(prefix="plov-between-frames-")
        try:
            inner(runtime, xbe, work, close)
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
