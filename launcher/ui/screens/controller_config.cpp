// The controller configuration view for the configured player: its input
// source with the pad profile buttons and the dead zone (none for the Xbox),
// then, as the host offers them, the controller pak, the mouse, motion
// input, the 3D camera keys of a switched-on camera mod, the binding
// tables, the Zapper and the host's shortcuts. This program's host hides the
// binding editors for every system, so for it the view ends after the
// camera section.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console_options.h"
#include "file_browser.h"
#include "file_utils.h"
#include "hotkeys_page.h"
#include "imgui.h"
#include "imgui_compat.h"
#include "input_config.h"
#include "mod_features.h"
#include "page_draws.h"
#include "saves_page.h"
#include "screens.h"

namespace launcher {

// Draws the controller configuration of one player and runs the input captures behind it.
// draw_controller_config asks controller_config_sections what applies, then draws those sections
// in order. A click on a binding opens a capture in the model; finish_key_capture or
// finish_pad_capture later stores the input and, for "Map All", opens the next capture. Auto map
// is a separate sequence, stepped by auto_map_frame as the bindings are drawn, and both keep their
// position in file-level variables where -1 means stopped. This helper gives a button width of at
// least 130 px, measured without the part of the label after "##".
float profile_button_width(const char* label) {
  const float fitted = ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
  return std::max(130.0f, fitted);
}

namespace {

// The position in this list is also the index into input_labels.camera, into kCameraPadDefaults
// and the number given to launcher_begin_key_capture, so the orders must stay in step.
constexpr const char* kCameraActions[12] = {"Look up",         "Look down",      "Look left",  "Look right",
                                            "Roll left",       "Roll right",     "Zoom in",    "Zoom out",
                                            "Sprites smaller", "Sprites larger", "Reset view", "Toggle Voxel 3D"};
// Text for the table alone: these cells are not read from a binding and cannot be clicked. A dash
// marks an action for which no gamepad default is listed.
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
    // The child is closed on this early return too, as end_child must pair with begin_child even
    // when that returned false.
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
      // Several rows can show the same "(unbound)" label, so the row number keeps their button IDs
      // apart.
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(kCameraActions[i]);
      ImGui::TableNextColumn();
      // Sampled once before the button, because a click starts a capture in the middle of the row.
      // Testing the model again for the pop could then pop a colour that was not pushed.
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
  // Takes the player counted from 1, while the drawing code here counts from 0.
  void (*rename)(LauncherModel* model, int player, const char* name);
  // Holds a name of up to 63 characters and its terminator.
  char buffer[64];
  bool open_wanted;
};
// Entry 0 is for "snes", 1 for "n64" and 2 for "zov"; draw_profile_buttons picks by that order.
// The last two share a title, so the pushed input_id is what keeps their popups apart.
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
// The ImGui time until which the "n64" saved line is shown. ImGui's clock starts at 0, so -1 hides
// the line until a first save.
double g_n64_saved_until = -1;

// Only notes the wish to open. The popup is opened in draw_rename_modal, because ImGui needs
// OpenPopup and BeginPopupModal to run under the same ID stack.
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
  // Centred when the popup appears and then left alone, so the user can move it.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  if (ImGui::BeginPopupModal(modal.title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::TextUnformatted(modal.prompt);
    ImGui::SetNextItemWidth(320);
    const bool entered =
        ImGui::InputText(modal.input_id, modal.buffer, sizeof modal.buffer, ImGuiInputTextFlags_EnterReturnsTrue);
    // Read after the input field, so it reflects what was typed in this frame.
    const bool empty = modal.buffer[0] == 0;
    if (ImGui::Button("Cancel", ImVec2(120, 0))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    ImGui::BeginDisabled(empty);
    const bool ok = ImGui::Button("OK", ImVec2(120, 0));
    ImGui::EndDisabled();
    // Greying the OK button does not stop the Enter key, so the empty name is tested again here.
    // Enter on an empty field leaves the modal open.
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
  // The system id decides which set of profile calls is used. Without a system profile the three
  // flags are false and nothing is drawn.
  const bool snes = id && equal_ignore_case(id, "snes"), n64 = id && equal_ignore_case(id, "n64"),
             zov = id && equal_ignore_case(id, "zov");
  if (!snes && !n64 && !zov) return;
  // Source 2 is a gamepad. The buttons are greyed unless the player uses one and its GUID is
  // stored.
  const bool pad = m->settings.input_source[p] == 2 && m->settings.gamepad_guid[p][0];
  ImGui::BeginDisabled(!pad);
  if (snes || n64) {
    ImGui::SameLine();
    if (ImGui::Button("Save Profile", ImVec2(profile_button_width("Save Profile"), 0))) {
      if (snes) launcher_snes_save_pad_profile(m, p + 1);
      if (n64) {
        launcher_n64_save_pad_profile(m, p + 1);
        // Shows the notice for 2.5 seconds: a click at 10.0 keeps it up until 12.5. The deadline
        // is shared by the players.
        g_n64_saved_until = ImGui::GetTime() + 2.5;
      }
    }
    item_tooltip_after(0.0f,
                       "Store this controller's mapping, name and deadzone so it comes back next time it is "
                       "selected");
  }
  ImGui::SameLine();
  const char* rename = snes ? "Rename" : "Rename Gamepad";
  if (ImGui::Button(rename, ImVec2(profile_button_width(rename), 0)))
    ask_rename(m, p, g_rename[snes ? 0 : n64 ? 1 : 2]);
  ImGui::SameLine();
  const char* forget = snes ? "Delete Profile" : "Delete Gamepad";
  if (ImGui::Button(forget, ImVec2(profile_button_width(forget), 0))) {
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
  // Drawn after EndDisabled so that the popup's own controls are not greyed, and on every pass so
  // that an open popup stays alive when the pad goes away.
  draw_rename_modal(m, p, g_rename[snes ? 0 : n64 ? 1 : 2]);
}

}  // namespace

// True when the mod host reports at least one enabled feature that mod_feature_camera accepts. A
// missing host or a missing hook counts as none.
bool camera_feature_enabled(const LauncherModel* m) {
  const VorranLauncherCModHost* h = m ? m->mod_host : nullptr;
  if (!h || !h->feature_count || !h->feature_info) return false;
  const int n = h->feature_count(h->user);
  VorranLauncherCModFeature f;
  for (int i = 0; i < n; ++i) {
    // Cleared for each feature, so a field the hook does not fill cannot carry over from the
    // feature before.
    std::memset(&f, 0, sizeof f);
    if (h->feature_info(h->user, i, &f) && f.enabled && mod_feature_camera(f)) return true;
  }
  return false;
}

// Leaves the cursor on the label's line, so the widget the caller draws next stands beside it. A
// null text is drawn as an empty label.
void draw_field_label(const char* text, const LauncherTheme& t) {
  const ThemeRoles r = theme_roles(t);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(ImVec4(r.muted.r, r.muted.g, r.muted.b, r.muted.a), "%s", text ? text : "");
  // On the same line, at the label column at the earliest.
  ImGui::SameLine();
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), r.gap));
}

