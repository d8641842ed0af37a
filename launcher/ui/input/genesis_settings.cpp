// The "input.p1" to "input.p4" sections of the Genesis runtime's
// "settings.ini": a keyboard code and a pad binding for each of twelve
// actions. The runtime's other settings in the file are kept line for line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "input_config.h"
#include "input_io.h"

namespace launcher {
namespace {

// One process-wide table holds a key code and a pad binding for each action of four players,
// loaded by the first access through a getter or setter. Loading sets the defaults and lays the
// file's sections over them. A change updates the table and then rewrites only that player's
// section, merging its lines into the text read afresh from the file. Players count from 0 in the
// calls and from 1 in the section names.
constexpr int kPlayers = 4;
constexpr int kActions = 12;

const char* const kActionNames[kActions] = {"Up", "Down",  "Left", "Right", "A", "B",
                                            "C",  "Start", "X",    "Y",     "Z", "Mode"};
// Player 1: arrows, Z X C, Return, A S D, Backspace; player 2: I K J L, N M
// Comma, Right Shift, U O P, Slash.
const int32_t kKeyDefaults[kPlayers][kActions] = {
    {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42}, {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56}, {}, {}};
const int32_t kPadButtons[kActions] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

// Kind 0 is unbound, 1 a button, 2 an axis. Direction is -1 or 1 for an axis and 0 otherwise.
struct PadBinding {
  int32_t kind, index, direction;
};

struct Table {
  int32_t keys[kPlayers][kActions];
  PadBinding pads[kPlayers][kActions];
  bool loaded;
};
Table g_table;

// A null or empty path means "settings.ini" in the working directory, for reading and writing
// alike.
const char* file_of(const char* path) { return path && *path ? path : "settings.ini"; }

// Players 3 and 4 have all-zero key rows and so start without keyboard keys, while all four
// players start with the same pad buttons.
void set_defaults_of(int p) {
  std::memcpy(g_table.keys[p], kKeyDefaults[p], sizeof kKeyDefaults[p]);
  for (int a = 0; a < kActions; ++a) g_table.pads[p][a] = {1, kPadButtons[a], 0};
}

// Demands a digit after an optional sign, so "" and "-" fail and leave the output untouched. Text
// after the first digit is let through, which the axis form needs: "axis:2:+" arrives here as
// "2:+".
bool parse_number(std::string_view s, int* out) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i == s.size() || s[i] < '0' || s[i] > '9') return false;
  *out = input::parse_int(s);
  return true;
}

// "[input.p3]" gives 2. The length test comes first because the characters at 8 and 9 are read
// directly. Any other section gives -1, and its lines are then skipped.
int section_player(std::string_view line) {
  if (line.size() < 10 || line.substr(0, 8) != "[input.p" || line[8] < '1' || line[8] > '4' || line[9] != ']')
    return -1;
  return line[8] - '1';
}

void read_table(const std::string& text) {
  int player = -1;
  for (const std::string& piece : input::split_pieces(text, 511)) {
    std::string_view line = input::skip_leading_blanks(piece);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
      line.remove_suffix(1);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      player = section_player(line);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || player < 0) continue;
    const std::string_view name = input::trim_blanks(line.substr(0, eq));
    const std::string_view value = input::trim_blanks(line.substr(eq + 1));
    const bool key = name.substr(0, 4) == "key.", pad = name.substr(0, 4) == "pad.";
    if (!key && !pad) continue;
    for (int a = 0; a < kActions; ++a) {
      if (name.substr(4) != kActionNames[a]) continue;
      if (key) {
        int code = 0;
        // A value that is no number unbinds the key; it does not bring back the default.
        g_table.keys[player][a] = parse_number(value, &code) ? code : 0;
        continue;
      }
      // Stays unbound unless the value is a readable button or axis.
      PadBinding b = {0, 0, 0};
      int n = 0;
      if (value.substr(0, 7) == "button:" && parse_number(value.substr(7), &n)) {
        b = {1, n, 0};
      } else if (value.substr(0, 5) == "axis:" && parse_number(value.substr(5), &n)) {
        // The character after the last colon is the direction: "axis:3:-" gives -1. Without a
        // direction, as in "axis:3", the axis counts as positive.
        const size_t colon = value.rfind(':');
        b = {2, n, colon + 1 < value.size() && value[colon + 1] == '-' ? -1 : 1};
      }
      g_table.pads[player][a] = b;
    }
  }
}

