/*
 * Finds GLSL shader files below a root folder, turns their paths into readable names and draws the
 * settings row that picks one. A scan rebuilds the shared preset list from disk, and the row reads
 * that list right after scanning. The choice itself lives only in the caller's character buffer,
 * where an empty string means no shader. Text written there from the list is first shortened to a
 * relative path where possible.
 */
#include "shader_presets.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <cstring>
#include <system_error>

#include "boot_timing.h"
#include "file_browser.h"
#include "file_utils.h"
#include "imgui.h"
#include "screens.h"

namespace launcher {

std::vector<ShaderPreset> g_shader_presets;

namespace {

namespace fs = std::filesystem;

const std::string& shaders_root() {
  static std::once_flag once;
  static std::string root;
  std::call_once(once, [] { root = resolve_asset_path("assets/shaders"); });
  return root;
}

// Tests each path component, so a leading underscore or dot on a folder hides everything below it:
// "_old/crt.glsl" is skipped just like "crt/.tmp.glsl".
bool hidden_component(const fs::path& relative) {
  for (const fs::path& part : relative) {
    const std::string s = part.string();
    if (!s.empty() && (s[0] == '_' || s[0] == '.')) return true;
  }
  return false;
}

bool is_regular(const fs::directory_entry& e) {
  std::error_code ec;
  const fs::file_status cached = e.symlink_status(ec);
  if (ec) return false;
  // Links and entries of undetermined type need a second status call that follows the link. A link
  // to a shader file therefore counts as regular, while a dangling link or a link to a folder does
  // not.
  if (cached.type() == fs::file_type::symlink || cached.type() == fs::file_type::unknown ||
      cached.type() == fs::file_type::none) {
    const fs::file_status followed = fs::status(e.path(), ec);
    return !ec && followed.type() == fs::file_type::regular;
  }
  return cached.type() == fs::file_type::regular;
}

ImVec4 vec(const ThemeColour& c) { return ImVec4(c.r, c.g, c.b, c.a); }

}  // namespace

// Turns "crt/scan-lines_v2.glsl" into "Crt Scan Lines V2". Folder names stay in the result, and
// only the last extension is dropped.
std::string shader_preset_name(const std::string& relative) {
  std::string name = fs::path(relative).replace_extension().generic_string();
  for (char& c : name)
    if (c == '-' || c == '_' || c == '/') c = ' ';
  bool word_start = true;
  for (char& c : name) {
    // Bytes of 128 and above are left alone, so multi-byte UTF-8 characters are not altered.
    if (word_start && std::isalpha(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 128)
      c = char(std::toupper(static_cast<unsigned char>(c)));
    word_start = std::isspace(static_cast<unsigned char>(c)) != 0;
  }
  return name;
}

// Replaces the whole list, so references into it do not survive a call. A missing root leaves it
// empty; an error midway ends the walk but keeps and sorts what was found so far.
void scan_shader_presets_under(const std::string& root) {
  g_shader_presets.clear();
  std::error_code ec;
  const fs::file_status st = fs::status(root, ec);
  if (ec || !fs::exists(st)) return;
  fs::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& e = *it;
    if (!is_regular(e)) continue;
    std::string ext = e.path().extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".glsl" && ext != ".glslp") continue;
    // Lexical, so that a link is named by its own place in the tree.
    const fs::path relative = e.path().lexically_relative(root);
    if (relative.empty() || hidden_component(relative)) continue;
    g_shader_presets.push_back({shader_preset_name(relative.generic_string()), e.path().generic_string()});
  }
  std::sort(g_shader_presets.begin(), g_shader_presets.end(),
            [](const ShaderPreset& a, const ShaderPreset& b) { return a.name < b.name; });
}

void scan_shader_presets() { scan_shader_presets_under(shaders_root()); }

// For the one matching system the text is rebuilt under "assets/shaders", whatever the working
// directory. Otherwise it is relative to the working directory: "/opt/app/assets/shaders/a.glsl"
// seen from "/opt" becomes "app/assets/shaders/a.glsl". When no relative form exists, such as
// across drives, the preset's path is returned unchanged.
std::string shader_preset_stored_text(const ShaderPreset& p, const std::string& root, const char* system) {
  if (system && !std::strcmp(system, "SUPER NINTENDO")) {
    const fs::path below = fs::path(p.path).lexically_relative(root);
    if (!below.empty()) return (fs::path("assets/shaders") / below).generic_string();
    return p.path;
  }
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  const fs::path relative = ec ? fs::path() : fs::path(p.path).lexically_relative(cwd);
  return relative.empty() ? p.path : relative.generic_string();
}

void draw_shader_row(LauncherModel* m, const LauncherTheme& t, char* stored, size_t size) {
  const ThemeRoles r = theme_roles(t);
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(vec(r.muted), "Shader");
  ImGui::SameLine(0, r.gap);
  // Reserves the three button widths and the gaps before them: with 500 available and a spacing of
  // 8, the combo gets 500 - 214 - 24 = 262. These numbers must match the button sizes below.
  ImGui::SetNextItemWidth(std::max(120.0f, ImGui::GetContentRegionAvail().x - 78 - 72 - 64 - 3 * spacing));
  scan_shader_presets();
  std::string preview = stored[0] ? "Custom" : "None";
  for (const ShaderPreset& p : g_shader_presets)
    if (stored[0] && same_asset_path(p.path.c_str(), stored)) {
      preview = p.name;
      break;
    }
  if (ImGui::BeginCombo("##shader_preset", preview.c_str())) {
    scan_shader_presets();
    if (ImGui::Selectable("None", !stored[0])) stored[0] = 0;
    for (const ShaderPreset& p : g_shader_presets) {
      // Different files can yield the same display name, so the path serves as the ImGui ID.
      ImGui::PushID(p.path.c_str());
      if (ImGui::Selectable(p.name.c_str(), stored[0] && same_asset_path(p.path.c_str(), stored)))
        copy_text_bounded(stored, size, shader_preset_stored_text(p, shaders_root(), m->system_display_name).c_str());
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", p.path.c_str());
      ImGui::PopID();
    }
    // A stored path that matches no preset is shown as a selected but disabled entry.
    if (stored[0] && preview == "Custom") {
      ImGui::BeginDisabled();
      ImGui::Selectable("Custom", true);
      ImGui::EndDisabled();
    }
    ImGui::EndCombo();
  }
  if (stored[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", stored);
  ImGui::SameLine(0, spacing);
  if (ImGui::Button("Browse", ImVec2(78, 30)))
    picker_open_file(m, "Select GLSL shader", {"*.glsl", "*.glslp"}, "GLSL shader (.glsl .glslp)",
                     [stored, size](const char* path) { picked_path_into(stored, size, path); });
  ImGui::SameLine(0, spacing);
  if (ImGui::Button("Folder", ImVec2(72, 30))) {
    std::error_code ec;
    // Creates the folder first so that there is something to open; a failure here is ignored.
    fs::create_directories(shaders_root(), ec);
    SDL_OpenURL(path_to_file_uri(shaders_root()).c_str());
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Open assets/shaders to add presets.");
  ImGui::SameLine(0, spacing);
  ImGui::BeginDisabled(!stored[0]);
  if (ImGui::Button("Clear", ImVec2(64, 30))) stored[0] = 0;
  ImGui::EndDisabled();
}

}  // namespace launcher
