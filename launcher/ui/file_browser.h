// Picker requests from the screens, and the single built-in file browser they
// fall back to when no desktop picker answers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_theme.h"

namespace launcher {

struct VorranLauncherCModHost;

enum PickerKind { kPickOpen = 0, kPickSave = 1, kPickFolder = 2 };

struct FilePickerRequest {
  int kind = kPickOpen;
  std::string title;
  std::vector<std::string> patterns;
  std::string description;
  std::string start_path;
  bool force_builtin = false;
  bool embedded = false;
  // Called once with the chosen path, or null when the user cancelled.
  std::function<void(const char*)> callback;
};

struct FileBrowserState {
  bool open = false;
  bool embedded = false;
  bool focus_request = false;
  bool overwrite_armed = false;
  int kind = kPickOpen;
  char title[96] = "Select file";
  char folder[1024] = "";
  char file[1024] = "";
  char status[256] = "";
  std::vector<std::string> patterns;
  std::string description;
  std::function<void(const char*)> callback;
};

extern FileBrowserState g_file_browser;
extern bool g_picker_desktop_failed;

FilePickerRequest picker_request_for_game(const LauncherModel* model, const char* title, const char* const* patterns,
                                          int count, const char* description, bool embedded);
void picker_open_file(LauncherModel* model, const char* title, std::vector<std::string> patterns,
                      const char* description, std::function<void(const char*)> callback);
void picker_open_folder(LauncherModel* model, const char* title, std::function<void(const char*)> callback);
void picker_submit(LauncherModel* model, FilePickerRequest& request);

void file_browser_open(const LauncherModel* model, FilePickerRequest& request);
void file_browser_draw(const LauncherTheme& theme, bool in_popup);
void file_browser_finish(const char* path);

// The built-in browser's filter: a leading "*" matches any name ending in the
// rest (so "*.tar.gz" passes double extensions), ASCII case-insensitively.
bool file_browser_accepts(const std::vector<std::string>& patterns, const std::string& file_name);

std::string path_to_file_uri(const std::string& path);
bool validate_folder(const char* text, std::string* uri, std::string* error);
const char* text_or_empty(const char* text);
// Copies a picked path into a field of `size` bytes. A cut path names another
// file, so a path that does not fit is refused, never cut: the field keeps
// what it held, the picker's error line goes to standard error, and the
// answer is false. A null path (a cancel) is refused silently.
bool picked_path_into(char* field, size_t size, const char* path);

// Appends to `names` the labels of the required resources of one
// "package/feature" item of a mod list, each label once; an item without "/"
// or a host without the resource slots adds nothing.
void mod_feature_resource_names(const VorranLauncherCModHost* host, std::vector<std::string>& names,
                                const std::string& item);

}  // namespace launcher
