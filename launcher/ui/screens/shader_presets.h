// The shader presets found under the launcher's "assets/shaders" folder and
// the row that picks one (or any GLSL file) as the game picture's shader.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_theme.h"

namespace launcher {

struct ShaderPreset {
  std::string name;
  std::string path;  // full path, '/' between components
};

// Rebuilt by every scan; sorted by name in byte order.
extern std::vector<ShaderPreset> g_shader_presets;

// Scans the shaders folder beside the executable.
void scan_shader_presets();
// Scans `root` (the folder's place is fixed for a run; tests name their own).
void scan_shader_presets_under(const std::string& root);
// "crt/crt-royale.glslp" -> "Crt Crt Royale".
std::string shader_preset_name(const std::string& relative_path);
// The text stored for a chosen preset: below "assets/shaders" for the
// "SUPER NINTENDO" system, else relative to the working folder.
std::string shader_preset_stored_text(const ShaderPreset& preset, const std::string& root,
                                      const char* system_display_name);

// The row over a stored path of `size` bytes (empty = "None").
void draw_shader_row(LauncherModel* model, const LauncherTheme& theme, char* stored, size_t size);

}  // namespace launcher
