/*
 * Asks the user for a file or folder by running zenity or kdialog as a child process and reading
 * the path it prints. The picker_pick functions go through pick, which looks for both programs on
 * PATH, puts the desktop's preferred one first and tries the other only after a failure, not after
 * a cancel. Each attempt builds an argument list and ends in picker_run, which turns the child's
 * output and exit code into kPicked, kPickCancelled or kPickFailed. The last failure text and the
 * warning hook are globals without a lock, so calls must not overlap between threads.
 */
#include "pickers.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_utils.h"

// POSIX leaves this declaration to the program. picker_run reads it to build the child's
// environment and leaves the launcher's own unchanged.
extern char** environ;

namespace launcher {
namespace {

// Variables through which a self-contained bundle steers its own libraries;
// the desktop dialog must run with the host system's.
const char* const kStripPrefixes[] = {"LD_LIBRARY_PATH=",
                                      "LD_PRELOAD=",
                                      "LD_AUDIT=",
                                      "GTK_PATH=",
                                      "GTK_EXE_PREFIX=",
                                      "GTK_DATA_PREFIX=",
                                      "GTK_IM_MODULE_FILE=",
                                      "GDK_PIXBUF_MODULE_FILE=",
                                      "GDK_PIXBUF_MODULEDIR=",
                                      "GIO_MODULE_DIR=",
                                      "GSETTINGS_SCHEMA_DIR=",
                                      "GST_PLUGIN_SYSTEM_PATH=",
                                      "GST_PLUGIN_SYSTEM_PATH_1_0=",
                                      "GST_PLUGIN_PATH=",
                                      "QT_PLUGIN_PATH=",
                                      "QML2_IMPORT_PATH=",
                                      "QML_IMPORT_PATH=",
                                      "FONTCONFIG_FILE=",
                                      "FONTCONFIG_PATH=",
                                      "PYTHONHOME=",
                                      "PYTHONPATH=",
                                      "PERLLIB=",
                                      "PERL5LIB=",
                                      "APPDIR=",
                                      "APPIMAGE=",
                                      "ARGV0=",
                                      "OWD=",
                                      "VORRAN_HOST_LD_LIBRARY_PATH="};

const char* const kFilterWarning =
    "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for PlayStation "
    "discs, select the .cue sheet).";

// The default warning: a modal box without a parent window, which blocks until the user closes it.
void show_warning(const char* title, const char* message) {
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title, message, nullptr);
}
// Not null at any time, since picker_set_warning_hook turns null into show_warning;
// picker_check_filter calls it untested.
PickerWarningHook g_warning = show_warning;

// Tries the word at each position of the text. The casts matter because tolower is undefined for
// negative char values, which bytes above 0x7f can be.
bool contains_ignore_case(const char* text, const char* word) {
  const size_t n = std::strlen(word);
  for (const char* p = text; *p; ++p) {
    size_t i = 0;
    while (i < n && p[i] &&
           std::tolower(static_cast<unsigned char>(p[i])) == std::tolower(static_cast<unsigned char>(word[i])))
      ++i;
    if (i == n) return true;
  }
  return false;
}

// Why the last pick failed, for the page that offers the built-in browser.
std::string g_last_failure;

// Keeps the program and reason for picker_last_failure; the detail, often the child's own error
// output, goes only to stderr.
void fail(const char* program, const std::string& reason, const std::string& detail) {
  g_last_failure = std::string(program ? program : "(picker)") + " " + reason;
  std::fprintf(stderr, "[launcher] file picker: %s %s; falling back to the built-in browser%s%s\n",
               program ? program : "(picker)", reason.c_str(), detail.empty() ? "" : " \xE2\x80\x94 ", detail.c_str());
  std::fflush(stderr);
}

// Formats up to two strings and cuts the result to limit bytes, prefix included. A format with a
// single %s ignores b, which is why callers pass "" there. The buffer itself holds 1023 bytes.
std::string bounded(const char* format, const char* a, const char* b, size_t limit) {
  char buffer[1024];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  std::string s = buffer;
  if (s.size() > limit) s.resize(limit);
  return s;
}

const char* title_or(const char* title, const char* fallback) { return title && *title ? title : fallback; }

// Takes the strings by value so that they outlive the run. The pointers are collected only once
// the list is complete, as growing it could move the strings.
int run_args(std::vector<std::string> args, char* out, size_t out_size) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return picker_run(argv.data(), out, out_size);
}