// Keeps a player number outside the range from indexing past the per-player arrays: -1 gives
// player 0 and a too large one gives the last.
int controller_config_player(const LauncherModel* m) { return std::clamp(m->configured_player, 0, kMaxPlayers - 1); }

namespace {

InputOptions& input() { return console_options().input; }
AssistOptions& assist() { return console_options().assist; }

bool system_is(const LauncherModel* m, const char* id) {
  return m && m->system_profile && equal_ignore_case(m->system_profile->system_id, id);
}

// The count comes from the options, so it is limited before it bounds the loops over the shortcut
// arrays; a negative count gives no rows.
int shortcut_rows() { return std::clamp(assist().shortcut_count, 0, kMaxShortcuts); }

// The shortcuts section needs at least one row with a name; a count with nothing but blank names
// does not bring it up.
bool shortcuts_supplied() {
  for (int i = 0; i < shortcut_rows(); ++i)
    if (assist().shortcut_names[i] && assist().shortcut_names[i][0]) return true;
  return false;
}

// Zero when there is no profile or no button list, and for a negative count. The loops and index
// checks below rely on this.
int profile_button_count(const LauncherModel* m) {
  const SystemProfile* p = m ? m->system_profile : nullptr;
  return p && p->buttons ? std::max(0, p->button_count) : 0;
}

const char* action_name(const LauncherModel* m, int action) {
  if (action < 0 || action >= profile_button_count(m)) return "?";
  return text_or_empty(m->system_profile->buttons[action].name);
}

// The player's pad instance, -1 when none is stored.
int32_t stored_instance(const LauncherModel* m, int p) { return m->settings.gamepad_instance_plus_one[p] - 1; }

// "Auto Map": the step (-1 stopped) and the player it runs for.
int g_auto_step = -1;
// Set and cleared together with the step, so that the view of another player does not advance or
// show this sequence.
int g_auto_player = -1;

// The host's layout is used only when its cells match the button count exactly: 3 rows by 4
// columns serve 12 buttons but not 10. That match also bounds the later reads of layout_index to
// count entries.
bool layout_applies(int count) {
  const InputOptions& in = input();
  return in.layout_index && in.layout_rows > 0 && in.layout_columns > 0 && in.layout_rows * in.layout_columns == count;
}

}  // namespace

std::vector<ConfigSection> controller_config_sections(const LauncherModel* m) {
  // The source section is in the list even without a model, and the order here is the order on
  // screen.
  std::vector<ConfigSection> out{ConfigSection::kSource};
  if (!m) return out;
  const int p = controller_config_player(m);
  if (p < pak_port_count(m)) out.push_back(ConfigSection::kPak);
  // Source 1 is the one the mouse settings belong to; source 2 is a gamepad.
  if (input().mouse_offered && m->settings.input_source[p] == 1) out.push_back(ConfigSection::kMouse);
  if (p == 0 && input().gyro_offered) out.push_back(ConfigSection::kMotion);
  if (p == 0 && camera_feature_enabled(m)) out.push_back(ConfigSection::kCamera);
  // Without the binding editors the list ends here, so the Zapper and the shortcuts are left out
  // as well, even when they are offered.
  if (!input().binding_editors_offered) return out;
  out.push_back(ConfigSection::kBindings);
  if (input().zapper_offered) out.push_back(ConfigSection::kZapper);
  if (shortcuts_supplied()) out.push_back(ConfigSection::kShortcuts);
  return out;
}

// ---- mouse ----

void set_mouse_sensitivity(LauncherModel* m, float value) {
  // Clamped here as well as on the slider, because ImGui lets a Ctrl+click type a value beyond a
  // slider's ends.
  if (m) m->settings.mouse_sensitivity = std::clamp(value, 0.01f, 0.5f);
}
void toggle_mouse_invert_x(LauncherModel* m) {
  if (m) m->settings.mouse_invert_x = !m->settings.mouse_invert_x;
}
void toggle_mouse_invert_y(LauncherModel* m) {
  if (m) m->settings.mouse_invert_y = !m->settings.mouse_invert_y;
}

void set_mouse_button_binding(LauncherModel* m, int row, int index) {
  // Rows 0 to 2 are the left, right and middle click, and -1 unbinds. A row or action out of range
  // is dropped and the old binding stays.
  if (!m || row < 0 || row > 2 || index < -1 || index >= profile_button_count(m)) return;
  m->settings.mouse_buttons[row] = index;
}

const char* mouse_button_binding_name(const LauncherModel* m, int row) {
  if (!m || row < 0 || row > 2) return "None";
  const int index = m->settings.mouse_buttons[row];
  // The stored index is checked against the current system's buttons, so an index of 14 on a
  // system with 12 shows "None".
  return index >= 0 && index < profile_button_count(m) ? action_name(m, index) : "None";
}

// ---- motion ----

void set_gyro_sensitivity(LauncherModel* m, float value) {
  if (m && input().gyro_offered) m->settings.gyro_sensitivity = std::clamp(value, 0.25f, 4.0f);
}

int gyro_pad_index(const LauncherModel* m, const std::vector<GamepadInfo>& pads) {
  // Looks only at player 1, and only when that player's source is a gamepad; -1 means no match.
  if (!m || m->settings.input_source[0] != 2 || pads.empty()) return -1;
  const char* guid = m->settings.gamepad_guid[0];
  const int32_t id = stored_instance(m, 0);
  for (size_t i = 0; i < pads.size(); ++i) {
    const bool same_guid = guid[0] && !std::strcmp(pads[i].guid, guid);
    // With a stored instance, a match on it or on the GUID will do, so a pad that was reconnected
    // under a new instance number is still found. Without one the GUID alone decides, and an empty
    // GUID matches nothing.
    if (id >= 0 ? pads[i].instance_id == id || same_guid : same_guid) return int(i);
  }
  return -1;
}

std::string gyro_status_text(const LauncherModel* m, const std::vector<GamepadInfo>& pads) {
  const int i = gyro_pad_index(m, pads);
  if (i < 0) return "No gyro controller detected";
  if (!pads[size_t(i)].gyro_valid) return "Selected controller has no gyro sensor";
  // The length is bounded by the array, so a name that fills it without a terminator is not read
  // past its end.
  return std::string(pads[size_t(i)].name, strnlen(pads[size_t(i)].name, sizeof pads[size_t(i)].name));
}

