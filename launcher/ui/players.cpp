// Players' input sources, dead zones, the skip-launcher choice and the
// capture of key, button and hotkey bindings.
#include <cstdio>
#include <cstring>

#include "netplay_provider.h"
#include "file_utils.h"
#include "launcher_model.h"

namespace launcher {
namespace {

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The position is the hotkey index, the same number that selects the slot in model->hotkeys, so
// reordering these names would relabel existing bindings. A name left out at the end would become
// a null pointer that launcher_hotkey_name hands out.
const char* const kHotkeyNames[kHotkeyCount] = {"Fullscreen",
                                                "Reset",
                                                "Pause",
                                                "Pause (dimmed)",
                                                "Fast-forward",
                                                "Window bigger",
                                                "Window smaller",
                                                "Volume up",
                                                "Volume down",
                                                "FPS readout",
                                                "Toggle renderer",
                                                "Solar level up",
                                                "Solar level down",
                                                "Resume live solar",
                                                "Rewind",
                                                "Save states menu",
                                                "Open launcher",
                                                "Fast-forward toggle"};

// Clears the shortcut and sequence flags along with the button capture. capture_button keeps its
// old value, which goes unread because both store functions test capture_active first.
void stop_button_capture(LauncherModel* m) {
  m->capture_active = m->capture_alternate = m->capture_pad = m->capture_wait_release = 0;
  m->shortcut_capture = 0;
  m->sequence_active = 0;
}

}  // namespace

// Arguments out of range are clamped, not refused: player -1 changes player 0, and source 7 counts
// as 2, a gamepad. Any other source wipes the pad's identity in both the model and the settings,
// so no stale name or GUID remains.
void launcher_set_player_input(LauncherModel* model, int player, int source, int instance_id, const char* name,
                               const char* guid) {
  if (!model) return;
  const int p = clamp(player, 0, kMaxPlayers - 1);
  const int s = clamp(source, 0, 2);
  LauncherSettings& st = model->settings;
  st.input_source[p] = s;
  if (s == 2) {
    model->gamepad_instance[p] = instance_id;
    // An instance id can be 0, so the settings hold the id plus one and keep 0 for no pad:
    // instance 0 is stored as 1, instance 3 as 4.
    st.gamepad_instance_plus_one[p] = instance_id + 1;
    copy_text_bounded(model->gamepad_name[p], sizeof model->gamepad_name[p], name ? name : "Gamepad");
    copy_text_bounded(st.gamepad_guid[p], sizeof st.gamepad_guid[p], guid ? guid : "");
  } else {
    model->gamepad_instance[p] = 0;
    st.gamepad_instance_plus_one[p] = 0;
    model->gamepad_name[p][0] = '\0';
    st.gamepad_guid[p][0] = '\0';
  }
}

// The result is a literal or points into the model, so it follows later changes to that player's
// pad and must not outlive the model.
const char* launcher_player_input_name(const LauncherModel* model, int player) {
  if (!model) return "None";
  const int p = clamp(player, 0, kMaxPlayers - 1);
  switch (model->settings.input_source[p]) {
    case 0:
      return "None";
    case 1:
      return "Keyboard";
    default:
      break;
  }
  const char* name = model->gamepad_name[p];
  // "Gamepad" is what launcher_set_player_input stores for a pad without a name, so here it counts
  // as no name and a stored GUID is preferred.
  if (name[0] && std::strcmp(name, "Gamepad") != 0) return name;
  if (model->settings.gamepad_guid[p][0]) return model->settings.gamepad_guid[p];
  return "Gamepad";
}

int launcher_player_count(const LauncherModel* model) { return model ? clamp(model->player_count, 1, kMaxPlayers) : 1; }

int launcher_netplay_player_count(const LauncherModel* model, int mode) {
  // The provider's count for the mode (1 LAN / Direct IP) when it gives one.
  const NetplayProvider* p = model && model->netplay_offered ? model->netplay_provider : nullptr;
  // Every mode other than 1 is passed on as 0. An answer of 1 or less counts as no answer, and one
  // above 8 is cut to 8.
  if (p && p->mode_player_count) {
    const int players = p->mode_player_count(p->user_data, mode == 1 ? 1 : 0);
    if (players > 1) return players < 8 ? players : 8;
  }
  const int count = launcher_player_count(model);
  // A netplay session is never reported with fewer than two players, so a launcher count of 1
  // becomes 2 here.
  return count >= 2 ? count : 2;
}

void launcher_set_deadzone(LauncherModel* model, int player, int percent) {
  if (!model) return;
  model->settings.deadzone[clamp(player, 0, kMaxPlayers - 1)] = clamp(percent, 0, 100);
}

// Switching the skip off takes effect at once. Switching it on only opens the question, and the
// setting stays 0 until launcher_confirm_skip_launcher runs.
void launcher_toggle_skip_launcher(LauncherModel* model) {
  if (!model) return;
  if (model->settings.skip_launcher)
    model->settings.skip_launcher = 0;
  else
    model->skip_confirm_open = 1;
}

void launcher_confirm_skip_launcher(LauncherModel* model) {
  if (!model) return;
  model->settings.skip_launcher = 1;
  model->skip_confirm_open = 0;
}

void launcher_cancel_skip_launcher(LauncherModel* model) {
  if (model) model->skip_confirm_open = 0;
}

void launcher_ask_restore_defaults(LauncherModel* model) {
  if (model && model->has_default_settings) model->restore_defaults_open = 1;
}

void launcher_restore_defaults(LauncherModel* model) {
  if (!model) return;
  // The whole settings block is replaced, so input sources, dead zones, pad bindings and the skip
  // choice change together. Hotkeys and alternate keys sit in the model outside that block and
  // stay as they are.
  if (model->has_default_settings) model->settings = model->default_settings;
  model->restore_defaults_open = 0;
}

void launcher_cancel_restore_defaults(LauncherModel* model) {
  if (model) model->restore_defaults_open = 0;
}

const char* launcher_sample_rate_text(const LauncherModel* model) {
  // All calls share this buffer, so a later call overwrites the text an earlier one returned. Copy
  // it to keep it.
  static char text[16];
  std::snprintf(text, sizeof text, "%d Hz", model ? model->settings.sample_rate : 0);
  return text;
}

const char* launcher_hotkey_name(int index) { return index >= 0 && index < kHotkeyCount ? kHotkeyNames[index] : "?"; }

// The player argument is ignored. The capture functions use this count as the upper bound for a
// button index, hence the cap at kBindableButtons.
int launcher_button_count(const LauncherModel* model, int) {
  if (!model || !model->system_profile) return 12;
  const int n = model->system_profile->button_count;
  return n > kBindableButtons ? kBindableButtons : n;
}

// Button, hotkey and key captures exclude each other, so each begin function ends the other two
// kinds. Column 1 selects the alternate key; any other column means the primary one.
void launcher_begin_binding_capture(LauncherModel* model, int button, int column) {
  if (!model || button < 0 || button >= launcher_button_count(model, model->configured_player)) return;
  model->key_capture = model->hotkey_capture = 0;
  model->capture_active = 1;
  model->capture_button = button;
  model->capture_alternate = column == 1;
  model->capture_pad = 0;
  model->capture_wait_release = 1;
}

void launcher_begin_button_capture(LauncherModel* model, int button) {
  launcher_begin_binding_capture(model, button, 0);
}

void launcher_arm_binding_capture(LauncherModel* model, int button) {
  if (!model) return;
  if (button >= 0 && button < launcher_button_count(model, model->configured_player)) {
    launcher_begin_binding_capture(model, button, 0);
    // This has to follow the begin call, which resets capture_pad to 0. An index out of range,
    // such as -1, instead turns a running capture into a pad capture and keeps its button.
    model->capture_pad = 1;
  } else if (model->capture_active) {
    model->capture_pad = 1;
  }
}

// Captures store into the bindings of the player whose configuration page
// is open, which need not be the player tab selected on the dashboard.
void launcher_store_captured_key(LauncherModel* model, int code) {
  // capture_pad decides which store function accepts a code: keys are dropped during a pad capture
  // and pad buttons during a key capture. Storing does not end the capture; that takes
  // launcher_cancel_binding_capture.
  if (!model || !model->capture_active || model->capture_pad) return;
  const int p = clamp(model->configured_player, 0, kMaxPlayers - 1);
  if (model->capture_button < 0 || model->capture_button >= launcher_button_count(model, p)) return;
  if (model->capture_alternate)
    model->alternate_key_bindings[p][model->capture_button] = code;
  else
    model->settings.key_bindings[p][model->capture_button] = code;
}

void launcher_store_captured_button(LauncherModel* model, int code) {
  if (!model || !model->capture_active || !model->capture_pad) return;
  const int p = clamp(model->configured_player, 0, kMaxPlayers - 1);
  if (model->capture_button < 0 || model->capture_button >= launcher_button_count(model, p)) return;
  model->settings.pad_bindings[p][model->capture_button] = code;
}

// Returns 0 for a button that cannot be encoded. Plain codes run from 1 to 32 and chord codes
// start at 1001, so the two never overlap: button 5 gives 6 alone and 1000 + 32 = 1032 as a chord.
int launcher_encode_pad_button(const LauncherModel* model, int shortcut, int button) {
  if (button < 0 || button >= 32) return 0;
  const bool chord = model && shortcut >= 0 && shortcut < 32 && (model->chord_shortcuts >> shortcut & 1u);
  if (!chord) return button + 1;
  // 1000 + (1 << 31) does not fit the 32-bit code.
  return button < 31 ? 1000 + (1 << button) : 0;
}

void launcher_cancel_binding_capture(LauncherModel* model) {
  if (model) stop_button_capture(model);
}

void launcher_begin_hotkey_capture(LauncherModel* model, int index) {
  if (!model || index < 0 || index >= kHotkeyCount) return;
  stop_button_capture(model);
  model->key_capture = 0;
  model->hotkey_capture = 1;
  model->hotkey_capture_index = index;
}

void launcher_cancel_hotkey_capture(LauncherModel* model) {
  if (model) model->hotkey_capture = 0;
}

void launcher_store_hotkey(LauncherModel* model, int code) {
  // The index was checked when the capture began and is not checked again, so hotkey_capture must
  // be set only together with a valid index.
  if (model && model->hotkey_capture) model->hotkeys[model->hotkey_capture_index] = code;
}

void launcher_begin_key_capture(LauncherModel* model, int index) {
  if (!model || index < 0 || index > 11) return;
  stop_button_capture(model);
  model->hotkey_capture = 0;
  model->key_capture = 1;
  model->key_capture_index = index;
}

void launcher_cancel_key_capture(LauncherModel* model) {
  if (model) model->key_capture = 0;
}

// The shortcut list is empty in this program.
void launcher_reset_shortcuts(LauncherModel*) {}
void launcher_begin_shortcut_capture(LauncherModel*, int, int) {}

bool launcher_capture_active(const LauncherModel* model) {
  return model && (model->capture_active || model->hotkey_capture || model->key_capture);
}

}  // namespace launcher
