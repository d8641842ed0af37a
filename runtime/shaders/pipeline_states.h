// Direct3D 8 render and texture-stage states as cached Direct3D 11 blend,
// depth-stencil, rasterizer and sampler objects, bound before every draw.
#pragma once

#include <cstdint>

#include "pilots/native-title/renderer_table.h"

// Value mappings, Direct3D 8 to Direct3D 11.
uint32_t d3d8_pipeline_map_blend(uint32_t factor);
uint32_t d3d8_pipeline_map_alpha_blend(uint32_t factor);  // of an already mapped colour factor
uint32_t d3d8_pipeline_map_blend_op(uint32_t op);
uint32_t d3d8_pipeline_map_compare(uint32_t function);
uint32_t d3d8_pipeline_map_stencil_op(uint32_t op);
uint32_t d3d8_pipeline_map_fill(uint32_t mode);
uint32_t d3d8_pipeline_map_cull(uint32_t mode);
uint32_t d3d8_pipeline_map_address(uint32_t mode);
uint32_t d3d8_pipeline_map_filter(uint32_t mag, uint32_t min, uint32_t mip);

// The descriptions built from the current states.
rhi_blend_description d3d8_pipeline_blend_description(const uint32_t* render_states);
D3D11_DEPTH_STENCIL_DESC d3d8_pipeline_depth_description(const uint32_t* render_states);
D3D11_RASTERIZER_DESC d3d8_pipeline_rasterizer_description(const uint32_t* render_states, int scissor);
// anisotropy: the display settings' setting.
D3D11_SAMPLER_DESC d3d8_pipeline_sampler_description(const uint32_t* stage_states, uint32_t anisotropy);

HRESULT d3d8_pipeline_init();
void d3d8_apply_pipeline_state();
void d3d8_pipeline_apply_sampler(uint32_t stage);
void d3d8_pipeline_shutdown();

// What tests and diagnostics read: entries of the blend, depth-stencil,
// rasterizer and sampler caches, how many objects of each kind were created,
// and the objects bound now.
struct d3d8_pipeline_stats {
  uint32_t blend_entries, depth_entries, rasterizer_entries, sampler_entries;
  uint32_t blend_created, depth_created, rasterizer_created, sampler_created;
  rhi_blend_state* blend;
  rhi_depth_stencil_state* depth;
  rhi_rasterizer_state* rasterizer;
  rhi_sampler_state* samplers[4];
};
d3d8_pipeline_stats d3d8_pipeline_state_stats();
// Overrides PLOV_PILOT_NATIVE_PIPELINE_CACHE (tests of both modes in one run).
void d3d8_pipeline_set_caching_for_test(int on);
