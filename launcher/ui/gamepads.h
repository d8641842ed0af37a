// Up to eight SDL game controllers opened for the launcher itself: menu
// navigation, binding capture and the list of input sources.
#pragma once

#include <cstdint>

namespace launcher {

constexpr int kGamepadSlots = 8;

struct GamepadInfo {
  int32_t instance_id;
  char name[64];
  char guid[40];
  int32_t gyro_valid;
  float gyro_value;
};

// Lists connected controllers (at most min(capacity, 8)); with `open` each is
// given a slot and opened when one is free.
int gamepad_enumerate(GamepadInfo* out, int capacity, bool open);
void gamepad_close_all();
// Bit i for each held button 0..20; 0 when no slot holds the id.
uint32_t gamepad_button_mask(int32_t instance_id);
// 1 when nothing is held and every axis is within -7999..7999 (also for an id
// no slot holds).
int gamepad_all_released(int32_t instance_id);

}  // namespace launcher
