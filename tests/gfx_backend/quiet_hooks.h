// Shader translation's routines as no-ops that succeed, for the backend's
// tests and benchmarks that draw with shaders of their own (tests replace
// members).
#pragma once

#include "pilots/native-title/d3d8_shader_hooks.h"

namespace plov_quiet {

inline d3d8_shader_hooks quiet_shader_hooks() {
  d3d8_shader_hooks h;
  h.ffp_init = h.pipeline_init = h.combiners_init = h.vsh_init = [] { return HRESULT(S_OK); };
  h.vsh_shutdown = h.combiners_shutdown = h.pipeline_shutdown = h.ffp_shutdown = [] {};
  h.combiners_mark_dirty = h.bind_for_draw = h.apply_pipeline_state = h.reset_stream_state = [] {};
  h.vsh_position_offset = [](uint32_t, uint32_t*) { return 0; };
  h.ffp_set_fog_source = [](uint32_t) {};
  h.ffp_bind_vertex_stage = [](uint32_t, const float*, const float*) { return HRESULT(S_OK); };
  h.upload_constants = [] { return HRESULT(S_OK); };
  h.apply_vertex_data_method = [](uint32_t, uint32_t, uint32_t) { return 1; };
  h.point_raster_active = [] { return 1; };
  h.combiners_clear_program = h.bind_pixel_stage = [] {};
  return h;
}

}  // namespace plov_quiet
