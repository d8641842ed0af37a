// Native vertex buffers: one host vertex buffer object (with its CPU copy
// and Direct3D 11 buffer) per guest vertex buffer, bound to the sixteen
// streams, uploaded whole or, before a draw, only over the span the draw
// reads, and stamped with the submission serial of their last upload or use.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "pilots/native-title/d3d11_backend.h"
#include "pilots/native-title/buffer_versions.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/gpu_completion.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/native_vertex_buffers.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/strip_batch.h"

namespace gfx {
namespace {

// Handles are the record's index plus one, so 0 stands for no buffer and freed slots are used
// again. Uploads compare the caller's bytes with the object's CPU storage and go to the GPU only
// when they differ, so the storage has to follow the GPU writes. The stream table serves to skip
// repeated binds, to stamp use serials and to refuse the destruction of a bound buffer. Buffers
// have to be unbound before they are destroyed, and destroyed before the table is released.
struct vertex_record {
  d3d8_vertex_buffer* object = nullptr;
  uint32_t uploaded = 0;
  uint64_t completion_serial = 0;
};

struct vertex_table {
  std::vector<vertex_record> records;
  uint32_t stream_handles[16] = {};
  uint32_t stream_strides[16] = {};
  uint32_t strip_batching = 0;
};
vertex_table v;

// Unset counts as on: only the exact value 0 turns a switch off.
bool switch_on(const char* name) {
  const char* value = std::getenv(name);
  return !(value && std::strcmp(value, "0") == 0);
}

bool operation_owner() {
  static const bool on = switch_on("PLOV_PILOT_NATIVE_OPERATION_OWNER");
  return on;
}

bool vertex_ranges() {
  static const bool on = switch_on("PLOV_PILOT_VERTEX_RANGES");
  return on;
}

// The reference points into the vector, so it does not survive a create call, which may resize the
// table.
vertex_record& live(uint32_t handle) {
  if (handle == 0 || handle > v.records.size() || !v.records[handle - 1].object)
    pilot_gfx_stop("unowned native vertex buffer");
  return v.records[handle - 1];
}

void write_whole(vertex_record& r, const void* source, uint32_t bytes) {
  // Pending draws are flushed before the bytes they may read are overwritten.
  pilot_gfx_flush_draws();
  void* data = nullptr;
  if (HRESULT hr = d3d8_vb_Lock(r.object, 0, 0, &data, 0); FAILED(hr) || !data)
    pilot_gfx_failure(FAILED(hr) ? hr : E_FAIL, "graphics_backend", 984);
  std::memcpy(data, source, bytes);
  if (HRESULT hr = d3d8_vb_Unlock(r.object); FAILED(hr)) pilot_gfx_failure(hr, "graphics_backend", 986);
  r.uploaded = 1;
  r.completion_serial = pilot_gfx_next_serial();
}

}  // namespace
}  // namespace gfx

using gfx::v;

