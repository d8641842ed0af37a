// The input configuration front: picks the binding files of the console
// being configured by the id of the model's system profile, loads them once
// at start, turns stored bindings into the label texts of the controller
// pages, and writes captured keys and pad inputs into the right file.
#include "input_front.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "input_config.h"
#include "input_io.h"

namespace launcher {
namespace input {
namespace {

// Borrowed from the host configuration for the whole run.
const char* g_settings_path = nullptr;
const char* g_input_path = nullptr;
// The store path functions return pointers into these buffers, so the next call to the same
// function rewrites the text an earlier caller still holds. The content stays equal as long as
// g_input_path does not change.
char g_zov_store[1024];
char g_n64_store[1024];

// Page action -> generic keybinds action.
const int kGenericOrder[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// Indexed by the row on the page; the value is the action number the controller_keybinds functions
// take. The ten GBA rows skip numbers 2 and 3: row 6 maps to 4 here but to 2 in kGenericOrder, so
// the two tables cannot be swapped.
const int kGbaOrder[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

const char* id_of(const LauncherModel* model) {
  return model && model->system_profile ? model->system_profile->system_id : nullptr;
}

}  // namespace

// The match is exact and case-sensitive, and "gb" and "gbc" share one family. An id that matches
// nothing falls through to generic, so its keys go to the common controller keybinds. Any result
// other than kGeneric proves that the model and its profile are not null, and callers rely on
// that.
Family family_of(const LauncherModel* model) {
  const char* id = id_of(model);
  if (!id) return Family::kGeneric;
  const std::string_view s = id;
  if (s == "zov") return Family::kZov;
  if (s == "n64") return Family::kN64;
  if (s == "nes") return Family::kNes;
  if (s == "genesis") return Family::kGenesis;
  if (s == "gb" || s == "gbc") return Family::kGameBoy;
  if (s == "snes") return Family::kSnes;
  if (s == "gba") return Family::kGba;
  return Family::kGeneric;
}

// Resolved anew on each call, so reads and writes made after a load reach the same file. An empty
// path counts as none, just like null.
const char* input_path_or(const char* fallback) { return g_input_path && *g_input_path ? g_input_path : fallback; }

const char* zov_store_path() {
  path_beside(input_path_or("keybinds.ini"), "input.ini", g_zov_store, sizeof g_zov_store);
  return g_zov_store;
}

// Pad profiles are kept apart from the input.cfg bindings, which is why capturing an N64 pad input
// has to update two files.
const char* n64_store_path() {
  path_beside(input_path_or("input.cfg"), "input.ini", g_n64_store, sizeof g_n64_store);
  return g_n64_store;
}

}  // namespace input

using input::Family;

const char* launcher_input_settings_path() {
  return input::g_settings_path && *input::g_settings_path ? input::g_settings_path : "config.ini";
}

// Drops the borrowed paths together with the cached tables. The N64 and NES tables are read again
// on their next use, and until launcher_load_input_bindings sets new paths that read would go to
// the default file names.
void launcher_input_forget() {
  input::g_settings_path = input::g_input_path = nullptr;
  pad_store_release_all();
  controller_keybinds_forget();
  zov_keybinds_forget();
  n64_input_forget();
  nes_keybinds_forget();
  genesis_settings_forget();
  gb_prefs_forget();
}

// One number covers keys and mouse buttons: SDL scancodes end below 512, so 513 to 517 are free
// for the mouse and 514 becomes "Mouse2". Negative codes, codes past that range and scancodes SDL
// has no name for read "(unbound)", the same as 0.
void key_code_label(int code, char out[32]) {
  if (code == 0) {
    input::copy_cut(out, 32, "(unbound)");
    return;
  }
  if (code >= 513 && code <= 517) {
    input::copy_cut(out, 32, "Mouse" + std::to_string(code - 512));
    return;
  }
  const char* n = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code)) : nullptr;
  input::copy_cut(out, 32, n && *n ? n : "(unbound)");
}

// Kind 1 is a button and kind 2 an axis half; any other kind reads as unbound. The sign comes from
// direction, where 0 counts as plus: kind 2, index 1, direction -1 gives "lefty-". An axis SDL
// cannot name is shown as "axis" with the sign.
void pad_input_label(int kind, int index, int direction, char out[32]) {
  if (kind == 1) {
    const char* n = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(index));
    input::copy_cut(out, 32, n && *n ? n : "(unbound)");
  } else if (kind == 2) {
    const char* n = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(index));
    char text[64];
    std::snprintf(text, sizeof text, "%s%c", n && *n ? n : "axis", direction < 0 ? '-' : '+');
    input::copy_cut(out, 32, text);
  } else {
    input::copy_cut(out, 32, "(unbound)");
  }
}

