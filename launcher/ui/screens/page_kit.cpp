// The drawing operations every page shares: letter-spaced section headings,
// left-ellipsised paths, label columns, verdict marks and fact rows.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "file_browser.h"
#include "file_utils.h"
#include "imgui.h"
#include "screens.h"

namespace launcher {

// Not owned: the theme it points to must live as long as it is set here. While it is null,
// current_theme uses its fallback.
const LauncherTheme* g_current_theme = nullptr;

namespace {

ImU32 u32(const ThemeColour& c) { return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a)); }

const LauncherTheme& current_theme() {
  // Built once, on the first call, and kept for the rest of the run.
  static LauncherTheme fallback = [] {
    LauncherTheme t;
    launcher_fill_theme(&t, "");
    return t;
  }();
  return g_current_theme ? *g_current_theme : fallback;
}

float text_width(const char* text) { return ImGui::CalcTextSize(text).x; }

constexpr const char* kEllipsis = "\xE2\x80\xA6";  // "…"

}  // namespace

// The theme's numbered slots by the role pages give them.
ThemeRoles theme_roles(const LauncherTheme& t) {
  // The values must follow the field order of ThemeRoles. The last is a plain number, read from
  // the g component of slot 18, not a colour.
  return {t.slot(11), t.slot(8), t.slot(12), t.slot(13), t.slot(14), t.slot(15), t.slot(18).g};
}

void draw_section_heading(const char* text) {
  text = text ? text : "";
  const ThemeRoles r = theme_roles(current_theme());
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float f = ImGui::GetFontSize();
  ImDrawList* d = ImGui::GetWindowDrawList();
  const ImU32 accent = u32(r.accent);
  d->AddRectFilled(ImVec2(p.x, p.y + 0.12f * f), ImVec2(p.x + 3, p.y + 0.9f * f), accent, 1.5f);
  // Capitals one byte at a time, each followed by 2.2 px of letter spacing.
  float x = p.x + 10;
  // Each byte is drawn as a character of its own, so the text has to be ASCII.
  for (const char* c = text; *c; ++c) {
    d->AddText(ImVec2(x, p.y), accent, c, c + 1);
    x += ImGui::CalcTextSize(c, c + 1).x + 2.2f;
  }
  // Draw list calls don't move the layout cursor, so the space is reserved here. Three letters 8
  // px wide take 10 + 3 * (8 + 2.2) = 40.6 px.
  ImGui::Dummy(ImVec2(x - p.x, f));
  ImGui::Spacing();
}

void ellipsize_text_left(const char* text, char* out, size_t out_size, float width) {
  if (!out || out_size == 0) return;
  text = text ? text : "";
  if (text_width(text) <= width) {
    copy_text_bounded(out, out_size, text);
    return;
  }
  const size_t length = std::strlen(text);
  char scratch[320];
  // Drops one more byte from the front each time until the rest fits behind the ellipsis, which
  // keeps the file name end of a path visible. If each character were 1 wide and the width 6,
  // "C:/games/a.iso" would become "…a.iso". The search starts at 1 because the whole text was
  // measured above.
  for (size_t k = 1; k < length; ++k) {
    std::snprintf(scratch, sizeof scratch, "%s%s", kEllipsis, text + k);
    if (text_width(scratch) <= width) {
      copy_text_bounded(out, out_size, scratch);
      return;
    }
  }
  copy_text_bounded(out, out_size, kEllipsis);
}

// Leaves the cursor on the label's line, so the caller draws the control right after it.
void draw_setting_label(const char* label, const LauncherTheme& theme, float control_width) {
  const ThemeRoles r = theme_roles(theme);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(ImVec4(r.muted.r, r.muted.g, r.muted.b, r.muted.a), "%s", label ? label : "");
  ImGui::SameLine(0, 0);
  const float x = ImGui::GetCursorPosX();
  // Moves the control to the right edge, but at least one gap away from the label. With 400 px
  // left and a 150 px control the cursor moves 250 px; with 100 px left the difference is -50 and
  // the gap is used.
  ImGui::SetCursorPosX(x + std::max(r.gap, ImGui::GetContentRegionAvail().x - control_width));
}

void draw_verdict_mark(bool ok, const LauncherTheme& theme) {
  const ThemeRoles r = theme_roles(theme);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float f = ImGui::GetFontSize();
  const float m = p.y + 0.5f * f;
  ImDrawList* d = ImGui::GetWindowDrawList();
  if (ok) {
    // The points are fractions of the font size, so the mark scales with the text. At 20 px the
    // tick runs from 3.2 across at mid-height, down 5.2 at 8, to 5.2 above the middle at 16.8.
    const ImVec2 points[3] = {ImVec2(p.x + 0.16f * f, m), ImVec2(p.x + 0.40f * f, m + 0.26f * f),
                              ImVec2(p.x + 0.84f * f, m - 0.26f * f)};
    d->AddPolyline(points, 3, u32(r.success), ImDrawFlags_None, 2.0f);
  } else {
    const ImU32 c = u32(r.warning);
    d->AddLine(ImVec2(p.x + 0.22f * f, m - 0.24f * f), ImVec2(p.x + 0.78f * f, m + 0.24f * f), c, 2.0f);
    d->AddLine(ImVec2(p.x + 0.22f * f, m + 0.24f * f), ImVec2(p.x + 0.78f * f, m - 0.24f * f), c, 2.0f);
  }
  ImGui::Dummy(ImVec2(f, f));
}

// Needs an open ImGui table with at least three columns: label, value and mark.
void draw_fact_row(const char* label, const char* value, const LauncherTheme& theme, bool with_mark, bool ok) {
  const ThemeRoles r = theme_roles(theme);
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::TextColored(ImVec4(r.muted.r, r.muted.g, r.muted.b, r.muted.a), "%s", label ? label : "");
  ImGui::TableSetColumnIndex(1);
  ImGui::TextUnformatted(value ? value : "");
  ImGui::TableSetColumnIndex(2);
  if (with_mark) draw_verdict_mark(ok, theme);
}

// Only the "zov" console hides the controller column of its shortcut
// tables unless player 1 uses the chosen, still connected gamepad.
bool controller_shortcuts_available(const LauncherModel* model) {
  if (!model || !model->system_profile || !equal_ignore_case(model->system_profile->system_id, "zov")) return true;
  if (model->settings.input_source[0] != 2) return false;
  return model->gamepad_instance[0] > 0;
}

// The buffer must hold at least 4096 bytes. A cancelled or empty pick changes nothing, and the
// paired text is emptied only when picked_path_into reports success.
void on_console_file_picked(char* buffer, char* paired, const char* path) {
  if (!buffer || !path || !*path) return;
  if (picked_path_into(buffer, 4096, path) && paired) paired[0] = 0;
}

// A null path means the picker was cancelled, and the slot keeps its disc.
void on_disc_slot_picked(LauncherModel* model, int slot, const char* path) {
  if (path) launcher_set_disc_path(model, slot, path);
}

void on_disc_image_to_prepare_picked(LauncherModel* model, const char* path) {
  if (path) launcher_start_disc_prepare_job(model, path);
}

}  // namespace launcher
