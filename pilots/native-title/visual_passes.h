// Visual passes and render sizes: the gamma ramp, edge anti-aliasing at
// presentation, the radial blur and the render sizes of the scene and the
// title's targets.
#pragma once

#include <cstdint>

#include "d3d11.h"

extern "C" {

struct rhi_texture;
struct rhi_view;

// The title's gamma ramp (256 red, 256 green, then 256 blue bytes): E_INVALIDARG
// without a device or ramp. The ramp is in use once any entry differs from its index.
HRESULT pilot_gfx_set_gamma_ramp(const uint8_t* ramp);
// The table itself (the entry above once a device exists).
void pilot_gfx_store_gamma_ramp(const uint8_t* ramp);
int pilot_gfx_gamma_changed();
// Makes the AA pipeline ready with its intermediate target at the size
// (made again whenever the size changes); failures stop.
void pilot_gfx_visual_aa_pass(uint32_t width, uint32_t height);
// Texel of the target, the factor, gamma (when the flag is set and the ramp
// is in use) and the gamma table into the frame constants.
void pilot_gfx_write_frame_constants(uint32_t width, uint32_t height, int gamma_flag, float factor);
// The source resolved into the AA intermediate at the destination rectangle,
// then edge anti-aliasing (antialiasing 1) and gamma drawn into the target.
HRESULT pilot_gfx_visual_present(rhi_view* source, uint32_t source_width, uint32_t source_height, rhi_view* target,
                                 const uint32_t origin[2], const uint32_t size[2], uint32_t target_width,
                                 uint32_t target_height, int gamma_flag, uint32_t antialiasing);
// The radial blur of a single-sample scene texture drawn back into it
// through its render-target view; 0 when the copy could not be made.
int pilot_gfx_radial_blur_draw(rhi_texture* scene, rhi_view* scene_target, float strength);
// The title-mod radial blur of the scene (strength already checked): 0
// refused (the scene is not the bound single-sample target).
int pilot_gfx_radial_blur_scene(float strength);
// Device close: the AA pipeline, its target and the radial blur's objects.
void pilot_gfx_visual_passes_close();
// The scene's render size for a guest size under the render plan with the
// presentation's multisample type (0x2222: the four-sample Gaussian type,
// drawn as a 2 x 2 grid); the guest size becomes the logical scene size.
// Sizes beyond what the renderer can draw stop.
void pilot_gfx_scene_size(uint32_t width, uint32_t height, uint32_t multisample, uint32_t* out_width,
                          uint32_t* out_height);
void pilot_gfx_logical_scene_size(uint32_t out[2]);
// The size of a render-target texture the title creates (flags: 1 colour
// target, 2 depth-stencil target).
void pilot_gfx_visual_target_size(uint32_t flags, uint32_t width, uint32_t height, uint32_t* out_width,
                                  uint32_t* out_height);
// A CPU colour image of another size than the level, scaled to the whole
// single-level texture by nearest pixel centres: 1 uploaded, 0 when the
// sizes agree (the caller uploads as usual). Other textures stop.
int pilot_gfx_scaled_color_upload(rhi_texture* texture, uint32_t level_shift, uint32_t width, uint32_t height,
                                  const void* pixels, uint32_t row_pitch);

}  // extern "C"
