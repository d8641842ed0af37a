/*
 * Lists the game controllers SDL reports and, on request, keeps them open in a fixed slot table so
 * that buttons, axes and gyro can be read. The table is the shared state: gamepad_enumerate fills
 * it, the two query functions look a controller up in it by SDL instance id, and gamepad_close_all
 * empties it. A controller that was listed but not opened therefore reads as having nothing held.
 */
#include "gamepads.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>

#include "file_utils.h"

namespace launcher {
namespace {

// A slot is in use exactly when `controller` is non-null; `gyro` is set only if the sensor was
// switched on successfully.
struct GamepadSlot {
  int32_t instance_id;
  SDL_GameController* controller;
  bool gyro;
};
GamepadSlot g_slots[kGamepadSlots];

GamepadSlot* slot_of(int32_t id) {
  for (GamepadSlot& s : g_slots)
    if (s.controller && s.instance_id == id) return &s;
  return nullptr;
}

}  // namespace

int gamepad_enumerate(GamepadInfo* out, int capacity, bool open) {
  if (!out || capacity < 1) return 0;
  const int limit = capacity < kGamepadSlots ? capacity : kGamepadSlots;
  std::memset(out, 0, sizeof(GamepadInfo) * size_t(limit));
  int filled = 0;
  const int devices = SDL_NumJoysticks();
  for (int i = 0; i < devices && filled < limit; ++i) {
    if (!SDL_IsGameController(i)) continue;
    // The device index shifts as controllers come and go, while the instance id stays with one
    // connection, so slots are keyed by the id.
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    if (id < 0) continue;
    GamepadInfo& e = out[filled++];
    e.instance_id = id;
    const char* name = SDL_GameControllerNameForIndex(i);
    copy_text_bounded(e.name, sizeof e.name, name && *name ? name : "Gamepad");
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), e.guid, sizeof e.guid);
    GamepadSlot* slot = slot_of(id);
    // A controller already in a slot is reused, so repeated calls open nothing twice; with all
    // slots taken, or after a failed open, it is still listed but without gyro data.
    if (open && !slot) {
      for (GamepadSlot& s : g_slots)
        if (!s.controller) {
          slot = &s;
          break;
        }
      if (slot) {
        slot->instance_id = id;
        slot->gyro = false;
        slot->controller = SDL_GameControllerOpen(i);
        if (slot->controller) {
          char* mapping = SDL_GameControllerMapping(slot->controller);
          std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n", unsigned(id),
                       e.name[0] ? e.name : "Gamepad", e.guid[0] ? e.guid : "unknown", mapping ? mapping : "");
          if (mapping) SDL_free(mapping);
          if (SDL_GameControllerHasSensor(slot->controller, SDL_SENSOR_GYRO))
            slot->gyro = SDL_GameControllerSetSensorEnabled(slot->controller, SDL_SENSOR_GYRO, SDL_TRUE) == 0;
        } else {
          slot = nullptr;
        }
      }
    }
    if (slot && slot->controller && slot->gyro) {
      float v[3];
      if (SDL_GameControllerGetSensorData(slot->controller, SDL_SENSOR_GYRO, v, 3) == 0) {
        e.gyro_valid = 1;
        e.gyro_value = v[2];
      }
    }
  }
  return filled;
}

void gamepad_close_all() {
  for (GamepadSlot& s : g_slots) {
    if (s.controller) {
      if (s.gyro) SDL_GameControllerSetSensorEnabled(s.controller, SDL_SENSOR_GYRO, SDL_FALSE);
      SDL_GameControllerClose(s.controller);
    }
    s = GamepadSlot{};
  }
}

uint32_t gamepad_button_mask(int32_t instance_id) {
  GamepadSlot* s = slot_of(instance_id);
  if (!s) return 0;
  uint32_t mask = 0;
  for (int b = 0; b <= 20; ++b)
    if (SDL_GameControllerGetButton(s->controller, SDL_GameControllerButton(b))) mask |= 1u << b;
  return mask;
}

int gamepad_all_released(int32_t instance_id) {
  GamepadSlot* s = slot_of(instance_id);
  if (!s) return 1;
  if (gamepad_button_mask(instance_id)) return 0;
  // Sticks and triggers count as held too: a trigger at 8000 gives 0, one at 7999 does not.
  for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) {
    const int v = SDL_GameControllerGetAxis(s->controller, SDL_GameControllerAxis(a));
    if (v < -7999 || v > 7999) return 0;
  }
  return 1;
}

}  // namespace launcher
