// The graffiti designs screen: the saved designs of the chosen game and the
// import of a picture as a new design, through the console tools requests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console_tools.h"
#include "images.h"
#include "launcher_model.h"
#include "launcher_theme.h"

namespace launcher {

struct GraffitiSize {
  const char* label;
  const char* short_name;
  int width, height;  // artwork at native detail
  int native_bytes;   // the title's own save of one design
};
extern const GraffitiSize kGraffitiSizes[5];
extern const char* const kGraffitiFits[3];
extern const char* const kGraffitiDetails[3];
constexpr int kGraffitiDetailMultiplier[3] = {1, 2, 4};

// Kept for the whole run; only the UI thread touches it.
struct GraffitiScreen {
  int mode = 0;  // 0 saved designs, 1 import image
  std::string context_key;
  bool context_seen = false;
  std::string image_path;
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
  Texture texture{};
  bool texture_stale = false;
  std::string error;
  int size = 0, fit = 0, detail = 0;
  int selected = -1;
  int64_t seen_gallery = -1;
  std::vector<Texture> thumbnails;
  int64_t seen_preview = -1;
  Texture preview{};
  bool actual_size = false;
  bool open_preview = false;
  bool open_delete = false;
  uint32_t delete_slot = 0;
  std::string delete_sha;
  // When the request now out was sent (Dear ImGui's clock), to tell a host
  // that does not answer.
  bool was_pending = false;
  double pending_since = 0;
};
extern GraffitiScreen g_graffiti;
// How long a request waits for the host's answer before the screen says
// that the host has not answered.
constexpr double kGraffitiHostAnswerWait = 15.0;

// Texture uploads of the screen; tests without a GL context replace them.
struct GraffitiTextureOps {
  Texture (*upload)(const uint8_t* pixels, int width, int height);
  void (*release)(Texture* texture);
};
extern GraffitiTextureOps g_graffiti_textures;

constexpr const char* kGraffitiImageRefused =
    "Cannot read image. Use PNG/JPEG/TGA, at most 16 million pixels and 64 MB.";

// The picker's completion: loads the picture or keeps the previous one.
void on_graffiti_image_picked(const char* path);
// About how many KiB a new design takes in the saves.
double graffiti_new_design_kib(int size, int detail);
// Steps before drawing: poll the response, notice a changed game or
// storage, send the space check. False when the screen draws nothing.
bool graffiti_frame_start(LauncherModel* model);
// The screen's status line for the current state.
const char* graffiti_status_line(const LauncherModel* model, bool* notice);
// The actions behind the buttons; each stages one request.
bool graffiti_install(LauncherModel* model);
bool graffiti_view_selected(LauncherModel* model);
bool graffiti_ask_delete_selected();
bool graffiti_confirm_delete(LauncherModel* model);
// Syncs thumbnails and the preview with the record's generations.
void graffiti_sync_textures();

void draw_quorvin_image_import(LauncherModel* model, const LauncherTheme& theme);

}  // namespace launcher
