// The pad binding store "input.ini": per game controller, the SDL
// game-controller source of each button of an emulated console pad, with the
// controller's display name and dead zone. One spec describes one console's
// pad; each spec owns one of four process-wide stores for the whole run.
#include <SDL2/SDL.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "input_config.h"
#include "input_io.h"

namespace launcher {

namespace {

// Keeps a copy of each spec's INI file in memory and writes it back after each change. Calls go
// through pad_store_open, which reads the file on first use or when the path differs and otherwise
// returns the copy; edits made to the file from outside show up only after pad_store_reload.
// Loading parses the text, repairs doubled sources and may write the file at once. Changing
// functions find or add the pad's entry, alter it and call write, which rebuilds the mapping and
// gamepads sections and carries other sections over. The forwarder macro at the end binds this
// interface to each console's spec.
constexpr int kStores = 4;
// Pads per store. When all slots are taken no older pad is evicted; find_or_add returns null and
// the new pad is not stored.
constexpr int kEntries = 16;
// Upper limit for a spec's actions, which zov uses in full. A spec with more is cut by actions_of.
constexpr int kActions = 24;
// Size with the terminator, so a source name holds up to 47 characters.
constexpr size_t kSource = 48;

// The index in this table is the action number used throughout, and the strings are the key names
// in the file. Reordering needs the same change in kZovSources; renaming a key makes existing
// files lose that binding.
const char* const kZovKeys[] = {"up",      "down",     "left",  "right",   "triangle", "circle",
                                "cross",   "square",   "l1",    "l2",      "r1",       "r2",
                                "l3",      "r3",       "start", "select",  "ls_up",    "ls_down",
                                "ls_left", "ls_right", "rs_up", "rs_down", "rs_left",  "rs_right"};
// Runs parallel to kZovKeys. SDL's vertical stick axes are negative upwards, so ls_up is "lefty-"
// and ls_down "lefty+".
const char* const kZovSources[] = {
    "dpup",         "dpdown",      "dpleft",        "dpright",      "y",         "b",          "a",       "x",
    "leftshoulder", "lefttrigger", "rightshoulder", "righttrigger", "leftstick", "rightstick", "start",   "back",
    "lefty-",       "lefty+",      "leftx-",        "leftx+",       "righty-",   "righty+",    "rightx-", "rightx+"};
const char* const kSnesKeys[] = {"up", "down", "left", "right", "select", "start", "a", "b", "x", "y", "l", "r"};
// Matched by place on the pad, not by letter: SNES A is the right-hand button, which SDL calls
// "b", and SNES B the lower one, SDL's "a". X and Y cross over in the same way.
const char* const kSnesSources[] = {"dpup", "dpdown", "dpleft", "dpright", "back",         "start",
                                    "b",    "a",      "y",      "x",       "leftshoulder", "rightshoulder"};
const char* const kN64Keys[] = {"a",         "b",          "z",        "start",      "dpad_up",    "dpad_down",
                                "dpad_left", "dpad_right", "l",        "r",          "c_up",       "c_down",
                                "c_left",    "c_right",    "stick_up", "stick_down", "stick_left", "stick_right"};
// The four C buttons sit on the right stick by default, and the N64 stick on the left one.
const char* const kN64Sources[] = {"a",       "b",       "lefttrigger+", "start",         "dpup",    "dpdown",
                                   "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                   "rightx-", "rightx+", "lefty-",       "lefty+",        "leftx-",  "leftx+"};
// Key prefixes looked for at load. A file with no line starting with one of them is written again,
// so that the stick keys appear in it. The null ends the list.
const char* const kZovMarkers[] = {"ls_", "rs_", nullptr};

// Used only when nothing is carried over from an existing file. The [controller] section is not
// among those rebuilt on each write, so afterwards the file's own values stay, and a change here
// does not reach existing files.
const char kZovHeader[] =
    "; Lumenrig input mapping. ZOV buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";
const char kSnesHeader[] =
    "; tarnwick input mapping. A SNES button is active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
    "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n";
const char kN64Header[] =
    "; corvel input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xe2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n";

}  // namespace

// Both tables need as many strings as the action count given after them. A store is found by the
// address of its spec, so a copy of a spec would claim a store of its own.
const PadBindingSpec kZovPadSpec = {kZovKeys, kZovSources, 24, 4, 0, 10, 9, kZovHeader, kZovMarkers};
const PadBindingSpec kSnesPadSpec = {kSnesKeys, kSnesSources, 12, 4, 0, 10, 0, kSnesHeader, nullptr};
const PadBindingSpec kN64PadSpec = {kN64Keys, kN64Sources, 18, 4, 4, 15, 0, kN64Header, nullptr};

// One remembered pad. An all-zero entry is a free slot, which is how forgetting works, and an
// empty source string means the action has none, written to the file as "none".
struct PadEntry {
  char guid[40];
  char name[64];
  // While this is set, pad_store_remember_pad does not replace a name that is already there.
  int32_t custom_name;
  int32_t deadzone;
  char sources[kActions][kSource];
  int32_t in_use;
};

// One spec's store; a null spec marks it as free.
struct PadBindingStore {
  const PadBindingSpec* spec;
  // The sources from the [mapping] section, used as the starting layout for pads added later.
  char defaults[kActions][kSource];
  PadEntry entries[kEntries];
  // Zero makes the next pad_store_open read the file even if the path is the same.
  int32_t loaded;
  // The path last loaded, which is also where write_store writes.
  char path[1024];
};

namespace {

PadBindingStore g_stores[kStores];

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
// Guards the fixed arrays: loops over actions use this instead of the spec's own count.
int actions_of(const PadBindingSpec* spec) { return spec->action_count < kActions ? spec->action_count : kActions; }

void set_source(char* slot, std::string_view text) { input::copy_cut(slot, kSource, text); }

void spec_defaults(const PadBindingSpec* spec, char sources[kActions][kSource]) {
  // The size is spelled out because an array parameter is a pointer, so sizeof sources would not
  // give the table's size. Clearing all of it leaves slots beyond the spec's actions empty.
  std::memset(sources, 0, sizeof(char) * kActions * kSource);
  for (int i = 0; i < actions_of(spec); ++i) set_source(sources[i], spec->default_sources[i]);
}

// The comparison is case-sensitive. GUIDs read from the file are lowercased, which agrees with the
// lowercase hex text SDL produces. An empty GUID matches nothing.
PadEntry* find_entry(PadBindingStore* s, std::string_view guid) {
  if (guid.empty()) return nullptr;
  for (PadEntry& e : s->entries)
    if (e.in_use && guid == e.guid) return &e;
  return nullptr;
}

// Returns the pad's entry, or sets up the first free slot for it; null when all slots are in use,
// which callers must check.
PadEntry* find_or_add(PadBindingStore* s, const char* guid) {
  if (guid && *guid)
    if (PadEntry* e = find_entry(s, guid)) return e;
  for (PadEntry& e : s->entries) {
    if (e.in_use) continue;
    std::memset(&e, 0, sizeof e);
    e.in_use = 1;
    e.deadzone = s->spec->default_deadzone;
    input::copy_cut(e.guid, sizeof e.guid, guid ? guid : "");
    spec_defaults(s->spec, e.sources);
    // Copied once, when the entry is made, so a later change to the defaults does not reach it. An
    // empty default does not unbind here: the spec's own source set just before stays.
    for (int i = 0; i < actions_of(s->spec); ++i)
      if (s->defaults[i][0]) set_source(e.sources[i], s->defaults[i]);
    return &e;
  }
  return nullptr;
}

// The binding rule: the first of comma-separated sources, lowercased;
// "none" and "disabled" unbind.
void apply_binding(const PadBindingSpec* spec, char sources[kActions][kSource], std::string_view key,
                   std::string_view value) {
  const std::string k = input::lowercase(key, 31);
  int action = -1;
  for (int i = 0; i < actions_of(spec); ++i)
    if (k == spec->action_keys[i]) action = i;
  // A key that is no action of this spec is ignored without error.
  if (action < 0) return;
  // For example "DpUp, lefty-" becomes "DpUp" at the comma and then "dpup"; "None" becomes "none"
  // and then empty. The length cut comes before the search for the comma.
  value = value.substr(0, 47);
  value = value.substr(0, value.find(','));
  std::string v = input::lowercase(input::trim_blanks(value));
  if (v == "none" || v == "disabled") v.clear();
  set_source(sources[action], v);
}

// Replaces all defaults and entries with what the text holds, so empty text leaves the spec's
// defaults and no pads.
void read_store(PadBindingStore* s, const std::string& text) {
  spec_defaults(s->spec, s->defaults);
  std::memset(s->entries, 0, sizeof s->entries);
  enum { kNone, kMapping, kPad, kGamepads } section = kNone;
  std::string pad_guid;
  for (const std::string& piece : input::split_pieces(text, 255)) {
    std::string_view line = input::trim_space(piece);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      std::string_view name = line.substr(1);
      // Without a closing bracket, find gives npos and the rest of the line is taken as the name.
      name = name.substr(0, name.find(']')).substr(0, 95);
      const std::string lower = input::lowercase(name);
      // Lines under an unknown section are skipped until the next header; write_store later
      // carries them over from the file.
      section = kNone;
      if (lower == "mapping") {
        section = kMapping;
      } else if (lower == "gamepads") {
        section = kGamepads;
      } else if (lower.size() > 8 && lower.compare(0, 8, "mapping.") == 0) {
        section = kPad;
        pad_guid = lower.substr(8);
        // The entry is made at the header, so a pad section without keys still counts as a stored
        // pad.
        find_or_add(s, pad_guid.c_str());
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = input::trim_blanks(line.substr(0, eq));
    const std::string_view value = input::skip_leading_blanks(line.substr(eq + 1));
    if (section == kMapping) {
      apply_binding(s->spec, s->defaults, key, value);
    } else if (section == kPad) {
      PadEntry* e = find_entry(s, pad_guid);
      if (!e) continue;  // the pad did not fit among the 16
      const std::string k = input::lowercase(key, 31);
      if (k == "deadzone")
        e->deadzone = clamp(input::parse_int(value), 0, 100);
      else if (k == "name_custom")
        e->custom_name = input::parse_int(value) != 0;
      else if (k == "name") {
        // Fills an empty name only, whereas a [gamepads] line below overwrites. The [gamepads]
        // name therefore wins whichever section comes first.
        if (!e->name[0]) input::copy_cut(e->name, sizeof e->name, value);
      } else
        apply_binding(s->spec, e->sources, key, value);
    } else if (section == kGamepads) {
      // 39 characters is what the guid field holds beside its terminator.
      const std::string guid = input::lowercase(key, 39);
      if (PadEntry* e = find_or_add(s, guid.c_str())) input::copy_cut(e->name, sizeof e->name, value);
    }
  }
}

// A source that took another action's default while that action still holds
// it returns to its own default (a pad layout saved by an older runner bound
// two directions to one source).
bool repair(const PadBindingSpec* spec, char sources[kActions][kSource]) {
  bool changed = false;
  // Only actions in this range are checked or compared with, so sources shared elsewhere stay as
  // they are.
  const int first = spec->repair_start, last = spec->repair_start + spec->repair_length;
  for (int i = first; i < last && i < actions_of(spec); ++i) {
    if (!sources[i][0] || std::strcmp(sources[i], spec->default_sources[i]) == 0) continue;
    for (int j = first; j < last && j < actions_of(spec); ++j) {
      // If up and down both hold "dpup" within the range, up still has its own default, so down
      // goes back to "dpdown". If the two are swapped, neither holds its own default and the swap
      // is kept.
      if (j == i || std::strcmp(sources[j], spec->default_sources[j]) != 0) continue;
      if (std::strcmp(sources[i], spec->default_sources[j]) != 0) continue;
      set_source(sources[i], spec->default_sources[i]);
      changed = true;
      break;
    }
  }
  return changed;
}

// True for the sections that write_store builds from memory. Their old text must go, or each write
// would add a second copy.
bool section_dropped(std::string_view line) {
  line = input::skip_leading_blanks(line);
  if (line.empty() || line[0] != '[') return false;
  std::string_view name = line.substr(1);
  name = name.substr(0, name.find(']'));
  const std::string lower = input::lowercase(name);
  return lower == "mapping" || lower == "gamepads" || lower.compare(0, 8, "mapping.") == 0;
}

// Rebuilds the whole file: first the lines carried over from the one on disk, then the sections
// made from the store.
void write_store(PadBindingStore* s) {
  const PadBindingSpec* spec = s->spec;
  int width = spec->key_column;
  if (width <= 0) {
    // 11 is the length of "name_custom", the longest fixed key, so the equals signs line up even
    // when the action names are shorter.
    width = 11;
    for (int i = 0; i < actions_of(spec); ++i) width = std::max<int>(width, int(std::strlen(spec->action_keys[i])));
  }
  std::string old;
  const input::ReadStatus status = input::read_input_file(s->path, &old);
  if (status == input::ReadStatus::kRefused) return;  // never rebuild a file we could not read
  std::vector<std::string> kept;
  // Starts as false so that comments and keys above the first section header are kept. Each header
  // then decides for the lines up to the next one.
  bool dropping = false;
  for (const std::string& line : input::split_lines(old)) {
    // Blank lines are not carried over.
    if (line.empty()) continue;
    const std::string_view lead = input::skip_leading_blanks(line);
    if (!lead.empty() && lead[0] == '[') dropping = section_dropped(line);
    if (!dropping) kept.push_back(line);
  }
  // The header text appears only in a file with nothing to keep; otherwise its comment lines are
  // among the kept ones already.
  std::string out = kept.empty() ? std::string(spec->header) : input::join_lines(kept);
  char line[1200];
  auto add = [&](const char* key, const char* value) {
    std::snprintf(line, sizeof line, "%-*s = %s\n", width, key, value);
    out += line;
  };
  bool named = false;
  // Avoids an empty [gamepads] section when no stored pad has a name.
  for (const PadEntry& e : s->entries) named = named || (e.in_use && e.name[0]);
  if (named) {
    out += "[gamepads]\n";
    for (const PadEntry& e : s->entries)
      if (e.in_use && e.name[0]) {
        std::snprintf(line, sizeof line, "%s = %s\n", e.guid, e.name);
        out += line;
      }
    out += "\n";
  }
  out += "[mapping]\n";
  // An empty source is spelled "none", which apply_binding turns back into empty on the next read.
  for (int i = 0; i < actions_of(spec); ++i) add(spec->action_keys[i], s->defaults[i][0] ? s->defaults[i] : "none");
  out += "\n";
  for (const PadEntry& e : s->entries) {
    if (!e.in_use) continue;
    std::snprintf(line, sizeof line, "[mapping.%s]\n", e.guid);
    out += line;
    add("deadzone", std::to_string(clamp(e.deadzone, 0, 100)).c_str());
    add("name_custom", e.custom_name ? "1" : "0");
    for (int i = 0; i < actions_of(spec); ++i) add(spec->action_keys[i], e.sources[i][0] ? e.sources[i] : "none");
    out += "\n";
  }
  input::write_input_file(s->path, out);
}

// The caller must make sure that the spec has a marker list, since the loop reads it without a
// null test.
bool has_marker(const PadBindingSpec* spec, const std::string& text) {
  for (const std::string& line : input::split_lines(text)) {
    const std::string_view lead = input::skip_leading_blanks(line);
    for (const char* const* m = spec->markers; *m; ++m)
      if (lead.substr(0, std::strlen(*m)) == *m) return true;
  }
  return false;
}

// Reads, repairs, then writes if needed. The order matters: repair works on the parsed sources,
// and write_store saves the repaired ones.
void load_store(PadBindingStore* s, const char* path) {
  input::copy_cut(s->path, sizeof s->path, path && *path ? path : "input.ini");
  std::string text;
  const input::ReadStatus status = input::read_input_file(s->path, &text);
  read_store(s, text);
  bool changed = repair(s->spec, s->defaults);
  for (PadEntry& e : s->entries)
    if (e.in_use) changed = repair(s->spec, e.sources) || changed;
  // A file that does not exist is created on first load, so there is something to edit.
  bool write = status == input::ReadStatus::kMissing || changed;
  if (status == input::ReadStatus::kOk && s->spec->markers && !has_marker(s->spec, text)) write = true;
  if (status != input::ReadStatus::kRefused && write) write_store(s);
  // Set even when the read was refused, so the next open with the same path returns this store
  // without another attempt.
  s->loaded = 1;
}

PadBindingStore* store_of(const PadBindingSpec* spec) {
  for (PadBindingStore& s : g_stores)
    if (s.spec == spec) return &s;
  return nullptr;
}

// Returns the spec's own store or takes the first free one. Stores become free only through
// pad_store_release_all, so null means that kStores other specs are in use.
PadBindingStore* claim(const PadBindingSpec* spec) {
  if (PadBindingStore* s = store_of(spec)) return s;
  for (PadBindingStore& s : g_stores)
    if (!s.spec) {
      std::memset(&s, 0, sizeof s);
      s.spec = spec;
      return &s;
    }
  std::fprintf(stderr, "[pad_binds] no free store for spec %p \xe2\x80\x94 raise VYQ_PAD_MAX_STORES\n",
               static_cast<const void*>(spec));
  return nullptr;
}

void write(PadBindingStore* s) { write_store(s); }

}  // namespace

// Null only for a null spec or when no store is free; a failed read still gives a usable store.
PadBindingStore* pad_store_open(const PadBindingSpec* spec, const char* path) {
  if (!spec) return nullptr;
  if (PadBindingStore* s = store_of(spec); s && s->loaded) {
    // Paths are compared as text, so another spelling of the same file is read again, as is a null
    // or empty path. A spec has one store, and opening a second path replaces the content of the
    // first.
    if (path && *path && s->path[0] && std::strcmp(path, s->path) == 0) return s;
    load_store(s, path);
    return s;
  }
  PadBindingStore* s = claim(spec);
  if (!s) return nullptr;
  load_store(s, path);
  return s;
}

PadBindingStore* pad_store_reload(const PadBindingSpec* spec, const char* path) {
  if (!spec) return nullptr;
  PadBindingStore* s = claim(spec);
  if (!s) return nullptr;
  // Without this, pad_store_open would return the copy in memory for an unchanged path.
  s->loaded = 0;
  return pad_store_open(spec, path && *path ? path : "input.ini");
}

// Records a pad as seen, without overriding the user's choices: a custom name stays, and "Gamepad"
// or an empty name does not replace a stored one. It adds the pad if it is new.
void pad_store_remember_pad(const PadBindingSpec* spec, const char* path, const char* guid, const char* name,
                            int deadzone) {
  PadBindingStore* s = pad_store_open(spec, path);
  if (!s || !guid || !*guid) return;
  PadEntry* e = find_or_add(s, guid);
  if (!e) return;
  const char* n = name ? name : "";
  if (e->custom_name) {
    if (!e->name[0]) input::copy_cut(e->name, sizeof e->name, n);
  } else if (*n && std::strcmp(n, "Gamepad") != 0) {
    input::copy_cut(e->name, sizeof e->name, n);
  }
  // A negative value leaves the entry's dead zone alone, which for a new pad is the spec's
  // default.
  if (deadzone >= 0) e->deadzone = deadzone > 100 ? 100 : deadzone;
  write(s);
}

// Stores what the caller gives, including the custom mark, so the caller must pass the present
// mark to keep it. A null or empty name leaves the old one.
void pad_store_save_pad(const PadBindingSpec* spec, const char* path, const char* guid, const char* name, int custom,
                        int deadzone) {
  PadBindingStore* s = pad_store_open(spec, path);
  if (!s || !guid || !*guid) return;
  PadEntry* e = find_or_add(s, guid);
  if (!e) return;
  if (name && *name) input::copy_cut(e->name, sizeof e->name, name);
  e->custom_name = custom != 0;
  // Here a negative value resets to the default, unlike in pad_store_remember_pad, where it means
  // no change.
  e->deadzone = deadzone < 0 ? clamp(spec->default_deadzone, 0, 100) : (deadzone > 100 ? 100 : deadzone);
  write(s);
}

void pad_store_rename_pad(const PadBindingSpec* spec, const char* path, const char* guid, const char* name) {
  PadBindingStore* s = pad_store_open(spec, path);
  if (!s || !guid || !*guid || !name || !*name) return;
  PadEntry* e = find_or_add(s, guid);
  if (!e) return;
  input::copy_cut(e->name, sizeof e->name, name);
  // Protects the name from later pad_store_remember_pad calls.
  e->custom_name = 1;
  write(s);
}

void pad_store_forget_pad(const PadBindingSpec* spec, const char* path, const char* guid) {
  PadBindingStore* s = pad_store_open(spec, path);
  if (!s || !guid) return;
  // Looks up without adding, so an unknown GUID causes no write.
  PadEntry* e = find_entry(s, guid);
  if (!e) return;
  // Zeroing frees the slot, and since the pad sections are written from entries in use, this pad's
  // lines vanish from the file.
  std::memset(e, 0, sizeof *e);
  write(s);
}

// Shows the first text that is not empty: the pad's source, the [mapping] default, then the spec's
// default. A null or unknown GUID starts at the second. Without a store the buffer is left
// untouched.
void pad_store_binding_text(const PadBindingSpec* spec, const char* path, const char* guid, int action, char* buffer,
                            size_t capacity) {
  PadBindingStore* s = pad_store_open(spec, path);
  if (!s) return;
  if (action < 0 || action >= actions_of(spec)) {
    input::copy_cut(buffer, capacity, "(unbound)");
    return;
  }
  const PadEntry* e = guid ? find_entry(s, guid) : nullptr;
  const char* text = "(unbound)";
  if (e && e->sources[action][0])
    text = e->sources[action];
  else if (s->defaults[action][0])
    text = s->defaults[action];
  else if (spec->default_sources[action][0])
    text = spec->default_sources[action];
  input::copy_cut(buffer, capacity, text);
}

// Kind 1 is a button and kind 2 an axis with a direction; any other kind leaves the source empty,
// which unbinds the action.
void pad_store_set_binding(const PadBindingSpec* spec, const char* path, const char* guid, int action, int kind,
                           int index, int direction) {
  PadBindingStore* s = pad_store_open(spec, path);
  if (!s || !guid || !*guid || action < 0 || action >= actions_of(spec)) return;
  PadEntry* e = find_or_add(s, guid);
  if (!e) return;
  char source[kSource] = "";
  if (kind == 1) {
    const char* n = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(index));
    input::copy_cut(source, sizeof source, n ? n : "");
  } else if (kind == 2) {
    const char* n = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(index));
    // Axis leftx with direction -1 gives "leftx-", and zero counts as positive. If SDL knows no
    // name for the index, "axis" stands in for it.
    std::snprintf(source, sizeof source, "%s%c", n && *n ? n : "axis", direction < 0 ? '-' : '+');
  }
  set_source(e->sources[action], source);
  write(s);
}

// Goes back to the spec's sources, not to those in [mapping]. Name, custom mark and dead zone
// stay.
void pad_store_reset_pad(const PadBindingSpec* spec, const char* path, const char* guid) {
  PadBindingStore* s = pad_store_open(spec, path);
  if (!s) return;
  PadEntry* e = find_or_add(s, guid);
  if (!e) return;
  spec_defaults(spec, e->sources);
  write(s);
}

int pad_store_pad_count(const PadBindingSpec* spec, const char* path) {
  PadBindingStore* s = pad_store_open(spec, path);
  if (!s) return 0;
  int n = 0;
  for (const PadEntry& e : s->entries) n += e.in_use != 0;
  return n;
}

// Finds the n-th pad in slot order, counting from 0, and returns 1, or 0 past the end, so callers
// can count up until it returns 0.
int pad_store_pad_at(const PadBindingSpec* spec, const char* path, int n, char* guid, size_t guid_capacity, char* name,
                     size_t name_capacity) {
  PadBindingStore* s = pad_store_open(spec, path);
  if (!s || n < 0) return 0;
  for (const PadEntry& e : s->entries) {
    // n goes down only at entries in use. With slots used, free, used and n = 1, the first lowers
    // n to 0, the free one is passed over and the third is returned.
    if (!e.in_use || n-- > 0) continue;
    input::copy_cut(guid, guid_capacity, e.guid);
    if (e.name[0] && std::strcmp(e.name, "Gamepad") != 0) {
      input::copy_cut(name, name_capacity, e.name);
    } else {
      const size_t len = std::strlen(e.guid);
      // Here a GUID shorter than 8 characters gives plain "Controller", while pad_fallback_name
      // would show it.
      const std::string fallback =
          len >= 8 ? "Controller \xe2\x80\xa6" + std::string(e.guid + len - 8) : std::string("Controller");
      input::copy_cut(name, name_capacity, fallback);
    }
    return 1;
  }
  return 0;
}

void pad_store_pad_name(const PadBindingSpec* spec, const char* path, const char* guid, char* buffer, size_t capacity) {
  // Cleared first, so an unknown pad or a store that cannot be opened gives an empty name.
  input::copy_cut(buffer, capacity, "");
  PadBindingStore* s = pad_store_open(spec, path);
  if (!s || !guid) return;
  if (const PadEntry* e = find_entry(s, guid)) input::copy_cut(buffer, capacity, e->name);
}

bool pad_store_has_custom_name(const PadBindingSpec* spec, const char* path, const char* guid) {
  PadBindingStore* s = pad_store_open(spec, path);
  if (!s || !guid) return false;
  const PadEntry* e = find_entry(s, guid);
  return e && e->custom_name;
}

// Gives the spec's default for a pad that is not stored, and 0 when there is no spec.
int pad_store_pad_deadzone(const PadBindingSpec* spec, const char* path, const char* guid) {
  PadBindingStore* s = pad_store_open(spec, path);
  const int fallback = spec ? spec->default_deadzone : 0;
  if (!s || !guid || !*guid) return fallback;
  const PadEntry* e = find_entry(s, guid);
  return e ? clamp(e->deadzone, 0, 100) : fallback;
}

// Empties all stores without writing, which loses nothing that went through write. Pointers from
// pad_store_open then refer to a blank store, so open again after this.
void pad_store_release_all() { std::memset(g_stores, 0, sizeof g_stores); }

// Swaps the file name in base for file_name: "/opt/app/launcher" with "input.ini" gives
// "/opt/app/input.ini". A null base, or one without a slash, gives just the file name.
void path_beside(const char* base, const char* file_name, char* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return;
  if (!file_name || !*file_name) {
    buffer[0] = '\0';
    return;
  }
  std::string out;
  if (base)
    if (const char* slash = std::strrchr(base, '/')) out.assign(base, size_t(slash - base) + 1);
  out += file_name;
  input::copy_cut(buffer, capacity, out);
}

// Per-console entry points.
#define PLOV_PAD_FORWARDERS(prefix, spec)                                                                             \
  void prefix##_pad_reload(const char* path) { pad_store_reload(&spec, path); }                                       \
  void prefix##_pad_binding_text(const char* path, const char* guid, int action, char* buffer, size_t capacity) {     \
    pad_store_binding_text(&spec, path, guid, action, buffer, capacity);                                              \
  }                                                                                                                   \
  void prefix##_pad_set_binding(const char* path, const char* guid, int action, int kind, int index, int direction) { \
    pad_store_set_binding(&spec, path, guid, action, kind, index, direction);                                         \
  }                                                                                                                   \
  void prefix##_pad_reset_pad(const char* path, const char* guid) { pad_store_reset_pad(&spec, path, guid); }         \
  void prefix##_pad_remember_pad(const char* path, const char* guid, const char* name, int deadzone) {                \
    pad_store_remember_pad(&spec, path, guid, name, deadzone);                                                        \
  }                                                                                                                   \
  void prefix##_pad_save_pad(const char* path, const char* guid, const char* name, int custom, int deadzone) {        \
    pad_store_save_pad(&spec, path, guid, name, custom, deadzone);                                                    \
  }                                                                                                                   \
  void prefix##_pad_rename_pad(const char* path, const char* guid, const char* name) {                                \
    pad_store_rename_pad(&spec, path, guid, name);                                                                    \
  }                                                                                                                   \
  void prefix##_pad_forget_pad(const char* path, const char* guid) { pad_store_forget_pad(&spec, path, guid); }       \
  int prefix##_pad_count(const char* path) { return pad_store_pad_count(&spec, path); }                               \
  int prefix##_pad_at(const char* path, int n, char* guid, size_t guid_capacity, char* name, size_t name_capacity) {  \
    return pad_store_pad_at(&spec, path, n, guid, guid_capacity, name, name_capacity);                                \
  }                                                                                                                   \
  void prefix##_pad_name(const char* path, const char* guid, char* buffer, size_t capacity) {                         \
    pad_store_pad_name(&spec, path, guid, buffer, capacity);                                                          \
  }                                                                                                                   \
  bool prefix##_pad_has_custom_name(const char* path, const char* guid) {                                             \
    return pad_store_has_custom_name(&spec, path, guid);                                                              \
  }                                                                                                                   \
  int prefix##_pad_deadzone(const char* path, const char* guid) { return pad_store_pad_deadzone(&spec, path, guid); }
