// The block of user settings that the outside host hands in through the
// catalog and takes back through the result file, and the answer record of a
// kernel-dump check. Plain fixed-size records shared by the launcher program
// and its UI core.
#pragma once

#include <cstddef>
#include <cstdint>

namespace launcher {

constexpr int kMaxPlayers = 8;
constexpr int kBindableButtons = 24;

struct LauncherSettings {
  int32_t window_scale;
  int32_t fullscreen_mode;
  int32_t linear_filter;
  int32_t sample_rate;
  int32_t volume;                     // 0..100
  int32_t audio_enabled;              // 0 writes volume 0 into the result
  int32_t input_source[kMaxPlayers];  // 0 none/automatic, 1 keyboard, 2 gamepad
  int32_t deadzone[kMaxPlayers];
  int32_t skip_launcher;
  int32_t controller_type[2];
  char bios_path[512];  // the kernel dump for this title
  char audio_device[128];
  int32_t key_bindings[kMaxPlayers][kBindableButtons];
  int32_t pad_bindings[kMaxPlayers][kBindableButtons];
  int32_t mouse_enabled;
  float mouse_sensitivity;
  int32_t mouse_invert_x;
  int32_t mouse_invert_y;
  int32_t mouse_buttons[3];
  char gamepad_guid[kMaxPlayers][40];
  float gyro_sensitivity;
  int32_t fast_forward_speed;
  int32_t rewind_buffer;
  int32_t rewind_interval;
  int32_t disc_number;  // 1-based
  int32_t netplay_server;
  int32_t gamepad_instance_plus_one[kMaxPlayers];
  // Video options, hotkeys and remembered paths of the later screens.
  uint8_t reserved[11196 - 2680 - 248];
  // The netplay launch record a provider hands over at match start; opaque.
  uint8_t netplay_launch[248];
};
static_assert(sizeof(LauncherSettings) == 11196, "the settings block is exchanged whole");
static_assert(offsetof(LauncherSettings, reserved) == 2680);

struct BiosInfo {
  int32_t usable;
  int32_t positive;
  char status[160];
  int32_t needs_prepare;
  int32_t verified;
};
static_assert(sizeof(BiosInfo) == 176);
static_assert(offsetof(BiosInfo, needs_prepare) == 168);

}  // namespace launcher
