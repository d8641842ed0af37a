// The service tables of the texture, target and shader-object entries, with
// their stopping defaults (see d3d8.h).
#include "runtime/d3d8/texture_layer.h"

namespace d3d8 {
namespace {

// Holds the two tables of function pointers through which the layer reaches its texture and shader
// backends. Both start out filled with stubs that stop and report the name of the service that was
// called, so a call made before installation ends with a clear message. An install call checks a
// table in full and then replaces the current one as a whole; a refused table changes nothing.
[[noreturn]] void missing(const char* name) { pilot_stop(name, 0); }

// Copies a table after checking that every member is set.
template <typename T>
void install(T* into, const T* from) {
  if (!from) pilot_stop("incomplete graphics service table", 0);
  // Treats the table as a plain row of pointers, which holds only while each member is a pointer
  // of this size. A member of another kind would make the null check below meaningless.
  void* slots[sizeof(T) / sizeof(void*)];
  static_assert(sizeof(slots) == sizeof(T));
  std::memcpy(slots, from, sizeof slots);
  // The reported value is the position of the empty member, counted from 0, so 3 means the fourth.
  for (uint32_t i = 0; i < sizeof slots / sizeof slots[0]; ++i)
    if (!slots[i]) pilot_stop("incomplete graphics service table", i);
  *into = *from;
}

}  // namespace

pilot_d3d8_texture_services g_textures_backend = pilot_d3d8_default_texture_services();
pilot_d3d8_shader_services g_shaders_backend = pilot_d3d8_default_shader_services();

}  // namespace d3d8

extern "C" {

pilot_d3d8_texture_services pilot_d3d8_default_texture_services() {
  using d3d8::missing;
  // A member added to the table needs a stub here, or an early call to it would not stop with its
  // name.
  pilot_d3d8_texture_services s;
  // missing does not return, so the stub needs no return statement despite its result type.
  s.create_texture = [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) -> int32_t {
    missing("pilot_gfx_create_texture");
  };
  s.create_surface_texture = [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) -> int32_t {
    missing("pilot_gfx_create_surface_texture");
  };
  s.create_depth_texture = [](uint32_t, uint32_t, uint32_t*) -> int32_t { missing("pilot_gfx_create_depth_texture"); };
  s.retain_image = [](uint32_t, uint32_t, uint32_t, uint32_t*) -> int32_t { missing("pilot_gfx_retain_image"); };
  s.destroy_texture = [](uint32_t) { missing("pilot_gfx_destroy_texture"); };
  s.set_texture = [](uint32_t, uint32_t) { missing("pilot_gfx_set_texture"); };
  s.set_sampling_format = [](uint32_t, uint32_t) { missing("pilot_gfx_set_sampling_format"); };
  s.upload_sampled_texture = [](uint32_t, uint32_t, const void*, uint32_t, int) -> int32_t {
    missing("pilot_gfx_upload_sampled_texture");
  };
  s.upload_texture = [](uint32_t, uint32_t, const void*, uint32_t) -> int32_t { missing("pilot_gfx_upload_texture"); };
  s.download_texture = [](uint32_t, void*, uint32_t) -> int32_t { missing("pilot_gfx_download_texture"); };
  s.set_render_target = [](uint32_t, uint32_t) -> int32_t { missing("pilot_gfx_set_render_target"); };
  s.clear = [](uint32_t, uint32_t, uint32_t, float) -> int32_t { missing("pilot_gfx_clear"); };
  s.texture_version = [](uint32_t, uint64_t*, uint64_t*) -> int { missing("pilot_gfx_texture_version"); };
  return s;
}

pilot_d3d8_shader_services pilot_d3d8_default_shader_services() {
  using d3d8::missing;
  pilot_d3d8_shader_services s;
  s.declaration_format = [](uint32_t) -> uint32_t { missing("pilot_shader_declaration_format"); };
  s.create_program = [](const uint32_t*, uint32_t, const pilot_d3d_shader_input*, uint32_t*) -> int32_t {
    missing("pilot_shader_create_program");
  };
  s.create_fixed = [](const pilot_d3d_shader_input*, uint32_t*) -> int32_t { missing("pilot_shader_create_fixed"); };
  s.bind_program = [](uint32_t) -> int32_t { missing("pilot_shader_bind_program"); };
  s.release_program = [](uint32_t) { missing("pilot_shader_release_program"); };
  s.fvf_layout_checked = [](uint32_t, uint32_t*) { missing("pilot_gfx_fvf_layout_checked"); };
  s.set_pixel_program = [](const uint32_t*, uint32_t) -> int32_t { missing("pilot_gfx_set_pixel_program"); };
  s.bind_pixel_pipeline = [] { missing("pilot_gfx_bind_pixel_pipeline"); };
  return s;
}

// The stubs are not null and pass the check, so a host with only some services can take the
// default table, overwrite those members and install the result.
void pilot_d3d8_install_texture_services(const pilot_d3d8_texture_services* services) {
  d3d8::install(&d3d8::g_textures_backend, services);
}

void pilot_d3d8_install_shader_services(const pilot_d3d8_shader_services* services) {
  d3d8::install(&d3d8::g_shaders_backend, services);
}

// Points at the live table, not a copy, so a later install shows through a pointer obtained
// earlier.
const pilot_d3d8_texture_services* pilot_d3d8_installed_texture_services() { return &d3d8::g_textures_backend; }
const pilot_d3d8_shader_services* pilot_d3d8_installed_shader_services() { return &d3d8::g_shaders_backend; }

}  // extern "C"
