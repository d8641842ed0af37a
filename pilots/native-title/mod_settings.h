// Private to the graphics backend: the settings the title mods' services keep.
#pragma once

#include <cstdint>

#include "runtime/core/mods/title_mods.h"

namespace gfx {

struct mod_settings {
  uint32_t presentation[3];  // aspect numerator, denominator, height; 0 unset
  uint32_t output_aspect[2];
  uint32_t simulation_rate;
  uint32_t interpolation_history;
  pilot_visual_mod_plan plan;
  uint32_t plan_set;
  uint32_t display_settings_stale;
  void* window;
  uint32_t device_exists;
};
extern mod_settings mods;

}  // namespace gfx
