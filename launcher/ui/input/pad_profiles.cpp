// Pad profiles: what the launcher remembers about one game controller, keyed
// by its SDL GUID text, for "zov" and "n64" (in their pad binding stores) and
// the NES camera keys and Zapper options. Each operation checks the system
// first and does nothing for any other.
#include <cstdio>
#include <cstring>
#include <string>

#include "input_config.h"
#include "input_front.h"
#include "input_io.h"

namespace launcher {
namespace {

using input::Family;

// Moves pad data between the model's per-player fields and the stores on disk. The launcher
// functions that take a model return at once when is() fails, then use the player's GUID as the
// key into the store; names and dead zones come back into the model, and where labels are reloaded
// that step comes last, so they show the new state. An input_source of 2 marks a gamepad player,
// and an empty GUID means no pad is known yet. save and forget hold the steps shared by zov and
// n64, which pass in their own store functions. A player argument counts from 1, the model's
// arrays from 0.
int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The generic text "Gamepad" counts as no name at all, like null or empty, so callers replace it
// with a stored or fallback name.
bool missing_name(const char* name) { return !name || !*name || std::strcmp(name, "Gamepad") == 0; }

// Includes the null check on the model, so callers that test this first may use the model freely
// afterwards.
bool is(const LauncherModel* model, Family family) { return model && input::family_of(model) == family; }

// Takes the zero-based index and returns a pointer into the model, so the text behind it changes
// when that player's input is changed.
const char* guid_of(const LauncherModel* model, int index) { return model->settings.gamepad_guid[index]; }

// Another gamepad player than `self` holds this GUID.
bool held_by_other(const LauncherModel* model, int self, const char* guid, int below) {
  // Searches players 0 to below - 1, those after self included, so a pad kept for a later player
  // also counts as held.
  for (int k = 0; k < below; ++k)
    if (k != self && model->settings.input_source[k] == 2 && std::strcmp(guid_of(model, k), guid) == 0) return true;
  return false;
}

void set_name(LauncherModel* model, int index, const char* name) {
  input::copy_cut(model->gamepad_name[index], sizeof model->gamepad_name[index], name);
}

// Forget for both stores: the GUID is copied first, since the players that
// hold it are switched to the keyboard, which clears their GUID text.
void forget(LauncherModel* model, int player, void (*forget_pad)(const char*, const char*), const char* store) {
  char guid[40];
  input::copy_cut(guid, sizeof guid, guid_of(model, player - 1));
  // An empty GUID has no profile, and going on would match every gamepad player whose GUID is
  // still empty.
  if (!*guid) return;
  forget_pad(store, guid);
  // Goes through all players rather than just the one asked for, because several may hold the same
  // GUID.
  for (int k = 0; k < kMaxPlayers; ++k)
    if (model->settings.input_source[k] == 2 && std::strcmp(guid_of(model, k), guid) == 0)
      launcher_set_player_input(model, k, 1, 0, nullptr, nullptr);
  launcher_reload_all_binding_labels(model);
}

// Writes the model's name and dead zone for the player's pad. The has_custom result is passed
// straight back to save_pad, so saving keeps the custom mark as it was.
void save(LauncherModel* model, int player, bool (*has_custom)(const char*, const char*),
          void (*save_pad)(const char*, const char*, const char*, int, int), const char* store) {
  const int i = player - 1;
  const char* guid = guid_of(model, i);
  if (model->settings.input_source[i] != 2 || !*guid) return;
  char name[64];
  if (missing_name(model->gamepad_name[i]))
    pad_fallback_name(guid, name);
  else
    input::copy_cut(name, sizeof name, model->gamepad_name[i]);
  // The clamp also keeps a negative dead zone from reaching the store, where it would mean "use
  // the default".
  save_pad(store, guid, name, has_custom(store, guid), clamp(model->settings.deadzone[i], 0, 100));
  // The name may have been built from the GUID above, so it goes back into the model to agree with
  // the store.
  set_name(model, i, name);
}

bool valid_player(int player) { return player >= 1 && player <= 8; }

}  // namespace

// Names a pad by the last 8 characters of its GUID: one ending in "14010000" becomes "Controller
// …14010000". A GUID of 1 to 7 characters is shown whole without the ellipsis, and a null or empty
// one gives plain "Controller".
void pad_fallback_name(const char* guid, char out[64]) {
  const size_t len = guid ? std::strlen(guid) : 0;
  if (len > 7)
    std::snprintf(out, 64, "Controller \xe2\x80\xa6%s", guid + len - 8);
  else if (len > 0)
    std::snprintf(out, 64, "Controller %s", guid);
  else
    std::snprintf(out, 64, "Controller");
}

// Fills in names only for gamepad players with a GUID and no real name yet; names already in the
// model stay.
void launcher_zov_fill_pad_names(LauncherModel* model) {
  if (!is(model, Family::kZov)) return;
  for (int k = 0; k < kMaxPlayers; ++k) {
    const char* guid = guid_of(model, k);
    if (model->settings.input_source[k] != 2 || !*guid || !missing_name(model->gamepad_name[k])) continue;
    char name[64];
    zov_pad_name(input::zov_store_path(), guid, name, sizeof name);
    // zov_pad_name leaves the buffer empty for a GUID the store does not know, which leads to the
    // fallback here.
    if (missing_name(name)) pad_fallback_name(guid, name);
    set_name(model, k, name);
  }
}

// Unlike its neighbours this takes a zero-based index, and clamps one out of range instead of
// refusing it.
void launcher_zov_load_pad_profile(LauncherModel* model, int player_index) {
  if (!is(model, Family::kZov)) return;
  const int i = clamp(player_index, 0, kMaxPlayers - 1);
  const char* guid = guid_of(model, i);
  if (model->settings.input_source[i] != 2 || !*guid) return;
  char name[64];
  zov_pad_name(input::zov_store_path(), guid, name, sizeof name);
  if (!missing_name(name)) set_name(model, i, name);
  // Overwrites the model's value even for a pad without a stored profile, which then gets the
  // spec's default dead zone.
  model->settings.deadzone[i] = zov_pad_deadzone(input::zov_store_path(), guid);
  launcher_reload_binding_labels(model, i + 1);
}

// Does not require the player to be on gamepad input, just a GUID. The store marks the name as
// custom, so names reported by the pad no longer replace it.
void launcher_zov_rename_pad(LauncherModel* model, int player, const char* name) {
  if (!is(model, Family::kZov) || !valid_player(player) || !name || !*name) return;
  const char* guid = guid_of(model, player - 1);
  if (!*guid) return;
  zov_pad_rename_pad(input::zov_store_path(), guid, name);
  set_name(model, player - 1, name);
}

void launcher_zov_save_pad_profile(LauncherModel* model, int player) {
  if (!is(model, Family::kZov) || !valid_player(player)) return;
  save(model, player, zov_pad_has_custom_name, zov_pad_save_pad, input::zov_store_path());
  launcher_reload_binding_labels(model, player);
}

void launcher_zov_forget_pad_profile(LauncherModel* model, int player) {
  if (!is(model, Family::kZov) || !valid_player(player)) return;
  forget(model, player, zov_pad_forget_pad, input::zov_store_path());
}

void launcher_zov_save_key_bindings(LauncherModel* model, int player) {
  if (!is(model, Family::kZov) || !valid_player(player)) return;
  zov_keybinds_save(input::input_path_or("keybinds.ini"));
  launcher_reload_binding_labels(model, player);
}

// Works in two steps for each gamepad player: find a GUID if there is none, then bring instance
// and name in line with the connected pads. Players are handled in order, so a pad given to one
// counts as held for the next.
void launcher_zov_assign_pads(LauncherModel* model, const GamepadInfo* pads, int count) {
  if (!is(model, Family::kZov)) return;
  if (!pads) count = 0;
  const int players = launcher_player_count(model);
  const char* store = input::zov_store_path();
  for (int k = 0; k < players; ++k) {
    if (model->settings.input_source[k] != 2) continue;
    if (!guid_of(model, k)[0]) {
      if (count > 0) {
        // Takes the first pad with a GUID that no other player holds. If there is none, pick stays
        // 0 and the first pad is used even though it may be shared.
        int pick = 0;
        for (int n = 0; n < count; ++n)
          if (pads[n].guid[0] && !held_by_other(model, k, pads[n].guid, players)) {
            pick = n;
            break;
          }
        launcher_set_player_input(model, k, 2, pads[pick].instance_id, pads[pick].name, pads[pick].guid);
      } else {
        char guid[40], name[64];
        // With nothing connected, a remembered pad is reserved instead, with instance 0.
        // zov_pad_at returns 0 past the last entry, which ends the loop.
        for (int n = 0; zov_pad_at(store, n, guid, sizeof guid, name, sizeof name); ++n) {
          if (held_by_other(model, k, guid, players)) continue;
          if (missing_name(name)) pad_fallback_name(guid, name);
          launcher_set_player_input(model, k, 2, 0, name, guid);
          break;
        }
      }
      if (!guid_of(model, k)[0]) continue;  // no pad free: the player stays without one
    }
    // With a GUID now: follow the pad, connected or not.
    const char* guid = guid_of(model, k);
    const GamepadInfo* listed = nullptr;
    for (int n = 0; n < count && !listed; ++n)
      if (std::strcmp(pads[n].guid, guid) == 0) listed = &pads[n];
    if (!listed) {
      model->gamepad_instance[k] = 0;
      // The plus-one form keeps 0 for "no instance": instance 0 is stored as 1 and instance 3 as
      // 4.
      model->settings.gamepad_instance_plus_one[k] = 0;
      char name[64];
      zov_pad_name(store, guid, name, sizeof name);
      // The stored name comes first, then a usable name already in the model, and the GUID-based
      // name last.
      if (!missing_name(name))
        set_name(model, k, name);
      else if (missing_name(model->gamepad_name[k])) {
        pad_fallback_name(guid, name);
        set_name(model, k, name);
      }
      continue;
    }
    model->gamepad_instance[k] = listed->instance_id;
    model->settings.gamepad_instance_plus_one[k] = listed->instance_id + 1;
    // A name set by the user wins over the one the connected pad reports.
    if (zov_pad_has_custom_name(store, guid)) {
      char name[64];
      zov_pad_name(store, guid, name, sizeof name);
      if (*name) set_name(model, k, name);
    } else if (!missing_name(listed->name)) {
      // Must be read before set_name overwrites the old name. It limits store writes to real
      // changes, since zov_pad_remember_pad rewrites the file on each call that reaches an entry.
      const bool changed = std::strncmp(model->gamepad_name[k], listed->name, 63) != 0;
      set_name(model, k, listed->name);
      // The -1 leaves the stored dead zone untouched.
      if (changed) zov_pad_remember_pad(store, guid, model->gamepad_name[k], -1);
    }
  }
}

// Gives pads to gamepad players without a GUID, and saves a profile for those that already had
// one.
void launcher_zov_bind_connected_pads(LauncherModel* model, const GamepadInfo* pads, int count) {
  if (!is(model, Family::kZov)) return;
  if (!pads) count = 0;
  const char* store = input::zov_store_path();
  for (int i = 0; i < kMaxPlayers; ++i) {
    if (model->settings.input_source[i] != 2) continue;
    if (!guid_of(model, i)[0]) {
      if (count <= 0) continue;
      int pick = 0;
      for (int n = 0; n < count; ++n) {
        bool held = false;
        // Only players before i count as holders here, while launcher_zov_assign_pads looks at all
        // of them.
        for (int k = 0; k < i; ++k)
          held = held || (model->settings.input_source[k] == 2 && std::strcmp(guid_of(model, k), pads[n].guid) == 0);
        if (!held) {
          pick = n;
          break;
        }
      }
      launcher_set_player_input(model, i, 2, pads[pick].instance_id, pads[pick].name, pads[pick].guid);
      continue;
    }
    const char* guid = guid_of(model, i);
    const bool custom = zov_pad_has_custom_name(store, guid);
    char name[64];
    if (custom) {
      zov_pad_name(store, guid, name, sizeof name);
      if (!*name) pad_fallback_name(guid, name);
    } else {
      if (missing_name(model->gamepad_name[i]))
        pad_fallback_name(guid, name);
      else
        input::copy_cut(name, sizeof name, model->gamepad_name[i]);
      for (int n = 0; n < count; ++n)
        if (pads[n].name[0] && std::strcmp(pads[n].guid, guid) == 0) {
          input::copy_cut(name, sizeof name, pads[n].name);
          set_name(model, i, name);
          model->gamepad_instance[i] = pads[n].instance_id;
          model->settings.gamepad_instance_plus_one[i] = pads[n].instance_id + 1;
          break;
        }
    }
    // Passes the custom flag read above, so this save does not turn a reported name into a custom
    // one.
    zov_pad_save_pad(store, guid, name, custom, clamp(model->settings.deadzone[i], 0, 100));
  }
}

int launcher_zov_stored_pad_count() { return zov_pad_count(input::zov_store_path()); }

int launcher_zov_stored_pad(int n, char* guid, size_t guid_capacity, char* name, size_t name_capacity) {
  return zov_pad_at(input::zov_store_path(), n, guid, guid_capacity, name, name_capacity);
}

// Turns a null or empty GUID away before the store is opened.
bool launcher_zov_pad_has_custom_name(const char* guid) {
  return guid && *guid && zov_pad_has_custom_name(input::zov_store_path(), guid);
}

void launcher_n64_save_pad_profile(LauncherModel* model, int player) {
  if (!is(model, Family::kN64) || !valid_player(player)) return;
  save(model, player, n64_pad_has_custom_name, n64_pad_save_pad, input::n64_store_path());
  launcher_reload_all_binding_labels(model);
}

void launcher_n64_rename_pad(LauncherModel* model, int player, const char* name) {
  if (!is(model, Family::kN64) || !valid_player(player) || !name || !*name) return;
  const char* guid = guid_of(model, player - 1);
  if (!*guid) return;
  n64_pad_rename_pad(input::n64_store_path(), guid, name);
  set_name(model, player - 1, name);
}

void launcher_n64_forget_pad_profile(LauncherModel* model, int player) {
  if (!is(model, Family::kN64) || !valid_player(player)) return;
  forget(model, player, n64_pad_forget_pad, input::n64_store_path());
}

// The player only selects the device; the binding itself is stored per device and action, which is
// why labels are reloaded for all players. Actions 0 to 17 match the 18 N64 inputs.
void launcher_n64_set_binding(LauncherModel* model, int player, int action, int column, int kind, int value) {
  if (!is(model, Family::kN64) || !valid_player(player) || action < 0 || action > 17) return;
  // Kind 1 goes to device 0 even for a gamepad player; other kinds go to device 1 when the player
  // uses a gamepad.
  const int device = kind == 1 ? 0 : (model->settings.input_source[player - 1] == 2 ? 1 : 0);
  n64_input_set(input::input_path_or("input.cfg"), device, action, column, kind, value);
  launcher_reload_all_binding_labels(model);
}

void launcher_nes_reload_key_labels(LauncherModel* model) {
  if (!is(model, Family::kNes) || model->host_input) return;
  for (int c = 0; c < 12; ++c)
    key_code_label(nes_camera_key(input::input_path_or("keybinds.ini"), c), model->input_labels.camera[c]);
}

// Refreshes just the changed label, straight from the code, without reading the file again.
void launcher_nes_set_key_binding(LauncherModel* model, int action, int code) {
  if (!is(model, Family::kNes) || model->host_input || action < 0 || action > 11) return;
  nes_set_camera_key(input::input_path_or("keybinds.ini"), action, code);
  key_code_label(code, model->input_labels.camera[action]);
}

void launcher_nes_reset_key_bindings(LauncherModel* model) {
  if (!is(model, Family::kNes) || model->host_input) return;
  nes_reset_camera_keys(input::input_path_or("keybinds.ini"));
  // Labels are read back from the file, so the reset has to come first.
  launcher_nes_reload_key_labels(model);
}

// Takes no model, so it writes the options without a check of the system.
void launcher_nes_save_zapper_options(bool mouse, bool crosshair) {
  nes_set_zapper_options(input::input_path_or("keybinds.ini"), mouse, crosshair);
}

}  // namespace launcher
