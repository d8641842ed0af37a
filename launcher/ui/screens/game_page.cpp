// The game page: the box art, the verdict on the chosen executable, its
// facts, the browse button with the built-in browser fallback, and the
// kernel-dump reminder.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emoji.h"
#include "file_browser.h"
#include "imgui.h"
#include "imgui_compat.h"
#include "page_draws.h"
#include "pickers.h"
#include "screens.h"
#include "xbe_reader.h"

namespace launcher {

const Texture* g_boxart_texture = nullptr;

namespace {

ImVec4 vec(const ThemeColour& c) { return ImVec4(c.r, c.g, c.b, c.a); }
const char* noun_of(const LauncherModel* m) { return m->media_noun[0] ? m->media_noun : "ROM"; }

bool builtin_forced() {
  const char* v = std::getenv("VORRAN_UI_BUILTIN_FILE_PICKER");
  return v && *v && std::strcmp(v, "0") && std::strcmp(v, "false") && std::strcmp(v, "FALSE");
}

void picker_filters(const LauncherModel* m, const char* const** patterns, int* count, const char** description) {
  const SystemProfile* p = m->system_profile;
  const bool any = p && p->picker_pattern_count > 0;
  *patterns = any ? p->picker_patterns : nullptr;
  *count = any ? p->picker_pattern_count : 0;
  *description = any ? p->picker_description : nullptr;
}

void draw_picture(const LauncherTheme& t, float width, float height) {
  const Texture* art = g_boxart_texture;
  ImDrawList* d = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  if (art && art->id && art->width > 0 && art->height > 0) {
    const float scaled = height * art->width / art->height;
    const float w = std::min(width, scaled);
    const float h = width < scaled ? width * art->height / art->width : height;
    const ImVec2 a(start.x + (width - w) * 0.5f, start.y);
    d->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(art->id)), a, ImVec2(a.x + w, a.y + h),
                       ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4);
    d->AddRect(a, ImVec2(a.x + w, a.y + h), ImGui::GetColorU32(vec(t.slot(7))), 4, 0, 1);
    ImGui::Dummy(ImVec2(width, h));
  } else {
    // A placeholder case: label block, stripes and a lower band.
    const float w = std::min(width, 0.72f * height);
    const ImVec2 a(start.x + (width - w) * 0.5f, start.y), b(a.x + w, a.y + height);
    d->AddRectFilled(a, b, ImGui::GetColorU32(vec(t.slot(3))), 6);
    d->AddRect(a, b, ImGui::GetColorU32(vec(t.slot(7))), 6);
    const float lw = 0.52f * w;
    d->AddRectFilled(ImVec2(a.x + (w - lw) * 0.5f, a.y + 0.18f * height),
                     ImVec2(a.x + (w + lw) * 0.5f, a.y + 0.42f * height), ImGui::GetColorU32(vec(t.slot(6))), 3);
    for (int i = 0; i < 3; ++i) {
      const float y = a.y + (0.52f + 0.06f * i) * height;
      d->AddRectFilled(ImVec2(a.x + 0.14f * w, y), ImVec2(b.x - 0.14f * w, y + 3), ImGui::GetColorU32(vec(t.slot(5))));
    }
    d->AddRectFilled(ImVec2(a.x, b.y - 0.14f * height), b, ImGui::GetColorU32(vec(t.slot(4))), 6,
                     ImDrawFlags_RoundCornersBottom);
    ImGui::Dummy(ImVec2(width, height));
  }
}

// Everything below the picture, for the picture's height budget.
float height_below_picture(const LauncherModel* m, float width, bool fallback) {
  float b = selected_xbe_identity().valid ? 254 : 198;
  if (launcher_bios_needs_attention(m)) b += 110;
  if (fallback) b += 84;
  if (m->status_line[0])
    b += ImGui::CalcTextSize(m->status_line, nullptr, false, width).y + ImGui::GetStyle().ItemSpacing.y;
  return b;
}

}  // namespace

float game_picture_height(float window_height, float budget) {
  return std::min(368.0f, window_height - 2 * ImGui::GetStyle().WindowPadding.y - budget);
}

void request_rom_picker(LauncherModel* m, const char* title, const char* const* patterns, int count,
                        const char* description, bool save) {
  FilePickerRequest req = picker_request_for_game(m, title, patterns, count, description, false);
  if (save) req.kind = kPickSave;
  req.callback = [m](const char* path) {
    if (path) launcher_select_game(m, path);
  };
  picker_submit(m, req);
}