// Gives twelve key lines, then twelve pad lines. write_player() takes the name of each up to its
// first space, so the space before the equals sign must stay.
std::vector<std::string> player_lines(int p) {
  std::vector<std::string> lines;
  char line[96];
  for (int a = 0; a < kActions; ++a) {
    std::snprintf(line, sizeof line, "key.%s = %d", kActionNames[a], g_table.keys[p][a]);
    lines.push_back(line);
  }
  for (int a = 0; a < kActions; ++a) {
    const PadBinding& b = g_table.pads[p][a];
    if (b.kind == 1)
      std::snprintf(line, sizeof line, "pad.%s = button:%d", kActionNames[a], b.index);
    else if (b.kind == 2)
      std::snprintf(line, sizeof line, "pad.%s = axis:%d:%c", kActionNames[a], b.index, b.direction < 0 ? '-' : '+');
    else
      std::snprintf(line, sizeof line, "pad.%s = none", kActionNames[a]);
    lines.push_back(line);
  }
  return lines;
}

void write_player(const char* path, int p) {
  std::string text;
  if (input::read_input_file(path, &text) == input::ReadStatus::kRefused) return;
  std::vector<std::string> lines = input::split_pieces(text, 511);
  const std::string header = "[input.p" + std::to_string(p + 1) + "]";
  // The line count stands for "section not found".
  size_t begin = lines.size();
  for (size_t i = 0; i < lines.size() && begin == lines.size(); ++i)
    if (input::skip_leading_blanks(lines[i]).substr(0, header.size()) == header) begin = i;
  const std::vector<std::string> wanted = player_lines(p);
  if (begin == lines.size()) {
    // Puts an empty line between the existing text and the new section.
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.push_back(header);
    lines.insert(lines.end(), wanted.begin(), wanted.end());
  } else {
    size_t end = begin + 1;
    while (end < lines.size() && (lines[end].empty() || lines[end][0] != '[')) ++end;
    for (const std::string& line : wanted) {
      const std::string name = line.substr(0, line.find(' '));
      // Here end means "no such line yet"; the search stays inside the section because other
      // players' sections use the same names.
      size_t found = end;
      for (size_t i = begin + 1; i < end && found == end; ++i)
        if (input::is_key_line(lines[i], name, false)) found = i;
      if (found != end) {
        lines[found] = line;
        continue;
      }
      // A new line goes after the last non-blank line, so the blank lines before the next section
      // stay there. With the header at 5, entries at 6 and 7, a blank at 8 and the next section at
      // 9, it is inserted at 8.
      size_t at = begin + 1;
      for (size_t i = begin + 1; i < end; ++i)
        if (!input::skip_leading_blanks(lines[i]).empty()) at = i + 1;
      lines.insert(lines.begin() + static_cast<long>(at), line);
      // The insertion moved the next section down by one; without this step the section's last
      // line would drop out of the following searches.
      ++end;
    }
  }
  input::write_input_file(path, input::join_lines(lines));
}

void ensure_loaded(const char* path) {
  if (!g_table.loaded) genesis_settings_load(path);
}

bool in_range(int player, int action) { return player >= 0 && player < kPlayers && action >= 0 && action < kActions; }

}  // namespace

void genesis_settings_load(const char* path) {
  for (int p = 0; p < kPlayers; ++p) set_defaults_of(p);
  std::string text;
  if (input::read_input_file(file_of(path), &text) == input::ReadStatus::kOk) read_table(text);
  g_table.loaded = true;
}

int genesis_key_binding(const char* path, int player, int action) {
  ensure_loaded(path);
  return in_range(player, action) ? g_table.keys[player][action] : 0;
}

// Each output pointer may be null. A player or action out of range reports 0, 0, 0, the same as an
// unbound pad input.
void genesis_pad_binding(const char* path, int player, int action, int* kind, int* index, int* direction) {
  ensure_loaded(path);
  const PadBinding b = in_range(player, action) ? g_table.pads[player][action] : PadBinding{0, 0, 0};
  if (kind) *kind = b.kind;
  if (index) *index = b.index;
  if (direction) *direction = b.direction;
}

// The code is stored without a range check, and other actions with the same key keep it.
void genesis_set_key_binding(const char* path, int player, int action, int code) {
  ensure_loaded(path);
  if (!in_range(player, action)) return;
  g_table.keys[player][action] = code;
  write_player(file_of(path), player);
}

void genesis_set_pad_binding(const char* path, int player, int action, int kind, int index, int direction) {
  ensure_loaded(path);
  if (!in_range(player, action)) return;
  // An axis direction is reduced to its sign, with 0 counted as positive; for other kinds it is
  // dropped, so the table matches what the file can express.
  g_table.pads[player][action] = {kind, index, kind == 2 ? (direction < 0 ? -1 : 1) : 0};
  write_player(file_of(path), player);
}

// Restores both the keys and the pad bindings of this player; the others stay as they are.
void genesis_reset_player(const char* path, int player) {
  ensure_loaded(path);
  if (player < 0 || player >= kPlayers) return;
  set_defaults_of(player);
  write_player(file_of(path), player);
}

void genesis_settings_forget() { g_table = Table{}; }

}  // namespace launcher
