// The N64 runner's "input.cfg": keyboard bindings and one gamepad layout
// shared by all pads, two slots per input, one "<dev>.<input>.<idx>=<field>"
// line per bound slot.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "input_config.h"
#include "input_io.h"

namespace launcher {
namespace {

constexpr int kInputs = 18;

// The position in this list is the action number used by the page, the defaults and the table, and
// the text is what the file stores. Reordering it would move existing bindings to other inputs.
const char* const kInputNames[kInputs] = {
    "A", "B",    "Z",      "START",  "DPAD_UP", "DPAD_DOWN", "DPAD_LEFT",  "DPAD_RIGHT", "L",
    "R", "C_UP", "C_DOWN", "C_LEFT", "C_RIGHT", "STICK_UP",  "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};
const char* const kDevices[2] = {"kb", "pad"};
// Field words of kinds 1..7.
const char* const kKindWords[8] = {nullptr, "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

// The kind is an index into kKindWords and says how to read the value: a scancode for a key,
// otherwise a button or axis number. Kind 0 is unbound.
struct Slot {
  int32_t kind;
  int32_t value;
};
constexpr Slot kNone = {0, -1};

// kb: X Z, Left-Shift/Space, Return/Keypad-Enter, the arrows, Q E, I K J L,
// W S A D. pad: the SDL game-controller layout.
const Slot kDefaults[2][kInputs][2] = {
    {{{1, 27}, kNone},
     {{1, 29}, kNone},
     {{1, 225}, {1, 44}},
     {{1, 40}, {1, 88}},
     {{1, 82}, kNone},
     {{1, 81}, kNone},
     {{1, 80}, kNone},
     {{1, 79}, kNone},
     {{1, 20}, kNone},
     {{1, 8}, kNone},
     {{1, 12}, kNone},
     {{1, 14}, kNone},
     {{1, 13}, kNone},
     {{1, 15}, kNone},
     {{1, 26}, kNone},
     {{1, 22}, kNone},
     {{1, 4}, kNone},
     {{1, 7}, kNone}},
    {{{2, 0}, kNone},
     {{2, 1}, kNone},
     {{3, 4}, {3, 5}},
     {{2, 6}, kNone},
     {{2, 11}, kNone},
     {{2, 12}, kNone},
     {{2, 13}, kNone},
     {{2, 14}, kNone},
     {{2, 9}, kNone},
     {{2, 10}, kNone},
     {{4, 3}, kNone},
     {{3, 3}, kNone},
     {{4, 2}, kNone},
     {{3, 2}, kNone},
     {{4, 1}, kNone},
     {{3, 1}, kNone},
     {{4, 0}, kNone},
     {{3, 0}, kNone}},
};

// Indexed by device (0 keyboard, 1 pad), input and slot. It is the one copy in memory; changes are
// made here first and then the whole file is written from it.
struct Table {
  Slot slots[2][kInputs][2];
  bool loaded;
};
Table g_table;

const char* file_of(const char* path) { return path && *path ? path : "input.cfg"; }

// Unlike parse_int, the whole text must be a number: "12a", a lone sign and empty text are
// rejected, and out is then left unchanged.
bool parse_decimal(std::string_view s, int* out) {
  if (s.empty()) return false;
  size_t i = 0;
  if (s[0] == '-' || s[0] == '+') i = 1;
  if (i == s.size()) return false;
  for (size_t j = i; j < s.size(); ++j)
    if (s[j] < '0' || s[j] > '9') return false;
  *out = input::parse_int(s);
  return true;
}

// Starts from the defaults and lets each valid line replace one slot, so an absent line or an
// unreadable file leaves the defaults standing. "pad.C_UP.0=axis-:3" splits into device 1, input
// 10, slot 0, kind 4 and value 3. Nothing is trimmed, so a line with blanks around "=" is skipped.
void read_table(const char* path) {
  std::memcpy(g_table.slots, kDefaults, sizeof kDefaults);
  std::string text;
  if (input::read_input_file(path, &text) != input::ReadStatus::kOk) return;
  for (const std::string& line : input::split_pieces(text, 255)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view name = std::string_view(line).substr(0, eq);
    const std::string_view field = std::string_view(line).substr(eq + 1);
    const size_t first = name.find('.'), last = name.rfind('.');
    // A name needs two dots; when the first and the last are the same one, a part is missing.
    if (first == std::string_view::npos || first == last) continue;
    const std::string_view dev = name.substr(0, first);
    const std::string_view input_name = name.substr(first + 1, last - first - 1);
    int device = dev == "kb" ? 0 : dev == "pad" ? 1 : -1;
    int which = -1;
    for (int i = 0; i < kInputs; ++i)
      if (input_name == kInputNames[i]) which = i;
    int slot = -1;
    if (device < 0 || which < 0 || !parse_decimal(name.substr(last + 1), &slot) || slot < 0 || slot > 1) continue;
    Slot value = kNone;
    // The word "none" unbinds the slot, whereas an unknown kind word or a bad number skips the
    // line and keeps what the slot had.
    if (field != "none") {
      const size_t colon = field.find(':');
      if (colon == std::string_view::npos) continue;
      int kind = 0;
      for (int k = 1; k < 8; ++k)
        if (field.substr(0, colon) == kKindWords[k]) kind = k;
      int number = 0;
      if (kind == 0 || !parse_decimal(field.substr(colon + 1), &number)) continue;
      value = {kind, number};
    }
    g_table.slots[device][which][slot] = value;
    // Binding slot 0 also drops the default of slot 1: a file with just "kb.START.0=key:40" loses
    // the second default key, 88. A slot 1 line therefore counts only when it follows the slot 0
    // line, which is the order write_table uses.
    if (slot == 0) g_table.slots[device][which][1] = kNone;
  }
}

// Builds the file from the table alone, so comments and lines added by hand do not survive a
// change.
void write_table(const char* path) {
  std::string out =
      "# Quillmere input bindings - managed by the launcher's\n"
      "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
      "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
      "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
  char line[96];
  for (int d = 0; d < 2; ++d)
    for (int i = 0; i < kInputs; ++i)
      for (int s = 0; s < 2; ++s) {
        const Slot& slot = g_table.slots[d][i][s];
        // An unbound slot gets a "none" line only where its default is bound:
        // reading starts from the defaults, so without it the unbinding would
        // come back as the default after the next start.
        if (slot.kind == 0 && kDefaults[d][i][s].kind == 0) continue;
        // A kind outside 1 to 7 has no word in kKindWords and is saved as "none".
        if (slot.kind >= 1 && slot.kind <= 7)
          std::snprintf(line, sizeof line, "%s.%s.%d=%s:%d\n", kDevices[d], kInputNames[i], s, kKindWords[slot.kind],
                        slot.value);
        else
          std::snprintf(line, sizeof line, "%s.%s.%d=none\n", kDevices[d], kInputNames[i], s);
        out += line;
      }
  input::write_input_file(path, out);
}

// The path matters only for the first load. Later calls use the table already in memory, whatever
// path they pass, until it is reloaded or forgotten.
void ensure_loaded(const char* path) {
  if (!g_table.loaded) n64_input_reload(path);
}

}  // namespace

void n64_input_reload(const char* path) {
  read_table(file_of(path));
  // Set even when the file could not be read, so the defaults serve from then on and the file is
  // not tried again at each call.
  g_table.loaded = true;
}

// An index out of range reads as unbound, kind 0 and value -1. Either output pointer may be null.
void n64_input_get(const char* path, int device, int input, int slot, int* kind, int* value) {
  ensure_loaded(path);
  Slot s = kNone;
  if (device >= 0 && device <= 1 && slot >= 0 && slot <= 1 && input >= 0 && input < kInputs)
    s = g_table.slots[device][input][slot];
  if (kind) *kind = s.kind;
  if (value) *value = s.value;
}

// Loading first matters: the write saves the complete table, so changing an unloaded one would
// replace the user's other bindings. Kind and value are stored as given.
void n64_input_set(const char* path, int device, int input, int slot, int kind, int value) {
  ensure_loaded(path);
  if (device < 0 || device > 1 || slot < 0 || slot > 1 || input < 0 || input >= kInputs) return;
  g_table.slots[device][input][slot] = {kind, value};
  write_table(file_of(path));
}

// Restores both slots of the 18 inputs for one device and leaves the other device's bindings
// alone.
void n64_input_reset_device(const char* path, int device) {
  ensure_loaded(path);
  if (device < 0 || device > 1) return;
  std::memcpy(g_table.slots[device], kDefaults[device], sizeof kDefaults[device]);
  write_table(file_of(path));
}

// Kinds 2 to 4 use the standard controller numbering and get readable names, while 5 to 7 are raw
// joystick numbers and are shown as such. Kind 4 with value 3 gives "R-Stick Up".
void n64_binding_text(int kind, int value, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  static const char* const kButtons[15] = {"A",  "B",  "X",  "Y",        "Back",       "Guide",      "Start",      "L3",
                                           "R3", "LB", "RB", "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
  static const char* const kPlus[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
  // The triggers move one way only, so axes 4 and 5 have the same name for both signs.
  static const char* const kMinus[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
  const bool in6 = value >= 0 && value < 6;
  switch (kind) {
    case 1: {
      const char* n =
          value > 0 && value < SDL_NUM_SCANCODES ? SDL_GetScancodeName(static_cast<SDL_Scancode>(value)) : nullptr;
      // A scancode SDL has no name for still shows its number, so the user can tell that something
      // is bound.
      if (n && *n)
        std::snprintf(buffer, size, "%s", n);
      else
        std::snprintf(buffer, size, "Key %d", value);
      return;
    }
    case 2:
      std::snprintf(buffer, size, "%s", value >= 0 && value < 15 ? kButtons[value] : "Button");
      return;
    case 3:
      std::snprintf(buffer, size, "%s", in6 ? kPlus[value] : "Axis+");
      return;
    case 4:
      std::snprintf(buffer, size, "%s", in6 ? kMinus[value] : "Axis-");
      return;
    case 5:
      std::snprintf(buffer, size, "Btn %d", value);
      return;
    case 6:
      std::snprintf(buffer, size, "Axis %d+", value);
      return;
    case 7:
      std::snprintf(buffer, size, "Axis %d-", value);
      return;
    default:
      std::snprintf(buffer, size, "%s", "\xe2\x80\x94");
  }
}

// Clears the loaded flag as well, so the next get or set reads the file again.
void n64_input_forget() { g_table = Table{}; }

}  // namespace launcher
