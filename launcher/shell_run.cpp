// The launcher shell: opens the window, builds the model and theme, runs the
// backend loop and copies the user's choices back.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "atomic_file.h"
#include "boot_timing.h"
#include "emoji.h"
#include "input_config.h"
#include "file_utils.h"
#include "launcher_window.h"
#include "netplay_provider.h"
#include "pickers.h"
#include "platform_window.h"

namespace launcher {
namespace {

char g_second_start[512];

// The netplay hand-off: this program has no match interface, so every
// record is refused with the message below and a status file beside it.
int netplay_handoff(const char* value) {
  char record[1024];
  copy_text_bounded(record, sizeof record, value);
  unsetenv("VORRAN_NETPLAY_LAUNCH");
  const char* message = "this build of the game cannot start a match it did not negotiate itself; update the game";
  std::fprintf(stderr, "netplay handoff: %s\n", message);
  std::string escaped;
  for (const char* p = message; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 32)
      escaped += ' ';
    else if (c == '"' || c == '\\')
      escaped += std::string("\\") + char(c);
    else
      escaped += char(c);
  }
  if (std::strlen(record) <= 1099) {
    const std::string status = std::string(record) + ".status";
    write_kept_file(status, "{\"ok\":false,\"why\":\"" + escaped + "\"}\n");
  }
  return 1;
}

// The netplay hand-off through a provider that takes launch records: the
// record (1 byte to 4 MiB) goes to the provider, its answer to the status
// file. An unreadable record is refused as a provider-less hand-off is.
int provider_handoff(const NetplayProvider* p, const char* value) {
  char record[1024];
  copy_text_bounded(record, sizeof record, value);
  std::string text;
  if (read_regular_file(record, 4u << 20, &text) != ReadStatus::kOk || text.empty()) return netplay_handoff(value);
  unsetenv("VORRAN_NETPLAY_LAUNCH");
  const char* answer = p->accept_launch_record(p->user_data, text.c_str());
  if (std::strlen(record) <= 1099) write_kept_file(std::string(record) + ".status", answer ? answer : "");
  return 1;
}

}  // namespace

void read_window_dimensions(const std::string& path, int* width, int* height) {
  *width = 1100;
  *height = 880;
  std::string text;
  if (path.empty() || read_regular_file(path, kWindowDimensionsMaxBytes, &text) != ReadStatus::kOk) return;
  int w = 0, h = 0;
  // Lines as a 256-byte line buffer takes them: a longer line goes on in the
  // next piece.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (end - at > 255) end = at + 255;
    std::string line = text.substr(at, end - at);
    line.resize(std::strlen(line.c_str()));
    at = end;
    if (line.compare(0, 14, "logical_width=") == 0)
      w = parse_window_dimension(line.c_str() + 14);
    else if (line.compare(0, 15, "logical_height=") == 0)
      h = parse_window_dimension(line.c_str() + 15);
  }
  if (w && h) {
    *width = w;
    *height = h;
  }
}

bool write_window_dimensions(const std::string& path, int width, int height) {
  if (path.empty() || width < 200 || width > 16384 || height < 200 || height > 16384) return false;
  const std::string text = "# Launcher dimensions in logical UI units.\nlogical_width=" + std::to_string(width) +
                           "\nlogical_height=" + std::to_string(height) + "\n";
  return write_kept_file(path, text) == AtomicWriteStatus::kOk;
}

int parse_window_dimension(const char* text) {
  if (!text) return 0;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno || end == text || v < 200 || v > 16384) return 0;
  for (; *end; ++end)
    if (!std::strchr("\t\n\r ", *end)) return 0;
  return int(v);
}

std::string window_dimensions_path(const char* config_path) {
  if (!config_path || !*config_path) return "";
  const std::string p = config_path;
  const size_t cut = p.find_last_of("/\\");
  const std::string folder = cut == std::string::npos ? "" : p.substr(0, cut + 1);
  if (folder.size() > 1004) return "";
  return folder + "launcher-window.ini";
}

int launcher_copy_second_start_text(char* out, size_t size) {
  if (!g_second_start[0] || !out || !size) return 0;
  copy_text_bounded(out, size, g_second_start);
  return 1;
}

void launcher_set_keep_sdl(bool host_keeps_sdl) { platform_set_quit_sdl(!host_keeps_sdl); }
const char* launcher_ui_language() { return "en"; }

int run_launcher_window(const char* title, LauncherSettings* settings, const LauncherHostConfig* config,
                        const char* assets, const char* game_path, char* out, size_t out_size, int) {
  (void)assets;  // asset paths are fixed under "assets/"
  g_second_start[0] = '\0';
  if (picker_selftest()) return 2;
  if (const char* v = std::getenv("VORRAN_NETPLAY_LAUNCH"); v && *v) {
    const NetplayProvider* p = config ? config->netplay_provider : nullptr;
    if (p && p->accept_launch_record && p->take_launch) return provider_handoff(p, v);
    return netplay_handoff(v);
  }
  boot_timing_mark("vyq:run_window:enter");
  // This program's host configuration names no configuration file, so no
  // dimensions file is read or written.
  const std::string dims = window_dimensions_path(nullptr);
  int width, height;
  read_window_dimensions(dims, &width, &height);
  // The font atlas is built on a thread while the window opens, at the
  // scale the window is expected to have.
  LauncherTheme theme;
  launcher_fill_theme(&theme, config ? config->system_id : nullptr);
  std::string fonts[4];
  ui_font_paths(fonts);
  ui_build_fonts_ahead(theme, fonts[0].c_str(), fonts[1].c_str(), fonts[2].c_str(), platform_expected_scale());
  PlatformWindow window;
  if (!platform_open(&window, title, width, height)) {
    ui_build_fonts_ahead_join();
    return 2;
  }
  auto model = std::make_unique<LauncherModel>();
  launcher_model_init(model.get(), settings, config, game_path);
  // This program's host configuration names neither a settings file nor an
  // input file: the generic keybinds and config.ini of the working folder.
  launcher_load_input_bindings(model.get(), nullptr, nullptr);
  boot_timing_mark("vyq:model+binds_ready");

  const int result = run_launcher_backend(&window, model.get(), theme);

  write_window_dimensions(dims, int(window.display_size[0]), int(window.display_size[1]));
  platform_close(&window);
  boot_timing_mark("vyq:platform_closed");
  launcher_model_finish(model.get(), settings);
  if (result == 1 || result == 3) {
    const char* launch = launcher_launch_path(model.get());
    if (!*launch) launch = game_path ? game_path : "";
    if (out && out_size) {
      // A launch path that does not fit is refused, not cut to another name.
      if (std::strlen(launch) < out_size)
        copy_text_bounded(out, out_size, launch);
      else
        out[0] = '\0';
    }
    if (result == 1) return 0;
    if (model->status_line[0]) copy_text_bounded(g_second_start, sizeof g_second_start, model->status_line);
    return 3;
  }
  return 1;
}

}  // namespace launcher
