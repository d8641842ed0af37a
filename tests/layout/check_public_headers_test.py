#!/usr/bin/env python3
"""Runs check_public_headers.py on small trees made here, one per case: the
check must refuse an include of another folder's private header (by path or
by bare name through that folder's include directory) and accept public and
same-folder includes."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_public_headers.py")

# (case, the including file, its text, expected exit status, text the output must hold)
CASES = [
    ("private header by path", "runtime/d3d8/d3d8_install.cpp", '#include "runtime/kernel/kernel_internal.h"\n', 1,
     "runtime/d3d8/d3d8_install.cpp:1: includes runtime/kernel/kernel_internal.h"),
    ("private header by bare name", "platform/d3d11/device.cpp", '#include "shader_blob_private.h"\n', 1,
     "includes platform/d3dcompile/shader_blob_private.h"),
    ("nested library's private header", "runtime/kernel/kernel_threads.cpp",
     '#include "runtime/kernel/files/files_internal.h"\n', 1, "not a public header of runtime/kernel/files"),
    ("public header", "runtime/d3d8/d3d8_install.cpp", '  #  include "runtime/kernel/kernel.h"\n', 0, ""),
    ("own private header", "runtime/kernel/kernel_threads.cpp", '#include "runtime/kernel/kernel_internal.h"\n', 0,
     ""),
    ("own private header beside it", "runtime/kernel/kernel_threads.cpp", '#include "kernel_internal.h"\n', 0, ""),
    ("header of no library folder", "runtime/kernel/kernel_threads.cpp", '#include "other/ordinals.h"\n', 0, ""),
    ("graphics backend's object header", "runtime/d3d8/d3d8_install.cpp",
     '#include "pilots/native-title/renderer_table.h"\n', 0, ""),
    ("graphics backend's private header", "runtime/d3d8/d3d8_install.cpp",
     '#include "pilots/native-title/d3d11_backend.h"\n', 1, "not a public header of pilots/native-title"),
]

# Headers every case tree holds.
TREE = [
    "runtime/kernel/kernel.h", "runtime/kernel/kernel_internal.h", "runtime/kernel/files/kernel_files.h",
    "runtime/kernel/files/files_internal.h", "runtime/d3d8/d3d8.h", "platform/d3dcompile/d3dcompiler.h",
    "platform/d3dcompile/d3dcommon.h", "platform/d3dcompile/shader_blob.h", "platform/d3dcompile/disk_cache.h",
    "platform/d3dcompile/shader_blob_private.h", "platform/d3d11/d3d11.h", "platform/d3d11/early_device.h",
    "other/ordinals.h",
]
# The graphics backend's headers as the real table lists them, and one it keeps private.
sys.path.insert(0, os.path.dirname(CHECK))
import check_public_headers  # noqa: E402

TREE += ["pilots/native-title/" + h for h in check_public_headers.PUBLIC["pilots/native-title"]]
TREE += ["pilots/native-title/d3d11_backend.h"]


def main():
    failures = 0
    for name, including, text, status, needle in CASES:
        with tempfile.TemporaryDirectory() as root:
            for rel in TREE + [including]:
                os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w") as f:
                    f.write(text if rel == including else "#pragma once\n")
            run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
            if run.returncode != status or needle not in run.stdout:
                failures += 1
                print("FAIL %s: status %d (want %d)\n%s%s" % (name, run.returncode, status, run.stdout, run.stderr))
            else:
                print("ok   %s" % name)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
