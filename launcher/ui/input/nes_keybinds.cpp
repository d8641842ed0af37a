// The NES runtime's "keybinds.ini": keyboard keys for up to four players, the
// Zapper light-gun options, the optional 3D camera keys and the runtime's own
// gamepad sections, which the launcher writes once and never reads.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "input_config.h"
#include "input_io.h"

namespace launcher {
namespace {

constexpr int kPlayers = 4;
constexpr int kActions = 8;
constexpr int kCamera = 12;

// The names are the keys in the file and the positions are the action numbers, so kDefaults must
// keep the same order.
const char* const kActionNames[kActions] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Order of the action lines in a new file.
const int kWriteOrder[kActions] = {4, 5, 7, 6, 0, 1, 2, 3};
const char* const kCameraNames[kCamera] = {"look_up",        "look_down",     "look_left", "look_right",
                                           "roll_left",      "roll_right",    "zoom_in",   "zoom_out",
                                           "sprite_smaller", "sprite_larger", "reset",     "toggle"};
// SDL scancodes in the order of kActionNames. Players 3 and 4 have empty lists, which means zeros,
// so they start unbound and a reset unbinds them.
const int32_t kDefaults[kPlayers][kActions] = {
    {82, 81, 80, 79, 29, 27, 40, 49}, {26, 22, 4, 7, 14, 15, 49, 229}, {}, {}};
// Keypad 8 2 4 6 7 9 + - 1 3 5 0.
const int32_t kCameraDefaults[kCamera] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};

// The keys of the four players, the camera keys and the Zapper options as last read or set.
// camera_seen records which camera lines the file held, so that the load can add the absent ones.
struct Table {
  int32_t keys[kPlayers][kActions];
  int32_t camera[kCamera];
  bool camera_seen[kCamera];
  bool mouse, crosshair;
  bool loaded;
};
Table g_table;

const char* file_of(const char* path) { return path && *path ? path : "keybinds.ini"; }

// The name written to the file. "None" stands for an unbound key and reads back as 0, because
// nes_parse_key_name finds no key of that name.
std::string key_name(int code) {
  const char* n = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code)) : nullptr;
  return n && *n ? n : "None";
}

void set_defaults() {
  std::memcpy(g_table.keys, kDefaults, sizeof kDefaults);
  std::memcpy(g_table.camera, kCameraDefaults, sizeof kCameraDefaults);
  std::memset(g_table.camera_seen, 0, sizeof g_table.camera_seen);
  g_table.mouse = g_table.crosshair = true;
}

// Lays the file's values over the defaults, which must already be in the table. Lines count only
// inside a known section; the gamepad sections match none, so their lines are passed over.
void read_table(const std::string& text) {
  enum { kNone, kPlayer, kZapper, kCam } section = kNone;
  int player = 0;
  for (const std::string& piece : input::split_pieces(text, 255)) {
    const std::string_view line = input::trim_space(piece);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      std::string_view name = line.substr(1);
      const size_t close = name.find(']');
      name = name.substr(0, close);
      // Reset before the name is examined, so the lines under an unknown or unclosed heading are
      // not taken as part of the section before it.
      section = kNone;
      if (close != std::string_view::npos) {
        // Accepts exactly "player1" to "player4", and the digit becomes an index from 0: "player3"
        // gives 2.
        if (name.size() == 7 && name.substr(0, 6) == "player" && name[6] >= '1' && name[6] <= '4') {
          section = kPlayer;
          player = name[6] - '1';
        } else if (name == "zapper") {
          section = kZapper;
        } else if (name == "camera") {
          section = kCam;
        }
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || section == kNone) continue;
    const std::string key = input::lowercase(input::trim_space(line.substr(0, eq)));
    const std::string value(input::trim_space(line.substr(eq + 1)));
    if (section == kPlayer) {
      // A name that is not a key gives 0, so the action ends up unbound and does not keep its
      // default.
      for (int a = 0; a < kActions; ++a)
        if (key == kActionNames[a]) g_table.keys[player][a] = nes_parse_key_name(value.c_str());
    } else if (section == kZapper) {
      const std::string v = input::lowercase(value, 15);
      // Any other word, "on" included, turns the option off; only an absent line keeps the default
      // of true.
      const bool on = v == "true" || v == "1" || v == "yes";
      if (key == "mouse") g_table.mouse = on;
      if (key == "crosshair") g_table.crosshair = on;
    } else {
      for (int c = 0; c < kCamera; ++c)
        if (key == kCameraNames[c]) {
          g_table.camera[c] = nes_parse_key_name(value.c_str());
          g_table.camera_seen[c] = true;
        }
    }
  }
}

// The text of a first file, made from the table, so set_defaults must have run. Players 3 and 4
// get no section because they start unbound.
std::string new_file() {
  std::string out =
      "# NES Controller Keybinds\n"
      "# Edit key names to customize. Use SDL key names.\n"
      "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
      "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
      "\n";
  for (int p = 0; p < 2; ++p) {
    out += "[player" + std::to_string(p + 1) + "]\n";
    for (int a : kWriteOrder) out += std::string(kActionNames[a]) + " = " + key_name(g_table.keys[p][a]) + "\n";
    out += "\n";
  }
  out += "[zapper]\n";
  out += "# Mouse as the Zapper light gun (default on for Zapper games):\n";
  out += "# left click = trigger, mouse position = aim.  Set false to disable.\n";
  out += std::string("mouse = ") + (g_table.mouse ? "true" : "false") + "\n";
  out += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
  out += std::string("crosshair = ") + (g_table.crosshair ? "true" : "false") + "\n\n";
  out += "[camera]\n";
  out += "# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
  for (int c = 0; c < kCamera; ++c) out += std::string(kCameraNames[c]) + " = " + key_name(g_table.camera[c]) + "\n";
  out += "\n";
  out +=
      "# Gamepad bindings (SDL game-controller button names).\n"
      "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
      "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
      "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
      "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
      "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
      "\n";
  for (int g = 1; g <= 2; ++g)
    out += "[gamepad" + std::to_string(g) +
           "]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
           "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
  return out;
}

