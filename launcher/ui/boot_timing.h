// The launcher's boot-timing trace and the asset path helpers shared by the
// whole launcher library.
#pragma once

#include <string>

namespace launcher {

// Prints "[boot-timing] ..." with the time since the previous and the first
// mark when ZOV_LAUNCHER_BOOT_TIMING (else KWQ_BOOT_TIMING) switches it on.
void boot_timing_mark(const char* label);

// Backslashes become '/'; an absolute path is kept, any other is taken
// relative to the folder of the running executable.
std::string resolve_asset_path(const char* path);
// Whether `path` names the same file as the asset path (file identity).
bool same_asset_path(const char* path, const char* asset);

}  // namespace launcher
