// The screen-space transform of pre-transformed vertices and the raster
// constant block (scale, bias, fog) every vertex stage reads at vertex
// constant slot 0.
#include <cmath>
#include <cstring>

#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/device_state_entries.h"
#include "pilots/native-title/raster_constants.h"
#include "pilots/native-title/renderer_handle.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/vertex_formats.h"
#include "pilots/native-title/d3d11_backend.h"

namespace {

// Desktop render states the block reads.
enum : uint32_t { kFogEnable = 28, kFogTableMode = 35, kFogStart = 36, kFogEnd = 37, kFogDensity = 38 };
constexpr uint32_t kLinearFog = 3;

// The block keeps the bytes last sent to the buffer, so an unchanged block needs no upload.
struct Raster {
  rhi_owned<rhi_buffer> buffer;
  float block[12];
  uint32_t uploads;
};
[[clang::no_destroy]] Raster g_raster{};

// An exponent of all ones marks infinity or NaN, so the raw render state can be tested before it
// is used as a float.
bool finite_bits(uint32_t bits) { return (bits & 0x7F800000u) != 0x7F800000u; }

}  // namespace

extern "C" {

HRESULT pilot_gfx_set_screen_space_transform(uint32_t fvf, float offset_x, float offset_y, float s, float o) {
  if (!d3d8_device_exists()) return E_FAIL;
  gfx::shader_hooks.reset_stream_state();
  pilot_gfx_fvf_check(fvf);  // a format the backend cannot draw stops here
  if ((fvf & 0xF) != 4) return E_NOTIMPL;
  uint32_t v[6];
  if (pilot_gfx_get_viewport(v) != S_OK) return E_INVALIDARG;
  // The viewport's last two words hold float bits; the first four are integers.
  float min_z, max_z;
  std::memcpy(&min_z, &v[4], 4);
  std::memcpy(&max_z, &v[5], 4);
  const float x = float(v[0]), y = float(v[1]), w = float(v[2]), h = float(v[3]);
  // These values become divisors below; the negated comparison also turns away NaN depths.
  if (v[2] == 0 || v[3] == 0 || !(max_z > min_z)) return E_INVALIDARG;
  const float depth = max_z - min_z;
  // Clip position is screen position times scale plus bias. With x 0, w 640, s 0.75 and o 320, the
  // x scale is 1.5/640 and the bias -0.75, so 0 lands at -0.75 and 640 at 0.75. The y scale is
  // negative because screen y grows downwards.
  const float scale_row[4] = {2.0f * s / w, -2.0f / h, 1.0f / depth, offset_x};
  const float bias_row[4] = {-1.0f - 2.0f * x / w + (1.0f - s) * o * 2.0f / w, 1.0f + 2.0f * y / h, -min_z / depth,
                             offset_y};
  gfx::shader_hooks.ffp_set_fog_source(0);
  gfx::shader_hooks.ffp_bind_vertex_stage(fvf, scale_row, bias_row);
  return S_OK;
}

// Floats 0-3 hold the scale, 4-7 the bias and 8-11 the fog mode, start, end and density. Without
// fog the last four stay zero.
HRESULT pilot_shader_bind_raster_constants(const float scale[4], const float bias[4]) {
  float block[12] = {};
  std::memcpy(block, scale, 16);
  std::memcpy(block + 4, bias, 16);
  const uint32_t* rs = d3d8_render_states();
  if (rs[kFogEnable]) {
    const uint32_t mode = rs[kFogTableMode];
    if (mode < 1 || mode > 3) return E_INVALIDARG;
    for (uint32_t state : {kFogStart, kFogEnd, kFogDensity})
      if (!finite_bits(rs[state])) return E_INVALIDARG;
    // Linear fog with equal start and end has a ramp of no width.
    if (mode == kLinearFog && rs[kFogStart] == rs[kFogEnd]) return E_INVALIDARG;
    block[8] = float(mode);
    std::memcpy(&block[9], &rs[kFogStart], 4);
    std::memcpy(&block[10], &rs[kFogEnd], 4);
    std::memcpy(&block[11], &rs[kFogDensity], 4);
  }
  if (!g_raster.buffer) {
    const rhi_buffer_description d{sizeof block, 0, D3D11_BIND_CONSTANT_BUFFER, 0};
    g_raster.buffer.reset(rhi_create_buffer(&d, block));
    if (!g_raster.buffer) return E_OUTOFMEMORY;
    // The kept copy is written only once the buffer exists, so a failed creation is tried again on
    // the next call.
    std::memcpy(g_raster.block, block, sizeof block);
    ++g_raster.uploads;
  } else if (std::memcmp(block, g_raster.block, sizeof block) != 0) {
    rhi_update_buffer(g_raster.buffer, block);  // finishes the open version, then replaces the contents
    std::memcpy(g_raster.block, block, sizeof block);
    ++g_raster.uploads;
  }
  // Slot 0 is bound on each successful pass, even when the contents did not change.
  ID3D11Buffer* native = d3d11_buffer_resource(g_raster.buffer);
  pilot_native_ctx_VSSetConstantBuffers(d3d8_GetD3D11ImmediateContext(), 0, 1, &native);
  gfx::shader_links.raster_block(block);
  return gfx::shader_hooks.upload_constants();
}

rhi_buffer* pilot_gfx_raster_constants(uint32_t* uploads) {
  if (uploads) *uploads = g_raster.uploads;
  return g_raster.buffer;
}

// Clears the kept block and the upload count too, so the next bind creates and fills a new buffer.
void d3d8_release_raster_constants() { g_raster = {}; }

}  // extern "C"
