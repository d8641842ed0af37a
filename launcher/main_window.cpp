// The one full-window ImGui window of the launcher: header with the brand
// mark, title and view buttons, the current view's body, the footer and the
// modal prompts. The pages inside the body are the screens' own; until they
// exist each page shows its heading and a short note.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "controller_names.h"
#include "emoji.h"
#include "file_utils.h"
#include "file_browser.h"
#include "images.h"
#include "imgui.h"
#include "launcher_window.h"
#include "pickers.h"

namespace launcher {

const Texture& launcher_boxart_texture();
const Texture& launcher_brand_texture();

namespace {

ImVec4 colour(const ThemeColour& c) { return ImVec4(c.r, c.g, c.b, c.a); }

struct LauncherPage {
  const char* key;
  int screen;     // 0 dashboard, 1 settings, 2 a view of its own
  int placement;  // column (0 left, 1 right, 2 either)
  bool (*visible)(const LauncherModel*);
  void (*draw)(LauncherModel*, const LauncherTheme&);
};

bool never(const LauncherModel*) { return false; }

void page_heading(const LauncherTheme& t, const char* text) {
  ImGui::TextColored(colour(t.slot(8)), "%s", text);
  ImGui::Separator();
}

void draw_placeholder(const LauncherTheme& t, const char* heading) {
  page_heading(t, heading);
  ImGui::TextColored(colour(t.slot(13)), "This page is not available yet.");
}

void draw_game_page(LauncherModel* m, const LauncherTheme& t) {
  page_heading(t, "GAME");
  char name[256];
  emoji_prepare_text(m->display_name, name, sizeof name);
  ImGui::Text("%s", name);
  ImGui::TextColored(colour(t.slot(13)), "%s", m->size_text);
  if (m->game_selected)
    ImGui::TextColored(colour(m->digest_match ? t.slot(14) : t.slot(15)), "%s",
                       m->digest_match ? "Accepted build" : "Not an accepted build");
  if (m->status_line[0]) ImGui::TextColored(colour(t.slot(15)), "%s", m->status_line);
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
    ImGui::TextColored(colour(t.slot(15)), "%s",
                       g_picker_desktop_failed ? "The desktop file picker could not run."
                                               : "No desktop file picker (zenity/kdialog) found.");
    const std::string label = std::string(m->media_noun) + " (built-in)";
    if (ImGui::Button(label.c_str(), ImVec2(220, 34))) {
      FilePickerRequest r = picker_request_for_game(m, nullptr, patterns, count, description, false);
      r.callback = select;
      file_browser_open(m, r);
    }
  } else if (ImGui::Button("Browse", ImVec2(220, 34))) {
    FilePickerRequest r = picker_request_for_game(m, nullptr, patterns, count, description, false);
    r.callback = select;
    picker_submit(m, r);
  }
}

void draw_controller_page(LauncherModel* m, const LauncherTheme& t) {
  page_heading(t, "CONTROLLER");
  ImGui::Text("Player 1: %s", m->settings.input_source[0] == 2 && m->player1_label[0]
                                  ? m->player1_label
                                  : launcher_player_input_name(m, 0));
}

void draw_system_page(LauncherModel* m, const LauncherTheme& t) {
  page_heading(t, "SYSTEM");
  if (m->bios_offered) ImGui::TextWrapped("%s", m->bios_status[0] ? m->bios_status : "No kernel dump chosen.");
  ImGui::Text("Audio: %s", launcher_sample_rate_text(m));
}

void draw_generic(LauncherModel*, const LauncherTheme& t, const char* heading) { draw_placeholder(t, heading); }

#define PLACEHOLDER(fn, heading) \
  void fn(LauncherModel* m, const LauncherTheme& t) { draw_generic(m, t, heading); }
PLACEHOLDER(draw_video_page, "VIDEO")
PLACEHOLDER(draw_audio_page, "AUDIO")
PLACEHOLDER(draw_hotkeys_page, "HOTKEYS")
PLACEHOLDER(draw_controller_config_page, "CONTROLLER SETUP")
PLACEHOLDER(draw_identity_page, "IDENTITY")
PLACEHOLDER(draw_save_page, "SAVES")
PLACEHOLDER(draw_tpak_page, "ACCESSORY PAK")
PLACEHOLDER(draw_input_page, "INPUT")
PLACEHOLDER(draw_solar_page, "SOLAR SENSOR")
#undef PLACEHOLDER

bool system_page_visible(const LauncherModel* m) {
  const SystemProfile* p = m->system_profile;
  for (int i = 0; p && i < p->system_page_count; ++i)
    if (std::strcmp(p->system_pages[i], "system") == 0) return true;
  return false;
}

const LauncherPage kPages[] = {
    {"game", 0, 0, nullptr, draw_game_page},
    {"controller", 0, 1, nullptr, draw_controller_page},
    {"identity", 0, 1, never, draw_identity_page},
    {"save", 0, 2, never, draw_save_page},
    {"tpak", 0, 1, never, draw_tpak_page},
    {"video", 1, 0, nullptr, draw_video_page},
    {"audio", 1, 1, nullptr, draw_audio_page},
    {"input", 1, 1, never, draw_input_page},
    {"system", 1, 1, system_page_visible, draw_system_page},
    {"solar", 1, 1, never, draw_solar_page},
    {"hotkeys", 1, 2, nullptr, draw_hotkeys_page},
    {"controller_config", 2, 2, nullptr, draw_controller_config_page},
};

const LauncherPage* find_launcher_page(const char* key) {
  for (const LauncherPage& p : kPages)
    if (std::strcmp(p.key, key) == 0) return &p;
  return nullptr;
}

void draw_two_columns(LauncherModel* m, const LauncherTheme& t, int screen) {
  ImGui::Columns(2, nullptr, false);
  for (int column = 0; column < 2; ++column) {
    for (const LauncherPage& p : kPages) {
      if (p.screen != screen || (p.visible && !p.visible(m))) continue;
      if (p.placement != column && !(p.placement == 2 && column == 1)) continue;
      ImGui::PushID(p.key);
      p.draw(m, t);
      ImGui::PopID();
      ImGui::Dummy(ImVec2(0, t.slot(18).g));
    }
    ImGui::NextColumn();
  }
  ImGui::Columns(1);
}

bool header_button(const char* label, float* right_edge) {
  *right_edge -= 110;
  ImGui::SameLine(*right_edge);
  const bool pressed = ImGui::Button(label, ImVec2(110, 34));
  *right_edge -= 6;
  return pressed;
}

void draw_header(LauncherModel* m, const LauncherTheme& t) {
  const Texture& brand = launcher_brand_texture();
  const ImVec2 start = ImGui::GetCursorPos();
  if (brand.id && brand.width > 0 && brand.height > 0) {
    const float s = std::min(44.0f / brand.width, 33.0f / brand.height);
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(brand.id)),
                 ImVec2(brand.width * s, brand.height * s));
    ImGui::SameLine(0, 12);
  }
  char title[512];
  emoji_prepare_text(m->title[0] ? m->title : "(null)", title, sizeof title);
  ImGui::BeginGroup();
  ImGui::SetWindowFontScale(1.55f);
  ImGui::TextColored(colour(t.slot(12)), "%s", title);
  ImGui::SetWindowFontScale(1.0f);
  char detail[512];
  emoji_prepare_text(m->title_detail, detail, sizeof detail);
  ImGui::TextColored(colour(t.slot(13)), "%s", detail);
  ImGui::EndGroup();
  ImGui::SetCursorPos(start);
  float right = ImGui::GetWindowContentRegionMax().x;
  if (m->current_view == 0) {
    if (header_button("Settings", &right)) launcher_set_view(m, 1);
    if (m->has_mod_host && header_button("Mods", &right)) launcher_set_view(m, 4);
    if (m->assist_tools_offered && header_button("Assist Tools", &right)) launcher_set_view(m, 5);
    if (m->credits_text && m->credits_text[0] && header_button("Credits", &right)) launcher_set_view(m, 6);
  } else if (m->current_view == 7) {
    ImGui::SameLine(right - 200);
    ImGui::TextUnformatted("LOBBY");
  } else if (header_button("< Back", &right)) {
    launcher_set_view(m, m->current_view == 3 || m->current_view == 9 ? 8 : 0);
  }
  ImGui::SetCursorPos(ImVec2(start.x, start.y + 52));
  // The separator: a gradient of the accent with soft shadow rows under it.
  ImDrawList* d = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const ThemeColour& a = t.slot(11);
  const ImU32 faint = ImGui::GetColorU32(ImVec4(a.r, a.g, a.b, 0.15f));
  const ImU32 strong = ImGui::GetColorU32(ImVec4(a.r, a.g, a.b, 0.90f));
  d->AddRectFilledMultiColor(p, ImVec2(p.x + width, p.y + 2), faint, strong, strong, faint);
  for (int i = 1; i <= 3; ++i)
    d->AddRectFilled(ImVec2(p.x, p.y + 1 + i), ImVec2(p.x + width, p.y + 2 + i),
                     ImGui::GetColorU32(ImVec4(0, 0, 0, 0.12f / i)));
  ImGui::Dummy(ImVec2(0, 8));
}

