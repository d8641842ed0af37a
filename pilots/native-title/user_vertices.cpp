// Draws whose vertices sit in user memory: one 4 MiB dynamic vertex buffer
// used as a ring (appends map without overwriting, only a wrap discards, so
// consecutive draws never wait for the GPU), the device's DrawPrimitiveUP with
// fans and quads expanded into triangle lists, and the stage-0 texture probe.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pilots/native-title/buffer_versions.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/placement_2d.h"
#include "pilots/native-title/renderer_handle.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/stage_views.h"
#include "pilots/native-title/user_vertices.h"
#include "pilots/native-title/d3d11_backend.h"

namespace {

// A single write may fill the whole ring but not exceed it. The draw path tests vertex count times
// stride against this in 64 bits, so the product fits once it is narrowed to 32.
constexpr uint32_t kRingBytes = 0x400000;
// The values of D3D11_MAP_WRITE_NO_OVERWRITE and D3D11_MAP_WRITE_DISCARD.
constexpr uint32_t kNoOverwrite = 5, kDiscard = 4;

// offset is where the next append starts, kept a multiple of 16. After a write that ends at the
// last byte it equals kRingBytes, so the next non-empty write wraps. wraps counts the discards
// that mapped successfully.
struct Ring {
  rhi_owned<rhi_buffer> buffer;
  uint32_t offset;
  uint32_t wraps;
};
// Its destructor does not run at exit, so the buffer is let go only through d3d8_release_up_ring.
[[clang::no_destroy]] Ring g_ring{};

// seen numbers the draws from 0, and counts only while the probe is on.
struct Probe {
  bool read;
  long draw;  // -1 off
  long seen;
};
Probe g_probe{false, -1, 0};

// Appends n bytes; *at receives the offset they were written at.
HRESULT ring_write(const void* data, uint32_t n, uint32_t* at) {
  if (!g_ring.buffer) {
    // A dynamic vertex buffer with CPU write access, created on the first write and again on the
    // first write after a release.
    const rhi_buffer_description d{kRingBytes, 2, 1, 0x10000};
    g_ring.buffer.reset(rhi_create_buffer(&d, nullptr));
    if (!g_ring.buffer) return E_OUTOFMEMORY;
  }
  if (n > kRingBytes) return E_OUTOFMEMORY;
  uint32_t offset = g_ring.offset, type = kNoOverwrite;
  // With offset 0x3FFFF0, 16 bytes still fit exactly, while 17 restart at 0 with a discard. The
  // sum is taken in 64 bits so that it cannot wrap.
  if (uint64_t(offset) + n > kRingBytes) offset = 0, type = kDiscard;
  uint8_t* mapping = static_cast<uint8_t*>(pilot_native_cb_version_write(g_ring.buffer, type, offset, n));
  if (!mapping) return E_OUTOFMEMORY;
  // Reached only after a successful map; a failed one leaves both the count and the offset as they
  // were.
  if (type == kDiscard) ++g_ring.wraps;
  std::memcpy(mapping + offset, data, n);
  rhi_unmap_buffer(g_ring.buffer);
  *at = offset;
  // Rounded up to 16 bytes: 100 bytes written at 0 put the next append at 112.
  g_ring.offset = (offset + n + 15) & ~15u;
  return S_OK;
}

void put_u16(std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }
void put_u32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }

// Writes stage 0's texture of the chosen user-memory draw as a 32-bit bitmap.
void probe_stage0() {
  if (!g_probe.read) {
    g_probe.read = true;
    const char* v = std::getenv("VORRAN_D3D8_STAGE0_PROBE");
    if (v && *v) {
      char* end = nullptr;
      errno = 0;
      const long n = std::strtol(v, &end, 10);
      // No digits, a negative number or one out of range for a long leaves the probe off.
      if (errno == 0 && end != v && n >= 0) g_probe.draw = n;
    }
  }
  if (g_probe.draw < 0) return;
  const long draw = g_probe.seen++;
  // Each draw has its own number, so one draw is written and the later ones pass by.
  if (draw != g_probe.draw) return;
  d3d8_texture* t = d3d8_stage_texture(0);
  rhi_texture* backend = t ? d3d8_texture_backend(t) : nullptr;
  if (!backend) {
    std::fprintf(stderr, "D3D8 stage 0 probe: draw %ld has no texture at stage 0\n", draw);
    return;
  }
  rhi_texture_description d{};
  rhi_texture_desc(backend, &d);
  // A row pitch of exactly four bytes per texel turns away block-compressed formats and other
  // texel sizes.
  if (d.type != RHI_TEXTURE_2D || rhi_row_pitch(d.format, d.width) != d.width * 4) {
    std::fprintf(stderr, "D3D8 stage 0 probe: draw %ld's texture is format %u; only 32-bit 2D images are written\n",
                 draw, d.format);
    return;
  }
  const uint64_t bytes = uint64_t(d.width) * d.height * 4;
  // The whole file, its 54 header bytes included, must stay within a signed 32-bit size.
  if (bytes > 0x7FFFFFFF - 54) return;
  std::vector<uint8_t> pixels;
  try {
    pixels.resize(bytes);
  } catch (const std::bad_alloc&) {
    return;
  }
  if (rhi_read_texture(backend, 0, pixels.data(), d.width * 4) != 0) return;
  std::string file;
  file.reserve(54 + bytes);
  // A 14-byte file header and a 40-byte information header, which is why the pixels start at 54.
  file += "BM";
  put_u32(file, uint32_t(54 + bytes));
  put_u32(file, 0);
  put_u32(file, 54);
  put_u32(file, 40);
  put_u32(file, d.width);
  put_u32(file, d.height);
  put_u16(file, 1);
  put_u16(file, 32);
  for (int i = 0; i < 6; ++i) put_u32(file, 0);
  // A positive height in the header means rows run from the bottom up, so the last row is written
  // first.
  for (uint32_t row = d.height; row-- > 0;)
    file.append(reinterpret_cast<const char*>(pixels.data()) + size_t(row) * d.width * 4, size_t(d.width) * 4);
  char name[64];
  std::snprintf(name, sizeof name, "stage0_draw%ld.bmp", draw);
  // A kept file: written under a temporary name and renamed, never truncated in place.
  if (!gfx::write_kept_file(name, file)) return;
  std::fprintf(stderr, "D3D8 stage 0 probe: draw %ld, %ux%u format %u, written to %s\n", draw, d.width, d.height,
               d.format, name);
}

}  // namespace