float gyro_meter_output(const LauncherModel* m, const std::vector<GamepadInfo>& pads) {
  const int i = gyro_pad_index(m, pads);
  if (i < 0 || !pads[size_t(i)].gyro_valid) return 0;
  // At sensitivity 1 a rate of 1 rad/s gives -128, and 12 rad/s reaches the limit of 1536. At
  // sensitivity 4 the limit is reached at 3 rad/s.
  const float out = pads[size_t(i)].gyro_value * -128.0f * m->settings.gyro_sensitivity;
  // A NaN rate from the sensor shows as no motion.
  return out == out ? std::clamp(out, -1536.0f, 1536.0f) : 0.0f;
}

// ---- Zapper ----

namespace {

// The caller flips the label flags first and this stores the result. Without host input they go
// out through the save call; with it they become 1 or -1, so a choice of "off" differs from 0.
void store_zapper(LauncherModel* m) {
  InputBindingLabels& l = m->input_labels;
  if (!m->host_input) {
    launcher_nes_save_zapper_options(l.zapper_mouse != 0, l.zapper_crosshair != 0);
  } else {
    l.zapper_mouse_setting = l.zapper_mouse ? 1 : -1;
    l.zapper_crosshair_setting = l.zapper_crosshair ? 1 : -1;
  }
}

}  // namespace

void toggle_zapper_mouse(LauncherModel* m) {
  if (!m) return;
  m->input_labels.zapper_mouse = !m->input_labels.zapper_mouse;
  store_zapper(m);
}

void toggle_zapper_crosshair(LauncherModel* m) {
  if (!m) return;
  m->input_labels.zapper_crosshair = !m->input_labels.zapper_crosshair;
  store_zapper(m);
}

// ---- bindings ----

BindingTableMode binding_table_mode(const LauncherModel* m, int p) {
  // Decides where the binding table reads and writes. With host input the cells show the settings'
  // own codes in one column; otherwise they show loaded labels, in one or two columns.
  BindingTableMode mode{};
  const bool pad = m && m->settings.input_source[std::clamp(p, 0, kMaxPlayers - 1)] == 2;
  char heading[64];
  if (m && m->host_input) {
    mode.direct = true;
    mode.columns = 1;
    mode.pad_mode = pad;
    std::snprintf(heading, sizeof heading, "INPUT BINDINGS - PLAYER %d", p + 1);
  } else {
    mode.columns = input().binding_columns >= 2 ? 2 : 1;
    // A player with a gamepad still gets the keyboard table when the host does not use direct
    // binding codes, and the heading below then says "KEYBOARD".
    mode.pad_mode = input().direct_binding_codes && pad;
    std::snprintf(heading, sizeof heading, "%s BINDINGS - PLAYER %d",
                  input().direct_binding_codes ? "INPUT" : "KEYBOARD", p + 1);
  }
  mode.heading = heading;
  return mode;
}

BindingGrid binding_grid(int count, float width, float cell_width) {
  BindingGrid grid{};
  // Limited to the number of bindable buttons before it is compared with the layout and used to
  // read from it.
  count = std::clamp(count, 0, kBindableButtons);
  if (layout_applies(count)) {
    grid.columns = input().layout_columns;
    grid.actions.assign(input().layout_index, input().layout_index + count);
    for (int& a : grid.actions)
      if (a < 0 || a >= count) a = -1;  // a layout cell naming no action stays empty
    return grid;
  }
  // Fits as many columns as the width allows, from 1 to 4: 700 px with cells of 246 px gives 2. A
  // zero cell width gives 1 and avoids the division.
  grid.columns = std::clamp(cell_width > 0 ? int(width / cell_width) : 1, 1, 4);
  for (int a = 0; a < count; ++a) grid.actions.push_back(a);
  return grid;
}

// Turns a step into an action in the order of the layout. A cell that names no action falls back
// to the step's own number, so step 2 on an empty cell gives action 2.
int auto_map_action(int count, int step) {
  if (layout_applies(count) && step >= 0 && step < count) {
    const int a = input().layout_index[step];
    return a >= 0 && a < count ? a : step;
  }
  return step;
}

// Only sets the position. The first capture is opened by auto_map_frame, which the bindings
// section runs before its buttons, so that happens on a later frame.
void start_auto_map(int player) {
  g_auto_step = 0;
  g_auto_player = player;
}

void stop_auto_map() { g_auto_step = g_auto_player = -1; }

// False for a player other than the one the sequence was started for, even while it runs.
bool auto_map_running(int player) { return g_auto_step >= 0 && g_auto_player == player; }
int auto_map_step() { return g_auto_step; }

// Returns true while the sequence goes on, whether it opened a capture or is waiting, and false
// when it is not running for this player or has just ended.
bool auto_map_frame(LauncherModel* m, int p, bool pad_mode, bool escape, bool pad_at_rest) {
  if (!m || !auto_map_running(p)) return false;
  if (escape) {
    g_auto_step = g_auto_player = -1;
    return false;
  }
  const bool no_pad = stored_instance(m, p) < 0;
  // Waits for the open capture to finish. In pad mode it also waits for the pad to be at rest, or
  // the button still held for one action would be taken for the next. Without a stored pad there
  // is nothing to wait for.
  if (launcher_capture_active(m) || !(no_pad || !pad_mode || pad_at_rest)) return true;
  const int count = launcher_button_count(m, p);
  // Checked after the wait, so the last capture can finish first: with 12 buttons the step is
  // already 12 while the twelfth is being captured, and the sequence ends once that closes.
  if (g_auto_step >= count) {
    g_auto_step = g_auto_player = -1;
    return false;
  }
  const int action = auto_map_action(count, g_auto_step);
  if (pad_mode)
    launcher_arm_binding_capture(m, action);
  else
    launcher_begin_button_capture(m, action);
  // Advanced as soon as the capture is opened, so while it waits the step is the action's number
  // counted from 1, as the progress line shows it.
  ++g_auto_step;
  return true;
}

void reset_player_bindings(LauncherModel* m, int p) {
  // Applies only to bindings kept in the settings, and only when defaults were provided. Bindings
  // kept in files are reset by launcher_reset_binding_file.
  if (!m || !m->host_input || !m->has_default_settings || p < 0 || p >= kMaxPlayers) return;
  // Copies this player's whole row of keys, and the next line the pads; other players keep theirs.
  std::memcpy(m->settings.key_bindings[p], m->default_settings.key_bindings[p], sizeof m->settings.key_bindings[p]);
  std::memcpy(m->settings.pad_bindings[p], m->default_settings.pad_bindings[p], sizeof m->settings.pad_bindings[p]);
}

const char* shortcut_pad_hidden_note(const LauncherModel* m) {
  return m && m->settings.input_source[0] == 2
             ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
             : "Controller shortcuts hidden: set Player 1's input source to a gamepad.";
}

// ---- "zov" bindings and "Map All" ----

