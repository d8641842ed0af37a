// Render epochs: the enhanced replicas of the title's draws recorded as
// self-contained jobs (a state snapshot with the plane substitutions, the
// draw arguments, and borrowed versions or pool copies of the buffers the
// draw reads) and replayed in recording order, in one pass, when something
// needs the planes or the resources the jobs use.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "pilots/native-title/buffer_versions.h"
#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/draw_preparation.h"
#include "pilots/native-title/render_epochs.h"
#include "pilots/native-title/render_planes.h"
#include "pilots/native-title/shared_services.h"
#include "pilots/native-title/state_snapshots.h"
#include "pilots/native-title/d3d11_backend.h"

namespace gfx {
namespace {

// The limits depend on each other. One job needs at most 32 vertex, 1 index and 3 * 14 constant
// copies, which gives 75. Each draw keeps at most two planes, so 256 draws fit in 512. The set's
// slot count must stay a power of two for the index mask, and half of the slots stay empty.
constexpr uint32_t kDraws = 256;
constexpr uint64_t kBytes = 0x8000000;
constexpr uint32_t kCopies = 75;
constexpr uint32_t kPoolBuffers = 4096;
constexpr uint32_t kSetSlots = 8192;
constexpr uint32_t kSetObjects = 4096;
constexpr uint32_t kPlanes = 512;

// A version pointer is set where the job borrowed a buffer's version; it stays null where the job
// uses a pool copy or the slot is empty.
struct job {
  pilot_native_state state;
  pilot_native_cb_version* vertex_versions[32];
  pilot_native_cb_version* constant_versions[3][14];
  pilot_native_cb_version* index_version;
  uint32_t count, start;
  int32_t base_vertex;
  uint32_t indexed;
};

struct pool_buffer {
  ID3D11Buffer* buffer;
  uint32_t size, bind;
  uint32_t used;    // serial of the job that took it, 0 free
  uint32_t packet;  // the packet that uses it
  pool_buffer* next;
};

// A copy that is planned while a job is built and issued only once the job can no longer be
// declined.
struct copy_record {
  ID3D11Buffer* source;
  pool_buffer* destination;
  uint32_t source_offset, bytes, destination_offset, bind;
};

// The set is an open-addressed hash table holding one reference per object. The order array lists
// the occupied slots in the order they were filled, which lets a declined job take back just its
// own additions.
struct packet {
  job* jobs = nullptr;
  IUnknown* set[kSetSlots] = {};
  uint16_t order[kSetObjects] = {};
  uint32_t set_length = 0;
  pilot_native_plane* planes[kPlanes] = {};
  uint32_t plane_count = 0;
  uint32_t open = 0;
  uint32_t job_count = 0;
};

// The bytes field counts what the current epoch has taken from the pool, while pool_bytes counts
// the size of the whole pool, free buffers included. The recording field is 0 or 1 and doubles as
// the packet number stamped on pool buffers.
struct epoch {
  pool_buffer* pool = nullptr;
  pilot_native_plane* planes[kPlanes] = {};
  packet pk;
  copy_record copies[kCopies] = {};
  uint32_t plane_count = 0, draws = 0, pool_bytes = 0, pool_buffers = 0, bytes = 0, serial = 0, recording = 0,
           copy_count = 0, host_packet_bytes = 0;
  uint32_t borrowed_vertex = 0, replayed_constants = 0, replayed_indices = 0;
};
epoch* e_ptr = nullptr;

// Created on first use and again after a full release; read-only queries test the pointer instead,
// so they do not allocate it.
epoch& E() {
  if (!e_ptr) e_ptr = new epoch{};
  return *e_ptr;
}

int switch_epochs = -1, switch_jobs = -1;
bool printed_epoch = false, printed_borrow = false, printed_cb = false, printed_ib = false, printed_vb = false;

// Any value other than exactly "1", the empty string included, turns the switch off.
bool on_when_unset_or_one(const char* name) {
  const char* v = std::getenv(name);
  return !v || std::strcmp(v, "1") == 0;
}

// The environment is read once; a test override of 0 or more wins over it, and -1 gives the choice
// back.
bool epochs_switch() {
  static const bool on = on_when_unset_or_one("PLOV_PILOT_NATIVE_RENDER_EPOCH");
  return switch_epochs >= 0 ? switch_epochs != 0 : on;
}

bool prepared_jobs() {
  static const bool on = on_when_unset_or_one("PLOV_PILOT_NATIVE_PREPARED_JOBS");
  return switch_jobs >= 0 ? switch_jobs != 0 : on;
}

// Drops the low four address bits, which alignment mostly leaves equal, and mixes in higher ones.
// Address 0x12340 gives slot 0x1234.
uint32_t set_slot(const void* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return uint32_t(((a >> 21) ^ (a >> 4)) & (kSetSlots - 1));
}

// Adds an object to the release set (one reference per distinct object):
// 1 added, 0 already there, -1 the set is full.
int set_add(packet& pk, IUnknown* object) {
  if (!object) return 0;
  uint32_t s = set_slot(object);
  // Linear probing ends because at most 4096 of the 8192 slots are ever filled.
  while (pk.set[s]) {
    if (pk.set[s] == object) return 0;
    s = (s + 1) & (kSetSlots - 1);
  }
  // Tested after the lookup, so an object already held still succeeds when the set is full.
  if (pk.set_length >= kSetObjects) return -1;
  object->AddRef();
  pk.set[s] = object;
  pk.order[pk.set_length++] = uint16_t(s);
  return 1;
}

// Removes the objects added after `length` (in reverse), keeping the probe
// chains of the others intact by re-inserting what follows each hole.
void set_truncate(packet& pk, uint32_t length) {
  if (length == 0) {  // the whole set drains: no chain needs keeping
    while (pk.set_length) {
      const uint32_t s = pk.order[--pk.set_length];
      pk.set[s]->Release();
      pk.set[s] = nullptr;
    }
    return;
  }
  while (pk.set_length > length) {
    const uint32_t s = pk.order[--pk.set_length];
    pk.set[s]->Release();
    pk.set[s] = nullptr;
    for (uint32_t n = (s + 1) & (kSetSlots - 1); pk.set[n]; n = (n + 1) & (kSetSlots - 1)) {
      IUnknown* o = pk.set[n];
      // Looks the object up again from its home slot. If the search arrives at its present slot,
      // it is still reachable and stays; if it meets an empty slot first, it moves there and its
      // entry in the order array must follow.
      uint32_t home = set_slot(o);
      while (pk.set[home] && home != n) home = (home + 1) & (kSetSlots - 1);
      if (home == n) continue;
      pk.set[home] = o;
      pk.set[n] = nullptr;
      for (uint32_t i = 0; i < pk.set_length; ++i)
        if (pk.order[i] == n) pk.order[i] = uint16_t(home);
    }
  }
}

void release_versions(job& j) {
  for (auto*& v : j.vertex_versions) pilot_native_cb_version_release(&v);
  for (auto& stage : j.constant_versions)
    for (auto*& v : stage) pilot_native_cb_version_release(&v);
  pilot_native_cb_version_release(&j.index_version);
}

// A pool buffer of at least `size` bytes for a copy of `bytes` bytes.
pool_buffer* pool_take(uint32_t bytes, uint64_t size, uint32_t bind) {
  epoch& e = E();
  if (!bytes || !size || size > kBytes) return nullptr;
  uint64_t f = size;
  // Constant buffers keep their exact size because they are filled with CopyResource, which needs
  // equal sizes. Others round up to a power of two from 256, so 1000 bytes take a 1024-byte buffer
  // and reuse is more likely. The limit is itself a power of two, so the rounded size cannot
  // exceed it and the subtractions below cannot wrap.
  if (bind != D3D11_BIND_CONSTANT_BUFFER) {
    f = 256;
    while (f < size) f <<= 1;
  }
  if (uint64_t(e.bytes) + f > kBytes) return nullptr;
  pool_buffer* found = nullptr;
  for (pool_buffer* p = e.pool; p && !found; p = p->next)
    if (!p->used && p->size == f && p->bind == bind) found = p;
  if (!found) {
    // Makes room by destroying free buffers from the head of the list until both the byte and the
    // count limits allow one more. Buffers in use are stepped over, as recorded jobs still name
    // them.
    for (pool_buffer** at = &e.pool; *at && (e.pool_bytes > kBytes - f || e.pool_buffers > kPoolBuffers - 1);) {
      pool_buffer* p = *at;
      if (p->used) {
        at = &p->next;
        continue;
      }
      *at = p->next;
      e.pool_bytes -= p->size;
      --e.pool_buffers;
      p->buffer->Release();
      delete p;
    }
    if (e.pool_bytes > kBytes - f || e.pool_buffers >= kPoolBuffers) return nullptr;
    ID3D11Device* device = d3d8_GetD3D11Device();
    if (!device) return nullptr;
    const D3D11_BUFFER_DESC d{uint32_t(f), D3D11_USAGE_DEFAULT, bind, 0, 0, 0};
    ID3D11Buffer* b = nullptr;
    if (FAILED(device->CreateBuffer(&d, nullptr, &b)) || !b) return nullptr;
    found = new (std::nothrow) pool_buffer{b, uint32_t(f), bind, 0, 0, e.pool};
    if (!found) {
      b->Release();
      return nullptr;
    }
    e.pool = found;
    e.pool_bytes += uint32_t(f);
    ++e.pool_buffers;
  }
  if (e.copy_count >= kCopies) return nullptr;
  // The serial lets a decline return just this job's buffers; the packet number lets a flush
  // return those of all jobs.
  found->used = e.serial;
  found->packet = e.recording;
  e.bytes += uint32_t(f);
  return found;
}

// Undoes a half-built job: borrowed versions, snapshot references, pool buffers and the byte count
// go back to what they were. If no draw was recorded yet, the epoch closes again. Objects added to
// the release set must be removed by the caller first.
int decline(job& j, bool retained, uint32_t saved_bytes) {
  epoch& e = E();
  release_versions(j);
  if (retained) pilot_native_state_release(&j.state);
  pilot_native_state_clear(&j.state);
  for (pool_buffer* p = e.pool; p; p = p->next)
    if (p->used == e.serial) p->used = 0;
  e.bytes = saved_bytes;
  if (e.recording && !e.draws) e.recording = e.pk.open = 0;
  e.copy_count = 0;
  return 0;
}

// Replaces a state pointer, keeping a retained state's references right.
template <class T>
void substitute(T*& slot, T* value, bool retained) {
  if (slot == value) return;
  if (retained) {
    if (value) value->AddRef();
    if (slot) slot->Release();
  }
  slot = value;
}

// Works in an order that keeps failure cheap: snapshot the state, give each buffer a borrowed
// version or a planned copy, apply the planes, take references, and only then issue copies. Up to
// that point the job slot is scratch, because job_count has not moved.
int build_job(pilot_native_draw_binding* b, uint32_t count, uint32_t start, int32_t base, uint32_t indexed) {
  epoch& e = E();
  ID3D11DeviceContext* c = b->context;
  job& j = e.pk.jobs[e.pk.job_count];
  e.copy_count = 0;
  const uint32_t saved_bytes = e.bytes;
  // Zero means a free pool buffer, so the serial skips it when it wraps.
  if (++e.serial == 0) e.serial = 1;
  bool retained = false;
  // The mirror's copy carries plain pointers; the fallback reads the context and owns references,
  // which must be released on either way out.
  if (!pilot_native_ctx_mirror_copy_state(c, &j.state)) {
    if (!pilot_native_epoch_state_capture(&j.state, c)) return decline(j, false, saved_bytes);
    retained = true;
  }
  pilot_native_state& s = j.state;
  const bool jobs_on = prepared_jobs();
  const uint32_t* extents = pilot_native_vertex_extents();
  uint32_t borrowed_vertex = 0, replayed_constants = 0;

  for (uint32_t slot = 0; slot < s.vertex_count; ++slot) {
    ID3D11Buffer* vb = s.vertices[slot];
    if (!vb) continue;
    // A borrowed version keeps the original binding in the snapshot and needs no copy.
    if (jobs_on && pilot_native_cb_version_borrow(vb, &j.vertex_versions[slot])) {
      ++borrowed_vertex;
      continue;
    }
    D3D11_BUFFER_DESC d{};
    vb->GetDesc(&d);
    const uint32_t stride = s.vertex_strides[slot], v = extents[slot];
    uint32_t source_offset = 0, bytes = d.ByteWidth, destination_offset = 0;
    uint64_t size = d.ByteWidth;
    bool ranged = false;
    // For a plain draw the vertices used are known, so only they are copied. With stride 32, start
    // 10, count 3 and offset 64, bytes 384 to 479 go to offset 320 of a buffer of at least 416
    // bytes. The binding offset becomes 0 and the draw's start stays 10. For indexed draws the
    // count does not tell which vertices are read, so the whole buffer is copied.
    if (count > 0 && !indexed && v && stride >= v) {
      const uint64_t first = uint64_t(start) * stride, n = uint64_t(count) * stride;
      const uint64_t from = uint64_t(s.vertex_offsets[slot]) + first;
      // Declines a range that runs past the buffer, does not fit 32 bits or is not in steps of
      // four bytes.
      if (from + n > d.ByteWidth || first + n > 0xFFFFFFFFull || n % 4 || (first + n) % 4 || from % 4)
        return decline(j, retained, saved_bytes);
      source_offset = uint32_t(from);
      bytes = uint32_t(n);
      destination_offset = uint32_t(first);
      size = first + n;
      ranged = true;
    }
    pool_buffer* p = pool_take(bytes, size, D3D11_BIND_VERTEX_BUFFER);
    if (!p) return decline(j, retained, saved_bytes);
    e.copies[e.copy_count++] = {vb, p, source_offset, bytes, destination_offset, D3D11_BIND_VERTEX_BUFFER};
    substitute(s.vertices[slot], p->buffer, retained);
    if (ranged) s.vertex_offsets[slot] = 0;
  }
  if (indexed && s.index_buffer) {
    D3D11_BUFFER_DESC d{};
    s.index_buffer->GetDesc(&d);
    // Two cases leave the binding as it is: a borrowed version, and an immutable buffer, whose
    // contents cannot change before the replay.
    if (jobs_on && pilot_native_cb_version_borrow(s.index_buffer, &j.index_version)) {
    } else if (jobs_on && d.Usage == D3D11_USAGE_IMMUTABLE) {
    } else {
      pool_buffer* p = pool_take(d.ByteWidth, d.ByteWidth, D3D11_BIND_INDEX_BUFFER);
      if (!p) return decline(j, retained, saved_bytes);
      e.copies[e.copy_count++] = {s.index_buffer, p, 0, d.ByteWidth, 0, D3D11_BIND_INDEX_BUFFER};
      substitute(s.index_buffer, p->buffer, retained);
    }
  } else if (!indexed) {
    // A draw without indices drops the binding, so the packet does not hold a buffer it will not
    // read.
    substitute(s.index_buffer, static_cast<ID3D11Buffer*>(nullptr), retained);
  }
  for (uint32_t st = 0; st < PILOT_STAGES; ++st)
    for (uint32_t slot = 0; slot < s.constant_count[st] && slot < PILOT_CONSTANT_SLOTS; ++slot) {
      ID3D11Buffer* cb = s.constants[st][slot];
      if (!cb) continue;
      if (jobs_on && pilot_native_cb_version_borrow(cb, &j.constant_versions[st][slot])) {
        ++replayed_constants;
        continue;
      }
      D3D11_BUFFER_DESC d{};
      cb->GetDesc(&d);
      pool_buffer* p = pool_take(d.ByteWidth, d.ByteWidth, D3D11_BIND_CONSTANT_BUFFER);
      if (!p) return decline(j, retained, saved_bytes);
      e.copies[e.copy_count++] = {cb, p, 0, d.ByteWidth, 0, D3D11_BIND_CONSTANT_BUFFER};
      substitute(s.constants[st][slot], p->buffer, retained);
    }

  // The plane substitutions of the prepared binding.
  substitute(s.targets[0], b->enhanced_target, retained);
  // The replay draws into the enhanced target alone.
  for (uint32_t t = 1; t < 8; ++t) substitute(s.targets[t], static_cast<ID3D11RenderTargetView*>(nullptr), retained);
  substitute(s.depth_view, b->enhanced_depth, retained);
  // A null substitute unbinds its slot rather than leaving the title's view there.
  for (uint32_t i = 0; i < 5; ++i) substitute(s.resources[2][i], b->substitutes[i], retained);
  // The count must reach the last substituted view, or it would be left out: with two views bound
  // and a substitute in slot 4, it becomes 5.
  uint32_t pixel = s.resource_count[2];
  for (uint32_t i = 0; i < 5; ++i)
    if (s.resources[2][i]) pixel = std::max(pixel, i + 1);
  s.resource_count[2] = pixel;
  std::memcpy(s.viewports, b->scaled_viewports, sizeof s.viewports);
  std::memcpy(s.scissors, b->scaled_scissors, sizeof s.scissors);
  s.viewport_count = b->viewport_count;
  s.scissor_count = b->scissor_count;
  j.count = count;
  j.start = start;
  j.base_vertex = base;
  j.indexed = indexed;

  // Every object the job names is held by the packet's release set.
  packet& pk = e.pk;
  // Marks where this job's additions begin, for taking them back.
  const uint32_t before = pk.set_length;
  bool full = false;
  // Once the set is full, later additions do nothing, so a single test after the list is enough.
  const auto add = [&](IUnknown* o) {
    if (!full && set_add(pk, o) < 0) full = true;
  };
  add(s.input_layout);
  add(s.index_buffer);
  for (uint32_t i = 0; i < s.vertex_count; ++i) add(s.vertices[i]);
  for (uint32_t st = 0; st < PILOT_STAGES; ++st) {
    add(s.shaders[st]);
    for (uint32_t i = 0; i < s.instance_counts[st]; ++i) add(s.instances[st][i]);
    for (uint32_t i = 0; i < s.constant_count[st]; ++i) add(s.constants[st][i]);
    for (uint32_t i = 0; i < s.resource_count[st]; ++i) add(s.resources[st][i]);
    for (uint32_t i = 0; i < s.sampler_count[st]; ++i) add(s.samplers[st][i]);
  }
  add(s.rasterizer);
  add(s.blend);
  add(s.depth_stencil);
  add(s.predicate);
  for (auto* t : s.targets) add(t);
  add(s.depth_view);
  if (full) {
    set_truncate(pk, before);
    return decline(j, retained, saved_bytes);
  }
  // The release set now holds every object, so the snapshot's own references can go while its
  // pointers stay in use. Doing this before the additions could destroy an object the job names.
  if (retained) pilot_native_state_release(&s);

  // Nothing below can decline. The copies are issued at recording time, so they take the contents
  // as this draw sees them, before later writes by the title.
  for (uint32_t i = 0; i < e.copy_count; ++i) {
    const copy_record& r = e.copies[i];
    if (r.bind == D3D11_BIND_CONSTANT_BUFFER) {
      c->CopyResource(r.destination->buffer, r.source);
    } else {
      // For a buffer the box counts bytes from left to right, with a height and depth of one.
      const D3D11_BOX box{r.source_offset, 0, 0, r.source_offset + r.bytes, 1, 1};
      c->CopySubresourceRegion(r.destination->buffer, 0, r.destination_offset, 0, 0, r.source, 0, &box);
    }
  }
  ++pk.job_count;
  if (jobs_on && borrowed_vertex && !printed_vb) {
    printed_vb = true;
    std::fprintf(stderr, "[NATIVE PREPARED VB] shared_uploaded_versions=1 retirement=immediate-ordering\n");
  }
  // The epoch keeps the planes it draws into alive, and a failed flush uses this list to mark them
  // invalid. A plane used by several draws is listed, and retained, once for each.
  const auto keep_plane = [&](pilot_native_plane* p) {
    if (!p || e.plane_count >= kPlanes) return;
    pilot_native_plane_retain(p);
    e.planes[e.plane_count++] = p;
  };
  keep_plane(b->colour_plane);
  if (b->enhanced_depth) keep_plane(b->depth_plane);
  ++e.draws;
  e.borrowed_vertex += borrowed_vertex;
  e.replayed_constants += replayed_constants;
  if (j.index_version) ++e.replayed_indices;
  return 1;
}

// Saves the context's state, replays the jobs in order and restores it, so the title's bindings
// survive. Returns false without drawing when there is no context or the state cannot be captured.
bool execute(packet& pk) {
  ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
  if (!c) return false;
  pilot_native_state captured{};
  if (!pilot_native_epoch_state_capture(&captured, c)) {
    pilot_native_state_clear(&captured);
    return false;
  }
  const pilot_native_state* previous = &captured;
  for (uint32_t i = 0; i < pk.job_count; ++i) {
    const job& j = pk.jobs[i];
    // A change of target or depth view needs the full state; between jobs sharing them, only the
    // difference from the previous state is applied. The first job is compared with the captured
    // state.
    bool whole = !prepared_jobs() || j.state.depth_view != previous->depth_view;
    for (uint32_t t = 0; t < 8 && !whole; ++t) whole = j.state.targets[t] != previous->targets[t];
    if (whole)
      pilot_native_ctx_state_apply(c, &j.state);
    else
      pilot_native_ctx_state_apply_delta(c, previous, &j.state);
    if (j.indexed)
      c->DrawIndexed(j.count, j.start, j.base_vertex);
    else
      c->Draw(j.count, j.start);
    previous = &j.state;
  }
  pilot_native_ctx_state_apply(c, &captured);
  pilot_native_state_release(&captured);
  pilot_native_state_clear(&captured);
  return true;
}

}  // namespace
}  // namespace gfx

