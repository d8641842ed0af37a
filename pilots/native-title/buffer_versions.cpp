// Dynamic buffer versions: a tracked buffer has several native buffers so a
// recorded job can keep the bytes it borrowed while the title rewrites the
// buffer. The handle always names the current version; stale bindings are
// repaired by the upload hook or by re-binding here.
#include <algorithm>
#include <cstring>

#include "pilots/native-title/buffer_versions.h"
#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/d3d11_backend.h"

// One native buffer and the reference held on it from attach() to free_version(). `link` can serve
// two lists because a version is never on both: the free list holds unowned nodes, the spare list
// idle ones of one owner.
struct pilot_native_cb_version {
  ID3D11Buffer* native;
  // Stays set after the handle is forgotten, so that the last release can still find the record.
  pilot_native_cb_tracked* owner;
  pilot_native_cb_version* link;       // free list or the owner's spare list
  pilot_native_cb_version* hash_next;  // bucket chain
  // While nonzero the version is neither reused nor freed.
  uint32_t borrows;
};

// State of one tracked handle. It outlives the handle when versions are still borrowed at the time
// of forgetting.
struct pilot_native_cb_tracked {
  // Null once forgotten; free_version() then clears the record together with its last version.
  rhi_buffer* buffer;
  pilot_native_cb_version* current;
  pilot_native_cb_version* spares;
  D3D11_BUFFER_DESC desc;
  uint32_t in_use;
  // Counts current, spare and borrowed versions alike.
  uint32_t version_count;
  uint32_t mapped;
  // Set when the barrier is called. Borrowing stays refused until the current version has no
  // borrows left.
  uint32_t barrier_pending;
  uint32_t modified;  // the current version was changed in place; no job may borrow it until that ends
  // End of the last range written. A no-overwrite map starting at or after it needs no new
  // version; a map of the whole buffer sets it to the full width.
  uint32_t write_mark;
};

namespace {

constexpr uint32_t kBuckets = 1024;
constexpr uint32_t kMaxBorrows = 0xffffffffu;

// Fixed arrays, because callers hold pointers to the records and nodes, which must not move.
struct version_table {
  pilot_native_cb_tracked records[PILOT_NATIVE_CB_RECORDS];
  pilot_native_cb_version nodes[PILOT_NATIVE_CB_NODES];
  pilot_native_cb_version* buckets[kBuckets];
  pilot_native_cb_version* free_nodes;
  bool nodes_ready;
  // Bytes of all versions beyond the first of each record; this is what the budget limits.
  uint64_t extra_bytes;
  // Sum of all borrows. The barrier callback cannot be changed while it is nonzero.
  uint32_t outstanding;
  pilot_native_cb_barrier_fn barrier;
  pilot_native_cb_upload_hook_fn upload_hook;
};
version_table t{};

uint32_t bucket_of(const void* p) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(p);
  // The mask is kBuckets - 1 and has to change with it. Address 0x1230 falls into bucket 0x123.
  return uint32_t(((v >> 21) ^ (v >> 4)) & 0x3ff);
}

// An address found here cannot belong to a newer, unrelated buffer: the version's reference keeps
// the native buffer alive while it is hashed.
pilot_native_cb_version* lookup(const void* native) {
  if (!native) return nullptr;
  for (auto* v = t.buckets[bucket_of(native)]; v; v = v->hash_next)
    if (v->native == native) return v;
  return nullptr;
}

// Needs v->native to choose the bucket, so it must run before the node is cleared.
void unhash(pilot_native_cb_version* v) {
  for (auto** p = &t.buckets[bucket_of(v->native)]; *p; p = &(*p)->hash_next)
    if (*p == v) {
      *p = v->hash_next;
      return;
    }
}

void prepare_nodes() {
  if (t.nodes_ready) return;
  t.free_nodes = nullptr;
  // Filled from the end so that node 0 is handed out first.
  for (uint32_t i = PILOT_NATIVE_CB_NODES; i-- > 0;) {
    t.nodes[i] = {};
    t.nodes[i].link = t.free_nodes;
    t.free_nodes = &t.nodes[i];
  }
  t.nodes_ready = true;
}

