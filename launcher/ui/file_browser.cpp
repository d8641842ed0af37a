/*
 * Lets the user pick a file, a folder or a save target, and turns picked folders into URIs. A
 * request goes first to the desktop's picker; when that is switched off, unavailable or fails, the
 * request moves into one shared browser state that is drawn frame by frame until it is accepted or
 * cancelled. Both routes answer through the request's callback, with a path or with null for a
 * cancel. The desktop route answers before the submit returns, the built-in one from within a
 * later draw call, so what a callback captures must live until then.
 */
#include "file_browser.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "file_utils.h"
#include "host_config.h"
#include "imgui.h"
#include "pickers.h"

namespace launcher {

// The one built-in browser: opening fills it, drawing edits it in place and finishing resets it to
// defaults.
FileBrowserState g_file_browser;
// Set when the desktop picker was tried and returned neither a pick nor a cancel.
bool g_picker_desktop_failed = false;

namespace {

namespace fs = std::filesystem;

// Receives the desktop picker's path. Callbacks get a pointer straight into it, so they must copy
// the text if they keep it, as the next pick writes here again.
char g_pick_result[512];

// stat follows links, so a link to a regular file counts as one; an empty path or a failed stat is
// false.
bool is_regular(const std::string& p) {
  struct stat st;
  return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool is_folder(const std::string& p) {
  struct stat st;
  return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Works byte by byte. The cast matters because tolower is undefined for negative values, which
// plain char can give for bytes above 127.
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

ImVec4 colour(const ThemeColour& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Unset, empty, "0", "false" and "FALSE" count as off; any other text, even "no", counts as on.
bool env_true(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::strcmp(v, "0") != 0 && std::strcmp(v, "false") != 0 && std::strcmp(v, "FALSE") != 0;
}

struct Entry {
  std::string name, path;
  bool folder;
};

// Lists what the current pick may show. The failed flag covers only opening the folder; an error
// further on ends the list with the entries gathered so far.
std::vector<Entry> list_folder(const FileBrowserState& b, bool* failed) {
  std::vector<Entry> out;
  std::error_code ec;
  fs::directory_iterator it(b.folder, fs::directory_options::skip_permission_denied, ec);
  *failed = bool(ec);
  if (ec) return out;
  // Steps with an error code rather than a range loop, whose increment would throw in the middle
  // of a frame.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& e = *it;
    std::error_code tc;
    fs::file_status st = e.symlink_status(tc);
    bool folder = fs::is_directory(st), regular = fs::is_regular_file(st);
    // A link's own status says nothing of its target, so it is followed here. A link whose target
    // is gone ends up neither folder nor regular file and is left out.
    if (tc || st.type() == fs::file_type::unknown || fs::is_symlink(st)) {
      st = e.status(tc);
      if (tc) continue;
      folder = fs::is_directory(st);
      regular = fs::is_regular_file(st);
    }
    const std::string name = e.path().filename().string();
    // Folders stay listed whatever the patterns are, since they are the way to navigate; the
    // patterns filter only regular files, and a folder pick shows no files at all.
    if (b.kind == kPickFolder ? !folder : !(folder || (regular && file_browser_accepts(b.patterns, name)))) continue;
    out.push_back({name, e.path().string(), folder});
  }
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    if (a.folder != b.folder) return a.folder;
    return lower(a.name) < lower(b.name);
  });
  return out;
}

void set_status(const char* text) { copy_text_bounded(g_file_browser.status, sizeof g_file_browser.status, text); }

// The popup is closed first, while it is still the current one; the callback run by the finish may
// draw or open something else.
void finish_from_draw(const char* path, bool in_popup) {
  if (in_popup) ImGui::CloseCurrentPopup();
  file_browser_finish(path);
}

}  // namespace

const char* text_or_empty(const char* text) { return text ? text : ""; }

// Splits the item at its first slash, so "pack/hud/big" asks for package "pack" and feature
// "hud/big". Labels of required resources are appended to what names already holds, without
// duplicates, so one list can collect over several items.
void mod_feature_resource_names(const VorranLauncherCModHost* host, std::vector<std::string>& names,
                                const std::string& item) {
  const size_t slash = item.find('/');
  if (!host || slash == std::string::npos || !host->resource_count || !host->resource_info) return;
  const std::string package = item.substr(0, slash), feature = item.substr(slash + 1);
  const int count = host->resource_count(host->user, package.c_str(), feature.c_str());
  for (int i = 0; i < count; ++i) {
    VorranLauncherCModResource r;
    // Cleared for each resource, so a field the host leaves alone reads as zero and not as the
    // previous resource's value.
    std::memset(&r, 0, sizeof r);
    if (!host->resource_info(host->user, package.c_str(), feature.c_str(), i, &r) || !r.required) continue;
    // The host fills texts within their fields; a full field still ends.
    const std::string label(r.label, strnlen(r.label, sizeof r.label));
    if (std::find(names.begin(), names.end(), label) == names.end()) names.push_back(label);
  }
}

// Matches without regard to case and on the file name alone. Only a leading star is a wildcard:
// "*.iso" becomes the tail ".iso" and takes "/games/Disc.ISO", while a pattern without it must
// equal the whole name. An empty pattern list accepts everything.
bool file_browser_accepts(const std::vector<std::string>& patterns, const std::string& file_name) {
  if (patterns.empty()) return true;
  const std::string name = lower(fs::path(file_name).filename().string());
  for (const std::string& raw : patterns) {
    const std::string p = lower(raw);
    if (p.empty() || p == "*" || p == "*.*") return true;
    if (p[0] == '*') {
      const std::string tail = p.substr(1);
      if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) return true;
    } else if (p == name) {
      return true;
    }
  }
  return false;
}