void draw_body(LauncherModel* m, const LauncherTheme& t, float height) {
  ImGui::BeginChild("body", ImVec2(0, height), false);
  switch (m->current_view) {
    case 0: draw_two_columns(m, t, 0); break;
    case 1: draw_two_columns(m, t, 1); break;
    case 2:
      if (const LauncherPage* p = find_launcher_page("controller_config")) p->draw(m, t);
      break;
    case 4: draw_placeholder(t, "MODS"); break;
    case 5: draw_placeholder(t, "ASSIST TOOLS"); break;
    case 6:
      page_heading(t, "CREDITS");
      ImGui::TextWrapped("%s", m->credits_text && m->credits_text[0]
                                   ? m->credits_text
                                   : "Credits have not been supplied for this title.");
      break;
    case 3: draw_placeholder(t, "NETPLAY"); break;
    case 7: draw_placeholder(t, "LOBBY"); break;
    case 8: draw_placeholder(t, "PLAY ONLINE"); break;
    case 9:
      page_heading(t, "SIGN IN");
      ImGui::TextWrapped(
          "Signing in with Discord gives you a name that is yours across sessions and devices, on this server and "
          "any other that uses it.");
      ImGui::Button("Sign in with Discord", ImVec2(240, 40));
      if (ImGui::Button("Back", ImVec2(120, 34))) launcher_set_view(m, 8);
      break;
  }
  ImGui::EndChild();
}

