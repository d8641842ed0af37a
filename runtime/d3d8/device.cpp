// Device creation, the caps record, the device reference count and the last
// Release (see d3d8.h).
#include <cstdio>
#include <cstdlib>

#include "runtime/core/memory/guest_memory.h"
#include "runtime/core/runtime_locks.h"
#include "runtime/d3d8/layer.h"

namespace d3d8 {

// Brings the single device up and down in guest memory. create_device checks the title's arguments
// and presentation words, has the host service make the device, then fills the guest device block
// with its starting state and publishes its address. device_add_ref and device_release keep the
// count inside that block, and dropping the last reference tears everything down in a set order.
// pilot_d3d_close_at_exit lets go of what the title still holds and then takes that same path. The
// stored presentation words are turned back into a descriptor on request.
void immediate_release();
void gpu_waits_reset();
uint32_t vblank_waiters();

device_state g_device;

namespace {

// Held by create_device and device_release while they change g_device.display_active;
// display_lock() hands it out to other users.
pilot_runtime_lock g_display_lock = PTHREAD_MUTEX_INITIALIZER;

// The Direct3D 8 caps record, 53 words in field order.
constexpr uint32_t CAPS[53] = {1,
                               0,
                               0x20000,
                               0,
                               0,
                               0x80000003,
                               0,
                               0x7BBEF0,
                               0xCF2,
                               0x377101,
                               0xFF,
                               0x1FFF,
                               0x1FFF,
                               0xFF,
                               0x84208,
                               0x7EC87,
                               0x1F030700,
                               0x1F030700,
                               0,
                               0x17,
                               0,
                               0x1F,
                               4096,
                               4096,
                               0,
                               8192,
                               0,
                               2,
                               0x501502F9 /* 1e10f */,
                               0,
                               0,
                               0,
                               0,
                               0,
                               0xFF,
                               0x80004,
                               0xFFFFFF,
                               8,
                               4,
                               0xBB,
                               8,
                               0,
                               4,
                               0,
                               0x42800000 /* 64.0f */,
                               0xFFFF,
                               0xFFFF,
                               16,
                               255,
                               0xFFFF0101,
                               96,
                               0xFFFF0101,
                               0x3F800000 /* 1.0f */};
// caps_fill copies the array as raw bytes, so its size must stay 53 * 4 = 212.
static_assert(sizeof CAPS == 212);

// Ends a failed creation the way the title can observe it: the status in eax, and zero in both the
// global device pointer and the optional result slot. A zero out address means the title gave no
// slot, so it is not checked or written.
void refuse_creation(int32_t status, uint32_t out) {
  pilot_guest_ctx.eax = uint32_t(status);
  st32(g_layout.device_pointer, 0);
  if (out) {
    check_guest(out, 4, 1);
    st32(out, 0);
  }
}

// Entries 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, hence the test on i % 5.
void identity(uint32_t at) {
  for (uint32_t i = 0; i < 16; ++i) stf(at + 4 * i, (i % 5 == 0) ? 1.0f : 0.0f);
}

}  // namespace

pilot_runtime_lock* display_lock() { return &g_display_lock; }

void caps_fill(uint32_t address) {
  check_guest(address, sizeof CAPS, 1);
  std::memcpy(pilot_guest_ptr(address), CAPS, sizeof CAPS);
}

// args addresses six guest words: a[4] points at the presentation words and a[5], which may be
// zero, at the slot for the new device. Unsupported options stop the program, while unsupported
// presentation words come back to the title as a failure status.
void create_device(uint32_t args) {
  uint32_t a[6];
  std::memcpy(a, pilot_guest_ptr(args), sizeof a);
  if (g_device.created) pilot_stop("second native device creation", 32);
  if (a[0] != 0 || a[2] != 0 || a[1] != 1 || (a[3] & ~0x40u) != 0)
    pilot_stop("unqualified graphics creation options", 32);
  check_guest(a[4], 4 * PRESENT_PARAMETERS_WORDS, 0);
  uint32_t params[PRESENT_PARAMETERS_WORDS];
  std::memcpy(params, pilot_guest_ptr(a[4]), sizeof params);
  std::fprintf(stderr, "[D3D PARAMETERS]");
  for (uint32_t w : params) std::fprintf(stderr, " %08x", w);
  std::fprintf(stderr, "\n");

  // Both checks come before the host device is made, so a refusal here has nothing to undo.
  int32_t status = g_services.validate_presentation(params);
  if (status < 0) return refuse_creation(status, a[5]);
  pilot_d3d_descriptor descriptor;
  if (!pilot_d3d_presentation_descriptor(params, &descriptor)) return refuse_creation(PILOT_GFX_E_NOTIMPL, a[5]);
  status = g_services.create_device(params);
  if (status < 0) return refuse_creation(status, a[5]);
  // A saved display data address (AvSetSavedDataAddress) names a contiguous
  // allocation the new device no longer shows: release it.
  if (const uint32_t saved = pilot_vm_take_saved_data_address()) pilot_vm_contiguous_release(saved);

  // Nothing below returns a failure to the title: from here creation either completes or stops.
  g_device.created = 1;
  g_device.closing = 0;
  // pilot_d3d_current_descriptor reads this copy, so it must be stored before the call further
  // down.
  std::memcpy(g_device.parameters, params, sizeof params);
  st32(dev(DEV_REFERENCES), 1);
  st32(dev(DEV_PRESENT_INTERVAL), params[12]);
  g_device.display_epoch = g_display.now();
  g_device.swap_count = 0;
  // Zero selects 60 here; the descriptor check above lets only 0 and 60 through.
  g_device.refresh_rate = params[11] ? params[11] : 60;
  present_reset();
  g_present.interval = params[12];
  gpu_waits_reset();
  st32(dev(DEV_FLIP_COUNTER), 0);

  pilot_d3d_render_state_mapping_setup();
  pilot_d3d_reserve_surfaces();

  st32(dev(DEV_MULTISAMPLE), params[4]);
  for (uint32_t s = 0; s < 4; ++s) st32(dev(DEV_STAGE_TEXTURES + 4 * s), 0);
  st32(dev(DEV_PIXEL_SHADER), 0);
  // The length is the distance between two field offsets, so this clears everything from the final
  // combiner up to the vertex shader field. Moving either field changes what is cleared.
  std::memset(pilot_guest_ptr(dev(DEV_PIXEL_FINAL_COMBINER)), 0, DEV_VERTEX_SHADER - DEV_PIXEL_FINAL_COMBINER);
  st32(dev(DEV_VERTEX_SHADER), 0);
  st32(dev(DEV_VERTEX_SHADER_HANDLE), 2);
  st32(dev(DEV_INDEX_HEADER), 0);
  st32(dev(DEV_BASE_VERTEX), 0);
  std::memset(pilot_guest_ptr(g_layout.streams), 0, PILOT_D3D8_STREAMS * PILOT_D3D8_STREAM_BYTES);
  std::memset(pilot_guest_ptr(dev(DEV_VERTEX_CONSTANTS)), 0, 192 * 16 + 8);
  std::memset(pilot_guest_ptr(dev(DEV_TRANSFORMS)), 0, TRANSFORMS * TRANSFORM_BYTES + 8);
  // The memset above leaves all-zero matrices; each one must become an identity before the
  // projection is read back below.
  for (uint32_t m = 0; m < TRANSFORMS; ++m) identity(dev(DEV_TRANSFORMS + TRANSFORM_BYTES * m));
  // 16777215 is 2^24 - 1, the largest 24-bit integer, and a float holds it exactly.
  stf(dev(DEV_DEPTH_SCALE), 16777215.0f);
  pilot_d3d_descriptor kept;
  pilot_d3d_current_descriptor(&kept);
  // Multisample word 0x2222 gives a scale of 2 on both axes; the other accepted value, 0x11, gives
  // 1.
  const float supersample = kept.multisample == 0x2222 ? 2.0f : 1.0f;
  stf(dev(DEV_SUPERSAMPLE + PAIR_X), supersample);
  stf(dev(DEV_SUPERSAMPLE + PAIR_Y), supersample);
  stf(dev(DEV_SCREEN_OFFSET + PAIR_X), 0.53125f);
  stf(dev(DEV_SCREEN_OFFSET + PAIR_Y), 0.53125f);

  // Works on a local copy, which at this point holds the identity written above.
  float projection[16];
  std::memcpy(projection, pilot_guest_ptr(dev(DEV_TRANSFORMS + TRANSFORM_BYTES * TRANSFORM_PROJECTION)),
              sizeof projection);
  pilot_d3d_init_projection(projection);
  uint32_t viewport[VIEWPORT_WORDS];
  // The viewport comes from the host service, so this has to follow g_services.create_device.
  if (!g_services.get_viewport(viewport)) pilot_stop("missing initial viewport", 0);
  pilot_d3d_apply_viewport(viewport);

  // Fills each ramp with its own index, so output equals input. The mask restarts the count every
  // 256 bytes: byte 255 holds 255 and byte 256 would hold 0.
  for (uint32_t r = 0; r < GAMMA_RAMPS; ++r)
    for (uint32_t i = 0; i < GAMMA_RAMP_BYTES; ++i)
      *pilot_guest_ptr(dev(DEV_GAMMA_RAMPS + GAMMA_RAMP_BYTES * r + i)) = uint8_t(i & 0xFF);
  st32(dev(DEV_GAMMA_CURRENT), 0);
  for (uint32_t b = 0; b < GAMMA_RAMPS; ++b) st32(dev(DEV_GAMMA_PENDING + 4 * b), 0);

  pilot_lock(&g_display_lock);
  g_device.wait_trace = pilot_d3d_diagnostic_setting(6) != nullptr;
  g_device.display_active = 1;
  pilot_unlock(&g_display_lock);

  // The address is published only after the device block has been filled in.
  st32(g_layout.device_pointer, g_layout.device);
  inline_arena_create();
  if (a[5]) {
    check_guest(a[5], 4, 1);
    st32(a[5], g_layout.device);
  }
  // Any non-negative status from the host service is passed on unchanged.
  pilot_guest_ctx.eax = uint32_t(status);
}

// Returns the new count. Zero means there is no live device to reference, and 0xFFFFFFFF would
// wrap to zero, so both stop.
uint32_t device_add_ref() {
  const uint32_t count = ld32(dev(DEV_REFERENCES));
  if (count == 0 || count == 0xFFFFFFFFu) pilot_stop("invalid device reference acquisition", count);
  st32(dev(DEV_REFERENCES), count + 1);
  return count + 1;
}

// Returns the remaining count. With 3 references it stores and returns 2; with 1 it runs the whole
// teardown and returns 0.
uint32_t device_release() {
  const uint32_t count = ld32(dev(DEV_REFERENCES));
  if (count == 0) pilot_stop("invalid device reference release", 0);
  if (count > 1) {
    st32(dev(DEV_REFERENCES), count - 1);
    return count - 1;
  }
  // Close the creation gate before anything is torn down, so that no entry
  // of another thread runs against a half-closed device.
  g_device.created = 0;
  g_device.closing = 1;
  // Must precede the loop below, which reads the reference bits in the surface headers.
  pilot_d3d_sync_surface_references();
  for (uint32_t s = 0; s < 4; ++s)
    if ((pilot_d3d_surface_mask() >> s & 1) && (ld32(pilot_d3d_surface_header(s)) & PILOT_D3D_COMMON_REFERENCES))
      pilot_stop("device release with outstanding inline surface ownership", 10);
  // A thread still waiting would wake to state that the steps below have released.
  if (vblank_waiters() || pilot_d3d_resource_waits() || g_present.waiters)
    pilot_stop("device release with active graphics waits/retirement", 10);
  pilot_d3d_project_surfaces(0);
  pilot_display_shutdown();
  pilot_d3d_callback_stop();
  g_device.closing = 1;
  immediate_release();
  textures_release();
  pilot_d3d_shaders_release();
  for (uint32_t s = 0; s < 4; ++s) st32(dev(DEV_STAGE_TEXTURES + 4 * s), 0);
  buffers_release();
  inline_arena_release();
  g_services.close_device();
  // This also zeroes the reference count, so a later add or release stops instead of acting on a
  // dead device.
  std::memset(pilot_guest_ptr(g_layout.device), 0, PILOT_D3D8_DEVICE_BYTES);
  g_device.draw_count = 0;
  surfaces_release();
  st32(g_layout.device_pointer, 0);
  pilot_lock(&g_display_lock);
  g_device.display_active = 0;
  pilot_unlock(&g_display_lock);
  // With created and closing both zero, create_device can run again.
  g_device.closing = 0;
  return 0;
}

}  // namespace d3d8

