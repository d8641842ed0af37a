// The controller page: one panel per player with the pad picture, the
// input-source choice, Configure and the connection status. The source
// choices follow the console family: remembered pads for "zov", live pads
// by instance for "nes", binding labels reloaded where pads keep their own. This program's
// host declares one player, so the Xbox page shows Player 1 alone.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console_options.h"
#include "file_utils.h"
#include "gamepads.h"
#include "imgui.h"
#include "imgui_compat.h"
#include "input_config.h"
#include "page_draws.h"
#include "saves_page.h"
#include "screens.h"

namespace launcher {

// Each hook is tested before it is called, so a host may leave some null: no enumerate means no
// pads, no display_name falls back to the pad's own name, and no clear_auto_source skips that
// step.
ControllerPageHooks g_controller_hooks = {};
// Null, a zero id or a zero size makes the player panel reserve an empty box instead of drawing a
// picture.
const Texture* g_pad_texture = nullptr;
// Consulted only for the first player's heading while netplay is offered; null counts as seat 1.
int (*g_netplay_local_seat)(const LauncherModel*) = nullptr;

namespace {

// Zero-based and kept between frames. The page resets it to 0 when the player count drops below
// it, since it indexes the per-player settings.
int g_selected_tab = 0;

ImVec4 vec(const ThemeColour& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Copes with a missing profile or id by answering false, but the model itself must not be null.
bool is_system(const LauncherModel* m, const char* id) {
  return m->system_profile && m->system_profile->system_id && equal_ignore_case(m->system_profile->system_id, id);
}
bool is_xbox(const LauncherModel* m) { return is_system(m, "xbox"); }

// An empty or null GUID matches nothing. On success the found pointer refers into the caller's
// vector, so it lasts only as long as that vector is left alone; on failure it is not written.
bool pad_connected(const std::vector<GamepadInfo>& pads, const char* guid, const GamepadInfo** found = nullptr) {
  for (const GamepadInfo& p : pads)
    if (guid && *guid && !std::strcmp(p.guid, guid)) {
      if (found) *found = &p;
      return true;
    }
  return false;
}

// The binding labels follow the chosen source on the console families that
// keep them per pad or per keyboard.
void after_source_change(LauncherModel* m, int player, bool gamepad) {
  if (is_system(m, "zov")) {
    // The pad's profile is loaded before the labels are reloaded, so the reload comes after the
    // bindings have changed.
    if (gamepad) launcher_zov_load_pad_profile(m, player);
    launcher_reload_all_binding_labels(m);
  } else if (gamepad && is_system(m, "n64")) {
    launcher_reload_all_binding_labels(m);
  } else if (gamepad && is_system(m, "snes")) {
    // This call is given a one-based number, unlike the "zov" call above: player 0 is passed as 1.
    launcher_snes_load_pad_profile(m, player + 1);
    launcher_reload_all_binding_labels(m);
  }
}

// "nes": every connected pad under its SDL name, matched by instance id, or
// by GUID when no id is stored.
void draw_nes_pad_choices(LauncherModel* m, int player, const std::vector<GamepadInfo>& pads) {
  if (pads.empty()) {
    ImGui::BeginDisabled();
    ImGui::Selectable("(no gamepad connected)", false);
    ImGui::EndDisabled();
    return;
  }
  const int source = m->settings.input_source[player];
  const int32_t stored = m->settings.gamepad_instance_plus_one[player];
  for (size_t i = 0; i < pads.size(); ++i) {
    const GamepadInfo& p = pads[i];
    // The stored value is the instance id plus one, which leaves 0 free to mean that none is
    // stored: a pad with id 0 matches a stored 1. Once an id is stored the GUID is ignored, so of
    // two identical pads sharing a GUID only the chosen one is highlighted.
    const bool mine = source == 2 && (stored ? stored == p.instance_id + 1
                                             : p.guid[0] && !std::strcmp(p.guid, m->settings.gamepad_guid[player]));
    // Identical pads can have the same name, so the row index keeps their ImGui ids apart.
    ImGui::PushID(int(i));
    if (ImGui::Selectable(p.name[0] ? p.name : "Gamepad", mine))
      set_player_source(m, player, 2, p.instance_id, p.name, p.guid);
    ImGui::PopID();
  }
}

std::vector<GamepadInfo> connected_pads() {
  GamepadInfo pads[kGamepadSlots] = {};
  // Without an enumerate hook the count is 0, and a negative result is treated as 0 too, so
  // callers get an empty list rather than an error.
  const int n = g_controller_hooks.enumerate ? g_controller_hooks.enumerate(pads, kGamepadSlots) : 0;
  return std::vector<GamepadInfo>(pads, pads + std::max(0, n));
}

// The generic name "Gamepad" is treated like a missing one and shown as "Controller". The result
// may be the name pointer passed in, so it must not outlive that string.
const char* pad_label(const char* guid, const char* name) {
  if (g_controller_hooks.display_name) return g_controller_hooks.display_name(guid, name);
  return name && *name && std::strcmp(name, "Gamepad") ? name : "Controller";
}

InputOptions& input() { return console_options().input; }

// The bound for indexing controller_type, checked before each access to it in this file.
bool valid_player(int player) { return player >= 0 && player < 8; }

}  // namespace

std::vector<std::string> keyboard_source_labels(int player) {
  // draw_input_source_choices tells the two cases apart by the size of this list and relies on the
  // mouse entry coming first.
  if (player == 0 && input().mouse_offered) return {"Keyboard + Mouse", "Keyboard"};
  return {"Keyboard"};
}

void set_player_source(LauncherModel* m, int player, int source, int32_t instance_id, const char* name,
                       const char* guid) {
  launcher_set_player_input(m, player, source, instance_id, name, guid);
  InputOptions& in = input();
  // The type follows the source only for the built-in Analog and D-Pad pair. When the host
  // supplies its own type list, the player's type stays as it was.
  if (!valid_player(player) || !in.type_choice_offered || (in.types && in.type_count > 0)) return;
  // A keyboard selects type 2, D-Pad, and a pad selects type 1, Analog, matching the ids in
  // controller_type_buttons. Source 0 leaves the type alone.
  if (source == 1) in.controller_type[player] = 2;
  if (source == 2) in.controller_type[player] = 1;
}

void use_keyboard_for_player1(LauncherModel* m, bool mouse) {
  set_player_source(m, 0, 1, 0, nullptr, nullptr);
  input().keyboard_mouse = mouse ? 1 : 0;
}

// An empty result means no choice is offered, and the panel then draws no type row. Host types
// take precedence over the built-in pair.
std::vector<ControllerTypeButton> controller_type_buttons(const LauncherModel* m, int player) {
  const InputOptions& in = input();
  std::vector<ControllerTypeButton> out;
  if (!in.type_choice_offered || !valid_player(player)) return out;
  const int32_t current = in.controller_type[player];
  if (in.types && in.type_count > 0) {
    for (int i = 0; i < std::min(in.type_count, 8); ++i) {
      const ControllerTypeEntry& e = in.types[i];
      // A null name becomes an empty string because std::string cannot be built from a null
      // pointer.
      out.push_back({e.id, e.name ? e.name : "", true, e.id == current});
    }
    return out;
  }
  // A keyboard has no analog stick to offer.
  const bool keyboard = m->settings.input_source[player] == 1;
  out.push_back({1, "Analog", !keyboard, current == 1});
  out.push_back({2, "D-Pad", true, current == 2});
  return out;
}

void set_controller_type(LauncherModel*, int player, int type) {
  if (valid_player(player)) input().controller_type[player] = type;
}

void draw_pak_kind_choice(LauncherModel* m, int port, float width) {
  ImGui::PushID("pak");
  ImGui::SetNextItemWidth(width);
  const int current = pak_kind_of_port(m, port);
  if (ImGui::BeginCombo("##pakkind", pak_kind_name(current))) {
    // There are exactly two kinds, so toggling always lands on the other one. The test against
    // current matters: without it, picking the kind already in use would flip the port away from
    // it.
    for (int kind = 0; kind < 2; ++kind)
      if (ImGui::Selectable(pak_kind_name(kind), kind == current) && kind != current) toggle_transfer_pak(m, port);
    ImGui::EndCombo();
  }
  ImGui::PopID();
}

std::vector<GamepadChoice> gamepad_choices(const LauncherModel* m, int player, const std::vector<GamepadInfo>& pads) {
  std::vector<GamepadChoice> list;
  // The first entry for a GUID wins and later ones are dropped, so the order of the calls below
  // decides which name and instance id a pad shows. Entries without a GUID are skipped, and the
  // list stops at 32.
  auto add = [&](const char* guid, const char* name, int32_t id, bool connected) {
    if (!guid || !*guid || list.size() >= 32) return;
    for (const GamepadChoice& c : list)
      if (!std::strcmp(c.guid, guid)) return;
    GamepadChoice c{};
    std::snprintf(c.guid, sizeof c.guid, "%s", guid);
    std::snprintf(c.name, sizeof c.name, "%s", name && *name && std::strcmp(name, "Gamepad") ? name : "Controller");
    c.instance_id = id;
    c.connected = connected;
    list.push_back(c);
  };
  const char* own = m->settings.gamepad_guid[player];
  if (is_system(m, "zov")) {
    // Remembered pads first; a plugged-in one takes its live id and, unless
    // renamed by the user, its SDL name.
    for (int i = 0, n = launcher_zov_stored_pad_count(); i < n; ++i) {
      char guid[40] = {}, name[64] = {};
      if (!launcher_zov_stored_pad(i, guid, sizeof guid, name, sizeof name)) continue;
      const GamepadInfo* live = nullptr;
      const bool connected = pad_connected(pads, guid, &live);
      // The order of the tests matters: live is set only for a connected pad, and the first test
      // stops the evaluation before live->name is read.
      const bool keep_name =
          !connected || launcher_zov_pad_has_custom_name(guid) || !std::strcmp(live->name, "Gamepad");
      add(guid, keep_name ? name : live->name, connected ? live->instance_id : 0, connected);
    }
    // The player's chosen pad is listed even if it is not among the remembered ones; if it is, add
    // ignores this second entry.
    if (m->settings.input_source[player] == 2 && own[0]) {
      const GamepadInfo* live = nullptr;
      const bool connected = pad_connected(pads, own, &live);
      add(own, m->gamepad_name[player], connected ? live->instance_id : 0, connected);
    }
  }
  // An unplugged chosen pad stays in the list, marked as disconnected, so the current selection
  // remains visible.
  if (is_xbox(m) && m->settings.input_source[player] == 2 && own[0] && !pad_connected(pads, own))
    add(own, m->gamepad_name[player], 0, false);
  // Live pads come last, so those already listed keep their earlier entry. Two pads with one GUID
  // share a single row, which carries the instance id of the first.
  for (const GamepadInfo& p : pads) add(p.guid, is_xbox(m) ? pad_label(p.guid, p.name) : p.name, p.instance_id, true);
  return list;
}

// Only the Xbox page looks for the pad itself. Elsewhere a non-zero source counts as connected,
// even if its pad is unplugged. The panel compares the returned word, so changing its spelling
// also changes the dot and colour.
const char* controller_status(const LauncherModel* m, int player, const std::vector<GamepadInfo>& pads) {
  const int source = m->settings.input_source[player];
  if (is_xbox(m) && source == 2) {
    for (const GamepadInfo& p : pads)
      if (!std::strcmp(p.guid, m->settings.gamepad_guid[player])) return "connected";
    return "disconnected";
  }
  return source ? "connected" : "not assigned";
}

// Runs inside the open source combo. The source is read once at the top, so a click shows in the
// highlights from the next frame on.
void draw_input_source_choices(LauncherModel* m, int player) {
  const int source = m->settings.input_source[player];
  if (ImGui::Selectable("None", source == 0)) {
    if (player == 0 && g_controller_hooks.clear_auto_source) g_controller_hooks.clear_auto_source();
    set_player_source(m, player, 0, 0, nullptr, nullptr);
    if (is_system(m, "zov")) launcher_reload_all_binding_labels(m);
  }
  const std::vector<std::string> keyboards = keyboard_source_labels(player);
  if (keyboards.size() == 2) {
    // Both keyboard rows share source 1, and only this flag tells which of them is highlighted.
    const bool mouse = input().keyboard_mouse != 0;
    if (ImGui::Selectable(keyboards[0].c_str(), source == 1 && mouse)) use_keyboard_for_player1(m, true);
    if (ImGui::Selectable(keyboards[1].c_str(), source == 1 && !mouse)) use_keyboard_for_player1(m, false);
  } else if (ImGui::Selectable("Keyboard", source == 1)) {
    set_player_source(m, player, 1, 0, nullptr, nullptr);
    if (is_system(m, "zov")) launcher_reload_all_binding_labels(m);
  }
  const std::vector<GamepadInfo> pads = connected_pads();
  // This family lists pads by instance, so identical pads each get a row; the list below merges
  // them by GUID.
  if (is_system(m, "nes")) {
    draw_nes_pad_choices(m, player, pads);
    return;
  }
  const std::vector<GamepadChoice> list = gamepad_choices(m, player, pads);
  if (list.empty()) {
    ImGui::BeginDisabled();
    ImGui::Selectable("(no gamepad connected)", false);
    ImGui::EndDisabled();
    return;
  }
  for (const GamepadChoice& c : list) {
    char label[96];
    if (c.connected)
      std::snprintf(label, sizeof label, "%s", c.name);
    else
      std::snprintf(label, sizeof label, "%s %s", c.name, "(disconnected)");
    // A pad that another player already uses as source 2 is shown but disabled, so one GUID cannot
    // be picked here for two players.
    bool taken = false;
    for (int other = 0; other < launcher_player_count(m); ++other)
      taken = taken || (other != player && m->settings.input_source[other] == 2 &&
                        !std::strcmp(m->settings.gamepad_guid[other], c.guid));
    // The list holds each GUID once, which makes it a unique id even when two pads have the same
    // name.
    ImGui::PushID(c.guid);
    ImGui::BeginDisabled(taken);
    if (ImGui::Selectable(label, source == 2 && !std::strcmp(m->settings.gamepad_guid[player], c.guid))) {
      // The source is set first, so the profile and label reload that follows runs with the new
      // choice in place.
      set_player_source(m, player, 2, c.instance_id, c.name, c.guid);
      after_source_change(m, player, true);
    }
    ImGui::EndDisabled();
    ImGui::PopID();
  }
}

std::string player_panel_heading(const LauncherModel* m, int player) {
  char heading[48];
  if (player == 0 && m && m->netplay_offered) {
    // The seat is already one-based, unlike player: a hook returning 3 gives "PLAYER 3 / NETPLAY",
    // and 0 is raised to 1.
    const int seat = g_netplay_local_seat ? std::clamp(g_netplay_local_seat(m), 1, 8) : 1;
    std::snprintf(heading, sizeof heading, "%s %d / %s", "PLAYER", seat, "NETPLAY");
  } else {
    std::snprintf(heading, sizeof heading, "%s %d", "PLAYER", player + 1);
  }
  return heading;
}

// Draws one player's panel from top to bottom; a width of 0 is used by the page to fill the row.
// end_child is called whether or not begin_child returned true.
void draw_player_controller_panel(LauncherModel* m, const LauncherTheme& t, int player, float width) {
  const ThemeRoles r = theme_roles(t);
  char id[16];
  std::snprintf(id, sizeof id, "player%d", player);
  if (begin_child(id, width, 0, kChildBorder | kChildAutoHeight)) {
    draw_section_heading(player_panel_heading(m, player).c_str());
    const float bw = is_xbox(m) ? 180 : 120, bh = is_xbox(m) ? 124 : 78;
    const float avail = ImGui::GetContentRegionAvail().x;
    const Texture* pad = g_pad_texture;
    if (pad && pad->id && pad->width > 0 && pad->height > 0) {
      // The smaller ratio keeps the whole picture inside the box without distortion. A 360 by 200
      // picture in the 180 by 124 box gets min(0.5, 0.62) = 0.5 and is drawn at 180 by 100.
      const float k = std::min(bw / pad->width, bh / pad->height);
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - pad->width * k) * 0.5f));
      ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(pad->id)),
                   ImVec2(pad->width * k, pad->height * k));
    } else {
      // Keeps the box's space when there is no picture, so the controls below do not move up to
      // the heading.
      ImGui::Dummy(ImVec2(bw, bh));
    }
    ImGui::Dummy(ImVec2(0, 6));
    const std::vector<ControllerTypeButton> types = controller_type_buttons(m, player);
    if (!types.empty()) {
      const int k = int(types.size());
      // k buttons have k - 1 gaps of 4 between them: two buttons in a width of 200 get (200 - 4) /
      // 2 = 98 each.
      const float w = (ImGui::GetContentRegionAvail().x - (k - 1) * 4) / k;
      for (int i = 0; i < k; ++i) {
        const ControllerTypeButton& b = types[i];
        if (i) ImGui::SameLine(0, 4);
        ImGui::PushID(i);
        // The push and the pop below test the same local copy, so they stay balanced even when the
        // click in between changes the player's type.
        if (b.current) ImGui::PushStyleColor(ImGuiCol_Button, vec(r.accent));
        ImGui::BeginDisabled(!b.enabled);
        if (ImGui::Button(b.name.c_str(), ImVec2(w, 28))) set_controller_type(m, player, b.type);
        ImGui::EndDisabled();
        if (b.current) ImGui::PopStyleColor();
        ImGui::PopID();
      }
      ImGui::Dummy(ImVec2(0, 6));
    }
    ImGui::SetNextItemWidth(-1);
    if (ImGui::BeginCombo("##src", launcher_player_input_name(m, player))) {
      draw_input_source_choices(m, player);
      ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0, 4));
    const float half = (ImGui::GetContentRegionAvail().x - r.gap) / 2;
    if (ImGui::Button("Configure", ImVec2(half, 32))) launcher_open_controller_config(m, player);
    ImGui::SameLine(0, r.gap);
    const char* status = controller_status(m, player, connected_pads());
    const bool positive = !std::strcmp(status, "connected");
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float word = ImGui::CalcTextSize(status).x;
    // Centres a 10-wide dot, a gap of 8 and the word in the right half. With half at 150 and a
    // word 72 wide, the spare 60 puts x0 30 from the left edge; the text then starts 18 further
    // on.
    const float x0 = p.x + std::max(0.0f, (half - (10 + 8 + word)) * 0.5f);
    const float cy = p.y + 16;
    ImDrawList* d = ImGui::GetWindowDrawList();
    const ImU32 c = ImGui::GetColorU32(vec(positive ? r.success : r.muted));
    if (positive)
      d->AddCircleFilled(ImVec2(x0 + 5, cy), 5, c);
    else
      d->AddCircle(ImVec2(x0 + 5, cy), 5, c, 0, 1.5f);
    d->AddText(ImVec2(x0 + 18, cy - ImGui::GetFontSize() * 0.5f), c, status);
    // Draw-list calls do not move the layout cursor, so this item claims the space of the status
    // that was just painted.
    ImGui::Dummy(ImVec2(half, 32));
    if (player < pak_port_count(m)) {
      ImGui::Dummy(ImVec2(0, 6));
      draw_pak_kind_choice(m, player, ImGui::GetContentRegionAvail().x);
    }
  }
  end_child();
}