// The paths are kept as pointers, not copied, so the caller's strings must outlive their use here.
// They have to be set before the switch, because the loaders and the label code below find their
// files through them.
void launcher_load_input_bindings(LauncherModel* model, const char* settings_path, const char* input_path) {
  input::g_settings_path = settings_path;
  input::g_input_path = input_path;
  switch (input::family_of(model)) {
    case Family::kZov:
      zov_keybinds_load(input::input_path_or("keybinds.ini"));
      zov_pad_reload(input::zov_store_path());
      launcher_zov_fill_pad_names(model);
      break;
    case Family::kN64:
      n64_input_reload(input::input_path_or("input.cfg"));
      n64_pad_reload(input::n64_store_path());
      break;
    case Family::kNes:
      // With host_input set, the NES keybinds file is neither read nor created; nes_keybinds_load
      // would write a new one if it were missing. The Zapper flags then follow the sign of the
      // host's settings.
      if (model->host_input) {
        model->input_labels.zapper_mouse = model->input_labels.zapper_mouse_setting >= 0;
        model->input_labels.zapper_crosshair = model->input_labels.zapper_crosshair_setting >= 0;
      } else {
        nes_keybinds_load(input::input_path_or("keybinds.ini"));
        bool mouse = true, crosshair = true;
        nes_zapper_options(input::input_path_or("keybinds.ini"), &mouse, &crosshair);
        model->input_labels.zapper_mouse = mouse;
        model->input_labels.zapper_crosshair = crosshair;
      }
      break;
    case Family::kGenesis:
      genesis_settings_load(input::input_path_or("settings.ini"));
      break;
    case Family::kGameBoy:
      gb_prefs_load(input::input_path_or("runtime_prefs.ini"));
      break;
    default:
      // The generic keybinds always live in the working folder.
      controller_keybinds_load(nullptr);
      break;
  }
  // A null model is generic and so reaches only the default case, which does not touch it. That is
  // why the cases above may use the model before this test.
  if (!model) return;
  // Runs for eight players whatever the console; launcher_reload_binding_labels returns early for
  // players a family does not have.
  for (int p = 1; p <= 8; ++p) launcher_reload_binding_labels(model, p);
  launcher_nes_reload_key_labels(model);
  input::load_hotkey_labels(model);
}

// Players count from 1 here, while the label arrays and most stores count from 0, hence i. Labels
// are rebuilt from the stores, so this also shows the effect of a reset or of a change that
// touched more than one action.
void launcher_reload_binding_labels(LauncherModel* model, int player) {
  if (!model || player < 1 || player > 8) return;
  const int i = player - 1;
  InputBindingLabels& l = model->input_labels;
  const char* guid = model->settings.gamepad_guid[i];
  switch (input::family_of(model)) {
    case Family::kZov: {
      const char* file = input::input_path_or("keybinds.ini");
      for (int a = 0; a < 24; ++a) {
        key_code_label(zov_keybinds_get_slot(file, i, a, 0), l.primary[i][a]);
        key_code_label(zov_keybinds_get_slot(file, i, a, 1), l.alternate[i][a]);
        zov_pad_binding_text(input::zov_store_path(), guid, a, l.pad[i][a], 32);
      }
      return;
    }
    case Family::kNes:
      // The host supplies the input in this mode, so labels already in the model are left alone
      // instead of being overwritten from the file.
      if (model->host_input) return;
      for (int a = 0; a < 8; ++a)
        key_code_label(nes_keybinds_get(input::input_path_or("keybinds.ini"), i, a), l.primary[i][a]);
      return;
    case Family::kGenesis: {
      const char* file = input::input_path_or("settings.ini");
      for (int a = 0; a < 12; ++a) {
        key_code_label(genesis_key_binding(file, i, a), l.primary[i][a]);
        // Starting from kind 0 means an action for which nothing is filled in reads "(unbound)".
        int kind = 0, index = 0, direction = 0;
        genesis_pad_binding(file, i, a, &kind, &index, &direction);
        pad_input_label(kind, index, direction, l.pad[i][a]);
      }
      return;
    }
    case Family::kGameBoy: {
      if (player != 1) return;
      const char* file = input::input_path_or("runtime_prefs.ini");
      for (int a = 0; a < 8; ++a) {
        key_code_label(gb_prefs_key(file, a, 0), l.primary[0][a]);
        key_code_label(gb_prefs_key(file, a, 1), l.alternate[0][a]);
      }
      return;
    }
    case Family::kN64:
      // Device 0 is the keyboard and has one layout for the whole console, so the primary labels
      // come out the same for each player. The pad labels differ, since they are looked up by the
      // player's own pad guid. Only slot 0 is shown on the page.
      for (int a = 0; a < 18; ++a) {
        int kind = 0, value = -1;
        n64_input_get(input::input_path_or("input.cfg"), 0, a, 0, &kind, &value);
        n64_binding_text(kind, value, l.primary[i][a], 32);
        n64_pad_binding_text(input::n64_store_path(), guid, a, l.pad[i][a], 32);
      }
      return;
    default: {
      // These keybinds cover two players. The controller_keybinds calls take the player counted
      // from 1, unlike the stores above, which get i.
      if (player > 2) return;
      const bool gba = input::family_of(model) == Family::kGba;
      const int count = gba ? 10 : 12;
      for (int a = 0; a < count; ++a)
        key_code_label(controller_keybinds_get_key(player, gba ? input::kGbaOrder[a] : input::kGenericOrder[a]),
                       l.primary[i][a]);
      // SNES keys come from the generic keybinds, but its pad labels come from the settings file
      // and need this extra step.
      if (input::family_of(model) == Family::kSnes) input::snes_pad_labels(model, player);
      return;
    }
  }
}

