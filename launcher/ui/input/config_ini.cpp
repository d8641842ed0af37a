// config.ini, the settings file shared with the runtime of the console being
// launched: the line-preserving INI editor that every INI writer of the
// launcher uses, the "KeyMap" hotkeys, and for "snes" the "GamepadMap" pad
// maps and the "Controller.<guid>" pad profiles.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_utils.h"
#include "input_config.h"
#include "input_front.h"
#include "input_io.h"

namespace launcher {
namespace {

// The position is the hotkey's index everywhere: in the defaults below, in the model's labels and
// in the argument of `launcher_set_hotkey`. Both tables must keep the same order.
const char* const kHotkeyKeys[18] = {"Fullscreen",     "Reset",         "Pause",       "PauseDimmed", "Turbo",
                                     "WindowBigger",   "WindowSmaller", "VolumeUp",    "VolumeDown",  "DisplayPerf",
                                     "ToggleRenderer", "SolarBrighter", "SolarDimmer", "SolarLive",   "Rewind",
                                     "SaveStateMenu",  "OpenLauncher",  "TurboToggle"};
const char* const kHotkeyDefaults[18] = {"Alt+Return", "Ctrl+R",   "Shift+P",  "P",  "Tab",    "",
                                         "",           "Keypad +", "Keypad -", "F",  "R",      "",
                                         "",           "",         "F8",       "F7", "Ctrl+L", "F9"};

// The position here is the position in the comma-separated list stored in the file, which differs
// from the launcher's action order; `kSnesOrder` translates between them.
const char* const kPadMapDefaults[12] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start",
                                         "B",      "A",        "Y",        "X",         "Lb",   "Rb"};
// Follows the numbering of SDL's game controller buttons from A (0) to D-pad right (14), so a
// button number can be used directly as the index.
const char* const kPadTokens[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                    "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};
// Turns an action index into a position in the stored pad map. Action 4 is stored at position 6,
// whose default is "B", and action 10 at position 5, whose default is "Start".
const int kSnesOrder[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

// Text between "[" and the first "]" (the rest of the line without one) of a
// section header line, or false when the line is none.
bool header_name(std::string_view line, std::string_view* name) {
  line = input::skip_leading_blanks(line);
  if (line.empty() || line[0] != '[') return false;
  // From here on `name` is a view into the caller's line, so it must not outlive that text.
  line.remove_prefix(1);
  *name = line.substr(0, line.find(']'));
  return true;
}

bool blank_line(std::string_view line) { return input::skip_leading_blanks(line).empty(); }

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Players count from 1 here, while the pad map functions take an index from 0. The range check
// also guards the `[player - 1]` lookups made after it.
bool snes_player(const LauncherModel* model, int player) {
  return input::family_of(model) == input::Family::kSnes && player >= 1 && player <= 2;
}

std::string profile_section(const LauncherModel* model, int player) {
  return std::string("Controller.") + model->settings.gamepad_guid[player - 1];
}

// Writes the form that `config_read_pad_map` splits again, which trims the blank after each comma.
// Twelve entries of at most 47 characters and eleven separators come to 586 characters, so the cut
// at 767 is not reached.
std::string join_map(const char entries[12][48]) {
  std::string text;
  for (int i = 0; i < 12; ++i) {
    if (i) text += ", ";
    text += entries[i];
  }
  return text.substr(0, 767);
}

}  // namespace

// Sets one key in one section and leaves the other lines in place. Each call reads the whole file,
// edits its list of lines and writes it back, so consecutive calls build on each other. Section
// and key must be given; a null value is written as an empty one.
void ini_write_value(const char* path, const char* section, const char* key, const char* value) {
  if (!path || !*path || !section || !key) return;
  std::string text;
  if (input::read_input_file(path, &text) == input::ReadStatus::kRefused) return;  // keep what is there
  std::vector<std::string> lines = input::split_lines(text);
  // The limit covers the whole line, key included: "Controls = " takes 11 characters and leaves
  // 756 for the value.
  const std::string new_line = (std::string(key) + " = " + (value ? value : "")).substr(0, 767);
  const std::string header = ("[" + std::string(section) + "]").substr(0, 95);
  if (lines.empty()) {
    lines = {header, new_line};
  } else {
    // `lines.size()` stands for "not found", here and for `found` below. The search ends at the
    // first matching header, so a repeated section further down is left alone.
    size_t begin = lines.size();
    for (size_t i = 0; i < lines.size() && begin == lines.size(); ++i) {
      std::string_view name;
      if (header_name(lines[i], &name) && input::iequals(name, section)) begin = i;
    }
    if (begin == lines.size()) {
      // Keeps one empty line between the existing text and the new section, unless the text
      // already ends with one.
      if (!lines.back().empty()) lines.emplace_back();
      lines.push_back(header);
      lines.push_back(new_line);
    } else {
      // `end` becomes the next header or the end of the file, which keeps the edit from touching a
      // key of the same name in another section.
      size_t end = begin + 1;
      std::string_view ignored;
      while (end < lines.size() && !header_name(lines[end], &ignored)) ++end;
      size_t found = lines.size();
      // Live lines are searched before commented ones. Otherwise a "#Reset = ..." above a live
      // "Reset = ..." would be turned into a second live line.
      for (size_t i = begin + 1; i < end && found == lines.size(); ++i) {
        const std::string_view l = input::skip_leading_blanks(lines[i]);
        if (!l.empty() && l[0] != '#' && input::is_key_line(l, key, true)) found = i;
      }
      // With no live line, a commented-out one for the same key is replaced, so the setting
      // appears at the place the file already had for it.
      for (size_t i = begin + 1; i < end && found == lines.size(); ++i) {
        std::string_view l = input::skip_leading_blanks(lines[i]);
        if (l.empty() || l[0] != '#') continue;
        l.remove_prefix(1);
        if (input::is_key_line(l, key, true)) found = i;
      }
      if (found != lines.size()) {
        lines[found] = new_line;
      } else {
        // Inserts after the section's last non-blank line, so the blank lines before the next
        // header stay there. With the header at 4, keys at 5 and 6, a blank at 7 and the next
        // header at 8, the new line goes in at 7.
        size_t at = begin + 1;
        for (size_t i = begin + 1; i < end; ++i)
          if (!blank_line(lines[i])) at = i + 1;
        lines.insert(lines.begin() + static_cast<long>(at), new_line);
      }
    }
  }
  input::write_input_file(path, input::join_lines(lines));
}

// Returns a malloc'd copy that the caller must free. It ends with a zero byte that `count` leaves
// out. On failure the result is null and the count is 0.
char* read_text_file(const char* path, size_t* count) {
  if (count) *count = 0;
  std::string text;
  if (input::read_input_file(path, &text) != input::ReadStatus::kOk) return nullptr;
  char* buffer = static_cast<char*>(std::malloc(text.size() + 1));
  if (!buffer) return nullptr;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  if (count) *count = text.size();
  return buffer;
}

namespace input {

// Defaults go in first, so an unreadable file or a missing key still leaves every label filled.
// Lines of the "KeyMap" section then overwrite them, and if a key is repeated the later line
// decides.
void load_hotkey_labels(LauncherModel* model) {
  if (!model) return;
  auto& labels = model->input_labels.hotkey;
  for (int i = 0; i < 18; ++i) copy_cut(labels[i], sizeof labels[i], kHotkeyDefaults[i]);
  std::string text;
  if (read_input_file(launcher_input_settings_path(), &text) != ReadStatus::kOk) return;
  bool in_keymap = false;
  for (const std::string& raw : split_lines(text)) {
    std::string_view line = skip_leading_blanks(raw);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      std::string_view name = line.substr(1);
      name = name.substr(0, name.find(']'));
      in_keymap = name.size() == 6 && iequals(name, "KeyMap");
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_keymap || eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // Drops a trailing comment: "Ctrl+R # restart" is shown as "Ctrl+R".
    value = trim_blanks(value.substr(0, value.find('#')));
    for (int i = 0; i < 18; ++i) {
      if (!iequals(key, kHotkeyKeys[i])) continue;
      // A key that is present but empty counts as unbound and does not fall back to its default.
      // "None" is the spelling that `launcher_set_hotkey` writes.
      const bool none = value.empty() || iequals(value, "None") || iequals(value, "(unbound)");
      copy_cut(labels[i], sizeof labels[i], none ? std::string_view("(unbound)") : value);
    }
  }
}

// Fills labels in action order from a map stored in file order. `player` counts from 1 and is not
// checked here, so callers must pass 1 or 2.
void snes_pad_labels(LauncherModel* model, int player) {
  char map[12][48];
  config_read_pad_map(player - 1, map);
  const int count = family_of(model) == Family::kGba ? 10 : 12;
  for (int i = 0; i < count; ++i) {
    char* label = model->input_labels.pad[player - 1][i];
    const char* entry = map[kSnesOrder[i]];
    if (!*entry)
      copy_cut(label, 32, "(unbound)");
    else
      pad_map_display_name(entry, label);
  }
}

}  // namespace input

// Stores the binding in the file and, when there is a model, updates its label too. A keycode of 0
// unbinds. Modifiers are written in a fixed order, so Shift and Ctrl with R always give
// "Ctrl+Shift+R".
void launcher_set_hotkey(LauncherModel* model, int hotkey, int keycode, int modifiers) {
  if (hotkey < 0 || hotkey > 17) return;
  std::string text;
  if (keycode != 0) {
    if (modifiers & KMOD_CTRL) text += "Ctrl+";
    if (modifiers & KMOD_ALT) text += "Alt+";
    if (modifiers & KMOD_SHIFT) text += "Shift+";
    const char* name = SDL_GetKeyName(static_cast<SDL_Keycode>(keycode));
    // SDL gives an empty name for a key it cannot name. The modifiers are dropped as well then, so
    // the hotkey becomes unbound instead of being stored as a bare "Ctrl+".
    text = name && *name ? (text + name).substr(0, 63) : std::string();
  }
  ini_write_value(launcher_input_settings_path(), "KeyMap", kHotkeyKeys[hotkey], text.empty() ? "None" : text.c_str());
  if (model)
    input::copy_cut(model->input_labels.hotkey[hotkey], 32, text.empty() ? std::string_view("(unbound)") : text);
}

// The result tells the caller whether the key was used up by the capture; false means no capture
// is running.
bool launcher_capture_hotkey_key(LauncherModel* model, int keycode, int scancode, int modifiers) {
  if (!model || !model->hotkey_capture) return false;
  // The modifier keys have neighbouring scancodes from left Ctrl to right GUI. Pressing one alone
  // is swallowed and the capture stays open, so holding Ctrl and then pressing R is recorded as
  // one combination.
  if (keycode != 0 && scancode >= SDL_SCANCODE_LCTRL && scancode <= SDL_SCANCODE_RGUI) return true;
  launcher_set_hotkey(model, model->hotkey_capture_index, keycode, modifiers);
  launcher_store_hotkey(model, keycode);
  launcher_cancel_hotkey_capture(model);
  return true;
}

// Takes a player index from 0; 1 selects "ControlsP2" and any other value "Controls". The defaults
// are loaded first and stay in force if the file or the line is missing. The first matching line
// ends the search.
void config_read_pad_map(int player_index, char entries[12][48]) {
  for (int i = 0; i < 12; ++i) input::copy_cut(entries[i], 48, kPadMapDefaults[i]);
  std::string text;
  if (input::read_input_file(launcher_input_settings_path(), &text) != input::ReadStatus::kOk) return;
  const char* wanted = player_index == 1 ? "ControlsP2" : "Controls";
  bool in_map = false;
  for (const std::string& raw : input::split_lines(text)) {
    const std::string_view line = input::trim_blanks(raw);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      std::string_view name = line.substr(1);
      name = name.substr(0, name.find(']'));
      in_map = name.size() == 10 && input::iequals(name, "GamepadMap");
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_map || eq == std::string_view::npos || !input::iequals(input::trim_blanks(line.substr(0, eq)), wanted))
      continue;
    std::string_view list = line.substr(eq + 1);
    list = list.substr(0, list.find('#'));
    int n = 0;
    // A list shorter than 12 leaves the defaults in the remaining positions, and pieces after the
    // twelfth are ignored.
    while (n < 12) {
      const size_t comma = list.find(',');
      std::string_view piece = list.substr(0, comma);
      while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t' || piece.front() == '\r'))
        piece.remove_prefix(1);
      while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t' || piece.back() == '\r'))
        piece.remove_suffix(1);
      // An empty piece is stored as an empty entry, which means unbound, so later entries keep
      // their positions: "Lb,,Rb" leaves position 1 empty and puts "Rb" at position 2.
      input::copy_cut(entries[n++], 48, piece);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
    return;
  }
}

void config_write_pad_map(int player_index, const char entries[12][48]) {
  ini_write_value(launcher_input_settings_path(), "GamepadMap", player_index == 1 ? "ControlsP2" : "Controls",
                  join_map(entries).c_str());
}

// Writes the defaults out as a complete list and keeps the key in the file. Labels in a model are
// not refreshed here.
void config_reset_pad_map(int player_index) {
  char entries[12][48];
  for (int i = 0; i < 12; ++i) input::copy_cut(entries[i], 48, kPadMapDefaults[i]);
  config_write_pad_map(player_index, entries);
}

// Returns true only for a value that is not empty, so a key with nothing after "=" counts as
// absent; forgetting a profile relies on this. The first matching line decides, and a value too
// long for the buffer is cut. Unlike the pad map reader it does not cut at "#", so a pad name may
// contain one.
bool config_read_pad_profile_value(const char* guid, const char* key, char* buffer, size_t capacity) {
  input::copy_cut(buffer, capacity, "");
  if (!guid || !*guid || !key) return false;
  std::string text;
  if (input::read_input_file(launcher_input_settings_path(), &text) != input::ReadStatus::kOk) return false;
  const std::string section = ("Controller." + std::string(guid)).substr(0, 95);
  bool inside = false;
  for (const std::string& raw : input::split_lines(text)) {
    const std::string_view line = input::trim_blanks(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    std::string_view name;
    if (header_name(line, &name)) {
      inside = input::iequals(name, section);
      continue;
    }
    const size_t eq = line.find('=');
    if (!inside || eq == std::string_view::npos || !input::iequals(input::trim_blanks(line.substr(0, eq)), key))
      continue;
    const std::string_view value = input::trim_blanks(line.substr(eq + 1));
    input::copy_cut(buffer, capacity, value);
    return buffer && capacity > 1 && buffer[0] != '\0';
  }
  return false;
}

// Ignores case and shows both spellings of a shoulder button alike: "Lb" and "L1" become "L1". A
// token outside the table, such as "A", is shown as it is.
void pad_map_display_name(const char* token, char out[32]) {
  const char* t = token ? token : "";
  static const struct {
    const char* token;
    const char* shown;
  } kNames[] = {{"L1", "L1"},
                {"Lb", "L1"},
                {"R1", "R1"},
                {"Rb", "R1"},
                {"L2", "L2"},
                {"R2", "R2"},
                {"L3", "L3"},
                {"R3", "R3"},
                {"Back", "Back"},
                {"Guide", "Guide"},
                {"Start", "Start"},
                {"DpadUp", "D-Pad Up"},
                {"DpadDown", "D-Pad Down"},
                {"DpadLeft", "D-Pad Left"},
                {"DpadRight", "D-Pad Right"}};
  for (const auto& n : kNames)
    if (input::iequals(t, n.token)) {
      input::copy_cut(out, 32, n.shown);
      return;
    }
  input::copy_cut(out, 32, t);
}

// Takes a player index from 0, hence the + 1 in the check. Kind 0 unbinds, kind 1 takes a button
// number, and kind 2 accepts just the two triggers in the positive direction. Any other
// combination leaves `token` null, and nothing is written.
void launcher_snes_set_pad_binding(LauncherModel* model, int player_index, int action, int kind, int index,
                                   int direction) {
  if (!model || !snes_player(model, player_index + 1) || action < 0 || action >= 12) return;
  const char* token = nullptr;
  if (kind == 0)
    token = "";
  else if (kind == 1 && index >= 0 && index < 15)
    token = kPadTokens[index];
  else if (kind == 2 && direction >= 0 &&
           (index == SDL_CONTROLLER_AXIS_TRIGGERLEFT || index == SDL_CONTROLLER_AXIS_TRIGGERRIGHT))
    token = index == SDL_CONTROLLER_AXIS_TRIGGERLEFT ? "L2" : "R2";
  if (!token) return;
  char map[12][48];
  // The whole list is one value in the file, so it is read, changed at one position and written
  // back; the other eleven entries survive.
  config_read_pad_map(player_index, map);
  input::copy_cut(map[kSnesOrder[action]], 48, token);
  config_write_pad_map(player_index, map);
  // Labels are indexed by action and the map by stored position: binding action 10 changes map
  // position 5 but label 10.
  char* label = model->input_labels.pad[player_index][action];
  if (!*token)
    input::copy_cut(label, 32, "(unbound)");
  else
    pad_map_display_name(token, label);
}

// Either a stored map or a stored name makes a profile; a dead zone alone does not. An empty guid
// gives false, because the reader rejects it.
bool launcher_snes_has_pad_profile(LauncherModel* model, int player) {
  if (!model || !snes_player(model, player)) return false;
  const char* guid = model->settings.gamepad_guid[player - 1];
  char value[768];
  return config_read_pad_profile_value(guid, "Controls", value, sizeof value) ||
         config_read_pad_profile_value(guid, "Name", value, sizeof value);
}

// Copies the player's current map from "GamepadMap" into the section of the pad's guid, together
// with dead zone and name. `launcher_snes_load_pad_profile` does the reverse.
void launcher_snes_save_pad_profile(LauncherModel* model, int player) {
  if (!model || !snes_player(model, player) || !model->settings.gamepad_guid[player - 1][0]) return;
  const std::string section = profile_section(model, player).substr(0, 95);
  char map[12][48];
  config_read_pad_map(player - 1, map);
  const char* config = launcher_input_settings_path();
  ini_write_value(config, section.c_str(), "Controls", join_map(map).c_str());
  // Kept within 0 to 100, so 130 is stored as 100; loading applies the same limits.
  ini_write_value(config, section.c_str(), "Deadzone",
                  std::to_string(clamp(model->settings.deadzone[player - 1], 0, 100)).c_str());
  // Skipped when the name is unknown, so a name already stored in the profile is not replaced by
  // an empty one.
  if (model->gamepad_name[player - 1][0])
    ini_write_value(config, section.c_str(), "Name", model->gamepad_name[player - 1]);
}

// An empty name is refused, since it would read back as no name. The file is written first, then
// the model's copy, which is limited to its 64-byte field.
void launcher_snes_rename_pad(LauncherModel* model, int player, const char* name) {
  if (!model || !snes_player(model, player) || !model->settings.gamepad_guid[player - 1][0] || !name || !*name) return;
  const std::string section = profile_section(model, player).substr(0, 95);
  const char* config = launcher_input_settings_path();
  ini_write_value(config, section.c_str(), "Name", name);
  ini_write_value(config, section.c_str(), "NameCustom", "1");
  input::copy_cut(model->gamepad_name[player - 1], 64, name);
}

// The INI editor cannot remove lines, so the section stays and its values are emptied. The reader
// then reports them as absent, and the pad no longer counts as having a profile. The map currently
// in use under "GamepadMap" is not changed.
void launcher_snes_forget_pad_profile(LauncherModel* model, int player) {
  if (!model || !snes_player(model, player) || !model->settings.gamepad_guid[player - 1][0]) return;
  const std::string section = profile_section(model, player).substr(0, 95);
  const char* config = launcher_input_settings_path();
  ini_write_value(config, section.c_str(), "Controls", "");
  ini_write_value(config, section.c_str(), "Name", "");
  ini_write_value(config, section.c_str(), "Deadzone", "");
  ini_write_value(config, section.c_str(), "NameCustom", "0");
}

void launcher_snes_load_pad_profile(LauncherModel* model, int player) {
  if (!model || !snes_player(model, player)) return;
  const char* guid = model->settings.gamepad_guid[player - 1];
  if (!*guid) return;
  char value[768];
  // The stored list replaces the player's live map as a whole. A profile without one leaves the
  // current map in force.
  if (config_read_pad_profile_value(guid, "Controls", value, sizeof value))
    ini_write_value(launcher_input_settings_path(), "GamepadMap", player == 2 ? "ControlsP2" : "Controls", value);
  char dz[32];
  // With no stored dead zone the player gets 10. A stored "0" is not empty, so it is kept as 0,
  // while "130" becomes 100.
  model->settings.deadzone[player - 1] =
      config_read_pad_profile_value(guid, "Deadzone", dz, sizeof dz) ? clamp(input::parse_int(dz), 0, 100) : 10;
  char name[64];
  if (config_read_pad_profile_value(guid, "Name", name, sizeof name))
    input::copy_cut(model->gamepad_name[player - 1], 64, name);
  // Comes last because the map in the file may have just changed, and pad labels are built from
  // that file.
  launcher_reload_binding_labels(model, player);
}

// Works in two passes: the first gives a pad to each player whose input source is 2 but who has no
// guid yet, the second fills in the pad names. A player who already has a guid keeps it, even when
// that pad is not in the list.
void launcher_snes_attach_pads(LauncherModel* model, const GamepadInfo* pads, int count) {
  if (!model || input::family_of(model) != input::Family::kSnes) return;
  LauncherSettings& st = model->settings;
  for (int p = 0; p < 2; ++p) {
    if (st.input_source[p] != 2 || st.gamepad_guid[p][0] || count <= 0 || !pads) continue;
    const int other = 1 - p;
    for (int i = 0; i < count; ++i) {
      if (!pads[i].guid[0]) continue;
      // Skips the pad the other player holds, so two players without a pad do not both end up with
      // the first one in the list.
      if (st.input_source[other] == 2 && std::strcmp(st.gamepad_guid[other], pads[i].guid) == 0) continue;
      launcher_set_player_input(model, p, 2, pads[i].instance_id, pads[i].name, pads[i].guid);
      // Must follow the assignment, because the profile is looked up by the guid in the player's
      // settings. The + 1 changes the index into a player number.
      launcher_snes_load_pad_profile(model, p + 1);
      break;
    }
  }
  for (int p = 0; p < 2; ++p) {
    if (st.input_source[p] != 2 || !st.gamepad_guid[p][0]) continue;
    char name[64];
    // A name stored in the profile, such as one set by renaming, takes precedence over the name
    // the device reports.
    if (config_read_pad_profile_value(st.gamepad_guid[p], "Name", name, sizeof name)) {
      input::copy_cut(model->gamepad_name[p], 64, name);
      continue;
    }
    for (int i = 0; pads && i < count; ++i)
      if (std::strcmp(pads[i].guid, st.gamepad_guid[p]) == 0) {
        input::copy_cut(model->gamepad_name[p], 64, pads[i].name);
        model->gamepad_instance[p] = pads[i].instance_id;
        break;
      }
  }
}

}  // namespace launcher