// One table serves all callers and the path is used just for the first load; after that a
// different path still gets the values in memory.
void ensure_loaded(const char* path) {
  if (!g_table.loaded) nes_keybinds_load(path);
}

// Saves one player's eight keys value by value through ini_write_value. The names come from the
// table, so it must be updated before the call.
void write_player(const char* path, int player) {
  const std::string section = "player" + std::to_string(player + 1);
  for (int a = 0; a < kActions; ++a)
    ini_write_value(file_of(path), section.c_str(), kActionNames[a], key_name(g_table.keys[player][a]).c_str());
}

}  // namespace

// SDL's own names are tried first, without regard to case. The aliases then cover common spellings
// SDL does not use: "Left Shift" is found by SDL, "lshift" by the list as 225. Null, empty and
// unknown names give 0, which is unbound.
int nes_parse_key_name(const char* name) {
  if (!name) return 0;
  const std::string n(input::trim_space(name));
  if (n.empty()) return 0;
  const int code = SDL_GetScancodeFromName(n.c_str());
  if (code != SDL_SCANCODE_UNKNOWN) return code;
  const std::string l = input::lowercase(n, 31);
  static const struct {
    const char* name;
    int code;
  } kAliases[] = {{"enter", 40},     {"return", 40},  {"tab", 43},    {"space", 44},
                  {"lshift", 225},   {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228},
                  {"backslash", 49}, {"escape", 41},  {"esc", 41},    {"backspace", 42}};
  for (const auto& a : kAliases)
    if (l == a.name) return a.code;
  return 0;
}

void nes_keybinds_load(const char* path) {
  const char* file = file_of(path);
  set_defaults();
  // Set before the file is read, so a refused file leaves the defaults in use and is not opened
  // again by each getter.
  g_table.loaded = true;
  std::string text;
  // A refused file is left as it is, a missing one is created with the defaults, and only one that
  // was read goes on to be parsed.
  switch (input::read_input_file(file, &text)) {
    case input::ReadStatus::kRefused:
      return;
    case input::ReadStatus::kMissing:
      input::write_input_file(file, new_file());
      return;
    case input::ReadStatus::kOk:
      break;
  }
  read_table(text);
  // A file of an older launcher gets the camera keys it lacks.
  for (int c = 0; c < kCamera; ++c)
    if (!g_table.camera_seen[c]) ini_write_value(file, "camera", kCameraNames[c], key_name(g_table.camera[c]).c_str());
}

// An index out of range gives 0, the same as an unbound key. The launcher has eight players and
// this file four, so players 5 to 8 read as unbound.
int nes_keybinds_get(const char* path, int player, int action) {
  ensure_loaded(path);
  return player >= 0 && player < kPlayers && action >= 0 && action < kActions ? g_table.keys[player][action] : 0;
}

// Changes the table and then the one line for this action. A file with notes added by hand is not
// rebuilt from new_file.
void nes_keybinds_set(const char* path, int player, int action, int code) {
  ensure_loaded(path);
  if (player < 0 || player >= kPlayers || action < 0 || action >= kActions) return;
  g_table.keys[player][action] = code;
  ini_write_value(file_of(path), ("player" + std::to_string(player + 1)).c_str(), kActionNames[action],
                  key_name(code).c_str());
}

// For player 3 or 4 this unbinds the keys, as their defaults are zeros.
void nes_keybinds_reset_player(const char* path, int player) {
  ensure_loaded(path);
  if (player < 0 || player >= kPlayers) return;
  std::memcpy(g_table.keys[player], kDefaults[player], sizeof kDefaults[player]);
  write_player(path, player);
}

// Either pointer may be null when the caller wants just one of the options.
void nes_zapper_options(const char* path, bool* mouse, bool* crosshair) {
  ensure_loaded(path);
  if (mouse) *mouse = g_table.mouse;
  if (crosshair) *crosshair = g_table.crosshair;
}

void nes_set_zapper_options(const char* path, bool mouse, bool crosshair) {
  g_table.mouse = mouse;
  g_table.crosshair = crosshair;
  ini_write_value(file_of(path), "zapper", "mouse", mouse ? "true" : "false");
  ini_write_value(file_of(path), "zapper", "crosshair", crosshair ? "true" : "false");
}

int nes_camera_key(const char* path, int index) {
  ensure_loaded(path);
  return index >= 0 && index < kCamera ? g_table.camera[index] : 0;
}

// The index follows kCameraNames, so 10 is "reset" and 11 is "toggle". An index out of range
// changes nothing.
void nes_set_camera_key(const char* path, int index, int code) {
  ensure_loaded(path);
  if (index < 0 || index >= kCamera) return;
  g_table.camera[index] = code;
  ini_write_value(file_of(path), "camera", kCameraNames[index], key_name(code).c_str());
}

// Writes the twelve default names out in full, so the file lists each camera key afterwards, even
// those it had lacked.
void nes_reset_camera_keys(const char* path) {
  ensure_loaded(path);
  std::memcpy(g_table.camera, kCameraDefaults, sizeof kCameraDefaults);
  for (int c = 0; c < kCamera; ++c)
    ini_write_value(file_of(path), "camera", kCameraNames[c], key_name(g_table.camera[c]).c_str());
}

// Also clears the loaded flag, so the next getter reads the file again instead of returning zeros.
void nes_keybinds_forget() { g_table = Table{}; }

}  // namespace launcher
