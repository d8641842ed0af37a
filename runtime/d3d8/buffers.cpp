// Vertex and index buffer ownership (see d3d8.h): the owners that find or
// borrow a header's record, the stream and index bindings mirrored into the
// title's device block, buffer creation, and the retirement of records.
#include <cstdio>
#include <cstdlib>

#include "runtime/core/memory/guest_memory.h"
#include "runtime/d3d8/layer.h"

namespace d3d8 {

void check_buffer_header(uint32_t header);

namespace {

// write_bindings shifts the count into the header word without masking it, so the checks against
// MAX_BINDINGS are what bound the value that reaches the field.
constexpr uint32_t MAX_STRIDE = 2048, MAX_BINDINGS = 15;
// The index limit is 12 bytes below the vertex limit (0x3FFFFF4 + 12 = 0x4000000): an index buffer
// shares one pool block with its header, while vertex data has a block of its own.
constexpr uint32_t MAX_VERTEX_BYTES = 0x4000000, MAX_INDEX_BYTES = 0x3FFFFF4;
constexpr uint32_t TAG_VBXH = 0x48584256u;  // "VBXH"
constexpr uint32_t TAG_INDX = 0x58444E49u;  // "INDX"

// The layer's copy of the current index buffer header.
uint32_t g_index_current = 0;

// Guest address of a stream's entry in the title's device block. There is no range check here;
// pilot_d3d_set_stream_source rejects a bad stream number first.
uint32_t stream_entry(uint32_t s) { return g_layout.streams + PILOT_D3D8_STREAM_BYTES * s; }
uint32_t index_header_word() { return dev(DEV_INDEX_HEADER); }
uint32_t base_vertex_word() { return dev(DEV_BASE_VERTEX); }
uint32_t header_references(uint32_t h) { return ld32(h) & PILOT_D3D_COMMON_REFERENCES; }
uint32_t header_type(uint32_t h) { return (ld32(h) & PILOT_D3D_COMMON_TYPE_MASK) >> PILOT_D3D_COMMON_TYPE_SHIFT; }

// Replaces only the bindings field, so the reference count, type and created bit that share the
// word survive.
void write_bindings(uint32_t h, uint32_t count) {
  st32(h, (ld32(h) & ~PILOT_D3D_COMMON_BINDINGS_MASK) | count << PILOT_D3D_COMMON_BINDINGS_SHIFT);
}

// The variable is read once, on first use. Deferral is the default and only the exact string "0"
// turns it off; an empty value or "00" leaves it on.
bool defer_stream_upload() {
  static const bool on = [] {
    const char* v = std::getenv("PLOV_PILOT_DEFER_STREAM_UPLOAD");
    return !(v && v[0] == '0' && v[1] == 0);
  }();
  return on;
}

// A record goes only when references, bindings and waits are all zero. Retirement clears the
// record, so a caller must not use its record pointer or the header after this call.
void retire_vertex_if_unused(uint32_t index) {
  const pilot_d3d_vertex_record* r = pilot_d3d_vertex_record_at(index);
  if (r->references == 0 && r->bindings == 0 && r->waits == 0) pilot_d3d_vertex_record_retire(index);
}

void retire_index_if_unused(uint32_t index) {
  const pilot_d3d_index_record* r = pilot_d3d_index_record_at(index);
  if (r->references == 0 && r->bindings == 0 && r->waits == 0) pilot_d3d_index_record_retire(index);
}

// The record of an index header, or -1.
int32_t index_find(uint32_t h) {
  // A retired slot has header 0, so a search for 0 would match a free slot. pilot_d3d_index_owner
  // stops on 0 before it gets here.
  for (uint32_t i = 0; i < pilot_d3d_index_record_count(); ++i)
    if (pilot_d3d_index_record_at(i)->header == h) return int32_t(i);
  return -1;
}

}  // namespace
}  // namespace d3d8

