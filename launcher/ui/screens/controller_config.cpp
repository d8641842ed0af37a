// The controller configuration view for the configured player: its input
// source and, except for the Xbox, the dead zone. This program's host hides
// the binding editors for every system, so the view ends there.
#include <algorithm>
#include <cstdio>

#include "file_utils.h"
#include "imgui.h"
#include "imgui_compat.h"
#include "page_draws.h"
#include "screens.h"

namespace launcher {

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
}

void draw_controller_config_page(LauncherModel* m, const LauncherTheme& t) { draw_controller_config(m, t); }

}  // namespace launcher