extern "C" {

int pilot_native_render_epoch_enabled() {
  return gfx::epochs_switch() && pilot_native_planes_on() && pilot_native_plan_enhanced() ? 1 : 0;
}

uint32_t pilot_native_epoch_draws() { return gfx::e_ptr ? gfx::e_ptr->draws : 0; }

// Flushes first, so jobs already recorded are replayed under the switches they were recorded with.
void pilot_native_epoch_set_switches_for_test(int epochs, int prepared_jobs) {
  pilot_native_epoch_flush_if_pending();
  gfx::switch_epochs = epochs;
  gfx::switch_jobs = prepared_jobs;
}

// Returns 1 when the draw was recorded and 0 when it was not. The call that finds 256 draws
// waiting replays them and returns 0 for its own draw; the next call can open a new epoch.
int pilot_native_epoch_record(pilot_native_draw_binding* b, uint32_t count, uint32_t start, int32_t base,
                              uint32_t indexed) {
  if (!pilot_native_render_epoch_enabled() || !b || !b->prepared) return 0;
  gfx::epoch& e = gfx::E();
  if (e.draws >= gfx::kDraws) {
    pilot_native_epoch_flush();
    return 0;
  }
  if (!e.recording) {
    if (e.pk.open) return 0;
    if (!e.pk.jobs) {
      // Allocated once and reused by later epochs. The value initialisation matters: version
      // pointers must start null.
      e.pk.jobs = new (std::nothrow) gfx::job[gfx::kDraws]();
      if (!e.pk.jobs) return 0;
      e.host_packet_bytes += uint32_t(sizeof(gfx::job) * gfx::kDraws);
    }
    e.pk.open = 1;
    e.recording = 1;
  }
  return gfx::build_job(b, count, start, base, indexed);
}

// Replays the jobs and then empties the epoch, whether or not the replay worked; failed jobs are
// dropped, not kept for another try.
void pilot_native_epoch_flush() {
  if (!gfx::e_ptr) return;
  gfx::epoch& e = *gfx::e_ptr;
  gfx::packet& pk = e.pk;
  const bool ok = gfx::execute(pk);
  if (ok) {
    if (!gfx::printed_epoch) {
      gfx::printed_epoch = true;
      std::fprintf(stderr,
                   "[NATIVE EPOCH] executed draws=%u snapshot_bytes=%u pool_buffers=%u pool_bytes=%u "
                   "max_inflight_groups=%u host_packet_bytes=%u borrowed_vertex_bindings=%u "
                   "retirement=immediate-ordering replay=immediate\n",
                   e.draws, e.bytes, e.pool_buffers, e.pool_bytes, 1u, e.host_packet_bytes, e.borrowed_vertex);
    }
    if (e.borrowed_vertex && !gfx::printed_borrow) {
      gfx::printed_borrow = true;
      std::fprintf(stderr, "[NATIVE EPOCH BORROW] replayed_vertex_bindings=%u draws=%u\n", e.borrowed_vertex, e.draws);
    }
    if (e.replayed_constants && !gfx::printed_cb) {
      gfx::printed_cb = true;
      std::fprintf(stderr, "[NATIVE PREPARED CB] replayed_constant_bindings=%u draws=%u shared_uploaded_versions=1\n",
                   e.replayed_constants, e.draws);
    }
    if (e.replayed_indices && !gfx::printed_ib) {
      gfx::printed_ib = true;
      std::fprintf(stderr, "[NATIVE PREPARED IB] replayed_index_bindings=%u draws=%u shared_uploaded_versions=1\n",
                   e.replayed_indices, e.draws);
    }
  } else {
    // The recorded draws did not reach these planes, so their contents no longer match the title's
    // and are marked invalid.
    for (uint32_t i = 0; i < e.plane_count; ++i) {
      e.planes[i]->valid_mask = 0;
      e.planes[i]->coherent = 0;
    }
    pilot_native_enhanced_degraded = 1;
  }
  std::copy_n(e.planes, e.plane_count, pk.planes);
  pk.plane_count = e.plane_count;
  for (uint32_t i = 0; i < e.plane_count; ++i) {
    pilot_native_plane_release(e.planes[i]);
    e.planes[i] = nullptr;
  }
  // The versions and references may go only now, after the draws that name them have been issued.
  for (uint32_t i = 0; i < pk.job_count; ++i) {
    gfx::release_versions(pk.jobs[i]);
    pilot_native_state_clear(&pk.jobs[i].state);
  }
  pk.job_count = 0;
  gfx::set_truncate(pk, 0);
  pk.open = 0;
  pk.plane_count = 0;
  // Buffers can be reused at once: copies and draws go through the immediate context in order, so
  // a later copy does not disturb an earlier draw.
  for (gfx::pool_buffer* p = e.pool; p; p = p->next)
    if (p->packet == 1) p->used = 0, p->packet = 0;
  e.replayed_indices = e.borrowed_vertex = e.replayed_constants = 0;
  e.bytes = e.plane_count = e.draws = e.recording = 0;
}

// Costs nothing when no draw is waiting, unlike a direct flush, which still captures and restores
// the state.
void pilot_native_epoch_flush_if_pending() {
  if (gfx::e_ptr && gfx::e_ptr->draws) pilot_native_epoch_flush();
}

// Replays waiting draws before the caller goes on; reason 1 also marks the enhanced output as
// degraded.
void pilot_native_cb_epoch_barrier(int reason) {
  pilot_native_epoch_flush_if_pending();
  if (reason == 1) pilot_native_enhanced_degraded = 1;
}

// The flush comes first because waiting jobs still name pool buffers, versions and planes. A later
// recording starts again with a new epoch and an empty pool.
void pilot_native_epoch_release_all() {
  if (!gfx::e_ptr) return;
  pilot_native_epoch_flush_if_pending();
  gfx::epoch& e = *gfx::e_ptr;
  while (gfx::pool_buffer* p = e.pool) {
    e.pool = p->next;
    p->buffer->Release();
    delete p;
  }
  delete[] e.pk.jobs;
  delete gfx::e_ptr;
  gfx::e_ptr = nullptr;
  std::memset(pilot_native_vertex_extents(), 0, 32 * sizeof(uint32_t));
}

}  // extern "C"
