#!/usr/bin/env python3
"""Runs the parts of scripts/check on small trees made here, one per case:
the layering part must refuse a wrong-way include, a bare name that reaches
into another folder and a source outside every folder, and accept includes
that run the right way; the format part must refuse a mis-formatted line of
a tracked source; a planted file with a warning must not compile with the
build tree's flags, while a clean one does.

Usage: check_test.py SOURCE_ROOT BUILD_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
BUILD = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else ""
CHECK = os.path.join(SOURCE, "scripts", "check")
WARNINGS = os.path.join(SOURCE, "scripts", "check_warnings.py")

# Headers every layering case tree holds.
HEADERS = [
    "xbox/nt_status.h", "runtime/core/fatal_stop.h", "runtime/kernel/kernel.h", "runtime/d3d8/d3d8.h",
    "pilots/native-title/graphics_backend.h", "runtime/shaders/shaders.h", "runtime/control/session_journal.h",
    "platform/d3d11/d3d11.h", "tests/support/guest_rig.h", "launcher/catalog.h",
]

# (case, {path: text}, expected exit status, text the output must hold)
LAYERING = [
    ("kernel includes the Direct3D 8 layer", {"runtime/kernel/threads.cpp": '#include "runtime/d3d8/d3d8.h"\n'}, 1,
     "runtime/kernel/threads.cpp:1: runtime/kernel includes runtime/d3d8/d3d8.h"),
    ("backend includes shader translation",
     {"pilots/native-title/draws.cpp": '#include "xbox/nt_status.h"\n  #  include "runtime/shaders/shaders.h"\n'}, 1,
     "pilots/native-title/draws.cpp:2: pilots/native-title includes runtime/shaders/shaders.h"),
    ("wrong way by bare name", {"runtime/kernel/threads.cpp": '#include "d3d8.h"\n'}, 1,
     "runtime/kernel includes runtime/d3d8/d3d8.h"),
    ("wrong way by a relative path", {"runtime/kernel/threads.cpp": '#include "../d3d8/d3d8.h"\n'}, 1,
     "runtime/kernel includes runtime/d3d8/d3d8.h"),
    ("bare name into an earlier folder", {"runtime/shaders/stages.cpp": '#include "graphics_backend.h"\n'}, 1,
     'runtime/shaders/stages.cpp:1: bare name "graphics_backend.h" reaches into pilots/native-title: '
     'write "pilots/native-title/graphics_backend.h"'),
    ("the runtime includes a test", {"runtime/core/stops.cpp": '#include "tests/support/guest_rig.h"\n'}, 1,
     "runtime/core includes tests/support/guest_rig.h"),
    ("the launcher includes the runtime", {"launcher/main.cpp": '#include "runtime/kernel/kernel.h"\n'}, 1,
     "launcher includes runtime/kernel/kernel.h"),
    ("a source outside every folder", {"other/tool.cpp": "int main() {}\n"}, 1,
     "other/tool.cpp: belongs to no folder of the layering table"),
    ("the kernel's files include the session journal",
     {"runtime/kernel/files/file_cache.cpp": '#include "runtime/control/session_journal.h"\n'}, 1,
     "runtime/kernel/files/file_cache.cpp:1: runtime/kernel/files includes runtime/control/session_journal.h"),
    ("includes that run the right way",
     {"runtime/d3d8/entries.cpp": '#include "runtime/kernel/kernel.h"\n#include "runtime/core/fatal_stop.h"\n',
      "pilots/native-title/draws.cpp": '#include "runtime/d3d8/d3d8.h"\n#include "d3d11.h"\n',
      "runtime/shaders/stages.cpp": '#include "pilots/native-title/graphics_backend.h"\n',
      "runtime/startup/startup.cpp": "".join('#include "%s"\n' % h for h in HEADERS[:8]),
      "runtime/kernel/threads.cpp": '#include "kernel.h"\n#include <vector>\n#include "generated/only.h"\n',
      "tests/kernel/threads_test.cpp": '#include "d3d8.h"\n#include "catalog.h"\n'}, 0, ""),
]

CLANG_FORMAT = os.path.join(SOURCE, ".clang-format")
FORMATTED = "int plov_add(int a, int b) { return a + b; }\n"
# (case, tracked files, untracked files, expected exit status, text the output must hold)
FORMAT = [
    ("formatted sources", {"runtime/core/add.cpp": FORMATTED, "runtime/core/add.h": "#pragma once\n"}, {}, 0, ""),
    ("a mis-formatted line", {"runtime/core/add.cpp": FORMATTED + "int  plov_sub( int a,int b ){return a-b;}\n"}, {},
     1, "runtime/core/add.cpp:2:"),
    ("a mis-formatted file that is not tracked", {"runtime/core/add.cpp": FORMATTED},
     {"runtime/core/scratch.cpp": "int  x ;\n"}, 0, ""),
]

WARNING_FILES = [
    ("an unused variable", "int plov_planted(int v) {\n  int unused = v;\n  return v;\n}\n", 1, "-Werror,-Wunused-variable"),
    ("a comparison of signed and unsigned", "bool plov_planted(int a, unsigned b) { return a < b; }\n", 1,
     "-Werror,-Wsign-compare"),
    ("a clean file", "int plov_planted(int v) { return v + 1; }\n", 0, ""),
]


def make_tree(root, files, untracked=None):
    for rel, text in list(files.items()) + list((untracked or {}).items()):
        os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
        with open(os.path.join(root, rel), "w") as f:
            f.write(text)
    subprocess.run(["git", "init", "-q", root], check=True)
    subprocess.run(["git", "-C", root, "add", "--"] + sorted(files), check=True)


def run(command):
    r = subprocess.run(command, capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def report(name, status, want, output, needle):
    if status != want or needle not in output:
        print("FAIL %s: status %d (want %d)\n%s" % (name, status, want, output))
        return 1
    print("ok   %s" % name)
    return 0


def main():
    if not BUILD:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    failures = 0
    for name, files, want, needle in LAYERING:
        with tempfile.TemporaryDirectory(prefix="plov-check-test-") as root:
            tree = {h: "#pragma once\n" for h in HEADERS}
            tree.update(files)
            make_tree(root, tree)
            status, output = run([CHECK, "layering", "--root", root])
            failures += report("layering: " + name, status, want, output, needle)
    for name, files, untracked, want, needle in FORMAT:
        with tempfile.TemporaryDirectory(prefix="plov-check-test-") as root:
            make_tree(root, files, untracked)
            shutil.copy(CLANG_FORMAT, os.path.join(root, ".clang-format"))
            status, output = run([CHECK, "format", "--root", root])
            failures += report("format: " + name, status, want, output, needle)
    with tempfile.TemporaryDirectory(prefix="plov-check-test-") as scratch:
        for name, text, want, needle in WARNING_FILES:
            path = os.path.join(scratch, "planted.cpp")
            with open(path, "w") as f:
                f.write(text)
            status, output = run([sys.executable, WARNINGS, BUILD, path])
            failures += report("warnings: " + name, status, want, output, needle)
    # The probe the warnings part runs before building holds on this tree.
    status, output = run([sys.executable, WARNINGS, BUILD])
    failures += report("warnings: the build tree's flags refuse a warning", status, 0, output, "")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
