// The backend's one native draw: the console's primitive types become host
// primitives (fans and quad lists become indexed triangle lists), small
// strips join the strip batch, the pixel stage and pipeline states are bound
// and the draw is issued on the immediate context.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/draw_preparation.h"
#include "pilots/native-title/draw_submission.h"
#include "pilots/native-title/edge_coverage.h"
#include "pilots/native-title/gpu_completion.h"
#include "pilots/native-title/internal_passes.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/point_raster.h"
#include "pilots/native-title/renderer_handle.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/stage_views.h"
#include "pilots/native-title/state_forwarding.h"
#include "pilots/native-title/stream0_prepare.h"
#include "pilots/native-title/strip_batch.h"
#include "pilots/native-title/target_copies.h"
#include "pilots/native-title/target_feedback.h"
#include "pilots/native-title/user_vertices.h"
#include "pilots/native-title/d3d11_backend.h"

namespace {

// The console's primitive numbers.
constexpr uint32_t kPointList = 1, kTriangleList = 5, kStrip = 6, kFan = 7, kQuadList = 8;
// Host topologies.
constexpr uint32_t kHostPoints = 1, kHostTriangles = 4, kHostStrip = 5;
// A flat-shaded quad list: four vertices per primitive for the flat-colour geometry stage.
constexpr uint32_t kHostLinesAdjacent = 10;

constexpr uint32_t kMostConvertedIndices = 16777216;
constexpr uint32_t kShadeMode = 9, kFlat = 1, kGouraud = 2;
constexpr uint32_t kBlendDestinationSlot = 4;

// An immutable index buffer of 32-bit indices whose contents depend only on
// its capacity (fans in triangles, quad lists in quads).
struct shared_indices {
  rhi_owned<rhi_buffer> buffer;
  uint32_t capacity;
};

// The conversion buffer of indexed draws, with the indices last uploaded.
struct conversion_indices {
  rhi_owned<rhi_buffer> buffer;
  uint32_t capacity;
  std::vector<uint32_t> build, shadow;
  uint32_t last_count;
  int uploaded;
};

struct draw_state {
  shared_indices fan, quad;
  conversion_indices conversion;
  pilot_gfx_draw_stats stats;
};
[[clang::no_destroy]] draw_state g_draw{};

int group_reuse_on() {
  static const int on = [] {
    const char* v = std::getenv("PLOV_PILOT_DRAW_GROUP_REUSE");
    return !(v && std::strcmp(v, "0") == 0);
  }();
  return on;
}

// Binds a 32-bit index buffer for one DrawIndexed and puts the title's binding back.
void draw_with_indices(rhi_buffer* buffer, uint32_t count, int32_t base) {
  ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
  ID3D11Buffer* saved = nullptr;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  UINT offset = 0;
  c->IAGetIndexBuffer(&saved, &format, &offset);
  rhi_set_index_buffer(buffer, 32, 0);
  rhi_draw_indexed(count, 0, base);
  pilot_native_enhanced_replay(count, 0, base, 1);
  pilot_native_ctx_IASetIndexBuffer(c, saved, format, offset);
  if (saved) saved->Release();
}

// Makes the fan or quad buffer cover `needed` primitives. The contents are
// rebuilt for the new capacity; the old buffer goes once the new one exists.
HRESULT ensure_shared(shared_indices& s, uint32_t needed, int quads) {
  if (s.buffer && s.capacity >= needed) return S_OK;
  uint64_t capacity = s.capacity ? s.capacity : 64;
  while (capacity < needed) capacity *= 2;
  // The converted draws are bounded below the needed count, so a doubled
  // capacity past the limit is trimmed back to what the draw needs.
  const uint64_t per = quads ? 6 : 3;
  if (capacity * per > kMostConvertedIndices) capacity = needed;
  std::vector<uint32_t> indices;
  try {
    indices.resize(size_t(capacity * per));
  } catch (const std::bad_alloc&) {
    pilot_gfx_stop(quads ? "quad indices allocation failed" : "fan indices allocation failed");
  }
  for (uint32_t p = 0; p < capacity; ++p) {
    uint32_t* o = &indices[size_t(p) * per];
    if (quads) {
      const uint32_t b = 4 * p;
      o[0] = b, o[1] = b + 1, o[2] = b + 2, o[3] = b, o[4] = b + 2, o[5] = b + 3;
    } else {
      o[0] = p + 1, o[1] = p + 2, o[2] = 0;
    }
  }
  const rhi_buffer_description d{uint32_t(indices.size() * 4), D3D11_USAGE_IMMUTABLE, D3D11_BIND_INDEX_BUFFER, 0};
  rhi_buffer* fresh = rhi_create_buffer(&d, indices.data());
  if (!fresh) {
    if (quads) pilot_gfx_failure(E_OUTOFMEMORY, "pilots/native-title/graphics_quad_backend", 26);
    pilot_gfx_failure(E_OUTOFMEMORY, "pilots/native-title/graphics_fan_backend", 30);
  }
  s.buffer.reset(fresh);
  s.capacity = uint32_t(capacity);
  return S_OK;
}

// Builds the converted indices of an indexed draw and uploads them unless
// they repeat the last upload.
HRESULT upload_conversion(uint32_t primitive, uint32_t count, const uint16_t* in, uint32_t needed) {
  conversion_indices& v = g_draw.conversion;
  if (!v.buffer || v.capacity < needed) {
    uint32_t capacity = v.capacity ? v.capacity : 256;
    while (capacity < needed) capacity *= 2;
    v.buffer.reset();
    v.build.clear();
    v.shadow.clear();
    v.uploaded = 0;
    const rhi_buffer_description d{capacity * 4, D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0};
    v.buffer.reset(rhi_create_buffer(&d, nullptr));
    if (!v.buffer) return E_OUTOFMEMORY;
    try {
      v.build.resize(capacity);
      v.shadow.resize(capacity);
    } catch (const std::bad_alloc&) {
      v.buffer.reset();
      return E_OUTOFMEMORY;
    }
    v.capacity = capacity;
  }
  uint32_t n = 0;
  uint32_t* out = v.build.data();
  if (primitive == kFan) {
    for (uint32_t k = 0; k + 2 < count; ++k) out[n++] = in[k + 1], out[n++] = in[k + 2], out[n++] = in[0];
  } else if (primitive == kQuadList) {
    for (uint32_t q = 0; q < count / 4; ++q) {
      const uint16_t* i = in + 4 * q;
      out[n++] = i[0], out[n++] = i[1], out[n++] = i[2], out[n++] = i[0], out[n++] = i[2], out[n++] = i[3];
    }
  } else {
    for (uint32_t k = 0; k < count; ++k) out[n++] = in[k];
  }
  if (n != needed) pilot_gfx_stop("index topology extent disagreement");
  if (v.uploaded && v.last_count == n && std::memcmp(out, v.shadow.data(), size_t(n) * 4) == 0) return S_OK;
  const D3D11_BOX box{0, 0, 0, n * 4, 1, 1};
  d3d8_GetD3D11ImmediateContext()->UpdateSubresource(d3d11_buffer_resource(v.buffer), 0, &box, out, 0, 0);
  std::memcpy(v.shadow.data(), out, size_t(n) * 4);
  v.last_count = n;
  v.uploaded = 1;
  ++g_draw.stats.index_uploads;
  return S_OK;
}

// Refuses a converted draw that would need more than the conversion limit.
HRESULT refuse_extent(const char* what, uint32_t count, uint64_t needed) {
  std::fprintf(stderr, "[DRAW] a %s of %u vertices needs %llu indices; at most %u are converted; draw refused\n", what,
               count, static_cast<unsigned long long>(needed), kMostConvertedIndices);
  return E_NOTIMPL;
}

// The fixed-function pixel constants' per-stage scale: textures of the
// console's linear formats are addressed in texels.
void set_stage_raster_params() {
  float rows[4][4];
  for (uint32_t stage = 0; stage < 4; ++stage) {
    const d3d8_texture* t = d3d8_stage_texture(stage);
    rows[stage][0] = rows[stage][1] = rows[stage][2] = rows[stage][3] = 1.0f;
    if (!t || !t->width || !t->height) continue;
    switch (d3d8_texture_format(t)) {
      case 17:
      case 18:
      case 30:
      case 36:
      case 37:
      case 46:
        rows[stage][0] = 1.0f / float(t->width);
        rows[stage][1] = 1.0f / float(t->height);
        break;
      default:
        break;
    }
  }
  gfx::shader_links.set_raster_params(1, rows);
}

// The number of stages sampling the colour target (the checks stop for
// what is not carried).
uint32_t check_target_feedback() { return uint32_t(__builtin_popcount(pilot_gfx_check_target_feedback())); }

}  // namespace

