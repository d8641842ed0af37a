// D3DDevice_Reset (see d3d8.h): new presentation parameters while the device
// and every resource stay. Fresh storage ranges are reserved for the new
// surfaces first, so that a refusal leaves the display as it was; the
// presentation queue and all submitted work are drained before the backend
// resets.
#include <cstdio>

#include "runtime/core/memory/guest_memory.h"
#include "runtime/d3d8/texture_layer.h"

namespace d3d8 {
namespace {

constexpr uint32_t E_NOTIMPL = 0x80004001u, E_OUTOFMEMORY = 0x8007000Eu;

void drain_presents() {
  ++g_present.waiters;
  while (pilot_d3d_present_queue_length()) {
    pilot_d3d_retire_presents(~0ull);
    if (!pilot_d3d_present_queue_length()) break;
    if (!pilot_condition_wait(&g_present_condition, pilot_d3d_device_lock(), 1) && host_get_last_error() != 1460)
      pilot_stop("presentation drain wait failed", host_get_last_error());
  }
  --g_present.waiters;
}

}  // namespace

// The entry: no presentation surface may still be held by inline commands.
void reset_entry(uint32_t parameters) {
  drain_presents();
  pilot_d3d_sync_surface_references();
  for (uint32_t s = 0; s < 4; ++s)
    if ((pilot_d3d_surface_mask() >> s & 1) && (ld32(pilot_d3d_surface_header(s)) & PILOT_D3D_COMMON_REFERENCES))
      pilot_stop("reset with outstanding inline surface ownership", 16);
  const int32_t status = pilot_d3d_reset(parameters);
  pilot_guest_ctx.eax = uint32_t(status);
  if (status >= 0) pilot_d3d_project_surfaces(1);
}

}  // namespace d3d8

extern "C" {

int32_t pilot_d3d_reset(uint32_t at) {
  using namespace d3d8;
  check_guest(at, 4 * PRESENT_PARAMETERS_WORDS, 0);
  uint32_t params[PRESENT_PARAMETERS_WORDS];
  std::memcpy(params, pilot_guest_ptr(at), sizeof params);
  int32_t status = g_services.validate_presentation(params);
  if (status < 0) return status;
  pilot_d3d_descriptor d;
  if (!pilot_d3d_presentation_descriptor(params, &d)) return int32_t(E_NOTIMPL);
  if (in_interrupt() || g_device.closing || pilot_d3d_resource_waits())
    pilot_stop("reset during callback/device close/resource wait/retirement", at);
  uint32_t fresh[4];
  if (!surfaces_reserve_fresh(d, fresh)) return int32_t(E_OUTOFMEMORY);
  drain_presents();
  pilot_d3d_fence_issue();
  status = g_draw.reset(params);
  if (status < 0) {
    surfaces_release_fresh(fresh);
    return status;
  }
  pilot_d3d_project_surfaces(0);
  std::memcpy(g_device.parameters, params, sizeof params);
  surfaces_adopt_fresh(d, fresh);
  g_present.next_present = 0;
  st32(dev(DEV_PRESENT_INTERVAL), params[12]);
  g_bound_target = pilot_d3d_surface_header(0);
  g_bound_depth = d.auto_depth ? pilot_d3d_surface_header(2) : 0;
  pilot_d3d_project_surfaces(1);
  if (d.auto_depth && g_textures_backend.clear(6, 0, 0, 1.0f) < 0) pilot_stop("reset depth/stencil clear failed", at);
  if (const uint32_t saved = pilot_vm_take_saved_data_address()) pilot_vm_contiguous_release(saved);
  std::fprintf(stderr, "[DISPLAY RESET] %ux%u interval=%08x retained-device/resources swap=%u\n", d.width, d.height,
               params[12], g_device.swap_count);
  return 0;
}

}  // extern "C"
