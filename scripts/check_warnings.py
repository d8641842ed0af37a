#!/usr/bin/env python3
"""Compiles files with the flags a build tree gives the runtime core's sources.

Usage: check_warnings.py BUILD_DIR [FILE...]

With files: compiles each one (its object goes to a temporary folder) and
exits 1 when any of them does not compile, with the compiler's words. With
none: plants two small files, one clean and one with an unused variable, and
exits 1 unless the clean one compiles and the other one is refused, which is
what a tree that treats warnings as errors does.
"""
import json
import os
import shlex
import subprocess
import sys
import tempfile

CLEAN = "int plov_planted_clean(int value) { return value + 1; }\n"
WARNING = "int plov_planted_warning(int value) {\n  int unused = value;\n  return value + 1;\n}\n"


def tree_flags(build):
    """The compile command of a runtime core source, without its source,
    object and dependency-file arguments, and the folder it runs in."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    cxx = [e for e in entries if e["file"].endswith(".cpp")]
    chosen = [e for e in cxx if "/runtime/core/" in e["file"]] or cxx
    if not chosen:
        raise SystemExit("%s: no C++ source in compile_commands.json" % build)
    entry = chosen[0]
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    flags, skip = [], False
    for w in words:
        if skip:
            skip = False
        elif w in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif w in ("-c", "-MD", "-MMD", entry["file"]):
            pass
        else:
            flags.append(w)
    return flags, entry["directory"]


def compile_one(flags, directory, source, scratch):
    run = subprocess.run(flags + ["-c", source, "-o", os.path.join(scratch, "planted.o")], cwd=directory,
                         capture_output=True, text=True)
    return run.returncode == 0, run.stdout + run.stderr


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    flags, directory = tree_flags(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="plov-check-warnings-") as scratch:
        if len(sys.argv) > 2:
            failed = 0
            for source in sys.argv[2:]:
                ok, words = compile_one(flags, directory, os.path.abspath(source), scratch)
                if not ok:
                    failed += 1
                    sys.stdout.write(words)
            return 1 if failed else 0
        results = {}
        for name, text in (("clean.cpp", CLEAN), ("warning.cpp", WARNING)):
            path = os.path.join(scratch, name)
            with open(path, "w") as f:
                f.write(text)
            results[name] = compile_one(flags, directory, path, scratch)
        if not results["clean.cpp"][0]:
            print("a clean file does not compile with the tree's flags:\n" + results["clean.cpp"][1])
            return 1
        if results["warning.cpp"][0]:
            print("a file with a warning compiles with the tree's flags (%s): warnings are not errors" %
                  " ".join(flags))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
