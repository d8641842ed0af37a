// The service table of the later graphics subsystems, its stopping
// defaults, and the title layout (see d3d8.h).
#include "runtime/d3d8/layer.h"
#include "runtime/core/memory/guest_memory.h"

namespace d3d8 {
namespace {

// Being noreturn lets the defaults below have a return type without returning a value. The stop
// message is the name of the service that was called.
[[noreturn]] void missing(const char* name) { pilot_stop(name, 0); }

// Each default repeats the signature of its table member, and its string names the service that
// has to be installed before the call can work.
int no_operation_owner() { missing("pilot_native_operation_owner"); }
void no_strip_flush() { missing("pilot_native_strip_batch_flush_all"); }
int32_t no_validate(const uint32_t*) { missing("pilot_gfx_validate_presentation"); }
int32_t no_create(const uint32_t*) { missing("pilot_gfx_create_device"); }
void no_close() { missing("pilot_gfx_close_device"); }
int no_get_viewport(uint32_t*) { missing("pilot_gfx_get_viewport"); }
int32_t no_set_viewport(const uint32_t*) { missing("pilot_gfx_set_viewport"); }
int no_render_state(uint32_t, uint32_t) { missing("pilot_gfx_set_render_state"); }
int no_texture_state(uint32_t, uint32_t, uint32_t) { missing("pilot_gfx_set_texture_state"); }
int no_generation(uint64_t*) { missing("pilot_gfx_device_generation"); }
int32_t no_transform(uint32_t, const float*) { missing("pilot_gfx_set_transform"); }
int32_t no_gamma(const uint8_t*) { missing("pilot_gfx_set_gamma_ramp"); }
int no_kickoff() { missing("pilot_gfx_kickoff"); }
int no_method(uint32_t, uint32_t, uint32_t) { missing("pilot_gfx_apply_nv2a_method"); }
uint32_t no_surface_reference(uint32_t, int) { missing("pilot_gfx_surface_reference"); }
void no_projection_viewport(float*, const float*, const float*) { missing("d3d8_ffp_projection_viewport"); }
void no_constants(uint32_t, uint32_t, const void*) { missing("pilot_shader_set_constants"); }
int32_t no_create_vb(uint32_t, uint32_t*) { missing("pilot_gfx_create_vertex_buffer"); }
void no_destroy_vb(uint32_t) { missing("pilot_gfx_destroy_vertex_buffer"); }
void no_bind_stream(uint32_t, uint32_t, uint32_t) { missing("pilot_gfx_bind_vertex_stream"); }
void no_upload_vb(uint32_t, const void*, uint32_t) { missing("pilot_gfx_upload_vertex_buffer"); }

}  // namespace

// Usable from the start: until a table is installed, calling a member stops with that service's
// name instead of jumping through a null pointer.
pilot_d3d8_services g_services = pilot_d3d8_default_services();
// The shader code reads guest addresses from here, such as the flexible-format object and the
// render-state cache, so another layout has to be set before those calls.
pilot_d3d8_title_layout g_layout = PILOT_D3D8_LAYOUT_VESK_USA;

void check_guest(uint32_t address, uint64_t bytes, int write) {
  // The sum is taken in 64 bits so that it cannot wrap. A range may end exactly at 4 GiB:
  // 0xFFFFF000 with 0x1000 bytes passes this test, with 0x1001 it stops.
  if (address == 0 || uint64_t(address) + bytes > (1ull << 32)) pilot_stop("invalid graphics guest range", address);
  // An empty range needs only a nonzero address; its accessibility is not asked about.
  if (bytes && !pilot_guest_range_accessible(address, bytes, write))
    pilot_stop("invalid graphics guest range", address);
}

}  // namespace d3d8

extern "C" {

pilot_d3d8_services pilot_d3d8_default_services() {
  using namespace d3d8;
  // The members are filled by position, so this list must follow the declaration order of
  // pilot_d3d8_services. Two services with the same signature could be swapped without a compile
  // error.
  return pilot_d3d8_services{no_operation_owner, no_strip_flush,  no_validate,          no_create,
                             no_close,           no_get_viewport, no_set_viewport,      no_render_state,
                             no_texture_state,   no_generation,   no_transform,         no_gamma,
                             no_kickoff,         no_method,       no_surface_reference, no_projection_viewport,
                             no_constants,       no_create_vb,    no_destroy_vb,        no_bind_stream,
                             no_upload_vb};
}

// Replaces the table as a whole, and only after every member has been checked, so a stop leaves
// the previous services in place.
void pilot_d3d8_install_services(const pilot_d3d8_services* services) {
  if (!services) pilot_stop("incomplete graphics service table", 0);
  // Every member is a function pointer of the same size: check them in order.
  void* slots[sizeof(pilot_d3d8_services) / sizeof(void*)];
  // Catches a member of another size, or padding, that would break the view of the table as plain
  // pointers.
  static_assert(sizeof(slots) == sizeof(pilot_d3d8_services));
  std::memcpy(slots, services, sizeof slots);
  // The stop reports the position of the first null member, counted from 0: a missing third member
  // reports 2.
  for (uint32_t i = 0; i < sizeof slots / sizeof slots[0]; ++i)
    if (!slots[i]) pilot_stop("incomplete graphics service table", i);
  // The table is copied, so the caller's own may go away afterwards.
  d3d8::g_services = *services;
}

// Points at the live table, so a later install shows through a pointer obtained earlier.
const pilot_d3d8_services* pilot_d3d8_installed_services() { return &d3d8::g_services; }

// Copies the layout, which must not be null.
void pilot_d3d8_set_title_layout(const pilot_d3d8_title_layout* layout) { d3d8::g_layout = *layout; }
const pilot_d3d8_title_layout* pilot_d3d8_title_layout_current() { return &d3d8::g_layout; }

}  // extern "C"
