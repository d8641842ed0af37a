// The launcher's window run: the shell that opens the window and hands the
// user's choices back, the backend frame loop, and the main window drawn
// every frame.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host_config.h"
#include "imgui.h"
#include "launcher_model.h"
#include "launcher_settings.h"
#include "launcher_theme.h"
#include "platform_window.h"

namespace launcher {

// 0 start the game (path in `out`), 1 nothing to start, 2 the window could
// not open (or the picker self-test ran), 3 second start mode.
int run_launcher_window(const char* title, LauncherSettings* settings, const LauncherHostConfig* config,
                        const char* assets, const char* game_path, char* out, size_t out_size, int flags);

// 1 play, 2 quit, 3 second start mode.
int run_launcher_backend(PlatformWindow* window, LauncherModel* model, const LauncherTheme& theme);

void draw_launcher_window(LauncherModel* model, const LauncherTheme& theme, float window_height);
void draw_launcher_background(float x, float y, float width, float height);
// The same, leaving out the rectangle [hole_min, hole_max) that an opaque
// panel drawn later covers whole (the whole background without scanlines).
void draw_launcher_background_around(float x, float y, float width, float height, ImVec2 hole_min, ImVec2 hole_max);

// The draw data of the frame last presented, kept to tell a frame that
// would paint exactly the same picture; such a frame need not be rendered
// and presented again.
class PresentedFrame {
 public:
  // True when `data` (with the textures at `textures`, a texture_generation
  // value) paints what was recorded last; otherwise records it.
  bool same_as_last(const ImDrawData* data, uint64_t textures);
  void forget() { last_.clear(); }

 private:
  std::vector<unsigned char> last_, next_;
};

// 200..16384, else 0.
int parse_window_dimension(const char* text);
// The dimensions file beside the host's configuration file; empty when the
// folder part is too long or there is no configuration path.
std::string window_dimensions_path(const char* config_path);
// The logical size kept in the dimensions file, 1100 x 880 when the file is
// missing, not a regular file, longer than kWindowDimensionsMaxBytes, or
// lacks a valid width or height.
constexpr size_t kWindowDimensionsMaxBytes = 64 * 1024;
void read_window_dimensions(const std::string& path, int* width, int* height);
// Keeps the logical size (temporary name and rename; a FIFO or a device is
// written through); nothing is written when either side lies outside
// 200..16384. False when nothing was written.
bool write_window_dimensions(const std::string& path, int width, int height);

// Entry points of the library that this program does not call.
int launcher_copy_second_start_text(char* out, size_t size);
void launcher_set_keep_sdl(bool host_keeps_sdl);
const char* launcher_ui_language();

}  // namespace launcher