namespace {

// Action numbers in drawing order, three to a table row, so the first row shows 0, 6 and 8. The 24
// entries also set the length of "Map All", and map_all_action relies on the shape of 8 rows by 3.
constexpr int kZovLayout[24] = {0, 6, 8, 1, 5, 9, 2, 7, 10, 3, 4, 11, 16, 20, 14, 17, 21, 15, 18, 22, 12, 19, 23, 13};
// The current "Map All" step, 0 to 23, or -1 when it is not running.
int g_map_all_step = -1;
// Deadlines of the "zov" "Input Profile Saved!" lines: pad and key bindings.
double g_zov_pad_saved_until = -1, g_zov_key_saved_until = -1;

// The layout read column by column.
int map_all_action(int step) { return kZovLayout[(step % 8) * 3 + step / 8]; }

void start_map_all_capture(LauncherModel* m) {
  const int p = controller_config_player(m);
  // Walks down a column before going to the next: step 1 reads entry 3 and gives action 1, while
  // step 8 reads entry 1 and gives action 6.
  const int action = map_all_action(g_map_all_step);
  if (m->settings.input_source[p] == 2 && m->settings.gamepad_guid[p][0]) {
    launcher_arm_binding_capture(m, action);
    // The button that answered the previous action may still be down, so the pad must be released
    // before it counts again. Key captures take the next key without that wait.
    m->capture_wait_release = 1;
  } else {
    launcher_begin_binding_capture(m, action, 0);
    m->capture_wait_release = 0;
  }
  // Taken from the model after the capture call, so the sequence is marked active only if a
  // capture really opened. If none did, the step is reset and "Map All" ends.
  m->sequence_active = m->capture_active;
  if (!m->capture_active) g_map_all_step = -1;
}

// After a stored capture: the next "Map All" action, or the end.
void capture_stored(LauncherModel* m, bool map_all) {
  // The finished capture is closed before the next one is opened; the other way round would cancel
  // the new one. A capture outside the sequence also resets the step.
  launcher_cancel_binding_capture(m);
  if (map_all)
    advance_map_all(m);
  else
    g_map_all_step = -1;
}

}  // namespace

const int* zov_binding_layout() { return kZovLayout; }

void map_all_bindings(LauncherModel* m) {
  // Does nothing for other systems, whose actions do not follow the 24-entry layout.
  if (!system_is(m, "zov")) return;
  g_map_all_step = 0;
  start_map_all_capture(m);
}

void advance_map_all(LauncherModel* m) {
  if (!m || g_map_all_step < 0) return;
  // Step 23 is the last, so the move to 24 ends the sequence and closes the capture instead of
  // reading past the layout.
  if (++g_map_all_step >= 24) {
    g_map_all_step = -1;
    launcher_cancel_binding_capture(m);
    return;
  }
  start_map_all_capture(m);
}

int map_all_step() { return g_map_all_step; }

void finish_key_capture(LauncherModel* m, int scancode) {
  // A key is ignored when nothing is being captured or when the capture waits for a pad.
  if (!m || !m->capture_active || m->capture_pad) return;
  // Read before capture_stored cancels the capture, as are the action and player below. Both the
  // model's flag and the step must agree, so a single rebind does not carry on with the sequence.
  const bool map_all = m->sequence_active && g_map_all_step >= 0;
  const int p = controller_config_player(m);
  const int action = m->capture_button;
  // Host input keeps the code itself. Otherwise the alternate column has to be named in the call,
  // as column 1, while the primary key uses its own assign call.
  if (m->host_input)
    launcher_store_captured_key(m, scancode);
  else if (m->capture_alternate)
    launcher_set_key_binding(m, p + 1, action, 1, scancode);
  else
    launcher_assign_key_binding(m, p + 1, action, scancode);
  capture_stored(m, map_all);
}

void finish_pad_capture(LauncherModel* m, int kind, int index, int direction, int code) {
  // A key capture takes a pad input at once; a pad capture waits for the
  // pad's release first when asked to.
  if (!m || !m->capture_active || (m->capture_pad && m->capture_wait_release)) return;
  const bool map_all = m->sequence_active && g_map_all_step >= 0;
  // A key capture that is answered by a pad input becomes a pad capture before the input is
  // stored.
  m->capture_pad = 1;
  if (m->host_input)
    launcher_store_captured_button(m, code);
  else
    launcher_assign_pad_binding(m, controller_config_player(m) + 1, m->capture_button, kind, index, direction);
  capture_stored(m, map_all);
}

int shortcut_pad_capture_code(const LauncherModel* m, uint32_t held, int button) {
  // Keeps the shift below within the 32 bits of the mask; other button numbers give -1, meaning
  // nothing to store.
  if (button < 0 || button >= 32) return -1;
  const uint32_t mask = held | 1u << button;
  // Two or more buttons held together make a chord of all of them.
  if (__builtin_popcount(mask) >= 2) return mask < 0x7FFFFFFFu - 1000 ? int(1000 + mask) : -1;
  // Select alone is the modifier of single-button shortcuts, not one itself.
  if (button == SDL_CONTROLLER_BUTTON_BACK) return -1;
  // capture_row counts from 1, so one is taken off; -1 tells the encoder that no shortcut row is
  // being captured.
  const int row = shortcut_capture_running() ? console_options().assist.capture_row - 1 : -1;
  return launcher_encode_pad_button(m, row, button);
}

namespace {

// Null, empty and the literal "(unbound)" all count as no binding, so unbound cells are not
// reported as sharing a key.
bool bound_label(const char* label) { return label && label[0] && std::strcmp(label, "(unbound)") != 0; }

const char* key_label(const LauncherModel* m, int p, int action, int column) {
  return column ? m->input_labels.alternate[p][action] : m->input_labels.primary[p][action];
}

}  // namespace

// Counts the cells of both columns that show this label, including the one asked about. A key that
// is primary for one action and alternate for another gives 2, so a result of 2 or more means it
// is shared.
int binding_label_uses(const LauncherModel* m, int p, const char* label) {
  if (!m || p < 0 || p >= kMaxPlayers || !bound_label(label)) return 0;
  int uses = 0;
  for (int a = 0; a < kBindableButtons; ++a)
    for (int column = 0; column < 2; ++column) uses += std::strcmp(key_label(m, p, a, column), label) == 0;
  return uses;
}

std::string also_bound_to(const LauncherModel* m, int p, int action, int column) {
  std::string out;
  if (!m || p < 0 || p >= kMaxPlayers || action < 0 || action >= kBindableButtons) return out;
  const char* label = key_label(m, p, action, column);
  if (!bound_label(label)) return out;
  for (int a = 0; a < kBindableButtons; ++a) {
    bool same = false;
    for (int c = 0; c < 2; ++c)
      same = same || ((a != action || c != column) && !std::strcmp(key_label(m, p, a, c), label));
    if (!same) continue;
    const std::string next = (out.empty() ? "" : ", ") + std::string(action_name(m, a));
    // Stops before the text reaches 160 characters, leaving out whole names and not cutting one in
    // the middle.
    if (out.size() + next.size() >= 160) break;
    out += next;
  }
  return out;
}