// Prepares an open request without submitting it; the callback is left for the caller to set. The
// start path is the current game if that file exists, else the hinted disc, else empty, which
// leaves the choice to the browser's own fallbacks.
FilePickerRequest picker_request_for_game(const LauncherModel* model, const char* title, const char* const* patterns,
                                          int count, const char* description, bool embedded) {
  FilePickerRequest r;
  r.kind = kPickOpen;
  r.title = title && *title ? title : "Select game file";
  for (int i = 0; patterns && i < count; ++i)
    if (patterns[i]) r.patterns.emplace_back(patterns[i]);
  if (description) r.description = description;
  const std::string game = model ? launcher_game_path(model) : "";
  const char* hint = std::getenv("VORRAN_DISC_HINT");
  if (is_regular(game))
    r.start_path = game;
  else if (hint && is_regular(hint))
    r.start_path = hint;
  r.embedded = embedded;
  return r;
}

// On the built-in route the request's texts and callback are moved out, so the caller must not
// reuse it afterwards.
void picker_submit(LauncherModel* model, FilePickerRequest& request) {
  if (!request.force_builtin && !env_true("VORRAN_UI_BUILTIN_FILE_PICKER") && picker_native_available()) {
    // These pointers borrow the request's strings, which stay unchanged until the picker call has
    // returned.
    std::vector<const char*> patterns;
    for (const std::string& p : request.patterns) patterns.push_back(p.c_str());
    const char* title = request.title.empty() ? nullptr : request.title.c_str();
    const char* const* list = patterns.empty() ? nullptr : patterns.data();
    const char* description = request.description.empty() ? nullptr : request.description.c_str();
    int r;
    if (request.kind == kPickSave)
      r = picker_pick_save(title, list, int(patterns.size()), description, g_pick_result, sizeof g_pick_result);
    else if (request.kind == kPickFolder)
      r = picker_pick_folder(title, g_pick_result, sizeof g_pick_result);
    else
      r = picker_pick_open(title, list, int(patterns.size()), description, g_pick_result, sizeof g_pick_result);
    if (r == kPicked) {
      if (request.callback) request.callback(g_pick_result);
      return;
    }
    if (r == kPickCancelled) {
      if (request.callback) request.callback(nullptr);
      return;
    }
    // Reached on any result other than picked or cancelled; the same request then goes on to the
    // built-in browser.
    g_picker_desktop_failed = true;
  }
  file_browser_open(model, request);
}

