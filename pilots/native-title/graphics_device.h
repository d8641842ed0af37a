// The graphics device and its window: creation, reset and close, the
// presentation surfaces and their image records, the target bindings draws
// are stamped on, and the window-state file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "d3d11.h"

extern "C" {

struct d3d8_device_object;
struct rhi_texture;

// What the device reaches outside its own files. Start-up installs them;
// an empty member means the service is absent (window title: the default;
// no scene resize: reset answers E_NOTIMPL).
struct pilot_gfx_device_hooks {
  const wchar_t* (*window_title)();
  void (*note_window_created)(int created);
  // Closes the strip batch and executes pending epoch draws.
  void (*flush_draws)();
  // Rebuilds the host device's scene at a new size and format.
  HRESULT (*resize_scene)(uint32_t width, uint32_t height, uint32_t format);
  // Last-use serial of a live native texture (stops for any other handle).
  uint64_t (*texture_last_use)(uint32_t handle);
  // Releases the native texture table (stops while a record is in use).
  void (*release_textures)();
};
void pilot_gfx_install_device_hooks(const pilot_gfx_device_hooks* hooks);
const pilot_gfx_device_hooks* pilot_gfx_installed_device_hooks();

// The image completion record of a presentation surface or a native
// texture's image (shared by the textures that retain one image).
struct pilot_native_plane_link;
struct pilot_gfx_image_record {
  uint64_t last_use;
  uint64_t last_write;
  uint64_t identity;
  uint32_t references;
  pilot_native_plane_link* plane_link;  // the image's render plane, or none
};
pilot_gfx_image_record* pilot_gfx_surface_image(uint32_t index);

// Presentation parameters: the title's 17 words.
HRESULT pilot_gfx_validate_presentation(const uint32_t* parameters);
HRESULT pilot_gfx_create_device(const uint32_t* parameters);
HRESULT pilot_gfx_reset(const uint32_t* parameters);
void pilot_gfx_close_device();
// Width, height, multisample type, automatic depth, flags, format, copy count.
void pilot_gfx_presentation_record(uint32_t out[7]);
int pilot_gfx_has_default_depth();
int pilot_gfx_device_live();
int pilot_gfx_plain_scene();
int pilot_gfx_plain_depth();
d3d8_device_object* pilot_gfx_host_device();
// Five counters that every reset and close advance.
int pilot_gfx_device_generation(uint64_t* out);
void pilot_gfx_advance_generation(uint32_t which);
// The layer's reference on presentation surface 0..3; the new count.
uint32_t pilot_gfx_surface_reference(uint32_t index, int up);
rhi_texture* pilot_gfx_surface_texture(uint32_t index);
int pilot_gfx_surface_serials(uint32_t index, uint64_t** last_use, uint64_t** last_write);
void pilot_gfx_swap_presented_copies();
// The colour binding (0 the scene, k native texture k) and the depth binding
// (-1 the default depth, 0 none, k native texture k) that draws are stamped on.
void pilot_gfx_set_target_bindings(int32_t colour, int32_t depth);
void pilot_gfx_target_bindings(int32_t* colour, int32_t* depth);
// Kind 0 device, 1 presentation surface, 2 native texture, 3 native vertex buffer.
uint64_t pilot_gfx_completion_serial(uint32_t kind, uint32_t index);

// The window-state file: parsing (1 accepted, with placement x, y, width,
// height) and writing under a fresh temporary name that is then renamed.
int pilot_gfx_parse_window_state(const char* text, size_t length, int32_t placement[4], uint32_t* fullscreen);
int pilot_gfx_write_window_state_file(const char* path, const int32_t placement[4], uint32_t fullscreen);
void pilot_gfx_save_window_state();
void* pilot_gfx_window();  // the SDL window, or none
uint32_t pilot_gfx_window_fullscreen();
uint32_t pilot_gfx_window_shown();
void pilot_gfx_show_window();
void pilot_gfx_toggle_fullscreen();
// Closes the strip batch and executes pending epoch draws (the device's
// flush_draws hook; nothing when none is installed).
void pilot_gfx_flush_draws();

}  // extern "C"
