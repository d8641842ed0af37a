// Input configuration of the launcher: the binding files of each console
// family, the pad binding store, config.ini with its hotkeys and pad maps,
// the per-console pad profiles and the front through which the launcher's
// pages and backend loop reach them. UI thread only; every table is
// process-wide. Every file is written whole through a temporary name and a
// rename; a file that cannot be read as a regular file is refused with a
// message and never rewritten from nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gamepads.h"
#include "launcher_model.h"

namespace launcher {

// ---- Key codes and labels --------------------------------------------------
// Key code of the input files: 0 unbound, 1..512 an SDL scancode, 513..517 the
// mouse buttons 1..5.
void key_code_label(int code, char out[32]);
// Label of a pad input: kind 1 button, 2 axis with the direction's sign.
void pad_input_label(int kind, int index, int direction, char out[32]);

// ---- Pad binding store ("input.ini") -----------------------------------------
// A constant description of one console's pad: its action keys, default
// sources, file header and repair rules.
struct PadBindingSpec {
  const char* const* action_keys;      // lowercase INI keys
  const char* const* default_sources;  // one per action
  int32_t action_count;                // at most 24 are used
  int32_t repair_length;
  int32_t repair_start;
  int32_t default_deadzone;    // percent
  int32_t key_column;          // 0: the longest action key, at least 11
  const char* header;          // written at the top of a new file
  const char* const* markers;  // null-terminated line prefixes of the current format, or null
};
extern const PadBindingSpec kZovPadSpec;
extern const PadBindingSpec kSnesPadSpec;
extern const PadBindingSpec kN64PadSpec;
struct PadBindingStore;

PadBindingStore* pad_store_open(const PadBindingSpec* spec, const char* path);
PadBindingStore* pad_store_reload(const PadBindingSpec* spec, const char* path);
void pad_store_remember_pad(const PadBindingSpec* spec, const char* path, const char* guid, const char* name,
                            int deadzone);
void pad_store_save_pad(const PadBindingSpec* spec, const char* path, const char* guid, const char* name, int custom,
                        int deadzone);
void pad_store_rename_pad(const PadBindingSpec* spec, const char* path, const char* guid, const char* name);
void pad_store_forget_pad(const PadBindingSpec* spec, const char* path, const char* guid);
void pad_store_binding_text(const PadBindingSpec* spec, const char* path, const char* guid, int action, char* buffer,
                            size_t capacity);
void pad_store_set_binding(const PadBindingSpec* spec, const char* path, const char* guid, int action, int kind,
                           int index, int direction);
void pad_store_reset_pad(const PadBindingSpec* spec, const char* path, const char* guid);
int pad_store_pad_count(const PadBindingSpec* spec, const char* path);
int pad_store_pad_at(const PadBindingSpec* spec, const char* path, int n, char* guid, size_t guid_capacity, char* name,
                     size_t name_capacity);
void pad_store_pad_name(const PadBindingSpec* spec, const char* path, const char* guid, char* buffer, size_t capacity);
bool pad_store_has_custom_name(const PadBindingSpec* spec, const char* path, const char* guid);
int pad_store_pad_deadzone(const PadBindingSpec* spec, const char* path, const char* guid);
// Frees every store so that the next use claims and loads them afresh (tests).
void pad_store_release_all();
void path_beside(const char* base, const char* file_name, char* buffer, size_t capacity);

// Per-console entry points: the store operations with the console's spec.
#define PLOV_PAD_FORWARDERS(prefix)                                                                                  \
  void prefix##_pad_reload(const char* path);                                                                        \
  void prefix##_pad_binding_text(const char* path, const char* guid, int action, char* buffer, size_t capacity);     \
  void prefix##_pad_set_binding(const char* path, const char* guid, int action, int kind, int index, int direction); \
  void prefix##_pad_reset_pad(const char* path, const char* guid);                                                   \
  void prefix##_pad_remember_pad(const char* path, const char* guid, const char* name, int deadzone);                \
  void prefix##_pad_save_pad(const char* path, const char* guid, const char* name, int custom, int deadzone);        \
  void prefix##_pad_rename_pad(const char* path, const char* guid, const char* name);                                \
  void prefix##_pad_forget_pad(const char* path, const char* guid);                                                  \
  int prefix##_pad_count(const char* path);                                                                          \
  int prefix##_pad_at(const char* path, int n, char* guid, size_t guid_capacity, char* name, size_t name_capacity);  \
  void prefix##_pad_name(const char* path, const char* guid, char* buffer, size_t capacity);                         \
  bool prefix##_pad_has_custom_name(const char* path, const char* guid);                                             \
  int prefix##_pad_deadzone(const char* path, const char* guid);
PLOV_PAD_FORWARDERS(zov)
PLOV_PAD_FORWARDERS(snes)
PLOV_PAD_FORWARDERS(n64)
#undef PLOV_PAD_FORWARDERS
void n64_pad_ini_path(const char* base, char* buffer, size_t capacity);
// A pad button name of the binding files to its SDL game-controller name, or
// null.
const char* pad_button_alias(const char* name);
int snes_action_at_position(int position);

// ---- Generic controller keybinds ("keybinds.ini") ----------------------------
void controller_keybinds_load(const char* path);
void controller_keybinds_save();
int controller_keybinds_get_key(int player, int action);
void controller_keybinds_set_key(int player, int action, int scancode);
void controller_keybinds_reset_player(int player);
const int32_t* controller_keybinds_table();
int controller_keybinds_action_count();
const char* controller_keybinds_action_name(int action);
uint32_t controller_keybinds_button_mask(const uint8_t* keyboard_state, int player);
void controller_keybinds_trim(char* text);
// Both tables back to the defaults and the remembered path cleared (tests).
void controller_keybinds_forget();

// ---- ZOV keybinds ("keybinds.ini") -------------------------------------------
void zov_keybinds_load(const char* path);
int zov_keybinds_get_slot(const char* path, int player, int action, int slot);
void zov_keybinds_set_slot(const char* path, int player, int action, int slot, int code);
int zov_keybinds_get(const char* path, int player, int action);
void zov_keybinds_set(const char* path, int player, int action, int code);
void zov_keybinds_save(const char* path);
void zov_keybinds_reset_player(const char* path, int player);
int zov_parse_key_name(const char* name);
void zov_keybinds_forget();

// ---- N64 input.cfg ----------------------------------------------------------
void n64_input_reload(const char* path);
void n64_input_get(const char* path, int device, int input, int slot, int* kind, int* value);
void n64_input_set(const char* path, int device, int input, int slot, int kind, int value);
void n64_input_reset_device(const char* path, int device);
void n64_binding_text(int kind, int value, char* buffer, size_t size);
void n64_input_forget();

// ---- NES keybinds ("keybinds.ini") -------------------------------------------
void nes_keybinds_load(const char* path);
int nes_keybinds_get(const char* path, int player, int action);
void nes_keybinds_set(const char* path, int player, int action, int code);
void nes_keybinds_reset_player(const char* path, int player);
void nes_zapper_options(const char* path, bool* mouse, bool* crosshair);
void nes_set_zapper_options(const char* path, bool mouse, bool crosshair);
int nes_camera_key(const char* path, int index);
void nes_set_camera_key(const char* path, int index, int code);
void nes_reset_camera_keys(const char* path);
int nes_parse_key_name(const char* name);
void nes_keybinds_forget();

// ---- Genesis settings.ini ------------------------------------------------------
void genesis_settings_load(const char* path);
int genesis_key_binding(const char* path, int player, int action);
void genesis_pad_binding(const char* path, int player, int action, int* kind, int* index, int* direction);
void genesis_set_key_binding(const char* path, int player, int action, int code);
void genesis_set_pad_binding(const char* path, int player, int action, int kind, int index, int direction);
void genesis_reset_player(const char* path, int player);
void genesis_settings_forget();

// ---- Game Boy runtime preferences ----------------------------------------------
void gb_prefs_load(const char* path);
int gb_prefs_key(const char* path, int action, int slot);
int gb_prefs_primary_key(const char* path, int action);
void gb_prefs_set_key(const char* path, int action, int slot, int code);
void gb_prefs_set_primary_key(const char* path, int action, int code);
void gb_prefs_reset(const char* path);
void gb_prefs_forget();

// ---- config.ini: the INI editor, hotkeys and "snes" pad maps -------------------
// Sets "key = value" in the section, keeping every other line in place.
void ini_write_value(const char* path, const char* section, const char* key, const char* value);
// The whole file with a terminating NUL (free it with std::free); none when it
// cannot be read.
char* read_text_file(const char* path, size_t* count);
void launcher_set_hotkey(LauncherModel* model, int hotkey, int keycode, int modifiers);
// A key press while the model captures a hotkey: a lone modifier key (its
// scancode) leaves the capture running; any other key, with the modifiers
// held, is saved through launcher_set_hotkey (keycode 0 unbinds) and ends the
// capture. False when no hotkey capture runs.
bool launcher_capture_hotkey_key(LauncherModel* model, int keycode, int scancode, int modifiers);
void config_read_pad_map(int player_index, char entries[12][48]);
void config_write_pad_map(int player_index, const char entries[12][48]);
void config_reset_pad_map(int player_index);
bool config_read_pad_profile_value(const char* guid, const char* key, char* buffer, size_t capacity);
void pad_map_display_name(const char* token, char out[32]);
void launcher_snes_set_pad_binding(LauncherModel* model, int player_index, int action, int kind, int index,
                                   int direction);
bool launcher_snes_has_pad_profile(LauncherModel* model, int player);
void launcher_snes_save_pad_profile(LauncherModel* model, int player);
void launcher_snes_rename_pad(LauncherModel* model, int player, const char* name);
void launcher_snes_forget_pad_profile(LauncherModel* model, int player);
void launcher_snes_load_pad_profile(LauncherModel* model, int player);
void launcher_snes_attach_pads(LauncherModel* model, const GamepadInfo* pads, int count);

// ---- Input configuration front ---------------------------------------------------
void launcher_load_input_bindings(LauncherModel* model, const char* settings_path, const char* input_path);
void launcher_reload_binding_labels(LauncherModel* model, int player);
void launcher_reload_all_binding_labels(LauncherModel* model);
void launcher_set_key_binding(LauncherModel* model, int player, int action, int column, int code);
void launcher_assign_key_binding(LauncherModel* model, int player, int action, int code);
void launcher_assign_pad_binding(LauncherModel* model, int player, int action, int kind, int index, int direction);
void launcher_reset_binding_file(LauncherModel* model, int player);
// The settings-file path in use ("config.ini" when none was given).
const char* launcher_input_settings_path();
// Every table, store and remembered path back to the start of the process
// (tests run several starts in one process).
void launcher_input_forget();

// ---- Per-console pad profiles ------------------------------------------------------
void pad_fallback_name(const char* guid, char out[64]);
void launcher_zov_fill_pad_names(LauncherModel* model);
void launcher_zov_load_pad_profile(LauncherModel* model, int player_index);
void launcher_zov_rename_pad(LauncherModel* model, int player, const char* name);
void launcher_zov_save_pad_profile(LauncherModel* model, int player);
void launcher_zov_forget_pad_profile(LauncherModel* model, int player);
void launcher_zov_save_key_bindings(LauncherModel* model, int player);
void launcher_zov_assign_pads(LauncherModel* model, const GamepadInfo* pads, int count);
void launcher_zov_bind_connected_pads(LauncherModel* model, const GamepadInfo* pads, int count);
int launcher_zov_stored_pad_count();
int launcher_zov_stored_pad(int n, char* guid, size_t guid_capacity, char* name, size_t name_capacity);
bool launcher_zov_pad_has_custom_name(const char* guid);
void launcher_n64_save_pad_profile(LauncherModel* model, int player);
void launcher_n64_rename_pad(LauncherModel* model, int player, const char* name);
void launcher_n64_forget_pad_profile(LauncherModel* model, int player);
void launcher_n64_set_binding(LauncherModel* model, int player, int action, int column, int kind, int value);
void launcher_nes_reload_key_labels(LauncherModel* model);
void launcher_nes_set_key_binding(LauncherModel* model, int action, int code);
void launcher_nes_reset_key_bindings(LauncherModel* model);
void launcher_nes_save_zapper_options(bool mouse, bool crosshair);

}  // namespace launcher
