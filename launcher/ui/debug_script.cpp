/*
 * Splits a text into commands and carries them out one call at a time, by changing the launcher
 * model or by pushing SDL events that the normal input path then handles. All progress sits in one
 * global script: the text, pointers into it, the next index and a wait counter. Loading must come
 * before stepping, and a step runs at most one command. The end of the list counts as a quit.
 * Screenshots are read back from OpenGL, so they need a current context with a drawn frame.
 */
#include "debug_script.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "file_utils.h"

// stb_image_write's in-memory PNG writer; Debian's libstb exports it but its
// header declares it only inside the implementation part.
extern "C" unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int stride_bytes, int x, int y, int n,
                                                int* out_len);

namespace launcher {
namespace {

// Cleared with memset on each load, so its members must stay plain data. The command pointers
// point into text, which must not change while the script runs.
struct DebugScript {
  bool active;
  char text[kScriptMaxText + 1];
  char* commands[kScriptMaxCommands];
  int count;
  int next;
  int wait;
  char typed[256];
};
DebugScript g_script;

bool starts(const char* s, const char* prefix, const char** rest) {
  const size_t n = std::strlen(prefix);
  if (std::strncmp(s, prefix, n) != 0) return false;
  *rest = s + n;
  return true;
}

int number(const char* s) { return static_cast<int>(std::strtol(s, nullptr, 10)); }

// Commands that need no model; the rest wait for a step that has one.
bool runs_bare(const char* c) {
  for (const char* p : {"size:", "click:", "key:", "text:", "wait:", "shot:"})
    if (std::strncmp(c, p, std::strlen(p)) == 0) return true;
  return std::strcmp(c, "quit") == 0;
}

int view_number(const char* name) {
  static const struct {
    const char* name;
    int view;
  } kViews[] = {{"dashboard", 0},    {"settings", 1}, {"controller", 2}, {"netplay", 3},     {"mods", 4},
                {"assist_tools", 5}, {"credits", 6},  {"lobby", 7},      {"netplay_mode", 8}};
  for (const auto& v : kViews)
    if (std::strcmp(name, v.name) == 0) return v.view;
  return -1;
}

void push_key(SDL_Keycode key) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = key;
  e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  SDL_PushEvent(&e);
  e.type = SDL_KEYUP;
  e.key.state = SDL_RELEASED;
  SDL_PushEvent(&e);
}

}  // namespace

void debug_script_load_text(const char* text) {
  std::memset(&g_script, 0, sizeof g_script);
  if (!text || !*text) return;
  copy_text_bounded(g_script.text, sizeof g_script.text, text);
  char* p = g_script.text;
  while (*p && g_script.count < kScriptMaxCommands) {
    // Splits in place. "wait:2; quit" gives two commands; blanks before a command are skipped and
    // those after it stay part of it. Text after the 64th command is ignored.
    char* end = std::strchr(p, ';');
    if (end) *end = '\0';
    while (*p == ' ' || *p == '\t') ++p;
    if (*p) g_script.commands[g_script.count++] = p;
    if (!end) break;
    p = end + 1;
  }
  g_script.active = g_script.count > 0;
  if (g_script.active) std::fprintf(stderr, "[dbg] script: %d commands\n", g_script.count);
}

void debug_script_load() { debug_script_load_text(SDL_getenv("KWQ_SCRIPT")); }

bool debug_script_active() { return g_script.active; }