// ---- drawing ----

namespace {

void heading_text(const LauncherTheme& t, const char* text) {
  ImGui::TextColored(vec(theme_roles(t).heading), "%s", text);
}

void draw_source_section(LauncherModel* m, const LauncherTheme& t, int p) {
  const ThemeRoles r = theme_roles(t);
  if (begin_child("cfg_src", 0, 0, kChildBorder | kChildAutoHeight)) {
    ImGui::TextColored(vec(r.heading), "%s %d", "CONTROLLER - PLAYER", p + 1);
    ImGui::Spacing();
    draw_field_label("Input source", t);
    ImGui::SetNextItemWidth(200);
    if (ImGui::BeginCombo("##csrc", launcher_player_input_name(m, p))) {
      draw_input_source_choices(m, p);
      ImGui::EndCombo();
    }
    draw_profile_buttons(m, t, p);
    if (!system_is(m, "xbox")) {
      draw_field_label("Deadzone", t);
      ImGui::SetNextItemWidth(240);
      int value = m->settings.deadzone[p];
      // The slider normally ends at 50, but a stored value above that widens it to 100. Otherwise
      // a stored 60 would lie outside the slider's range; once it is set to 50 or less, the next
      // frame shows the short range again.
      const int maximum = value > 50 ? 100 : 50;
      if (ImGui::SliderInt("##dz", &value, 0, maximum, "%d%%", ImGuiSliderFlags_AlwaysClamp))
        launcher_set_deadzone(m, p, value);
    }
  }
  end_child();
}

void draw_pak_section(LauncherModel* m, const LauncherTheme& t, int p) {
  if (begin_child("cfg_pak", 0, 0, kChildBorder | kChildAutoHeight)) {
    heading_text(t, "CONTROLLER PAK");
    draw_pak_kind_choice(m, p, ImGui::GetContentRegionAvail().x);
    const int kind = pak_kind_of_port(m, p);
    if (pak_kind_has_body(kind)) {
      ImGui::Dummy(ImVec2(0, 8));
      pak_body_transfer(m, t, p);
    }
  }
  end_child();
}

void draw_mouse_section(LauncherModel* m, const LauncherTheme& t) {
  if (begin_child("cfg_mouse", 0, 0, kChildBorder | kChildAutoHeight)) {
    heading_text(t, "MOUSE");
    draw_field_label("Sensitivity", t);
    ImGui::SetNextItemWidth(200);
    // The slider edits a copy, and the setter writes the value back after clamping it.
    float sensitivity = m->settings.mouse_sensitivity;
    if (ImGui::SliderFloat("##msens", &sensitivity, 0.01f, 0.5f, "%.2f")) set_mouse_sensitivity(m, sensitivity);
    // The boxes are filled from the settings on each draw, so a click always means the opposite of
    // the stored value and the toggle calls need no argument.
    bool invert_x = m->settings.mouse_invert_x != 0, invert_y = m->settings.mouse_invert_y != 0;
    if (ImGui::Checkbox("Invert X", &invert_x)) toggle_mouse_invert_x(m);
    ImGui::SameLine();
    if (ImGui::Checkbox("Invert Y", &invert_y)) toggle_mouse_invert_y(m);
    const char* rows[3] = {"Left click", "Right click", "Middle click"};
    for (int row = 0; row < 3; ++row) {
      ImGui::PushID(row);
      draw_field_label(rows[row], t);
      ImGui::SetNextItemWidth(200);
      if (ImGui::BeginCombo("##mbtn", mouse_button_binding_name(m, row))) {
        if (ImGui::Selectable("None", m->settings.mouse_buttons[row] < 0)) set_mouse_button_binding(m, row, -1);
        for (int i = 0; i < profile_button_count(m); ++i) {
          // Keeps entries apart when two actions carry the same name.
          ImGui::PushID(i);
          if (ImGui::Selectable(action_name(m, i), m->settings.mouse_buttons[row] == i))
            set_mouse_button_binding(m, row, i);
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
      ImGui::PopID();
    }
  }
  end_child();
}

void draw_motion_section(LauncherModel* m, const LauncherTheme& t) {
  const ThemeRoles r = theme_roles(t);
  if (begin_child("cfg_motion", 0, 0, kChildBorder | kChildAutoHeight)) {
    heading_text(t, "MOTION");
    draw_field_label("Gyro sensitivity", t);
    ImGui::SetNextItemWidth(200);
    float sensitivity = m->settings.gyro_sensitivity;
    if (ImGui::SliderFloat("##gyrosens", &sensitivity, 0.25f, 4.0f, "%.2fx")) set_gyro_sensitivity(m, sensitivity);
    const std::vector<GamepadInfo> pads = [] {
      GamepadInfo list[kGamepadSlots] = {};
      // A missing hook gives no pads. The count it returns is clamped before it is used as the end
      // of the list, so a wrong count cannot read past the array.
      const int n = g_controller_hooks.enumerate ? g_controller_hooks.enumerate(list, kGamepadSlots) : 0;
      return std::vector<GamepadInfo>(list, list + std::clamp(n, 0, kGamepadSlots));
    }();
    const int pad = gyro_pad_index(m, pads);
    const bool gyro = pad >= 0 && pads[size_t(pad)].gyro_valid;
    ImGui::TextUnformatted(gyro_status_text(m, pads).c_str());
    const float output = gyro_meter_output(m, pads);
    // Between -1 and 1, because the meter's output is clamped to 1536 either way.
    const float fraction = output / 1536.0f;
    const float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f), h = 26;
    const ImVec2 a = ImGui::GetCursorScreenPos(), b(a.x + w, a.y + h);
    // Shapes added to the draw list take no layout space, so this reserves the strip's area;
    // without it the text below would be drawn over the meter.
    ImGui::Dummy(ImVec2(w, h));
    ImDrawList* d = ImGui::GetWindowDrawList();
    d->AddRectFilled(a, b, ImGui::GetColorU32(ImGuiCol_FrameBg));
    d->AddRect(a, b, ImGui::GetColorU32(ImGuiCol_Border));
    const float centre = a.x + w * 0.5f;
    // Marks at fractions of the full width, so 0.4 stands for 0.8 of the output range, about 1229.
    // The centre line is drawn thicker.
    for (float at : {-0.4f, -0.2f, 0.0f, 0.2f, 0.4f})
      d->AddLine(ImVec2(centre + at * w, a.y), ImVec2(centre + at * w, b.y), ImGui::GetColorU32(ImGuiCol_Border),
                 at == 0.0f ? 2.0f : 1.0f);
    // Full output reaches the end of the strip, half its width from the centre: on a 360 px strip
    // an output of 768 gives a fraction of 0.5 and puts the marker 90 px to the right.
    const float x = centre + w * fraction * 0.5f;
    if (fraction != 0)
      d->AddRectFilled(ImVec2(std::min(centre, x), a.y), ImVec2(std::max(centre, x), b.y),
                       ImGui::GetColorU32(vec(r.accent)));
    d->AddLine(ImVec2(x, a.y), ImVec2(x, b.y), ImGui::GetColorU32(vec(gyro ? r.success : r.warning)), 3.0f);
    const float rate = gyro ? pads[size_t(pad)].gyro_value : 0.0f;
    ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", output, rate);
    ImGui::PushStyleColor(ImGuiCol_Text, vec(r.muted));
    ImGui::TextWrapped(
        "A compatible controller motion sensor is used automatically. Mouse drag remains available as a fallback.");
    ImGui::PopStyleColor();
  }
  end_child();
}

bool captured(const LauncherModel* m, int action, int column, bool pad) {
  // Whether this cell is the one being captured. The column matters only for keys, since a pad
  // binding has a single column.
  return m->capture_active && m->capture_button == action && (m->capture_pad != 0) == pad &&
         (pad || int(m->capture_alternate) == column);
}

std::string key_name(int scancode) {
  // Codes of 0 or less are not looked up, and a code for which SDL has an empty name is shown as
  // unbound too.
  const char* name = scancode > 0 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode)) : nullptr;
  return name && *name ? name : "(unbound)";
}