bool eligible(const D3D11_BUFFER_DESC& d) {
  if (d.ByteWidth == 0 || d.MiscFlags || d.StructureByteStride) return false;
  const bool plain = d.Usage == D3D11_USAGE_DEFAULT && d.CPUAccessFlags == 0;
  const bool dynamic = d.Usage == D3D11_USAGE_DYNAMIC && d.CPUAccessFlags == D3D11_CPU_ACCESS_WRITE;
  // Compared as a whole, not bit by bit: a buffer with two bind flags falls to the default and is
  // not tracked.
  switch (d.BindFlags) {
    case D3D11_BIND_CONSTANT_BUFFER:
      return d.ByteWidth % 16 == 0 && d.ByteWidth <= 0x10000 && (plain || dynamic);
    case D3D11_BIND_VERTEX_BUFFER:
      return d.ByteWidth % 4 == 0 && d.ByteWidth <= 0x2000000 && (plain || dynamic);
    case D3D11_BIND_INDEX_BUFFER:
      return d.ByteWidth % 4 == 0 && d.ByteWidth <= 0x2000000 && dynamic;
    default:
      return false;
  }
}

bool over_budget(const pilot_native_cb_tracked* r) {
  // The first version is exempt, since it is the title's own buffer. The minimum keeps the
  // subtraction from wrapping when extra_bytes exceeds the budget. With a budget of 100 and 90
  // used, a width of 16 is refused because 10 < 16.
  return r->version_count > 0 &&
         PILOT_NATIVE_CB_BUDGET - std::min<uint64_t>(t.extra_bytes, PILOT_NATIVE_CB_BUDGET) < r->desc.ByteWidth;
}

// Takes its own reference, so the caller keeps the one it had. On null nothing has changed.
pilot_native_cb_version* attach(pilot_native_cb_tracked* r, ID3D11Buffer* native) {
  if (!t.free_nodes || over_budget(r)) return nullptr;
  pilot_native_cb_version* v = t.free_nodes;
  t.free_nodes = v->link;
  native->AddRef();
  *v = {native, r, nullptr, nullptr, 0};
  const uint32_t b = bucket_of(native);
  v->hash_next = t.buckets[b];
  t.buckets[b] = v;
  if (r->version_count > 0) t.extra_bytes += r->desc.ByteWidth;
  ++r->version_count;
  return v;
}

void free_version(pilot_native_cb_version* v) {
  pilot_native_cb_tracked* r = v->owner;
  unhash(v);
  v->native->Release();
  // Mirrors attach(): the last remaining version was never charged. The count must be tested
  // before it is lowered below.
  if (r->version_count > 1) t.extra_bytes -= r->desc.ByteWidth;
  *v = {};
  v->link = t.free_nodes;
  t.free_nodes = v;
  // A forgotten record becomes free for reuse here; a live one keeps its state.
  if (--r->version_count == 0 && !r->buffer) *r = {};
}

pilot_native_cb_version* create_version(pilot_native_cb_tracked* r, ID3D11DeviceContext* context) {
  // Tested before the device is asked, so that no native buffer is made only to be thrown away.
  if (!t.free_nodes || over_budget(r) || !context) return nullptr;
  ID3D11Device* device = nullptr;
  context->GetDevice(&device);
  if (!device) return nullptr;
  ID3D11Buffer* native = nullptr;
  HRESULT hr = device->CreateBuffer(&r->desc, nullptr, &native);
  device->Release();
  if (FAILED(hr)) return nullptr;
  pilot_native_cb_version* v = attach(r, native);
  // Drops the creation reference. attach() holds its own; if it failed, this destroys the new
  // buffer.
  native->Release();
  return v;
}

// The returned version is on no list, so the caller must either make it current or give it back
// with put_spare().
pilot_native_cb_version* take_version(pilot_native_cb_tracked* r, ID3D11DeviceContext* context) {
  if (r->spares) {
    pilot_native_cb_version* v = r->spares;
    r->spares = v->link;
    v->link = nullptr;
    return v;
  }
  return create_version(r, context);
}

void put_spare(pilot_native_cb_tracked* r, pilot_native_cb_version* v) {
  v->link = r->spares;
  r->spares = v;
}

// True only for another version of this same record; untracked buffers and other records are left
// alone.
bool stale(const pilot_native_cb_tracked* r, ID3D11Buffer* bound) {
  const pilot_native_cb_version* v = lookup(bound);
  return v && v->owner == r && v != r->current;
}

