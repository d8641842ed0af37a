// Per-title settings file (see title_settings.h).
#include "runtime/core/settings/title_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>

#include "runtime/core/host/host_kept_file.h"

namespace {

// Resolves a setting from its environment variable first, then from a table parsed out of one key
// = value file, then, in the typed getters, from the caller's fallback. The first lookup that
// needs the table loads it under a lock, writing a defaults file where none exists; later lookups
// read it without locking. Separately, a given file can be read into a title_settings record by
// borrowing the same table and putting it back, and a record can be written out as commented text.
// The title id has to be set before the first load, since it picks the path.
struct entry {
  char key[SETTINGS_KEY_BYTES];
  char value[SETTINGS_VALUE_BYTES];
};

// Only the first g_count entries are live, and their keys are unique because settings_parse
// overwrites a key it already holds. Setting g_count to 0 is enough to empty the table.
entry g_entries[SETTINGS_MAX_ENTRIES];
int g_count = 0;
// Set at the start of settings_load, so it records the attempt; g_found records success, and
// g_loaded_path means something only while that is true.
bool g_loaded = false;
bool g_found = false;
char g_loaded_path[1024];
uint32_t g_title = 0;
// The first lookup loads under this lock; later lookups see `g_ready` and
// read the table without a lock.
std::mutex g_load_lock;
std::atomic<bool> g_ready{false};

// Cuts text that does not fit and always ends it with a zero byte: "adaptive" into 4 bytes gives
// "ada". The capacity must be at least 1, or the subtraction below wraps.
void copy_text(char* out, size_t capacity, const char* text) {
  size_t n = std::strlen(text);
  if (n > capacity - 1) n = capacity - 1;
  std::memcpy(out, text, n);
  out[n] = 0;
}

// An unset and an empty variable look the same to the caller. The result points into the
// environment and is not a copy.
const char* env_nonempty(const char* name) {
  if (!name) return nullptr;
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

void ensure_loaded() {
  if (g_ready.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> hold(g_load_lock);
  // Another thread may have finished the load while this one waited for the lock. Relaxed order is
  // enough here, as the mutex already orders the two.
  if (g_ready.load(std::memory_order_relaxed)) return;
  settings_load();
  if (g_found)
    std::fprintf(stderr, "[CONFIG] settings from %s (title %08X)\n", g_loaded_path, g_title);
  else
    std::fprintf(stderr, "[CONFIG] no settings file (title %08X); using the defaults\n", g_title);
  // Pairs with the acquire load above: a thread that sees true also sees the finished table.
  g_ready.store(true, std::memory_order_release);
}

// A key with an empty value, as in "game_dir =", gives null just like a missing key, so callers
// fall back in both cases.
const char* table_value(const char* key) {
  for (int i = 0; i < g_count; ++i)
    if (std::strcmp(g_entries[i].key, key) == 0) return g_entries[i].value[0] ? g_entries[i].value : nullptr;
  return nullptr;
}

// The text a lookup decides on: a non-empty variable, else the table's value.
const char* lookup_text(const char* variable, const char* key) {
  // A non-empty variable ends the lookup before the file is touched, so it neither loads nor
  // creates a settings file.
  if (const char* v = env_nonempty(variable)) return v;
  if (!key) return nullptr;
  ensure_loaded();
  return table_value(key);
}

// A settings file is a page of text; a larger one is not read.
constexpr off_t k_max_file_bytes = 1 << 20;

// Opens a settings file for reading: the open never waits (a FIFO or device
// in its place cannot hold it) and only a regular file of at most 1 MiB is
// read. Null with errno otherwise: ENOENT when there is no such file.
FILE* open_for_reading(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  // Stays the answer for a folder, a device or a file over the limit, so settings_load does not
  // mistake one for a missing file and write defaults.
  int e = EINVAL;
  // The check is made on the open descriptor, so the file examined is the one that gets read.
  if (fstat(fd, &st) != 0) {
    e = errno;
  } else if (S_ISREG(st.st_mode) && st.st_size <= k_max_file_bytes) {
    // Non-blocking mode was wanted for the open alone. Reading the flags first clears that one bit
    // and keeps the others.
    const int status = fcntl(fd, F_GETFL);
    FILE* f = status >= 0 && fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0 ? fdopen(fd, "r") : nullptr;
    // From here the stream owns the descriptor, and the caller's fclose closes both.
    if (f) return f;
    e = errno;
  }
  close(fd);
  // close may change errno, so the saved reason is put back after it.
  errno = e;
  return nullptr;
}

// Replaces the settings file with a kept file, so a reader sees the old
// file or the new one whole. A file being replaced keeps its permission
// bits; a new one gets 0666 less the umask.
bool replace_file(int folder, const char* name, const struct stat* existing, const std::string& text) {
  // The mask drops the file-type bits and keeps the permissions: a regular file's 0100644 becomes
  // 0644.
  const host_kept_options options{.mode = existing ? mode_t(existing->st_mode & 07777) : mode_t(0666),
                                  .exact_mode = existing != nullptr,
                                  .replace = true};
  return host_write_kept(folder, name, text.data(), text.size(), options) == host_kept::written;
}

void append(std::string* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string* text, const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  // First pass only measures. It uses up args, which is why the second pass needs its own copy.
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    const size_t at = text->size();
    // One byte more than the text, since vsnprintf also writes a terminating zero; the last resize
    // drops it again.
    text->resize(at + size_t(n) + 1);
    std::vsnprintf(text->data() + at, size_t(n) + 1, format, again);
    text->resize(at + size_t(n));
  }
  va_end(again);
}

// The defaults file's text with the record's values.
std::string settings_text(const title_settings* record) {
  std::string text;
  // Empty texts and a frame_interp of 0 or less are written as their defaults, so a zeroed record
  // does not produce blank or out-of-range values for these three.
  const char* ws2d = record->widescreen_2d[0] ? record->widescreen_2d : "auto";
  const char* cap = record->frame_cap[0] ? record->frame_cap : "adaptive";
  const int interp = record->frame_interp <= 0 ? 1 : record->frame_interp;
  append(&text,
         "# Settings for this title, written by the launcher and read when the\n"
         "# game starts. Every line can be overridden by the environment\n"
         "# variable named beside it, so a .bat or a command line still wins.\n"
         "#\n"
         "# Delete this file to go back to the defaults.\n"
         "\n"
         "# How much larger than the console the game is rendered, before being\n"
         "# filtered back down: supersampling. 1 is the console's own size. 2 is\n"
         "# a good default and costs little. Up to 8.        [VORRAN_RES_SCALE]\n"
         "resolution_scale = %d\n"
         "\n"
         "# Present at 16:9 rather than 4:3, and tell the game the console is\n"
         "# widescreen. Only right for a game with a widescreen mode of its own;\n"
         "# one without draws 4:3 and will look stretched.  [VORRAN_WIDESCREEN]\n"
         "widescreen = %d\n"
         "\n"
         "# Widen the camera's horizontal field of view to match, so you see\n"
         "# more to the sides instead of the same view stretched. 0.75 is the\n"
         "# 4:3-to-16:9 figure; 0 leaves the camera alone.     [VORRAN_HOR_PLUS]\n"
         "hor_plus = %g\n"
         "\n"
         "# Which vertex constant register holds the projection, for the line\n"
         "# above. It depends on the game; 60 suits another title. [VORRAN_HOR_PLUS_REG]\n"
         "hor_plus_register = %d\n"
         "\n"
         "# In widescreen, where the game's 2D layer (menus, HUD, text) goes.\n"
         "# auto keeps it at 4:3 in the middle but lets anything most of the\n"
         "# screen wide span it. centre keeps all of it at 4:3, backdrops too,\n"
         "# and lets only whole-screen fades and effects span: no seams where\n"
         "# a game's menu layers meet, at the price of bars beside 2D-only\n"
         "# screens.                                      [VORRAN_WIDESCREEN_2D]\n"
         "widescreen_2d = %s\n"
         "\n"
         "# Sharpen textures seen at a glancing angle, 1 to 16. The flat layer\n"
         "# is left alone, which wants no filtering.              [VORRAN_ANISO]\n"
         "anisotropy = %d\n"
         "\n"
         "# Frame pacing: adaptive, 60, 30, or 0 for uncapped.  [VORRAN_FPS_CAP]\n"
         "frame_cap = %s\n"
         "\n"
         "# Show the frame rate from the moment the game starts. F9 toggles it\n"
         "# while playing either way.                      [VORRAN_FPS_OVERLAY]\n"
         "fps_overlay = %d\n"
         "\n"
         "# Fill the screen the window is on, without borders. Alt+Enter\n"
         "# switches while playing either way.             [VORRAN_FULLSCREEN]\n"
         "fullscreen = %d\n"
         "\n"
         "# Variable refresh rate (G-SYNC, FreeSync): in fullscreen, hand each\n"
         "# frame to the display the moment it is ready, so a 60 fps game is\n"
         "# shown at an even 60 on a 144 Hz screen. The display and its driver\n"
         "# must have it switched on. 0 turns it off.             [VORRAN_VRR]\n"
         "vrr = %d\n"
         "\n"
         "# Frame interpolation: draw frames between the game's own, so 2 shows\n"
         "# 120 a second while the game itself still runs at 60. Best with\n"
         "# variable refresh. 1 is off.                   [VORRAN_FRAME_INTERP]\n"
         "frame_interp = %d\n"
         "\n"
         "# Where the game's files are, if they are not beside the executable.\n"
         "#                                                   [VORRAN_GAME_DIR]\n",
         record->resolution_scale, record->widescreen, record->hor_plus, record->hor_plus_register, ws2d,
         record->anisotropy, cap, record->fps_overlay, record->fullscreen, record->vrr, interp);
  // Without a folder the line is written as a comment, so the parser skips it and the key stays
  // absent.
  if (record->game_dir[0])
    append(&text, "game_dir = %s\n", record->game_dir);
  else
    append(&text, "# game_dir =\n");
  return text;
}

// Accepts the text only if all of it is a decimal number: "12" passes, "12x" and an empty text
// fail. On failure the output is left untouched.
bool parse_long(const char* text, long* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end) return false;
  *out = v;
  return true;
}

// low_gives is the answer for anything under low, while values over high become high. With (v, 1,
// 1, 8), 0 gives 1 and 12 gives 8.
int clamp(long v, int low_gives, int low, int high) {
  if (v < low) return low_gives;
  if (v > high) return high;
  return int(v);
}

}  // namespace

