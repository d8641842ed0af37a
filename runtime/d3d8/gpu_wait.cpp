// GPU completion and resource waits (see d3d8.h). The backend numbers its
// submissions with completion serials; a wait gives up the graphics device
// lock and the guest CPU until the serial it needs has completed, and keeps
// count of itself so that a device release or reset refuses to run under it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/scheduler.h"
#include "runtime/d3d8/layer.h"

namespace d3d8 {
namespace {

constexpr uint32_t KIND_SURFACE = 1, KIND_TEXTURE = 2, KIND_VERTEX = 3, KIND_INDEX = 4;
constexpr uint32_t BINDING_BITS = 0x780000;

struct fence_ring {
  uint64_t serial[64] = {};
  uint32_t issued = 1;   // the next fence id
  uint32_t retired = 0;  // the highest fence id known complete
};
fence_ring g_fences;
uint32_t g_resource_waits = 0;
uint32_t g_waits_reported = 0;

int32_t index_find(uint32_t header) {
  for (uint32_t i = 0; i < pilot_d3d_index_record_count(); ++i)
    if (pilot_d3d_index_record_at(i)->header == header) return int32_t(i);
  return -1;
}

bool presentation_surface(uint32_t header, uint32_t* index) {
  for (uint32_t s = 0; s < 4; ++s)
    if ((pilot_d3d_surface_mask() >> s & 1) && header == pilot_d3d_surface_header(s)) return *index = s, true;
  return false;
}

void count_up(uint32_t& waits, const char* overflow) {
  if (waits == 0xFFFFFFFFu) pilot_stop(overflow, waits);
  ++waits;
}

}  // namespace

void gpu_waits_reset() {
  g_fences = fence_ring{};
  g_resource_waits = 0;
}

}  // namespace d3d8

