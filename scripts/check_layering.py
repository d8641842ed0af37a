#!/usr/bin/env python3
"""Checks that includes between the tree's folders run one way.

Usage: check_layering.py [SOURCE_ROOT]   (default: the tree this script is in)

Every tracked C, C++ and assembly source belongs to the folder of LAYERS that
is the longest prefix of its path (a prefix may also name a file stem, for a
folder that holds two layers). A folder may include its own files and those
of the folders it depends on, directly or through them; nothing else. Each
quoted include is resolved as the compiler would find it: beside the
including file, from the source root, or through another folder's include
directory by its bare name. A bare name that reaches into another folder is
itself a finding, because it hides the crossing from a reader: write the
rooted path. Names that resolve to no tracked file (system and generated
headers) are not ours to judge.

Exit status 0 when every include is allowed, else 1 with one line per
finding ("path:line: ...").
"""
import os
import re
import subprocess
import sys

# Folder -> the folders it builds on. Dependencies run from later subsystems
# to earlier ones; where an earlier one must reach a later one it offers a
# hook that start-up installs, so no edge points upward.
LAYERS = {
    # The console encodings, below everything.
    "xbox": [],
    # Our layers in place of outside libraries. Their headers keep the names
    # the real libraries give them ("d3d11.h", "d3dcompiler.h"), so their
    # users may include them by bare name, as they would a system header.
    "platform/adpcm": [],
    "platform/d3dcompile": [],
    "platform/d3d11": ["platform/d3dcompile"],
    # The storage library.
    "storage": ["xbox"],
    # The audio DSP emulator: decoding, the block compiler and run loop, the flat interface.
    "dsp/core": [],
    "dsp/emu": ["dsp/core"],
    "dsp/emu-ffi": ["dsp/emu"],
    # The runtime core and the hand-written half of the generated code. The
    # guest function table and the table of console-library entries sit below
    # the core; the generated-code ABI and the glue sit on it, and guest
    # memory and the title mods build on that ABI.
    "runtime/core/host": ["xbox"],
    "runtime/generated/function_table": [],
    "runtime/generated/glue_entries": [],
    "runtime/core": ["runtime/core/host", "runtime/generated/function_table"],
    "runtime/generated": ["runtime/core", "runtime/generated/glue_entries"],
    "runtime/core/memory": ["runtime/generated"],
    "runtime/core/settings": ["runtime/core/host"],
    "runtime/core/mods": ["runtime/core/memory", "runtime/core/settings"],
    "runtime/generated/profiles": ["runtime/core/mods"],
    # Kernel services (needs the core, the generated code and storage).
    "runtime/kernel": ["runtime/core/mods", "storage"],
    "runtime/kernel/files": ["runtime/kernel"],
    # Direct3D 8 layer, graphics backend, shader translation: the backend
    # asks for shaders through hooks, never by including them.
    "runtime/d3d8": ["runtime/kernel/files"],
    "pilots/native-title": ["runtime/d3d8", "platform/d3d11", "platform/d3dcompile"],
    "runtime/shaders": ["pilots/native-title"],
    # Audio (needs the kernel and the DSP emulator).
    "runtime/audio": ["runtime/kernel/files", "dsp/emu-ffi", "platform/adpcm"],
    # Input, session journal and debug server (need the kernel and the backend).
    "runtime/control": ["runtime/kernel/files", "pilots/native-title"],
    "runtime/control/debug": ["runtime/kernel/files", "pilots/native-title"],
    "runtime/control/input": ["runtime/control", "runtime/control/debug"],
    # The composition root knows every subsystem of the runtime.
    "runtime/startup": ["runtime/shaders", "runtime/audio", "runtime/control/input", "runtime/generated/profiles"],
    # The ahead-of-time translator writes code against the entries table.
    "translator": ["xbox", "runtime/generated/glue_entries"],
    # The demo title is a console program of its own.
    "titles/demo": [],
    # The launcher links nothing of the system's own.
    "launcher": ["xbox"],
    # Tests and benchmarks may reach whatever they exercise; nothing includes them.
    "tests": ["*"],
    "bench": ["*"],
}

# Folders whose headers may be named bare from anywhere (see above).
BARE_NAME_FOLDERS = ["platform/adpcm", "platform/d3dcompile", "platform/d3d11"]

# Folders whose own includes are not held to the bare-name rule: a test
# reaches its subsystem through the include directories it is given.
FREE_FOLDERS = ["tests", "bench"]

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc", ".S")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    """The folder of LAYERS a repository-relative path belongs to, or None."""
    best = None
    for folder in LAYERS:
        if path == folder or path.startswith(folder + "/") or path.startswith(folder + "."):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def allowed_from(folder):
    """Every folder `folder` may include: itself and its dependencies, through them."""
    seen = {folder}
    todo = list(LAYERS[folder])
    while todo:
        f = todo.pop()
        if f == "*":
            return None  # anything
        if f not in seen:
            seen.add(f)
            todo.extend(LAYERS[f])
    return seen


def tracked_files(root):
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True, check=True).stdout
        return [p for p in out.decode("utf-8", "replace").split("\0") if p]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for dirpath, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith(".") and d != "build"]
            files += [os.path.relpath(os.path.join(dirpath, n), root) for n in names]
        return files


def resolve(tracked, by_name, including, name):
    """(target, how): how is 'beside', 'rooted' or 'bare'; (None, None) when
    no tracked file answers the name."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
    if beside in tracked:
        return beside, "beside"
    rooted = os.path.normpath(name)
    if rooted in tracked:
        return rooted, "rooted"
    matches = [p for p in by_name.get(os.path.basename(name), []) if p.endswith("/" + os.path.normpath(name))]
    if not matches:
        return None, None
    # Prefer a match in the including file's own folder, as its include directory would.
    mine = folder_of(including)
    matches.sort(key=lambda p: (folder_of(p) != mine, p))
    return matches[0], "bare"


def check(root):
    tracked = set(tracked_files(root))
    by_name = {}
    for p in tracked:
        by_name.setdefault(os.path.basename(p), []).append(p)
    for folder, deps in LAYERS.items():
        for d in deps:
            if d != "*" and d not in LAYERS:
                return ["layering table: %s depends on %s, which is not in the table" % (folder, d)]
    findings = []
    for path in sorted(tracked):
        if not path.endswith(SOURCE_SUFFIXES):
            continue
        mine = folder_of(path)
        if mine is None:
            findings.append("%s: belongs to no folder of the layering table" % path)
            continue
        allowed = allowed_from(mine)
        try:
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
                lines = list(text)
        except OSError:
            continue
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target, how = resolve(tracked, by_name, path, m.group(1))
            if target is None:
                continue
            theirs = folder_of(target)
            if theirs is None or theirs == mine:
                continue
            if allowed is not None and theirs not in allowed:
                findings.append("%s:%d: %s includes %s (%s), which it does not build on" %
                                (path, number, mine, target, theirs))
            elif how == "bare" and mine not in FREE_FOLDERS and theirs not in BARE_NAME_FOLDERS:
                findings.append('%s:%d: bare name "%s" reaches into %s: write "%s"' %
                                (path, number, m.group(1), theirs, target))
    return findings


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    findings = check(root)
    for f in findings:
        print(f)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
