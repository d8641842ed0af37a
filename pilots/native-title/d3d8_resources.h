// The host Direct3D 8 resources: vertex buffers, textures and surfaces
// with their method tables, created and locked by the host device.
#pragma once

#include <cstdint>

#include "d3d11.h"

extern "C" {

struct rhi_buffer;
struct rhi_texture;
struct rhi_view;

// Each object starts with its method table in the Direct3D 8 interface's
// slot order; slots the runtime never calls stop it with their names.
struct d3d8_vertex_buffer {
  const void* const* methods;
  volatile int32_t references;
  rhi_buffer* buffer;  // default usage, vertex bind, no CPU access
  uint32_t size;
  uint32_t value0, value1;
  uint8_t* storage;  // the CPU copy locks write into
  uint32_t locked;
  uint32_t upload_pending;
};

struct d3d8_texture {
  const void* const* methods;
  volatile int32_t references;
  rhi_texture* texture;
  rhi_view* view;  // none for depth formats that cannot be sampled
  uint32_t width, height, levels;
  uint32_t code;  // guest format code
  uint32_t dxgi;
  uint32_t usage;    // bit 0 render target, bit 1 depth stencil
  uint8_t* storage;  // every level, back to back
  uint32_t row_pitch;
  uint32_t locked;
  uint32_t palette;  // 0 to 3
};

struct d3d8_surface {
  const void* const* methods;
  volatile int32_t references;
  rhi_texture* texture;  // one reference of its own
  rhi_view* target;
  rhi_view* depth;
  uint32_t width, height, code, value0;
  uint32_t flags;  // bit 0: a render target
  uint32_t subresource;
  uint32_t value1;
  uint32_t samples;
  const void* palette;  // palette-index surfaces only
  uint32_t has_palette;
  uint32_t palette_value;
  void* owned_storage;
};

struct d3d8_locked_rect {
  int32_t pitch;
  void* bits;
};

extern const void* const d3d8_vb_methods[11];
extern const void* const d3d8_ib_methods[11];
extern const void* const d3d8_sf_methods[7];
extern const void* const d3d8_tex_methods[13];
extern const void* const d3d8_cube_methods[13];
extern const void* const d3d8_voltex_methods[13];
extern const void* const d3d8_vol_methods[8];

HRESULT d3d8_create_vertex_buffer(uint32_t size, uint32_t value0, uint32_t value1, d3d8_vertex_buffer** out);
// Levels 0: the full chain (at most 12).
HRESULT d3d8_create_texture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, uint32_t code,
                            d3d8_texture** out);
d3d8_surface* d3d8_create_surface(rhi_texture* texture, uint32_t mip, uint32_t slice, uint32_t width, uint32_t height,
                                  uint32_t code, uint32_t value0, uint32_t flags, uint32_t value1, const void* palette,
                                  uint32_t palette_value);
ULONG d3d8_vb_AddRef(d3d8_vertex_buffer* vb);
ULONG d3d8_vb_Release(d3d8_vertex_buffer* vb);
HRESULT d3d8_vb_Lock(d3d8_vertex_buffer* vb, uint32_t offset, uint32_t size, void** data, uint32_t flags);
HRESULT d3d8_vb_Unlock(d3d8_vertex_buffer* vb);
ULONG d3d8_tex_AddRef(d3d8_texture* t);
ULONG d3d8_tex_Release(d3d8_texture* t);
uint32_t d3d8_tex_GetType(const d3d8_texture* t);
HRESULT d3d8_tex_LockRect(d3d8_texture* t, uint32_t level, d3d8_locked_rect* out, const void* rect, uint32_t flags);
HRESULT d3d8_tex_UnlockRect(d3d8_texture* t, uint32_t level);
ULONG d3d8_sf_AddRef(d3d8_surface* s);
ULONG d3d8_sf_Release(d3d8_surface* s);
// Bytes of levels 0 .. level - 1 of the texture's chain.
uint32_t d3d8_level_offset(const d3d8_texture* t, uint32_t level);
rhi_texture* d3d8_texture_backend(const d3d8_texture* t);
rhi_view* d3d8_texture_srv(const d3d8_texture* t);
int d3d8_texture_size(const d3d8_texture* t, uint32_t* width, uint32_t* height);
uint32_t d3d8_texture_format(const d3d8_texture* t);
void d3d8_set_palette_slot(d3d8_texture* t, uint32_t n);

}  // extern "C"