extern "C" {

uint32_t pilot_d3d_resource_waits() { return d3d8::g_resource_waits; }

void pilot_d3d_gpu_completion_wait(uint64_t serial) {
  using namespace d3d8;
  pilot_runtime_lock* lock = pilot_d3d_device_lock();
  while (g_draw.completion_poll(serial) != 0) {
    if (in_interrupt()) pilot_stop("GPU completion wait at DPC", uint32_t(serial));
    const host_handle event = g_draw.completion_event(serial);
    ++g_present.waiters;
    pilot_unlock(lock);
    const int released = pilot_sched_release_for_block();
    uint32_t error = 0;
    if (event) {
      if (host_wait_for_single(event, 0xFFFFFFFFu) != 0) error = host_get_last_error() ? host_get_last_error() : 1;
      CloseHandle(event);
    } else {
      host_sleep_ms(1);
    }
    if (released) pilot_sched_reacquire();
    pilot_lock(lock);
    --g_present.waiters;
    if (error) pilot_stop("native GPU completion wait failed", error);
  }
}

void pilot_d3d_fence_retire() {
  using namespace d3d8;
  while (g_fences.retired + 1 < g_fences.issued &&
         g_draw.completion_poll(g_fences.serial[(g_fences.retired + 1) & 63]) == 0)
    ++g_fences.retired;
}

void pilot_d3d_fence_wait(uint32_t fence) {
  using namespace d3d8;
  if (fence == 0 || fence >= g_fences.issued) pilot_stop("unowned GPU fence", fence);
  pilot_d3d_fence_retire();
  if (fence > g_fences.retired) {
    pilot_d3d_gpu_completion_wait(g_fences.serial[fence & 63]);
    pilot_d3d_fence_retire();
  }
}

// A fence over all submitted work, waited for at once.
uint32_t pilot_d3d_fence_issue() {
  using namespace d3d8;
  pilot_d3d_fence_retire();
  if (g_fences.issued - g_fences.retired - 1 >= 63) pilot_d3d_fence_wait(g_fences.retired + 1);
  if (g_fences.issued == 0xFFFFFFFFu) pilot_stop("GPU fence identity exhausted", g_fences.issued);
  const uint32_t id = g_fences.issued++;
  g_fences.serial[id & 63] = g_draw.completion_drain();
  pilot_d3d_fence_wait(id);
  return id;
}

void pilot_d3d_block_on_resource(uint32_t header) {
  using namespace d3d8;
  check_guest(header, PILOT_D3D_BUFFER_HEADER_BYTES, 0);
  if (g_device.closing || g_resource_waits == 0xFFFFFFFFu) pilot_stop("resource wait during device close", header);
  const uint32_t common = ld32(header);
  const uint32_t type = (common & PILOT_D3D_COMMON_TYPE_MASK) >> PILOT_D3D_COMMON_TYPE_SHIFT;
  uint32_t kind, record = 0, surface = 0, owner_header = header;
  uint64_t serial = 0;
  ++g_resource_waits;
  const int32_t index_record = index_find(header);
  if (presentation_surface(header, &surface)) {
    kind = KIND_SURFACE;
  } else if (index_record >= 0 || type == PILOT_D3D_TYPE_INDEX) {
    kind = KIND_INDEX;
    record = pilot_d3d_index_owner(header);
    count_up(pilot_d3d_index_record_at(record)->waits, "index wait ownership overflow");
  } else if (type == PILOT_D3D_TYPE_VERTEX || pilot_d3d_vertex_record_find(header) >= 0) {
    kind = KIND_VERTEX;
    record = pilot_d3d_vertex_owner(header);
    count_up(pilot_d3d_vertex_record_at(record)->waits, "vertex wait ownership overflow");
  } else if (type == PILOT_D3D_TYPE_TEXTURE || type == PILOT_D3D_TYPE_SURFACE) {
    kind = KIND_TEXTURE;
    record = pilot_d3d_texture_owner(header);
    pilot_d3d_texture_record* r = pilot_d3d_texture_record_at(record);
    count_up(r->waits, "texture wait ownership overflow");
    if (r->parent) owner_header = pilot_d3d_texture_record_at(r->parent - 1)->header;
  } else {
    pilot_stop("unsupported resource wait type", type);
  }
  // A resource still bound may be used by work not yet submitted: wait for
  // everything. Otherwise for the last use of its native object.
  const bool bound = (common & BINDING_BITS) || (ld32(owner_header) & BINDING_BITS);
  if (bound) {
    serial = g_draw.completion_drain();
  } else if (kind == KIND_SURFACE) {
    serial = g_draw.completion_serial(KIND_SURFACE, surface);
  } else if (kind == KIND_INDEX) {
    serial = pilot_d3d_index_record_at(record)->completion_serial;
  } else if (kind == KIND_VERTEX) {
    serial = g_draw.completion_serial(KIND_VERTEX, pilot_d3d_vertex_record_at(record)->native);
  } else {
    const pilot_d3d_texture_record* r = pilot_d3d_texture_record_at(record);
    const pilot_d3d_texture_record* owner = r->parent ? pilot_d3d_texture_record_at(r->parent - 1) : r;
    serial = g_draw.completion_serial(KIND_TEXTURE, owner->native);
  }
  pilot_d3d_gpu_completion_wait(serial);
  if (g_resource_waits == 0) pilot_stop("resource wait ownership underflow", kind);
  --g_resource_waits;
  // Records are looked up again: the tables may have grown meanwhile.
  if (kind == KIND_INDEX) {
    pilot_d3d_index_record* r = pilot_d3d_index_record_at(record);
    if (r->waits == 0) pilot_stop("index wait ownership underflow", header);
    if (--r->waits == 0 && r->references == 0 && r->bindings == 0) pilot_d3d_index_record_retire(record);
  } else if (kind == KIND_VERTEX) {
    pilot_d3d_vertex_record* r = pilot_d3d_vertex_record_at(record);
    if (r->waits == 0) pilot_stop("vertex wait ownership underflow", header);
    if (--r->waits == 0 && r->references == 0 && r->bindings == 0) pilot_d3d_vertex_record_retire(record);
  } else if (kind == KIND_TEXTURE) {
    pilot_d3d_texture_record* r = pilot_d3d_texture_record_at(record);
    if (r->waits == 0) pilot_stop("texture wait ownership underflow", header);
    if (--r->waits == 0 && r->references == 0) g_draw_links.texture_record_retire(record);
  }
  if (g_waits_reported < 3) {
    ++g_waits_reported;
    std::fprintf(stderr, "[RESOURCE WAIT] header=%08x kind=%u serial=%llu completed\n", header, kind,
                 (unsigned long long)serial);
  }
}

// Decided once, outside guest interrupt routines: on only when exactly "1".
int pilot_d3d_callback_profile_switch() {
  static const int on = [] {
    const char* v = std::getenv("PLOV_PILOT_CALLBACK_PROFILE");
    return v && std::strcmp(v, "1") == 0 ? 1 : 0;
  }();
  return on;
}

// At device release: no graphics callback of the kernel dispatcher thread may
// still be pending or running. A running callback takes the device lock, so
// the lock is given up for the wait.
void pilot_d3d_callback_stop() {
  if (!d3d8::in_interrupt()) (void)pilot_d3d_callback_profile_switch();
  pilot_unlock(pilot_d3d_device_lock());
  if (d3d8::in_interrupt()) pilot_stop("GPU callback shutdown from DPC", 0);
  // A running callback may wait for the guest CPU too.
  const uint32_t token = pilot_sched_before_block();
  d3d8::g_display.pulse_wait_idle();
  pilot_sched_after_block(token);
  pilot_lock(pilot_d3d_device_lock());
}

}  // extern "C"