enum class Kind { kOpen, kSave, kFolder };

// Builds the zenity command line. Only open and save get a filter, since a folder has no file
// type.
int zenity(Kind kind, const char* title, const char* const* patterns, int count, const char* description, char* out,
           size_t out_size) {
  const char* fallback = kind == Kind::kOpen ? "Select file" : kind == Kind::kSave ? "Save file" : "Select folder";
  std::vector<std::string> a = {"zenity", "--file-selection"};
  // Makes zenity ask before an existing file is chosen as the target.
  if (kind == Kind::kSave) a.insert(a.end(), {"--save", "--confirm-overwrite"});
  if (kind == Kind::kFolder) a.push_back("--directory");
  // The limit covers "--title=" too, leaving 631 bytes for the title itself.
  a.push_back(bounded("--title=%s", title_or(title, fallback), "", 639));
  if (kind != Kind::kFolder) {
    char joined[256];
    picker_join_patterns(joined, sizeof joined, patterns, count);
    // A description "Discs" with the pattern "*.cue" gives "--file-filter=Discs | *.cue"; without
    // a description the patterns stand alone.
    a.push_back(description && *description ? bounded("--file-filter=%s | %s", description, joined, 767)
                                            : bounded("--file-filter=%s", joined, "", 767));
    // Without patterns the filter above is a bare "*", and this adds a readable entry for it.
    if (!patterns || count == 0) a.push_back("--file-filter=All files | *");
  }
  return run_args(a, out, out_size);
}

// Builds the same request for kdialog, which reads the start folder and the filter by position
// after the mode option.
int kdialog(Kind kind, const char* title, const char* const* patterns, int count, const char* description, char* out,
            size_t out_size) {
  const char* fallback = kind == Kind::kOpen ? "Select file" : kind == Kind::kSave ? "Save file" : "Select folder";
  std::vector<std::string> a = {"kdialog"};
  a.push_back(kind == Kind::kOpen   ? "--getopenfilename"
              : kind == Kind::kSave ? "--getsavefilename"
                                    : "--getexistingdirectory");
  // The start folder must be present even though it is only the current one, otherwise the filter
  // would be taken for it.
  a.push_back(".");
  if (kind != Kind::kFolder) {
    char joined[256];
    picker_join_patterns(joined, sizeof joined, patterns, count);
    // The reverse order of zenity's filter: patterns first, then the description, as in "*.cue |
    // Discs".
    a.push_back(description && *description ? bounded("%s | %s", joined, description, 767) : std::string(joined));
  }
  a.push_back("--title");
  a.push_back(bounded("%s", title_or(title, fallback), "", 511));
  return run_args(a, out, out_size);
}

// Runs the installed dialogs in order of preference until one gives an answer. With neither
// installed it returns kPickFailed and leaves the failure text empty.
int pick(Kind kind, const char* title, const char* const* patterns, int count, const char* description, char* out,
         size_t out_size) {
  // Cleared before the first attempt, so a reason from an earlier pick is not shown for this one.
  g_last_failure.clear();
  if (!out || out_size == 0) return kPickFailed;
  out[0] = '\0';
  const bool have_kdialog = picker_find_program("kdialog"), have_zenity = picker_find_program("zenity");
  const bool kde = picker_prefers_kdialog();
  using Runner = int (*)(Kind, const char*, const char* const*, int, const char*, char*, size_t);
  // This array and the next must use the same order. On KDE with only zenity installed, present is
  // {false, true}, so kdialog is skipped and zenity runs.
  Runner order[2] = {kde ? kdialog : zenity, kde ? zenity : kdialog};
  const bool present[2] = {kde ? have_kdialog : have_zenity, kde ? have_zenity : have_kdialog};
  int result = kPickFailed;
  // A cancel ends the loop too; otherwise closing one dialog would open the other.
  for (int i = 0; i < 2 && result == kPickFailed; ++i)
    if (present[i]) result = order[i](kind, title, patterns, count, description, out, out_size);
  return result;
}

}  // namespace

// Null restores the SDL message box.
void picker_set_warning_hook(PickerWarningHook hook) { g_warning = hook ? hook : show_warning; }