void launcher_reload_all_binding_labels(LauncherModel* model) {
  for (int p = 1; p <= 8; ++p) launcher_reload_binding_labels(model, p);
}

// Column 0 is the primary key and column 1 the alternate. Only the Game Boy and zov families are
// stored by column here; for the others the call does nothing, and launcher_assign_key_binding is
// the way to set a key.
void launcher_set_key_binding(LauncherModel* model, int player, int action, int column, int code) {
  if (!model || column < 0 || column > 1) return;
  switch (input::family_of(model)) {
    case Family::kGameBoy:
      if (player != 1 || action < 0 || action > 7) return;
      gb_prefs_set_key(input::input_path_or("runtime_prefs.ini"), action, column, code);
      launcher_reload_binding_labels(model, 1);
      return;
    case Family::kZov: {
      if (player < 1 || player > 8 || action < 0 || action > 23) return;
      const char* file = input::input_path_or("keybinds.ini");
      zov_keybinds_set_slot(file, player - 1, action, column, code);
      // The player's whole page is read back after the write, so the labels show what the store
      // holds now, not what was asked for.
      for (int a = 0; a < 24; ++a) {
        key_code_label(zov_keybinds_get_slot(file, player - 1, a, 0), model->input_labels.primary[player - 1][a]);
        key_code_label(zov_keybinds_get_slot(file, player - 1, a, 1), model->input_labels.alternate[player - 1][a]);
      }
      return;
    }
    default:
      return;
  }
}

// Sets the primary key of an action for any family. The accepted range of player and action
// differs by family, so each case checks its own before it writes.
void launcher_assign_key_binding(LauncherModel* model, int player, int action, int code) {
  const Family family = input::family_of(model);
  // Indexes the label array with player and action unchecked, so it may be called only after the
  // range test of the case.
  auto label = [&] {
    if (model) key_code_label(code, model->input_labels.primary[player - 1][action]);
  };
  switch (family) {
    case Family::kN64:
      if (player < 1 || player > 8 || action < 0 || action > 17) return;
      // The arguments after the path are device 0 (keyboard), the action, slot 0 and kind 1 (key).
      // The layout is shared, so the labels of all eight players are rebuilt, not just this
      // player's.
      n64_input_set(input::input_path_or("input.cfg"), 0, action, 0, 1, code);
      launcher_reload_all_binding_labels(model);
      return;
    case Family::kZov:
      launcher_set_key_binding(model, player, action, 0, code);
      return;
    case Family::kNes:
      if (player < 1 || player > 8 || action < 0 || action > 7) return;
      nes_keybinds_set(input::input_path_or("keybinds.ini"), player - 1, action, code);
      label();
      return;
    case Family::kGenesis:
      if (player < 1 || player > 2 || action < 0 || action > 11) return;
      genesis_set_key_binding(input::input_path_or("settings.ini"), player - 1, action, code);
      label();
      return;
    case Family::kGameBoy:
      if (player < 1 || player > 2) return;
      launcher_set_key_binding(model, player, action, 0, code);
      return;
    default: {
      const bool gba = family == Family::kGba;
      if (player < 1 || player > 2 || action < 0 || action >= (gba ? 10 : 12)) return;
      controller_keybinds_set_key(player, gba ? input::kGbaOrder[action] : input::kGenericOrder[action], code);
      // The set call is followed by an explicit save here, while the other families go through a
      // single store call that is given the file path.
      controller_keybinds_save();
      label();
      return;
    }
  }
}