const char* label_or_unbound(const char* label) { return label && label[0] ? label : "(unbound)"; }

void draw_binding_cell(LauncherModel* m, const LauncherTheme& t, int p, int action, const BindingTableMode& mode,
                       float name_width) {
  const ThemeRoles r = theme_roles(t);
  ImGui::PushID(action);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(vec(r.muted), "%s", action_name(m, action));
  ImGui::SameLine(name_width);
  // The capture state is passed in by value, so the colour push and pop agree; the caller opens
  // the new capture only after the button is finished.
  auto button = [&](bool is_captured, const char* waiting, const std::string& text, float width) {
    if (is_captured) ImGui::PushStyleColor(ImGuiCol_Text, vec(r.accent));
    const bool clicked = ImGui::Button(((is_captured ? waiting : text) + "##b").c_str(), ImVec2(width, 0));
    if (is_captured) ImGui::PopStyleColor();
    return clicked;
  };
  if (mode.columns == 2) {
    for (int column = 0; column < 2; ++column) {
      if (column) ImGui::SameLine(0, 6);
      ImGui::PushID(column);
      const char* label = column ? m->input_labels.alternate[p][action] : m->input_labels.primary[p][action];
      if (button(captured(m, action, column, false), "[ press a key... ]", label_or_unbound(label), 118))
        launcher_begin_binding_capture(m, action, column);
      ImGui::PopID();
    }
  } else if (mode.pad_mode) {
    std::string text;
    // Direct bindings are formatted from the codes in the settings. The others show the labels
    // that draw_bindings_section reloads before it draws the cells.
    if (mode.direct) {
      char buffer[112];
      pad_binding_text(m->settings.pad_bindings[p][action], buffer, sizeof buffer);
      text = buffer;
    } else {
      text = label_or_unbound(m->input_labels.pad[p][action]);
    }
    if (button(captured(m, action, 0, true), "[ press a button... ]", text, 160))
      launcher_arm_binding_capture(m, action);
  } else {
    const std::string text = mode.direct ? key_name(m->settings.key_bindings[p][action])
                                         : label_or_unbound(m->input_labels.primary[p][action]);
    if (button(captured(m, action, 0, false), "[ press a key... ]", text, 160))
      launcher_begin_button_capture(m, action);
  }
  ImGui::PopID();
}

void draw_bindings_section(LauncherModel* m, const LauncherTheme& t, int p) {
  const ThemeRoles r = theme_roles(t);
  const BindingTableMode mode = binding_table_mode(m, p);
  // The binding files number their players from 1.
  if (!mode.direct) launcher_reload_binding_labels(m, p + 1);
  const int count = launcher_button_count(m, p);
  // Runs before the child is opened, so the sequence goes on even when begin_child returns false
  // and nothing is drawn.
  if (auto_map_running(p)) {
    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    const int32_t id = stored_instance(m, p);
    // A missing pad counts as released, so the sequence does not wait for something that cannot
    // happen.
    auto_map_frame(m, p, mode.pad_mode, escape, id < 0 || gamepad_all_released(id));
  }
  if (!begin_child("cfg_binds", 0, 0, kChildBorder | kChildAutoHeight)) {
    end_child();
    return;
  }
  heading_text(t, mode.heading.c_str());
  float widest = 0;
  for (int a = 0; a < count; ++a) widest = std::max(widest, ImGui::CalcTextSize(action_name(m, a)).x);
  const float name_width = std::max(70.0f, widest + 20);
  // Repeats the button widths and the gap of draw_binding_cell: 118 + 6 + 118 and a 16 px margin
  // for two columns, 160 and 16 for one. Change both places together, or the column count will not
  // match what the cells need.
  const float cell = name_width + (mode.columns == 2 ? 118 + 6 + 118 + 16 : 160 + 16);
  const BindingGrid grid = binding_grid(count, ImGui::GetContentRegionAvail().x, cell);
  if (count > 0 && ImGui::BeginTable("binds", grid.columns)) {
    for (int action : grid.actions) {
      ImGui::TableNextColumn();
      // The column was already taken by TableNextColumn, so an empty layout cell leaves a gap and
      // the actions after it stay in place.
      if (action >= 0) draw_binding_cell(m, t, p, action, mode, name_width);
    }
    ImGui::EndTable();
  }
  const bool reset_direct = mode.direct;
  auto reset = [&] {
    if (reset_direct)
      reset_player_bindings(m, p);
    else
      launcher_reset_binding_file(m, p + 1);
  };
  if (!auto_map_running(p)) {
    if (ImGui::Button("Auto Map All")) start_auto_map(p);
    ImGui::SameLine();
    if (ImGui::Button("Reset to Defaults")) reset();
    if (launcher_capture_active(m)) ImGui::TextColored(vec(r.warning), "Listening... (Esc cancels, Backspace unbinds)");
  } else {
    if (ImGui::Button("Cancel Auto Map")) g_auto_step = g_auto_player = -1;
    ImGui::SameLine();
    if (ImGui::Button("Reset to Defaults")) reset();
    const int32_t id = stored_instance(m, p);
    if (mode.pad_mode && id >= 0 && !gamepad_all_released(id) && !launcher_capture_active(m)) {
      ImGui::TextColored(vec(r.warning), "Auto Map - release the controller to continue");
    } else if (auto_map_running(p)) {
      // The step has already moved past the action being captured, so the name comes from one step
      // back: step 3 shows the action of index 2 beside "3/12". Before the first capture is opened
      // it shows the first action.
      const int shown = auto_map_action(count, g_auto_step - 1 >= 0 && g_auto_step - 1 < count ? g_auto_step - 1 : 0);
      ImGui::TextColored(vec(r.accent), "Auto Map %d/%d - press %s%s", g_auto_step, count, action_name(m, shown),
                         mode.pad_mode ? " on the controller" : "");
    }
  }
  end_child();
}