void picker_open_file(LauncherModel* model, const char* title, std::vector<std::string> patterns,
                      const char* description, std::function<void(const char*)> callback) {
  FilePickerRequest r;
  r.kind = kPickOpen;
  if (title) r.title = title;
  r.patterns = std::move(patterns);
  if (description) r.description = description;
  r.callback = std::move(callback);
  picker_submit(model, r);
}

void picker_open_folder(LauncherModel* model, const char* title, std::function<void(const char*)> callback) {
  FilePickerRequest r;
  r.kind = kPickFolder;
  if (title) r.title = title;
  r.callback = std::move(callback);
  picker_submit(model, r);
}

// Replaces the whole state, including the callback of a browser that was still open, which is then
// not called. The start is the first usable of the request's path, the game, the AppImage's folder
// and the home folder, with the current directory as the last resort.
void file_browser_open(const LauncherModel* model, FilePickerRequest& request) {
  FileBrowserState& b = g_file_browser;
  b = FileBrowserState{};
  b.open = true;
  b.kind = request.kind;
  b.embedded = request.embedded;
  b.patterns = std::move(request.patterns);
  b.description = std::move(request.description);
  b.callback = std::move(request.callback);
  const char* fallback = b.kind == kPickFolder ? "Select folder" : b.kind == kPickSave ? "Save file" : "Select file";
  std::snprintf(b.title, sizeof b.title, "%s", request.title.empty() ? fallback : request.title.c_str());
  std::string start;
  const std::string game = model ? launcher_game_path(model) : "";
  const char* appimage = std::getenv("VORRAN_APPIMAGE_PATH");
  const char* home = std::getenv("HOME");
  if (!request.start_path.empty() && (is_regular(request.start_path) || is_folder(request.start_path)))
    start = request.start_path;
  else if (is_regular(game))
    start = game;
  else if (appimage && is_folder(fs::path(appimage).parent_path().string()))
    start = fs::path(appimage).parent_path().string();
  else if (home)
    start = home;
  std::error_code ec;
  // A start path that would not fit the file field with its terminator is dropped, and the empty
  // text then falls through to the current directory.
  if (start.size() >= sizeof b.file) start.clear();
  // A file as start opens its folder: "/games/a.iso" shows "/games" with the file preselected,
  // except in a folder pick, which takes only the folder.
  if (is_regular(start)) {
    if (b.kind != kPickFolder) copy_text_bounded(b.file, sizeof b.file, start.c_str());
    start = fs::path(start).parent_path().string();
  }
  if (!is_folder(start)) start = fs::current_path(ec).string();
  std::snprintf(b.folder, sizeof b.folder, "%s", start.c_str());
  b.focus_request = true;
}

// Copies whole or not at all: on false the field is untouched. With a size of 512 the longest path
// taken is 511 bytes, since the terminator needs the last one.
bool picked_path_into(char* field, size_t size, const char* path) {
  if (!field || !path) return false;
  const size_t length = std::strlen(path);
  if (length >= size) {
    std::fprintf(
        stderr,
        "[launcher] file picker: the chosen path is %zu bytes, longer than the %zu its field keeps; not taken\n",
        length, size ? size - 1 : 0);
    std::fflush(stderr);
    return false;
  }
  std::memcpy(field, path, length + 1);
  return true;
}

// The callback is moved out and the state reset before the call, so a callback that opens another
// browser does not have it wiped on return. The path must not point into the browser state,
// because the reset clears it first.
void file_browser_finish(const char* path) {
  std::function<void(const char*)> callback = std::move(g_file_browser.callback);
  g_file_browser = FileBrowserState{};
  if (callback) callback(path);
}