extern "C" {

// Closes the device at exit only if nobody is waiting on it. These are the same waits that make
// device_release stop, so with waiters present the device is left as it is.
void pilot_d3d_close_at_exit() {
  using namespace d3d8;
  pilot_lock(pilot_d3d_device_lock());
  if (g_device.created && !vblank_waiters() && !pilot_d3d_resource_waits() && !g_present.waiters) {
    // What the title still holds of its surfaces goes as its own releases
    // would take it, then the device as at the title's last release.
    for (uint32_t s = 0; s < 4; ++s)
      if (pilot_d3d_surface_mask() >> s & 1)
        while (ld32(pilot_d3d_surface_header(s)) & 0xFFFF) pilot_d3d_surface_reference(s, 0);
    // So do the vertex buffers the layer made for the title, once unbound.
    for (uint32_t s = 0; s < 16; ++s) pilot_d3d_set_stream_source(s, 0, 0);
    // Retires only records whose header is not borrowed and that have no bindings or waits left;
    // the unbinding loop above is what lets bound buffers qualify.
    for (uint32_t i = 0; i < pilot_d3d_vertex_record_count(); ++i) {
      const pilot_d3d_vertex_record* r = pilot_d3d_vertex_record_at(i);
      if (r->header && !r->header_borrowed && !r->bindings && !r->waits) pilot_d3d_vertex_record_retire(i);
    }
    // Forces the last-reference path whatever the title still holds: a count of 3 would otherwise
    // just drop to 2.
    st32(dev(DEV_REFERENCES), 1);
    device_release();
  }
  pilot_unlock(pilot_d3d_device_lock());
}

// Returns 1 and fills out only when every check passes; on 0, out is untouched. The last field
// carries the count only for swap 3: count 2 with swap 3 gives 2, while count 1 with swap 1 gives
// 0.
int pilot_d3d_presentation_descriptor(const uint32_t p[17], pilot_d3d_descriptor* out) {
  const uint32_t width = p[0], height = p[1], format = p[2], count = p[3], ms = p[4], swap = p[5];
  if (width < 1 || width > 4096 || height < 1 || height > 4096) return 0;
  if (format != 6 && format != 7 && format != 17 && format != 18 && format != 30) return 0;
  // Three arrangements pass: one buffer with swap 1 and either multisample word, or one or two
  // buffers with swap 3 and 0x11.
  const bool arrangement_ok = (count == 1 && (ms == 0x2222 || ms == 0x11) && swap == 1) ||
                              (count == 1 && swap == 3 && ms == 0x11) || (count == 2 && swap == 3 && ms == 0x11);
  if (!arrangement_ok) return 0;
  if (p[6] != 0 || p[7] != 0) return 0;
  if (!((p[8] == 0 && p[9] == 0) || (p[8] == 1 && (p[9] == 42 || p[9] == 46)))) return 0;
  // Only bits 0x10, 0x20, 0x40 and 0x100 may be set, and 0x20 excludes 0x40: 0x30 passes, 0x60
  // does not.
  if ((p[10] & ~0x170u) != 0 || ((p[10] & 0x20) && (p[10] & 0x40))) return 0;
  if (p[11] != 0 && p[11] != 60) return 0;
  if (p[12] != 1 && p[12] != 0x80000000u) return 0;
  if (p[13] || p[14] || p[15] || p[16]) return 0;
  // Supersampling doubles each axis, so 2048 already reaches the 4096 limit checked above.
  if (ms == 0x2222 && (width > 2048 || height > 2048)) return 0;
  *out = pilot_d3d_descriptor{width, height, ms, p[8], p[10], format, swap == 3 ? count : 0};
  return 1;
}

// Derives the descriptor afresh from the stored words. Words that were never filled in have width
// 0, fail the check and stop.
void pilot_d3d_current_descriptor(pilot_d3d_descriptor* out) {
  if (!pilot_d3d_presentation_descriptor(d3d8::g_device.parameters, out))
    pilot_stop("invalid guest presentation descriptor", 0);
}

}  // extern "C"
