// The host Direct3D 8 device: its object and state records, its methods,
// the state the backend reads of it, and primitive counts.
#pragma once

#include <cstdint>

#include "d3d11.h"

extern "C" {

struct d3d8_surface;
struct d3d8_texture;
struct rhi_texture;
struct rhi_view;

struct d3d8_object {
  const void* const* methods;
  volatile int32_t references;
};
struct d3d8_device_object {
  const void* const* methods;
};

// The desktop presentation parameters as host code sees them (the fields read).
struct d3d8_presentation_parameters {
  uint32_t back_buffer_width, back_buffer_height, back_buffer_format, back_buffer_count;
  uint32_t multisample_type, swap_effect;
  void* device_window;
  uint32_t windowed;
};

struct d3d8_viewport {
  uint32_t x, y, width, height;
  float min_z, max_z;
};

struct d3d8_scene_record {
  rhi_texture* depth;
  rhi_view* depth_view;
  void* window;
  uint32_t scene_width, scene_height;
  uint32_t back_width, back_height;
  uint32_t applied_width, applied_height;  // the last window size applied
  rhi_texture* colour;
  rhi_view* colour_srv;
  rhi_view* colour_rtv;
  uint32_t present_tag;
};

// Cleared at every device creation. Render-state, stage-state and transform
// numbers are the desktop interface's.
struct d3d8_device_state {
  d3d8_scene_record scene;
  uint32_t render_states[256];
  uint32_t stage_states[4][32];
  float transforms[512][16];
  d3d8_viewport viewport;
  float material[17];
  uint8_t lights[8][104];
  uint32_t light_enabled[8];
  uint32_t vertex_shader;  // a flexible vertex format or a program handle
  uint32_t in_scene;
  volatile int32_t references;
};

struct d3d8_device_counters {
  uint64_t set_texture, set_render_state, set_transform, clear, begin_scene, end_scene, draw_primitive_up;
};

extern const void* const d3d8_object_methods[4];
extern const void* const* const d3d8_device_methods;  // 59 slots

d3d8_object* d3d8_create();
ULONG d3d8_AddRef(d3d8_object* object);
ULONG d3d8_Release(d3d8_object* object);
HRESULT d3d8_CreateDevice(d3d8_object* object, uint32_t adapter, uint32_t type, void* focus_window, uint32_t flags,
                          d3d8_presentation_parameters* params, d3d8_device_object** out);
ULONG dev_AddRef(d3d8_device_object* device);
ULONG dev_Release(d3d8_device_object* device);
HRESULT dev_BeginScene(d3d8_device_object* device);
HRESULT dev_EndScene(d3d8_device_object* device);
// Flags: 1 target, 2 depth, 4 stencil; colour is 0xAARRGGBB; rectangles are ignored.
HRESULT dev_Clear(d3d8_device_object* device, uint32_t count, const void* rects, uint32_t flags, uint32_t colour,
                  float z, uint32_t stencil);
HRESULT dev_SetTransform(d3d8_device_object* device, uint32_t index, const float* matrix);
HRESULT dev_GetTransform(d3d8_device_object* device, uint32_t index, float* matrix);
HRESULT dev_SetRenderState(d3d8_device_object* device, uint32_t state, uint32_t value);
HRESULT dev_GetRenderState(d3d8_device_object* device, uint32_t state, uint32_t* out);
HRESULT dev_SetTextureStageState(d3d8_device_object* device, uint32_t stage, uint32_t state, uint32_t value);
HRESULT dev_GetTextureStageState(d3d8_device_object* device, uint32_t stage, uint32_t state, uint32_t* out);
HRESULT dev_SetTexture(d3d8_device_object* device, uint32_t stage, d3d8_texture* texture);
HRESULT dev_SetViewport(d3d8_device_object* device, const d3d8_viewport* viewport);
HRESULT dev_GetViewport(d3d8_device_object* device, d3d8_viewport* out);
HRESULT dev_SetVertexShader(d3d8_device_object* device, uint32_t handle);
HRESULT dev_GetVertexShader(d3d8_device_object* device, uint32_t* out);

uint32_t* d3d8_render_states();
uint32_t* d3d8_texture_stage_states(uint32_t stage);
d3d8_texture* d3d8_stage_texture(uint32_t stage);
float* d3d8_transform(uint32_t index);
uint8_t* d3d8_light(uint32_t index);
uint32_t d3d8_light_enabled(uint32_t index);
float* d3d8_material();
uint32_t d3d8_max_lights();
uint32_t d3d8_vsh_variant_bits();
uint32_t d3d8_logical_width();
uint32_t d3d8_logical_height();
void d3d8_set_logical_size(uint32_t width, uint32_t height);
int d3d8_draws_to_screen();
uint32_t d3d8_scene_width();
uint32_t d3d8_scene_height();
uint32_t d3d8_target_width();
uint32_t d3d8_target_height();
rhi_texture* d3d8_scene_target();
rhi_view* d3d8_scene_resource_view();
rhi_view* d3d8_scene_target_view();
d3d8_scene_record* d3d8_scene_surface();
void* d3d8_device_window();
d3d8_device_object* d3d8_device_object_get();
int d3d8_device_exists();
// The colour and depth textures last given to d3d8_set_render_targets.
void d3d8_bound_targets(rhi_texture** colour, rhi_texture** depth);
void d3d8_store_bound_targets(rhi_texture* colour, rhi_texture* depth);
d3d8_surface* d3d8_target_override();  // none without a render-target override
rhi_view* d3d8_default_stage_view();   // the 1 x 1 white view of an empty stage

// Display reset: a new scene target at width x height; the override and both
// depth surfaces are replaced. On failure the old scene target stays.
HRESULT d3d8_resize_scene(uint32_t width, uint32_t height, uint32_t tag);

const d3d8_device_counters* d3d8_device_call_counters();

// Primitive types: the device counts in desktop numbers (1 points, 2 lines,
// 3 line strip, 4 triangles, 5 strip, 6 fan) with 8 for quads; the title's
// console numbers pass through d3d8_primitive_from_console first (0: none).
uint32_t d3d8_primitive_from_console(uint32_t console);
uint32_t d3d8_primitive_vertex_count(uint32_t type, uint32_t primitives);
uint32_t d3d8_primitive_index_count(uint32_t type, uint32_t primitives);

}  // extern "C"
