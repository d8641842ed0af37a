// The controller configuration view for the configured player: its input
// source and, except for the Xbox, the dead zone, then for player 1 the 3D
// camera keys while a mod feature that adds camera controls is switched on.
// This program's host hides the binding editors for every system, so the
// view ends there.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "file_utils.h"
#include "imgui.h"
#include "imgui_compat.h"
#include "input_config.h"
#include "mod_features.h"
#include "page_draws.h"
#include "screens.h"

namespace launcher {

namespace {

constexpr const char* kCameraActions[12] = {"Look up",         "Look down",      "Look left",  "Look right",
                                            "Roll left",       "Roll right",     "Zoom in",    "Zoom out",
                                            "Sprites smaller", "Sprites larger", "Reset view", "Toggle Voxel 3D"};
constexpr const char* kCameraPadDefaults[12] = {"Right stick up",
                                                "Right stick down",
                                                "Right stick left",
                                                "Right stick right",
                                                "-",
                                                "-",
                                                "-",
                                                "-",
                                                "-",
                                                "-",
                                                "-",
                                                "-"};

ImVec4 vec(const ThemeColour& c) { return ImVec4(c.r, c.g, c.b, c.a); }

void draw_camera_section(LauncherModel* m, const LauncherTheme& t) {
  const ThemeRoles r = theme_roles(t);
  launcher_nes_reload_key_labels(m);
  if (!begin_child("cfg_camera", 0, 0, kChildBorder | kChildAutoHeight)) {
    end_child();
    return;
  }
  ImGui::TextColored(vec(r.heading), "3D CAMERA");
  ImGui::PushStyleColor(ImGuiCol_Text, vec(r.muted));
  ImGui::TextWrapped(
      "Active while the enabled Voxel mod is running. Right-stick look is the gamepad default; keyboard actions "
      "use the numpad.");
  ImGui::PopStyleColor();
  if (ImGui::BeginTable("camera_binds", 3)) {
    ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 1.2f);
    ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn("Gamepad default", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    for (int i = 0; i < 12; ++i) {
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(kCameraActions[i]);
      ImGui::TableNextColumn();
      const bool captured = m->key_capture && m->key_capture_index == i;
      const char* label = m->input_labels.camera[i][0] ? m->input_labels.camera[i] : "(unbound)";
      if (captured) ImGui::PushStyleColor(ImGuiCol_Text, vec(r.accent));
      if (ImGui::Button(captured ? "[ press a key... ]" : label, ImVec2(-1, 0))) launcher_begin_key_capture(m, i);
      if (captured) ImGui::PopStyleColor();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(kCameraPadDefaults[i]);
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (ImGui::Button("Reset Camera Bindings")) launcher_nes_reset_key_bindings(m);
  if (m->key_capture) ImGui::TextColored(vec(r.warning), "Listening... (Esc cancels, Backspace unbinds)");
  end_child();
}

// One rename modal: its buffer, and whether it was asked to open.
struct RenameModal {
  const char* title;
  const char* prompt;
  const char* input_id;
  void (*rename)(LauncherModel* model, int player, const char* name);
  char buffer[64];
  bool open_wanted;
};
RenameModal g_rename[3] = {
    {"Rename Controller",
     "Display name for this controller:",
     "##snes_rename_pad",
     launcher_snes_rename_pad,
     {},
     false},
    {"Rename Gamepad", "Display name for this gamepad:", "##n64_rename_pad", launcher_n64_rename_pad, {}, false},
    {"Rename Gamepad", "Display name for this gamepad:", "##rename_pad", launcher_zov_rename_pad, {}, false},
};
double g_n64_saved_until = -1;

void ask_rename(LauncherModel* m, int p, RenameModal& modal) {
  copy_text_bounded(modal.buffer, sizeof modal.buffer, m->gamepad_name[p]);
  modal.open_wanted = true;
}

void draw_rename_modal(LauncherModel* m, int p, RenameModal& modal) {
  ImGui::PushID(modal.input_id);
  if (modal.open_wanted) {
    ImGui::OpenPopup(modal.title);
    modal.open_wanted = false;
  }
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  if (ImGui::BeginPopupModal(modal.title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::TextUnformatted(modal.prompt);
    ImGui::SetNextItemWidth(320);
    const bool entered =
        ImGui::InputText(modal.input_id, modal.buffer, sizeof modal.buffer, ImGuiInputTextFlags_EnterReturnsTrue);
    const bool empty = modal.buffer[0] == 0;
    if (ImGui::Button("Cancel", ImVec2(120, 0))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    ImGui::BeginDisabled(empty);
    const bool ok = ImGui::Button("OK", ImVec2(120, 0));
    ImGui::EndDisabled();
    if ((ok || entered) && !empty) {
      modal.rename(m, p + 1, modal.buffer);
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  ImGui::PopID();
}

// The pad profile buttons of the families that keep profiles per pad; they
// need the player's pad.
void draw_profile_buttons(LauncherModel* m, const LauncherTheme& t, int p) {
  const char* id = m->system_profile ? m->system_profile->system_id : nullptr;
  const bool snes = id && equal_ignore_case(id, "snes"), n64 = id && equal_ignore_case(id, "n64"),
             zov = id && equal_ignore_case(id, "zov");
  if (!snes && !n64 && !zov) return;
  const bool pad = m->settings.input_source[p] == 2 && m->settings.gamepad_guid[p][0];
  ImGui::BeginDisabled(!pad);
  if (snes || n64) {
    ImGui::SameLine();
    if (ImGui::Button("Save Profile", ImVec2(130, 0))) {
      if (snes) launcher_snes_save_pad_profile(m, p + 1);
      if (n64) {
        launcher_n64_save_pad_profile(m, p + 1);
        g_n64_saved_until = ImGui::GetTime() + 2.5;
      }
    }
    item_tooltip_after(0.0f,
                       "Store this controller's mapping, name and deadzone so it comes back next time it is "
                       "selected");
  }
  ImGui::SameLine();
  if (ImGui::Button(snes ? "Rename" : "Rename Gamepad", ImVec2(130, 0)))
    ask_rename(m, p, g_rename[snes ? 0 : n64 ? 1 : 2]);
  ImGui::SameLine();
  if (ImGui::Button(snes ? "Delete Profile" : "Delete Gamepad", ImVec2(130, 0))) {
    if (snes) launcher_snes_forget_pad_profile(m, p + 1);
    if (n64) launcher_n64_forget_pad_profile(m, p + 1);
    if (zov) launcher_zov_forget_pad_profile(m, p + 1);
  }
  if (snes) item_tooltip_after(0.0f, "Forget this controller's saved profile. The mapping in use is not changed.");
  if (n64) item_tooltip_after(0.0f, "Forget this controller's saved mapping, name and deadzone.");
  ImGui::EndDisabled();
  if (n64 && ImGui::GetTime() < g_n64_saved_until) {
    const ThemeRoles r = theme_roles(t);
    ImGui::TextColored(vec(r.heading), "Input Profile Saved!");
  }
  draw_rename_modal(m, p, g_rename[snes ? 0 : n64 ? 1 : 2]);
}

}  // namespace

bool camera_feature_enabled(const LauncherModel* m) {
  const VorranLauncherCModHost* h = m ? m->mod_host : nullptr;
  if (!h || !h->feature_count || !h->feature_info) return false;
  const int n = h->feature_count(h->user);
  VorranLauncherCModFeature f;
  for (int i = 0; i < n; ++i) {
    std::memset(&f, 0, sizeof f);
    if (h->feature_info(h->user, i, &f) && f.enabled && mod_feature_camera(f)) return true;
  }
  return false;
}

void draw_field_label(const char* text, const LauncherTheme& t) {
  const ThemeRoles r = theme_roles(t);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(ImVec4(r.muted.r, r.muted.g, r.muted.b, r.muted.a), "%s", text ? text : "");
  // On the same line, at the label column at the earliest.
  ImGui::SameLine();
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), r.gap));
}

int controller_config_player(const LauncherModel* m) { return std::clamp(m->configured_player, 0, kMaxPlayers - 1); }

void draw_controller_config(LauncherModel* m, const LauncherTheme& t) {
  const ThemeRoles r = theme_roles(t);
  const int p = controller_config_player(m);
  const bool xbox = m->system_profile && equal_ignore_case(m->system_profile->system_id, "xbox");
  if (m->system_profile && equal_ignore_case(m->system_profile->system_id, "zov") && m->settings.input_source[p] == 2 &&
      m->settings.gamepad_guid[p][0] && !m->gamepad_name[p][0])
    launcher_zov_fill_pad_names(m);
  if (begin_child("cfg_src", 0, 0, kChildBorder | kChildAutoHeight)) {
    ImGui::TextColored(ImVec4(r.heading.r, r.heading.g, r.heading.b, r.heading.a), "%s %d", "CONTROLLER - PLAYER",
                       p + 1);
    ImGui::Spacing();
    draw_field_label("Input source", t);
    ImGui::SetNextItemWidth(200);
    if (ImGui::BeginCombo("##csrc", launcher_player_input_name(m, p))) {
      draw_input_source_choices(m, p);
      ImGui::EndCombo();
    }
    draw_profile_buttons(m, t, p);
    if (!xbox) {
      draw_field_label("Deadzone", t);
      ImGui::SetNextItemWidth(240);
      int value = m->settings.deadzone[p];
      const int maximum = value > 50 ? 100 : 50;
      if (ImGui::SliderInt("##dz", &value, 0, maximum, "%d%%", ImGuiSliderFlags_AlwaysClamp))
        launcher_set_deadzone(m, p, value);
    }
  }
  end_child();
  if (p == 0 && camera_feature_enabled(m)) draw_camera_section(m, t);
}

void draw_controller_config_page(LauncherModel* m, const LauncherTheme& t) { draw_controller_config(m, t); }

}  // namespace launcher
