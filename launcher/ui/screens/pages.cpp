// The page table, the profiles' page look-ups and visibility tests, and the
// two views built from pages: the dashboard (view 0) and settings (view 1).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console_options.h"
#include "console_tools.h"
#include "file_utils.h"
#include "hotkeys_page.h"
#include "imgui.h"
#include "imgui_compat.h"
#include "page_draws.h"
#include "saves_page.h"
#include "screens.h"
#include "video_page.h"

namespace launcher {

// Layout facts the two views hand to the pages through globals, as a draw operation takes only the
// model and the theme. Each must be set before the page that depends on it is drawn.
float dashboard_window_height = 0;
bool game_panel_fixed_height = false;
bool save_page_in_dashboard_column = false;
bool settings_two_columns = false;

namespace {

// A null test means the page is always visible. The row with the null key ends the table for
// launcher_page_by_key, so new rows go before it.
const LauncherPage kPageTable[] = {
    {"game", 0, 0, nullptr, draw_game_page},
    {"controller", 0, 1, nullptr, draw_controller_page},
    {"identity", 0, 1, identity_page_visible, draw_identity_page},
    {"save", 0, 2, save_page_visible, draw_save_page},
    {"tpak", 0, 1, tpak_page_visible, draw_tpak_page},
    {"video", 1, 0, nullptr, draw_video_page},
    {"audio", 1, 1, nullptr, draw_audio_page},
    {"input", 1, 1, input_page_visible, draw_input_page},
    {"system", 1, 1, system_page_visible, draw_system_page},
    {"solar", 1, 1, solar_page_visible, draw_solar_page},
    {"hotkeys", 1, 2, nullptr, draw_hotkeys_page},
    {"controller_config", 2, 2, nullptr, draw_controller_config_page},
    {nullptr, 0, 0, nullptr, nullptr},
};

bool is_system(const LauncherModel* m, const char* id) {
  return m && m->system_profile && equal_ignore_case(m->system_profile->system_id, id);
}

const SystemProfile* profile(const LauncherModel* m) { return m ? m->system_profile : nullptr; }

// Null when there is no profile, when the profile doesn't list the page or when its visibility
// test hides it, so the layouts need only one null test.
const LauncherPage* dashboard_page(const LauncherModel* m, const char* key) {
  const SystemProfile* p = profile(m);
  return p ? find_launcher_page(p->game_pages, p->game_page_count, key, m) : nullptr;
}

const LauncherPage* settings_page(const LauncherModel* m, const char* key) {
  const SystemProfile* p = profile(m);
  return p ? find_launcher_page(p->system_pages, p->system_page_count, key, m) : nullptr;
}

void draw_page(const LauncherPage* page, LauncherModel* m, const LauncherTheme& t) {
  // Keeps equal widget labels on different pages from sharing an ImGui id.
  ImGui::PushID(page->key);
  page->draw(m, t);
  ImGui::PopID();
}

void gap(float g) { ImGui::Dummy(ImVec2(0, g)); }

// A page in a child of its own; the child is ended even when clipped.
void draw_page_in_child(const char* id, const LauncherPage* page, LauncherModel* m, const LauncherTheme& t, float width,
                        float height, bool auto_height, ImGuiWindowFlags flags = 0) {
  if (begin_child(id, width, height, kChildTransparent | (auto_height ? kChildAutoHeight : 0), flags))
    draw_page(page, m, t);
  end_child();
}

}  // namespace

const LauncherPage* launcher_page_table() { return kPageTable; }

const LauncherPage* launcher_page_by_key(const char* key) {
  if (!key) return nullptr;
  for (const LauncherPage* p = kPageTable; p->key; ++p)
    if (std::strcmp(p->key, key) == 0) return p;
  return nullptr;
}

bool launcher_page_visible(const LauncherPage* page, const LauncherModel* model) {
  if (!page) return false;
  return !page->visible || page->visible(model);
}

const char* launcher_ui_toolkit_name() { return "Dear ImGui"; }

const LauncherPage* find_launcher_page(const char* const* keys, int count, const char* key,
                                       const LauncherModel* model) {
  if (!keys || !key) return nullptr;
  // The list ends at the count, at a null entry or at an empty key, whichever comes first.
  for (int i = 0; i < count && keys[i] && keys[i][0]; ++i) {
    if (std::strcmp(keys[i], key) != 0) continue;
    const LauncherPage* page = launcher_page_by_key(key);
    // The first match decides: a listed page that is unknown to the table or hidden gives null and
    // the search goes no further.
    return page && launcher_page_visible(page, model) ? page : nullptr;
  }
  return nullptr;
}

// The saves, solar sensor, identity and paks are offered only by hosts of
// other consoles (the console options); this program offers none of them.
bool save_page_visible(const LauncherModel* model) {
  if (!model || !model->system_profile) return false;
  const SaveOptions& s = console_options().saves;
  // Kind 2 is enough by itself, kind 1 also needs a non-empty battery save path, and other kinds
  // hide the page.
  return s.save_kind == 2 || (s.save_kind == 1 && s.battery_save_path && s.battery_save_path[0]);
}
bool solar_page_visible(const LauncherModel* model) { return model && console_options().solar.offered; }
bool identity_page_visible(const LauncherModel* model) { return model && console_options().identity.offered; }

bool tpak_page_visible(const LauncherModel* model) {
  if (!model || !console_options().saves.paks_offered) return false;
  // One port whose pak has a body is enough to show the page.
  for (int port = 0; port < pak_port_count(model); ++port)
    if (pak_kind_has_body(pak_kind_of_port(model, port))) return true;
  return false;
}

bool system_page_visible(const LauncherModel* model) {
  return g_console_tools != nullptr || launcher_bios_missing(model);
}

bool input_page_visible(const LauncherModel* model) {
  return multitap_available(model) || multitap_analog_available(model) || virtual_stylus_available(model);
}

bool dashboard_uses_columns(int width) { return width >= kDashboardColumnsFrom; }

void draw_dashboard_page(LauncherModel* m, const LauncherTheme& t, int width) {
  // Read before a child window begins, because inside one ImGui would return the child's height.
  dashboard_window_height = ImGui::GetWindowHeight();
  const LauncherPage* game = dashboard_page(m, "game");
  const LauncherPage* controller = dashboard_page(m, "controller");
  const LauncherPage* save = dashboard_page(m, "save");
  const LauncherPage* tpak = dashboard_page(m, "tpak");
  const LauncherPage* identity = dashboard_page(m, "identity");
  const float g = theme_roles(t).gap;

  if (!dashboard_uses_columns(width)) {
    game_panel_fixed_height = false;
    if (game) draw_page(game, m, t);
    if (controller) {
      if (game) ImGui::Spacing();
      draw_page(controller, m, t);
    }
    // In the narrow layout the save page comes last, below the pak and identity pages.
    for (const LauncherPage* p : {tpak, identity, save})
      if (p) {
        ImGui::Spacing();
        draw_page(p, m, t);
      }
    return;
  }

  if (!save) {
    if (game) {
      // Set before the draw, so the game page finds the value for this frame's layout; the other
      // two layouts reset it.
      game_panel_fixed_height = true;
      draw_page_in_child("dash_l", game, m, t, 400, 0, false);
    }
    if (!controller) return;
    if (game) ImGui::SameLine(0, g);
    if (begin_child("dash_r", 0, 0, kChildTransparent)) {
      draw_page(controller, m, t);
      for (const LauncherPage* p : {tpak, identity})
        if (p) {
          gap(g);
          draw_page(p, m, t);
        }
    }
    end_child();
    return;
  }

  // Measured before the game panel is placed, so it is the full height left from the top of the
  // row.
  const float available = ImGui::GetContentRegionAvail().y;
  const int players = launcher_player_count(m);
  if (game) {
    game_panel_fixed_height = false;
    draw_page_in_child("dash_l", game, m, t, 400, 0, true);
  }
  if (!controller) return;
  if (game) ImGui::SameLine(0, g);
  // With up to two players the right column grows with its content, so the pages simply stack in
  // it.
  if (players <= 2) {
    if (begin_child("dash_r", 0, 0, kChildTransparent | kChildAutoHeight)) {
      draw_page(controller, m, t);
      for (const LauncherPage* p : {tpak, identity, save})
        if (p) {
          gap(g);
          draw_page(p, m, t);
        }
    }
    end_child();
    return;
  }
  // With more players the column is limited to the height left, but never below 80 px, and only
  // the controller panel gives way to make room for the save page.
  if (begin_child("dash_r", 0, std::max(available, 80.0f), kChildTransparent, ImGuiWindowFlags_NoScrollbar)) {
    const float inner = ImGui::GetContentRegionAvail().y;
    // Keeps 300 px and one gap for what follows. With 700 px inside and a gap of 10 the controller
    // gets 390 px; with 380 px the result would be 70, so the minimum of 100 applies.
    draw_page_in_child("dash_ctrl", controller, m, t, 0, std::max(inner - 300 - g, 100.0f), false);
    for (const LauncherPage* p : {tpak, identity})
      if (p) {
        gap(g);
        draw_page(p, m, t);
      }
    gap(g);
    // True only while the save page is drawn inside this column; it must go back to false, or a
    // save page drawn in another layout would take itself to be here.
    save_page_in_dashboard_column = true;
    draw_page(save, m, t);
    save_page_in_dashboard_column = false;
  }
  end_child();
}

void draw_settings_page(LauncherModel* m, const LauncherTheme& t) {
  const float g = theme_roles(t).gap;
  // When console tools are present the settings view consists of the system page alone.
  if (g_console_tools) {
    settings_two_columns = false;
    if (const LauncherPage* system = settings_page(m, "system")) {
      draw_page_in_child("system", system, m, t, 0, 0, true);
      gap(g);
    }
    return;
  }
  const float w = ImGui::GetContentRegionAvail().x;
  // The narrowest column that fits this label, a 150 px control and three gaps. With a 190 px
  // label and a gap of 10 that is 370 px, so two columns need a content width of 750: (750 - 10) /
  // 2 = 370.
  const float min_column = ImGui::CalcTextSize("Affine background smoothing").x + 150 + 3 * g;
  const float half = (w - g) * 0.5f;
  settings_two_columns = half >= min_column;
  const float k = settings_two_columns ? half : w;
  // The audio page of this program offers no optional rows.
  const bool video_extended = launcher_renderer_choosable(m) || video_page_extended(m);
  const bool audio_extended = false;

  const LauncherPage* video = settings_page(m, "video");
  const LauncherPage* audio = settings_page(m, "audio");
  const LauncherPage* hotkeys = settings_page(m, "hotkeys");
  const bool zov = is_system(m, "zov");

  const ImVec2 origin = ImGui::GetCursorPos();
  float video_bottom = origin.y;
  float last_bottom = origin.y;
  float right_x = origin.x;
  if (video) {
    // Side by side, both panels get the same 240 px so that their bottoms line up; a video page
    // with extra rows, or a single column, grows with its content instead.
    const bool fixed = settings_two_columns && !video_extended;
    draw_page_in_child("set_l", video, m, t, k, fixed ? 240 : 0, !fixed);
    // Turns the child's bottom from screen into window coordinates, scroll included, as
    // SetCursorPos expects. A bottom at 500 in a window at 100 scrolled by 40 gives 440.
    video_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
    last_bottom = video_bottom;
  }
  if (audio) {
    if (settings_two_columns) {
      if (video) ImGui::SameLine(0, g);
      // Read after SameLine, so it is the left edge of the audio column, where the further pages
      // are stacked.
      right_x = ImGui::GetCursorPosX();
      const bool fixed = !audio_extended;
      draw_page_in_child("set_r", audio, m, t, k, fixed ? 240 : 0, !fixed);
    } else {
      if (video) gap(g);
      right_x = ImGui::GetCursorPosX();
      draw_page_in_child("set_r", audio, m, t, k, 0, true);
    }
    last_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
  }

  bool further_drawn = false;
  const SystemProfile* p = profile(m);
  // Draws the remaining pages in the order the profile lists them; video and audio are already
  // placed above.
  for (int i = 0; p && i < p->system_page_count && p->system_pages[i]; ++i) {
    const char* key = p->system_pages[i];
    if (!key[0] || !std::strcmp(key, "video") || !std::strcmp(key, "audio")) continue;
    // Hotkeys join this column only for "zov"; for other consoles they are drawn after the loop.
    if (!std::strcmp(key, "hotkeys") && !zov) continue;
    const LauncherPage* page = settings_page(m, key);
    if (!page) continue;
    // Only pages of slot 1 belong here; hotkeys have slot 2 in the table and need the exception to
    // get through for "zov".
    if (!(zov && !std::strcmp(key, "hotkeys")) && page->slot != 1) continue;
    if (audio) {
      char id[48];
      // The prefix takes 6 bytes, the key at most 41 and the terminating zero 1, which fills the
      // 48 exactly.
      std::snprintf(id, sizeof id, "set_r_%.41s", key);
      // ImGui returns to the window's left edge after a child, so the position is set by hand for
      // each page, one gap below the previous one.
      ImGui::SetCursorPos(ImVec2(right_x, last_bottom + g));
      draw_page_in_child(id, page, m, t, k, 0, true);
      last_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
    } else {
      draw_page(page, m, t);
    }
    further_drawn = true;
  }
  // Continues below the taller column, back at the left edge. With bottoms at 240 and 410 and a
  // gap of 10 the next page starts at 420.
  if (audio && further_drawn && settings_two_columns)
    ImGui::SetCursorPos(ImVec2(origin.x, std::max(video_bottom, last_bottom) + g));
  if (hotkeys && !zov) draw_page(hotkeys, m, t);
}

// Looks the page up in the profile's controller page list, and draws nothing when there is no
// profile or the page isn't listed.
void draw_controller_config_view(LauncherModel* m, const LauncherTheme& t) {
  const SystemProfile* p = profile(m);
  if (!p) return;
  if (const LauncherPage* page =
          find_launcher_page(p->controller_pages, p->controller_page_count, "controller_config", m))
    draw_page(page, m, t);
}

}  // namespace launcher
