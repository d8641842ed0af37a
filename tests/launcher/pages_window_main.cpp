// A launcher window for another console's profile, run by the pages'
// window test: the settings list names the video, audio, solar and hotkeys
// pages and the dashboard the identity page, with the options that system's
// host offers. With a second argument "config" the host also offers a pak
// port, the mouse, motion input, the Zapper, the binding editors and two
// shortcuts, and player 1 plays on the keyboard, so that the controller
// configuration view has all its sections; the host manages the input,
// except for "zov", whose 24 buttons keep their bindings in its own files.
// With "wizard" the first-run setup wizard of a PlayStation-family disc
// console is open over it, its host taking the picked files for disc images.
// The scripted driver (KWQ_SCRIPT) clicks through it; at the end the values
// the pages wrote are printed, one "name value" a line.
#include <cstdio>
#include <cstring>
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
  static const SystemButton buttons[] = {{"A", 0}, {"B", 1}, {"Start", 2}, {"Select", 3}};
  const bool config = argc > 2 && std::strcmp(argv[2], "config") == 0;
  // "zov" keeps its bindings in its own files, with 24 buttons.
  const bool zov = std::strcmp(system, "zov") == 0;
  static const char* const zov_names[24] = {"Up",      "Down",     "Left",  "Right",   "Triangle", "Circle",
                                            "Cross",   "Square",   "L1",    "L2",      "R1",       "R2",
                                            "L3",      "R3",       "Start", "Select",  "LS Up",    "LS Down",
                                            "LS Left", "LS Right", "RS Up", "RS Down", "RS Left",  "RS Right"};
  static SystemButton zov_buttons[24];
  for (int i = 0; i < 24; ++i) zov_buttons[i] = {zov_names[i], i};
  if (config) {
    profile.buttons = zov ? zov_buttons : buttons;
    profile.button_count = zov ? 24 : 4;
    model->host_input = !zov;
    model->accessory_port_count = 1;
    model->settings.input_source[0] = 1;
    o.saves.paks_offered = 1;
    o.input.mouse_offered = o.input.gyro_offered = o.input.zapper_offered = 1;
    o.input.binding_editors_offered = 1;
    o.assist.shortcut_count = 2;
    o.assist.shortcut_names[0] = "Fast forward";
    o.assist.shortcut_names[1] = "Rewind";
  }
  const bool wizard = argc > 2 && std::strcmp(argv[2], "wizard") == 0;
  static const char* const disc_patterns[] = {"*.cue", "*.bin", "*.img"};
  if (wizard) {
    std::snprintf(model->system_display_name, sizeof model->system_display_name, "Sony PlayStation");
    std::snprintf(model->media_noun, sizeof model->media_noun, "disc");
    model->setup_wizard_applies = model->setup_wizard_open = 1;
    model->bios_offered = 1;
    model->game_kind = 1;
    profile.picker_patterns = disc_patterns;
    profile.picker_pattern_count = 3;
    profile.picker_description = "Disc image";
  }
  LauncherTheme theme;
  launcher_fill_theme(&theme, system);
  const int result = run_launcher_backend(&window, model.get(), theme);
  platform_close(&window);
  if (wizard) std::printf("game_path %s\nsetup_open %d\n", model->game_path, model->setup_wizard_open);
  if (config && zov)
    std::printf("up_primary %s\ndown_alternate %s\n", model->input_labels.primary[0][0],
                model->input_labels.alternate[0][1]);
  else if (config)
    std::printf(
        "pak %d\ninvert_x %d\nleft_click %d\nzapper_mouse %d\nkey_b %d\nshortcut_row %d\nrewind_key %d\nkey_a "
        "%d\nkey_start %d\n",
        o.saves.pak_state[0], model->settings.mouse_invert_x, model->settings.mouse_buttons[0],
        model->input_labels.zapper_mouse_setting, model->settings.key_bindings[0][1], o.assist.capture_row,
        o.assist.shortcut_key[1], model->settings.key_bindings[0][0], model->settings.key_bindings[0][2]);
  std::printf(
      "result %d\nwindow_scale %d\nlinear_filter %d\nwindow_width %d\nantialiasing %d\nsolar_mode %d\nplayer_name "
      "%s\n",
      result, model->settings.window_scale, model->settings.linear_filter, o.video.window_width, o.video.antialiasing,
      o.solar.mode, o.identity.player_name);
  return 0;
}