void draw_controller_page(LauncherModel* m, const LauncherTheme& t) {
  const ThemeRoles r = theme_roles(t);
  const int n = launcher_player_count(m);
  // Keeps at least one tab and at most 8, so the width division below never divides by zero.
  const int tabs = std::clamp(n, 1, 8);
  if (g_selected_tab >= tabs) g_selected_tab = 0;
  if (n > 1) {
    const float w = std::min(120.0f, (ImGui::GetContentRegionAvail().x - (tabs - 1) * 4) / tabs);
    for (int i = 0; i < tabs; ++i) {
      if (i) ImGui::SameLine(0, 4);
      char label[32];
      // ImGui takes the id from the part after ###, so a button's identity rests on ptab and its
      // index, not on the visible text.
      std::snprintf(label, sizeof label, "%s %d###ptab%d", "PLAYER", i + 1, i);
      const bool selected = i == g_selected_tab;
      ImGui::PushStyleColor(ImGuiCol_Button, vec(selected ? r.accent : t.slot(3)));
      // The selected tab has its own text colour; among the others, players with no input source
      // are muted.
      ImGui::PushStyleColor(ImGuiCol_Text, vec(selected ? t.slot(10) : m->settings.input_source[i] ? r.body : r.muted));
      if (ImGui::Button(label, ImVec2(w, 30))) g_selected_tab = i;
      ImGui::PopStyleColor(2);
    }
    ImGui::Dummy(ImVec2(0, t.slot(18).b));
  }
  // Read after the tab row, so a click switches the panel in the same frame.
  const int p = g_selected_tab;
  const float g = r.gap;
  // Wraps the player's panel in an outer child of the given width; the panel inside is passed 0 to
  // fill it.
  auto panel = [&](float width) {
    if (begin_child("pc", width, 0, kChildBorder | kChildAutoHeight)) draw_player_controller_panel(m, t, p, 0);
    end_child();
  };
  // Ports and players share one zero-based index, so a player at or past the port count has no pak
  // to show.
  if (p >= pak_port_count(m)) {
    // Nothing shares the row: the panel's own bordered child fills it.
    draw_player_controller_panel(m, t, p, 0);
    return;
  }
  // A port with a pak shows its panel beside the player's, or below it
  // when the page is narrow.
  const bool body = pak_kind_has_body(pak_kind_of_port(m, p));
  const float avail = ImGui::GetContentRegionAvail().x;
  // Side by side needs 300 for each half plus the gap: with a gap of 12 the switch comes at 612.
  // Below that the pak panel goes underneath at full width.
  if (avail >= 600 + g) {
    const float half = (avail - g) / 2;
    panel(half);
    if (body) {
      ImGui::SameLine(0, g);
      draw_pak_port(m, t, p, half);
    }
  } else {
    panel(0);
    if (body) {
      ImGui::Dummy(ImVec2(0, g));
      draw_pak_port(m, t, p, avail);
    }
  }
}

}  // namespace launcher