// Re-binds every binding of an older version of this buffer on the context.
void rebind(ID3D11DeviceContext* c, pilot_native_cb_tracked* r) {
  ID3D11Buffer* now = r->current->native;
  if (r->desc.BindFlags == D3D11_BIND_INDEX_BUFFER) {
    ID3D11Buffer* b = nullptr;
    DXGI_FORMAT f{};
    UINT offset = 0;
    c->IAGetIndexBuffer(&b, &f, &offset);
    if (b && stale(r, b)) pilot_native_ctx_IASetIndexBuffer(c, now, f, offset);
    // The D3D11 getters add a reference to each buffer they return, so each one has to be released
    // here.
    if (b) b->Release();
    return;
  }
  if (r->desc.BindFlags == D3D11_BIND_VERTEX_BUFFER) {
    ID3D11Buffer* b[32]{};
    UINT strides[32], offsets[32];
    c->IAGetVertexBuffers(0, 32, b, strides, offsets);
    bool changed = false;
    for (auto*& x : b)
      if (x && stale(r, x)) {
        // The reference is exchanged along with the pointer, so the loop at the end releases each
        // slot exactly once.
        x->Release();
        x = now;
        now->AddRef();
        changed = true;
      }
    if (changed) pilot_native_ctx_IASetVertexBuffers(c, 0, 32, b, strides, offsets);
    for (auto* x : b)
      if (x) x->Release();
    return;
  }
  using get_fn = void (ID3D11DeviceContext::*)(UINT, UINT, ID3D11Buffer**);
  using set_fn = void (*)(ID3D11DeviceContext*, UINT, UINT, ID3D11Buffer* const*);
  // Both tables list the shader stages in the same order; an entry moved in one must move in the
  // other.
  static const get_fn gets[] = {&ID3D11DeviceContext::VSGetConstantBuffers, &ID3D11DeviceContext::PSGetConstantBuffers,
                                &ID3D11DeviceContext::GSGetConstantBuffers, &ID3D11DeviceContext::HSGetConstantBuffers,
                                &ID3D11DeviceContext::DSGetConstantBuffers, &ID3D11DeviceContext::CSGetConstantBuffers};
  static const set_fn sets[] = {pilot_native_ctx_VSSetConstantBuffers, pilot_native_ctx_PSSetConstantBuffers,
                                pilot_native_ctx_GSSetConstantBuffers, pilot_native_ctx_HSSetConstantBuffers,
                                pilot_native_ctx_DSSetConstantBuffers, pilot_native_ctx_CSSetConstantBuffers};
  for (int s = 0; s < 6; ++s) {
    ID3D11Buffer* b[14]{};
    (c->*gets[s])(0, 14, b);
    bool changed = false;
    for (auto*& x : b)
      if (x && stale(r, x)) {
        x->Release();
        x = now;
        now->AddRef();
        changed = true;
      }
    // Slots are written back only when one was stale, which spares the context needless calls.
    if (changed) sets[s](c, 0, 14, b);
    for (auto* x : b)
      if (x) x->Release();
  }
}

void repair_bindings(pilot_native_cb_tracked* r, ID3D11DeviceContext* c) {
  // With a single version no binding can be stale.
  if (r->version_count <= 1 || !c) return;
  // A nonzero result means the hook has dealt with the bindings; otherwise they are rebound here.
  if (t.upload_hook && t.upload_hook(c, r->desc.BindFlags, pilot_native_cb_version_remap)) return;
  rebind(c, r);
}

// Callers switch only while the old version is borrowed, so it is not put on the spare list here;
// pilot_native_cb_version_release() does that when the last borrow ends.
void switch_to(pilot_native_cb_tracked* r, pilot_native_cb_version* v, ID3D11DeviceContext* c) {
  ID3D11Buffer* previous = r->buffer->native;
  r->current = v;
  // The handle holds a reference of its own beside the version's. The old one is dropped last,
  // after the bindings have been repaired.
  v->native->AddRef();
  r->buffer->native = v->native;
  r->modified = 0;  // a fresh version carries no in-place change
  repair_bindings(r, c);
  if (previous) previous->Release();
}

// Callers pass 1 where no new version was tried, and 0 where one was tried and could not be used.
void call_barrier(pilot_native_cb_tracked* r, int can_version) {
  r->barrier_pending = 1;
  if (t.barrier) t.barrier(can_version);
}

bool is_dynamic(const pilot_native_cb_tracked* r) { return r->desc.Usage == D3D11_USAGE_DYNAMIC; }

