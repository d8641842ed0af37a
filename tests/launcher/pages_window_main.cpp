// A launcher window for another console's profile, run by the pages'
// window test: the settings list names the video, audio, solar and hotkeys
// pages and the dashboard the identity page, with the options that system's
// host offers. The scripted driver (KWQ_SCRIPT) clicks through it; at the
// end the values the pages wrote are printed, one "name value" a line.
#include <cstdio>
#include <memory>

#include "console_options.h"
#include "launcher_window.h"
#include "platform_window.h"
#include "screens.h"

int main(int argc, char** argv) {
  using namespace launcher;
  const char* system = argc > 1 ? argv[1] : "snes";
  LauncherSettings settings{};
  settings.window_scale = 2;
  settings.sample_rate = 44100;
  settings.volume = 50;
  settings.rewind_buffer = 50;
  settings.rewind_interval = 15;
  PlatformWindow window;
  if (!platform_open(&window, "Pages", 1280, 800)) return 2;
  auto model = std::make_unique<LauncherModel>();
  launcher_model_init(model.get(), &settings, nullptr, nullptr);
  static const char* const dashboard[] = {"game", "controller", "identity"};
  static const char* const pages[] = {"video", "audio", "solar", "hotkeys"};
  SystemProfile profile = xbox_system_profile();
  profile.system_id = system;
  profile.game_pages = dashboard;
  profile.game_page_count = 3;
  profile.system_pages = pages;
  profile.system_page_count = 4;
  model->system_profile = &profile;
  ConsoleOptions& o = console_options();
  o.video_offers = video_offers_for_system(system);
  o.solar.offered = 1;
  o.identity.offered = 1;
  o.input.hotkey_mask = 0x7FF;
  LauncherTheme theme;
  launcher_fill_theme(&theme, system);
  const int result = run_launcher_backend(&window, model.get(), theme);
  platform_close(&window);
  std::printf(
      "result %d\nwindow_scale %d\nlinear_filter %d\nwindow_width %d\nantialiasing %d\nsolar_mode %d\nplayer_name "
      "%s\n",
      result, model->settings.window_scale, model->settings.linear_filter, o.video.window_width, o.video.antialiasing,
      o.solar.mode, o.identity.player_name);
  return 0;
}