extern "C" {

HRESULT pilot_gfx_draw_vertices(uint32_t primitive, uint32_t start, uint32_t count, const uint16_t* indices,
                                int32_t base_vertex) {
  gfx::shader_links.set_explicit_blend(0);
  if (!d3d8_device_exists() || count == 0 || uint64_t(start) + count > 0xFFFFFFFFull) return E_INVALIDARG;
  const int indexed = indices != nullptr;
  const int edge = pilot_gfx_edge_coverage_on();
  const int strip_candidate =
      primitive == kStrip && !indexed && count >= 3 && count <= 1024 && !edge && !pilot_gfx_blend_override_active();

  // Strip batching: the fast path appends to an open batch.
  if (group_reuse_on() && strip_candidate && pilot_native_strip_batch_requested() && pilot_native_strip_batch_open()) {
    pilot_native_strip_batch_make_room(count);
    if (pilot_native_strip_batch_pending() || pilot_native_operation_owner()) {
      pilot_native_strip_batch_append(start, count, 1);
      pilot_gfx_stamp_submission();
      return S_OK;
    }
  }
  // Stages sampling a bound target read a copy taken just before the draw.
  const uint32_t aliases = check_target_feedback();
  if (edge && aliases) return E_NOTIMPL;
  // Non-indexed draws ask for explicit blending from their stream-0 vertices.
  const int blend_request = indexed ? 0 : pilot_gfx_stream0_up_prepare(primitive, start, count);
  const int batch_opening = strip_candidate && !aliases && !blend_request && pilot_native_strip_batch_requested() &&
                            d3d8_render_states()[kShadeMode] == kGouraud;
  if (batch_opening) pilot_native_strip_batch_make_room(count);
  if (batch_opening && pilot_native_strip_batch_pending()) {
    pilot_native_strip_batch_append(start, count, 0);
    pilot_gfx_stamp_submission();
    return S_OK;
  }
  if (!batch_opening) pilot_native_strip_batch_flush_all();

  // Primitive rules.
  uint32_t topology = 0;
  uint64_t needed = count;
  switch (primitive) {
    case kPointList:
      if (edge) return E_NOTIMPL;
      topology = kHostPoints;
      break;
    case kTriangleList:
      if (count < 3 || count % 3) return E_NOTIMPL;
      topology = kHostTriangles;
      break;
    case kStrip:
      if (count < 3) return E_NOTIMPL;
      topology = kHostStrip;
      break;
    case kFan:
      if (count < 3 || count - 2 > 0x15555555u || (!indexed && int32_t(start) < 0)) return E_NOTIMPL;
      topology = kHostTriangles;
      needed = 3ull * (count - 2);
      break;
    case kQuadList:
      if (count < 4 || count % 4 || count - 4 > 0x2AAAAAA6u || (!indexed && int32_t(start) < 0)) return E_NOTIMPL;
      topology = kHostTriangles;
      needed = 6ull * (count / 4);
      break;
    default:
      return E_NOTIMPL;
  }
  // Flat-shaded quads reach the geometry stage whole: no conversion.
  const int flat_quads = primitive == kQuadList && d3d8_render_states()[kShadeMode] == kFlat;
  if (flat_quads) {
    topology = kHostLinesAdjacent;
    needed = count;
  }
  if (needed > kMostConvertedIndices)
    return refuse_extent(primitive == kFan ? "fan" : primitive == kQuadList ? "quad list" : "draw", count, needed);

  set_stage_raster_params();
  if (blend_request) gfx::shader_links.set_explicit_blend(1);
  gfx::shader_hooks.bind_pixel_stage();
  gfx::shader_hooks.apply_pipeline_state();
  pilot_gfx_depth_to_argb();
  // Flat shading takes its colours from one vertex per primitive in a
  // geometry stage; points use the point raster's own.
  if (const HRESULT hr = pilot_native_flat_color_shader_select(primitive); hr != S_OK) return hr;
  if (primitive == kPointList) {
    if (const HRESULT hr = pilot_gfx_point_raster_begin(); hr != S_OK) return hr;
  }

  if (indexed) {
    if (const HRESULT hr = upload_conversion(flat_quads ? kTriangleList : primitive, count, indices, uint32_t(needed));
        hr != S_OK)
      return hr;
  }
  rhi_set_topology(topology);
  const uint32_t copied = aliases ? d3d8_feedback_copy() : 0;
  if (uint32_t(__builtin_popcount(copied)) != aliases) pilot_gfx_stop("feedback copy did not cover bound aliases");

  if (batch_opening) {
    // The first strip of a batch: kept instead of drawn, and the batch opens.
    pilot_native_strip_batch_append(start, count, 0);
    // The depth copy pass is kept but never opens the batch for the strips after it.
    pilot_native_strip_batch_set_open(pilot_gfx_depth_resolve_pattern() ? 0 : 1);
    pilot_gfx_stamp_submission();
    ++g_draw.stats.draws;
    return S_OK;
  }
  // Programmable blending: the combiners read a copy of the target at pixel
  // input 4 and blend themselves, so the output merger does not.
  ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
  ID3D11BlendState* saved_blend = nullptr;
  float saved_factor[4] = {};
  UINT saved_mask = 0xFFFFFFFFu;
  const int explicit_blend = gfx::shader_links.explicit_blend_used();
  if (explicit_blend) {
    if (edge) {
      gfx::shader_links.set_explicit_blend(0);
      if (copied) d3d8_unbind_stages(copied);
      if (primitive == kPointList) pilot_gfx_point_raster_end();
      return E_NOTIMPL;
    }
    if (aliases) pilot_gfx_stop("explicit blend cannot share an aliased sampling draw");
    rhi_view* destination = d3d8_blend_destination();
    rhi_set_shader_resources(kBlendDestinationSlot, 1, &destination);
    c->OMGetBlendState(&saved_blend, saved_factor, &saved_mask);
    pilot_native_ctx_OMSetBlendState(c, nullptr, saved_factor, saved_mask);
  }
  if (edge) {
    if (const HRESULT hr = pilot_gfx_edge_coverage_begin(); hr != S_OK) {
      if (primitive == kPointList) pilot_gfx_point_raster_end();
      return hr;
    }
  }
  if (indexed) {
    draw_with_indices(g_draw.conversion.buffer, uint32_t(needed), base_vertex);
  } else if (primitive == kFan) {
    ensure_shared(g_draw.fan, count - 2, 0);
    draw_with_indices(g_draw.fan.buffer, uint32_t(needed), int32_t(start));
  } else if (primitive == kQuadList && !flat_quads) {
    ensure_shared(g_draw.quad, count / 4, 1);
    draw_with_indices(g_draw.quad.buffer, uint32_t(needed), int32_t(start));
  } else {
    rhi_draw(count, start);
    pilot_native_enhanced_replay(count, start, 0, 0);
  }
  if (edge) pilot_gfx_edge_coverage_resolve();
  if (explicit_blend) {
    rhi_view* none = nullptr;
    rhi_set_shader_resources(kBlendDestinationSlot, 1, &none);
    pilot_native_ctx_OMSetBlendState(c, saved_blend, saved_factor, saved_mask);
    if (saved_blend) saved_blend->Release();
  }
  gfx::shader_links.set_explicit_blend(0);
  if (copied) d3d8_unbind_stages(copied);
  if (primitive == kPointList) pilot_gfx_point_raster_end();
  pilot_native_ctx_GSSetShader(d3d8_GetD3D11ImmediateContext(), nullptr, nullptr, 0);
  pilot_gfx_stamp_submission();
  ++g_draw.stats.draws;
  return S_OK;
}

HRESULT pilot_gfx_draw(uint32_t primitive, uint32_t start, uint32_t count) {
  return pilot_gfx_draw_vertices(primitive, start, count, nullptr, 0);
}

HRESULT pilot_gfx_draw_indexed(uint32_t primitive, uint32_t count, const uint16_t* indices, int32_t base_vertex) {
  if (!indices) return E_INVALIDARG;
  return pilot_gfx_draw_vertices(primitive, 0, count, indices, base_vertex);
}

HRESULT pilot_gfx_draw_up(uint32_t primitive, uint32_t count, const void* data, uint32_t stride) {
  if (!d3d8_device_exists()) return E_FAIL;
  if (!data || !count || !stride || uint64_t(count) * stride >= 0x100000000ull || pilot_gfx_up_streams_active())
    return E_INVALIDARG;
  pilot_gfx_up_streams_begin(data, count * stride, stride, primitive, count);
  ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
  ID3D11Buffer* saved = nullptr;
  UINT saved_stride = 0, saved_offset = 0;
  c->IAGetVertexBuffers(0, 1, &saved, &saved_stride, &saved_offset);
  // The strip batch draws from stream 0 as it is bound now.
  pilot_native_strip_batch_flush_all();
  HRESULT hr = d3d8_write_up_vertices(data, count * stride, stride);
  if (hr == S_OK) hr = pilot_gfx_draw_vertices(primitive, 0, count, nullptr, 0);
  // A strip kept by the batch must be drawn while the user vertices are bound.
  pilot_native_strip_batch_flush_all();
  pilot_native_ctx_IASetVertexBuffers(c, 0, 1, &saved, &saved_stride, &saved_offset);
  if (saved) saved->Release();
  pilot_gfx_up_streams_end();
  gfx::shader_links.set_explicit_blend(0);
  return hr;
}

void pilot_gfx_draw_stats_get(pilot_gfx_draw_stats* out) {
  *out = g_draw.stats;
  out->fan_capacity = g_draw.fan.capacity;
  out->quad_capacity = g_draw.quad.capacity;
  out->conversion_capacity = g_draw.conversion.capacity;
}

rhi_buffer* pilot_gfx_draw_index_buffer() { return g_draw.conversion.buffer; }

void pilot_gfx_draw_release() {
  pilot_native_strip_batch_release();
  pilot_gfx_point_raster_release();
  pilot_gfx_edge_coverage_release_all();
  d3d8_release_target_copies();
  for (shared_indices* s : {&g_draw.fan, &g_draw.quad}) {
    *s = {};
  }
  g_draw.conversion = {};
  pilot_gfx_up_streams_end();
}

}  // extern "C"
