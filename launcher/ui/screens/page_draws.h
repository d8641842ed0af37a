// The draw operation of every row of the page table.
#pragma once

#include "launcher_model.h"
#include "launcher_theme.h"

namespace launcher {

// These share one signature because the page table stores them as function pointers. The caller
// pushes the page's key as ImGui id first and may open a child window around the call, so a page
// draws at the current cursor and gets only the model and the theme.
void draw_game_page(LauncherModel* m, const LauncherTheme& t);
void draw_controller_page(LauncherModel* m, const LauncherTheme& t);
void draw_identity_page(LauncherModel* m, const LauncherTheme& t);
void draw_save_page(LauncherModel* m, const LauncherTheme& t);
void draw_tpak_page(LauncherModel* m, const LauncherTheme& t);
void draw_video_page(LauncherModel* m, const LauncherTheme& t);
void draw_audio_page(LauncherModel* m, const LauncherTheme& t);
void draw_input_page(LauncherModel* m, const LauncherTheme& t);
void draw_system_page(LauncherModel* m, const LauncherTheme& t);
void draw_solar_page(LauncherModel* m, const LauncherTheme& t);
void draw_hotkeys_page(LauncherModel* m, const LauncherTheme& t);
void draw_controller_config_page(LauncherModel* m, const LauncherTheme& t);

}  // namespace launcher
