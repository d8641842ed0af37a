// The play footer: the band under every view with PLAY (the launcher's one
// way to end with the play result), the way into netplay, and the small
// per-view extras of the dashboard and the settings view.
#include <algorithm>
#include <cstdio>

#include "console_setup.h"
#include "imgui.h"
#include "imgui_compat.h"
#include "screens.h"

namespace launcher {

void (*g_netplay_footer_row)(LauncherModel*, const LauncherTheme&, float, float, float) = nullptr;
namespace {

ImVec4 vec(const ThemeColour& c, float alpha_scale = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha_scale); }

constexpr float kRowHeight = 46;
constexpr float kPlayWidth = 210;
constexpr float kSecondaryWidth = 170;

// The tooltip of a disabled PLAY: the first thing the user still has to do.
const char* play_blocker(const LauncherModel* m, char* buffer, size_t size) {
  const char* media = m->media_noun[0] ? m->media_noun : "ROM";
  if (launcher_bios_needs_attention(m)) {
    std::snprintf(buffer, size, "Select the %s first", "kernel dump");
  } else if (m->bios_needed && !m->bios_usable) {
    std::snprintf(buffer, size, "Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
  } else if (!m->game_selected || !(m->digest_match || m->crc_match || m->host_verdict)) {
    std::snprintf(buffer, size, "Select a valid %s first", media);
  } else if (m->system_profile && m->system_profile->host_verdicts && (m->host_verdict == 0 || m->host_verdict == 3)) {
    std::snprintf(buffer, size, "Select a verified %s first", media);
  } else if (m->job_running) {
    std::snprintf(buffer, size, "Wait for the current setup job to finish");
  } else {
    std::snprintf(buffer, size, "Select a valid %s first", media);
  }
  return buffer;
}

void press_play(LauncherModel* m) {
  if (launcher_bios_switch_suggested(m)) {
    launcher_open_bios_switch_prompt(m);
    return;
  }
  // This program has no resume mode: the launcher never runs beside the game.
  if (mod_commit_at_play(m, g_mod_commit_job, false)) m->exit_request = 1;
}

}  // namespace

bool draw_footer_button(const char* id, const char* label, bool enabled, bool primary, float width, float height) {
  const LauncherTheme& t = g_current_theme ? *g_current_theme : []() -> const LauncherTheme& {
    static LauncherTheme fallback;
    launcher_fill_theme(&fallback, "");
    return fallback;
  }();
  const ThemeRoles r = theme_roles(t);
  if (!enabled) ImGui::BeginDisabled();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const bool pressed = ImGui::InvisibleButton(id, ImVec2(width, height)) && enabled;
  const bool hovered = ImGui::IsItemHovered();
  const bool focused = ImGui::IsItemFocused();
  ImDrawList* d = ImGui::GetWindowDrawList();
  const ImVec2 q(p.x + width, p.y + height);
  const float rounding = 8;
  // A disabled button has no glow and no accent: a flat panel with a muted
  // frame and label, so that it does not look as if it could be pressed.
  if (enabled) {
    const float glow = hovered ? 0.16f : 0.10f;
    for (int i = 1; i <= 6; ++i) {
      const float g = 2.0f * i;
      d->AddRectFilled(ImVec2(p.x - g, p.y - g), ImVec2(q.x + g, q.y + g), ImGui::GetColorU32(vec(r.accent, glow / i)),
                       rounding + g);
    }
  }
  const ThemeColour& top = !enabled ? t.slot(5) : primary ? r.accent : t.slot(6);
  const ThemeColour& bottom = !enabled ? t.slot(5) : primary ? t.slot(9) : t.slot(5);
  d->AddRectFilledMultiColor(p, q, ImGui::GetColorU32(vec(top)), ImGui::GetColorU32(vec(top)),
                             ImGui::GetColorU32(vec(bottom)), ImGui::GetColorU32(vec(bottom)));
  d->AddRect(p, q, ImGui::GetColorU32(enabled ? vec(r.accent, 0.8f) : vec(r.muted, 0.6f)), rounding, 0, 1.5f);
  if (focused)
    d->AddRect(ImVec2(p.x - 2, p.y - 2), ImVec2(q.x + 2, q.y + 2), ImGui::GetColorU32(vec(r.body)), rounding + 2, 0,
               2.0f);
  const ImVec2 text = ImGui::CalcTextSize(label);
  const float block = text.x + (primary ? 21 : 0);
  float x = p.x + (width - block) * 0.5f;
  const float y = p.y + (height - text.y) * 0.5f;
  const ImU32 ink = ImGui::GetColorU32(!enabled ? vec(r.muted) : primary ? vec(t.slot(10)) : vec(r.body));
  if (primary) {
    const float cy = p.y + height * 0.5f;
    d->AddTriangleFilled(ImVec2(x, cy - 6), ImVec2(x, cy + 6), ImVec2(x + 11, cy), ink);
    x += 21;
  }
  d->AddText(ImVec2(x, y), ink, label);
  if (!enabled) ImGui::EndDisabled();
  return pressed;
}

void draw_play_footer(LauncherModel* m, const LauncherTheme& t) {
  // The footer is drawn under every view, so the console record's copy of
  // the kernel dump follows the firmware path every frame, whichever page
  // or the wizard changed it.
  if (g_console_tools) console_hand_kernel(m, g_console_tools);
  const ThemeRoles r = theme_roles(t);
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImDrawList* d = ImGui::GetWindowDrawList();
  d->AddRectFilledMultiColor(start, ImVec2(start.x + width, start.y + 1.5f), ImGui::GetColorU32(vec(r.accent, 0.2f)),
                             ImGui::GetColorU32(vec(r.heading, 0.7f)), ImGui::GetColorU32(vec(r.heading, 0.7f)),
                             ImGui::GetColorU32(vec(r.accent, 0.2f)));
  const float row_y = ImGui::GetCursorPosY() + 1.5f + 23.75f;
  const float left = ImGui::GetCursorPosX();
  const int view = m->current_view;

  if (view == 0) {
    ImGui::SetCursorPos(ImVec2(left, row_y + (kRowHeight - ImGui::GetFrameHeight()) * 0.5f));
    bool skip = m->settings.skip_launcher != 0;
    if (ImGui::Checkbox("Skip launcher on boot", &skip)) launcher_toggle_skip_launcher(m);
  } else if (view == 1 && m->has_default_settings) {
    ImGui::SetCursorPos(ImVec2(left, row_y + 6));
    if (ImGui::Button("Restore Defaults", ImVec2(150, 34))) launcher_ask_restore_defaults(m);
  }
  // The netplay views' own rows are drawn by the netplay screens.
  if (view == 3 || view == 7) {
    if (g_netplay_footer_row) g_netplay_footer_row(m, t, left, row_y, width);
    ImGui::SetCursorPos(ImVec2(left, row_y + kRowHeight));
    return;
  }

  const bool shortcut = !ImGui::GetIO().WantTextInput && !ImGui::IsAnyItemActive() &&
                        !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) &&
                        named_key_pressed(ImGuiKey_Backspace, false);
  bool focus_given = false;
  const float right = left + width;
  if (m->netplay_offered && view >= 0 && view <= 2) {
    ImGui::SetCursorPos(ImVec2(right - kPlayWidth - 12 - kSecondaryWidth, row_y));
    if (shortcut) {
      ImGui::SetKeyboardFocusHere();
      focus_given = true;
    }
    if (draw_footer_button("##netplay", "NETPLAY", true, false, kSecondaryWidth, kRowHeight)) launcher_set_view(m, 8);
  }
  if (m->current_view == 8) {
    ImGui::SetCursorPos(ImVec2(left, row_y + kRowHeight));
    return;
  }
  const bool enabled = launcher_can_play(m) || launcher_bios_switch_suggested(m);
  ImGui::SetCursorPos(ImVec2(right - kPlayWidth, row_y));
  if (shortcut && !focus_given) ImGui::SetKeyboardFocusHere();
  if (draw_footer_button("##play", "PLAY", enabled, true, kPlayWidth, kRowHeight)) press_play(m);
  ImGui::SetItemDefaultFocus();
  if (!enabled) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      char text[160];
      ImGui::SetTooltip("%s", play_blocker(m, text, sizeof text));
    }
    if (ImGui::IsMouseClicked(0) && m->setup_wizard_applies) m->setup_wizard_open = 1;
  }
  if (m->mod_status[0]) {
    ImGui::SetCursorPos(ImVec2(left + (view <= 1 ? 240 : 0), row_y + (kRowHeight - ImGui::GetFontSize()) * 0.5f));
    ImGui::TextColored(vec(r.warning), "%s", m->mod_status);
  } else if (!enabled) {
    // Why PLAY cannot start the game, beside it and not only in its
    // tooltip: wrapped into the room between the row's left extras and the
    // buttons, and left out when there is too little of it.
    const float from = left + (view <= 1 ? 240 : 0);
    const float to = right - kPlayWidth - 12 - (m->netplay_offered && view <= 2 ? kSecondaryWidth + 12 : 0);
    if (to - from >= 120) {
      char text[160];
      play_blocker(m, text, sizeof text);
      const float room = to - from;
      const float w = std::min(room, ImGui::CalcTextSize(text).x);
      const float h = ImGui::CalcTextSize(text, nullptr, false, room).y;
      ImGui::SetCursorPos(ImVec2(to - w, row_y + std::max(0.0f, (kRowHeight - h) * 0.5f)));
      ImGui::PushTextWrapPos(to);
      ImGui::TextColored(vec(r.muted), "%s", text);
      ImGui::PopTextWrapPos();
    }
  }
  ImGui::SetCursorPos(ImVec2(left, row_y + kRowHeight));
}

}  // namespace launcher
