// Recording fakes of the texture and shader-object services of the
// Direct3D 8 layer's rig; their calls land in g_fake.calls.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/d3d8/d3d8_fakes.h"

struct d3d8_texture_fake {
  uint32_t next_native = 0;
  int32_t create_status = 0;  // of every texture creation
  int32_t program_status = 0;
  // The strict layout the fake gives every flexible vertex format.
  uint32_t fvf_slots[48] = {};
  // What the last program creation and set_pixel_program were given.
  std::vector<uint32_t> program_words;
  uint32_t inputs[16][3] = {};
  uint32_t pixel_definition[60] = {};
  // The version of every native image (0: none) and its identity.
  uint64_t version = 0, identity = 7;
  // What upload_sampled_texture was forced with, per call.
  std::vector<int> forced;
};
extern d3d8_texture_fake g_tex_fake;

// Installs the fakes (cleared); d3d8_rig_setup calls it.
void d3d8_texture_fakes_install();