void saved_line(const LauncherTheme& t, double until) {
  if (ImGui::GetTime() < until) heading_text(t, "Input Profile Saved!");
}

const char* map_all_suffix() { return g_map_all_step >= 0 ? " \xE2\x80\x94 Map All" : ""; }

void draw_zov_pad_bindings(LauncherModel* m, const LauncherTheme& t, int p) {
  const ThemeRoles r = theme_roles(t);
  char heading[64];
  std::snprintf(heading, sizeof heading, "GAMEPAD BINDINGS - PLAYER %d", p + 1);
  heading_text(t, heading);
  const int32_t id = stored_instance(m, p);
  // Makes a new capture wait only when the pad has a button or axis in use at that moment; without
  // a stored pad there is no wait. The callers clear the flag first.
  auto wait_if_held = [&] {
    if (m->capture_active && id >= 0 && !gamepad_all_released(id)) m->capture_wait_release = 1;
  };
  if (ImGui::BeginTable("zov_pad_binds", 3)) {
    for (int k = 0; k < 24; ++k) {
      const int action = kZovLayout[k];
      ImGui::TableNextColumn();
      ImGui::PushID(action);
      ImGui::AlignTextToFramePadding();
      ImGui::TextColored(vec(r.muted), "%s", action_name(m, action));
      ImGui::SameLine();
      const bool on = m->capture_active && m->capture_pad && m->capture_button == action;
      const char* text = on ? (m->capture_wait_release ? "[ release button... ]" : "[ press a button... ]")
                            : label_or_unbound(m->input_labels.pad[p][action]);
      if (on) ImGui::PushStyleColor(ImGuiCol_Text, vec(r.accent));
      const bool clicked = ImGui::Button((std::string(text) + "##pad").c_str(), ImVec2(140, 0));
      if (on) ImGui::PopStyleColor();
      if (clicked) {
        // Rebinding one action ends a running "Map All". Clearing sequence_active below as well
        // makes finish_pad_capture treat the input as a single one.
        g_map_all_step = -1;
        launcher_arm_binding_capture(m, action);
        m->sequence_active = 0;
        m->capture_wait_release = 0;
        wait_if_held();
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (ImGui::Button("Map All Bindings")) {
    map_all_bindings(m);
    // Starting the sequence sets the release wait in every pad case. Here it is kept only if
    // something is held, so a pad at rest can answer the first action at once; later steps still
    // start with the wait.
    m->capture_wait_release = 0;
    wait_if_held();
  }
  ImGui::SameLine();
  if (ImGui::Button("Reset to Defaults")) launcher_reset_binding_file(m, p + 1);
  ImGui::SameLine();
  if (ImGui::Button("Save Profile", ImVec2(120, 0))) {
    launcher_zov_save_pad_profile(m, p + 1);
    g_zov_pad_saved_until = ImGui::GetTime() + 2.5;
  }
  if (m->capture_active && m->capture_pad) {
    if (m->capture_wait_release)
      ImGui::TextColored(vec(r.warning), "Release Button (Esc cancels, Backspace unbinds)%s", map_all_suffix());
    else
      ImGui::TextColored(vec(r.warning), "Map an input to %s (Esc cancels, Backspace unbinds)%s",
                         m->capture_button < 24 ? action_name(m, m->capture_button) : "?", map_all_suffix());
  }
  saved_line(t, g_zov_pad_saved_until);
}

void draw_zov_key_bindings(LauncherModel* m, const LauncherTheme& t, int p) {
  const ThemeRoles r = theme_roles(t);
  char heading[64];
  std::snprintf(heading, sizeof heading, "KEYBOARD BINDINGS - PLAYER %d", p + 1);
  heading_text(t, heading);
  ImGui::SameLine();
  ImGui::TextColored(vec(r.muted), "  (click to rebind, right-click to clear; yellow = bound more than once)");
  if (ImGui::BeginTable("zov_key_binds", 3)) {
    for (int k = 0; k < 24; ++k) {
      const int action = kZovLayout[k];
      ImGui::TableNextColumn();
      ImGui::PushID(action);
      ImGui::AlignTextToFramePadding();
      ImGui::TextColored(vec(r.muted), "%s", action_name(m, action));
      for (int column = 0; column < 2; ++column) {
        ImGui::SameLine();
        ImGui::PushID(column);
        const char* label = key_label(m, p, action, column);
        const bool bound = bound_label(label);
        // Shortcut captures are excluded so that they do not light up a cell in this table.
        const bool on = m->capture_active && !m->capture_pad && !m->shortcut_capture && m->capture_button == action &&
                        int(m->capture_alternate) == column;
        const std::string text = on ? "[ press... ]" : bound ? label : column ? "-" : "(unbound)";
        // The count includes this cell, so 2 means one other use. A cell being captured is left
        // out, as its text is the prompt and not its key.
        const bool twice = !on && bound && binding_label_uses(m, p, label) >= 2;
        if (on || twice) ImGui::PushStyleColor(ImGuiCol_Text, vec(on ? r.accent : r.warning));
        if (ImGui::Button((text + "##k").c_str(), ImVec2(112, 0))) {
          g_map_all_step = -1;
          launcher_begin_binding_capture(m, action, column);
          m->capture_wait_release = 0;
        }
        if (on || twice) ImGui::PopStyleColor();
        // Refers to the button just drawn, so no other item may come between them. It is off
        // during a capture, when a mouse button can itself be the input. Scancode 0 clears the
        // binding.
        if (bound && !launcher_capture_active(m) && ImGui::IsItemClicked(ImGuiMouseButton_Right))
          launcher_set_key_binding(m, p + 1, action, column, 0);
        if (bound && ImGui::IsItemHovered()) {
          const std::string others = also_bound_to(m, p, action, column);
          const char* kind = column ? "Alternate" : "Primary";
          if (others.empty())
            ImGui::SetTooltip("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear", kind, label);
          else
            ImGui::SetTooltip(
                "%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), right-click to "
                "clear",
                kind, label, others.c_str());
        }
        ImGui::PopID();
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (ImGui::Button("Map All Bindings")) map_all_bindings(m);
  ImGui::SameLine();
  if (ImGui::Button("Reset to Defaults")) launcher_reset_binding_file(m, p + 1);
  ImGui::SameLine();
  if (ImGui::Button("Save Profile", ImVec2(120, 0))) {
    launcher_zov_save_key_bindings(m, p + 1);
    g_zov_key_saved_until = ImGui::GetTime() + 2.5;
  }
  if (m->capture_active && !m->capture_pad)
    ImGui::TextColored(vec(r.warning), "Map %s to %s (Esc cancels, Backspace unbinds)%s",
                       m->capture_alternate ? "an alternate key / mouse button" : "a key",
                       action_name(m, m->capture_button), map_all_suffix());
  saved_line(t, g_zov_key_saved_until);
}

void draw_zov_bindings_section(LauncherModel* m, const LauncherTheme& t, int p) {
  if (!begin_child("cfg_binds", 0, 0, kChildBorder | kChildAutoHeight)) {
    end_child();
    return;
  }
  // The same test as in start_map_all_capture, so that the kind of capture "Map All" opens matches
  // the table on screen. A gamepad source without a stored GUID gets the keyboard table.
  if (m->settings.input_source[p] == 2 && m->settings.gamepad_guid[p][0])
    draw_zov_pad_bindings(m, t, p);
  else
    draw_zov_key_bindings(m, t, p);
  end_child();
}

void draw_zapper_section(LauncherModel* m, const LauncherTheme& t) {
  const ThemeRoles r = theme_roles(t);
  if (begin_child("cfg_zapper", 0, 0, kChildBorder | kChildAutoHeight)) {
    ImGui::TextColored(vec(r.accent), "ZAPPER (LIGHT GUN)");
    ImGui::TextColored(vec(r.muted), "The mouse is the Zapper: move to aim, left-click to fire.");
    ImGui::Dummy(ImVec2(0, 4));
    bool mouse = m->input_labels.zapper_mouse != 0, crosshair = m->input_labels.zapper_crosshair != 0;
    if (ImGui::Checkbox("Mouse acts as the Zapper", &mouse)) toggle_zapper_mouse(m);
    if (ImGui::Checkbox("Show crosshair (hides the OS cursor)", &crosshair)) toggle_zapper_crosshair(m);
  }
  end_child();
}

void draw_shortcuts_section(LauncherModel* m, const LauncherTheme& t) {
  const ThemeRoles r = theme_roles(t);
  AssistOptions& a = assist();
  if (!begin_child("cfg_assist_binds", 0, 0, kChildBorder | kChildAutoHeight)) {
    end_child();
    return;
  }
  ImGui::TextColored(vec(r.heading), "%s", a.assist_flavour ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS");
  ImGui::SameLine();
  ImGui::TextColored(vec(r.muted), "%s",
                     a.assist_flavour ? "(global; requires Assist Tools)" : "(keyboard and controller)");
  // Read once for the frame: the column count, the headers and the cells must agree on whether the
  // controller column exists.
  const bool pad_column = controller_shortcuts_available(m);
  // Capture rows count from 1, so 0 means none and the third row is stored as 3. A row beyond the
  // current list is not shown as listening.
  const bool listening = a.capture_row > 0 && a.capture_row <= shortcut_rows();
  if (ImGui::BeginTable("controller_assist_binds", pad_column ? 3 : 2)) {
    ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 1.1f);
    ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    if (pad_column) ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    for (int i = 0; i < shortcut_rows(); ++i) {
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(text_or_empty(a.shortcut_names[i]));
      ImGui::TableNextColumn();
      // Capture column 0 is the keyboard and 1 the controller, the same numbers that are passed to
      // begin_shortcut_capture.
      const bool key_captured = listening && a.capture_row == i + 1 && a.capture_column == 0;
      const std::string key = key_captured ? "[ key... ]" : key_name(a.shortcut_key[i]);
      if (ImGui::Button((key + "##key").c_str(), ImVec2(-1, 0))) begin_shortcut_capture(m, i, 0);
      if (pad_column) {
        ImGui::TableNextColumn();
        char pad[112];
        shortcut_pad_text(m, a.shortcut_pad[i], pad);
        const bool pad_captured = listening && a.capture_row == i + 1 && a.capture_column == 1;
        const std::string text = pad_captured ? "[ button... ]" : pad;
        if (ImGui::Button((text + "##pad").c_str(), ImVec2(-1, 0))) begin_shortcut_capture(m, i, 1);
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (pad_column)
    draw_shortcut_chord_note(m, t);
  else
    ImGui::TextColored(vec(r.muted), "%s", shortcut_pad_hidden_note(m));
  if (listening) ImGui::TextColored(vec(r.warning), "Listening... (Esc cancels, Backspace unbinds)");
  end_child();
}

}  // namespace

void draw_controller_config(LauncherModel* m, const LauncherTheme& t) {
  const int p = controller_config_player(m);
  // Asks for pad names only while this player's pad has a stored GUID and no name, so a name
  // already present is left alone.
  if (system_is(m, "zov") && m->settings.input_source[p] == 2 && m->settings.gamepad_guid[p][0] &&
      !m->gamepad_name[p][0])
    launcher_zov_fill_pad_names(m);
  // A pad capture that waits for the pad's release takes input once every
  // button is up and every axis at rest.
  if (m->capture_active && m->capture_pad && m->capture_wait_release) {
    const int32_t id = stored_instance(m, p);
    // Without a stored pad the wait is dropped, since no release could ever end it. This comes
    // before the sections so that the prompt they draw already shows the new state.
    if (id < 0 || gamepad_all_released(id)) m->capture_wait_release = 0;
  }
  // The list is built before the first section is drawn, so a source picked in this frame adds or
  // removes sections from the next frame on.
  for (ConfigSection section : controller_config_sections(m)) {
    switch (section) {
      case ConfigSection::kSource:
        draw_source_section(m, t, p);
        break;
      case ConfigSection::kPak:
        draw_pak_section(m, t, p);
        break;
      case ConfigSection::kMouse:
        draw_mouse_section(m, t);
        break;
      case ConfigSection::kMotion:
        draw_motion_section(m, t);
        break;
      case ConfigSection::kCamera:
        draw_camera_section(m, t);
        break;
      case ConfigSection::kBindings:
        if (system_is(m, "zov"))
          draw_zov_bindings_section(m, t, p);
        else
          draw_bindings_section(m, t, p);
        break;
      case ConfigSection::kZapper:
        draw_zapper_section(m, t);
        break;
      case ConfigSection::kShortcuts:
        draw_shortcuts_section(m, t);
        break;
    }
  }
}

void draw_controller_config_page(LauncherModel* m, const LauncherTheme& t) { draw_controller_config(m, t); }

}  // namespace launcher
