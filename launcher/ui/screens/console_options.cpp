/*
 * Owns the process-wide options record and builds the video and audio offers for a system id. Both
 * builders start from a zeroed struct and switch on only what the matched id has, so a null or
 * unknown id offers nothing. They return their result without touching the record, so the caller
 * has to store it there.
 */
#include "console_options.h"

#include <cstring>

#include "file_utils.h"

namespace launcher {
namespace {

ConsoleOptions g_options{};

constexpr const char* kZovRenderers[] = {"Software", "OpenGL"};
constexpr const char* kNesRenderers[] = {"Accelerated", "Software"};
constexpr const char* kGameBoyModels[] = {"DMG",
                                          "Game Boy Pocket",
                                          "Game Boy Light",
                                          "Black & White",
                                          "Amber (Phosphor)",
                                          "Super Game Boy",
                                          "Super Game Boy (No Border)"};
constexpr const char* kAdvanceModels[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};

}  // namespace

ConsoleOptions& console_options() { return g_options; }

// Zeroing raw bytes works only while the record holds plain data; a member with a constructor,
// such as std::string, would be corrupted.
void reset_console_options() { std::memset(&g_options, 0, sizeof g_options); }

VideoOffers video_offers_for_system(const char* id) {
  VideoOffers o{};
  auto is = [id](const char* s) { return id && equal_ignore_case(id, s); };
  if (is("zov")) {
    o.window_size = o.renderer = o.internal_resolution = o.antialiasing = o.texture_filter = o.screen_model = 1;
    o.fmv_filter = o.scanlines = o.rewind = o.vsync = 1;
    o.renderer_names = kZovRenderers;
    o.renderer_count = 2;
  } else if (is("n64")) {
    o.renderer = o.internal_resolution = o.antialiasing = 1;
  } else if (is("nes")) {
    o.renderer = o.integer_scaling = o.hd_pack = 1;
    o.renderer_names = kNesRenderers;
    o.renderer_count = 2;
  } else if (is("nds")) {
    o.internal_resolution = o.antialiasing = 1;
  } else if (is("gbc") || is("gb")) {
    o.screen_model = 1;
    o.screen_model_names = kGameBoyModels;
    // The count is written by hand and must change together with the table. The table is static,
    // so copies of the returned struct keep valid pointers.
    o.screen_model_count = 7;
  } else if (is("gba")) {
    o.screen_model = 1;
    o.screen_model_names = kAdvanceModels;
    o.screen_model_count = 5;
  }
  return o;
}

AudioOffers audio_offers_for_system(const char* id) {
  AudioOffers o{};
  if (id && equal_ignore_case(id, "zov")) o.hq_audio = 1;
  return o;
}

}  // namespace launcher