HRESULT map_tracked(pilot_native_cb_tracked* r, ID3D11DeviceContext* c, uint32_t type, D3D11_MAPPED_SUBRESOURCE* out) {
  if (type != D3D11_MAP_WRITE_DISCARD || !is_dynamic(r)) {
    // Only a discard of a dynamic buffer may go to a fresh version. Any other map may depend on
    // the old bytes, so it stays in place and the version is closed to borrowers.
    r->modified = 1;
    if (r->current->borrows) call_barrier(r, 1);
  } else if (r->current->borrows) {
    pilot_native_cb_version* v = take_version(r, c);
    if (v) {
      // Mapped before switching, so a failed map leaves the handle and its bindings untouched and
      // the version goes back to the spares.
      HRESULT hr = c->Map(v->native, 0, D3D11_MAP_WRITE_DISCARD, 0, out);
      if (SUCCEEDED(hr)) {
        switch_to(r, v, c);
        r->mapped = 1;
        r->write_mark = r->desc.ByteWidth;
        return hr;
      }
      put_spare(r, v);
    }
    call_barrier(r, 0);
  }
  repair_bindings(r, c);
  HRESULT hr = c->Map(r->current->native, 0, D3D11_MAP(type), 0, out);
  if (SUCCEEDED(hr)) {
    r->mapped = 1;
    r->write_mark = r->desc.ByteWidth;
  }
  return hr;
}

}  // namespace