// Each line defines one full set of functions; zov_pad_name, for instance, calls
// pad_store_pad_name with kZovPadSpec. A function added to the macro appears for all three
// consoles.
PLOV_PAD_FORWARDERS(zov, kZovPadSpec)
PLOV_PAD_FORWARDERS(snes, kSnesPadSpec)
PLOV_PAD_FORWARDERS(n64, kN64PadSpec)
#undef PLOV_PAD_FORWARDERS

void n64_pad_ini_path(const char* base, char* buffer, size_t capacity) {
  path_beside(base, "input.ini", buffer, capacity);
}

// Translates everyday button names to SDL's, ignoring case: "LB" and "l1" both give
// "leftshoulder". SDL's longer names are not accepted as input, so "leftshoulder" itself returns
// null. The result is a string literal and must not be freed.
const char* pad_button_alias(const char* name) {
  if (!name) return nullptr;
  const std::string n = input::lowercase(name, 23);
  static const struct {
    const char* from;
    const char* to;
  } kAliases[] = {{"dpadup", "dpup"},
                  {"dpaddown", "dpdown"},
                  {"dpadleft", "dpleft"},
                  {"dpadright", "dpright"},
                  {"a", "a"},
                  {"b", "b"},
                  {"x", "x"},
                  {"y", "y"},
                  {"back", "back"},
                  {"start", "start"},
                  {"guide", "guide"},
                  {"l1", "leftshoulder"},
                  {"lb", "leftshoulder"},
                  {"r1", "rightshoulder"},
                  {"rb", "rightshoulder"},
                  {"l2", "lefttrigger"},
                  {"r2", "righttrigger"},
                  {"l3", "leftstick"},
                  {"r3", "rightstick"}};
  for (const auto& a : kAliases)
    if (n == a.from) return a.to;
  return nullptr;
}

// Maps a position to an index in kSnesKeys. The directions stay as they are, 4 gives 6 ("a"), 10
// gives 5 ("start") and 11 gives 4 ("select"); outside 0 to 11 the result is -1. Reordering
// kSnesKeys means changing this table too.
int snes_action_at_position(int position) {
  static const int kActionAt[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
  return position >= 0 && position < 12 ? kActionAt[position] : -1;
}

}  // namespace launcher