extern "C" {

// The write offset goes into the binding, so a draw that follows counts its vertices from 0.
HRESULT d3d8_write_up_vertices(const void* data, uint32_t bytes, uint32_t stride) {
  uint32_t at = 0;
  if (const HRESULT hr = ring_write(data, bytes, &at); hr != S_OK) return hr;
  rhi_set_vertex_buffer(0, g_ring.buffer, stride, at);
  return S_OK;
}

// Expands fans and quad lists into triangle lists (one conversion for both
// numberings: callers pass the desktop type, d3d8_primitive_from_console first).
uint32_t d3d8_expand_primitives(uint32_t type, uint32_t primitives, uint32_t* order) {
  if (type == 6) {
    // Two fan triangles use vertices 0 1 2 and 0 2 3, so order needs room for three entries per
    // primitive.
    for (uint32_t j = 0; j < primitives; ++j) order[3 * j] = 0, order[3 * j + 1] = j + 1, order[3 * j + 2] = j + 2;
    return 3 * primitives;
  }
  if (type == 8) {
    for (uint32_t q = 0; q < primitives; ++q) {
      // The second quad, q = 1, starts at vertex 4 and gives 4 5 6 and 4 6 7.
      const uint32_t b = 4 * q, tri[6] = {b, b + 1, b + 2, b, b + 2, b + 3};
      std::memcpy(order + 6 * q, tri, sizeof tri);
    }
    return 6 * primitives;
  }
  return 0;
}

HRESULT dev_DrawPrimitiveUP(d3d8_device_object*, uint32_t type, uint32_t primitives, const void* data,
                            uint32_t stride) {
  ++const_cast<d3d8_device_counters*>(d3d8_device_call_counters())->draw_primitive_up;
  if (!data || !stride) return E_INVALIDARG;
  // For fans and quads this is the length of the expanded list: it sizes order, which
  // d3d8_expand_primitives fills without a bounds check.
  const uint32_t vertices = d3d8_primitive_index_count(type, primitives);
  if (vertices == 0) return E_INVALIDARG;
  std::vector<uint8_t> list;
  const void* source = data;
  if (type == 6 || type == 8) {
    // The listed vertices, in bytes; the fan's or quads' own vertex count bounds the reads.
    if (uint64_t(vertices) * stride > kRingBytes) return E_OUTOFMEMORY;
    std::vector<uint32_t> order(vertices);
    try {
      list.resize(size_t(vertices) * stride);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    d3d8_expand_primitives(type, primitives, order.data());
    const uint8_t* in = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < vertices; ++i)
      std::memcpy(&list[size_t(i) * stride], in + size_t(order[i]) * stride, stride);
    source = list.data();
    // From here on the draw is a plain triangle list, and 4 is also the topology value given to
    // the renderer.
    type = 4;
  }
  if (uint64_t(vertices) * stride > kRingBytes) return E_OUTOFMEMORY;
  uint32_t at = 0;
  if (const HRESULT hr = ring_write(source, vertices * stride, &at); hr != S_OK) return hr;
  rhi_set_vertex_buffer(0, g_ring.buffer, stride, at);
  gfx::shader_hooks.bind_for_draw();
  // Gets the vertices in CPU memory, already expanded, so they match what the ring holds.
  d3d8_place_2d(static_cast<const uint8_t*>(source), stride, vertices);
  gfx::shader_hooks.apply_pipeline_state();
  pilot_gfx_depth_to_argb();
  rhi_set_topology(type);
  probe_stage0();
  // Starts at 0 because the ring offset is already in the vertex buffer binding.
  pilot_native_draw_from_ring(vertices, 0);
  return S_OK;
}

// Also zeroes the offset and the wrap count.
void d3d8_release_up_ring() { g_ring = {}; }

// Null outputs are skipped, and the ring keeps ownership of the buffer it reports.
void d3d8_up_ring_stats(uint32_t* offset, uint32_t* wraps, rhi_buffer** buffer) {
  if (offset) *offset = g_ring.offset;
  if (wraps) *wraps = g_ring.wraps;
  if (buffer) *buffer = g_ring.buffer;
}

}  // extern "C"