extern "C" {

HRESULT pilot_gfx_create_vertex_buffer(uint32_t bytes, uint32_t* out) {
  // Sizes run from 1 byte to 0x4000000, which is 64 MiB.
  if (!rhi_ready() || bytes == 0 || bytes > 0x4000000 || !out) return E_INVALIDARG;
  size_t slot = 0;
  while (slot < v.records.size() && v.records[slot].object) ++slot;
  if (slot == v.records.size()) {
    const size_t grown = v.records.empty() ? 256 : v.records.size() * 2;
    if (grown * sizeof(gfx::vertex_record) >= (uint64_t(1) << 32)) return E_OUTOFMEMORY;
    try {
      v.records.resize(grown);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  d3d8_vertex_buffer* object = nullptr;
  // The slot is filled only after the object exists, so a failure here leaves it free and *out
  // untouched.
  if (const HRESULT hr = d3d8_create_vertex_buffer(bytes, 0, 0, &object); hr < 0) return hr;
  v.records[slot] = {object, 0, 0};
  *out = uint32_t(slot + 1);
  return S_OK;
}

void pilot_gfx_destroy_vertex_buffer(uint32_t handle) {
  pilot_gfx_flush_draws();
  gfx::vertex_record& r = gfx::live(handle);
  // A handle left in the stream table would make the next stamping of the streams stop on a dead
  // record.
  for (uint32_t s = 0; s < 16; ++s)
    if (v.stream_handles[s] == handle) pilot_gfx_stop("destroying a bound vertex buffer");
  // The record's reference has to be the last one; a nonzero count means something else still
  // holds the object.
  if (d3d8_vb_Release(r.object) != 0) pilot_gfx_stop("native vertex buffer still referenced at destruction");
  r = gfx::vertex_record{};
}

void pilot_gfx_bind_vertex_stream(uint32_t stream, uint32_t handle, uint32_t stride) {
  if (!rhi_ready() || stride > 2048 || stream > 15) pilot_gfx_stop("invalid native vertex binding");
  rhi_buffer* buffer = handle ? gfx::live(handle).object->buffer : nullptr;
  // A repeated bind returns before the strip batch is closed. With handle 0 the stride is ignored,
  // because unbound streams are stored with stride 0.
  if (gfx::operation_owner() && v.stream_handles[stream] == handle &&
      (handle == 0 || v.stream_strides[stream] == stride))
    return;
  // Recorded replicas hold their own bindings: only the strip batch closes.
  pilot_native_strip_batch_flush_all();
  rhi_set_vertex_buffer(stream, buffer, handle ? stride : 0, 0);
  v.stream_handles[stream] = handle;
  v.stream_strides[stream] = handle ? stride : 0;
}

void pilot_gfx_upload_vertex_buffer(uint32_t handle, const void* source, uint32_t bytes) {
  gfx::vertex_record& r = gfx::live(handle);
  if (!source || bytes != r.object->size) pilot_gfx_stop("invalid vertex upload range");
  // Before the first upload the storage is no basis for a comparison, so uploaded is tested first.
  if (r.uploaded && std::memcmp(r.object->storage, source, bytes) == 0) return;
  gfx::write_whole(r, source, bytes);
}

void pilot_gfx_sync_vertex_ranges(uint32_t handle, const void* source, uint32_t offset, uint32_t count) {
  gfx::vertex_record& r = gfx::live(handle);
  const uint32_t size = r.object->size;
  // The sum is taken in 64 bits: offset 0xFFFFFFFF with count 1 would wrap to 0 in 32 bits and
  // pass.
  if (!source || count == 0 || uint64_t(offset) + count > size) pilot_gfx_stop("invalid vertex synchronization span");
  // A partial write needs a complete earlier upload beneath it, so the first sync sends the whole
  // buffer. source therefore has to cover the full size, not just the span.
  if (!gfx::vertex_ranges() || !r.uploaded) {
    if (!r.uploaded || std::memcmp(r.object->storage, source, size) != 0) gfx::write_whole(r, source, size);
    return;
  }
  const auto* src = static_cast<const uint8_t*>(source);
  if (std::memcmp(r.object->storage + offset, src + offset, count) == 0) return;
  pilot_gfx_flush_draws();
  uint32_t begin = offset, end = offset + count;
  // Offset 5000 with count 100 widens to 4096..8192, and a buffer of 6000 bytes caps the end at
  // 6000. The added bytes are taken from source too.
  if (v.strip_batching && count < 4096) {
    begin = offset & ~4095u;
    end = uint32_t(std::min<uint64_t>((uint64_t(offset) + count + 4095) & ~uint64_t(4095), size));
  }
  ID3D11DeviceContext* context = d3d8_GetD3D11ImmediateContext();
  ID3D11Buffer* target = pilot_native_cb_version_for_range(d3d11_buffer_resource(r.object->buffer), context);
  if (!target) target = d3d11_buffer_resource(r.object->buffer);
  // For a buffer the box counts bytes in x, with the end exclusive, and the data pointer has to
  // address the first byte of the box, hence src + begin.
  const D3D11_BOX box{begin, 0, 0, end, 1, 1};
  context->UpdateSubresource(target, 0, &box, src + begin, 0, 0);
  // Copies exactly the span that was sent, so that the next comparison sees what the GPU holds.
  std::memcpy(r.object->storage + begin, src + begin, end - begin);
  r.completion_serial = pilot_gfx_next_serial();
}

void pilot_gfx_set_vertex_strip_batching(int on) { v.strip_batching = on ? 1 : 0; }

const void* pilot_gfx_vertex_buffer_bytes(uint32_t handle, uint32_t* size) {
  const gfx::vertex_record& r = gfx::live(handle);
  if (size) *size = r.object->size;
  return r.object->storage;
}

uint32_t pilot_gfx_vertex_stream(uint32_t stream, uint32_t* stride) {
  if (stream > 15) return 0;
  if (stride) *stride = v.stream_strides[stream];
  return v.stream_handles[stream];
}

uint64_t pilot_gfx_vertex_buffer_last_use(uint32_t handle) { return gfx::live(handle).completion_serial; }

void pilot_gfx_stamp_vertex_streams(uint64_t serial) {
  for (uint32_t s = 0; s < 16; ++s)
    if (v.stream_handles[s]) gfx::live(v.stream_handles[s]).completion_serial = serial;
}

HRESULT pilot_gfx_read_vertex_buffer(uint32_t handle, void* out, uint32_t bytes) {
  gfx::vertex_record& r = gfx::live(handle);
  if (!r.uploaded || !out || bytes < r.object->size) return E_INVALIDARG;
  ID3D11Device* device = d3d8_GetD3D11Device();
  ID3D11DeviceContext* context = d3d8_GetD3D11ImmediateContext();
  // CPU reads need a staging buffer; Map without the do-not-wait flag then blocks until the copy
  // has finished.
  const D3D11_BUFFER_DESC d{r.object->size, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
  ID3D11Buffer* staging = nullptr;
  if (HRESULT hr = device->CreateBuffer(&d, nullptr, &staging); FAILED(hr)) return hr;
  context->CopyResource(staging, d3d11_buffer_resource(r.object->buffer));
  D3D11_MAPPED_SUBRESOURCE m{};
  const HRESULT hr = context->Map(staging, 0, D3D11_MAP_READ, 0, &m);
  if (SUCCEEDED(hr)) {
    std::memcpy(out, m.pData, r.object->size);
    context->Unmap(staging, 0);
  }
  staging->Release();
  return hr;
}

void pilot_gfx_release_vertex_buffers() {
  for (const gfx::vertex_record& r : v.records)
    if (r.object) pilot_gfx_stop("device close with outstanding vertex ownership");
  for (uint32_t s = 0; s < 16; ++s) v.stream_handles[s] = v.stream_strides[s] = 0;
  v.records.clear();
  v.records.shrink_to_fit();
}

}  // extern "C"
