// The one full-window ImGui window of the launcher: header with the brand
// mark, title and view buttons, the current view's body, the footer and the
// modal prompts. The dashboard, settings and controller views are built
// from the screens' page table.
#include <algorithm>
#include <cmath>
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
#include "console_setup.h"
#include "console_tools.h"
#include "mod_host.h"
#include "netplay.h"
#include "screens.h"

namespace launcher {

const Texture& launcher_boxart_texture();
const Texture& launcher_brand_texture();

namespace {

ImVec4 colour(const ThemeColour& c) { return ImVec4(c.r, c.g, c.b, c.a); }

void page_heading(const LauncherTheme& t, const char* text) {
  ImGui::TextColored(colour(t.slot(8)), "%s", text);
  ImGui::Separator();
}

void draw_placeholder(const LauncherTheme& t, const char* heading) {
  page_heading(t, heading);
  ImGui::TextColored(colour(t.slot(13)), "This page is not available yet.");
}

// The netplay views without a provider: the lobby list and the room draw
// nothing then, so the view says why.
void draw_netplay_missing(const LauncherTheme& t, const char* heading) {
  page_heading(t, heading);
  ImGui::TextColored(colour(t.slot(13)), "This launcher has no netplay service, so there are no lobbies to show.");
}

bool header_button(const char* label, float* right_edge, float width = 110) {
  *right_edge -= width;
  ImGui::SameLine(*right_edge);
  const bool pressed = ImGui::Button(label, ImVec2(width, 34));
  *right_edge -= 6;
  return pressed;
}

// The lobby's caption: the room's mods as the mod host counts them, the
// first enabled package by name and how many more are on.
std::string lobby_mods_caption(const LauncherModel* m) {
  const VorranLauncherCModHost* host = m->mod_host;
  int enabled = 0;
  std::string first;
  const int count = host && host->package_count && host->package_info ? host->package_count(host->user) : 0;
  for (int i = 0; i < count; ++i) {
    static VorranLauncherCModPackage package;
    package = VorranLauncherCModPackage{};
    if (!host->package_info(host->user, i, &package) || !package.enabled) continue;
    if (enabled++ == 0) {
      package.name[sizeof package.name - 1] = package.id[sizeof package.id - 1] = 0;
      first = package.name[0] ? package.name : package.id;
    }
  }
  char text[256];
  if (enabled == 0)
    std::snprintf(text, sizeof text, "Mods: vanilla match");
  else if (enabled == 1)
    std::snprintf(text, sizeof text, "Mods: %s", first.c_str());
  else
    std::snprintf(text, sizeof text, "Mods: %s +%d more", first.c_str(), enabled - 1);
  return text;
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
    char caption[256];
    emoji_prepare_text(m->mod_host ? lobby_mods_caption(m).c_str() : "LOBBY", caption, sizeof caption);
    const float w = ImGui::CalcTextSize(caption).x;
    ImGui::SameLine(std::max(0.0f, right - w));
    ImGui::SetCursorPosY(start.y + (34 - ImGui::GetFontSize()) * 0.5f);
    ImGui::TextColored(colour(t.slot(8)), "%s", caption);
  } else {
    if ((m->current_view == 3 || m->current_view == 8) && m->netplay_offered) {
      // The local player's name, which opens the name editor.
      const std::string name = netplay_display_name(m);
      char label[192];
      emoji_prepare_text(name.empty() ? "Set player name" : name.c_str(), label, sizeof label - 24);
      std::strncat(label, "##header_player_name", sizeof label - std::strlen(label) - 1);
      if (header_button(label, &right, 170)) open_player_name_editor(m);
    }
    if (header_button("< Back", &right)) launcher_set_view(m, m->current_view == 3 || m->current_view == 9 ? 8 : 0);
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

// The body's rectangle, where its own opaque background covers the window's.
void draw_body(LauncherModel* m, const LauncherTheme& t, float height, ImVec2* covered_min, ImVec2* covered_max) {
  ImGui::BeginChild("body", ImVec2(0, height), false);
  switch (m->current_view) {
    case 0:
      draw_dashboard_page(m, t, static_cast<int>(ImGui::GetIO().DisplaySize.x));
      break;
    case 1:
      draw_settings_page(m, t);
      break;
    case 2:
      draw_controller_config_view(m, t);
      break;
    case 4:
      draw_mod_load_failures(m, t);
      if (mod_features_offered(m->mod_host)) {
        // The features page, or the installed packages behind it.
        if (ImGui::RadioButton("Features", !g_mods_view_packages)) g_mods_view_packages = false;
        ImGui::SameLine();
        if (ImGui::RadioButton("Installed packages", g_mods_view_packages)) g_mods_view_packages = true;
        if (g_mods_view_packages)
          draw_mod_packages(m, t);
        else
          draw_mod_features(m, t);
        break;
      }
      if (m->mod_host && m->mod_host->package_count && m->mod_host->package_info) {
        draw_mod_packages(m, t);
        break;
      }
      draw_placeholder(t, "MODS");
      // The built-in graffiti tool, for a host without the features page.
      if (g_console_tools && g_console_tools->import_enabled) {
        ImGui::Dummy(ImVec2(0, 8));
        draw_section_heading("MANAGE GRAFFITI");
        draw_quorvin_image_import(m, t);
      }
      break;
    case 5:
      draw_assist_tools_page(m, t);
      break;
    case 6:
      page_heading(t, "CREDITS");
      ImGui::TextWrapped("%s", m->credits_text && m->credits_text[0]
                                   ? m->credits_text
                                   : "Credits have not been supplied for this title.");
      break;
    case 3:
      if (!netplay_provider(m)) draw_netplay_missing(t, "NETPLAY");
      draw_netplay_lobbies_page(m, t);
      break;
    case 7:
      if (!netplay_provider(m)) draw_netplay_missing(t, "LOBBY");
      draw_lobby_room_page(m, t);
      break;
    case 8:
      draw_netplay_mode_page(m, t);
      break;
    case 9:
      draw_sign_in_page(m, t);
      break;
  }
  ImGui::EndChild();
  *covered_min = *covered_max = ImVec2(0, 0);
  const ImGuiStyle& style = ImGui::GetStyle();
  if (style.Colors[ImGuiCol_ChildBg].w >= 1.0f) {
    // Rounded corners show what lies under them.
    const float r = std::ceil(style.ChildRounding) + 1;
    *covered_min = ImVec2(ImGui::GetItemRectMin().x + r, ImGui::GetItemRectMin().y + r);
    *covered_max = ImVec2(ImGui::GetItemRectMax().x - r, ImGui::GetItemRectMax().y - r);
  }
}

// Escape means "cancel" or "back", one level: it closes the launcher's own
// confirmation or the built-in file browser as their Cancel does, and
// otherwise leaves the current view as its "< Back" does. It never quits
// the launcher, and a field being edited or a capture takes it first.
// Read at the start of the frame, before this frame's widgets see the key.
bool g_escape = false;

bool escape_pressed_now(const LauncherModel* m) {
  if (!ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) || ImGui::IsAnyItemActive()) return false;
  if (launcher_capture_active(m)) return false;
  for (int p = 0; p < kMaxPlayers; ++p)
    if (auto_map_running(p)) return false;
  return true;
}

void escape_goes_back(LauncherModel* m) {
  if (!g_escape || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) return;
  const int view = m->current_view;
  // The lobby is left through its own "Leave Lobby"; the dashboard has
  // nothing to go back to.
  if (view == 0 || view == 7) return;
  launcher_set_view(m, view == 3 || view == 9 ? 8 : 0);
  g_escape = false;
}

void centred_modal(const char* name, float width) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(width, 0));
  (void)name;
}