extern "C" {

// Returns the record index for a header. A header with no record yet is validated and registered
// as borrowed, so a mere lookup can allocate a native buffer; a header that fails the checks stops
// the run.
uint32_t pilot_d3d_vertex_owner(uint32_t h) {
  using namespace d3d8;
  const int32_t found = pilot_d3d_vertex_record_find(h);
  if (found >= 0) {
    const pilot_d3d_vertex_record* r = pilot_d3d_vertex_record_at(uint32_t(found));
    // A header the title built lives in its memory, which it may have given up.
    if (r->header_borrowed) check_buffer_header(h);
    // The header holds the address without its top four bits while the record keeps the full one:
    // data 0x01234000 is registered as 0x81234000, and masking gives 0x01234000 back. A different
    // address or type means the title reused the header while the record was live.
    if (r->header_borrowed &&
        (ld32(h + PILOT_D3D_HEADER_DATA) != (r->cpu & 0x0FFFFFFFu) || header_type(h) != PILOT_D3D_TYPE_VERTEX))
      pilot_stop("borrowed vertex storage changed while owned", h);
    return uint32_t(found);
  }
  check_buffer_header(h);
  const uint32_t common = ld32(h + PILOT_D3D_HEADER_COMMON), data = ld32(h + PILOT_D3D_HEADER_DATA);
  // A header is adopted only if it is a created vertex buffer with at least one reference and its
  // data starts below 64 MiB, the range that setting the top bit turns into a CPU address.
  if (header_type(h) != PILOT_D3D_TYPE_VERTEX || !(common & PILOT_D3D_COMMON_CREATED) ||
      (common & PILOT_D3D_COMMON_REFERENCES) == 0 || data > 0x3FFFFFFu)
    pilot_stop("unqualified caller-owned vertex header", h);
  const uint32_t index = pilot_d3d_register_vertex_storage(h, data | 0x80000000u, common & 0xFFFF, 1);
  const pilot_d3d_vertex_record* r = pilot_d3d_vertex_record_at(index);
  std::fprintf(stderr, "[VERTEX BORROW] header=%08x data=%08x cpu=%08x bytes=%u\n", h, data, r->cpu, r->bytes);
  return index;
}

// Takes a borrow on the region behind cpu, creates a native buffer for it and fills the record
// last. The slot stays free until that final write, so nothing in between may claim another slot.
uint32_t pilot_d3d_register_vertex_storage(uint32_t h, uint32_t cpu, uint32_t references, uint32_t header_borrowed) {
  using namespace d3d8;
  const uint32_t slot = pilot_d3d_vertex_record_slot();
  if (slot == PILOT_D3D_NO_SLOT) pilot_stop("registered vertex ownership allocation failed", h);
  uint32_t base = 0, region = 0;
  // Borrowing a single byte is enough to pin the region and learn its extent. With base
  // 0x81200000, region 0x10000 and cpu 0x81204000, the buffer is taken to be 0xC000 bytes long.
  if (!pilot_vm_contiguous_borrow(cpu, 1, 1, &base, &region))
    pilot_stop("resource registration requires owned physical backing", cpu);
  // A title-built vertex header carries no size: the buffer runs to the end
  // of its region.
  const uint32_t bytes = uint32_t(uint64_t(base) + region - cpu);
  uint32_t native = 0;
  const int32_t status = g_services.create_vertex_buffer(bytes, &native);
  if (status < 0) {
    // Gives the region borrow back before stopping, because no record exists yet that could
    // release it later.
    pilot_vm_contiguous_borrow(cpu, 1, -1, nullptr, nullptr);
    pilot_stop("registered vertex native allocation failed", uint32_t(status));
  }
  *pilot_d3d_vertex_record_at(slot) =
      pilot_d3d_vertex_record{h, cpu, bytes, references, native, 1, 0, header_borrowed, 0};
  return slot;
}

// Adds a binding when add is non-zero and drops one when it is zero, keeping the record and the
// header's bindings field equal. Dropping the last one can retire the buffer.
void pilot_d3d_vertex_binding(uint32_t h, int add) {
  using namespace d3d8;
  const uint32_t index = pilot_d3d_vertex_owner(h);
  pilot_d3d_vertex_record* r = pilot_d3d_vertex_record_at(index);
  // The title counts references in its own header, so the record's copy is refreshed before the
  // retirement test below relies on it.
  if (r->header_borrowed) r->references = header_references(h);
  if (add) {
    if (r->bindings >= MAX_BINDINGS) pilot_stop("invalid vertex binding ownership", h);
    ++r->bindings;
  } else {
    if (r->bindings == 0) pilot_stop("invalid vertex binding ownership", h);
    --r->bindings;
    // Losing a binding stamps the header's lock word with the current value at push_mark.
    // Rebinding the same buffer to its stream does the same.
    st32(h + PILOT_D3D_HEADER_LOCK, ld32(g_layout.push_mark));
  }
  // The header must be written before the retirement test, since retiring a buffer the layer owns
  // frees that header.
  write_bindings(h, r->bindings);
  retire_vertex_if_unused(index);
}

void pilot_d3d_set_stream_source(uint32_t s, uint32_t h, uint32_t stride) {
  using namespace d3d8;
  if (s >= PILOT_D3D8_STREAMS || stride > MAX_STRIDE) pilot_stop("unqualified vertex stream/stride", s);
  // The device block itself is the record of what the stream holds; unlike the index binding,
  // there is no second copy to compare with.
  const uint32_t old = ld32(stream_entry(s) + PILOT_D3D8_STREAM_HEADER);
  if (h == 0) {
    g_services.bind_vertex_stream(s, 0, stride);
    if (old) {
      // The entry is cleared before the binding is dropped, so the device block never names a
      // header that retirement has just freed.
      st32(stream_entry(s) + PILOT_D3D8_STREAM_HEADER, 0);
      pilot_d3d_vertex_binding(old, 0);
    }
  } else {
    const uint32_t index = pilot_d3d_vertex_owner(h);
    const pilot_d3d_vertex_record r = *pilot_d3d_vertex_record_at(index);
    // With deferral on, binding copies no vertex data. With it off, the whole buffer is checked
    // and uploaded on each bind, even when the same header is bound again.
    if (!defer_stream_upload()) {
      check_guest(r.cpu, r.bytes, 0);
      g_services.upload_vertex_buffer(r.native, pilot_guest_ptr(r.cpu), r.bytes);
    }
    g_services.bind_vertex_stream(s, r.native, stride);
    // Rebinding the current buffer leaves its count alone: the stream already holds one binding,
    // and only the lock word and stride change.
    if (h == old) {
      st32(h + PILOT_D3D_HEADER_LOCK, ld32(g_layout.push_mark));
    } else {
      // The new buffer is counted and entered before the old one is released, so the stream entry
      // always names a buffer that holds a binding, even if the old one is retired.
      pilot_d3d_vertex_binding(h, 1);
      st32(stream_entry(s) + PILOT_D3D8_STREAM_HEADER, h);
      if (old) pilot_d3d_vertex_binding(old, 0);
    }
  }
  st32(stream_entry(s) + PILOT_D3D8_STREAM_STRIDE, stride);
}

// Returns the new header, or 0 when the size is over the limit or a resource runs out. A zero size
// stops instead. Each failure frees what earlier steps obtained, and the record is filled only
// once everything exists.
uint32_t pilot_d3d_create_vertex_buffer(uint32_t bytes) {
  using namespace d3d8;
  if (bytes == 0) pilot_stop("unqualified zero-length vertex buffer", 0);
  if (bytes > MAX_VERTEX_BYTES) return 0;
  const uint32_t slot = pilot_d3d_vertex_record_slot();
  if (slot == PILOT_D3D_NO_SLOT) {
    std::fprintf(stderr, "[VERTEX ALLOCATION] ownership metadata allocation failed: slots=%u bytes=%u\n",
                 pilot_d3d_vertex_record_count(), bytes);
    return 0;
  }
  const uint32_t header = ExAllocatePoolWithTag(12, TAG_VBXH);
  if (!header) return 0;
  // The upper bound 0x3FFFFFF keeps the storage in the same 64 MiB range that
  // pilot_d3d_vertex_owner demands of borrowed buffers.
  const uint32_t storage = pilot_vm_contiguous_allocate(bytes, 0, 0x3FFFFFF, 4096, 0x404);
  if (!storage) {
    ExFreePool(header);
    return 0;
  }
  uint32_t native = 0;
  const int32_t status = g_services.create_vertex_buffer(bytes, &native);
  if (status < 0) {
    pilot_vm_contiguous_release(storage);
    ExFreePool(header);
    // Only running out of memory is reported to the title as a failed creation; any other native
    // error stops.
    if (status == PILOT_GFX_E_OUTOFMEMORY) return 0;
    pilot_stop("native vertex allocation failed", uint32_t(status));
  }
  // A new buffer starts with one reference, the caller's, and no bindings.
  st32(header + PILOT_D3D_HEADER_COMMON,
       PILOT_D3D_COMMON_CREATED | PILOT_D3D_TYPE_VERTEX << PILOT_D3D_COMMON_TYPE_SHIFT | 1);
  st32(header + PILOT_D3D_HEADER_DATA, storage & 0x0FFFFFFFu);
  st32(header + PILOT_D3D_HEADER_LOCK, 0);
  *pilot_d3d_vertex_record_at(slot) = pilot_d3d_vertex_record{header, storage, bytes, 1, native, 0, 0, 0, 0};
  std::fprintf(stderr, "[VERTEX CREATE] header=%08x data=%08x bytes=%u\n", header, storage, bytes);
  return header;
}

// Ends a record in one of two ways: storage the layer allocated is released together with its
// header, while borrowed storage only has its region borrow dropped. The native buffer is
// destroyed in both cases, and clearing the record frees the slot.
void pilot_d3d_vertex_record_retire(uint32_t index) {
  using namespace d3d8;
  pilot_d3d_vertex_record* r = pilot_d3d_vertex_record_at(index);
  // Borrowed storage may be retired only while its header still shows a reference, as at device
  // close. A count of zero stops here.
  if (r->storage_borrowed && header_references(r->header) == 0)
    pilot_stop("original allocator resource destruction is unqualified", r->header);
  g_services.destroy_vertex_buffer(r->native);
  if (!r->storage_borrowed) {
    pilot_vm_contiguous_release(r->cpu);
    ExFreePool(r->header);
  } else if (!pilot_vm_contiguous_borrow(r->cpu, r->bytes, -1, nullptr, nullptr)) {
    pilot_stop("lost registered vertex backing", r->cpu);
  }
  *r = {};
}

// Index counterpart of pilot_d3d_vertex_owner. Adopting a header needs neither a region borrow nor
// a native buffer, and its length is recorded as 0 because the header carries none.
uint32_t pilot_d3d_index_owner(uint32_t h) {
  using namespace d3d8;
  if (h == 0) pilot_stop("invalid graphics guest range", 0);
  const int32_t found = index_find(h);
  if (found >= 0) {
    const pilot_d3d_index_record* r = pilot_d3d_index_record_at(uint32_t(found));
    if (r->header_borrowed) check_buffer_header(h);
    // Index headers store the full data address, so it is compared unmasked, unlike the vertex
    // case.
    if (r->header_borrowed && (ld32(h + PILOT_D3D_HEADER_DATA) != r->data || header_type(h) != PILOT_D3D_TYPE_INDEX))
      pilot_stop("borrowed index storage changed while owned", h);
    return uint32_t(found);
  }
  check_buffer_header(h);
  const uint32_t common = ld32(h + PILOT_D3D_HEADER_COMMON);
  // The data must begin directly after the header, the same layout pilot_d3d_create_index_buffer
  // produces.
  if (header_type(h) != PILOT_D3D_TYPE_INDEX || !(common & PILOT_D3D_COMMON_CREATED) ||
      (common & PILOT_D3D_COMMON_REFERENCES) == 0 ||
      ld32(h + PILOT_D3D_HEADER_DATA) != h + PILOT_D3D_BUFFER_HEADER_BYTES)
    pilot_stop("unqualified caller-owned index header", h);
  const uint32_t slot = pilot_d3d_index_record_slot();
  if (slot == PILOT_D3D_NO_SLOT) pilot_stop("index ownership allocation failed", h);
  *pilot_d3d_index_record_at(slot) =
      pilot_d3d_index_record{h, h + PILOT_D3D_BUFFER_HEADER_BYTES, 0, common & 0xFFFF, 0, 1, 0, 0};
  std::fprintf(stderr, "[INDEX BORROW] header=%08x data=%08x\n", h, h + PILOT_D3D_BUFFER_HEADER_BYTES);
  return slot;
}

void pilot_d3d_set_indices(uint32_t h, uint32_t base) {
  using namespace d3d8;
  const uint32_t current = ld32(index_header_word());
  // The header word and g_index_current are written together at the end of this function, so a
  // difference means something else changed the binding and the counts can no longer be trusted.
  if (current != g_index_current) pilot_stop("index cache changed outside its binding owner", current);
  if (h) {
    // The new buffer is counted before the old one is released. If both are the same, its count
    // goes 1, 2, 1 and never reaches zero, so it can't be retired in the middle of the call.
    pilot_d3d_index_record* r = pilot_d3d_index_record_at(pilot_d3d_index_owner(h));
    if (r->bindings >= MAX_BINDINGS) pilot_stop("index binding reference overflow", h);
    ++r->bindings;
    write_bindings(h, r->bindings);
    st32(g_layout.index_data, r->data);
  } else {
    st32(g_layout.index_data, 0);
  }
  if (current) {
    const uint32_t q = pilot_d3d_index_owner(current);
    pilot_d3d_index_record* r = pilot_d3d_index_record_at(q);
    if (r->header_borrowed) r->references = header_references(current);
    if (r->bindings == 0) pilot_stop("index binding reference underflow", current);
    --r->bindings;
    // Written before the retirement test, which may free the header.
    write_bindings(current, r->bindings);
    retire_index_if_unused(q);
  }
  g_index_current = h;
  st32(index_header_word(), h);
  st32(base_vertex_word(), base);
}

void pilot_d3d_index_record_retire(uint32_t index) {
  using namespace d3d8;
  pilot_d3d_index_record* r = pilot_d3d_index_record_at(index);
  if (r->header_borrowed && header_references(r->header) == 0)
    pilot_stop("original allocator resource destruction is unqualified", r->header);
  // Header and data share one pool block, so a single free releases both. A borrowed header stays
  // with the title.
  if (!r->header_borrowed) ExFreePool(r->header);
  *r = {};
}

// Returns a status and stores the header address through out only on success. The out pointer is
// checked before anything is allocated, and a length of 0 is accepted and yields a block with just
// the header.
int32_t pilot_d3d_create_index_buffer(uint32_t length, uint32_t out) {
  using namespace d3d8;
  if (length > MAX_INDEX_BYTES) return PILOT_GFX_E_OUTOFMEMORY;
  check_guest(out, 4, 1);
  const uint32_t slot = pilot_d3d_index_record_slot();
  if (slot == PILOT_D3D_NO_SLOT) {
    std::fprintf(stderr, "[INDEX ALLOCATION] ownership metadata allocation failed: slots=%u bytes=%u\n",
                 pilot_d3d_index_record_count(), length);
    return PILOT_GFX_E_OUTOFMEMORY;
  }
  const uint32_t header = ExAllocatePoolWithTag(length + PILOT_D3D_BUFFER_HEADER_BYTES, TAG_INDX);
  if (!header) return PILOT_GFX_E_OUTOFMEMORY;
  st32(header + PILOT_D3D_HEADER_COMMON,
       PILOT_D3D_COMMON_CREATED | PILOT_D3D_TYPE_INDEX << PILOT_D3D_COMMON_TYPE_SHIFT | 1);
  st32(header + PILOT_D3D_HEADER_DATA, header + PILOT_D3D_BUFFER_HEADER_BYTES);
  st32(header + PILOT_D3D_HEADER_LOCK, 0);
  *pilot_d3d_index_record_at(slot) =
      pilot_d3d_index_record{header, header + PILOT_D3D_BUFFER_HEADER_BYTES, length, 1, 0, 0, 0, 0};
  st32(out, header);
  return 0;
}

}  // extern "C"

