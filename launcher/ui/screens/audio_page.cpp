/*
 * Draws the audio settings and changes the values behind them. audio_page_rows decides which rows
 * exist from the model's system and the host's offers, and draw_audio_controls walks that list and
 * draws the matching widgets. Sample rate and volume live in the model's settings, while the
 * device, high-quality, MSU-1 and language values live in the process-wide console options record.
 * Widgets write to these directly, so a change holds from the moment of the click, with no apply
 * step.
 */
#include "audio_page.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "file_browser.h"
#include "file_utils.h"
#include "imgui.h"
#include "imgui_compat.h"
#include "page_draws.h"
#include "screens.h"

namespace launcher {
namespace {

// Systems whose sample rate is fixed have no sample-rate row. Output
// devices, high-quality audio, MSU-1 music and languages are what the
// console-options record offers; this program's host configuration fills
// none of them for the Xbox.
constexpr const char* kFixedRateSystems[] = {"nes", "nds"};

bool sample_rate_fixed(const LauncherModel* m) {
  const char* id = m && m->system_profile ? m->system_profile->system_id : "";
  for (const char* s : kFixedRateSystems)
    if (equal_ignore_case(s, id)) return true;
  return false;
}

// Both accessors return references into the shared record, not copies, so writing through values()
// changes the stored setting.
AudioOffers& offers() { return console_options().audio_offers; }
AudioValues& values() { return console_options().audio; }

ImVec4 vec(const ThemeColour& c) { return ImVec4(c.r, c.g, c.b, c.a); }

bool has_devices(const AudioOffers& o) { return o.device_names && o.device_count > 0; }
bool has_languages(const AudioOffers& o) { return o.language_names && o.language_count > 0; }

void draw_device_row(const LauncherTheme& t) {
  const AudioOffers& o = offers();
  AudioValues& v = values();
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(vec(theme_roles(t).muted), "Output device");
  ImGui::SameLine(0, theme_roles(t).gap);
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  // Dear ImGui wants EndCombo only after a BeginCombo that returned true, so a closed list leaves
  // here.
  if (!ImGui::BeginCombo("##audiodev", audio_device_text(v))) return;
  if (ImGui::Selectable("(system default)", v.device[0] == 0)) audio_set_device(v, nullptr);
  for (int i = 0; i < o.device_count; ++i) {
    const char* name = o.device_names[i];
    if (!name || !name[0]) continue;
    // The index keeps the ImGui ids apart when two devices carry the same name. Nameless entries
    // are skipped before the push, which keeps PushID and PopID paired.
    ImGui::PushID(i);
    if (ImGui::Selectable(name, std::strcmp(name, v.device) == 0)) audio_set_device(v, name);
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

void draw_msu1_row(LauncherModel* m, const LauncherTheme& t) {
  const AudioOffers& o = offers();
  AudioValues& v = values();
  const ThemeRoles r = theme_roles(t);
  bool on = v.msu1_music != 0;
  // The checkbox flips only the local copy made for this frame, so the stored value is flipped
  // separately and ends up as 0 or 1.
  if (ImGui::Checkbox("Enable MSU-1 music", &on)) v.msu1_music = !v.msu1_music;
  if (o.msu1_help && o.msu1_help[0]) {
    ImGui::SameLine(0, 6);
    ImGui::TextColored(vec(r.accent), "(?)");
    if (ImGui::IsItemHovered()) {
      ImGui::BeginTooltip();
      ImGui::PushTextWrapPos(360);
      ImGui::TextUnformatted(o.msu1_help);
      ImGui::PopTextWrapPos();
      ImGui::EndTooltip();
    }
  }
  ImGui::SameLine(0, 14);
  // Sets aside the Browse button's 78 pixels and one item gap before the path is shortened. With
  // 400 pixels left and a gap of 8, the path gets 314; it is never given less than 50.
  const float room = ImGui::GetContentRegionAvail().x - 78 - ImGui::GetStyle().ItemSpacing.x;
  char shown[192];
  ellipsize_text_left(v.msu1_folder[0] ? v.msu1_folder : "(not set)", shown, sizeof shown, std::max(50.0f, room));
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(vec(r.muted), "%s", shown);
  ImGui::SameLine();
  // Pushes the button to the right edge, but never back over the path when the row is too narrow.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 78));
  if (ImGui::Button("Browse", ImVec2(78, 30)))
    picker_open_folder(m, "Select MSU-1 music folder", [](const char* path) {
      if (path) audio_set_msu1_folder(values(), path);
    });
}

}  // namespace

// These texts are also the keys that draw_audio_controls compares against, so a row renamed or
// added here needs the same change there, or it is silently not drawn.
std::vector<std::string> audio_page_rows(const LauncherModel* m) {
  const AudioOffers& o = offers();
  std::vector<std::string> rows;
  if (!sample_rate_fixed(m)) rows.push_back("Sample rate");
  rows.push_back("Volume");
  if (has_devices(o)) rows.push_back("Output device");
  if (o.hq_audio) rows.push_back("High-quality SPU");
  if (o.msu1) rows.push_back("MSU-1 music");
  if (has_languages(o)) rows.push_back("Language");
  return rows;
}

const char* audio_device_text(const AudioValues& v) { return v.device[0] ? v.device : "(system default)"; }

void audio_set_device(AudioValues& v, const char* name) {
  copy_text_bounded(v.device, sizeof v.device, name ? name : "");
}

void audio_set_msu1_folder(AudioValues& v, const char* folder) {
  picked_path_into(v.msu1_folder, sizeof v.msu1_folder, folder ? folder : "");
}

const char* audio_language_name(const AudioOffers& o, const AudioValues& v) {
  if (!has_languages(o)) return "";
  // The clamp keeps a stale index inside the list: with 3 languages, index 7 reads entry 2. A null
  // entry gives an empty text.
  const char* name = o.language_names[std::clamp(v.language, 0, o.language_count - 1)];
  return name ? name : "";
}

void audio_cycle_language(const AudioOffers& o, AudioValues& v) {
  if (!has_languages(o)) return;
  // A negative index counts as before the first; one past the end wraps.
  const int at = v.language < 0 ? -1 : std::min(v.language, o.language_count - 1);
  // With 3 languages, 0 goes to 1 and 2 wraps to 0. A stored 9 is first cut to 2 and so also gives
  // 0.
  v.language = (at + 1) % o.language_count;
}

void audio_cycle_sample_rate(LauncherModel* m) {
  int32_t& rate = m->settings.sample_rate;
  // 32040 has no test of its own: it falls to the last case with the unknown rates, and that
  // closes the cycle.
  rate = rate == 32000 ? 44100 : rate == 44100 ? 48000 : rate == 48000 ? 32040 : 32000;
}

void audio_adjust_volume(LauncherModel* m, int step) {
  // A step that hits a limit is cut short, and the next one starts from the limit: 98 goes up to
  // 100, then down to 95.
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
      // Centres the text in a field 74 pixels wide: a text 34 pixels wide starts 20 pixels in.
      ImGui::SetCursorPosX(x + (74 - ImGui::CalcTextSize(text).x) * 0.5f);
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(text);
      ImGui::SameLine(x + 74 + 6, 0);
      if (ImGui::Button("+", ImVec2(32, 30))) audio_adjust_volume(m, 5);
      ImGui::EndGroup();
      ImGui::PopID();
    } else if (row == "Output device") {
      draw_device_row(t);
    } else if (row == "High-quality SPU") {
      draw_setting_label("High-quality SPU", t, ImGui::GetFrameHeight());
      bool on = values().hq_audio != 0;
      if (ImGui::Checkbox("##spuhq", &on)) values().hq_audio = !values().hq_audio;
    } else if (row == "MSU-1 music") {
      draw_msu1_row(m, t);
    } else if (row == "Language") {
      ImGui::Dummy(ImVec2(0, 6));
      draw_section_heading("LOCALIZATION");
      draw_setting_label("Language", t, 150);
      if (ImGui::Button(audio_language_name(offers(), values()), ImVec2(150, 30)))
        audio_cycle_language(offers(), values());
    }
  }
}

void draw_audio_page(LauncherModel* m, const LauncherTheme& t) {
  const AudioOffers& o = offers();
  // A single-column layout or one of these extra offers lets the panel take the height of its
  // content. Otherwise its height is fixed, with the scrollbar and wheel scrolling turned off.
  const bool grows = !settings_two_columns || o.hq_audio || has_devices(o) || has_languages(o);
  const ImGuiWindowFlags flags = grows ? 0 : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  if (begin_child("audio", 0, 0, kChildBorder | (grows ? kChildAutoHeight : 0), flags)) draw_audio_controls(m, t);
  // Runs whatever begin_child returned, since Dear ImGui requires every begun child window to be
  // ended.
  end_child();
}

}  // namespace launcher