void draw_modals(LauncherModel* m, const LauncherTheme& t) {
  draw_netplay_modals(m, t);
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
      if (ImGui::Button("Cancel", ImVec2(110, 34)) || g_escape) {
        launcher_cancel_skip_launcher(m);
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndPopup();
    }
  }
  if (m->restore_defaults_open) {
    if (!ImGui::IsPopupOpen("Restore default settings?")) ImGui::OpenPopup("Restore default settings?");
    centred_modal("Restore default settings?", 480);
    if (ImGui::BeginPopupModal("Restore default settings?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::TextWrapped("Every setting goes back to its default value.");
      if (ImGui::Button("Restore Defaults", ImVec2(150, 34))) {
        launcher_restore_defaults(m);
        ImGui::CloseCurrentPopup();
      }
      ImGui::SameLine();
      if (ImGui::Button("Cancel", ImVec2(110, 34)) || g_escape) {
        launcher_cancel_restore_defaults(m);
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

// The first run's prompt for the console files, shown until the user
// chooses them (the settings view's console setup) or skips them.
void draw_console_files_prompt(LauncherModel* m, const LauncherTheme& t) {
  const char* name = "Welcome - optional Xbox files";
  if (!console_files_prompt_due(g_console_tools) || (g_mod_commit_job && g_mod_commit_job->running)) return;
  // It waits for any other prompt: two prompts opened at once would each
  // close the other.
  if (!ImGui::IsPopupOpen(name)) {
    if (ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) || (m->setup_wizard_applies && m->setup_wizard_open)) return;
    ImGui::OpenPopup(name);
  }
  centred_modal(name, 620);
  if (!ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::TextColored(colour(t.slot(8)), "Have backups from your Xbox?");
  ImGui::Spacing();
  ImGui::TextWrapped(
      "If you kept a kernel dump, the EEPROM, a save folder or a hard-disk image from your own console, the game "
      "can use them: your console's identity and your saves come along.");
  ImGui::TextWrapped(
      "None of them is needed to play. Without them the game starts with a fresh console, and you can choose them "
      "later under Settings.");
  if (!g_console_setup_message.empty()) ImGui::TextColored(colour(t.slot(15)), "%s", g_console_setup_message.c_str());
  ImGui::Spacing();
  if (ImGui::Button("Choose console files", ImVec2(190, 38))) {
    console_files_choose(g_console_tools);
    launcher_set_view(m, 1);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button("Skip", ImVec2(90, 38)) && console_files_skip(m, g_console_tools)) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace

void draw_launcher_window(LauncherModel* m, const LauncherTheme& t, float window_height) {
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  g_escape = escape_pressed_now(m);
  escape_goes_back(m);
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings);
  // The background goes into the window's first channel once the body's
  // place is known, under everything drawn in the second.
  ImDrawList* d = ImGui::GetWindowDrawList();
  const ImVec2 clip_min = d->GetClipRectMin(), clip_max = d->GetClipRectMax();
  d->ChannelsSplit(2);
  d->ChannelsSetCurrent(1);
  draw_header(m, t);
  const float remaining = window_height - ImGui::GetCursorPosY() - 92;
  ImVec2 covered_min, covered_max;
  draw_body(m, t, std::max(80.0f, remaining), &covered_min, &covered_max);
  draw_play_footer(m, t);
  draw_modals(m, t);
  draw_setup_wizard_modal(m, t);
  // After the prompts that the model's flags open, which it waits for.
  draw_console_files_prompt(m, t);
  d->ChannelsSetCurrent(0);
  d->PushClipRect(clip_min, clip_max);
  draw_launcher_background_around(0, 0, io.DisplaySize.x, io.DisplaySize.y, covered_min, covered_max);
  d->PopClipRect();
  d->ChannelsMerge();
  ImGui::End();
}

}  // namespace launcher