void request_game_file_picker(LauncherModel* m) {
  if (!m) return;
  const char* const* patterns;
  int count;
  const char* description;
  picker_filters(m, &patterns, &count, &description);
  char title[96];
  std::snprintf(title, sizeof title, "Select %s", noun_of(m));
  request_rom_picker(m, title, patterns, count, description, false);
}

void draw_game_panel(LauncherModel* m, const LauncherTheme& t, bool fixed_height) {
  const ThemeRoles r = theme_roles(t);
  const bool shown = begin_child("game", 0, 0, kChildBorder | (fixed_height ? 0 : kChildAutoHeight));
  if (shown) {
    const float p = ImGui::GetContentRegionAvail().x;
    const bool fallback = !builtin_forced() && (g_picker_desktop_failed || !picker_native_available());
    const float picture = game_picture_height(dashboard_window_height, height_below_picture(m, p, fallback));
    if (picture >= 96) draw_picture(t, p, picture);
    ImGui::Dummy(ImVec2(0, 10));

    // The verdict line, centred.
    char text[256];
    const bool selected = m->game_selected && m->game_path[0];
    const bool ok = selected && launcher_game_verified(m);
    if (!selected)
      std::snprintf(text, sizeof text, "No %s loaded", noun_of(m));
    else if (!ok)
      std::snprintf(text, sizeof text, "%s", xbe_check_message());
    else
      std::snprintf(text, sizeof text, "%s verified", noun_of(m));
    const float f = ImGui::GetFontSize();
    const float line = f + 6 + ImGui::CalcTextSize(text).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (p - line) * 0.5f));
    draw_verdict_mark(ok, t);
    ImGui::SameLine(0, 6);
    ImGui::TextColored(vec(ok ? r.success : r.warning), "%s", text);
    ImGui::Spacing();

    if (ImGui::BeginTable("meta", 3)) {
      ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, 76);
      ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
      ImGui::TableSetupColumn("mark", ImGuiTableColumnFlags_WidthFixed, 1);
      char detail[256];
      emoji_prepare_text(m->title_detail, detail, sizeof detail);
      if (detail[0]) draw_fact_row("Region", detail, t, false, false);
      const XbeIdentity& id = selected_xbe_identity();
      if (id.valid && id.title_name[0]) {
        char name[512];
        emoji_prepare_text(id.title_name, name, sizeof name);
        draw_fact_row("Title", name, t, false, false);
      }
      if (id.valid) draw_fact_row("Title ID", id.title_id_text, t, false, false);
      char file[256];
      emoji_prepare_text(m->display_name, file, sizeof file);
      draw_fact_row("File", file, t, false, false);
      ImGui::EndTable();
    }

    const char* const* patterns;
    int count;
    const char* description;
    picker_filters(m, &patterns, &count, &description);
    char label[48];
    std::snprintf(label, sizeof label, "Browse For %s", noun_of(m));
    char title[96];
    std::snprintf(title, sizeof title, "Select %s", noun_of(m));
    if (ImGui::Button(label, ImVec2(p, 34))) request_rom_picker(m, title, patterns, count, description, false);

    if (fallback) {
      ImGui::TextColored(vec(r.muted), "%s",
                         g_picker_desktop_failed ? "The desktop file picker could not run."
                                                 : "No desktop file picker (zenity/kdialog) found.");
      char builtin[64];
      std::snprintf(builtin, sizeof builtin, "Browse For %s (built-in)", noun_of(m));
      if (ImGui::Button(builtin, ImVec2(p, 28))) {
        FilePickerRequest req = picker_request_for_game(m, title, patterns, count, description, false);
        req.callback = [m](const char* path) {
          if (path) launcher_select_game(m, path);
        };
        file_browser_open(m, req);
      }
    }
    if (m->bios_offered && launcher_bios_needs_attention(m)) {
      ImGui::Spacing();
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + p);
      ImGui::TextColored(vec(r.warning), "Kernel dump (preview save setup) required");
      if (m->bios_status[0]) ImGui::TextColored(vec(r.muted), "%s", m->bios_status);
      ImGui::TextColored(vec(r.muted), "Select it in Settings > System.");
      ImGui::PopTextWrapPos();
    }
    if (m->status_line[0]) {
      ImGui::PushStyleColor(ImGuiCol_Text, vec(r.warning));
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + p);
      ImGui::TextWrapped("%s", m->status_line);
      ImGui::PopTextWrapPos();
      ImGui::PopStyleColor();
    }
  }
  end_child();
}

void draw_game_page(LauncherModel* m, const LauncherTheme& t) { draw_game_panel(m, t, game_panel_fixed_height); }

}  // namespace launcher
