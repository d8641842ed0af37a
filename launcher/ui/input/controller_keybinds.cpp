// The generic controller keybinds file "keybinds.ini": the keyboard keys of
// two players for a 16-button pad, shared with the console runtime that the
// launcher starts.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "input_config.h"
#include "input_io.h"

namespace launcher {
namespace {

// Two process-wide tables of sixteen SDL scancodes, one per player, hold the defaults before any
// load. Loading settles the file's path, then lays the file's values over the tables or, when
// there is no file, writes the tables out as a new one. Setters and the reset change memory only;
// a separate save writes both players. The button mask is worked out from the same tables and a
// keyboard snapshot, so a changed key counts at once, saved or not.
constexpr int kActions = 16;

const char* const kActionKeys[kActions] = {"a",  "b",    "x",    "y",     "l",  "r",  "start", "select",
                                           "up", "down", "left", "right", "l2", "r2", "l3",    "r3"};
const int32_t kDefaults[kActions] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};

const char kHeader[] =
    "# Controller Keybinds\n"
    "# Read by plov_launcher alone, for the launcher's own keyboard bindings;\n"
    "# the game's runtime does not read this file. Edit values to customize,\n"
    "# then restart the launcher to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. ZOV L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";
// The -1 leaves out the terminating NUL. A change to the header's length stops the build until
// this number is changed with it.
static_assert(sizeof kHeader - 1 == 766, "the header is part of the file format");

struct Tables {
  int32_t keys[2][kActions];
  char path[512];
  Tables() { reset(); }
  // An empty path makes current_path() fall back to "keybinds.ini" in the working directory.
  void reset() {
    for (auto& t : keys) std::memcpy(t, kDefaults, sizeof kDefaults);
    path[0] = '\0';
  }
};
Tables g_tables;

// Players count from 1 here. Only 2 selects the second table; any other number, 0 included, falls
// to the first.
int32_t* table_of(int player) { return g_tables.keys[player == 2 ? 1 : 0]; }

// Codes without an SDL name are written as "None" too, so the file never gets an empty value.
std::string key_name(int code) {
  if (code <= 0) return "None";
  const char* n = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
  return n && *n ? n : "None";
}

// Overlays the file on the tables as they stand: an action the file doesn't list keeps its current
// key, and the later of two lines for one action wins. Lines before the first player section are
// skipped.
void read_keybinds(const std::string& text) {
  int32_t* table = nullptr;
  for (const std::string& piece : input::split_pieces(text, 255)) {
    const std::string_view line = input::trim_space(piece);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      std::string_view name = line.substr(1);
      // Without a closing bracket find() gives npos and the rest of the line is the name, so
      // "[player1" still counts.
      name = name.substr(0, name.find(']'));
      // Section names must match exactly. An unknown section sets the table to null, which skips
      // its lines until the next player section.
      table = name == "player1" ? g_tables.keys[0] : name == "player2" ? g_tables.keys[1] : nullptr;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || !table) continue;
    const std::string key = input::lowercase(input::trim_space(line.substr(0, eq)));
    const std::string value(input::trim_space(line.substr(eq + 1)));
    for (int i = 0; i < kActions; ++i) {
      if (key != kActionKeys[i]) continue;
      // An empty value leaves 0, which unbinds the action. SDL's own key names are tried before
      // the aliases.
      int code = 0;
      if (!value.empty()) {
        code = SDL_GetScancodeFromName(value.c_str());
        if (code == SDL_SCANCODE_UNKNOWN) code = input::key_alias_scancode(value);
      }
      table[i] = code;
    }
  }
}

const char* current_path() { return g_tables.path[0] ? g_tables.path : "keybinds.ini"; }

