#!/usr/bin/env python3
"""The whole program recorded and replayed: python3 demo_whole_replay.py RUNTIME XBE

Under a private Xvfb server the demo runs with every actor the program has:
sound through SDL's disk driver (the audio feeder and mixer), a visible
window, a scripted pad and the debug port, whose client asks for a screenshot
while the demo reads its pad with the last frame on show. The run is recorded
once and replayed ten times in a row (three under the sanitizers): each
replay ends verified with exit status 0 and exactly one verdict line, and its
sound has no more silent gaps of over 5 ms than the recording had, but for
GAP_SLACK. The session folder holds journal files only
(the debug port's token goes to the runtime folder), and a replay of a copy
that holds a foreign file is refused, naming it, before the title starts.
"""
import array
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

# The sanitizer build runs the runtime several times slower: it replays fewer
# times and scales the time limits (the default build keeps ten and its limits).
REPLAYS = int(os.environ.get("PLOV_WHOLE_REPLAYS", "10"))
SCALE = float(os.environ.get("PLOV_TEST_TIME_SCALE", "1"))
VERDICTS = ("[SESSION REPLAY VERIFIED]", "[SESSION REPLAY DIVERGENCE]")
failures = []
# Silent gaps a replay may have beyond its recording's: a mix pass or two
# that give up where a loaded machine kept every actor off a core.
GAP_SLACK = 2


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)
    return condition


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def read_log(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


class Demo:
    def __init__(self, runtime, xbe, work):
        self.runtime, self.xbe, self.work = runtime, xbe, work
        self.content = os.path.join(work, "content")
        os.makedirs(self.content)
        shutil.copyfile(xbe, os.path.join(self.content, "default.xbe"))
        self.eeprom = os.path.join(work, "eeprom.bin")
        with open(self.eeprom, "wb") as f:
            f.write(bytes((i * 7 + 3) & 0xFF for i in range(256)))
        self.script = os.path.join(work, "pad.txt")
        with open(self.script, "w") as f:
            # Neutral, then A and START's neighbour (right thumb) for a while, neutral again.
            f.write("0 " + "00" * 18 + "\n")
            f.write("300 8000ff" + "00" * 15 + "\n")
            f.write("600 " + "00" * 18 + "\n")
        self.runtime_dir = os.path.join(work, "run")
        os.makedirs(self.runtime_dir, mode=0o700)
        self.runs = 0

    def start(self, variable, session):
        """Starts one run with fresh storage and home; returns (process, log path, port)."""
        self.runs += 1
        run = os.path.join(self.work, "run%d" % self.runs)
        storage, home = os.path.join(run, "storage"), os.path.join(run, "home")
        for p in range(1, 6):
            os.makedirs(os.path.join(storage, "Partition%d" % p))
        os.makedirs(home)
        port = free_port()
        env = dict(PATH=os.environ.get("PATH", "/usr/bin:/bin"), DISPLAY=os.environ["DISPLAY"], HOME=home,
                   XDG_RUNTIME_DIR=self.runtime_dir, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="disk",
                   SDL_DISKAUDIOFILE=os.path.join(run, "sound.raw"), SDL_DISKAUDIODELAY="5",
                   PLOV_PILOT_VISIBLE="1", PLOV_PILOT_WINDOW_TITLE="plov-whole-replay-%d" % os.getpid(),
                   PLOV_PILOT_INPUT="replay", PLOV_PILOT_INPUT_REPLAY=self.script, PLOV_PILOT_DEBUG_PORT=str(port),
                   VORRAN_DISPLAY_CONFIG=os.path.join(run, "no-settings.conf"))
        # The display and driver settings, and the sanitizer settings of a sanitizer build.
        for name in ("XAUTHORITY", "VK_ICD_FILENAMES", "LIBGL_ALWAYS_SOFTWARE", "ASAN_OPTIONS", "LSAN_OPTIONS",
                     "UBSAN_OPTIONS", "ASAN_SYMBOLIZER_PATH", "LD_PRELOAD"):
            if name in os.environ:
                env[name] = os.environ[name]
        env[variable] = session
        log_path = os.path.join(run, "runtime.log")
        log = open(log_path, "wb")
        proc = subprocess.Popen([self.runtime, self.xbe, self.eeprom, self.content, storage], stdout=log,
                                stderr=subprocess.STDOUT, env=env, cwd=run)
        log.close()
        return proc, log_path, port

    def sound(self, run):
        return os.path.join(self.work, "run%d" % run, "sound.raw")

    def run(self, variable, session, between_frames=None, plays=True):
        proc, log_path, port = self.start(variable, session)
        if between_frames:
            deadline = time.monotonic() + 60 * SCALE
            while proc.poll() is None and time.monotonic() < deadline and "[INPUT OPEN]" not in read_log(log_path):
                time.sleep(0.02)
            if proc.poll() is None:
                between_frames(port)
        try:
            status = proc.wait(timeout=120 * SCALE)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            status = None
        text = read_log(log_path)
        # Each run that plays has its window on the X server and its sound on
        # the disk driver.
        if plays:
            check("Authorization required" not in text and "[WINDOW STOP]" not in text,
                  "run %d opened its window\n%s" % (self.runs, tail(text)))
            sound = os.path.join(os.path.dirname(log_path), "sound.raw")
            check(os.path.exists(sound) and os.path.getsize(sound) > 0, "run %d wrote its sound" % self.runs)
        return status, text


def screenshot_between_frames(runtime_dir):
    """Asks the debug port for a screenshot while the demo only reads its pad."""
    def ask(port):
        token_file = os.path.join(runtime_dir, "plov-debug-%d.token" % port)
        token = open(token_file).read().strip()
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        f = s.makefile("rb")
        s.sendall(("token %s\nscreenshot\n" % token).encode())
        check(f.readline() == b'{"ok":true}\n', "debug token accepted")
        line = f.readline()
        s.close()
        if not check(line.startswith(b"{"), "screenshot answered: %r" % line[:200]):
            return
        reply = json.loads(line)
        if check(reply.get("ok") is True, "screenshot between frames: %r" % {k: reply.get(k) for k in ("ok", "error")}):
            pixels = base64.b64decode(reply["data"])
            check(len(pixels) == reply["width"] * reply["height"] * 4 and reply["width"] > 0,
                  "screenshot of %dx%d with %d bytes" % (reply["width"], reply["height"], len(pixels)))
            check(any(pixels[i] != 0 for i in range(0, len(pixels), 4)), "the last frame is not black")
    return ask


def silent_gaps(sound):
    """The digital silences of more than 5 ms inside the sound (after its first sound and before its last), in
    seconds each: runs of frames whose two channels are exactly zero. A mix pass that ends silent leaves one of
    10 ms."""
    samples = array.array("f")
    with open(sound, "rb") as f:
        samples.frombytes(f.read())
    gaps, run, heard = [], 0, False
    for i in range(0, len(samples) - 1, 2):
        if samples[i] == 0.0 and samples[i + 1] == 0.0:
            run += 1
            continue
        if heard and run > 240:
            gaps.append(run / 48000.0)
        heard, run = True, 0
    return gaps


def verdicts(text):
    return [line for line in text.splitlines() if line.startswith(VERDICTS)]


def tail(text):
    return text[-3000:]


def inner(runtime, xbe, work):
    demo = Demo(runtime, xbe, work)
    session = os.path.join(work, "session")
    os.makedirs(session)
    status, text = demo.run("PLOV_PILOT_SESSION_RECORD", session, screenshot_between_frames(demo.runtime_dir))
    if not check(status == 0 and "complete=1" in text, "recording ended with %r\n%s" % (status, tail(text))):
        return
    for needed in ("[NATIVE TCP] listening", "[INPUT OPEN]"):
        check(needed in text, "the recording shows %s" % needed)
    names = sorted(os.listdir(session))
    check(all(len(n) == 18 and n.startswith("actor-") and n.endswith(".znt") for n in names),
          "the session folder holds journal files only: %r" % names)
    # The actors that exist only with sound: the audio feeder and mixer.
    for journal in ("actor-00000043.znt", "actor-00000044.znt"):
        check(journal in names, "%s was recorded: %r" % (journal, names))

    recorded_gaps = silent_gaps(demo.sound(1))
    for run in range(REPLAYS):
        status, text = demo.run("PLOV_PILOT_SESSION_REPLAY", session)
        lines = verdicts(text)
        check(status == 0 and lines == ["[SESSION REPLAY VERIFIED] terminal boundary and all observations match"],
              "replay %d: status %r, verdicts %r\n%s" % (run + 1, status, lines, tail(text)))
        # A replay plays its sound as the recording did: every recorded mix pass plays, so it has no more silent
        # gaps than the recording had, give or take GAP_SLACK (the sanitizer build is too slow to keep up).
        if SCALE == 1:
            gaps = silent_gaps(demo.sound(demo.runs))
            check(len(gaps) <= len(recorded_gaps) + GAP_SLACK,
                  "replay %d: %d silent gaps over 5 ms (%.3f s), the recording %d (%.3f s)" %
                  (run + 1, len(gaps), sum(gaps), len(recorded_gaps), sum(recorded_gaps)))
    check(sorted(os.listdir(session)) == names, "replays left the session folder as it was")

    foreign = os.path.join(work, "foreign")
    shutil.copytree(session, foreign)
    with open(os.path.join(foreign, "notes.txt"), "w") as f:
        f.write("not a journal\n")
    status, text = demo.run("PLOV_PILOT_SESSION_REPLAY", foreign, plays=False)
    check(status == 3, "a foreign file fails the replay: status %r" % status)
    check("[SESSION REPLAY REFUSED] file=notes.txt problem=not named as a journal (actor-, 8 hexadecimal digits, "
          ".znt)\n" in text, "the refused file is named\n" + tail(text))
    # Refused before the first turn: no actor has run.
    check(verdicts(text) == ["[SESSION REPLAY DIVERGENCE] actor=ffffffff sequence=0 "
                             "reason=unexpected actor journal file"], "one divergence: %r" % verdicts(text))
    check("[RUN] calling actual XBE entry" not in text, "the title did not start\n" + tail(text))


def main():
    if len(sys.argv) != 3:
        print("usage: demo_whole_replay.py RUNTIME XBE", file=sys.stderr)
        sys.exit(2)
    runtime, xbe = (os.path.abspath(a) for a in sys.argv[1:3])
    if os.environ.get("PLOV_WHOLE_REPLAY_XVFB") != "1":
        env = dict(os.environ, PLOV_WHOLE_REPLAY_XVFB="1")
        os.execvpe("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x960x24 -nolisten tcp", sys.executable,
                                os.path.abspath(__file__), runtime, xbe], env)
    work = tempfile.mkdtemp(prefix="plov-whole-replay-")
    try:
        inner(runtime, xbe, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        sys.exit(1)
    print("demo_whole_replay: recorded once, %d replays verified, a foreign file refused by name" % REPLAYS)


if __name__ == "__main__":
    main()