// The footer's start actions: PLAY runs the mod host's commit check first.
void draw_play_footer(LauncherModel* m, const LauncherTheme& t) {
  ImGui::Separator();
  const bool ready = launcher_can_play(m);
  if (!ready) ImGui::BeginDisabled();
  if (ImGui::Button("PLAY", ImVec2(180, 44))) {
    VorranLauncherCModHost* host = m->mod_host;
    bool ok = true;
    if (host && host->commit && host->prepare_values[1] == 0) {
      ok = host->commit(host->user, m->game_path) != 0;
      if (!ok) {
        const char* error = host->last_error ? host->last_error(host->user) : nullptr;
        copy_text_bounded(m->mod_status, sizeof m->mod_status,
                          error && *error ? error : "The mod operation failed.");
      }
    }
    if (ok) m->exit_request = 1;
  }
  if (!ready) ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button("QUIT", ImVec2(120, 44))) m->exit_request = 2;
  if (m->mod_status[0]) {
    ImGui::SameLine();
    ImGui::TextColored(colour(t.slot(15)), "%s", m->mod_status);
  }
}

void centred_modal(const char* name, float width) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(width, 0));
  (void)name;
}

void draw_modals(LauncherModel* m, const LauncherTheme& t) {
  if (g_file_browser.open && !g_file_browser.embedded) {
    if (!ImGui::IsPopupOpen("##builtin_picker_modal")) ImGui::OpenPopup("##builtin_picker_modal");
    centred_modal("##builtin_picker_modal", 720);
    if (ImGui::BeginPopupModal("##builtin_picker_modal", nullptr,
                               ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize)) {
      file_browser_draw(t, true);
      ImGui::EndPopup();
    }
  }
  if (m->skip_confirm_open) {
    if (!ImGui::IsPopupOpen("Skip the launcher on boot?")) ImGui::OpenPopup("Skip the launcher on boot?");
    centred_modal("Skip the launcher on boot?", 480);
    if (ImGui::BeginPopupModal("Skip the launcher on boot?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::TextWrapped("The game will start directly next time.");
      if (ImGui::Button("Skip", ImVec2(110, 34))) {
        launcher_confirm_skip_launcher(m);
        ImGui::CloseCurrentPopup();
      }
      ImGui::SameLine();
      if (ImGui::Button("Cancel", ImVec2(110, 34))) {
        launcher_cancel_skip_launcher(m);
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndPopup();
    }
  }
  if (m->bios_switch_prompt_open) {
    if (!ImGui::IsPopupOpen("BIOS not ready to Play")) ImGui::OpenPopup("BIOS not ready to Play");
    centred_modal("BIOS not ready to Play", 520);
    if (ImGui::BeginPopupModal("BIOS not ready to Play", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::TextWrapped("%s", m->bios_status);
      if (ImGui::Button("OK", ImVec2(110, 34))) {
        launcher_prepare_bios_for_play(m);
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndPopup();
    }
  }
}

}  // namespace

void draw_launcher_window(LauncherModel* m, const LauncherTheme& t, float window_height) {
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings);
  draw_launcher_background(0, 0, io.DisplaySize.x, io.DisplaySize.y);
  draw_header(m, t);
  const float remaining = window_height - ImGui::GetCursorPosY() - 92;
  draw_body(m, t, std::max(80.0f, remaining));
  draw_play_footer(m, t);
  draw_modals(m, t);
  ImGui::End();
}

}  // namespace launcher
