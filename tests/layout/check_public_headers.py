#!/usr/bin/env python3
"""Checks that no subsystem includes another subsystem's private headers.

Every library folder below lists its public headers: the only headers of
that folder that a file of another folder may include. A file belongs to the
library folder that is the longest prefix of its path; tests and benchmarks
are not checked (a subsystem's tests may include its private headers).

Usage: check_public_headers.py SOURCE_ROOT [--list]
  --list prints every include that crosses library folders.
Exit status 0 when every crossing include names a public header, else 1
with one line per offending include.
"""
import os
import re
import sys

# Library folder -> its public headers (file names in that folder).
PUBLIC = {
    # Console encodings shared by every subsystem: all of them public.
    "xbox": ["disk_layout.h", "kernel_ordinals.h", "nt_status.h", "nt_status_win32.h", "nt_file.h", "nt_objects.h",
             "xbe_layout.h"],
    "runtime/startup": ["startup.h"],
    "runtime/core": [
        "fatal_stop.h", "stop_report.h", "guest_context.h", "scheduler.h", "runtime_locks.h",
        "session_hooks.h", "support_services.h", "core_memory.h", "log_text.h",
    ],
    "runtime/core/host": ["host_platform.h", "host_kept_file.h"],
    "runtime/core/memory": ["guest_memory.h"],
    "runtime/core/settings": ["title_settings.h"],
    "runtime/core/mods": ["title_mods.h"],
    "runtime/generated": ["generated_abi.h", "generated_vector.h", "function_table.h", "glue.h", "glue_entries.h"],
    "runtime/kernel": ["kernel.h"],
    "runtime/kernel/files": ["kernel_files.h"],
    "runtime/d3d8": ["d3d8.h"],
    "runtime/shaders": ["shaders.h", "combiners.h", "ffp_pixel_stage.h", "native_vertex.h", "fixed_function.h", "pipeline_states.h", "host_vertex_programs.h"],
    "runtime/control": ["session_journal.h"],
    "runtime/control/debug": ["debug_server.h"],
    "runtime/control/input": ["input.h"],
    "storage": ["zent_storage.h"],
    "translator": ["xbe.h", "translate.h", "kernel_names.h", "glue.h", "recognise.h"],
    "dsp/core": ["dsp_isa.h"],
    "dsp/emu": ["core.h", "run_loop.h", "runtime.h"],
    "dsp/emu-ffi": ["dsp_core.h"],
    "platform/d3d11": ["d3d11.h", "early_device.h"],
    "platform/adpcm": ["adpcm.h"],
    "runtime/audio": ["audio.h"],
    # One header per object of the graphics backend; the ones other folders include.
    "pilots/native-title": ["buffer_versions.h", "clears.h", "context_mirror.h", "d3d11_renderer.h", "d3d8_device.h",
                            "d3d8_resources.h", "d3d8_shader_hooks.h", "device_state_entries.h", "display_settings.h",
                            "draw_submission.h", "gpu_completion.h", "graphics_device.h", "mod_services.h",
                            "native_textures.h", "native_vertex_buffers.h", "placement_2d.h", "presentation.h", "presentation_listener.h",
                            "raster_constants.h", "render_epochs.h", "render_state_map.h", "render_targets.h",
                            "renderer_table.h", "state_forwarding.h", "stream0_prepare.h", "strip_batch.h",
                            "target_feedback.h", "target_readback.h", "texture_formats.h", "vertex_formats.h",
                            "visual_passes.h"],
    "platform/d3dcompile": ["d3dcompiler.h", "d3dcommon.h", "shader_blob.h", "disk_cache.h"],
    "launcher": ["atomic_file.h", "xbe_reader.h", "host_config.h", "console_tools.h"],
    "launcher/ui": ["launcher_model.h", "launcher_settings.h", "netplay_provider.h", "file_utils.h", "boot_timing.h", "debug_script.h",
                    "emoji.h", "file_browser.h", "gamepads.h", "images.h", "launcher_theme.h", "pickers.h",
                    "platform_window.h"],
    "launcher/ui/tools": ["media_tools.h"],
    "launcher/ui/screens": ["screens.h", "mod_features.h", "mod_resources.h", "console_setup.h", "console_options.h"],
    "launcher/ui/netplay": ["netplay.h"],
    "launcher/ui/ingame": ["runtime_menu.h", "frame_filters.h"],
    "launcher/ui/input": ["input_config.h"],
}

# The folders whose files are checked.
CHECKED_ROOTS = ["runtime", "translator", "launcher", "storage", "dsp", "platform"]
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".S")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def owner(path):
    """The library folder a repository-relative path belongs to, or None."""
    best = None
    for folder in PUBLIC:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def candidates(root, including, name):
    """Repository-relative paths an include may name: beside the including
    file, from the source root, or from a library folder (its include
    directory)."""
    found = []
    for base in [os.path.dirname(including), ""] + list(PUBLIC):
        rel = os.path.normpath(os.path.join(base, name))
        if rel not in found and os.path.isfile(os.path.join(root, rel)):
            found.append(rel)
    return found


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    root = sys.argv[1]
    listing = "--list" in sys.argv[2:]
    for folder in PUBLIC:
        if not os.path.isdir(os.path.join(root, folder)):
            continue
        for header in PUBLIC[folder]:
            if not os.path.isfile(os.path.join(root, folder, header)):
                print("%s: listed public header %s does not exist" % (folder, header))
                return 1
    errors = []
    for top in CHECKED_ROOTS:
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for f in sorted(files):
                if not f.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(dirpath, f), root)
                mine = owner(path)
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        found = candidates(root, path, m.group(1))
                        owners = [(c, owner(c)) for c in found]
                        if not owners or any(o == mine for _, o in owners):
                            continue
                        # Headers outside every library folder (other trees) are not ours to judge.
                        owners = [(c, o) for c, o in owners if o is not None]
                        if not owners:
                            continue
                        if listing:
                            print("%s:%d: %s" % (path, number, owners[0][0]))
                        if not any(os.path.basename(c) in PUBLIC[o] and os.path.dirname(c) == o for c, o in owners):
                            errors.append("%s:%d: includes %s, which is not a public header of %s" %
                                          (path, number, owners[0][0], owners[0][1]))
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