extern "C" {

// A non-empty XDG_CONFIG_HOME wins over HOME. Returns 0 when neither can be used or the result
// does not fit.
int settings_config_dir(char* buffer, size_t size) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  int n;
  if (xdg && *xdg) {
    n = std::snprintf(buffer, size, "%s/hollowpine", xdg);
  } else {
    const char* home = std::getenv("HOME");
    if (!home) return 0;
    n = std::snprintf(buffer, size, "%s/.config/hollowpine", home);
  }
  // snprintf returns the length it wanted, so a result of size or more means the path was cut and
  // must not be used.
  return n > 0 && size_t(n) < size ? 1 : 0;
}

int settings_dir(char* buffer, size_t size) { return settings_config_dir(buffer, size); }

// The override variable names the file itself and applies whatever the title. Otherwise title
// 0x1234 gives titles/00001234.conf under the settings folder, and title 0 gives
// titles/default.conf.
int settings_path(uint32_t title_id, char* buffer, size_t size) {
  if (const char* v = env_nonempty("VORRAN_DISPLAY_CONFIG")) {
    int n = std::snprintf(buffer, size, "%s", v);
    return n >= 0 && size_t(n) < size ? 1 : 0;
  }
  char dir[1024];
  if (!settings_config_dir(dir, sizeof dir)) return 0;
  int n = title_id ? std::snprintf(buffer, size, "%s%ctitles%c%08X.conf", dir, '/', '/', title_id)
                   : std::snprintf(buffer, size, "%s%ctitles%cdefault.conf", dir, '/', '/');
  return n > 0 && size_t(n) < size ? 1 : 0;
}

