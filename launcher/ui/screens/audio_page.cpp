#include "audio_page.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "file_utils.h"
#include "imgui.h"
#include "imgui_compat.h"
#include "page_draws.h"
#include "screens.h"

namespace launcher {
namespace {

// Systems whose sample rate is fixed have no sample-rate row. This
// program's host configuration offers no output devices, high-quality
// audio, MSU-1 music or languages for any system, and the settings block
// has no place for them, so those rows are never drawn.
constexpr const char* kFixedRateSystems[] = {"nes", "nds"};

bool sample_rate_fixed(const LauncherModel* m) {
  const char* id = m && m->system_profile ? m->system_profile->system_id : "";
  for (const char* s : kFixedRateSystems)
    if (equal_ignore_case(s, id)) return true;
  return false;
}

}  // namespace

std::vector<std::string> audio_page_rows(const LauncherModel* m) {
  std::vector<std::string> rows;
  if (!sample_rate_fixed(m)) rows.push_back("Sample rate");
  rows.push_back("Volume");
  return rows;
}

void audio_cycle_sample_rate(LauncherModel* m) {
  int32_t& rate = m->settings.sample_rate;
  rate = rate == 32000 ? 44100 : rate == 44100 ? 48000 : rate == 48000 ? 32040 : 32000;
}

void audio_adjust_volume(LauncherModel* m, int step) {
  m->settings.volume = std::clamp(m->settings.volume + step, 0, 100);
}

void draw_audio_controls(LauncherModel* m, const LauncherTheme& t) {
  draw_section_heading("AUDIO");
  for (const std::string& row : audio_page_rows(m)) {
    if (row == "Sample rate") {
      draw_setting_label("Sample rate", t, 150);
      char text[32];
      std::snprintf(text, sizeof text, "%d Hz", m->settings.sample_rate);
      if (ImGui::Button(text, ImVec2(150, 30))) audio_cycle_sample_rate(m);
    } else if (row == "Volume") {
      draw_setting_label("Volume", t, 150);
      ImGui::PushID("vol");
      ImGui::BeginGroup();
      if (ImGui::Button("-", ImVec2(32, 30))) audio_adjust_volume(m, -5);
      ImGui::SameLine(0, 6);
      char text[16];
      std::snprintf(text, sizeof text, "%d%s", m->settings.volume, "%");
      const float x = ImGui::GetCursorPosX();
      ImGui::SetCursorPosX(x + (74 - ImGui::CalcTextSize(text).x) * 0.5f);
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(text);
      ImGui::SameLine(x + 74 + 6, 0);
      if (ImGui::Button("+", ImVec2(32, 30))) audio_adjust_volume(m, 5);
      ImGui::EndGroup();
      ImGui::PopID();
    }
  }
}

void draw_audio_page(LauncherModel* m, const LauncherTheme& t) {
  const bool grows = !settings_two_columns;
  const ImGuiWindowFlags flags = grows ? 0 : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  if (begin_child("audio", 0, 0, kChildBorder | (grows ? kChildAutoHeight : 0), flags)) draw_audio_controls(m, t);
  end_child();
}

}  // namespace launcher