// Draws one frame and handles its input. A finish resets the state that b refers to, so the
// accepting branches return at once.
void file_browser_draw(const LauncherTheme& theme, bool in_popup) {
  FileBrowserState& b = g_file_browser;
  if (!b.open) return;
  // Escape cancels the browser as a desktop picker's does, also from one
  // of its fields (whose edit the cancel drops anyway).
  const bool escape = in_popup && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
  ImGui::TextColored(colour(theme.slot(8)), "%s", b.title);
  ImGui::TextColored(colour(theme.slot(13)), "Built-in browser (no desktop file-picker service required)");
  if (!b.description.empty()) ImGui::TextColored(colour(theme.slot(13)), "Showing: %s", b.description.c_str());
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::TextUnformatted("Folder");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(500);
  if (ImGui::InputText("##builtin_picker_directory", b.folder, sizeof b.folder, ImGuiInputTextFlags_EnterReturnsTrue)) {
    if (is_folder(b.folder))
      b.status[0] = '\0';
    else
      set_status("That folder does not exist or cannot be opened.");
  }
  if (ImGui::Button("Up", ImVec2(82, 30))) {
    const fs::path parent = fs::path(b.folder).parent_path();
    // The parent of "/" is "/" itself and that of a bare "games" is empty; both tests keep the
    // folder as it is there.
    if (!parent.empty() && parent != fs::path(b.folder)) copy_text_bounded(b.folder, sizeof b.folder, parent.c_str());
    b.file[0] = b.status[0] = '\0';
  }
  ImGui::SameLine();
  if (ImGui::Button("Home", ImVec2(82, 30))) {
    if (const char* home = std::getenv("HOME")) copy_text_bounded(b.folder, sizeof b.folder, home);
    b.file[0] = b.status[0] = '\0';
  }
  bool failed = false;
  // Read anew each frame into a separate list, so a click below can change the folder without
  // disturbing the loop; the new folder shows on the next frame.
  const std::vector<Entry> entries = list_folder(b, &failed);
  // Only fills an empty status, so a more specific message set earlier is not overwritten frame
  // after frame.
  if (failed && !b.status[0]) set_status("Unable to open this folder.");
  ImGui::BeginChild("##builtin_picker_entries", ImVec2(-1, 300), true);
  for (const Entry& e : entries) {
    // Dear ImGui hides what follows "##" but uses it for the widget's identity, so the full path
    // keeps entries apart.
    const std::string label = (e.folder ? "[Folder] " + e.name : e.name) + "##" + e.path;
    const bool selected = !e.folder && e.path == b.file;
    if (ImGui::Selectable(label.c_str(), selected)) {
      // A path the field cannot hold whole would be cut to another name.
      if (e.path.size() >= sizeof b.file) {
        set_status("That path is too long to pick.");
      } else if (e.folder) {
        copy_text_bounded(b.folder, sizeof b.folder, e.path.c_str());
        b.file[0] = b.status[0] = '\0';
      } else {
        copy_text_bounded(b.file, sizeof b.file, e.path.c_str());
        b.status[0] = '\0';
      }
    }
  }
  ImGui::EndChild();
  if (b.kind != kPickFolder) {
    ImGui::TextUnformatted(b.kind == kPickSave ? "Save as" : "File");
    ImGui::SameLine();
    // Taken once, on the first draw after opening; asking each frame would keep pulling the
    // keyboard back to this field.
    if (b.focus_request) {
      ImGui::SetKeyboardFocusHere();
      b.focus_request = false;
    }
    ImGui::SetNextItemWidth(-1);
    if (ImGui::InputText("##builtin_picker_selected", b.file, sizeof b.file)) b.overwrite_armed = false;
  }
  if (b.status[0]) ImGui::TextColored(colour(theme.slot(15)), "%s", b.status);
  ImGui::Dummy(ImVec2(0, 6));
  const char* action = b.kind == kPickFolder ? "Use this folder"
                       : b.kind == kPickSave ? (b.overwrite_armed ? "Overwrite" : "Save here")
                                             : "Use selected file";
  const bool act = ImGui::Button(action, ImVec2(180, 34));
  ImGui::SameLine();
  // The button stands first in the test so that it is drawn on the frame Escape is pressed too.
  const bool cancel = ImGui::Button("Cancel", ImVec2(110, 34)) || escape;
  if (act) {
    if (b.kind == kPickFolder) {
      if (is_folder(b.folder)) {
        // Copied out because finishing clears the folder field before the callback sees the path.
        const std::string chosen = b.folder;
        finish_from_draw(chosen.c_str(), in_popup);
        return;
      }
      set_status("Open an existing folder first.");
    } else if (b.kind == kPickSave) {
      fs::path target = b.file;
      // "/saves/" is not empty but has no file name after its last slash, so it is refused too.
      if (target.empty() || target.filename().empty()) {
        set_status("Type a file name to save as.");
      } else {
        // A relative name belongs to the shown folder: "a.sav" in "/saves" becomes "/saves/a.sav",
        // while a path with a root is kept as typed.
        if (!target.has_root_directory()) target = fs::path(b.folder) / target;
        const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(b.folder);
        struct stat st;
        if (!is_folder(parent.string())) {
          set_status("That folder does not exist.");
        } else if (stat(target.c_str(), &st) != 0 || b.overwrite_armed) {
          const std::string chosen = target.string();
          finish_from_draw(chosen.c_str(), in_popup);
          return;
        } else {
          b.overwrite_armed = true;
          set_status("That file already exists. Press Overwrite to replace it.");
        }
      }
    } else {
      if (is_regular(b.file) && file_browser_accepts(b.patterns, b.file)) {
        const std::string chosen = b.file;
        finish_from_draw(chosen.c_str(), in_popup);
        return;
      }
      char text[256];
      if (!b.description.empty())
        std::snprintf(text, sizeof text, "Select an existing file matching: %s", b.description.c_str());
      else
        std::snprintf(text, sizeof text, "Select an existing file of the right type.");
      set_status(text);
    }
  }
  if (cancel) finish_from_draw(nullptr, in_popup);
}