// Has no effect on a table that is already loaded, so it belongs before the first lookup.
void settings_set_title(uint32_t title_id) { g_title = title_id; }
uint32_t settings_title() { return g_title; }

// Works in place: trailing space is overwritten with zeros and the result points past the leading
// space, so callers must use the returned pointer.
char* settings_trim(char* text) {
  while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
  size_t n = std::strlen(text);
  while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = 0;
  return text;
}

// Everything but these four words counts as true, and null is not false. The text is not trimmed
// here; table values already are.
int settings_is_false(const char* text) {
  if (!text) return 0;
  return std::strcmp(text, "0") == 0 || strcasecmp(text, "off") == 0 || strcasecmp(text, "no") == 0 ||
         strcasecmp(text, "false") == 0;
}

// Adds to the table without clearing it first. Where a key is repeated the last line wins, and it
// keeps the key's first position.
void settings_parse(FILE* file) {
  char line[584];
  while (std::fgets(line, sizeof line, file)) {
    char* text = settings_trim(line);
    if (!*text || *text == '#' || *text == ';') continue;
    char* eq = std::strchr(text, '=');
    // Only the first equals sign splits the line, so a value may contain more of them.
    if (!eq) continue;
    *eq = 0;
    char* key = settings_trim(text);
    char* value = settings_trim(eq + 1);
    char cut_key[SETTINGS_KEY_BYTES];
    // The key is cut to the table's size before the search, so a long key that is repeated still
    // finds its own entry.
    copy_text(cut_key, sizeof cut_key, key);
    int i = 0;
    while (i < g_count && std::strcmp(g_entries[i].key, cut_key) != 0) ++i;
    if (i == g_count) {
      // A full table drops new keys, but the loop goes on because later lines may still update
      // keys it holds.
      if (g_count == SETTINGS_MAX_ENTRIES) continue;
      copy_text(g_entries[g_count].key, SETTINGS_KEY_BYTES, cut_key);
      ++g_count;
    }
    copy_text(g_entries[i].value, SETTINGS_VALUE_BYTES, value);
  }
}