extern "C" {

int pilot_native_cb_version_barrier(pilot_native_cb_barrier_fn callback) {
  // Outstanding borrows rely on the present callback. Setting null turns tracking off, as no
  // record is looked up without a barrier.
  if (t.outstanding) return 0;
  t.barrier = callback;
  return 1;
}

void pilot_native_cb_set_upload_hook(pilot_native_cb_upload_hook_fn hook) { t.upload_hook = hook; }

pilot_native_cb_tracked* pilot_native_cb_version_track(rhi_buffer* buffer, int create) {
  if (!buffer || !buffer->native || !t.barrier) return nullptr;
  for (auto& r : t.records)
    if (r.buffer == buffer) return r.current && r.current->native == buffer->native ? &r : nullptr;
  if (!create) return nullptr;
  D3D11_BUFFER_DESC d;
  buffer->native->GetDesc(&d);
  if (!eligible(d)) return nullptr;
  prepare_nodes();
  for (auto& r : t.records) {
    // Tests in_use and not the buffer: a forgotten record with borrowed versions has a null buffer
    // but is still occupied.
    if (r.in_use) continue;
    r = {};
    r.buffer = buffer;
    r.desc = d;
    r.in_use = 1;
    r.current = attach(&r, buffer->native);
    if (!r.current) {
      r = {};
      return nullptr;
    }
    return &r;
  }
  return nullptr;
}

pilot_native_cb_tracked* pilot_native_cb_version_find(rhi_buffer* buffer) {
  return pilot_native_cb_version_track(buffer, 1);
}

// Untracked and forgotten buffers come back unchanged. No reference is added to the result.
ID3D11Buffer* pilot_native_cb_version_remap(ID3D11Buffer* buffer) {
  pilot_native_cb_version* v = lookup(buffer);
  if (!v || !v->owner->buffer || !v->owner->current) return buffer;
  return v->owner->current->native;
}

HRESULT pilot_native_cb_version_map(rhi_buffer* b, ID3D11DeviceContext* c, uint32_t type,
                                    D3D11_MAPPED_SUBRESOURCE* out) {
  gfx::constant_shadow_forget(b);  // written natively: the host copy no longer says what it holds
  pilot_native_cb_tracked* r = pilot_native_cb_version_track(b, 0);
  if (!r) return c->Map(b->native, 0, D3D11_MAP(type), 0, out);
  return map_tracked(r, c, type, out);
}

HRESULT pilot_native_cb_version_map_range(rhi_buffer* b, ID3D11DeviceContext* c, uint32_t type, uint32_t offset,
                                          uint32_t length, D3D11_MAPPED_SUBRESOURCE* out) {
  pilot_native_cb_tracked* r = pilot_native_cb_version_track(b, 0);
  // The sum is formed in 64 bits so that a large offset cannot wrap. Calls that do not qualify
  // become a map of the whole buffer.
  const bool ranged = r && is_dynamic(r) &&
                      (r->desc.BindFlags == D3D11_BIND_VERTEX_BUFFER || r->desc.BindFlags == D3D11_BIND_INDEX_BUFFER) &&
                      length && uint64_t(offset) + length <= r->desc.ByteWidth;
  if (!ranged) return pilot_native_cb_version_map(b, c, type, out);
  if (type == D3D11_MAP_WRITE_DISCARD) {
    HRESULT hr = map_tracked(r, c, type, out);
    // Narrows the mark that map_tracked() set to the full width, which opens the rest of the
    // buffer to no-overwrite maps.
    if (SUCCEEDED(hr)) r->write_mark = offset + length;
    return hr;
  }
  // Bytes past the mark are untouched since the discard, so borrowed jobs are not disturbed. After
  // a discard of 0..256, a map at 256 for 64 bytes passes and moves the mark to 320; one at 128
  // goes through map_tracked().
  if (type == D3D11_MAP_WRITE_NO_OVERWRITE && !r->mapped && !r->modified && offset >= r->write_mark) {
    HRESULT hr = c->Map(r->current->native, 0, D3D11_MAP_WRITE_NO_OVERWRITE, 0, out);
    if (SUCCEEDED(hr)) {
      r->mapped = 1;
      r->write_mark = offset + length;
    }
    return hr;
  }
  return map_tracked(r, c, type, out);
}

// The pointer is the start of the mapped buffer, so the caller adds `offset` itself. Null means
// the map failed.
void* pilot_native_cb_version_write(rhi_buffer* b, uint32_t type, uint32_t offset, uint32_t length) {
  D3D11_MAPPED_SUBRESOURCE m{};
  if (FAILED(pilot_native_cb_version_map_range(b, gfx::d3d11.context, type, offset, length, &m))) return nullptr;
  return m.pData;
}

// Call once the mapped write is done; until then borrowing is refused. It does not unmap the
// buffer.
void pilot_native_cb_version_touch(rhi_buffer* b) {
  pilot_native_cb_tracked* r = pilot_native_cb_version_track(b, 0);
  if (!r) return;
  r->mapped = 0;
  // The write through the map is finished: the version is whole again and may be borrowed.
  r->modified = 0;
}

// Call before a write that does not go through Map. A fresh version does not receive the old
// bytes, so for the kinds counted as whole the write must replace the entire buffer.
void pilot_native_cb_version_prepare(rhi_buffer* b) {
  pilot_native_cb_tracked* r = pilot_native_cb_version_track(b, 0);
  if (!r) return;
  const bool whole = r->desc.BindFlags == D3D11_BIND_CONSTANT_BUFFER ||
                     (r->desc.BindFlags == D3D11_BIND_VERTEX_BUFFER && r->desc.Usage == D3D11_USAGE_DEFAULT);
  if (!whole) {
    r->modified = 1;
    if (r->current->borrows) call_barrier(r, 1);
    return;
  }
  // One version and no borrow: there is nothing to protect and nothing to repair.
  if (r->version_count <= 1 && !r->current->borrows) return;
  ID3D11Device* device = nullptr;
  b->native->GetDevice(&device);
  ID3D11DeviceContext* c = nullptr;
  if (device) {
    // Adds a reference, released on both ways out below.
    device->GetImmediateContext(&c);
    device->Release();
  }
  if (r->current->borrows) {
    pilot_native_cb_version* v = take_version(r, c);
    if (v) {
      switch_to(r, v, c);
      if (c) c->Release();
      return;
    }
    call_barrier(r, 0);
  }
  repair_bindings(r, c);
  if (c) c->Release();
}

int pilot_native_cb_version_borrow(ID3D11Buffer* native, pilot_native_cb_version** slot) {
  // The slot must be empty on entry; overwriting a held one would lose its borrow.
  if (!slot || *slot || !t.barrier || !native) return 0;
  pilot_native_cb_version* v = lookup(native);
  if (!v || !v->owner->buffer) return 0;
  pilot_native_cb_tracked* r = v->owner;
  if (r->barrier_pending) {
    // The pending barrier ends only when the jobs holding the current version have let go of it.
    if (r->current->borrows) return 0;
    r->barrier_pending = 0;
  }
  // An in-place change through UpdateSubresource is complete once no map is open.
  if (r->modified && !r->mapped) r->modified = 0;
  // Only the current version can be borrowed, and only while no write to it is open. The count
  // limits keep both counters from wrapping to zero.
  if (r->mapped || r->modified || v != r->current || v->borrows == kMaxBorrows || t.outstanding == kMaxBorrows)
    return 0;
  ++v->borrows;
  ++t.outstanding;
  *slot = v;
  return 1;
}

// Clears the slot first, so releasing it again does nothing.
void pilot_native_cb_version_release(pilot_native_cb_version** slot) {
  if (!slot || !*slot) return;
  pilot_native_cb_version* v = *slot;
  *slot = nullptr;
  --t.outstanding;
  if (--v->borrows) return;
  pilot_native_cb_tracked* r = v->owner;
  // A version of a forgotten handle is freed, a replaced one becomes a spare, and the current one
  // simply stays in place.
  if (!r->buffer)
    free_version(v);
  else if (v != r->current)
    put_spare(r, v);
}

// The pointer is only compared, never followed. Older versions count as tracked too.
int pilot_native_cb_version_is_tracked(const void* pointer) { return lookup(pointer) ? 1 : 0; }

// Narrower than being tracked: it accepts only default-usage vertex buffers with no write open.
int pilot_native_cb_version_current(ID3D11Buffer* native) {
  if (!t.barrier) return 0;
  pilot_native_cb_version* v = lookup(native);
  if (!v) return 0;
  const pilot_native_cb_tracked* r = v->owner;
  return r->buffer && r->current == v && r->buffer->native == native && !r->mapped && !r->modified &&
                 r->desc.Usage == D3D11_USAGE_DEFAULT && r->desc.BindFlags == D3D11_BIND_VERTEX_BUFFER &&
                 r->desc.CPUAccessFlags == 0
             ? 1
             : 0;
}

ID3D11Buffer* pilot_native_cb_version_for_range(ID3D11Buffer* native, ID3D11DeviceContext* c) {
  if (!c || !pilot_native_cb_version_current(native)) return nullptr;
  pilot_native_cb_tracked* r = lookup(native)->owner;
  if (r->current->borrows) {
    pilot_native_cb_version* v = take_version(r, c);
    if (v) {
      // The caller writes only a part, so the rest must be carried over. The copy has to come
      // before the switch, while r->current still names the old version.
      c->CopyResource(v->native, r->current->native);
      switch_to(r, v, c);
      return v->native;
    }
    call_barrier(r, 0);
  }
  repair_bindings(r, c);
  return r->current->native;
}

void pilot_native_cb_version_forget(rhi_buffer* b) {
  pilot_native_cb_tracked* r = pilot_native_cb_version_track(b, 0);
  if (!r) return;
  // Cleared first, because free_version() resets the record only when the buffer is null. Borrowed
  // versions keep the record in use until their release.
  r->buffer = nullptr;
  r->current = nullptr;
  // The list can be dropped whole: its nodes have no borrows, so the scan below frees them.
  r->spares = nullptr;
  for (auto& v : t.nodes)
    if (v.owner == r && v.native && v.borrows == 0) free_version(&v);
  if (r->version_count == 0) *r = {};
}

// Versions still borrowed survive this and are freed one by one as their slots are released.
void pilot_native_cb_version_reset() {
  for (auto& r : t.records)
    if (r.buffer) pilot_native_cb_version_forget(r.buffer);
}

void pilot_native_cb_version_stats(pilot_native_cb_stats* out) {
  uint32_t free_count = 0;
  if (t.nodes_ready)
    for (auto* v = t.free_nodes; v; v = v->link) ++free_count;
  else
    free_count = PILOT_NATIVE_CB_NODES;
  uint32_t records = 0;
  // in_use is 0 or 1, so the sum is the number of occupied records, forgotten ones with live
  // borrows included.
  for (auto& r : t.records) records += r.in_use;
  *out = {t.extra_bytes, t.outstanding, free_count, records};
}

void pilot_native_cb_version_set_extra_for_test(uint64_t extra) { t.extra_bytes = extra; }

// -1 means untracked; asking does not start tracking.
int pilot_native_cb_version_count(rhi_buffer* b) {
  pilot_native_cb_tracked* r = pilot_native_cb_version_track(b, 0);
  return r ? int(r->version_count) : -1;
}

int pilot_native_cb_version_modified(rhi_buffer* b) {
  pilot_native_cb_tracked* r = pilot_native_cb_version_track(b, 0);
  return r ? int(r->modified) : -1;
}

}  // extern "C"