// Checks each PATH folder for an executable of that name. Empty PATH entries are skipped by
// strtok_r, so they do not stand for the current folder here.
bool picker_find_program(const char* name) {
  const char* path = std::getenv("PATH");
  if (!name || !*name || !path) return false;
  // strtok_r writes into the string it splits, and the one from getenv belongs to the environment.
  char copy[4096];
  copy_text_bounded(copy, sizeof copy, path);
  for (char *save = nullptr, *dir = strtok_r(copy, ":", &save); dir; dir = strtok_r(nullptr, ":", &save)) {
    char candidate[512];
    const int n = std::snprintf(candidate, sizeof candidate, "%s/%s", dir, name);
    // A candidate cut by the buffer would name a different file, so it is passed over.
    if (n < 1 || n >= int(sizeof candidate)) continue;
    if (access(candidate, X_OK) == 0) return true;
  }
  return false;
}

bool picker_native_available() { return picker_find_program("zenity") || picker_find_program("kdialog"); }

// The second variable is read only when the first is unset or empty. Matching by substring also
// covers lists of several names; without any desktop name zenity goes first.
bool picker_prefers_kdialog() {
  const char* d = std::getenv("XDG_SESSION_DESKTOP");
  if (!d || !*d) d = std::getenv("XDG_CURRENT_DESKTOP");
  if (!d || !*d) return false;
  return contains_ignore_case(d, "KDE") || contains_ignore_case(d, "plasma") || contains_ignore_case(d, "LXQt");
}

// Joins the patterns with single spaces, skipping null and empty ones: {"*.cue", "", "*.bin"}
// gives "*.cue *.bin". The result is at most 255 bytes, and a pattern that reaches the limit is
// cut there.
void picker_join_patterns(char* buffer, size_t size, const char* const* patterns, int count) {
  if (!buffer || size == 0) return;
  const size_t limit = size - 1 < 255 ? size - 1 : 255;
  size_t at = 0;
  bool stopped = false;
  for (int i = 0; patterns && i < count && !stopped; ++i) {
    const char* p = patterns[i];
    if (!p || !*p) continue;
    if (at > 0) {
      if (at >= limit) break;
      buffer[at++] = ' ';
    }
    for (; *p; ++p) {
      if (at >= limit) {
        stopped = true;
        break;
      }
      buffer[at++] = *p;
    }
  }
  buffer[at] = '\0';
  // Nothing to join means no restriction, written as "*".
  if (at == 0) copy_text_bounded(buffer, size, "*");
}