// Runs with g_load_lock held when called from ensure_loaded, so nothing in here may take that
// lock: std::mutex is not recursive.
void settings_load() {
  if (g_loaded) return;
  g_loaded = true;
  if (const char* v = env_nonempty("VORRAN_DISPLAY_CONFIG")) {
    FILE* f = open_for_reading(v);
    if (!f) {
      std::fprintf(stderr, "[CONFIG] VORRAN_DISPLAY_CONFIG=%s cannot be read; using the defaults\n", v);
      // A file named by the variable is the only candidate; neither the title's file nor
      // vorran.conf is tried in its place.
      return;
    }
    settings_parse(f);
    std::fclose(f);
    copy_text(g_loaded_path, sizeof g_loaded_path, v);
    g_found = true;
    return;
  }
  char path[1024];
  if (settings_path(g_title, path, sizeof path)) {
    // The defaults file is written only where there is no file at all: a
    // file that is there but cannot be read (a FIFO, a folder, too large,
    // not ours to read) is left as it is.
    FILE* f = open_for_reading(path);
    if (!f && errno == ENOENT) {
      title_settings defaults;
      settings_defaults(&defaults);
      settings_write_file(path, &defaults);
      // The fresh file is read back like any other, so a first start also reports a loaded path.
      // If the write failed, this open fails too and the search moves on.
      f = open_for_reading(path);
    }
    if (f) {
      settings_parse(f);
      std::fclose(f);
      copy_text(g_loaded_path, sizeof g_loaded_path, path);
      g_found = true;
      return;
    }
  }
  // Last resort, relative to the working directory, reached when the title's path could not be
  // built or its file could not be opened.
  if (FILE* f = open_for_reading("vorran.conf")) {
    settings_parse(f);
    std::fclose(f);
    copy_text(g_loaded_path, sizeof g_loaded_path, "vorran.conf");
    g_found = true;
  }
}

