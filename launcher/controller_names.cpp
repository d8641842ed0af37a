/*
 * Remembers gamepad names by id in one shared record, g_names, and uses them to label Player 1's
 * gamepad. Loading replaces the map and settles the file path, so it has to precede listing and
 * saving. Listing merges the given gamepads into the map and carries out a pending automatic
 * Player 1 choice. Saving may first bind the gamepad used last, then lists again and writes the
 * map out.
 */
#include "controller_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "atomic_file.h"
#include "file_utils.h"

namespace launcher {
namespace {

constexpr const char* kHeader = "quorvin-controller-names 1";

struct ControllerNames {
  std::map<std::string, std::string> names;
  std::string path;
  int last_device = -1;
  // Loading sets both flags alike. Listing and saving themselves drop only pending_auto once
  // Player 1 has a source; clear_player1_auto_source drops both.
  bool result_auto = false;
  bool pending_auto = false;
  char label[128];
};
ControllerNames g_names;

bool hex_id(const char* text, size_t length) {
  if (!text || length != 32) return false;
  for (size_t i = 0; i < 32; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Reads a regular file of at most 32 KiB without blocking on a FIFO.
bool read_names_file(const std::string& path, std::string& text) {
  return read_regular_file(path, kControllerNamesMaxBytes, &text) == ReadStatus::kOk;
}

const GamepadInfo* find_instance(const GamepadInfo* pads, int count, int id) {
  for (int i = 0; i < count; ++i)
    if (pads[i].instance_id == id) return &pads[i];
  return nullptr;
}

}  // namespace

const char* controller_display_name(const char* id, const char* name) {
  const char* shown = !name || !*name || std::strcmp(name, "Gamepad") == 0 ? "Controller" : name;
  // The last four digits tell like-named controllers apart: an id ending in 0a1f with the name
  // "Gamepad" gives "Controller (..0a1f)". The text takes at most 48 + 4 + 4 + 1 = 57 bytes, so it
  // fits the label.
  const char* tail = id && hex_id(id, std::strlen(id)) ? id + 28 : "????";
  std::snprintf(g_names.label, sizeof g_names.label, "%.48s (..%.4s)", shown, tail);
  return g_names.label;
}

void load_controller_names(const char* catalog_path, bool player1_auto) {
  g_names.names.clear();
  g_names.result_auto = g_names.pending_auto = player1_auto;
  g_names.last_device = -1;
  const char* override_path = std::getenv("PLOV_LAUNCHER_CONTROLLER_NAMES");
  g_names.path = override_path ? override_path : folder_of(catalog_path ? catalog_path : "") + "controller-names.txt";
  std::string text;
  if (!read_names_file(g_names.path, text)) return;
  size_t at = 0;
  auto next_line = [&](std::string* line) {
    if (at >= text.size()) return false;
    const size_t end = text.find('\n', at);
    *line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    return true;
  };
  std::string line;
  if (!next_line(&line) || line != kHeader) return;
  while (g_names.names.size() < kControllerNamesMaxEntries && next_line(&line)) {
    // The shortest entry is 32 id digits, a space and one name byte, 34 in all; 160 leaves 127
    // bytes for the name. The length test comes first so that line[32] exists.
    if (line.size() < 34 || line.size() > 160 || line[32] != ' ') continue;
    const std::string name = line.substr(33);
    // The explicit length 3 keeps the zero byte in the set; a plain literal would end before it.
    if (!hex_id(line.data(), 32) || name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) continue;
    g_names.names[line.substr(0, 32)] = name;
  }
}

void list_named_gamepads(LauncherModel* model, const GamepadInfo* pads, int count) {
  for (int i = 0; pads && i < count; ++i) {
    if (!hex_id(pads[i].guid, std::strlen(pads[i].guid)) || !pads[i].name[0]) continue;
    const auto it = g_names.names.find(pads[i].guid);
    // A full map still updates the names of ids it holds; only further ids are dropped.
    if (it != g_names.names.end())
      it->second = pads[i].name;
    else if (g_names.names.size() < kControllerNamesMaxEntries)
      g_names.names[pads[i].guid] = pads[i].name;
  }
  if (!model) return;
  LauncherSettings& s = model->settings;
  // A source already set ends the wait; with no gamepad listed, the choice stays pending for a
  // later call.
  if (g_names.pending_auto) {
    if (s.input_source[0] != 0) {
      g_names.pending_auto = false;
    } else if (pads && count > 0) {
      launcher_set_player_input(model, 0, 2, pads[0].instance_id, pads[0].name, pads[0].guid);
      g_names.pending_auto = false;
    }
  }
  if (s.input_source[0] == 2) {
    for (int i = 0; pads && i < count; ++i)
      if (std::strcmp(pads[i].guid, s.gamepad_guid[0]) == 0) {
        model->gamepad_instance[0] = pads[i].instance_id;
        s.gamepad_instance_plus_one[0] = pads[i].instance_id + 1;
        break;
      }
    const auto it = g_names.names.find(s.gamepad_guid[0]);
    const char* label =
        controller_display_name(s.gamepad_guid[0], it != g_names.names.end() ? it->second.c_str() : "Controller");
    // The next controller_display_name call overwrites the shared label buffer, so the model gets
    // its own copy.
    copy_text_bounded(model->player1_label, sizeof model->player1_label, label);
  }
}

void track_last_input_device(const SDL_Event& e) {
  if (e.type == SDL_KEYDOWN || e.type == SDL_MOUSEBUTTONDOWN)
    g_names.last_device = -1;
  else if (e.type == SDL_CONTROLLERBUTTONDOWN)
    g_names.last_device = e.cbutton.which;
}

void save_controller_names(LauncherModel* model, const GamepadInfo* pads, int count) {
  // On these two exits the gamepad whose button was pressed last becomes Player 1's, replacing an
  // earlier choice. After a keyboard or mouse press last_device is -1, so no gamepad matches and
  // the choice stays.
  if (model && (model->exit_request == 1 || model->exit_request == 3) && pads) {
    if (const GamepadInfo* last = find_instance(pads, count, g_names.last_device)) {
      launcher_set_player_input(model, 0, 2, last->instance_id, last->name, last->guid);
      g_names.pending_auto = false;
    }
  }
  // Runs after the binding so that the label follows the new gamepad.
  list_named_gamepads(model, pads, count);
  if (g_names.path.empty()) return;
  std::string text = std::string(kHeader) + "\n";
  for (const auto& [id, name] : g_names.names) text += id + " " + name + "\n";
  // A unique temporary name beside the file (O_EXCL), so a leftover from an
  // earlier run never blocks this save; a FIFO or device is written through.
  write_kept_file(g_names.path, text);
}

void clear_player1_auto_source() { g_names.result_auto = g_names.pending_auto = false; }
bool player1_source_is_auto() { return g_names.result_auto; }

const std::map<std::string, std::string>& controller_names() { return g_names.names; }
const std::string& controller_names_path() { return g_names.path; }
int last_input_device() { return g_names.last_device; }

}  // namespace launcher
