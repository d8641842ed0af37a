// The sixteen "keyboard.<action>.<slot>" lines of the Game Boy runtime's
// "runtime_prefs.ini": the single player's primary and secondary keys. The
// runtime's other preferences in the file are kept line for line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "input_config.h"
#include "input_io.h"

namespace launcher {
namespace {

// One process-wide table holds two key slots for each of eight actions, and the first access
// through a getter or setter loads it. Loading starts from the defaults, lays the file over them
// and then removes duplicate keys, all without writing. Each accepted change goes to the table
// first and then to the file. The path does not select a table: once loaded, the same table serves
// every path until the next load or forget.
constexpr int kActions = 8;

const char* const kActionNames[kActions] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Arrows / W S A D, Z X / J K, Return, Backspace / Right Shift.
const int32_t kDefaults[kActions][2] = {{82, 26}, {81, 22}, {80, 4}, {79, 7}, {29, 13}, {27, 14}, {40, 0}, {42, 229}};

// Static storage starts it zeroed, with loaded false; forgetting returns it to that state, so the
// next access reads the file again.
struct Table {
  int32_t keys[kActions][2];
  bool loaded;
};
Table g_table;

std::string line_name(int action, int slot) {
  return "keyboard." + std::string(kActionNames[action]) + "." + std::to_string(slot);
}

// "keyboard.up.0 = key:82" puts 82 in the first slot of "up". A value that is neither "key:" nor
// "none" leaves the slot as it was, which after a load's first step is the default.
void read_table(const std::string& text) {
  for (const std::string& piece : input::split_pieces(text, 255)) {
    const std::string_view line = input::skip_leading_blanks(piece);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = input::trim_space(line.substr(0, eq));
    const std::string_view value = input::trim_space(line.substr(eq + 1));
    for (int a = 0; a < kActions; ++a)
      for (int s = 0; s < 2; ++s) {
        if (name != line_name(a, s)) continue;
        if (value.substr(0, 4) == "key:") {
          const int code = input::parse_int(value.substr(4));
          // A code out of the scancode range cannot be a key of this table.
          if (code >= 0 && code < 512) g_table.keys[a][s] = code;
        } else if (value == "none") {
          g_table.keys[a][s] = 0;
        }
      }
  }
}

// Every key in one slot only: a slot where the key is not its own default
// wins, then slot 0 before slot 1, then the lower action.
void make_unique() {
  for (int a = 0; a < kActions; ++a)
    for (int s = 0; s < 2; ++s) {
      const int k = g_table.keys[a][s];
      // 0 means unbound and may stand in many slots.
      if (k == 0) continue;
      int keep_a = -1, keep_s = -1;
      // Pass 0 accepts only slots where the key is not the default, pass 1 those where it is. The
      // slot being looked at holds the key itself, so one of the passes finds a keeper.
      for (int pass = 0; pass < 2 && keep_a < 0; ++pass)
        for (int ss = 0; ss < 2 && keep_a < 0; ++ss)
          for (int aa = 0; aa < kActions && keep_a < 0; ++aa)
            if (g_table.keys[aa][ss] == k && (kDefaults[aa][ss] == k) == (pass == 1)) {
              keep_a = aa;
              keep_s = ss;
            }
      for (int aa = 0; aa < kActions; ++aa)
        for (int ss = 0; ss < 2; ++ss)
          if ((aa != keep_a || ss != keep_s) && g_table.keys[aa][ss] == k) g_table.keys[aa][ss] = 0;
    }
}

// A missing file counts as empty text and is created; a refused one is left alone, and the change
// then lives in memory only.
void write_table(const char* path) {
  if (!path || !*path) return;
  std::string text;
  if (input::read_input_file(path, &text) == input::ReadStatus::kRefused) return;
  std::vector<std::string> lines = input::split_lines(text);
  for (int a = 0; a < kActions; ++a)
    for (int s = 0; s < 2; ++s) {
      const std::string name = line_name(a, s);
      const int code = g_table.keys[a][s];
      // Code 82 for "up" slot 0 becomes "keyboard.up.0=key:82", code 0 "keyboard.up.0=none".
      const std::string line = code ? name + "=key:" + std::to_string(code) : name + "=none";
      bool replaced = false;
      for (std::string& l : lines)
        if (input::is_key_line(l, name, false)) {
          l = line;
          replaced = true;
          break;
        }
      // Names the file lacks go to its end; those it has are replaced where they stand.
      if (!replaced) lines.push_back(line);
    }
  input::write_input_file(path, input::join_lines(lines));
}

void ensure_loaded(const char* path) {
  if (!g_table.loaded) gb_prefs_load(path);
}

}  // namespace

void gb_prefs_load(const char* path) {
  std::memcpy(g_table.keys, kDefaults, sizeof kDefaults);
  std::string text;
  if (path && *path && input::read_input_file(path, &text) == input::ReadStatus::kOk) read_table(text);
  make_unique();
  // Set even when there was no path or no readable file, so the defaults stand and later accesses
  // don't try the file again.
  g_table.loaded = true;
}

int gb_prefs_key(const char* path, int action, int slot) {
  ensure_loaded(path);
  return action >= 0 && action < kActions && slot >= 0 && slot < 2 ? g_table.keys[action][slot] : 0;
}

int gb_prefs_primary_key(const char* path, int action) { return gb_prefs_key(path, action, 0); }

void gb_prefs_set_key(const char* path, int action, int slot, int code) {
  ensure_loaded(path);
  // The unsigned cast turns negative codes into huge values, so one comparison rejects both ends
  // of the range.
  if (action < 0 || action >= kActions || slot < 0 || slot > 1 || static_cast<unsigned>(code) >= 512) return;
  // The key is taken from whichever slot holds it before it is stored, which keeps it in one slot
  // only. This has to come first, or it would clear the new binding too.
  if (code != 0)
    for (auto& k : g_table.keys)
      for (int32_t& v : k)
        if (v == code) v = 0;
  g_table.keys[action][slot] = code;
  write_table(path);
}

void gb_prefs_set_primary_key(const char* path, int action, int code) { gb_prefs_set_key(path, action, 0, code); }

void gb_prefs_reset(const char* path) {
  ensure_loaded(path);
  std::memcpy(g_table.keys, kDefaults, sizeof kDefaults);
  write_table(path);
}

void gb_prefs_forget() { g_table = Table{}; }

}  // namespace launcher