namespace d3d8 {

void buffers_release() {
  // Unbinding everything first drops the device's own bindings and retires buffers with no other
  // claim, so a binding the loops below still find is an outstanding one.
  for (uint32_t s = 0; s < PILOT_D3D8_STREAMS; ++s) pilot_d3d_set_stream_source(s, 0, 0);
  pilot_d3d_set_indices(0, 0);
  // A header the title built stays its own: once unbound, the layer's record
  // of it (and a vertex buffer's native copy and region borrow) ends with the
  // device. Retirement still refuses one the title freed through its own
  // allocator. A vertex buffer the layer owns, and any buffer still bound or
  // awaited, may not outlive the device.
  for (uint32_t i = 0; i < pilot_d3d_index_record_count(); ++i) {
    const pilot_d3d_index_record* r = pilot_d3d_index_record_at(i);
    // Header 0 marks a free slot.
    if (!r->header) continue;
    if (r->bindings || (r->header_borrowed && r->waits)) pilot_stop("device close with outstanding index ownership", i);
    // An index buffer the layer created is passed over here, whereas a vertex buffer it created
    // stops the close in the next loop.
    if (!r->header_borrowed) continue;
    check_buffer_header(r->header);
    pilot_d3d_index_record_retire(i);
  }
  for (uint32_t i = 0; i < pilot_d3d_vertex_record_count(); ++i) {
    const pilot_d3d_vertex_record* r = pilot_d3d_vertex_record_at(i);
    if (!r->header) continue;
    if (!r->header_borrowed || r->bindings || r->waits) pilot_stop("device close with outstanding vertex ownership", i);
    check_buffer_header(r->header);
    pilot_d3d_vertex_record_retire(i);
  }
  pilot_d3d_resource_tables_reset();
  g_index_current = 0;
}

}  // namespace d3d8