bool write_keybinds() {
  std::string out = kHeader;
  char line[128];
  for (int p = 0; p < 2; ++p) {
    out += p == 0 ? "[player1]\n" : "[player2]\n";
    for (int i = 0; i < kActions; ++i) {
      // The name is padded to seven columns to line up the equals signs; player 1's default for
      // "a", code 27, gives "a       = X".
      std::snprintf(line, sizeof line, "%-7s = %s\n", kActionKeys[i], key_name(g_tables.keys[p][i]).c_str());
      out += line;
    }
    out += "\n";
  }
  if (!input::write_input_file(current_path(), out)) return false;
  std::printf("[Keybinds] Wrote %s\n", current_path());
  std::fflush(stdout);
  return true;
}

}  // namespace

// Only the directory of the given path is used: "cfg/config.ini" leads to "cfg/keybinds.ini", and
// a null path or one without a separator to plain "keybinds.ini".
void controller_keybinds_load(const char* path) {
  std::string remembered = "keybinds.ini";
  if (path) {
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    // Both separators can occur in one path, so the later one marks the end of the directory.
    if (back && (!slash || back > slash)) slash = back;
    if (slash) {
      std::string beside = std::string(path, size_t(slash - path) + 1) + "keybinds.ini";
      // A path that would not fit with its NUL is dropped whole for the plain name; cutting it
      // would point to some other file.
      if (beside.size() < sizeof g_tables.path) remembered = beside;
    }
  }
  input::copy_cut(g_tables.path, sizeof g_tables.path, remembered);
  std::string text;
  switch (input::read_input_file(g_tables.path, &text)) {
    case input::ReadStatus::kMissing:
      write_keybinds();
      return;
    case input::ReadStatus::kRefused:
      // The defaults stay in memory; the file that is there is left alone.
      return;
    case input::ReadStatus::kOk:
      break;
  }
  read_keybinds(text);
  std::printf("[Keybinds] Loaded %s\n", g_tables.path);
  std::fflush(stdout);
}

void controller_keybinds_save() { write_keybinds(); }

int controller_keybinds_get_key(int player, int action) {
  return action >= 0 && action < kActions ? table_of(player)[action] : 0;
}

// The scancode is stored unchecked, which is why the button mask tests the range before it uses a
// code as an index.
void controller_keybinds_set_key(int player, int action, int scancode) {
  if (action >= 0 && action < kActions) table_of(player)[action] = scancode;
}

void controller_keybinds_reset_player(int player) { std::memcpy(table_of(player), kDefaults, sizeof kDefaults); }

// Points to the live table, not a copy. Player 2's sixteen codes follow player 1's directly, so
// player 2's action 0 is at index 16.
const int32_t* controller_keybinds_table() { return g_tables.keys[0]; }
int controller_keybinds_action_count() { return kActions; }
const char* controller_keybinds_action_name(int action) {
  return action >= 0 && action < kActions ? kActionKeys[action] : "?";
}

// The state array is indexed by scancode and needs SDL_NUM_SCANCODES entries. With the defaults,
// holding player 1's "b" key (29) sets bit 11 and returns 0x800. The actions from l2 on have no
// bit.
uint32_t controller_keybinds_button_mask(const uint8_t* state, int player) {
  if (!state) return 0;
  // Bit order of the runtime's pad word: r l x a right left down up start
  // select y b.
  static const int kBitAction[12] = {5, 4, 2, 0, 11, 10, 9, 8, 6, 7, 3, 1};
  const int32_t* table = table_of(player);
  uint32_t mask = 0;
  for (int bit = 0; bit < 12; ++bit) {
    const int code = table[kBitAction[bit]];
    if (code > 0 && code < SDL_NUM_SCANCODES && state[code]) mask |= 1u << bit;
  }
  return mask;
}

void controller_keybinds_trim(char* text) {
  if (!text) return;
  // The trimmed view points into the same buffer, so it is copied out before the buffer is
  // overwritten. The result is never longer than the input and fits in place.
  const std::string t(input::trim_space(text));
  std::memcpy(text, t.c_str(), t.size() + 1);
}

void controller_keybinds_forget() { g_tables.reset(); }

}  // namespace launcher
