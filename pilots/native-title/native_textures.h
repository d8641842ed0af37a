// Native textures: their records and table, creation, uploads and readback,
// the stage bindings and the serials they are stamped with.
#pragma once

#include <cstdint>

#include "d3d11.h"

extern "C" {

struct d3d8_texture;
struct pilot_gfx_image_record;
struct rhi_view;

struct pilot_gfx_argb_cache;

struct pilot_gfx_hd_atlas;
// One native texture (handle = index + 1; a free record has no object).
struct pilot_gfx_native_texture {
  d3d8_texture* object;
  rhi_view* render_view;
  rhi_view* depth_view;
  rhi_view* lod0_view;
  uint32_t content_levels;  // bit L: level L holds content
  uint32_t gpu_newer;       // the GPU image is newer than the CPU copy
  uint32_t format;          // the layer's format code
  uint32_t raster_grid;
  pilot_gfx_image_record* image;
  uint64_t content_serial;
  pilot_gfx_argb_cache* argb_cache;  // a depth texture sampled as ARGB8, else none
  uint32_t hd_candidate;             // index + 1 of the HD candidate its level 0 matched, 0 none
  pilot_gfx_hd_atlas* hd_atlas;      // the enhanced copy composed with HD artwork, or none
};

// Creation of a native texture (kind 0 texture, 1 colour target, 2 depth
// target; raster grid {guest width, guest height} or none): validates the
// format and shape, makes the host texture object with its views and fills a
// record taken with pilot_gfx_native_texture_new.
HRESULT pilot_gfx_create_native_texture(uint32_t width, uint32_t height, uint32_t levels, uint32_t format,
                                        uint32_t kind, const uint32_t* raster_grid, uint32_t* handle);
// A cleared record with a fresh image record (none: the table cannot grow).
pilot_gfx_native_texture* pilot_gfx_native_texture_new(uint32_t* handle);
pilot_gfx_native_texture* pilot_gfx_native_texture_find(uint32_t handle);  // none when not live
pilot_gfx_native_texture* pilot_gfx_native_texture_live(uint32_t handle);  // stops when not live
uint32_t pilot_gfx_native_texture_slots();                                 // handles 1..slots may be live
// Whether the colour or depth binding uses a texture (destroying it stops).
void pilot_gfx_set_target_binding_check(int (*uses)(uint32_t handle));
using pilot_gfx_target_binding_check = int (*)(uint32_t handle);
pilot_gfx_target_binding_check pilot_gfx_installed_target_binding_check();

HRESULT pilot_gfx_create_texture(uint32_t width, uint32_t height, uint32_t levels, uint32_t format, uint32_t usage,
                                 uint32_t* handle);
HRESULT pilot_gfx_create_surface_texture(uint32_t width, uint32_t height, uint32_t levels, uint32_t format,
                                         uint32_t* handle);
HRESULT pilot_gfx_create_depth_texture(uint32_t width, uint32_t height, uint32_t* handle);
void pilot_gfx_destroy_texture(uint32_t handle);
// Kind 1: presentation surface 0, 1 or 3; kind 2: a native texture. Format 18 only.
HRESULT pilot_gfx_retain_image(uint32_t kind, uint32_t source, uint32_t format, uint32_t* handle);
void pilot_gfx_set_texture(uint32_t stage, uint32_t handle);
void pilot_gfx_set_sampling_format(uint32_t stage, uint32_t format);
uint32_t pilot_gfx_stage_texture_format(uint32_t stage, uint32_t fallback);
// The format code a stage samples: the sampling format of the native texture
// bound there (a depth texture may be sampled as ARGB8), else the code of the
// host device's stage texture.
uint32_t pilot_gfx_stage_sampled_format(uint32_t stage);
uint32_t pilot_gfx_stage_texture(uint32_t stage);
uint32_t pilot_gfx_take_stage_changes();  // the mask of stages changed since the last call
void pilot_gfx_mark_stages_changed(uint32_t mask);

// The image's last-write serial while every level holds content and the
// CPU copy is current, else 0.
uint64_t pilot_gfx_texture_version(uint32_t handle, uint64_t* identity);
uint64_t pilot_gfx_texture_last_use(uint32_t handle);
void pilot_gfx_stamp_stage_textures(uint64_t serial);
void pilot_gfx_mark_texture_rendered(uint32_t handle, uint64_t serial);
// Luma bytes of a YUY2 or UYVY texture at every step-th texel.
HRESULT pilot_gfx_sample_texture_channel(uint32_t handle, uint32_t step, uint8_t* out, uint32_t count);
// Device close: stops while a record is live.
void pilot_gfx_release_textures();
// One level of guest storage into the texture (stops on misuse).
void pilot_gfx_upload_texture(uint32_t handle, uint32_t level, const void* source, uint32_t bytes);
void pilot_gfx_upload_sampled_texture(uint32_t handle, uint32_t level, const void* source, uint32_t bytes, int force);
// One level read back from the GPU in the guest's layout.
HRESULT pilot_gfx_read_texture(uint32_t handle, uint32_t level, void* out, uint32_t size);
// A linear single-level target's GPU image into its guest storage.
void pilot_gfx_download_texture(uint32_t handle, void* destination, uint32_t bytes);

}  // extern "C"