// Stores a captured pad input, where kind 1 is a button and kind 2 an axis with a direction. A
// family with no case of its own ignores the capture.
void launcher_assign_pad_binding(LauncherModel* model, int player, int action, int kind, int index, int direction) {
  if (!model || !model->system_profile || !model->system_profile->system_id || player < 1 || player > 8) return;
  const int i = player - 1;
  const char* guid = model->settings.gamepad_guid[i];
  // The pointer is formed before the family checks the action, so an action outside 0 to 23 is
  // mapped to entry 0 to keep the index in range. The cases that write through it reject such an
  // action first.
  char* label = model->input_labels.pad[i][action >= 0 && action < 24 ? action : 0];
  switch (input::family_of(model)) {
    case Family::kZov:
      // Profiles are filed under the pad's guid, so without a chosen pad there is nowhere to store
      // the binding.
      if (action < 0 || action > 23 || !*guid) return;
      zov_pad_set_binding(input::zov_store_path(), guid, action, kind, index, direction);
      zov_pad_remember_pad(input::zov_store_path(), guid, model->gamepad_name[i], -1);
      zov_pad_binding_text(input::zov_store_path(), guid, action, label, 32);
      return;
    case Family::kN64: {
      if (action < 0 || action > 17 || !*guid) return;
      n64_pad_set_binding(input::n64_store_path(), guid, action, kind, index, direction);
      n64_pad_remember_pad(input::n64_store_path(), guid, model->gamepad_name[i], -1);
      // input.cfg numbers its kinds differently: a button is 2, an axis is 3 for plus and 4 for
      // minus. A captured kind 2 with index 3 and direction -1 becomes kind 4, value 3, saved as
      // "axis-:3". Any other captured kind leaves 0 and -1, which unbinds the slot.
      int n64_kind = 0, value = -1;
      if (kind == 1) {
        n64_kind = 2;
        value = index;
      } else if (kind == 2) {
        n64_kind = direction >= 0 ? 3 : 4;
        value = index;
      }
      // The pad's own profile was updated above; this second write goes to device 1, the layout
      // that input.cfg shares between all pads.
      n64_input_set(input::input_path_or("input.cfg"), 1, action, 0, n64_kind, value);
      n64_pad_binding_text(input::n64_store_path(), guid, action, label, 32);
      return;
    }
    case Family::kSnes:
      if (player > 2) return;
      launcher_snes_set_pad_binding(model, i, action, kind, index, direction);
      return;
    case Family::kGenesis:
      if (player > 2 || action < 0 || action > 11) return;
      genesis_set_pad_binding(input::input_path_or("settings.ini"), i, action, kind, index, direction);
      pad_input_label(kind, index, direction, label);
      return;
    default:
      return;  // no pad binding is stored for the other consoles
  }
}

void launcher_reset_binding_file(LauncherModel* model, int player) {
  const Family family = input::family_of(model);
  if (player < 1 || player > 8) return;
  const int i = player - 1;
  const char* guid = model ? model->settings.gamepad_guid[i] : "";
  switch (family) {
    case Family::kN64:
      if (!model) return;
      // Input source 2 with a chosen pad resets that pad's profile and the shared pad layout;
      // otherwise the keyboard layout is reset. Either one leaves the other device as it was.
      if (model->settings.input_source[i] == 2 && *guid) {
        n64_pad_reset_pad(input::n64_store_path(), guid);
        n64_input_reset_device(input::input_path_or("input.cfg"), 1);
      } else {
        n64_input_reset_device(input::input_path_or("input.cfg"), 0);
      }
      launcher_reload_all_binding_labels(model);
      return;
    case Family::kZov:
      if (!model) return;
      // Here the guid alone decides: a player with a chosen pad gets the pad profile reset and
      // keeps the keyboard keys.
      if (*guid)
        zov_pad_reset_pad(input::zov_store_path(), guid);
      else
        zov_keybinds_reset_player(input::input_path_or("keybinds.ini"), i);
      break;
    case Family::kNes:
      nes_keybinds_reset_player(input::input_path_or("keybinds.ini"), i);
      break;
    default:
      if (player > 2) return;
      if (family == Family::kGenesis) {
        genesis_reset_player(input::input_path_or("settings.ini"), i);
      } else if (family == Family::kGameBoy) {
        if (player == 1) gb_prefs_reset(input::input_path_or("runtime_prefs.ini"));
      } else {
        controller_keybinds_reset_player(player);
        controller_keybinds_save();
        // The SNES pad map is not part of the generic keybinds, so it needs its own reset.
        if (family == Family::kSnes) config_reset_pad_map(i);
      }
      break;
  }
  launcher_reload_binding_labels(model, player);
}

}  // namespace launcher