bool debug_script_run_command(PlatformWindow* w, LauncherModel* model) {
  if (!g_script.active) return false;
  if (model && model->exit_request) return false;
  if (g_script.wait > 0) {
    // wait:3 makes the next three calls count down, and the fourth runs the command that follows.
    --g_script.wait;
    return false;
  }
  // Running past the last command returns true, the same as quit, so a script without quit also
  // leads to the exit request.
  if (g_script.next >= g_script.count) return true;
  const char* c = g_script.commands[g_script.next];
  // The command is not consumed: it stays next until a call brings a model. Past this test, a
  // command that touches the model has one.
  if (!model && !runs_bare(c)) return false;
  ++g_script.next;
  const char* rest;
  if (starts(c, "view:", &rest)) {
    const int view = view_number(rest);
    if (view == 3) model->start_into_online = 0;
    if (view >= 0) launcher_set_view(model, view);
  } else if (starts(c, "player:", &rest)) {
    const int p = number(rest);
    // Out-of-range numbers are clamped to the first or last player; text that is no number reads
    // as 0.
    model->selected_player = p < 0 ? 0 : p > kMaxPlayers - 1 ? kMaxPlayers - 1 : p;
  } else if (starts(c, "capbtn:", &rest)) {
    launcher_begin_button_capture(model, number(rest));
  } else if (starts(c, "caphk:", &rest)) {
    launcher_begin_hotkey_capture(model, number(rest));
  } else if (starts(c, "size:", &rest)) {
    int width = 0, height = 0;
    if (std::sscanf(rest, "%dx%d", &width, &height) == 2 && width > 0 && height > 0 && w && w->window) {
      SDL_SetWindowSize(w->window, width, height);
      platform_update_scale(w);
    }
  } else if (starts(c, "click:", &rest)) {
    float fx, fy;
    if (std::sscanf(rest, "%f,%f", &fx, &fy) == 2 && w && w->window) {
      const int x = static_cast<int>(fx), y = static_cast<int>(fy);
      // The order is that of a real click: the pointer moves first, so the item under it can be
      // hovered when the press arrives.
      SDL_WarpMouseInWindow(w->window, x, y);
      SDL_Event e{};
      e.type = SDL_MOUSEMOTION;
      e.motion.windowID = SDL_GetWindowID(w->window);
      e.motion.x = x;
      e.motion.y = y;
      SDL_PushEvent(&e);
      e = SDL_Event{};
      e.type = SDL_MOUSEBUTTONDOWN;
      e.button.windowID = SDL_GetWindowID(w->window);
      e.button.button = SDL_BUTTON_LEFT;
      e.button.state = SDL_PRESSED;
      e.button.clicks = 1;
      e.button.x = x;
      e.button.y = y;
      SDL_PushEvent(&e);
      e.type = SDL_MOUSEBUTTONUP;
      e.button.state = SDL_RELEASED;
      SDL_PushEvent(&e);
    }
  } else if (starts(c, "key:", &rest)) {
    const SDL_Keycode key = std::strcmp(rest, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(rest);
    if (key == SDLK_UNKNOWN)
      std::fprintf(stderr, "[dbg] unknown key: %s\n", rest);
    else
      push_key(key);
  } else if (starts(c, "text:", &rest)) {
    copy_text_bounded(g_script.typed, sizeof g_script.typed, rest);
    // One text event holds 31 bytes: longer text goes in several, each cut
    // before a UTF-8 lead byte so that no character is split.
    const char* p = g_script.typed;
    while (*p) {
      size_t n = std::strlen(p);
      if (n >= sizeof(SDL_TextInputEvent::text)) {
        // If a four-byte character starts at byte 29, byte 31 is one of its continuation bytes, so
        // n steps back from 31 to 29 and the character opens the next event.
        n = sizeof(SDL_TextInputEvent::text) - 1;
        while (n > 0 && (static_cast<unsigned char>(p[n]) & 0xC0) == 0x80) --n;
      }
      SDL_Event e{};
      e.type = SDL_TEXTINPUT;
      if (w && w->window) e.text.windowID = SDL_GetWindowID(w->window);
      std::memcpy(e.text.text, p, n);
      e.text.text[n] = 0;
      SDL_PushEvent(&e);
      p += n;
    }
  } else if (starts(c, "wait:", &rest)) {
    g_script.wait = number(rest);
  } else if (starts(c, "shot:", &rest)) {
    if (w) debug_save_screenshot(rest, w->drawable_size[0], w->drawable_size[1]);
  } else if (std::strcmp(c, "quit") == 0) {
    return true;
  } else {
    std::fprintf(stderr, "[dbg] unknown command: %s\n", c);
  }
  return false;
}

void debug_script_step(PlatformWindow* w, LauncherModel* model) {
  if (!g_script.active || (model && model->exit_request)) return;
  if (debug_script_run_command(w, model) && model) model->exit_request = 2;
}

// With no model to carry an exit request, the end of the script is told by the return value
// instead.
bool debug_script_step_bare(PlatformWindow* w) { return debug_script_run_command(w, nullptr); }

void debug_save_screenshot(const char* path, int width, int height) {
  if (width <= 0 || height <= 0) return;
  const size_t row = size_t(width) * 4;
  std::vector<uint8_t> rgba, rgb;
  try {
    rgba.resize(row * size_t(height));
    rgb.resize(size_t(width) * 3 * size_t(height));
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
    return;
  }
  // Rows must come without padding, as the buffer is sized for exactly width * 4 bytes each.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // The frame is still in the back buffer because the script steps before it is presented; after a
  // swap the buffer's contents would be undefined.
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  for (int y = 0; y < height; ++y) {
    // OpenGL delivers the bottom row first and PNG wants the top one: with height 600, output row
    // 0 is read from row 599.
    const uint8_t* src = rgba.data() + size_t(height - 1 - y) * row;
    uint8_t* dst = rgb.data() + size_t(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      dst[x * 3 + 0] = src[x * 4 + 0];
      dst[x * 3 + 1] = src[x * 4 + 1];
      dst[x * 3 + 2] = src[x * 4 + 2];
    }
  }
  int length = 0;
  unsigned char* png = stbi_write_png_to_mem(rgb.data(), width * 3, width, height, 3, &length);
  // The picture is a kept file: written whole under a temporary name and
  // renamed, or through a FIFO or device that the script names.
  const bool ok = png && write_kept_file(path, std::string(reinterpret_cast<const char*>(png), size_t(length))) ==
                             AtomicWriteStatus::kOk;
  // The bytes were copied into a string for writing, so the encoder's buffer is freed here whether
  // the write worked or not.
  if (png) std::free(png);
  if (ok)
    std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
  else
    std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
}

}  // namespace launcher