// Starts argv[0] with its output on two pipes, reads both to the end, waits for the exit and
// judges the result. It blocks as long as the dialog is open. argv must end in null; out may be
// null when only the outcome matters.
int picker_run(char* const* argv, char* out, size_t out_size) {
  // Emptied first, so each failure or cancel below leaves an empty string.
  if (out && out_size) out[0] = '\0';
  const char* program = argv && argv[0] ? argv[0] : nullptr;
  int out_pipe[2], err_pipe[2];
  // Close-on-exec, so that no other child started meanwhile keeps a write end
  // open and the wait for end of file never ends.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    fail(program, "could not be piped", std::strerror(errno));
    return kPickFailed;
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    // Saved because the close calls may overwrite errno.
    const int e = errno;
    close(out_pipe[0]);
    close(out_pipe[1]);
    fail(program, "could not be piped", std::strerror(e));
    return kPickFailed;
  }
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    fail(program, "could not be prepared", "");
    return kPickFailed;
  }
  // dup2 gives descriptors 1 and 2 without the close-on-exec flag, so these two survive the exec
  // while the original pipe ends do not.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) posix_spawn_file_actions_addclose(&actions, fd);

  std::vector<std::string> kept;
  for (char** e = environ; e && *e; ++e) {
    bool strip = false;
    // The prefixes end in "=", so whole names are compared: "GTK_PATH=" does not match
    // "GTK_PATH_X=1".
    for (const char* p : kStripPrefixes) strip = strip || std::strncmp(*e, p, std::strlen(p)) == 0;
    if (!strip) kept.emplace_back(*e);
  }
  // The bundle's library path was dropped above; if the host's own value was saved in this
  // variable, it goes back under the usual name.
  if (const char* host = std::getenv("VORRAN_HOST_LD_LIBRARY_PATH"); host && *host)
    kept.push_back(std::string("LD_LIBRARY_PATH=") + host);
  // Pointers are taken only after the last push_back, because growing kept would move its strings
  // and leave the pointers dangling.
  std::vector<char*> env;
  for (std::string& s : kept) env.push_back(s.data());
  env.push_back(nullptr);

  pid_t pid = -1;
  // Returns the error number directly and does not set errno, hence strerror(spawned) below. The
  // program is looked up on PATH again here.
  const int spawned = posix_spawnp(&pid, program ? program : "", &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The launcher's own write ends must go, or the pipes would not report end of file and the read
  // loop would not finish.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    fail(program, "could not be started", std::strerror(spawned));
    return kPickFailed;
  }
  std::string captured[2];
  // Output: the longest path kept (4095 bytes) and its line end.
  constexpr size_t kLongestPath = 4095;
  // Output has room for the longest path and one line end, 4096 bytes; error text is kept to 511
  // bytes.
  const size_t limits[2] = {kLongestPath + 1, 511};
  bool cut[2] = {false, false};
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_ends = 2;
  while (open_ends > 0) {
    // Both pipes are watched together, since a child blocked on a full error pipe would not get to
    // close its output.
    const int r = poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up is handled by reading too: data still in the pipe comes first, then a read of 0
      // marks the end.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char chunk[1024];
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        // Bytes past the limit are read and dropped so that the child can go on writing. With 4000
        // bytes held and 1024 arriving, room is 96: those are kept and cut is set.
        const size_t room = limits[i] - std::min(limits[i], captured[i].size());
        cut[i] = cut[i] || size_t(n) > room;
        captured[i].append(chunk, std::min(room, size_t(n)));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // poll ignores a negative descriptor. The real one is still in out_pipe or err_pipe and is
        // closed after the loop.
        fds[i].fd = -1;
        --open_ends;
      }
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  // Collects the exit status, without which the child would remain as a zombie. A signal that
  // interrupts the wait only repeats it.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      fail(program, "could not be waited on", std::strerror(errno));
      return kPickFailed;
    }
  }
  std::string& detail = captured[1];
  while (!detail.empty() && std::strchr(" \t\r\n", detail.back())) detail.pop_back();
  // A crash counts as a failure, not a cancel, so pick can still try the other program.
  if (WIFSIGNALED(status)) {
    fail(program, "was killed by signal " + std::to_string(WTERMSIG(status)), detail);
    return kPickFailed;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 0) {
    // Only the first line is the path. If a line end was found, that line is complete even when
    // later output was cut; with no line end, substr takes everything.
    const size_t end = captured[0].find_first_of("\r\n");
    std::string path = captured[0].substr(0, end);
    // A cut path names another file: one that was cut while read, or that
    // does not fit the caller's buffer, is refused, never shortened.
    if ((cut[0] && end == std::string::npos) || (out && path.size() >= out_size)) {
      // The limit named in the message is the smaller of the two that apply: 511 for a 512-byte
      // buffer, 4095 for a large one or none.
      const size_t most = out && out_size > 0 ? std::min(out_size - 1, kLongestPath) : kLongestPath;
      fail(program, "printed a path longer than " + std::to_string(most) + " bytes", detail);
      return kPickFailed;
    }
    if (!path.empty()) {
      if (out && out_size) copy_text_bounded(out, out_size, path.c_str());
      return kPicked;
    }
    fail(program, "exited 0 without printing a path", detail);
    return kPickFailed;
  }
  // Both dialogs exit with 1 when the user cancels, so this is an answer and not a failure.
  if (code == 1) return kPickCancelled;
  fail(program, "exited " + std::to_string(code), detail);
  return kPickFailed;
}

