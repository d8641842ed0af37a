// The pages as the window first drew them: the game file choice and player
// 1's input source; the pages of other consoles show their heading and a
// short note.
#include <cstdlib>
#include <cstring>
#include <string>

#include "emoji.h"
#include "file_browser.h"
#include "imgui.h"
#include "page_draws.h"
#include "pickers.h"
#include "screens.h"

namespace launcher {
namespace {

ImVec4 colour(const ThemeColour& c) { return ImVec4(c.r, c.g, c.b, c.a); }

void placeholder(const LauncherTheme& t, const char* heading) {
  draw_section_heading(heading);
  ImGui::TextColored(colour(theme_roles(t).muted), "This page is not available yet.");
}

}  // namespace

void draw_game_page(LauncherModel* m, const LauncherTheme& t) {
  const ThemeRoles r = theme_roles(t);
  draw_section_heading("GAME");
  char name[256];
  emoji_prepare_text(m->display_name, name, sizeof name);
  ImGui::Text("%s", name);
  ImGui::TextColored(colour(r.muted), "%s", m->size_text);
  if (m->game_selected)
    ImGui::TextColored(colour(m->digest_match ? r.success : r.warning), "%s",
                       m->digest_match ? "Accepted build" : "Not an accepted build");
  if (m->status_line[0]) ImGui::TextColored(colour(r.warning), "%s", m->status_line);
  const SystemProfile* p = m->system_profile;
  const char* const* patterns = p ? p->picker_patterns : nullptr;
  const int count = p ? p->picker_pattern_count : 0;
  const char* description = p ? p->picker_description : nullptr;
  auto select = [m](const char* path) {
    if (path) launcher_select_game(m, path);
  };
  const char* forced = std::getenv("VORRAN_UI_BUILTIN_FILE_PICKER");
  const bool forced_builtin = forced && *forced && std::strcmp(forced, "0") && std::strcmp(forced, "false") &&
                              std::strcmp(forced, "FALSE");
  if (!forced_builtin && (g_picker_desktop_failed || !picker_native_available())) {
    ImGui::TextColored(colour(r.warning), "%s",
                       g_picker_desktop_failed ? "The desktop file picker could not run."
                                               : "No desktop file picker (zenity/kdialog) found.");
    const std::string label = std::string(m->media_noun) + " (built-in)";
    if (ImGui::Button(label.c_str(), ImVec2(220, 34))) {
      FilePickerRequest req = picker_request_for_game(m, nullptr, patterns, count, description, false);
      req.callback = select;
      file_browser_open(m, req);
    }
  } else if (ImGui::Button("Browse", ImVec2(220, 34))) {
    FilePickerRequest req = picker_request_for_game(m, nullptr, patterns, count, description, false);
    req.callback = select;
    picker_submit(m, req);
  }
}

void draw_controller_page(LauncherModel* m, const LauncherTheme&) {
  draw_section_heading("CONTROLLER");
  ImGui::Text("Player 1: %s", m->settings.input_source[0] == 2 && m->player1_label[0]
                                  ? m->player1_label
                                  : launcher_player_input_name(m, 0));
}

void draw_identity_page(LauncherModel*, const LauncherTheme& t) { placeholder(t, "IDENTITY"); }
void draw_save_page(LauncherModel*, const LauncherTheme& t) { placeholder(t, "SAVES"); }
void draw_tpak_page(LauncherModel*, const LauncherTheme& t) { placeholder(t, "ACCESSORY PAK"); }
void draw_video_page(LauncherModel*, const LauncherTheme& t) { placeholder(t, "VIDEO"); }
void draw_input_page(LauncherModel*, const LauncherTheme& t) { placeholder(t, "INPUT"); }
void draw_solar_page(LauncherModel*, const LauncherTheme& t) { placeholder(t, "SOLAR SENSOR"); }
void draw_hotkeys_page(LauncherModel*, const LauncherTheme& t) { placeholder(t, "HOTKEYS"); }
void draw_controller_config_page(LauncherModel*, const LauncherTheme& t) { placeholder(t, "CONTROLLER SETUP"); }

}  // namespace launcher