void settings_defaults(title_settings* r) {
  // Clears the fields not set below, so game_dir is empty and hor_plus is 0.
  std::memset(r, 0, sizeof *r);
  r->resolution_scale = 1;
  r->hor_plus_register = 60;
  copy_text(r->widescreen_2d, sizeof r->widescreen_2d, "auto");
  r->anisotropy = 1;
  copy_text(r->frame_cap, sizeof r->frame_cap, "adaptive");
  r->vrr = 1;
  r->frame_interp = 1;
}

void settings_reset(title_settings* record) {
  if (record) settings_defaults(record);
}

int settings_load_record(const char* path, title_settings* r) {
  if (!path || !r) return 0;
  // Done before the open, so the record holds usable defaults even when the result is 0. Later,
  // keys that are missing or do not parse keep these values.
  settings_defaults(r);
  FILE* f = open_for_reading(path);
  if (!f) return 0;
  // Parse into a fresh table; the shared one is put back afterwards.
  static entry saved[SETTINGS_MAX_ENTRIES];
  // Guards the static save area as well as the table. The code below calls table_value and not the
  // getters, because ensure_loaded could try to take this lock again; it also keeps environment
  // variables out of the record.
  std::lock_guard<std::mutex> hold(g_load_lock);
  std::memcpy(saved, g_entries, sizeof saved);
  const int saved_count = g_count;
  g_count = 0;
  settings_parse(f);
  std::fclose(f);
  long v;
  double d;
  if (const char* t = table_value("resolution_scale"); t && parse_long(t, &v)) r->resolution_scale = clamp(v, 1, 1, 8);
  if (const char* t = table_value("widescreen")) r->widescreen = !settings_is_false(t);
  if (const char* t = table_value("hor_plus")) {
    char* end = nullptr;
    d = std::strtod(t, &end);
    // The whole value has to be a number: "0.75" is taken, "0.75x" leaves the default.
    if (end != t && !*end) r->hor_plus = d;
  }
  if (const char* t = table_value("hor_plus_register"); t && parse_long(t, &v))
    r->hor_plus_register = clamp(v, 0, 0, 191);
  if (const char* t = table_value("widescreen_2d")) copy_text(r->widescreen_2d, sizeof r->widescreen_2d, t);
  if (const char* t = table_value("anisotropy"); t && parse_long(t, &v)) r->anisotropy = clamp(v, 1, 1, 16);
  if (const char* t = table_value("frame_cap")) copy_text(r->frame_cap, sizeof r->frame_cap, t);
  if (const char* t = table_value("fps_overlay")) r->fps_overlay = !settings_is_false(t);
  if (const char* t = table_value("fullscreen")) r->fullscreen = !settings_is_false(t);
  if (const char* t = table_value("vrr")) r->vrr = !settings_is_false(t);
  if (const char* t = table_value("frame_interp"); t && parse_long(t, &v)) r->frame_interp = clamp(v, 1, 1, 4);
  if (const char* t = table_value("game_dir")) copy_text(r->game_dir, sizeof r->game_dir, t);
  // There is no early return between the save and this point, so the shared table always comes
  // back.
  std::memcpy(g_entries, saved, sizeof saved);
  g_count = saved_count;
  return 1;
}