// This and the five wrappers after it run one given program directly, without the PATH check, the
// second attempt or the clearing of the last failure that pick does.
int picker_zenity_open(const char* t, const char* const* p, int n, const char* d, char* o, size_t s) {
  return zenity(Kind::kOpen, t, p, n, d, o, s);
}
int picker_kdialog_open(const char* t, const char* const* p, int n, const char* d, char* o, size_t s) {
  return kdialog(Kind::kOpen, t, p, n, d, o, s);
}
int picker_zenity_save(const char* t, const char* const* p, int n, const char* d, char* o, size_t s) {
  return zenity(Kind::kSave, t, p, n, d, o, s);
}
int picker_kdialog_save(const char* t, const char* const* p, int n, const char* d, char* o, size_t s) {
  return kdialog(Kind::kSave, t, p, n, d, o, s);
}
int picker_zenity_folder(const char* t, char* o, size_t s) {
  return zenity(Kind::kFolder, t, nullptr, 0, nullptr, o, s);
}
int picker_kdialog_folder(const char* t, char* o, size_t s) {
  return kdialog(Kind::kFolder, t, nullptr, 0, nullptr, o, s);
}

// Checks the answer against the patterns again after the dialog. A refused file is reported as
// cancelled, since the user has already seen the warning and out has been emptied.
int picker_pick_open(const char* title, const char* const* patterns, int count, const char* description, char* out,
                     size_t out_size) {
  int r = pick(Kind::kOpen, title, patterns, count, description, out, out_size);
  if (r == kPicked && !picker_check_filter(title, patterns, count, out)) r = kPickCancelled;
  return r;
}

// The chosen name is not checked against the patterns, so it comes back just as the dialog printed
// it.
int picker_pick_save(const char* title, const char* const* patterns, int count, const char* description, char* out,
                     size_t out_size) {
  return pick(Kind::kSave, title, patterns, count, description, out, out_size);
}

int picker_pick_folder(const char* title, char* out, size_t out_size) {
  return pick(Kind::kFolder, title, nullptr, 0, nullptr, out, out_size);
}

// The pointer lasts only until the next pick or failure changes the string. The text can be set
// after a successful pick too, when the first program failed and the second answered.
const char* picker_last_failure() { return g_last_failure.c_str(); }

// Accepts a path that matches one of the patterns "*", "*.*" or "*.ext", ignoring case. Other
// pattern forms match nothing. On refusal it warns the user and empties path in place.
bool picker_check_filter(const char* title, const char* const* patterns, int count, char* path) {
  if (!patterns || count == 0) return true;
  bool accepted = false;
  if (path && *path) {
    // The folder part is removed before looking for the dot, so "/a.b/game" has no extension.
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    // Starts at the last dot, so "game.CUE" gives ".CUE" to compare with the ".cue" of "*.cue",
    // while "x.tar.gz" matches "*.gz" but not "*.tar.gz".
    const char* ext = std::strrchr(name, '.');
    for (int i = 0; i < count && !accepted; ++i) {
      const char* p = patterns[i];
      if (!p || !*p) continue;
      if (std::strcmp(p, "*") == 0 || std::strcmp(p, "*.*") == 0)
        accepted = true;
      else if (p[0] == '*' && p[1] == '.' && p[2] && ext)
        accepted = equal_ignore_case(p + 1, ext);
    }
  }
  if (accepted) return true;
  g_warning(title_or(title, "Select file"), kFilterWarning);
  if (path) path[0] = '\0';
  return false;
}

// Returns true only when the test ran; an unset or empty variable, "0" or "false" leaves it off.
// It opens a real dialog if a program is found and prints the outcome to stdout.
bool picker_selftest() {
  const char* v = std::getenv("VORRAN_UI_PICKER_SELFTEST");
  if (!v || !*v || std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0) return false;
  const char* fallback = "yes";
  if (picker_native_available()) {
    std::printf("[picker-selftest] native_available=%d\n", 1);
    char path[4096];
    const int r = picker_pick_open("Select game file", nullptr, 0, nullptr, path, sizeof path);
    std::printf("[picker-selftest] result=%d path=[%s]\n", r, path);
    // Only a failure calls for the built-in browser; a cancel prints "no".
    fallback = r == kPickFailed ? "yes" : "no";
  } else {
    std::printf("[picker-selftest] native_available=%d\n", 0);
    std::printf("[picker-selftest] result=%d path=[%s]\n", -1, "");
  }
  std::printf("[picker-selftest] builtin_fallback=%s\n", fallback);
  std::fflush(stdout);
  return true;
}

// Frees each string and then the array. All must come from malloc, and the array must end in null,
// which is where the loop stops.
void picker_free_args(char** argv) {
  if (!argv) return;
  for (char** a = argv; *a; ++a) std::free(*a);
  std::free(argv);
}

}  // namespace launcher
