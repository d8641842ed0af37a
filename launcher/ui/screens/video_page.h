// The settings view's video page: the "DISPLAY" section with window size or
// scale, fullscreen, aspect, filtering, shader and the options a host
// offers, in a compact or a full row set.
#pragma once

#include <string>
#include <vector>

#include "console_options.h"
#include "launcher_model.h"
#include "launcher_theme.h"

namespace launcher {

// The rows the page draws now, by label, in order (the quality preset
// block counts as "Graphics preset").
std::vector<std::string> video_page_rows(const LauncherModel* model);
// Full mode: any of the options that need more than the compact rows.
bool video_full_mode(const VideoOffers& offers);
// The page grows with its content when any optional row is offered.
bool video_page_extended(const LauncherModel* model);
bool video_renderer_choosable(const VideoOffers& offers);

// The texts of the rows' buttons and previews.
const char* window_scale_preview(int scale);
const char* fullscreen_preview(int mode);
const char* run_ahead_preview(int frames);
const char* lowest_resolution_preview(int value);
std::string window_size_text(const VideoValues& v);
const char* screen_model_name(const VideoOffers& o, const VideoValues& v);
const char* antialiasing_name(int value);
const char* scaling_filter_name(const LauncherModel* model);

// Steps of the buttons.
void video_cycle_window_width(VideoValues& v);
void video_toggle_vsync(const VideoOffers& o, VideoValues& v);
void video_toggle_linear_filter(LauncherModel* model);
void video_track_custom_preset(const VideoOffers& o, VideoValues& v);

void draw_display_controls(LauncherModel* model, const LauncherTheme& theme);
void draw_window_scale_row(LauncherModel* model, const LauncherTheme& theme);
void draw_fullscreen_row(LauncherModel* model, const LauncherTheme& theme);
void draw_aspect_row(LauncherModel* model, const LauncherTheme& theme);
void draw_run_ahead_row(LauncherModel* model, const LauncherTheme& theme);

}  // namespace launcher
