// The host Direct3D 8 device the vertex and pipeline stage tests run on, and
// the fixed-function vertex stage started over it.
#pragma once

#include <cstdint>
#include <cstring>

#include "fixed_function.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "rig.h"

namespace stage_rig {

inline constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

inline uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Creates the 640 x 480 device on lavapipe with the given shader hooks (by
// default all quiet).
inline HRESULT open_device(d3d8_device_object** device, const d3d8_shader_hooks& hooks = rig::quiet_shader_hooks()) {
  rig::use_lavapipe();
  d3d8_install_shader_hooks(&hooks);
  d3d8_presentation_parameters params{640, 480, 21, 1, 0, 1, nullptr, 1};
  return d3d8_CreateDevice(d3d8_create(), 0, 1, nullptr, 0, &params, device);
}

// Starts the fixed-function vertex stage with neighbours that do nothing,
// then sets the world, view and projection transforms to identity.
inline HRESULT start_fixed_function() {
  d3d8_ffp_neighbours n{
      [] { return HRESULT(S_OK); }, [] {}, [] {}, [](uint32_t) { return 0; }, [] { return 0; }, [] { return 0; }};
  d3d8_ffp_install_neighbours(&n);
  const HRESULT result = d3d8_ffp_init();
  if (result == S_OK)
    for (uint32_t index : {2u, 3u, 256u}) std::memcpy(d3d8_transform(index), kIdentity, sizeof kIdentity);
  return result;
}

}  // namespace stage_rig