// A null record writes the defaults. Returns 1 only when the file was written.
int settings_write_file(const char* path, const title_settings* record) {
  if (!path) return 0;
  title_settings defaults;
  if (!record) {
    settings_defaults(&defaults);
    record = &defaults;
  }
  char copy[1024];
  // A path that is too long is refused, since a cut one would name a different file.
  if (std::strlen(path) >= sizeof copy) return 0;
  copy_text(copy, sizeof copy, path);
  // Creates each parent folder in turn by ending the string at every separator: "/a/b/c.conf"
  // makes "/a", then "/a/b". Starting at 1 skips the leading slash.
  for (size_t i = 1; copy[i]; ++i) {
    if (copy[i] != '/' && copy[i] != '\\') continue;
    char c = copy[i];
    copy[i] = 0;
    // The result is not checked, because an existing folder also fails here. A folder that is
    // really missing shows up when it is opened below.
    mkdir(copy, 0755);
    copy[i] = c;
  }
  // The folder is opened as named (the user's configuration folder may be a
  // link of their own); the file's name in it is looked at without following.
  char* slash = std::strrchr(copy, '/');
  const char* name = slash ? slash + 1 : copy;
  if (!*name) return 0;
  std::string folder_path = slash ? std::string(copy, size_t(slash - copy)) : ".";
  // For a file directly under the root, such as "/c.conf", the part before the slash is empty.
  if (folder_path.empty()) folder_path = "/";
  const int folder = open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return 0;
  const std::string text = settings_text(record);
  struct stat st;
  bool ok;
  if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Only a name that does not exist leads to a new file; other errors, such as a denied lookup,
    // end in refusal.
    ok = errno == ENOENT && replace_file(folder, name, nullptr, text);
  } else if (S_ISREG(st.st_mode)) {
    ok = replace_file(folder, name, &st, text);
  } else if (host_is_special_file(st.st_mode)) {
    // A FIFO or device at the settings name is written through, never
    // replaced. The open does not wait: a FIFO without a reader is refused,
    // since a save made at start-up must not hold the runtime.
    ok = host_write_through(folder, name, text.data(), text.size(), &st);
  } else {
    // A symbolic link is refused rather than replaced: following it would
    // write outside the folder, and replacing it would silently drop what
    // the user pointed the name at (a settings file kept elsewhere). Left
    // alone, nothing changes on disk and the caller sees the refusal. A
    // folder or socket cannot hold settings either.
    ok = false;
  }
  close(folder);
  return ok ? 1 : 0;
}

// Returns null when neither source has a value. The text belongs to the environment or the table,
// so callers must not free it.
const char* settings_get_string(const char* variable, const char* key) { return lookup_text(variable, key); }

// A variable that is set but not a number gives the fallback, not the file's value, because
// lookup_text has already chosen. No range is applied here, unlike in settings_load_record.
long settings_get_int(const char* variable, const char* key, long fallback) {
  const char* t = lookup_text(variable, key);
  long v;
  return t && parse_long(t, &v) ? v : fallback;
}

double settings_get_double(const char* variable, const char* key, double fallback) {
  const char* t = lookup_text(variable, key);
  if (!t) return fallback;
  char* end = nullptr;
  double v = std::strtod(t, &end);
  return end != t && !*end ? v : fallback;
}

int settings_get_bool(const char* variable, const char* key, int fallback) {
  if (variable) {
    // Uses getenv directly, so a variable that is set but empty still decides and reads as true,
    // where the other getters would go on to the file.
    if (const char* v = std::getenv(variable)) return settings_is_false(v) ? 0 : 1;
  }
  if (!key) return fallback ? 1 : 0;
  ensure_loaded();
  const char* t = table_value(key);
  if (!t) return fallback ? 1 : 0;
  return settings_is_false(t) ? 0 : 1;
}

const char* settings_loaded_path() { return g_found ? g_loaded_path : nullptr; }

// Makes the next lookup load again. The title id is kept.
void settings_reset_for_tests() {
  std::lock_guard<std::mutex> hold(g_load_lock);
  g_count = 0;
  g_loaded = false;
  g_found = false;
  g_loaded_path[0] = 0;
  g_ready.store(false);
}

// Leaves the loaded flags alone, so after a load lookups see an empty table and use their
// fallbacks without reading the file again.
void settings_clear_entries_for_tests() {
  std::lock_guard<std::mutex> hold(g_load_lock);
  g_count = 0;
}

}  // extern "C"
