// The identity page ("identity") edits the name other players see online;
// the solar page ("solar") sets the cartridge light sensor: a live reading
// for a postal code and country, or a fixed level.
#include "identity_page.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "imgui.h"
#include "imgui_compat.h"
#include "page_draws.h"
#include "screens.h"

namespace launcher {
namespace {

// Open edits stay open while the page is away.
bool g_zip_editing = false;
// Holds 15 characters plus the terminator. Pressing Edit fills it from the stored code, and typing
// changes only this copy, so Cancel has nothing to undo in the options.
char g_zip_buffer[16] = "";
bool g_country_editing = false;
char g_country_buffer[8] = "";

SolarOptions& solar() { return console_options().solar; }
ImVec4 vec(const ThemeColour& c) { return ImVec4(c.r, c.g, c.b, c.a); }
bool offered(const LauncherModel* m) { return m && solar().offered; }

// Drops blanks at both ends, then cuts the text to size - 1 characters. " 90210 " gives a = 1 and
// b = 5, so five characters are kept. Null or all-blank text stores an empty string, which is how
// a code is cleared.
void store_trimmed(char* out, size_t size, const char* text) {
  std::string s = text ? text : "";
  const size_t a = s.find_first_not_of(" \t\r\n");
  const size_t b = s.find_last_not_of(" \t\r\n");
  s = a == std::string::npos ? "" : s.substr(a, b - a + 1);
  std::snprintf(out, size, "%s", s.c_str());
}

// Continues the current line so that an item of this width ends at the content's right edge. The
// max stops the cursor from moving back over what is already on the line when the window is
// narrow.
void right_aligned(float width) {
  ImGui::SameLine();
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
}

void muted_label(const LauncherTheme& t, const char* text) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(vec(theme_roles(t).muted), "%s", text);
}

// One editable code row: the input while editing, else the value and "Edit".
void code_row(LauncherModel* m, const LauncherTheme& t, const char* title, const char* input_id, char* buffer,
              size_t size, float min_width, bool& editing, const char* stored, const char* empty_text,
              const char* save_id, const char* cancel_id, const char* edit_id,
              void (*store)(LauncherModel*, const char*)) {
  ImGui::Dummy(ImVec2(0, 4));
  muted_label(t, title);
  ImGui::SameLine();
  const float spacing = ImGui::GetStyle().ItemInnerSpacing.x;
  if (editing) {
    // 156 is the Save and Cancel buttons at 78 each, with one spacing before each of them. In a
    // narrow window min_width wins and the buttons run past the edge instead of the field
    // vanishing.
    ImGui::SetNextItemWidth(std::max(min_width, ImGui::GetContentRegionAvail().x - 156 - 2 * spacing));
    const bool enter = ImGui::InputText(input_id, buffer, size, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine();
    // The button comes first in the test so that it is drawn on the frame Enter is pressed too.
    // Both ways store the text and close the edit.
    if (ImGui::Button(save_id, ImVec2(78, 28)) || enter) {
      store(m, buffer);
      editing = false;
    }
    ImGui::SameLine();
    if (ImGui::Button(cancel_id, ImVec2(78, 28))) editing = false;
  } else {
    const ThemeRoles r = theme_roles(t);
    if (stored[0])
      ImGui::TextColored(vec(r.body), "%s", stored);
    else
      ImGui::TextColored(vec(r.muted), "%s", empty_text);
    right_aligned(78);
    if (ImGui::Button(edit_id, ImVec2(78, 28))) {
      // Starts each edit from the stored value, so text left over from a cancelled edit does not
      // come back.
      std::snprintf(buffer, size, "%s", stored);
      editing = true;
    }
  }
}

}  // namespace

// Any non-zero value counts as fixed, so mode is only ever set to 0 or 1 here.
void set_solar_live(LauncherModel* m, int fixed) {
  if (offered(m)) solar().mode = fixed ? 1 : 0;
}
void set_solar_level(LauncherModel* m, int level) {
  if (offered(m)) solar().level = std::clamp(level, 0, 8);
}
void set_solar_postal_code(LauncherModel* m, const char* text) {
  if (offered(m)) store_trimmed(solar().postal_code, sizeof solar().postal_code, text);
}
void set_solar_country(LauncherModel* m, const char* text) {
  if (offered(m)) store_trimmed(solar().country, sizeof solar().country, text);
}
void set_solar_full_sun(LauncherModel* m, int watts) {
  if (offered(m)) solar().full_sun = std::clamp(watts, 300, 1200);
}
// Affects only what is shown: a stored 0 puts the slider at 900, and the option itself changes
// only when the slider is moved.
int solar_full_sun_shown(const SolarOptions& s) { return s.full_sun < 1 ? 900 : s.full_sun; }

void draw_identity_page(LauncherModel* m, const LauncherTheme& t) {
  IdentityOptions& id = console_options().identity;
  if (begin_child("identity", 0, 0, kChildBorder | kChildAutoHeight)) {
    draw_section_heading("ONLINE");
    ImGui::TextColored(vec(theme_roles(t).muted), "Player name");
    ImGui::SetNextItemWidth(-1);
    // The field edits the option's own buffer, so the name changes as it is typed, with no save
    // step.
    ImGui::InputTextWithHint("##identity_name", "console default", id.player_name, sizeof id.player_name);
    item_tooltip_after(0.5f, "The name other players see online (the console nickname). Leave empty for the default.");
    if (id.note && id.note[0]) {
      ImGui::Dummy(ImVec2(0, 4));
      ImGui::TextColored(vec(theme_roles(t).muted), "%s", id.note);
    }
  }
  // Called whether or not begin_child returned true, since each begun child must be ended.
  end_child();
  (void)m;
}

// All edits go through the setters, so without a model or an offered sensor the controls draw but
// change nothing. s refers to the live options, so a click on Live or Fixed already decides which
// rows are drawn below in the same frame.
void draw_solar_page(LauncherModel* m, const LauncherTheme& t) {
  SolarOptions& s = solar();
  if (begin_child("solar", 0, 0, kChildBorder | kChildAutoHeight)) {
    draw_section_heading("SOLAR SENSOR");
    const float spacing = ImGui::GetStyle().ItemInnerSpacing.x;
    muted_label(t, "Light source");
    // Two buttons of 96 and the spacing between them.
    right_aligned(192 + spacing);
    if (ImGui::Button(s.mode == 0 ? "Live \xE2\x9C\x93" : "Live", ImVec2(96, 28))) set_solar_live(m, 0);
    item_tooltip_after(0.5f, "Read the current sunlight where you are.");
    ImGui::SameLine(0, spacing);
    if (ImGui::Button(s.mode == 1 ? "Fixed \xE2\x9C\x93" : "Fixed", ImVec2(96, 28))) set_solar_live(m, 1);
    item_tooltip_after(0.5f, "Hold a chosen level. Makes no network request.");
    if (s.mode == 1) {
      ImGui::Dummy(ImVec2(0, 4));
      muted_label(t, "Level");
      right_aligned(200);
      ImGui::SetNextItemWidth(200);
      // Clamps a copy, so an out-of-range stored level shows at the nearest end and is not
      // rewritten until the slider moves.
      int level = std::clamp(s.level, 0, 8);
      if (ImGui::SliderInt("##solarlevel", &level, 0, 8, "%d / 8")) set_solar_level(m, level);
    } else {
      code_row(m, t, "Postal code", "##solarzip", g_zip_buffer, sizeof g_zip_buffer, 80, g_zip_editing, s.postal_code,
               "(not set \xE2\x80\x94 sensor stays dark)", "Save", "Cancel", "Edit", set_solar_postal_code);
      // The ##cc suffixes keep these button ids apart from the postal row's, as both rows can be
      // open for editing in one window.
      code_row(m, t, "Country", "##solarcc", g_country_buffer, sizeof g_country_buffer, 60, g_country_editing,
               s.country, "us", "Save##cc", "Cancel##cc", "Edit##cc", set_solar_country);
      ImGui::Dummy(ImVec2(0, 4));
      muted_label(t, "Full sun");
      right_aligned(200);
      ImGui::SetNextItemWidth(200);
      int watts = solar_full_sun_shown(s);
      if (ImGui::SliderInt("##solarfullsun", &watts, 300, 1200, "%d W/m\xC2\xB2")) set_solar_full_sun(m, watts);
      item_tooltip_after(0.5f, "Irradiance that reads as a full gauge. Lower it in winter or at high latitude.");
    }
  }
  end_child();
}

}  // namespace launcher