std::string path_to_file_uri(const std::string& path) {
  // A leading "//" (a network name) survives the normalisation, which would
  // fold it into one slash.
  const bool network = path.rfind("//", 0) == 0 && path.rfind("///", 0) != 0;
  std::string p = fs::path(path).lexically_normal().string();
  if (network && p.rfind("//", 0) != 0) p = "/" + p;
  std::string out = network ? "file:" : p.rfind("/", 0) == 0 ? "file://" : "file:///";
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < p.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    // The limit of 128 keeps a locale from passing higher bytes as letters. They are encoded one
    // by one: byte 0xC3 splits into 12 and 3 and becomes "%C3".
    if (std::isalnum(c) && c < 128)
      out += char(c);
    else if (c == '-' || c == '.' || c == '_' || c == '~' || c == '/')
      out += char(c);
    else if (c == ':' && i == 1 && p.size() > 2 && p[2] == '/')
      out += ':';
    else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Both outputs must be non-null and are cleared first; afterwards the URI is set on true and the
// error text on false.
bool validate_folder(const char* text, std::string* uri, std::string* error) {
  uri->clear();
  error->clear();
  if (!text || !*text) {
    *error = "No folder selected.";
    return false;
  }
  // The error codes cover the file system calls, but building paths and strings can still throw;
  // that too becomes an error text.
  try {
    std::error_code ec;
    const fs::path absolute = fs::absolute(text, ec);
    if (ec) {
      *error = ec.message();
      return false;
    }
    // A missing folder gets the plain message below, while other errors, such as a denied
    // permission, show the system's own text.
    const fs::file_status st = fs::status(absolute, ec);
    if (!ec && fs::is_directory(st)) {
      *uri = path_to_file_uri(absolute.string());
      return true;
    }
    *error = ec && ec != std::errc::no_such_file_or_directory ? ec.message() : "The selected folder does not exist.";
  } catch (const std::exception& e) {
    *error = std::string("Invalid folder path: ") + e.what();
  }
  return false;
}

}  // namespace launcher
